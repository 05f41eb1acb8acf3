// Quillon_optimiser: the callbacks that every optimiser run of WavOpticalFlow receives.
#include <cstdio>
#include <iostream>

#include "Quillon.h"

// Static callback for each cost evaluation: instance is the WavOpticalFlow object, and the step
// and size arguments are ignored.
lbfgsfloatval_t WavOpticalFlow::_evaluate(void* instance, const lbfgsfloatval_t* x,
                                          lbfgsfloatval_t* g, const int, const lbfgsfloatval_t) {
  WavOpticalFlow* self = static_cast<WavOpticalFlow*>(instance);
  // Every road but the standard one goes to the fractional/divergence-free cost. One mark per
  // evaluation, "_" or ".", shows how many evaluations each iteration took.
  if (self->road != Road::Standard) {
    std::cout << "_" << std::flush;
    return self->lbfgs_eval_CostFunctionFracDivFree(x, g);
  }
  std::cout << "." << std::flush;
  return self->lbfgs_eval_CostFunction(x, g);
}

// Static trampoline that hands the optimiser's report to the object's own progress method.
int WavOpticalFlow::_progress(void* instance, const lbfgsfloatval_t* x, const lbfgsfloatval_t* g,
                              const lbfgsfloatval_t fx, const lbfgsfloatval_t xnorm,
                              const lbfgsfloatval_t gnorm, const lbfgsfloatval_t step, int n,
                              int k, int ls) {
  return static_cast<WavOpticalFlow*>(instance)->progress(x, g, fx, xnorm, gnorm, step, n, k, ls);
}

int WavOpticalFlow::progress(const double*, const double*, const double fx, const double xnorm,
                             const double gnorm, const double step, int, int k, int) {
  std::cout << std::flush;  // the report follows what the evaluations printed
  std::printf("Iteration %d:\n", k);
  std::printf("  fx = %e", fx);
  std::printf("  xnorm = %e, gnorm = %e, step = %e\n", xnorm, gnorm, step);
  std::printf("\n");
  std::fflush(stdout);
  // Returns 0 at every iteration, whatever the values reported.
  return 0;
}
