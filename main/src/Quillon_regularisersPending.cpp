// Stand-ins for the Galerkin matrices and the regularisation terms until their unit is
// part of the build: weak definitions, so the real ones take their place at link time.
// Each contributes nothing and says so.
#include <iostream>

#include "Quillon.h"

namespace {
void notBuilt(const char* what) {
  std::cerr << "WavOpticalFlow::" << what << ": regularisation terms are not part of this build"
            << std::endl;
}
}  // namespace

__attribute__((weak)) void WavOpticalFlow::setMatrices() { notBuilt("setMatrices"); }
__attribute__((weak)) void WavOpticalFlow::setFracMatrices_New() {
  notBuilt("setFracMatrices_New");
}
__attribute__((weak)) double WavOpticalFlow::addHighOrderRegul(const double*, double*) {
  notBuilt("addHighOrderRegul");
  return 0;
}
__attribute__((weak)) double WavOpticalFlow::addFracDivFreeRegul(int, const double*, double*) {
  notBuilt("addFracDivFreeRegul");
  return 0;
}
__attribute__((weak)) double WavOpticalFlow::addFracGaussPrior_New(const double*, double*) {
  notBuilt("addFracGaussPrior_New");
  return 0;
}
