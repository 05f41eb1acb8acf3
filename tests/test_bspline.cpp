// B-spline prefilters, interpolation and derivative kernels on plain arrays.
#include "bspline.h"

#include <gtest/gtest.h>

#include "cli_util.h"
#include "stdout_util.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

using testutil::stdoutOf;
using Array = std::vector<double>;

Array randomArray(std::int64_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> dist(-1.0, 1.0);
  Array a(static_cast<size_t>(n));
  for (double& v : a) v = dist(gen);
  return a;
}

struct Size {
  std::int64_t W, H;
};
// Lines of one sample, short lines (exact mirror initial sum: 28 samples or
// fewer for the cubic) and long lines (truncated sum).
const Size kSizes[] = {{1, 1}, {1, 7}, {7, 1}, {2, 3}, {28, 5}, {29, 33}, {64, 40}};

TEST(SamplesToCoefficients, InterpolationReproducesSamplesForDegrees2To9) {
  for (const Size s : kSizes)
    for (std::int64_t n = 2; n <= 9; ++n) {
      const Array samples = randomArray(s.W * s.H, 11);
      Array c = samples;
      ASSERT_EQ(SamplesToCoefficients(c.data(), s.W, s.H, n), 0);
      for (std::int64_t y = 0; y < s.H; ++y)
        for (std::int64_t x = 0; x < s.W; ++x)
          ASSERT_NEAR(InterpolatedValue(c.data(), s.W, s.H, double(x), double(y), n),
                      samples[x + s.W * y], 1e-12)
              << "W=" << s.W << " H=" << s.H << " degree=" << n << " at " << x << "," << y;
    }
}

TEST(Prefilters, AgreeForDegrees2To7AndKeepSingleSamples) {
  for (const Size s : kSizes)
    for (int n = 2; n <= 7; ++n) {
      const Array samples = randomArray(s.W * s.H, 5);
      Array a = samples, b(samples.size());
      ASSERT_EQ(SamplesToCoefficients(a.data(), s.W, s.H, n), 0);
      ASSERT_EQ(directBsplineMirror(samples.data(), b.data(), s.W, s.H, 1, n), 0);
      for (size_t i = 0; i < a.size(); ++i)
        ASSERT_NEAR(a[i], b[i], 1e-12 * std::max(1.0, std::fabs(a[i])))
            << "W=" << s.W << " H=" << s.H << " degree=" << n << " index " << i;
      if (s.W == 1 && s.H == 1) {
        EXPECT_EQ(a[0], samples[0]);  // no gain on a single sample
        EXPECT_EQ(b[0], samples[0]);
      }
    }
}

TEST(Prefilters, ColumnsAreFilteredLikeRows) {
  // Transposing the samples transposes the coefficients (to rounding: the two
  // passes run in the other order).
  const std::int64_t W = 37, H = 45;
  const Array s = randomArray(W * H, 3);
  Array t(W * H);
  for (std::int64_t y = 0; y < H; ++y)
    for (std::int64_t x = 0; x < W; ++x) t[y + H * x] = s[x + W * y];
  for (int n : {3, 6}) {
    Array a = s, b = t, c(W * H), d(W * H);
    SamplesToCoefficients(a.data(), W, H, n);
    SamplesToCoefficients(b.data(), H, W, n);
    directBsplineMirror(s.data(), c.data(), W, H, 1, n);
    directBsplineMirror(t.data(), d.data(), H, W, 1, n);
    for (std::int64_t y = 0; y < H; ++y)
      for (std::int64_t x = 0; x < W; ++x) {
        const double tol = 1e-12;
        ASSERT_NEAR(a[x + W * y], b[y + H * x], tol) << "degree " << n;
        ASSERT_NEAR(c[x + W * y], d[y + H * x], tol) << "degree " << n;
      }
  }
}

TEST(Prefilters, ConstantImageIsItsOwnCoefficientsAndInterpolatesToItselfEverywhere) {
  const std::int64_t W = 9, H = 6;
  for (std::int64_t n = 2; n <= 9; ++n) {
    Array c(W * H, 2.5);
    SamplesToCoefficients(c.data(), W, H, n);
    for (double v : c) ASSERT_NEAR(v, 2.5, 1e-12) << "degree " << n;
    for (double x : {-7.3, -0.5, 0.0, 3.25, 8.9, 20.0})
      for (double y : {-1.5, 2.75, 5.5, 13.0})
        ASSERT_NEAR(InterpolatedValue(c.data(), W, H, x, y, n), 2.5, 1e-12)
            << "degree " << n << " at " << x << "," << y;
  }
}

TEST(Prefilters, VolumeFiltersEveryAxisOfMoreThanOneSample) {
  // A 1 × 1 × N volume is filtered along z exactly like a line along x.
  const std::int64_t N = 40;
  const Array line = randomArray(N, 8);
  Array viaZ(N), viaX(N);
  ASSERT_EQ(directBsplineMirror(line.data(), viaZ.data(), 1, 1, N, 3), 0);
  ASSERT_EQ(directBsplineMirror(line.data(), viaX.data(), N, 1, 1, 3), 0);
  for (std::int64_t i = 0; i < N; ++i) EXPECT_NEAR(viaZ[i], viaX[i], 1e-14);

  // Two samples (a, b) along z mirror into a, b, a, b, ...; the cubic spline
  // there is a = 2/3 c0 + 1/3 c1, b = 1/3 c0 + 2/3 c1, so the z filter keeps
  // the sum of the slices and triples their difference.
  const std::int64_t nx = 6, ny = 5;
  const Array vol = randomArray(nx * ny * 2, 9);
  Array out(vol.size());
  ASSERT_EQ(directBsplineMirror(vol.data(), out.data(), nx, ny, 2, 3), 0);
  Array sum(nx * ny), diff(nx * ny);
  for (std::int64_t i = 0; i < nx * ny; ++i) {
    sum[i] = vol[i] + vol[i + nx * ny];
    diff[i] = vol[i] - vol[i + nx * ny];
  }
  Array cs(nx * ny), cd(nx * ny);
  directBsplineMirror(sum.data(), cs.data(), nx, ny, 1, 3);
  directBsplineMirror(diff.data(), cd.data(), nx, ny, 1, 3);
  for (std::int64_t i = 0; i < nx * ny; ++i) {
    EXPECT_NEAR(out[i] + out[i + nx * ny], cs[i], 1e-13);
    EXPECT_NEAR(out[i] - out[i + nx * ny], 3.0 * cd[i], 1e-13);
  }
}

TEST(InterpolatedValue, ReproducesQuadraticPolynomialsBetweenSamples) {
  // Σ_k k² β(x - k) = x² + (n + 1)/12 and Σ_k k β(x - k) = x for the centred
  // B-spline of degree n: a check of every weight at points between the taps.
  const std::int64_t W = 24, H = 22;
  Array c(W * H);
  for (std::int64_t l = 0; l < H; ++l)
    for (std::int64_t k = 0; k < W; ++k) c[k + W * l] = double(k * k) - 3.0 * double(l);
  for (std::int64_t n = 2; n <= 9; ++n)
    for (double x : {5.0, 5.1, 7.5, 9.49, 9.5, 12.999, 16.3})
      for (double y : {5.5, 8.01, 10.7}) {
        const double expected = x * x + double(n + 1) / 12.0 - 3.0 * y;
        EXPECT_NEAR(InterpolatedValue(c.data(), W, H, x, y, n), expected, 1e-11)
            << "degree " << n << " at " << x << "," << y;
      }
}

TEST(wghtSpline, MirrorsTapIndices) {
  double xw[4], yw[4];
  std::int64_t xi[4], yi[4];
  struct Case {
    double x;
    std::int64_t N;
    std::int64_t taps[4];
  };
  const Case cases[] = {
      {0.5, 5, {1, 0, 1, 2}},   // index -1 -> 1
      {4.5, 5, {3, 4, 3, 2}},   // N -> N-2, N+1 -> N-3
      {8.2, 5, {1, 0, 1, 2}},   // 2N-2 -> 0
      {-9.5, 5, {3, 2, 1, 0}},  // far to the left, through a whole period
      {3.7, 1, {0, 0, 0, 0}},   // a line of one value
  };
  for (const Case& c : cases) {
    wghtSpline(xw, yw, xi, yi, c.N, 3, c.x, 1.0, 3);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(xi[k], c.taps[k]) << "x=" << c.x << " N=" << c.N;
    EXPECT_NEAR(xw[0] + xw[1] + xw[2] + xw[3], 1.0, 1e-15);
  }
}

TEST(InterpolatedValue, NonFiniteAndHugeCoordinatesNeverReadOutsideTheArray) {
  const std::int64_t W = 7, H = 4;
  Array c = randomArray(W * H, 2);
  const double big = 1e300, inf = std::numeric_limits<double>::infinity();
  for (std::int64_t n : {3, 4, 9}) {
    EXPECT_TRUE(std::isnan(InterpolatedValue(c.data(), W, H, std::nan(""), 1.0, n)));
    EXPECT_TRUE(std::isnan(InterpolatedValue(c.data(), W, H, 1.0, inf, n)));
    EXPECT_TRUE(std::isfinite(InterpolatedValue(c.data(), W, H, big, -big, n)));
    // Far coordinates are folded by the mirror period 2N - 2 exactly.
    EXPECT_NEAR(InterpolatedValue(c.data(), W, H, 2.25 + 12.0 * 1e15, 1.5, n),
                InterpolatedValue(c.data(), W, H, 2.25 + 12.0 * 1e15 - 12.0 * 1e15, 1.5, n),
                1e-12);
  }
}

TEST(SplineDegree, UnsupportedDegreesAreReported) {
  const Array samples = randomArray(12, 4);
  for (std::int64_t n : {-1, 0, 1, 10}) {
    Array c = samples;
    int status = 0;
    EXPECT_EQ(stdoutOf([&] { status = SamplesToCoefficients(c.data(), 4, 3, n); }),
              "Invalid spline degree\n");
    EXPECT_EQ(status, 1);
    EXPECT_EQ(c, samples) << "degree " << n;
    double v = 1.0;
    EXPECT_EQ(stdoutOf([&] { v = InterpolatedValue(c.data(), 4, 3, 1.5, 1.5, n); }),
              "Invalid spline degree\n");
    EXPECT_EQ(v, 0.0);
  }
  // wghtSpline leaves the raw indices of the taps.
  double xw[2], yw[2];
  std::int64_t xi[2], yi[2];
  EXPECT_EQ(stdoutOf([&] { wghtSpline(xw, yw, xi, yi, 4, 3, -1.5, 0.2, 1); }),
            "Invalid spline degree\n");
  EXPECT_EQ(xi[0], -2);
  EXPECT_EQ(xi[1], -1);
  EXPECT_EQ(yi[0], 0);

  // directBsplineMirror copies for degrees 0 and 1 and keeps the copy on failure.
  for (int n : {0, 1, 8, -2}) {
    Array out(samples.size(), 0.0);
    int status = -1;
    const std::string text =
        stdoutOf([&] { status = directBsplineMirror(samples.data(), out.data(), 4, 3, 1, n); });
    EXPECT_EQ(out, samples) << "degree " << n;
    EXPECT_EQ(status, n == 0 || n == 1 ? 0 : 1);
    EXPECT_EQ(text, n == 0 || n == 1 ? "" : "ERROR - Unknown degree");
  }
}

// c(k, l) = a k² + b k l + d l² has the spline a(x² + v) + b x y + d(y² + v),
// v = (n + 1)/12: its derivatives are exact at every grid point whose taps lie
// inside the array.
TEST(GridDerivatives, DifferentiateQuadraticsExactlyAwayFromTheBorders) {
  const std::int64_t W = 16, H = 13;
  const double a = 0.75, b = -1.25, d = 0.5;
  Array c(W * H), out(W * H);
  for (std::int64_t l = 0; l < H; ++l)
    for (std::int64_t k = 0; k < W; ++k) c[k + W * l] = a * k * k + b * k * l + d * l * l;
  using Evaluator = int (*)(const double*, double*, std::int64_t, std::int64_t, int, double);
  struct Case {
    const char* name;
    Evaluator f;
    double (*expected)(double, double, double, double, double);
  };
  const Case cases[] = {
      {"gradX", gradX, [](double x, double y, double a, double b, double) { return 2 * a * x + b * y; }},
      {"gradY", gradY, [](double x, double y, double, double b, double d) { return b * x + 2 * d * y; }},
      {"derivXX", derivXX, [](double, double, double a, double, double) { return 2 * a; }},
      {"derivYY", derivYY, [](double, double, double, double, double d) { return 2 * d; }},
      {"derivXY", derivXY, [](double, double, double, double b, double) { return b; }},
  };
  for (int n : {3, 4, 6}) {
    const std::int64_t m = n / 2;  // taps on each side of the point
    for (const Case& cs : cases) {
      ASSERT_EQ(cs.f(c.data(), out.data(), W, H, n, 0.0), 0);
      for (std::int64_t y = m; y < H - m; ++y)
        for (std::int64_t x = m; x < W - m; ++x)
          ASSERT_NEAR(out[x + W * y], cs.expected(double(x), double(y), a, b, d), 1e-10)
              << cs.name << " degree " << n << " at " << x << "," << y;
    }
  }
}

TEST(GridDerivatives, VanishOnTheMirrorLines) {
  const std::int64_t W = 11, H = 9;
  const Array c = randomArray(W * H, 6);
  Array gx(W * H), gy(W * H);
  for (int n : {3, 4, 6}) {
    gradX(c.data(), gx.data(), W, H, n, 0.0);
    gradY(c.data(), gy.data(), W, H, n, 0.0);
    for (std::int64_t y = 0; y < H; ++y) {
      EXPECT_NEAR(gx[W * y], 0.0, 1e-14);
      EXPECT_NEAR(gx[W - 1 + W * y], 0.0, 1e-14);
    }
    for (std::int64_t x = 0; x < W; ++x) {
      EXPECT_NEAR(gy[x], 0.0, 1e-14);
      EXPECT_NEAR(gy[x + W * (H - 1)], 0.0, 1e-14);
    }
  }
  // One column: every tap reads column 0.
  Array column = randomArray(5, 1), out(5, 9.0);
  gradX(column.data(), out.data(), 1, 5, 3, 0.0);
  for (double v : out) EXPECT_EQ(v, 0.0);
}

TEST(GridDerivatives, UnsupportedDegreeLeavesOutputUntouched) {
  const Array c = randomArray(12, 7);
  Array out(12, 4.0);
  int status = 0;
  EXPECT_EQ(stdoutOf([&] { status = gradX(c.data(), out.data(), 4, 3, 5, 0.0); }),
            "ERROR - Unknown interpolation specification");
  EXPECT_EQ(status, 1);
  EXPECT_EQ(out, Array(12, 4.0));
}

TEST(DisplacedDerivatives, TruncateTowardZeroAndMirror) {
  // c(k, l) = k², so ∂s/∂x at grid column p is 2p inside and mirrors outside.
  const std::int64_t W = 8, H = 3;
  Array c(W * H);
  for (std::int64_t l = 0; l < H; ++l)
    for (std::int64_t k = 0; k < W; ++k) c[k + W * l] = double(k * k);
  struct Case {
    std::int64_t x;
    double U;
    double expected;
  };
  const Case cases[] = {
      {0, -0.5, 0.0},                                 // px = 0, not -1
      {3, -0.5, 4.0},                                 // px = 2
      {3, 0.9, 6.0},                                  // px = 3
      {5, 3.0, 0.5 * (5.0 * 5.0 - 7.0 * 7.0)},        // px = W: column W+1 reads W-3
      {4, -7.0, -6.0},                               // px = -3: mirror of 3, slope reversed
  };
  for (const Case& cs : cases) {
    Array field(2 * W * H, 0.0), out(W * H, 0.0);
    field[cs.x + W * 1] = cs.U;
    coefCubicDisplacedGradX(c.data(), field.data(), out.data(), W, H);
    EXPECT_NEAR(out[cs.x + W * 1], cs.expected, 1e-12) << "x=" << cs.x << " U=" << cs.U;
  }
  // A NaN displacement gives NaN, nothing else.
  Array field(2 * W * H, 0.0), out(W * H, 0.0);
  field[W * H + 2] = std::nan("");
  coefCubicDisplacedGradY(c.data(), field.data(), out.data(), W, H);
  EXPECT_TRUE(std::isnan(out[2]));
  EXPECT_EQ(out[3], 0.0);
}

TEST(WeightTables, MatchTheirGenerator) {
  if (std::string(PYTHON3_EXE).empty()) GTEST_SKIP() << "no Python interpreter with the standard library";
  cli::TempDir dir;
  const std::string source = SOURCE_DIR;
  const cli::Result r =
      cli::run(std::string(PYTHON3_EXE) + " '" + source + "/tools/bspline_weights.py'", dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, cli::slurp(source + "/bspline/src/bspline_weight_tables.h"));
}

}  // namespace
