// Cost of the optimiser's own work per iteration (two-loop recursion, copies,
// line search bookkeeping) on an objective that is almost free to evaluate.
#include <benchmark/benchmark.h>

#include <vector>

#include "lbfgs.h"

namespace {

// Badly scaled separable quadratic: sum_i (1 + i mod 100) x_i^2 / 2, so the run never
// converges within the iteration limit and every iteration does the full work.
double quadratic(void*, const double* x, double* g, int n, double) {
  double f = 0;
  for (int i = 0; i < n; ++i) {
    const double a = 1 + i % 100;
    g[i] = a * x[i];
    f += 0.5 * a * x[i] * x[i];
  }
  return f;
}

void BM_LbfgsIterations(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const int iterations = 50;
  lbfgs_parameter_t p;
  lbfgs_parameter_init(&p);
  p.m = static_cast<int>(state.range(1));
  p.linesearch = static_cast<int>(state.range(2));
  p.max_iterations = iterations;
  p.epsilon = 0;
  std::vector<double> x(n);
  for (auto _ : state) {
    for (int i = 0; i < n; ++i) x[i] = 1.0 + 1e-3 * (i % 7);
    double fx = 0;
    benchmark::DoNotOptimize(lbfgs(n, x.data(), &fx, quadratic, nullptr, nullptr, &p));
    benchmark::DoNotOptimize(fx);
  }
  state.counters["iter"] = benchmark::Counter(static_cast<double>(state.iterations()) * iterations,
                                              benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

}  // namespace

// n, m, linesearch (0 More-Thuente, 3 strong-Wolfe backtracking)
BENCHMARK(BM_LbfgsIterations)
    ->Args({4096, 10, 3})
    ->Args({131072, 10, 3})
    ->Args({131072, 12, 0})
    ->Args({524288, 10, 3})
    ->Unit(benchmark::kMillisecond);
