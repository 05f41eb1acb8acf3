// zovuZevov: power-law fits, the gap integral, the clipping of vorticity images,
// and the zovuzevov program from its command line.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "zovuZevov.h"

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// An n-column spectrum whose columns 1 … n − 1 follow E = c·k^a exactly.
CImg<double> powerLawSpectrum(int n, double a, double c) {
  CImg<double> P(n, 2, 1, 1, 0.0);
  for (int i = 1; i < n; ++i) {
    P(i, 0) = std::sqrt((double)i);
    P(i, 1) = c * std::pow(P(i, 0), a);
  }
  return P;
}

}  // namespace

TEST(PowerLawFit, RecoversAnExactPowerLaw) {
  const struct {
    double a, c;
  } laws[] = {{-3, 2.5}, {-5.0 / 3, 1e-4}, {1.5, 7.0}};
  for (const auto& law : laws) {
    const CImg<double> P = powerLawSpectrum(40, law.a, law.c);
    EXPECT_NEAR(power_LeastSquareEstimator(P), law.a, 1e-12) << law.a;
    EXPECT_NEAR(beta_LeastSquareEstimator(P), law.c, 1e-11 * law.c) << law.a;
    EXPECT_NEAR(powerLawFit(P).intercept, std::log(law.c), 1e-12) << law.a;
  }
}

TEST(PowerLawFit, IgnoresColumnZeroAndGivesNaNWithoutEnoughPoints) {
  CImg<double> P = powerLawSpectrum(10, -2, 3);
  P(0, 1) = 123;  // column 0 is never read
  EXPECT_NEAR(power_LeastSquareEstimator(P), -2, 1e-12);
  for (int n : {1, 2}) {
    const CImg<double> Q = powerLawSpectrum(n, -2, 3);
    EXPECT_TRUE(std::isnan(power_LeastSquareEstimator(Q))) << n;
    EXPECT_TRUE(std::isnan(beta_LeastSquareEstimator(Q))) << n;
  }
}

TEST(IntegratedGap, MatchesNumericalIntegration) {
  const struct {
    double da, db, X;
  } cases[] = {
      {0, 0.5, 5},     // parallel lines
      {0, -0.5, 5},    // parallel, the other way round
      {1, -1, 3},      // crossing inside: two triangles add up
      {-2, 3, 4},      // crossing inside, decreasing
      {1, 1, 3},       // crossing before 0
      {1, -5, 3},      // crossing after X
      {0, 0, 4},       // identical lines
      {0.7, -0.2, 2.302585092994046},
  };
  for (const auto& c : cases) {
    const int steps = 200000;
    double sum = 0;
    for (int i = 0; i < steps; ++i) {
      const double x = (i + 0.5) * c.X / steps;
      sum += std::abs(c.da * x + c.db) * c.X / steps;
    }
    EXPECT_NEAR(integratedGap(c.da, c.db, c.X), sum, 1e-8) << c.da << " " << c.db << " " << c.X;
  }
  EXPECT_DOUBLE_EQ(integratedGap(0, 0.5, 5) - integratedGap(0, 0.5, std::log(10.0)),
                   0.5 * (5 - std::log(10.0)));
  EXPECT_TRUE(std::isnan(integratedGap(kNaN, 1, 2)));
}

TEST(TresholdMinmax, ReplacesEveryValueNotStrictlyInside) {
  const double in[] = {-2, -1, -0.5, 0, 0.5, 1, 2, kNaN};
  const double out[] = {9, 9, -0.5, 0, 0.5, 9, 9, 9};
  CImg<double> img(4, 2);
  for (int i = 0; i < 8; ++i) img[i] = in[i];
  const CImg<double> r = treshold_minmax(img, -1, 1, 9);
  ASSERT_TRUE(r.is_sameXYZC(img));
  for (int i = 0; i < 8; ++i) EXPECT_EQ(r[i], out[i]) << "value " << in[i];
  EXPECT_TRUE(std::isnan(img[7]));  // the input is left alone
}

TEST(TresholdMinmax, CoversImagesWiderOrTallerThan32767) {
  for (const auto& size : {std::pair<int, int>{40000, 2}, std::pair<int, int>{2, 40000}}) {
    const CImg<double> img(size.first, size.second, 1, 1, 5.0);
    const CImg<double> r = treshold_minmax(img, -1, 1, 0.25);
    EXPECT_EQ(r.min(), 0.25);
    EXPECT_EQ(r.max(), 0.25);
  }
}
