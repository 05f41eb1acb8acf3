// WavOpticalFlow synthesis: fBm fields on the wavelet basis and the synthetic image pairs.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>

#include "Quillon.h"
#include "estimator_test_util.h"
#include "cli_util.h"
#include "image_test_util.h"
#include "zovuZevov.h"
#include "Tessary_fieldOp.h"

namespace {

// Opens the protected members to the tests.
class Probe : public WavOpticalFlow {
 public:
  using WavOpticalFlow::WavOpticalFlow;
  const CImg<double>& first() const { return I0; }
  const CImg<double>& second() const { return I1; }
  const CImg<double>& uvReal() const { return UVreal; }
  const CImg<double>& coeffsReal() const { return thetaReal; }
};

// A D×D pattern with values in [0, 1] and detail at every scale.
CImg<double> pattern(int D) {
  CImg<double> im(D, D);
  cimg_forXY(im, x, y) im(x, y) = 0.5 + 0.25 * std::sin(0.3 * x + 0.1 * y) +
                                  0.2 * std::cos(0.05 * x * y / (1.0 + 0.02 * D));
  return im;
}

// A full-constructor object on a D×D pair, every level estimated.
std::unique_ptr<Probe> estimator(const CImg<double>& I0, const CImg<double>& I1, bool div0,
                                 bool frac = false) {
  testutil::EstimatorSpec s;
  s.I0 = I0;
  s.I1 = I1;
  s.divFree = div0;
  s.fractional = frac;
  s.coefDir = "";
  return std::unique_ptr<Probe>(s.build<Probe>());
}

// Every test runs in its own temporary working directory: the generator writes its
// diagnostic spectrum there.
class Synthesis : public cli::InTempDir {};

double rms(const CImg<double>& im) { return std::sqrt(im.get_sqr().mean()); }

// Largest magnitude of the spectral divergence of uv below the Nyquist frequency. On the
// Nyquist lines the derivative of a real field has no sign of its own: the projection and the
// spectral derivative take it with opposite signs, so those lines are left out.
double divergenceBelowNyquist(const CImg<double>& uv) {
  const CImgList<double> F = divFFT(uv).get_FFT();
  const int W = uv.width(), H = uv.height();
  double m = 0;
  cimg_forXY(F[0], x, y) {
    if (x != W / 2 && y != H / 2) m = std::max(m, std::hypot(F[0](x, y), F[1](x, y)));
  }
  return m / std::sqrt(static_cast<double>(W) * H);
}

// Standard deviation of the values of im.
double stdev(const CImg<double>& im) { return std::sqrt(im.variance(0)); }

TEST_F(Synthesis, DivergenceFreeFieldOnlyWithTheDivergenceFreeBasis) {
  for (const bool div0 : {true, false}) {
    auto flow = estimator(pattern(64), pattern(64), div0);
    testing::internal::CaptureStdout();
    const CImg<double> uv = flow->generatorUVFracDivFree(-2.0, 1.0, 0.0, 1000.0);
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(uv.is_sameXYZC(64, 64, 2, 1));
    const double div = divergenceBelowNyquist(uv) / rms(uv);
    if (div0)
      EXPECT_LT(div, 1e-12);
    else
      EXPECT_GT(div, 1e-2);
    EXPECT_TRUE(std::filesystem::exists("toBeErased_SynthesisFBM_UVspectrum.txt"));
  }
}

TEST_F(Synthesis, IsotropicSpectrumFollowsThePowerLawOfZ) {
  for (const double z : {-3.0, -5.0 / 3.0, 1.0}) {
    auto flow = estimator(pattern(128), pattern(128), true);
    testing::internal::CaptureStdout();
    const CImg<double> uv = flow->generatorUVFracDivFree((z - 1) / 2, 1.0, 0.0, 1000.0);
    const CImg<double> psd = isotropicPSD(uv, 0, 2 * M_PI / 128, 0.1);
    testing::internal::GetCapturedStdout();
    EXPECT_NEAR(powerLawFit(psd).slope, z, 0.3) << "z=" << z;
  }
}

TEST_F(Synthesis, BandKeepsTheBlocksWhoseScaleNormLiesInIt) {
  // On 64×64 the scale norm of the block of levels (sx, sy) is sqrt(4^(5−sx) + 4^(5−sy)):
  // from sqrt(2)·32 at the coarsest blocks down to sqrt(2) at the finest.
  const struct {
    double minS, maxS;
    int keptBelow;  // coefficients at indices >= keptBelow along either axis are kept (-1: none)
  } cases[] = {{0.0, 1000.0, 0}, {0.0, 2.0, 32}, {5.0, 1.0, -1}};
  for (const auto& c : cases) {
    auto flow = estimator(pattern(64), pattern(64), true);
    testing::internal::CaptureStdout();
    const CImg<double> uv = flow->generatorUVFracDivFree(-2.0, 1.0, c.minS, c.maxS);
    testing::internal::GetCapturedStdout();
    const CImg<double>& th = flow->coeffsReal();
    ASSERT_TRUE(th.is_sameXYZC(64, 64, 1, 1));
    EXPECT_EQ(th(0, 0), 0.0) << "no mean motion";
    cimg_forXY(th, i, j) {
      if (i == 0 && j == 0) continue;
      const bool kept = c.keptBelow >= 0 && i >= c.keptBelow && j >= c.keptBelow;
      ASSERT_EQ(th(i, j) != 0.0, kept) << c.minS << ".." << c.maxS << " at " << i << "," << j;
    }
    if (c.keptBelow < 0) {
      EXPECT_EQ(uv.get_abs().max(), 0.0);
    }
  }
}

TEST_F(Synthesis, ZeroAmplitudeLeavesTheSecondImageAsTheFirstBeforeNoise) {
  const CImg<double> I1 = pattern(64);
  auto flow = estimator(CImg<double>(64, 64, 1, 1, 0.0), I1, true);
  testing::internal::CaptureStdout();
  const CImgList<double> res = flow->deformAndReturnImByUVFracDivFree(false, -2.0, 0.0, 0.0,
                                                                      1000.0, 0.0);
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(res.size(), 3u);
  EXPECT_EQ(res[0].get_abs().max(), 0.0);
  EXPECT_LT(testutil::maxAbsDiff(res[1], I1), 1e-12);
  EXPECT_EQ(testutil::maxAbsDiff(res[2], I1), 0.0);
  EXPECT_EQ(testutil::maxAbsDiff(flow->first(), res[1]), 0.0);
  EXPECT_EQ(testutil::maxAbsDiff(flow->uvReal(), res[0]), 0.0);
}

TEST_F(Synthesis, PairIsTheSecondImageWarpedByTheFieldPlusNoiseOfTheStatedDeviation) {
  const CImg<double> I1 = pattern(128);
  auto flow = estimator(CImg<double>(128, 128, 1, 1, 0.0), I1, true);
  const double sigNoise = 0.2;
  testing::internal::CaptureStdout();
  const CImgList<double> res =
      flow->deformAndReturnImByUVFracDivFree(false, -2.0, 1.0, 0.0, 1000.0, sigNoise);
  testing::internal::GetCapturedStdout();
  CImg<double> warped;
  Recal_spline(warped, I1, res[0], 3, 0);
  const CImg<double> noise0 = res[1] - warped, noise1 = res[2] - I1;
  EXPECT_NEAR(stdev(noise0), sigNoise / std::sqrt(2.0), 0.03 * sigNoise);
  EXPECT_NEAR(stdev(noise1), sigNoise / std::sqrt(2.0), 0.03 * sigNoise);
  EXPECT_NEAR(stdev(noise0 - noise1), sigNoise, 0.03 * sigNoise);
  // The mean of 128² deviates of deviation 0.14 has a standard error of 0.0011: allow about
  // five of them so the test does not fail on an ordinary draw.
  EXPECT_NEAR(noise0.mean(), 0.0, 0.03 * sigNoise);
  EXPECT_GT(rms(res[0]), 0.0);
}

// The noise continues the random stream of the field: even when both are drawn within one
// clock second it does not repeat the field's coefficient deviates.
TEST_F(Synthesis, NoiseIsIndependentOfTheField) {
  const int D = 64;
  auto flow = estimator(CImg<double>(D, D, 1, 1, 0.0), CImg<double>(D, D, 1, 1, 0.0), true);
  const double cc = 1.0, sigNoise = std::sqrt(2.0);  // unit deviates on each image
  testing::internal::CaptureStdout();
  const CImgList<double> res =
      flow->deformAndReturnImByUVFracDivFree(false, -2.0, cc, 0.0, 1000.0, sigNoise);
  testing::internal::GetCapturedStdout();
  // The coefficient deviates of U in drawing order, and the noise deviates in drawing order
  // (first image, second image, pixel by pixel); both images were 0, so the noise is all
  // they hold.
  const CImg<double>& th = flow->coeffsReal();
  const int n = D * D;
  double sxy = 0, sxx = 0, syy = 0;
  int equal = 0;
  for (int k = 1; k < n; ++k) {
    const double coef = th[k] * D * D / cc;
    const double noise = (k % 2 == 0 ? res[1] : res[2])[k / 2];
    sxy += coef * noise;
    sxx += coef * coef;
    syy += noise * noise;
    if (std::abs(coef - noise) < 1e-6) ++equal;
  }
  EXPECT_LT(std::abs(sxy / std::sqrt(sxx * syy)), 0.1);
  EXPECT_LT(equal, 3);
}

TEST_F(Synthesis, FourierFormWarpsByTheSampledFieldTimesTheAmplitude) {
  const CImg<double> I1 = pattern(64);
  auto flow = estimator(CImg<double>(64, 64, 1, 1, 0.0), I1, true);
  testing::internal::CaptureStdout();
  const CImg<double> uv = flow->deformImByUVFracDivFree(true, -1.0, 3.0, 2.0, 40.0);
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(uv.is_sameXYZC(64, 64, 2, 1));
  EXPECT_GT(rms(uv), 0.0);
  EXPECT_LT(divergenceBelowNyquist(uv) / rms(uv), 1e-12);
  EXPECT_EQ(testutil::maxAbsDiff(flow->uvReal(), uv), 0.0);
  CImg<double> warped;
  Recal_spline(warped, I1, uv, 3, 0);
  EXPECT_EQ(testutil::maxAbsDiff(flow->first(), warped), 0.0);
  EXPECT_EQ(testutil::maxAbsDiff(flow->second(), I1), 0.0);
}

TEST_F(Synthesis, ShortFormsDrawWithoutBandAndWithoutNoise) {
  const CImg<double> I1 = pattern(64);
  auto flow = estimator(CImg<double>(64, 64, 1, 1, 0.0), I1, true);
  testing::internal::CaptureStdout();
  const CImg<double> uv = flow->deformImByUVFracDivFree(-2.0, 2.0);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(testutil::maxAbsDiff(flow->second(), I1), 0.0);
  EXPECT_EQ(testutil::maxAbsDiff(flow->uvReal(), uv), 0.0);
  CImg<double> warped;
  Recal_spline(warped, I1, uv, 3, 0);
  EXPECT_EQ(testutil::maxAbsDiff(flow->first(), warped), 0.0);
  // Every coefficient but the first is kept, scaled by cc/(W·H).
  const CImg<double>& th = flow->coeffsReal();
  int zeros = 0;
  for (const double v : th) zeros += v == 0.0;
  EXPECT_EQ(zeros, 1);
}

}  // namespace
