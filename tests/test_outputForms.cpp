// Output forms of the toolkit kernels the estimator calls once per cost
// evaluation: the same values as the value forms, written into a reused image
// without reallocating it.
#include "Tessary.h"
#include "Tessary_fieldOp.h"
#include "image_test_util.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace {

using testutil::maxAbsDiff;
using testutil::randomNormalImage;

// Even sizes, square and not, that every Fourier operator accepts.
const int kSizes[][2] = {{32, 32}, {64, 32}, {16, 48}, {2, 8}};

// Calls `form(out)` twice into one image and checks that it equals `expected`
// both times and keeps its buffer; the first call starts from a wrong size,
// the second from values left by an unrelated image of the right size.
void expectReusedOutput(const std::function<void(CImg<double>&)>& form, const CImg<double>& expected,
                        const char* what) {
  CImg<double> out(3, 5, 1, 1, 7.0);
  form(out);
  ASSERT_TRUE(out.is_sameXYZC(expected)) << what;
  EXPECT_EQ(maxAbsDiff(out, expected), 0.0) << what;
  const double* const data = out.data();
  out.fill(-123.0);
  form(out);
  EXPECT_EQ(out.data(), data) << what << ": reallocated";
  EXPECT_EQ(maxAbsDiff(out, expected), 0.0) << what;
}

TEST(FourierOutputForms, EqualTheValueFormsAndReuseTheirOutput) {
  for (const auto& s : kSizes) {
    const int W = s[0], H = s[1];
    const CImg<double> psi = randomNormalImage(W, H, 1, 11);
    const CImg<double> uv = randomNormalImage(W, H, 2, 12);
    const CImg<double> uv3 = randomNormalImage(W, H, 3, 13);
    SCOPED_TRACE(testing::Message() << W << "x" << H);
    for (double zeta : {0.0, -0.75, 0.5}) {
      SCOPED_TRACE(testing::Message() << "zeta " << zeta);
      expectReusedOutput([&](CImg<double>& o) { fracDerivOrInt_Curl(psi, zeta, o); },
                         fracDerivOrInt_Curl(psi, zeta), "curl");
      expectReusedOutput([&](CImg<double>& o) { fracDerivOrInt_CurlAdjoint(uv, zeta, o); },
                         fracDerivOrInt_CurlAdjoint(uv, zeta), "curl adjoint");
      expectReusedOutput([&](CImg<double>& o) { fracDerivOrInt_CurlAdjoint(uv3, zeta, o); },
                         fracDerivOrInt_CurlAdjoint(uv3, zeta), "curl adjoint of three slices");
      expectReusedOutput([&](CImg<double>& o) { fracDerivOrInt_1Band(psi, zeta, o); },
                         fracDerivOrInt_1Band(psi, zeta), "one band");
      for (bool leray : {false, true}) {
        expectReusedOutput([&](CImg<double>& o) { fracDerivOrInt(uv, zeta, leray, o); },
                           fracDerivOrInt(uv, zeta, leray), "field");
        // A third slice is not part of the output form.
        expectReusedOutput([&](CImg<double>& o) { fracDerivOrInt(uv3, zeta, leray, o); },
                           fracDerivOrInt(uv3, zeta, leray).get_slices(0, 1), "field of three slices");
      }
    }
  }
}

TEST(FourierOutputForms, FieldFormMayWriteOverItsInput) {
  const CImg<double> uv = randomNormalImage(32, 16, 2, 14);
  for (bool leray : {false, true}) {
    CImg<double> inOut(uv);
    const double* const data = inOut.data();
    fracDerivOrInt(inOut, -0.5, leray, inOut);
    EXPECT_EQ(inOut.data(), data);
    EXPECT_EQ(maxAbsDiff(inOut, fracDerivOrInt(uv, -0.5, leray)), 0.0) << leray;
  }
}

// The output forms follow the value forms' Nyquist rules on non-square grids:
// the curl and its adjoint stay adjoint, and a Nyquist-only stream function
// has no curl.
TEST(FourierOutputForms, NonSquareCurlAndAdjointStayAdjoint) {
  for (const auto& s : kSizes) {
    const int W = s[0], H = s[1];
    const CImg<double> psi = randomNormalImage(W, H, 1, 15), f = randomNormalImage(W, H, 2, 16);
    CImg<double> curl, adj;
    for (double zeta : {0.0, -0.6}) {
      fracDerivOrInt_Curl(psi, zeta, curl);
      fracDerivOrInt_CurlAdjoint(f, zeta, adj);
      double lhs = 0, rhs = 0;
      cimg_foroff(curl, i) lhs += curl[i] * f[i];
      cimg_foroff(psi, i) rhs += psi[i] * adj[i];
      EXPECT_NEAR(lhs, rhs, 1e-10 * std::fabs(lhs) + 1e-12) << W << "x" << H << " zeta " << zeta;
    }
    CImg<double> nyquist(W, H);
    cimg_forXY(nyquist, x, y) nyquist(x, y) = ((x + y) % 2 ? -1.0 : 1.0) + (x % 2 ? -2.0 : 2.0);
    fracDerivOrInt_Curl(nyquist, 0.0, curl);
    EXPECT_LT(curl.get_abs().max(), 1e-12) << W << "x" << H;
  }
}

// ---- spline stage

CImg<double> texture(int W, int H, int D, unsigned seed) {
  CImg<double> im = randomNormalImage(W, H, D, seed);
  return im.blur(1.0f, 1u, false);
}

TEST(SplineOutputForms, DerivativePairEqualsTheTwoDerivatives) {
  const struct {
    int W, H, D;
    double sigma;
  } cases[] = {{40, 24, 1, 0.0}, {24, 40, 1, 1.5}, {17, 9, 2, 0.0}, {17, 9, 2, 0.8}, {1, 6, 1, 0.0}};
  for (const auto& c : cases) {
    const CImg<double> in = texture(c.W, c.H, c.D, 21);
    for (bool periodic : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.W << "x" << c.H << "x" << c.D << " sigma " << c.sigma
                                      << " periodic " << periodic);
      const CImg<double> ex = gradSpline_X(in, c.sigma, periodic), ey = gradSpline_Y(in, c.sigma, periodic);
      CImg<double> gx(2, 2, 1, 1, 5.0), gy;
      gradSpline_XandY(in, c.sigma, periodic, gx, gy);
      EXPECT_EQ(maxAbsDiff(gx, ex), 0.0);
      EXPECT_EQ(maxAbsDiff(gy, ey), 0.0);
      const double *px = gx.data(), *py = gy.data();
      gx.fill(9.0);
      gy.fill(9.0);
      gradSpline_XandY(in, c.sigma, periodic, gx, gy);
      EXPECT_EQ(gx.data(), px);
      EXPECT_EQ(gy.data(), py);
      EXPECT_EQ(maxAbsDiff(gx, ex), 0.0);
      EXPECT_EQ(maxAbsDiff(gy, ey), 0.0);
    }
  }
  CImg<double> gx(4, 4), gy(4, 4);
  gradSpline_XandY(CImg<double>(), 0.0, true, gx, gy);
  EXPECT_TRUE(gx.is_empty() && gy.is_empty());
}

TEST(SplineOutputForms, WarpFromCoefficientsEqualsTheCubicWarp) {
  const int W = 36, H = 20;
  const CImg<double> in = texture(W, H, 1, 31);
  CImg<double> uv(W, H, 2);
  cimg_forXY(uv, x, y) {
    uv(x, y, 0) = 4.5 * std::sin(0.3 * y) - 2.0;
    uv(x, y, 1) = 3.5 * std::cos(0.2 * x) + 1.0;
  }
  CImg<double> coeff;
  splineCoefficients(coeff, in);
  ASSERT_EQ(coeff.width(), W);
  ASSERT_EQ(coeff.height(), H);
  for (int bc : {0, 1, 2}) {
    CImg<double> expected;
    Recal_spline(expected, in, uv, 3, bc);
    CImg<double> out(1, 1, 1, 1, 0.0);
    Recal_splineFromCoefficients(out, coeff, uv, bc);
    EXPECT_EQ(maxAbsDiff(out, expected), 0.0) << "border rule " << bc;
    const double* data = out.data();
    out.fill(3.0);
    Recal_splineFromCoefficients(out, coeff, uv, bc);
    EXPECT_EQ(out.data(), data);
    EXPECT_EQ(maxAbsDiff(out, expected), 0.0) << "border rule " << bc;
  }
  // Coefficients of a field's first slice, and a field too small for the image.
  CImg<double> twoSlices = texture(W, H, 2, 32), c2;
  splineCoefficients(c2, twoSlices);
  EXPECT_EQ(maxAbsDiff(c2, [&] {
              CImg<double> c;
              splineCoefficients(c, twoSlices.get_slice(0));
              return c;
            }()),
            0.0);
  CImg<double> out;
  EXPECT_THROW(Recal_splineFromCoefficients(out, coeff, uv.get_crop(0, 0, 0, W - 2, H - 1, 1), 1),
               cimg_library::CImgArgumentException);
}

}  // namespace
