// Fourier-domain operators: Leray projection, fractional derivatives and
// integrals, curl of a stream function and its adjoints, fBm sampling.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "Tessary.h"
#include "Tessary_fieldOp.h"
#include "image_test_util.h"

namespace {

using testutil::makePlane;
using testutil::maxAbsDiff;
using testutil::randomNormalImage;

const double kPi = 3.141592653589793;

CImg<double> field(const CImg<double>& u, const CImg<double>& v) {
  CImg<double> uv(u.width(), u.height(), 2, 1);
  uv.get_shared_slice(0) = u;
  uv.get_shared_slice(1) = v;
  return uv;
}

double dot(const CImg<double>& a, const CImg<double>& b) {
  double s = 0;
  cimg_foroff(a, i) s += a[i] * b[i];
  return s;
}

// The field with its Nyquist column and row removed, slice by slice.
CImg<double> withoutNyquistLines(const CImg<double>& uv) {
  CImg<double> out(uv);
  for (int z = 0; z < uv.depth(); ++z) {
    CImgList<double> F = uv.get_slice(z).get_FFT();
    for (int c = 0; c < 2; ++c) {
      for (int y = 0; y < uv.height(); ++y) F[c](uv.width() / 2, y) = 0;
      for (int x = 0; x < uv.width(); ++x) F[c](x, uv.height() / 2) = 0;
    }
    CImg<double>::FFT(F[0], F[1], true);
    out.get_shared_slice(z) = F[0];
  }
  return out;
}

// Signed wavenumber of index j on an axis of N samples, the Nyquist index taken as `nyq`.
int signedWavenumber(int j, int N, int nyq) { return 2 * j == N ? nyq : (j < N / 2 ? j : j - N); }

// A plane wave sin or cos of 2π(a·x/W + b·y/H) + phase.
CImg<double> wave(int W, int H, int a, int b, double phase) {
  return makePlane(W, H, [=](int x, int y) {
    return std::cos(2 * kPi * (double(a) * x / W + double(b) * y / H) + phase);
  });
}

double radialFactor(int W, int H, int a, int b, double zeta) {
  return std::pow(2 * kPi * std::sqrt(double(a) * a / (double(W) * W) + double(b) * b / (double(H) * H)), zeta);
}

// ---------------------------------------------------------------- Leray

TEST(LerayProjection, SpectrumIsDivergenceFreeAndProjectingTwiceChangesNothing) {
  // Arbitrary (non-Hermitian) spectra on a non-square grid.
  const int W = 8, H = 6;
  CImgList<double> u(randomNormalImage(W, H, 1, 1), randomNormalImage(W, H, 1, 2));
  CImgList<double> v(randomNormalImage(W, H, 1, 3), randomNormalImage(W, H, 1, 4));
  const CImgList<double> u0(u), v0(v);
  fourierLerayProjector(u, v);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      // Nyquist lines count as −1/2 in the projection.
      const double kx = signedWavenumber(x, W, -W / 2) / double(W);
      const double ky = signedWavenumber(y, H, -H / 2) / double(H);
      for (int c = 0; c < 2; ++c)
        EXPECT_NEAR(kx * u[c](x, y) + ky * v[c](x, y), 0.0, 1e-14) << "(" << x << "," << y << ")";
    }
  for (int c = 0; c < 2; ++c) {
    EXPECT_EQ(u[c](0, 0), 0.0);
    EXPECT_EQ(v[c](0, 0), 0.0);
    // (W/2, 0): kx only, so û vanishes and v̂ is kept; (0, H/2) the other way round.
    EXPECT_NEAR(u[c](W / 2, 0), 0.0, 1e-15);
    EXPECT_NEAR(v[c](W / 2, 0), v0[c](W / 2, 0), 1e-15);
    EXPECT_NEAR(v[c](0, H / 2), 0.0, 1e-15);
    EXPECT_NEAR(u[c](0, H / 2), u0[c](0, H / 2), 1e-15);
    // On the Nyquist column, the cross term is that of kx = −1/2.
    const int y = 2;
    const double k2 = 0.25 + double(y) * y / (H * H);
    const double a11 = 1 - 0.25 / k2;
    EXPECT_NEAR(u[c](W / 2, y), a11 * u0[c](W / 2, y) + 0.5 * (double(y) / H) / k2 * v0[c](W / 2, y), 1e-14);
  }
  CImgList<double> u2(u), v2(v);
  fourierLerayProjector(u2, v2);
  for (int c = 0; c < 2; ++c) {
    EXPECT_LT(maxAbsDiff(u2[c], u[c]), 1e-14);
    EXPECT_LT(maxAbsDiff(v2[c], v[c]), 1e-14);
  }
}

TEST(LerayProjection, FieldCases) {
  const int W = 16, H = 8;
  // ψ and φ smooth: nothing on the Nyquist lines.
  const CImg<double> psi = wave(W, H, 1, 2, 0.3) + 0.5 * wave(W, H, -3, 1, 1.1);
  const CImg<double> gradPhi = field(  // gradient of cos(2π(2x/W − y/H))
      makePlane(W, H, [&](int x, int y) { return -2 * kPi * 2 / W * std::sin(2 * kPi * (2.0 * x / W - 1.0 * y / H)); }),
      makePlane(W, H, [&](int x, int y) { return 2 * kPi / H * std::sin(2 * kPi * (2.0 * x / W - 1.0 * y / H)); }));
  const CImg<double> curlPsi = fracDerivOrInt_Curl(psi, 0.0);

  CImg<double> constant(W, H, 2, 1, 3.5);
  LerayProjector(constant);
  EXPECT_LT(constant.abs().max(), 1e-14);

  CImg<double> g(gradPhi);
  LerayProjector(g);
  EXPECT_LT(g.abs().max(), 1e-13);

  CImg<double> c(curlPsi);
  LerayProjector(c);
  EXPECT_LT(maxAbsDiff(c, curlPsi), 1e-13);

  // The Nyquist lines are projected with the same sign on both halves, which a
  // real field cannot carry, so idempotence holds for fields without them.
  CImg<double> once = withoutNyquistLines(randomNormalImage(W, H, 2, 7));
  LerayProjector(once);
  CImg<double> twice(once);
  LerayProjector(twice);
  EXPECT_LT(maxAbsDiff(twice, once), 1e-13);
  EXPECT_NEAR(once.get_slice(0).mean(), 0.0, 1e-14);
  EXPECT_NEAR(once.get_slice(1).mean(), 0.0, 1e-14);
}

// ---------------------------------------------------------- fractional

TEST(Fractional, PlaneWavesAreScaledByTheRadialFactor) {
  const int W = 16, H = 8;
  struct Case { int a, b; double zeta; };
  for (const Case& k : {Case{3, 0, -1.0}, Case{0, 2, 0.5}, Case{-5, 3, 2.0}, Case{2, -1, -1.7}}) {
    const CImg<double> w = wave(W, H, k.a, k.b, 0.4);
    const CImg<double> expected = w * radialFactor(W, H, k.a, k.b, k.zeta);
    EXPECT_LT(maxAbsDiff(fracDerivOrInt_1Band(w, k.zeta), expected), 1e-12) << k.a << "," << k.b;
    EXPECT_LT(maxAbsDiff(fracDerivOrInt(w, k.zeta), expected), 1e-12) << k.a << "," << k.b;
    const CImg<double> uv = fracDerivOrInt(field(w, 2.0 * w), k.zeta, false);
    EXPECT_LT(maxAbsDiff(uv, field(expected, 2.0 * expected)), 1e-12) << k.a << "," << k.b;
  }
  // zeta = 2 is minus the Laplacian: for sin(2π·3x/W), (2π·3/W)² times the input.
  const CImg<double> s = wave(W, H, 3, 0, -kPi / 2);
  EXPECT_LT(maxAbsDiff(fracDerivOrInt_1Band(s, 2.0), s * std::pow(2 * kPi * 3 / W, 2)), 1e-12);
}

TEST(Fractional, ZeroFrequencyAndZeroExponent) {
  const int W = 8, H = 8;
  const CImg<double> p = randomNormalImage(W, H, 1, 11) + 4.0;
  const CImg<double> uv = randomNormalImage(W, H, 2, 12) + 2.0;

  // One plane: zeta = 0 gives zeros, any other zeta removes the mean.
  EXPECT_EQ(fracDerivOrInt_1Band(p, 0.0).abs().max(), 0.0);
  EXPECT_EQ(fracDerivOrInt(p, 0.0).abs().max(), 0.0);
  EXPECT_EQ(fracIntOrDeriv(p, 0.0).abs().max(), 0.0);
  EXPECT_NEAR(fracDerivOrInt_1Band(p, 0.8).mean(), 0.0, 1e-13);

  // Two components: zeta = 0 is the identity, or the Leray projection when asked.
  EXPECT_LT(maxAbsDiff(fracDerivOrInt(uv, 0.0, false), uv), 1e-13);
  EXPECT_LT(maxAbsDiff(fracDerivOrInt(uv, 0.0), uv), 1e-13);
  CImg<double> projected(uv);
  LerayProjector(projected);
  EXPECT_LT(maxAbsDiff(fracDerivOrInt(uv, 0.0, true), projected), 1e-13);

  // Undoing: the field comes back with its means; one plane loses its mean.
  for (double zeta : {0.7, -1.3}) {
    EXPECT_LT(maxAbsDiff(fracIntOrDeriv(fracDerivOrInt(uv, zeta, false), zeta, false), uv), 1e-12) << zeta;
    EXPECT_LT(maxAbsDiff(fracIntOrDeriv(fracDerivOrInt(uv, zeta), zeta), uv), 1e-12) << zeta;
    EXPECT_LT(maxAbsDiff(fracIntOrDeriv(fracDerivOrInt(p, zeta), zeta), p - p.mean()), 1e-12) << zeta;
  }
}

TEST(Fractional, ExtraSlicesComeBackAsZeros) {
  CImg<double> uvw = randomNormalImage(8, 4, 3, 13);
  const CImg<double> r = fracDerivOrInt(uvw, -0.5);
  ASSERT_EQ(r.depth(), 3);
  EXPECT_EQ(r.get_slice(2).abs().max(), 0.0);
  EXPECT_LT(maxAbsDiff(r.get_slices(0, 1), fracDerivOrInt(uvw.get_slices(0, 1), -0.5)), 1e-15);
}

// ----------------------------------------------------------------- curl

TEST(Curl, PlaneWaves) {
  const int W = 16, H = 8;
  // ψ = sin(θ), θ = 2π(a·x/W + b·y/H): U = dψ/dy = (2πb/H) cos θ, V = −dψ/dx = −(2πa/W) cos θ.
  struct Case { int a, b; };
  for (const Case& k : {Case{0, 1}, Case{1, 0}, Case{3, -2}, Case{-7, 3}}) {
    const CImg<double> psi = wave(W, H, k.a, k.b, -kPi / 2);
    const CImg<double> cosT = wave(W, H, k.a, k.b, 0.0);
    const CImg<double> expected = field(cosT * (2 * kPi * k.b / H), cosT * (-2 * kPi * k.a / W));
    EXPECT_LT(maxAbsDiff(fracDerivOrInt_Curl(psi, 0.0), expected), 1e-12) << k.a << "," << k.b;
    // A fractional exponent scales ψ first.
    const double f = radialFactor(W, H, k.a, k.b, -0.8);
    EXPECT_LT(maxAbsDiff(fracDerivOrInt_Curl(psi, -0.8), expected * f), 1e-12) << k.a << "," << k.b;
  }
}

TEST(Curl, ConstantAndNyquistStreamFunctions) {
  const int W = 8, H = 8;
  const CImg<double> constant(W, H, 1, 1, 2.5);
  const CImg<double> alternating = makePlane(W, H, [](int x, int) { return x % 2 ? -1.0 : 1.0; });
  for (double zeta : {0.0, 1.5}) {
    EXPECT_LT(fracDerivOrInt_Curl(constant, zeta).abs().max(), 1e-14) << zeta;
    EXPECT_LT(fracDerivOrInt_Curl(alternating, zeta).abs().max(), 1e-13) << zeta;
  }
  // Nyquist content on one axis: the derivative across it takes +1/2 on both
  // halves of the line, so it drops out; the derivative along it stays.
  const CImg<double> sign_x = makePlane(W, H, [](int x, int) { return x % 2 ? -1.0 : 1.0; });
  const CImg<double> sign_y = makePlane(W, H, [](int, int y) { return y % 2 ? -1.0 : 1.0; });
  const CImg<double> zero(W, H, 1, 1, 0.0);
  EXPECT_LT(maxAbsDiff(fracDerivOrInt_Curl(sign_x.get_mul(wave(W, H, 0, 1, 0.0)), 0.0),
                       field(sign_x.get_mul(wave(W, H, 0, 1, kPi / 2)) * (2 * kPi / H), zero)),
            1e-13);
  EXPECT_LT(maxAbsDiff(fracDerivOrInt_Curl(sign_y.get_mul(wave(W, H, 1, 0, 0.0)), 0.0),
                       field(zero, sign_y.get_mul(wave(W, H, 1, 0, kPi / 2)) * (-2 * kPi / W))),
            1e-13);

  const CImg<double> c = fracDerivOrInt_Curl(randomNormalImage(W, H, 1, 3) + 5.0, 0.0);
  EXPECT_NEAR(c.get_slice(0).mean(), 0.0, 1e-14);
  EXPECT_NEAR(c.get_slice(1).mean(), 0.0, 1e-14);
}

TEST(CurlAdjoint, IsTheAdjointOfTheCurl) {
  const int W = 16, H = 8;
  const CImg<double> psi = randomNormalImage(W, H, 1, 21);
  const CImg<double> f = randomNormalImage(W, H, 2, 22);
  for (double zeta : {0.0, -0.7, 1.2}) {
    const double lhs = dot(fracDerivOrInt_Curl(psi, zeta), f);
    const CImg<double> adj = fracDerivOrInt_CurlAdjoint(f, zeta);
    ASSERT_EQ(adj.depth(), 1);
    EXPECT_NEAR(lhs, dot(psi, adj), 1e-10 * std::fabs(lhs) + 1e-12) << zeta;
    // One part is the sum of the two parts.
    const CImg<double> parts = fracDerivOrInt_CurlAdjoint(f, zeta, true);
    ASSERT_EQ(parts.depth(), 2);
    EXPECT_LT(maxAbsDiff(parts.get_slice(0) + parts.get_slice(1), adj), 1e-12) << zeta;
    EXPECT_LT(maxAbsDiff(fracDerivOrInt_CurlAdjoint(f, zeta, false), adj), 0.0 + 1e-300) << zeta;
  }
}

TEST(CurlAdjoint, OfTheCurlOfASmoothStreamFunctionIsMinusTheLaplacian) {
  const int W = 16, H = 16;
  struct Mode { int a, b; double amp, phase; };
  const Mode modes[] = {{1, 0, 1.0, 0.2}, {0, 3, 0.5, 1.0}, {2, -5, 0.25, -0.4}, {-6, 7, 0.1, 2.0}};
  CImg<double> psi(W, H, 1, 1, 0.0), minusLaplacian(W, H, 1, 1, 0.0);
  for (const Mode& m : modes) {
    const CImg<double> w = wave(W, H, m.a, m.b, m.phase) * m.amp;
    psi += w;
    minusLaplacian += w * std::pow(radialFactor(W, H, m.a, m.b, 1.0), 2);
  }
  EXPECT_LT(maxAbsDiff(fracDerivOrInt_CurlAdjoint(fracDerivOrInt_Curl(psi, 0.0), 0.0), minusLaplacian), 1e-11);
}

TEST(CurlDualAdjoint, RecoversTheStreamFunctionUpToLineMeans) {
  const int W = 16, H = 8;
  // Smooth ψ with content on both axes, so the line means are not zero.
  const CImg<double> psi = wave(W, H, 1, 0, 0.3) + wave(W, H, 0, 2, 1.0) + 0.5 * wave(W, H, 3, -1, 0.0) + 1.0;
  CImg<double> minusColumnMeans(psi), minusRowMeans(psi);
  for (int x = 0; x < W; ++x) {
    const double m = psi.get_column(x).mean();
    for (int y = 0; y < H; ++y) minusColumnMeans(x, y) -= m;
  }
  for (int y = 0; y < H; ++y) {
    const double m = psi.get_row(y).mean();
    for (int x = 0; x < W; ++x) minusRowMeans(x, y) -= m;
  }
  const CImg<double> dual = fracDerivOrInt_CurlDualAdjoint2Part(fracDerivOrInt_Curl(psi, 0.0), 0.0);
  ASSERT_EQ(dual.depth(), 2);
  EXPECT_LT(maxAbsDiff(dual.get_slice(0), minusColumnMeans), 1e-12);
  EXPECT_LT(maxAbsDiff(dual.get_slice(1), minusRowMeans), 1e-12);

  // The fractional exponent is −minusZeta; extra slices come back as zeros.
  const CImg<double> deep = randomNormalImage(W, H, 3, 5);
  const CImg<double> d = fracDerivOrInt_CurlDualAdjoint2Part(deep, 0.6);
  ASSERT_EQ(d.depth(), 3);
  EXPECT_EQ(d.get_slice(2).abs().max(), 0.0);
  const CImg<double> undone =
      fracDerivOrInt_CurlDualAdjoint2Part(fracDerivOrInt(deep.get_slices(0, 1), 0.6), 0.6);
  EXPECT_LT(maxAbsDiff(undone, fracDerivOrInt_CurlDualAdjoint2Part(deep.get_slices(0, 1), 0.0)), 1e-12);
  EXPECT_NEAR(d.get_slice(0).mean(), 0.0, 1e-14);
  EXPECT_NEAR(d.get_slice(1).mean(), 0.0, 1e-14);
}

TEST(Normalize, CopiesAndDualMerge) {
  const CImg<double> a = randomNormalImage(8, 8, 2, 9);
  EXPECT_EQ(maxAbsDiff(normalizeFourierDivFreeAnisWav(a), a), 0.0);
  EXPECT_EQ(maxAbsDiff(normalizeFourierDivFreeAnisWavV0(a), a), 0.0);

  const CImg<double> s = randomNormalImage(8, 8, 1, 10);
  const CImg<double> m = normalizeFourierDivFreeAnisWavDual(field(s, s));
  ASSERT_EQ(m.depth(), 1);
  EXPECT_EQ(m(0, 0), 0.0);
  cimg_forXY(m, x, y) {
    if (x == 0 && y == 0) continue;
    const double expected = (x == 0 || y == 0) ? s(x, y) / 2 : s(x, y);
    EXPECT_DOUBLE_EQ(m(x, y), expected) << x << "," << y;
  }
  // Non-square coefficient images are merged line by line as well.
  const CImg<double> r = normalizeFourierDivFreeAnisWavDual(randomNormalImage(8, 4, 2, 11));
  EXPECT_EQ(r.width(), 8);
  EXPECT_EQ(r.height(), 4);
}

// ------------------------------------------------------------ odd sizes

TEST(FourierOperatorsDeathTest, OddOrWrongShapesAreRefused) {
  const CImg<double> oddPlane(7, 8, 1, 1, 1.0), oddRows(8, 5, 1, 1, 1.0);
  const CImg<double> oddField(8, 7, 2, 1, 1.0), plane(8, 8, 1, 1, 1.0);
  EXPECT_EXIT(fracDerivOrInt_1Band(oddPlane, 1.0), ::testing::ExitedWithCode(1), "fracDerivOrInt_1Band.*7 x 8");
  EXPECT_EXIT(fracDerivOrInt_Curl(oddRows, 0.0), ::testing::ExitedWithCode(1), "fracDerivOrInt_Curl.*even");
  EXPECT_EXIT(fracDerivOrInt(oddField, 1.0, true), ::testing::ExitedWithCode(1), "fracDerivOrInt");
  EXPECT_EXIT(fracDerivOrInt_CurlAdjoint(oddField, 0.0), ::testing::ExitedWithCode(1), "fracDerivOrInt_CurlAdjoint");
  EXPECT_EXIT(fracDerivOrInt_CurlDualAdjoint2Part(oddField, 0.0), ::testing::ExitedWithCode(1), "DualAdjoint");
  EXPECT_EXIT({ CImg<double> f(oddField); LerayProjector(f); }, ::testing::ExitedWithCode(1), "LerayProjector");
  EXPECT_EXIT({ CImg<double> f(oddField); fourierBrownianSampling(f, 1.0, 1.0, 8.0, false); },
              ::testing::ExitedWithCode(1), "fourierBrownianSampling");
  CImgList<double> u(2, oddPlane), v(2, oddPlane);
  EXPECT_EXIT(fourierLerayProjector(u, v), ::testing::ExitedWithCode(1), "fourierLerayProjector");
  // Shapes: a field where a plane is expected and the other way round.
  EXPECT_EXIT(fracDerivOrInt_Curl(CImg<double>(8, 8, 2, 1, 0.0), 0.0), ::testing::ExitedWithCode(1), "one W x H plane");
  EXPECT_EXIT(fracDerivOrInt_CurlAdjoint(plane, 0.0), ::testing::ExitedWithCode(1), "motion field");
  EXPECT_EXIT(fracDerivOrInt(CImg<double>(), 1.0), ::testing::ExitedWithCode(1), "fracDerivOrInt");
}

// ----------------------------------------------------------------- fBm

// Spectrum of a real plane: |F|² per position.
CImg<double> power(const CImg<double>& plane) {
  const CImgList<double> F = plane.get_FFT();
  return F[0].get_sqr() + F[1].get_sqr();
}

bool onNyquistLine(int x, int y, int W, int H) { return 2 * x == W || 2 * y == H; }

TEST(BrownianSampling, SpectrumFollowsThePowerLawOnTheBand) {
  const int N = 128;
  const double minS = 4, maxS = 32;  // wavelengths in pixels: radii 4 ... 32 cycles per field
  for (bool divZero : {false, true}) {
    for (double zeta : {-1.5, 0.0, 0.75}) {
      CImg<double> uv(N, N, 2, 1, 99.0);
      testing::internal::CaptureStdout();
      fourierBrownianSampling(uv, zeta, minS, maxS, divZero);
      testing::internal::GetCapturedStdout();
      const CImg<double> P = power(uv.get_slice(0)) + power(uv.get_slice(1));
      const double total = P.sum();
      ASSERT_GT(total, 0.0);
      // Ring means of |F|² against the radius, outside the band nothing.
      std::map<int, std::pair<double, int>> rings;
      double outside = 0;
      cimg_forXY(P, x, y) {
        if (onNyquistLine(x, y, N, N)) continue;
        const int kx = signedWavenumber(x, N, N / 2), ky = signedWavenumber(y, N, N / 2);
        const double r = std::sqrt(double(kx) * kx + double(ky) * ky);
        const double wavelength = N / r;
        if (r > 0 && wavelength >= minS && wavelength <= maxS) {
          auto& ring = rings[int(std::lround(r))];
          ring.first += P(x, y);
          ring.second += 1;
        } else {
          outside += P(x, y);
        }
      }
      EXPECT_LT(outside, 1e-20 * total) << "zeta=" << zeta << " divZero=" << divZero;
      // Least-squares slope of log(mean |F|²) against log(radius): 2·zeta.
      double sx = 0, sy = 0, sxx = 0, sxy = 0;
      int n = 0;
      for (const auto& [r, ring] : rings) {
        if (r < 5 || r > 31) continue;  // rings cut by the band edges
        const double lx = std::log(double(r)), ly = std::log(ring.first / ring.second);
        sx += lx; sy += ly; sxx += lx * lx; sxy += lx * ly; ++n;
      }
      const double slope = (n * sxy - sx * sy) / (n * sxx - sx * sx);
      EXPECT_NEAR(slope, 2 * zeta, 0.15) << "zeta=" << zeta << " divZero=" << divZero;
      EXPECT_NEAR(uv.get_slice(0).mean(), 0.0, 1e-12);
      EXPECT_NEAR(uv.get_slice(1).mean(), 0.0, 1e-12);
    }
  }
}

TEST(BrownianSampling, DivergenceFreeWhenAskedAndRepeatable) {
  const int W = 32, H = 16;
  for (bool divZero : {false, true}) {
    CImg<double> uv(W, H, 2, 1), again(W, H, 2, 1);
    testing::internal::CaptureStdout();
    fourierBrownianSampling(uv, -1.0, 2.0, 16.0, divZero);
    fourierBrownianSampling(again, -1.0, 2.0, 16.0, divZero);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "zeta:-1\nzeta:-1\n");
    EXPECT_EQ(maxAbsDiff(uv, again), 0.0) << "a call draws a whole number of pairs";
    // kx·Û + ky·V̂ off the Nyquist lines, relative to the field's energy.
    const CImgList<double> U = uv.get_slice(0).get_FFT(), V = uv.get_slice(1).get_FFT();
    double div = 0, energy = 0;
    cimg_forXY(U[0], x, y) {
      if (onNyquistLine(x, y, W, H)) continue;
      const double kx = signedWavenumber(x, W, W / 2) / double(W), ky = signedWavenumber(y, H, H / 2) / double(H);
      for (int c = 0; c < 2; ++c) div += std::pow(kx * U[c](x, y) + ky * V[c](x, y), 2);
      energy += (kx * kx + ky * ky) * (U[0](x, y) * U[0](x, y) + U[1](x, y) * U[1](x, y));
    }
    if (divZero) {
      EXPECT_LT(div, 1e-24 * energy);
    } else {
      EXPECT_GT(div, 0.1 * energy);
    }
  }
}

TEST(BrownianSampling, BandEdges) {
  const int W = 8, H = 8;
  struct Case {
    double minS, maxS;
    bool mainContent;     // some energy off the Nyquist lines
    bool nyquistContent;  // some energy on them
    const char* name;
  };
  const Case cases[] = {
      {8.0, 8.0, true, true, "wavelength 8 exactly on both edges"},
      {5.0, 2.0, false, false, "empty band"},
      {0.0, 1.0, false, false, "band below every wavelength"},
      {-5.0, 0.5, false, true, "only the zero frequency"},
  };
  for (const Case& c : cases) {
    CImg<double> uv(W, H, 2, 1, 1.0);
    testing::internal::CaptureStdout();
    fourierBrownianSampling(uv, 0.5, c.minS, c.maxS, false);
    testing::internal::GetCapturedStdout();
    const CImg<double> P = power(uv.get_slice(0)) + power(uv.get_slice(1));
    double mainE = 0, nyqE = 0;
    cimg_forXY(P, x, y) {
      if (onNyquistLine(x, y, W, H)) {
        nyqE += P(x, y);
      } else if (!((x == 1 || x == W - 1) && y == 0) && !((y == 1 || y == H - 1) && x == 0)) {
        EXPECT_LT(P(x, y), 1e-20) << c.name << " (" << x << "," << y << ")";
      } else {
        mainE += P(x, y);
      }
    }
    EXPECT_EQ(mainE > 1e-12, c.mainContent) << c.name;
    EXPECT_EQ(nyqE > 1e-12, c.nyquistContent) << c.name;
    if (!c.mainContent && !c.nyquistContent) {
      EXPECT_EQ(uv.abs().max(), 0.0) << c.name;
    }
  }
}

// ---------------------------------------------------------------- cross-correlation

// A window N×N, at (16, 16), of a larger texture (so not periodic), and the same window of the
// texture moved by `uv`: I1(x + uv(x)) = I0(x). Particles (Gaussian spots of 0.6 to 0.9
// pixel) or a smooth random texture.
struct CorrelationPair {
  CImg<double> I0, I1;
};
CorrelationPair windowPair(int N, bool particles, const CImg<double>& uv, unsigned seed) {
  const int side = N + 32;
  CImg<double> tex(side, side, 1, 1, 0.0);
  std::mt19937 gen(seed);
  auto uniform = [&gen](double lo, double hi) { return lo + (hi - lo) * (gen() + 0.5) / 4294967296.0; };
  if (particles) {
    for (int k = 0; k < side * side / 30; ++k) {
      const double cx = uniform(0, side), cy = uniform(0, side), s = uniform(0.6, 0.9);
      cimg_forXY(tex, x, y) if (std::abs(x - cx) < 5 && std::abs(y - cy) < 5)
          tex(x, y) += std::exp(-((x - cx) * (x - cx) + (y - cy) * (y - cy)) / (2 * s * s));
    }
  } else {
    tex = randomNormalImage(side, side, 1, seed).blur(2.0f, 1u, true);
  }
  CImg<double> big(side, side, 2, 1, 0.0);
  for (int p = 0; p < 2; ++p)
    big.get_shared_slice(p).draw_image(16, 16, uv.get_shared_slice(p));
  CImg<double> moved;
  Recal_spline(moved, tex, big, 3, 0);
  return {moved.get_crop(16, 16, 16 + N - 1, 16 + N - 1), tex.get_crop(16, 16, 16 + N - 1, 16 + N - 1)};
}

CImg<double> uniformField(int N, double u, double v) {
  CImg<double> uv(N, N, 2, 1);
  uv.get_shared_slice(0).fill(u);
  uv.get_shared_slice(1).fill(v);
  return uv;
}

// Translations, whole and fractional, short and up to a tenth of the frame, on windows that
// are not periodic, are found to a tenth of a pixel, with a peak many times higher than any
// other; on a frame padded into a larger one (the mask's zeros), too.
TEST(CrossCorrelation, FindsTranslationsOfWindowsToATenthOfAPixel) {
  const int N = 64;
  struct Case {
    double u, v;
    bool particles;
  };
  for (const Case& c : {Case{3, -2, true}, Case{2.4, 1.7, true}, Case{-6.6, 5.3, true},
                        Case{0.3, -0.2, false}, Case{-4.5, -3.25, false}}) {
    const CorrelationPair p = windowPair(N, c.particles, uniformField(N, c.u, c.v), 7);
    const CorrelationPeak peak = crossCorrelationPeak(p.I0, p.I1, CImg<double>(), 1.0, 6.0);
    const std::string what = std::to_string(c.u) + ", " + std::to_string(c.v) +
                             (c.particles ? ", particles" : ", smooth");
    ASSERT_TRUE(peak.found) << what;
    EXPECT_NEAR(peak.u, c.u, 0.1) << what;
    EXPECT_NEAR(peak.v, c.v, 0.1) << what;
    EXPECT_GT(peak.ratio, 5.0) << what;
    // The same window in a 128² frame whose padding weighs nothing.
    CImg<double> I0(2 * N, 2 * N, 1, 1, 0.0), I1(I0), mask(I0);
    I0.draw_image(40, 24, p.I0);
    I1.draw_image(40, 24, p.I1);
    mask.draw_rectangle(40, 24, 40 + N - 1, 24 + N - 1, &(const double&)1.0);
    const CorrelationPeak padded = crossCorrelationPeak(I0, I1, mask, 1.0, 6.0);
    EXPECT_NEAR(padded.u, c.u, 0.1) << what;
    EXPECT_NEAR(padded.v, c.v, 0.1) << what;
    EXPECT_GT(padded.ratio, 5.0) << what;
  }
}

// Displacements are searched up to a quarter of the frame, in each direction: there the
// images share three quarters of it, and the peak is still found and clear.
TEST(CrossCorrelation, SearchesUpToAQuarterOfTheFrame) {
  const int N = 64;
  for (const auto& [u, v] : {std::pair{16.0, 0.0}, std::pair{0.0, -16.0}}) {
    const CorrelationPair p = windowPair(N, true, uniformField(N, u, v), 7);
    const CorrelationPeak peak = crossCorrelationPeak(p.I0, p.I1, CImg<double>(), 1.0, 6.0);
    ASSERT_TRUE(peak.found);
    EXPECT_NEAR(peak.u, u, 0.1);
    EXPECT_NEAR(peak.v, v, 0.1);
    EXPECT_GT(peak.ratio, 2.0);
  }
}

// Two motions over the frame: peaks nearer than `apart` are one motion's (the two sides of a
// shear layer), farther ones are rivals; images that do not match have no clear peak; what
// cannot be correlated finds none.
TEST(CrossCorrelation, RivalPeaksAndRefusals) {
  const int N = 64;
  CImg<double> shear(N, N, 2, 1, 0.0), split(N, N, 2, 1, 0.0);
  cimg_forXY(shear, x, y) shear(x, y, 0) = y < N / 2 ? 2.0 : -2.0;
  cimg_forXY(split, x, y) split(x, y, 0) = y < N / 2 ? 6.0 : -6.0;
  for (const auto& [uv, clear] : {std::pair{&shear, true}, std::pair{&split, false}}) {
    const CorrelationPair p = windowPair(N, true, *uv, 11);
    const CorrelationPeak peak = crossCorrelationPeak(p.I0, p.I1, CImg<double>(), 1.0, 6.0);
    ASSERT_TRUE(peak.found);
    EXPECT_NEAR(std::abs(peak.u), (*uv)(0, 0, 0), 0.5);
    EXPECT_EQ(peak.ratio > 2, clear) << "motions " << 2 * (*uv)(0, 0, 0) << " pixels apart";
    // The centre of the peak's spread lies between a shear layer's two sides, nearer the
    // middle than the peak; beside a rival it stays at the peak.
    if (clear) {
      EXPECT_LT(std::abs(peak.centreU), std::abs(peak.u) - 0.5);
    } else {
      EXPECT_NEAR(peak.centreU, peak.u, 0.2);
    }
    EXPECT_NEAR(peak.centreV, peak.v, 0.1);
  }
  const CorrelationPair a = windowPair(N, true, uniformField(N, 0, 0), 21);
  const CorrelationPair b = windowPair(N, true, uniformField(N, 0, 0), 22);
  const CorrelationPeak unrelated = crossCorrelationPeak(a.I0, b.I0, CImg<double>(), 1.0, 6.0);
  EXPECT_LT(unrelated.ratio, 2.0);
  EXPECT_FALSE(crossCorrelationPeak(a.I0, a.I0.get_crop(0, 0, N - 2, N - 1), CImg<double>(), 1.0, 6.0).found);
  EXPECT_FALSE(crossCorrelationPeak(a.I0.get_crop(0, 0, N - 2, N - 2), a.I0.get_crop(0, 0, N - 2, N - 2),
                                    CImg<double>(), 1.0, 6.0).found);
  CImg<double> tiny(N, N, 1, 1, 0.0);
  tiny.draw_rectangle(0, 0, 6, 6, &(const double&)1.0);
  EXPECT_FALSE(crossCorrelationPeak(a.I0, a.I1, tiny, 1.0, 6.0).found);
  EXPECT_FALSE(crossCorrelationPeak(a.I0, a.I1, CImg<double>(N, N, 1, 1, 0.0), 1.0, 6.0).found);
}

}  // namespace
