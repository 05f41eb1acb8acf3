// Spline warp, periodic wrap and cubic-spline derivatives of images and fields.
#include "Tessary_fieldOp.h"
#include "image_test_util.h"
#include "stdout_util.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <string>

namespace {

using testutil::maxAbsDiff;
using testutil::randomUniformImage;
using testutil::stdoutOf;

// Builds a W×H field of two slices, slice 0 filled with U and slice 1 with V, so every pixel is
// displaced by the same (U, V).
CImg<double> constantField(int W, int H, double U, double V) {
  CImg<double> uv(W, H, 2);
  uv.get_shared_slice(0).fill(U);
  uv.get_shared_slice(1).fill(V);
  return uv;
}

// dperiod folds a position into the period and keeps its fractional part, e.g. −1.3 in a period of
// 4 gives 2.7; a tiny negative value lands on 4 itself, and NaN passes through.
TEST(dperiod, WrapsIntoThePeriodKeepingTheFraction) {
  const struct {
    double ind, expected;
  } cases[] = {{-1.3, 2.7}, {-0.3, 3.7}, {-4.3, 3.7}, {5.5, 1.5}, {-4.0, 0.0}, {3.25, 3.25},
               {-1e-20, 4.0},  // rounds to the period itself
               {4e9 + 1.5, 1.5}};
  for (const auto& c : cases) EXPECT_NEAR(dperiod(c.ind, 4), c.expected, 1e-12) << c.ind;
  EXPECT_TRUE(std::isnan(dperiod(std::nan(""), 4)));
}

// At zero displacement each pixel is read at its own knot, where the interpolating spline equals
// the sample, so every degree from 3 to 9 and every border rule must give back the image.
TEST(Recal_spline, ZeroFieldReturnsTheImageForEveryBorderRuleAndDegree) {
  const CImg<double> in = randomUniformImage(13, 9, 1, 1, 0.0, 255.0);
  for (int degree = 3; degree <= 9; ++degree)
    for (int bc : {0, 1, 2}) {
      CImg<double> out;
      Recal_spline(out, in, constantField(13, 9, 0, 0), degree, bc);
      ASSERT_TRUE(out.is_sameXYZC(in));
      EXPECT_LT(maxAbsDiff(out, in), 1e-9) << "degree " << degree << " border rule " << bc;
    }
}

// U = 1 makes the last column read position W, which lies just outside the image; the border rule
// alone decides its value, e.g. with W = 10 mirroring reads column 8.
TEST(Recal_spline, LastColumnUnderEachBorderRule) {
  const int W = 10, H = 6;
  const CImg<double> in = randomUniformImage(W, H, 1, 2, 0.0, 255.0);
  struct Case {
    int bc;
    double U;
    double (*expected)(const CImg<double>&, int q);
  };
  // The lambdas capture nothing yet use W and H: these are const ints with constant initializers,
  // so the lambdas still convert to the plain function pointers stored in Case.
  const Case cases[] = {
      {1, 1.0, [](const CImg<double>& im, int q) { return im(0, q); }},      // wrapped
      {0, 1.0, [](const CImg<double>& im, int q) { return im(W - 1, q); }},  // clamped
      {2, 1.0, [](const CImg<double>& im, int q) { return im(W - 2, q); }},  // mirrored
  };
  for (const Case& c : cases) {
    CImg<double> out;
    Recal_spline(out, in, constantField(W, H, c.U, 0), 3, c.bc);
    for (int q = 0; q < H; ++q)
      EXPECT_NEAR(out(W - 1, q), c.expected(in, q), 1e-9) << "border rule " << c.bc << " row " << q;
  }
  // The same along y, on the last row: V moves rows and wraps, clamps or
  // mirrors with the height, not the width.
  const Case rowCases[] = {
      {1, 1.0, [](const CImg<double>& im, int p) { return im(p, 0); }},
      {0, 1.0, [](const CImg<double>& im, int p) { return im(p, H - 1); }},
      {2, 1.0, [](const CImg<double>& im, int p) { return im(p, H - 2); }},
  };
  for (const Case& c : rowCases) {
    CImg<double> out;
    Recal_spline(out, in, constantField(W, H, 0, c.U), 3, c.bc);
    for (int p = 0; p < W; ++p)
      EXPECT_NEAR(out(p, H - 1), c.expected(in, p), 1e-9) << "border rule " << c.bc << " column " << p;
  }
  // Wrapping moves the position only: W - 0.5 reads the mirror spline at
  // W - 1.5, never between the last and the first column.
  CImg<double> wrapped, inside;
  // Under wrapping, U = 0.5 at column W − 1 reads position W − 0.5, while U = −0.5 reads W − 1.5
  // directly; the two results must agree.
  Recal_spline(wrapped, in, constantField(W, H, 0.5, 0), 3, 1);
  Recal_spline(inside, in, constantField(W, H, -0.5, 0), 3, 1);
  for (int q = 0; q < H; ++q) EXPECT_NEAR(wrapped(W - 1, q), inside(W - 1, q), 1e-10);
  // A tiny negative position wraps to exactly W, and S(W) = S(W - 2).
  CImg<double> tiny;
  // At column 0, −1e-20 rounds to exactly W when wrapped, and the mirror rule maps W to W − 2, so
  // the first column shows column 8.
  Recal_spline(tiny, in, constantField(W, H, -1e-20, 0), 3, 1);
  for (int q = 0; q < H; ++q) EXPECT_NEAR(tiny(0, q), in(W - 2, q), 1e-9);
}

TEST(Recal_spline, LowDegrees) {
  const int W = 5, H = 4;
  const CImg<double> in = randomUniformImage(W, H, 1, 3, 0.0, 255.0);
  // Degree 2 on the raw samples smooths by (1/8, 3/4, 1/8) with mirrored borders.
  CImg<double> out;
  // A degree-2 spline built on the raw samples does not pass through them, so even zero
  // displacement returns a blur by (1/8, 3/4, 1/8) along each axis.
  Recal_spline(out, in, constantField(W, H, 0, 0), 2, 0);
  // Mirror index without repeating the edge sample: −1 maps to 1, and with N = 5 the index 5 maps
  // to 3.
  const auto m = [](int i, int N) { return i < 0 ? -i : (i >= N ? 2 * N - 2 - i : i); };
  const double k[3] = {1.0 / 8, 3.0 / 4, 1.0 / 8};
  cimg_forXY(in, x, y) {
    double s = 0;
    for (int j = -1; j <= 1; ++j)
      for (int i = -1; i <= 1; ++i) s += k[j + 1] * k[i + 1] * in(m(x + i, W), m(y + j, H));
    EXPECT_NEAR(out(x, y), s, 1e-10);
  }
  // Degree 1: one message per pixel and zeros.
  std::string expected;
  // Degree 1 is refused once per pixel, so a 5×4 image prints the message 20 times and leaves
  // every output value at zero.
  for (int i = 0; i < W * H; ++i) expected += "Invalid spline degree\n";
  EXPECT_EQ(stdoutOf([&] { Recal_spline(out, in, constantField(W, H, 0, 0), 1, 0); }), expected);
  EXPECT_EQ(out.max(), 0.0);
  EXPECT_EQ(out.min(), 0.0);
}

TEST(Recal_spline, BadFieldsAreRefusedOrPropagatedNeverRead) {
  const CImg<double> in = randomUniformImage(8, 8, 1, 4, 0.0, 255.0);
  CImg<double> out;
  // A field with a single slice, or with another width than the image, is refused with an
  // exception before any pixel is read.
  EXPECT_THROW(Recal_spline(out, in, CImg<double>(8, 8, 1, 1, 0.0), 3, 1),
               cimg_library::CImgArgumentException);
  EXPECT_THROW(Recal_spline(out, in, CImg<double>(4, 8, 2, 1, 0.0), 3, 1),
               cimg_library::CImgArgumentException);
  // NaN and huge displacements give NaN or a mirrored value, never a crash.
  CImg<double> uv = constantField(8, 8, 0, 0);
  uv(1, 1, 0) = std::nan("");
  uv(2, 1, 1) = std::numeric_limits<double>::infinity();
  uv(3, 1, 0) = 1e300;
  for (int bc : {0, 1, 2}) {
    Recal_spline(out, in, uv, 3, bc);
    EXPECT_TRUE(std::isnan(out(1, 1))) << bc;
    // A displacement of 1e300 stays finite under clamping or mirroring; under wrapping it may turn
    // into NaN, so the check lets border rule 1 pass.
    EXPECT_TRUE(std::isfinite(out(3, 1)) || bc == 1) << bc;
    // Pixel (5, 5) is far from the three bad displacements, so it still reads its own sample.
    EXPECT_NEAR(out(5, 5), in(5, 5), 1e-9);
  }
}

TEST(Recal_spline, OutputMayBeTheInputOrTheField) {
  const CImg<double> in = randomUniformImage(9, 7, 1, 5, 0.0, 255.0);
  const CImg<double> uv = constantField(9, 7, 0.3, -0.6);
  CImg<double> expected;
  Recal_spline(expected, in, uv, 3, 1);
  CImg<double> same = in;
  // Passing the same image as output and input, or as output and field, must give a result bitwise
  // equal to the one written into a separate output.
  Recal_spline(same, same, uv, 3, 1);
  EXPECT_EQ(maxAbsDiff(same, expected), 0.0);
  CImg<double> field = uv;
  Recal_spline(field, in, field, 3, 1);
  EXPECT_EQ(maxAbsDiff(field, expected), 0.0);
}

TEST(gradSpline, RampUnderBothBorderRules) {
  const int W = 32, H = 5;
  const double a = 1.5;
  CImg<double> ramp(W, H);
  cimg_forXY(ramp, x, y) ramp(x, y) = a * x;
  // The non-periodic derivative vanishes on the mirror border; in the interior, from column 9 to W
  // − 10, the ramp's slope a comes back within 1e-5.
  const CImg<double> g = gradSpline_X(ramp, 0, false);
  const CImg<double> gp = gradSpline_X(ramp, 0, true);
  for (int y = 0; y < H; ++y) {
    EXPECT_NEAR(g(0, y), 0.0, 1e-12);
    EXPECT_NEAR(g(W - 1, y), 0.0, 1e-12);
    for (int x = 9; x <= W - 10; ++x) EXPECT_NEAR(g(x, y), a, 1e-5 * a) << x;
    // The ramp is not periodic: the fourth-order difference across the seam.
    EXPECT_NEAR(gp(0, y), a * (12.0 - 7.0 * W) / 12.0, 1e-9);
    EXPECT_NEAR(gp(W - 1, y), a * (12.0 - 7.0 * W) / 12.0, 1e-9);
    // Only the two border columns depend on the periodic flag; every inner column is identical.
    for (int x = 1; x < W - 1; ++x) EXPECT_EQ(gp(x, y), g(x, y));
  }
}

TEST(gradSpline, YIsXOfTheTransposeForEveryOption) {
  const CImg<double> in = randomUniformImage(12, 17, 1, 6, 0.0, 255.0);
  const CImg<double> t = in.get_transpose();
  for (double sigma : {0.0, 1.5})
    for (bool periodic : {false, true}) {
      EXPECT_LT(maxAbsDiff(gradSpline_Y(t, sigma, periodic).transpose(),
                           gradSpline_X(in, sigma, periodic)), 1e-9)
          << "sigma " << sigma << " periodic " << periodic;
    }
  EXPECT_LT(maxAbsDiff(gradSpline_YY(t, 0.7).transpose(), gradSpline_XX(in, 0.7)), 1e-9);
  // The cross derivative of the transpose, transposed back, equals the cross derivative of the
  // image.
  EXPECT_LT(maxAbsDiff(gradSpline_XY(t, 0).transpose(), gradSpline_XY(in, 0)), 1e-9);
}

TEST(gradSpline, SmoothsTheSplineButNotThePeriodicBorder) {
  const CImg<double> in = randomUniformImage(16, 12, 1, 7, 0.0, 255.0);
  const double sigma = 2.0;
  const CImg<double> blurred = in.get_blur(static_cast<float>(sigma), 1u, false);
  const CImg<double> smooth = gradSpline_X(in, sigma, true);
  const CImg<double> reference = gradSpline_X(blurred, 0, false);
  const CImg<double> raw = gradSpline_X(in, 0, true);
  for (int y = 0; y < in.height(); ++y) {
    // With sigma > 0, inner columns equal the spline derivative of the blurred image, while the
    // periodic border columns keep their unsmoothed value exactly.
    for (int x = 1; x < in.width() - 1; ++x) EXPECT_NEAR(smooth(x, y), reference(x, y), 1e-9);
    EXPECT_EQ(smooth(0, y), raw(0, y));
    EXPECT_EQ(smooth(in.width() - 1, y), raw(in.width() - 1, y));
  }
}

TEST(gradSpline, DifferentiatesTheFirstPlaneAndKeepsTheOthers) {
  const CImg<double> in = randomUniformImage(10, 8, 1, 10, 0.0, 255.0).append(randomUniformImage(10, 8, 1, 11, 0.0, 255.0), 'z');
  for (double sigma : {0.0, 1.0}) {
    const CImg<double> g = gradSpline_X(in, sigma, false);
    ASSERT_TRUE(g.is_sameXYZC(in));
    // On a two-slice image only slice 0 is differentiated, matching the single-slice result
    // exactly, and slice 1 is copied unchanged.
    EXPECT_EQ(maxAbsDiff(g.get_slice(0), gradSpline_X(in.get_slice(0), sigma, false)), 0.0);
    EXPECT_EQ(maxAbsDiff(g.get_slice(1), in.get_slice(1)), 0.0);
  }
}

TEST(gradSpline, SecondDerivativesOfAQuadratic) {
  // in = x² + 3xy - y²: interior spline derivatives are exact up to the
  // geometric fade of the mirror border.
  const int N = 40;
  CImg<double> in(N, N);
  cimg_forXY(in, x, y) in(x, y) = double(x) * x + 3.0 * x * y - double(y) * y;
  const CImg<double> xx = gradSpline_XX(in, 0), yy = gradSpline_YY(in, 0), xy = gradSpline_XY(in, 0);
  // Away from a 12-pixel margin, x² + 3xy − y² gives second derivatives 2, −2 and 3 within 1e-3.
  for (int y = 12; y < N - 12; ++y)
    for (int x = 12; x < N - 12; ++x) {
      EXPECT_NEAR(xx(x, y), 2.0, 1e-3);
      EXPECT_NEAR(yy(x, y), -2.0, 1e-3);
      EXPECT_NEAR(xy(x, y), 3.0, 1e-3);
    }
}

TEST(gradSpline, NarrowImagesWithPeriodicBorders) {
  for (int W : {1, 2}) {
    const CImg<double> in = randomUniformImage(W, 6, 1, 8, 0.0, 255.0);
    const CImg<double> gx = gradSpline_X(in, 0, true);
    // A period of one or two samples makes f(x − 1) = f(x + 1), so the centered periodic
    // derivative is zero.
    EXPECT_LT(gx.get_abs().max(), 1e-12) << W;  // a period of one or two samples is symmetric
    const CImg<double> gy = gradSpline_Y(in.get_transpose(), 0, true);
    EXPECT_LT(gy.get_abs().max(), 1e-12) << W;
  }
}

TEST(displacedGradSpline, MatchesTheGridDerivativeAtZeroDisplacement) {
  const CImg<double> in = randomUniformImage(11, 10, 1, 9, 0.0, 255.0);
  const CImg<double> zero = constantField(11, 10, 0, 0);
  EXPECT_LT(maxAbsDiff(displacedGradSpline_X(in, zero), gradSpline_X(in, 0, false)), 1e-9);
  EXPECT_LT(maxAbsDiff(displacedGradSpline_Y(in, zero), gradSpline_Y(in, 0, false)), 1e-9);
  // A shift of one column (truncated from 1.7) reads the next column's derivative.
  const CImg<double> shifted = displacedGradSpline_X(in, constantField(11, 10, 1.7, 0));
  const CImg<double> grid = gradSpline_X(in, 0, false);
  // Displacement 1.7 is truncated to 1, so column x reads the derivative at column x + 1; x stops
  // at 9 so the read stays inside the 11-pixel width.
  for (int x = 0; x < 10; ++x) EXPECT_NEAR(shifted(x, 4), grid(x + 1, 4), 1e-9);
  // Along y, V (truncated from 2.4) picks the row two below.
  const CImg<double> down = displacedGradSpline_Y(in, constantField(11, 10, 0, 2.4));
  const CImg<double> gridY = gradSpline_Y(in, 0, false);
  // V = 2.4 truncates to 2, and y stops at 7 so that row y + 2 stays within the 10 rows.
  for (int y = 0; y < 8; ++y) EXPECT_NEAR(down(3, y), gridY(3, y + 2), 1e-9);
  EXPECT_THROW(displacedGradSpline_X(in, CImg<double>(11, 10, 1, 1, 0.0)),
               cimg_library::CImgArgumentException);
}

TEST(curlSpline, RotationHasCurlTwoAndNoDivergence) {
  const int N = 32;
  const double c = 15.5;
  // u = −(y − c) and v = x − c with c = 15.5 is a rotation about the grid center: curl = ∂v/∂x −
  // ∂u/∂y = 1 + 1 = 2, divergence 0.
  CImg<double> uv(N, N, 3, 1, 7.0);  // a third slice is ignored
  cimg_forXY(uv, x, y) {
    uv(x, y, 0) = -(y - c);
    uv(x, y, 1) = x - c;
  }
  const CImg<double> before = uv;
  const CImg<double> curl = curlSpline(uv, 0), div = divSpline(uv, 0);
  ASSERT_EQ(curl.depth(), 1);
  EXPECT_EQ(maxAbsDiff(uv, before), 0.0);  // the field is read, never written
  for (int y = 9; y < N - 9; ++y)
    for (int x = 9; x < N - 9; ++x) {
      EXPECT_NEAR(curl(x, y), 2.0, 2e-5);
      EXPECT_NEAR(div(x, y), 0.0, 2e-5);
    }
  for (int y = 9; y < N - 9; ++y) {
    // On the edge columns the mirror border zeroes ∂v/∂x, so only ∂u/∂y contributes and the curl
    // is 1.
    EXPECT_NEAR(curl(0, y), 1.0, 2e-5);  // the x-derivative term vanishes on the mirror line
    EXPECT_NEAR(curl(N - 1, y), 1.0, 2e-5);
  }
  const CImg<double> twoSlices = uv.get_slices(0, 1);
  EXPECT_EQ(maxAbsDiff(curlSpline(twoSlices, 0), curl), 0.0);
  EXPECT_EQ(maxAbsDiff(divSpline(twoSlices, 0), div), 0.0);
  // A one-slice field has no second component, so curlSpline refuses it with an exception.
  EXPECT_THROW(curlSpline(uv.get_slice(0), 0), cimg_library::CImgArgumentException);
}

}  // namespace
