// Finite differences, their adjoints, resampling and array conversions.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "Tessary_fieldOp.h"
#include "bspline.h"

namespace {

// Each pixel holds its own x, so the slope is exactly 1 along x and 0 along y, and every
// difference operator below has a known answer inside the image.
CImg<double> ramp(int W, int H) {
  CImg<double> im(W, H);
  cimg_forXY(im, x, y) im(x, y) = x;
  return im;
}

// Seeding CImg's global generator first makes every call with the same seed give the same image,
// uniform in [−1, 1].
CImg<double> noise(int W, int H, unsigned seed) {
  cimg_library::cimg::srand(seed);
  return CImg<double>(W, H).rand(-1, 1);
}

// The sum of elementwise products is the inner product used by the adjoint checks, ⟨A a, b⟩ = ⟨a,
// Aᵀ b⟩.
double dot(const CImg<double>& a, const CImg<double>& b) { return a.get_mul(b).sum(); }

}  // namespace

TEST(Filtre2D, CorrelatesWithoutFlipping) {
  CImg<double> impulse(5, 5, 1, 1, 0.0);
  impulse(2, 2) = 1;
  const CImg<double> kernel(3, 3, 1, 1, 1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0, 8.0, 9.0);
  // For example out(1, 1) takes b(2, 2) at l = k = 1, which is kernel(2, 2) = 9.
  const CImg<double> out = Filtre_2D(impulse, kernel);
  // out(x, y) = Σ b(x + l, y + k)·kernel(l + 1, k + 1): the impulse shows the kernel turned.
  for (int k = -1; k <= 1; ++k)
    for (int l = -1; l <= 1; ++l) EXPECT_EQ(out(2 - l, 2 - k), kernel(l + 1, k + 1));
  // The whole turned kernel lands inside the 5 × 5 image, so no weight is lost at a border.
  EXPECT_EQ(out.sum(), kernel.sum());
}

TEST(Filtre2D, BordersClampOrWrap) {
  const CImg<double> in(5, 1, 1, 1, 1.0, 2.0, 4.0, 8.0, 16.0);
  struct Case {
    const char* what;
    CImg<double> kernel;
    bool periodic;
    double expected[5];
  } cases[] = {
      {"next, clamped", CImg<double>(3, 1, 1, 1, 0.0, 0.0, 1.0), false, {2, 4, 8, 16, 16}},
      {"next, wrapped", CImg<double>(3, 1, 1, 1, 0.0, 0.0, 1.0), true, {2, 4, 8, 16, 1}},
      {"previous, wrapped", CImg<double>(3, 1, 1, 1, 1.0, 0.0, 0.0), true, {16, 1, 2, 4, 8}},
      {"two back, clamped", CImg<double>(5, 1, 1, 1, 1.0, 0.0, 0.0, 0.0, 0.0), false, {1, 1, 1, 2, 4}},
      // A wider kernel wraps by whole periods, not onto the last sample.
      {"two back, wrapped", CImg<double>(5, 1, 1, 1, 1.0, 0.0, 0.0, 0.0, 0.0), true, {8, 16, 1, 2, 4}},
      {"two ahead, wrapped", CImg<double>(5, 1, 1, 1, 0.0, 0.0, 0.0, 0.0, 1.0), true, {4, 8, 16, 1, 2}},
      // An even kernel has its centre at kw/2: taps at offsets −1 and 0.
      {"even kernel", CImg<double>(2, 1, 1, 1, 1.0, 1.0), false, {2, 3, 6, 12, 24}},
  };
  for (const Case& c : cases) {
    const CImg<double> out = Filtre_2D(in, c.kernel, c.periodic);
    ASSERT_TRUE(out.is_sameXYZC(in)) << c.what;
    for (int x = 0; x < 5; ++x) EXPECT_EQ(out(x), c.expected[x]) << c.what << " x=" << x;
  }
  // The third argument defaults to the clamped border.
  EXPECT_EQ(Filtre_2D(in, CImg<double>(3, 1, 1, 1, 0.0, 0.0, 1.0)),
            Filtre_2D(in, CImg<double>(3, 1, 1, 1, 0.0, 0.0, 1.0), false));
}

TEST(FiniteDifferences, RampValuesAtBorders) {
  const int W = 8;
  const CImg<double> r = ramp(W, 3), ry = ramp(W, 3).get_transpose();
  for (int y = 0; y < 3; ++y) {
    const CImg<double> d1c = gradFD1_X(r, false), d1p = gradFD1_X(r, true);
    EXPECT_EQ(d1c(0, y), 0);
    // At x = 0 the expected value is b(0) − b(W − 1) = −7: the first difference looks back one
    // sample and wraps when periodic, while clamping gives b(0) − b(0) = 0.
    EXPECT_EQ(d1p(0, y), 0.0 - (W - 1));
    const CImg<double> d2c = gradFD2_X(r, false), d2p = gradFD2_X(r, true);
    // The central difference (b(x + 1) − b(x − 1)) / 2 gives (1 − 0) / 2 at x = 0 with clamping,
    // and (1 − 7) / 2 = −3 = 1 − W/2 when wrapped.
    EXPECT_EQ(d2c(0, y), 0.5);
    EXPECT_EQ(d2c(W - 1, y), 0.5);
    EXPECT_EQ(d2p(0, y), 1 - W / 2.0);
    const CImg<double> d4m = gradFD4_X(r, 0, false), d4p = gradFD4_X(r, 0, true);
    // These values match the five-point stencil (−b(x+2) + 8b(x+1) − 8b(x−1) + b(x−2)) / 12 with
    // b(−1) = b(1). At x = 1 that gives (−3 + 16 − 0 + 1) / 12 = 7/6, and at x = 0 it gives 0.
    EXPECT_EQ(d4m(0, y), 0);
    EXPECT_EQ(d4m(W - 1, y), 0);
    EXPECT_DOUBLE_EQ(d4m(1, y), 7.0 / 6);
    EXPECT_DOUBLE_EQ(d4m(W - 2, y), 7.0 / 6);
    for (int x = 1; x < W - 1; ++x) {
      EXPECT_EQ(d1c(x, y), 1);
      EXPECT_EQ(d2c(x, y), 1);
    }
    // Only from x = 2 to W − 3 does the periodic stencil avoid the jump from W − 1 back to 0.
    for (int x = 2; x < W - 2; ++x) {
      EXPECT_DOUBLE_EQ(d4m(x, y), 1);
      EXPECT_DOUBLE_EQ(d4p(x, y), 1);
    }
    // Along y the same on the transposed ramp, for every column.
    EXPECT_EQ(gradFD1_Y(ry, false).get_transpose(), d1c);
    EXPECT_EQ(gradFD2_Y(ry, true).get_transpose(), d2p);
    EXPECT_EQ(gradFD4_Y(ry, 0, false).get_transpose(), d4m);
    EXPECT_EQ(gradFD4_Y(ry, 0, true).get_transpose(), d4p);
  }
  // The periodic fourth-order difference of a periodic signal is exact on every column.
  CImg<double> wave(W, 1);
  // The samples alternate −1, +1 over an even width, so b(x − d) = b(x + d) for every x and every
  // distance d, and each antisymmetric pair in the stencil cancels exactly.
  cimg_forX(wave, x) wave(x) = x % 2 ? 1 : -1;
  EXPECT_EQ(gradFD4_X(wave, 0, true).get_abs().max(), 0);
}

TEST(FiniteDifferences, SmoothingIsOptional) {
  const CImg<double> in = noise(16, 12, 3);
  // A smoothing width of zero must match the overload that has no smoothing argument, bit for bit.
  EXPECT_EQ(gradFD2_X(in, 0.0, true), gradFD2_X(in, true));
  EXPECT_EQ(gradFD2_Y(in, 0.0, false), gradFD2_Y(in, false));
  // Smoothing a constant-slope image changes nothing inside.
  const CImg<double> smooth = gradFD2_X(ramp(64, 4), 1.5, false);
  // Columns 24 to 39 keep well away from both ends of the 64-wide ramp, where clamping bends the
  // result.
  for (int x = 24; x < 40; ++x) EXPECT_NEAR(smooth(x, 2), 1, 1e-6) << x;
  EXPECT_GT((gradFD4_X(in, 1.0, true) - gradFD4_X(in, 0, true)).get_abs().max(), 0.01);
}

TEST(FiniteDifferences, FourthOrderNeedsFourSamples) {
  // The fourth-order stencil reaches two samples each way, so a line must have at least four
  // samples along the derivative axis; 4 is accepted and 3 throws.
  EXPECT_THROW(gradFD4_X(CImg<double>(3, 8, 1, 1, 1.0), 0, false), cimg_library::CImgArgumentException);
  EXPECT_THROW(gradFD4_Y(CImg<double>(8, 3, 1, 1, 1.0), 0, true), cimg_library::CImgArgumentException);
  EXPECT_NO_THROW(gradFD4_X(CImg<double>(4, 1, 1, 1, 1.0), 0, false));
}

TEST(FiniteDifferences, SixthOrderPeriodicDerivative) {
  const int N = 32;
  CImg<double> sx(N, N), sy(N, N);
  cimg_forXY(sx, x, y) {
    sx(x, y) = std::sin(2 * M_PI * x / N);
    sy(x, y) = std::sin(2 * M_PI * y / N);
  }
  // The expected value is N times the per-sample slope (2π/N)·cos, i.e. 2π·cos for N = 32, on
  // every row and column with no border error because the sine is periodic over N.
  const CImg<double> dx = grad_5thOrder(sx, true, false), dy = grad_5thOrder(sy, false, true);
  cimg_forXY(dx, x, y) {
    EXPECT_NEAR(dx(x, y), 2 * M_PI * std::cos(2 * M_PI * x / N), 1e-5);
    EXPECT_NEAR(dy(x, y), 2 * M_PI * std::cos(2 * M_PI * y / N), 1e-5);
  }
  // With both flags set, sx, which varies only along x, gives zero everywhere.
  EXPECT_LT(grad_5thOrder(sx, true, true).get_abs().max(), 1e-9);
  // With neither flag set the input comes back unchanged.
  EXPECT_EQ(grad_5thOrder(sx, false, false), sx);
}

TEST(Adjoints, FirstDifferenceAdjointIdentity) {
  // The 1-wide and 1-high sizes give all-zero clamped differences along that axis, and the adjoint
  // must still match.
  const int sizes[][2] = {{7, 5}, {2, 3}, {1, 4}, {4, 1}};
  for (const auto& s : sizes) {
    const CImg<double> a = noise(s[0], s[1], 1), b = noise(s[0], s[1], 2);
    for (bool periodic : {false, true}) {
      const std::string what = std::to_string(s[0]) + "x" + std::to_string(s[1]) +
                               (periodic ? " periodic" : " clamped");
      // The forward side is the clamped difference for both values of the adjoint's flag.
      EXPECT_NEAR(dot(gradFD1_X(a, false), b), dot(a, gradFD1_X_Adj(b, periodic)), 1e-12) << what;
      EXPECT_NEAR(dot(gradFD1_Y(a, false), b), dot(a, gradFD1_Y_Adj(b, periodic)), 1e-12) << what;
    }
  }
}

TEST(Adjoints, SymmetricFiveTapAdjointIdentity) {
  const CImg<double> row(5, 1, 1, 1, 0.1, -0.7, 1.3, -0.7, 0.1);
  const CImg<double> column = row.get_transpose();
  // Sizes down to 1 and 2 make the five taps reach past both ends, so every clamped border term is
  // exercised.
  const int sizes[][2] = {{9, 7}, {4, 4}, {3, 5}, {5, 2}, {1, 3}, {2, 1}};
  for (const auto& s : sizes) {
    const CImg<double> a = noise(s[0], s[1], 4), b = noise(s[0], s[1], 5);
    const std::string what = std::to_string(s[0]) + "x" + std::to_string(s[1]);
    EXPECT_NEAR(dot(Filtre_2D(a, row), b), dot(a, Filtre1DSymSize5_Im2D_Adj(b, row)), 1e-12) << what;
    EXPECT_NEAR(dot(Filtre_2D(a, column), b), dot(a, Filtre1DSymSize5_Im2D_Adj(b, column)), 1e-12)
        << what;
  }
}

TEST(Adjoints, OtherKernelsGetTheCorrelationAndAMessage) {
  const CImg<double> b = noise(6, 6, 7), kernel(3, 1, 1, 1, 1.0, 2.0, 1.0);
  testing::internal::CaptureStdout();
  // Any kernel other than a five-tap one prints this message and falls back to the plain
  // correlation.
  const CImg<double> res = Filtre1DSymSize5_Im2D_Adj(b, kernel);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error : Adj filter not implemented !\n");
  EXPECT_EQ(res, Filtre_2D(b, kernel));
}

TEST(Resampling, TemporalDifference) {
  const CImg<double> a = noise(8, 6, 8), b = noise(8, 6, 9);
  // With a smoothing width of zero the temporal gradient is the plain difference b − a; any
  // positive width changes it.
  EXPECT_EQ(grad_t(a, b, 0), b - a);
  EXPECT_NE(grad_t(a, b, 1.0), b - a);
  EXPECT_THROW(grad_t(a, noise(6, 8, 1), 0), cimg_library::CImgArgumentException);
}

TEST(Resampling, DecimateAndZeroPad) {
  CImg<double> in(5, 5);
  cimg_forXY(in, x, y) in(x, y) = 10 * y + x;
  const CImg<double> small = decimate(in, 2);
  ASSERT_TRUE(small.is_sameXYZC(2, 2, 1, 1));
  // Only every second sample from 0 is kept, and the size rounds down: 5 / 2 = 2 keeps x = 0 and 2
  // and drops x = 4.
  EXPECT_EQ(small(0, 0), 0);
  EXPECT_EQ(small(1, 0), 2);
  EXPECT_EQ(small(0, 1), 20);
  EXPECT_EQ(small(1, 1), 22);

  const CImg<double> big = zeroPadSampling(in, 2);
  ASSERT_TRUE(big.is_sameXYZC(10, 10, 1, 1));
  cimg_forXY(big, x, y) EXPECT_EQ(big(x, y), x % 2 || y % 2 ? 0 : in(x / 2, y / 2)) << x << "," << y;
  // Zero padding by 3 places in(x, y) at (3x, 3y) in a 15 × 15 image, and decimating by 3 reads
  // back exactly those samples.
  EXPECT_EQ(decimate(zeroPadSampling(in, 3), 3), in);

  for (int fac : {0, -2}) {
    EXPECT_THROW(decimate(in, fac), cimg_library::CImgArgumentException);
    EXPECT_THROW(zeroPadSampling(in, fac), cimg_library::CImgArgumentException);
  }
  // A factor whose enlarged size does not fit an int is refused, not wrapped
  // round to a small image and written beyond.
  EXPECT_THROW(zeroPadSampling(CImg<double>(65536, 1, 1, 1, 1.0), 65536),
               cimg_library::CImgArgumentException);
}

TEST(ArrayConversions, RoundTripsRowMajor) {
  CImg<double> in(3, 2);
  cimg_forXY(in, x, y) in(x, y) = 0.25 + x + 10 * y;
  double* d = CImg2double(in);
  float* f = CImg2float(in);
  // Both arrays are row-major, with in(x, y) at x + W·y: d[4] is in(1, 1) = 0.25 + 1 + 10 = 11.25.
  // The quarters are exact in float, so equality holds.
  EXPECT_EQ(d[1 + 3 * 1], 11.25);
  EXPECT_EQ(f[2], 2.25f);
  EXPECT_EQ(double2CImg(3, 2, d), in);
  EXPECT_EQ(float2CImg(3, 2, f), in);
  double d2[6];
  float f2[6];
  Copy_d(d2, d, 3, 2);
  Copy_f(f2, f, 3, 2);
  EXPECT_EQ(double2CImg(3, 2, d2), in);
  EXPECT_EQ(float2CImg(3, 2, f2), in);
  // Both converters' arrays are released with delete[], which the caller must do.
  delete[] d;
  delete[] f;
}

namespace {

// Cubic prefilter of rows then columns, as the estimator's spline code applies it.
CImg<double> cubicPrefilter(const CImg<double>& s) {
  CImg<double> c(s);
  // The prefilter works in place on the raw buffer, which is why a copy is taken first.
  SamplesToCoefficients(c.data(), c.width(), c.height(), 3);
  return c;
}

}  // namespace

TEST(CubicAdjoint, CorrectionIsAntisymmetricAndLocal) {
  for (int N : {16, 20, 33}) {
    const CImg<double> D = DforAdjointCubicSpline(N);
    ASSERT_TRUE(D.is_sameXYZC(N, N, 1, 1));
    // Antisymmetry also forces the diagonal to zero. N = 33 checks an odd length as well.
    cimg_forXY(D, x, y) EXPECT_EQ(D(x, y), -D(y, x)) << "N=" << N << " " << x << "," << y;
    for (int y = 8; y <= N - 9; ++y)
      cimg_forX(D, x) EXPECT_LT(std::fabs(D(x, y)), 5e-5) << "N=" << N << " row " << y;
    // The two end rows carry the large part of Pᵀ − P.
    EXPECT_GT(D.get_row(0).get_abs().max(), 0.4) << "N=" << N;
    EXPECT_GT(D.get_row(N - 1).get_abs().max(), 0.4) << "N=" << N;
  }
}

TEST(CubicAdjoint, AdjointIdentity) {
  // Exact for 16 × 16; longer lines ignore the inner part of Pᵀ − P (below 5e-5).
  for (int N : {16, 24}) {
    const CImg<double> D = DforAdjointCubicSpline(N);
    for (unsigned seed = 1; seed <= 3; ++seed) {
      const CImg<double> s = noise(N, N, seed), t = noise(N, N, seed + 10);
      // The left side applies the cubic prefilter forward. The right side applies its adjoint,
      // built from D, to t.
      const double lhs = dot(t, cubicPrefilter(s)), rhs = dot(SamplesToCubicSplineCoefAdjoint(t, D), s);
      EXPECT_NEAR(lhs, rhs, N == 16 ? 1e-12 : 1e-3) << "N=" << N << " seed=" << seed;
    }
  }
}

TEST(CubicAdjoint, RefusesWhatItCannotTranspose) {
  struct Case {
    int W, H, dSize;
  } cases[] = {{15, 15, 15}, {16, 8, 16}, {16, 20, 16}, {20, 16, 20}, {20, 20, 16}, {16, 16, 20}};
  for (const Case& c : cases) {
    const CImg<double> s = noise(c.W, c.H, 3);
    testing::internal::CaptureStdout();
    const CImg<double> res = SamplesToCubicSplineCoefAdjoint(s, DforAdjointCubicSpline(c.dSize));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(res, s) << c.W << "x" << c.H << " D " << c.dSize;
    // rfind with start position 0 tests only that the output begins with this prefix.
    EXPECT_EQ(out.rfind("Error: Adjoint cubic spline transform ", 0), 0u) << out;
  }
  testing::internal::CaptureStdout();
  SamplesToCubicSplineCoefAdjoint(noise(15, 15, 1), DforAdjointCubicSpline(15));
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Error: Adjoint cubic spline transform not defined for image of size smaller than 16 x 16 "
            "pixels\n");
}

TEST(CubicSampling, CoefficientsToSamplesUndoesThePrefilter) {
  const CImg<double> im = noise(13, 9, 21);
  // For each degree from 3 to 9, turning coefficients back into samples must undo the prefilter to
  // within 1e-10.
  for (int degree = 3; degree <= 9; ++degree) {
    CImg<double> coeff(im);
    SamplesToCoefficients(coeff.data(), coeff.width(), coeff.height(), degree);
    EXPECT_LT((coefficientsToSamples(coeff, degree) - im).get_abs().max(), 1e-10) << degree;
  }
  for (int degree = 2; degree <= 9; ++degree) {
    // The B-spline weights sum to 1, so a constant image keeps its value at every degree.
    const CImg<double> res = coefficientsToSamples(CImg<double>(7, 5, 1, 1, 2.5), degree);
    EXPECT_LT((res - 2.5).get_abs().max(), 1e-12) << degree;
  }
  // Degree 2 smooths by (1/8, 3/4, 1/8): an impulse spreads into its products.
  CImg<double> impulse(5, 5, 1, 1, 0.0);
  impulse(2, 2) = 64;
  const CImg<double> spread = coefficientsToSamples(impulse, 2);
  // The smoothing is separable: 64·(3/4)² = 36 at the centre, 64·(1/8)(3/4) = 6 one step off, and
  // 64·(1/8)² = 1 on the diagonal.
  EXPECT_NEAR(spread(2, 2), 36, 1e-12);
  EXPECT_NEAR(spread(1, 2), 6, 1e-12);
  EXPECT_NEAR(spread(3, 1), 1, 1e-12);
}

TEST(Resampling, ProjectionOnTheDoubledGridInterpolates) {
  CImg<double> uv(24, 5, 2, 1);
  cimg_forXY(uv, x, y) {
    uv(x, y, 0) = std::sin(0.7 * x) + 0.1 * y;
    uv(x, y, 1) = 2.0 - 0.5 * x;
  }
  CImg<double> proj(1, 1, 1, 1, 7.0);
  // The 1 × 1 target is resized to twice the width and height, keeping one z slice per component.
  projectionUV(proj, uv, 3);
  ASSERT_TRUE(proj.is_sameXYZC(48, 10, 2, 1));
  cimg_forXYZ(uv, x, y, z) EXPECT_NEAR(proj(2 * x, 2 * y, z), uv(x, y, z), 1e-12);
  // V is linear in x: away from the mirrored ends the spline follows it between the samples.
  for (int X = 15; X < 33; X += 2) EXPECT_NEAR(proj(X, 3, 1), 2.0 - 0.25 * X, 1e-4) << X;

  testing::internal::CaptureStdout();
  // Degree 1 is rejected with a message. The target keeps its doubled size and is filled with
  // zeros.
  projectionUV(proj, uv, 1);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("Invalid spline degree"), std::string::npos);
  ASSERT_TRUE(proj.is_sameXYZC(48, 10, 2, 1));
  EXPECT_EQ(proj.get_abs().max(), 0);
}
