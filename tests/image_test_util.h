// Small helpers shared by the image tests.
#ifndef TESTS_IMAGE_TEST_UTIL_H
#define TESTS_IMAGE_TEST_UTIL_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>

#include "cimg_config.h"

namespace testutil {

// Largest absolute difference of two images of the same size; a size mismatch fails the
// test and gives 1e300, so no comparison reads past the smaller image.
inline double maxAbsDiff(const cimg_library::CImg<double>& a, const cimg_library::CImg<double>& b) {
  EXPECT_TRUE(a.is_sameXYZC(b)) << a.width() << "x" << a.height() << "x" << a.depth() << " vs "
                                << b.width() << "x" << b.height() << "x" << b.depth();
  if (!a.is_sameXYZC(b)) return 1e300;
  double m = 0;
  for (std::size_t i = 0; i < a.size(); ++i) m = std::max(m, std::abs(a[i] - b[i]));
  return m;
}

// W×H plane whose pixel (x, y) is f(x, y).
inline cimg_library::CImg<double> makePlane(int W, int H, const std::function<double(int, int)>& f) {
  cimg_library::CImg<double> p(W, H, 1, 1);
  cimg_forXY(p, x, y) p(x, y) = f(x, y);
  return p;
}

// W×H×D image of values drawn from `dist` in storage order, reproducible from `seed`.
template <class Distribution>
cimg_library::CImg<double> randomImage(int W, int H, int D, unsigned seed, Distribution dist) {
  std::mt19937 gen(seed);
  cimg_library::CImg<double> p(W, H, D, 1);
  for (double& v : p) v = dist(gen);
  return p;
}

// W×H×D image of standard normal values, reproducible from `seed`.
inline cimg_library::CImg<double> randomNormalImage(int W, int H, int D, unsigned seed) {
  return randomImage(W, H, D, seed, std::normal_distribution<double>(0.0, 1.0));
}

// W×H×D image of values uniform on [lo, hi), reproducible from `seed`.
inline cimg_library::CImg<double> randomUniformImage(int W, int H, int D, unsigned seed, double lo,
                                                     double hi) {
  return randomImage(W, H, D, seed, std::uniform_real_distribution<double>(lo, hi));
}

}  // namespace testutil

#endif
