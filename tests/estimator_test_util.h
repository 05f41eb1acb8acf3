// One description of a test estimator: named fields with the program's defaults, built with
// the constructor of its road. Construction prints; the output is captured.
#ifndef TESTS_ESTIMATOR_TEST_UTIL_H
#define TESTS_ESTIMATOR_TEST_UTIL_H

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>

#include "Quillon.h"

namespace testutil {

struct EstimatorSpec {
  CImg<double> I0, I1;      // W×H first and second image
  CImg<double> mask;        // W×H residual weights; empty: all ones
  CImg<double> truth;       // W×H×2 ground truth, or empty (full constructor only)
  std::optional<int> levels;     // decomposition levels; none: log2 of the width
  std::optional<int> estimated;  // estimated levels (passed as they are); none: every level
  int initialised = 0;      // levels taken from a first guess (-nI)
  int moments = 10;         // vanishing moments of the Coiflet (-nM)
  double sigma = 0;         // smoothing of the image derivatives (-s)
  int regul = 6;            // regularisation type (-r)
  double weight = 0;        // regularisation weight (-a)
  double z = -3;            // decay exponent (-z); the fractional order is (z − 1)/2
  bool divFree = true;      // -div0
  bool fractional = false;  // -frac
  bool periodic = true;     // -bc
  double pwrMin = 0, pwrMax = 1e6;  // -pwrMin, -pwrMax
  bool approx = false;      // -app
  std::string coefDir = std::string(SOURCE_DIR) + "/vectorsNew/";  // -coef
  bool shortForm = false;   // the standard road's short constructor

  // The prior: type (-r), weight (-a), decay exponent (-z) and its series form (-app).
  EstimatorSpec& prior(int type, double a, double exponent, bool series) {
    regul = type;
    weight = a;
    z = exponent;
    approx = series;
    return *this;
  }

  // A new estimator of class T (WavOpticalFlow or a test subclass); what the constructor
  // printed goes to *printed when given.
  template <class T>
  T* build(std::string* printed = nullptr) const {
    const int W = I0.width(), H = I0.height();
    const CImg<double> m = mask.is_empty() ? CImg<double>(W, H, 1, 1, 1.0) : mask;
    const int nD = levels ? *levels : static_cast<int>(std::log2(static_cast<double>(W)));
    const int nE = estimated ? *estimated : nD;
    constexpr int kCoiflet = 1;
    testing::internal::CaptureStdout();
    T* flow = shortForm
                  ? new T(I0, I1, m, nD, nE, initialised, moments, kCoiflet, sigma, regul, weight,
                          periodic, coefDir)
                  : new T(I0, I1, m, truth, nD, nE, initialised, moments, kCoiflet, sigma, regul,
                          weight, (z - 1) / 2, z, fractional, divFree, periodic, pwrMin, pwrMax,
                          1.0, 0.0, approx, coefDir);
    const std::string out = testing::internal::GetCapturedStdout();
    if (printed) *printed = out;
    return flow;
  }
};

}  // namespace testutil

#endif
