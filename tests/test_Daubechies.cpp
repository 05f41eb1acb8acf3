// Tests of the wavelet filter bank and of the periodic 1-D and anisotropic 2-D
// transforms.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "Daubechies.h"
#include "image_test_util.h"

using cimg_library::CImgArgumentException;

namespace {

using testutil::maxAbsDiff;
using testutil::randomUniformImage;

// Value of each Haar tap, 1/sqrt(2). Squaring it in doubles gives 0.5000000000000001, which is why
// the Haar hi and hib rows below expect that value and not 0.5.
const double kInvSqrt2 = 0.7071067811865476;

// One filter bank as the constructor takes it: P is the number of vanishing moments, and type
// selects the family (0 for Daubechies, 1 for Coiflet).
struct Bank {
  int P, type;
};

// Every supported filter bank.
std::vector<Bank> allBanks() {
  // 43 banks in all: Daubechies P = 1 to 38 and Coiflets P = 2, 4, 6, 8, 10. The death test shows
  // that P = 0, P = 39 and an odd Coiflet P end the process, so these are exactly the accepted
  // values.
  std::vector<Bank> v;
  for (int P = 1; P <= 38; ++P) v.push_back({P, 0});
  for (int P = 2; P <= 10; P += 2) v.push_back({P, 1});
  return v;
}

// How far the stored taps are from orthonormal (and hence round trips from exact).
double tableAccuracy(const Bank& b) {
  // Coiflet and Daubechies P = 2 to 10 taps are stored to 12 decimals, so their identities hold
  // only to about 1e-11. Coiflet 10 is looser still. Haar and P >= 11 are nearest doubles, good to
  // rounding. Round-trip tests scale this value by 10.
  if (b.type == 1) return b.P == 10 ? 5e-9 : 3e-11;  // Coiflet 8 reaches 2.03e-11
  if (b.P >= 2 && b.P <= 10) return 1e-11;
  return 1e-14;
}

std::string name(const Bank& b) {
  return (b.type == 1 ? "Coiflet P=" : "Daubechies P=") + std::to_string(b.P);
}

// Single-row image holding v, so expected values can be written as brace lists.
CImg<double> row(const std::vector<double>& v) {
  CImg<double> r(static_cast<int>(v.size()), 1, 1, 1);
  for (size_t i = 0; i < v.size(); ++i) r[i] = v[i];
  return r;
}

// With tol = 0, EXPECT_NEAR passes only on exact equality. The width ASSERT returns from this
// helper only, and the test goes on.
void expectRow(const CImg<double>& got, const std::vector<double>& want, double tol,
               const std::string& what) {
  ASSERT_EQ(got.width(), static_cast<int>(want.size())) << what;
  for (size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(got[i], want[i], tol) << what << " i=" << i;
}

// Filter value at an integer position (0 outside the taps).
double at(const CImg<double>& f, int off, int p) {
  // off is the position of tap 0. For example, with db2 h (off 0), at(h, 0, 3) is h[3] and at(h,
  // 0, 4) is 0. This lets filters with different offsets be summed over one range of positions.
  const int k = p - off;
  return (k >= 0 && k < f.width()) ? f[k] : 0.0;
}

// The in-place pyramid transforms written directly from their single steps.
CImg<double> refDecompose1DI(const Daubechies& w, const CImg<double>& x, int level, bool frac,
                             double zeta) {
  CImg<double> r(x);
  // Step k replaces the first N >> k values: the approximation half, then the detail half. For
  // example, N = 8 at level 3 works on 8, 4 and 2 values. With frac, the whole part is scaled by
  // 2^zeta at each step, so coarser bands collect more factors.
  for (int k = 0; k < level; ++k) {
    const int n = r.width() >> k;
    CImg<double> part = w.stepDownI(r.get_crop(0, n - 1));
    if (frac) part *= std::pow(2.0, zeta);
    for (int i = 0; i < n; ++i) r[i] = part[i];
  }
  return r;
}

CImg<double> refCompose1DI(const Daubechies& w, const CImg<double>& x, int Clevel, bool frac,
                           double zeta) {
  CImg<double> r(x);
  const int N = r.width();
  // Undoes the decomposition's scaling first: one 2^-zeta on the first N >> k values for each of
  // the log2 N - Clevel steps that will be composed.
  if (frac)
    for (int k = 0; k < static_cast<int>(std::log2(N)) - Clevel; ++k)
      for (int i = 0; i < (N >> k); ++i) r[i] *= std::pow(2.0, -zeta);
  // Clevel is log2 of the coarsest approximation's length. Each step merges c approximations and c
  // details into 2c values. For example, N = 32 and Clevel 2 run c = 4, 8, 16.
  for (int c = 1 << Clevel; c < N; c *= 2) {
    const CImg<double> part = w.stepUpI(r.get_crop(0, c - 1), r.get_crop(c, 2 * c - 1));
    for (int i = 0; i < 2 * c; ++i) r[i] = part[i];
  }
  return r;
}

// The anisotropic transforms written row by row from the 1-D ones.
CImg<double> refAnisDecompose(const Daubechies& w, const CImg<double>& s, int level,
                              bool normalize) {
  // Only slice 0 is used. Rows are transformed, then the image is transposed and its rows (the
  // original columns) are transformed. The result stays transposed, so a W×H plane gives an H×W
  // image. Normalising divides by sqrt(W·H).
  CImg<double> r = s.get_slice(0);
  cimg_forY(r, y) r.get_shared_row(y) = w.decompose1DI(r.get_row(y), level);
  r.transpose();
  cimg_forY(r, y) r.get_shared_row(y) = w.decompose1DI(r.get_row(y), level);
  if (normalize) r /= std::sqrt(static_cast<double>(r.size()));
  return r;
}

CImg<double> refAnisCompose(const Daubechies& w, const CImg<double>& d, int level, bool normalize) {
  CImg<double> r(d);
  // Works in the reverse order of refAnisDecompose. The input's rows were the last direction
  // transformed, so they are composed first, with Clevel = log2 width - level. After the transpose
  // the other direction is composed with its own width.
  const int c1 = static_cast<int>(std::log2(r.width())) - level;
  cimg_forY(r, y) r.get_shared_row(y) = w.compose1DI(r.get_row(y), c1);
  r.transpose();
  const int c2 = static_cast<int>(std::log2(r.width())) - level;
  cimg_forY(r, y) r.get_shared_row(y) = w.compose1DI(r.get_row(y), c2);
  if (normalize) r *= std::sqrt(static_cast<double>(r.size()));
  return r;
}

// Exact equality of two images, value by value.
void expectIdentical(const CImg<double>& a, const CImg<double>& b, const std::string& what) {
  ASSERT_TRUE(a.is_sameXYZC(b)) << what;
  size_t bad = 0;
  // Compares with != and reports only the first three mismatches, so a badly wrong image does not
  // flood the log. It still fails on any mismatch, NaN included.
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i] && bad++ < 3)
      ADD_FAILURE() << what << " i=" << i << ": " << a[i] << " vs " << b[i];
}

}  // namespace

// ---------------------------------------------------------------- filter bank

TEST(DaubechiesFilters, HaarMembersAndOffsets) {
  const Daubechies w(1, 0);
  EXPECT_EQ(w.get_nMoments(), 1);
  EXPECT_EQ(w.get_type(), 0);
  // g(p) = (-1)^(p+1) h(1-p) at positions 0 and 1 gives g(0) = -h(1) and g(1) = h(0).
  expectRow(w.get_h(), {kInvSqrt2, kInvSqrt2}, 0, "h");
  expectRow(w.get_g(), {-kInvSqrt2, kInvSqrt2}, 0, "g");
  expectRow(w.get_hb(), {kInvSqrt2, kInvSqrt2}, 0, "hb");
  expectRow(w.get_gb(), {kInvSqrt2, -kInvSqrt2}, 0, "gb");
  // hi(p) = R(2p+1), where R is h's autocorrelation. Haar has R(±1) = 1/2, at p = -1 and p = 0,
  // hence hiOff -1.
  expectRow(w.get_hi(), {0.5000000000000001, 0.5000000000000001}, 0, "hi");
  expectRow(w.get_hib(), {0.5000000000000001, 0.5000000000000001}, 0, "hib");
  EXPECT_EQ(w.get_hOff(), 0);
  EXPECT_EQ(w.get_gOff(), 0);
  // hb and gb mirror taps at 0 and 1 onto -1 and 0. hib mirrors hi's -1 and 0 onto 0 and 1, hence
  // offsets -1, -1 and 0.
  EXPECT_EQ(w.get_hbOff(), -1);
  EXPECT_EQ(w.get_gbOff(), -1);
  EXPECT_EQ(w.get_hiOff(), -1);
  EXPECT_EQ(w.get_hibOff(), 0);
}

TEST(DaubechiesFilters, OffsetsAndDerivedFiltersOfP2) {
  const Daubechies d(2, 0);
  // gOff = 2 - hOff - L = 2 - 0 - 4. Writing g(p) = (-1)^(p+1) h(1-p) for p = -2 … 1 gives h[3],
  // -h[2], h[1], -h[0].
  EXPECT_EQ(d.get_gOff(), -2);
  expectRow(d.get_g(), {0.129409522551, 0.224143868042, -0.836516303738, 0.482962913145}, 0,
            "db2 g");
  EXPECT_EQ(d.get_hiOff(), -2);
  // R(±3) = h[0]·h[3] ≈ -0.0625 and R(±1) ≈ 0.5625. These sit at p = -2 … 1.
  expectRow(d.get_hi(), {-0.0625, 0.5625, 0.5625, -0.0625}, 1e-12, "db2 hi");

  const Daubechies c(2, 1);
  // Coiflet 2 has 6 taps from -2. g spans 2 + 2 - 6 = -2 to 3. Mirroring moves both to -3 … 2. hi
  // is nonzero for |2p+1| ≤ 5, that is p = -3 … 2, and hib mirrors it to -2 … 3.
  EXPECT_EQ(c.get_hOff(), -2);
  EXPECT_EQ(c.get_gOff(), -2);
  EXPECT_EQ(c.get_hbOff(), -3);
  EXPECT_EQ(c.get_gbOff(), -3);
  EXPECT_EQ(c.get_hiOff(), -3);
  EXPECT_EQ(c.get_hibOff(), -2);
  expectRow(c.get_hi(),
            {0.008741797177, -0.088725391530, 0.579983594353, 0.579983594353, -0.088725391530,
             0.008741797177},
            1e-12, "coif2 hi");
}

TEST(DaubechiesFilters, UnknownFamilyCodeMeansDaubechies) {
  // Family code 7 is read as Daubechies: 8 taps, the first equal to the stored P = 4 value.
  const Daubechies w(4, 7);
  EXPECT_EQ(w.get_type(), 0);
  EXPECT_EQ(w.get_h().width(), 8);
  EXPECT_EQ(w.get_h()[0], 0.230377813309);
}

// The stored doubles: P = 2 ... 10 rounded to 12 decimals, P >= 11 the nearest double.
TEST(DaubechiesFilters, StoredTapsAreExact) {
  // Tolerance 0 and EXPECT_EQ: the taps must come back as these exact doubles.
  expectRow(Daubechies(2, 0).get_h(),
            {0.482962913145, 0.836516303738, 0.224143868042, -0.129409522551}, 0, "P=2");
  expectRow(Daubechies(3, 0).get_h(),
            {0.33267055295, 0.806891509311, 0.459877502118, -0.13501102001, -0.085441273882,
             0.035226291886},
            0, "P=3");
  expectRow(Daubechies(4, 0).get_h(),
            {0.230377813309, 0.714846570553, 0.63088076793, -0.027983769417, -0.187034811719,
             0.030841381836, 0.032883011667, -0.010597401785},
            0, "P=4");
  const CImg<double> h10 = Daubechies(10, 0).get_h();
  EXPECT_EQ(h10[0], 0.026670057901);
  EXPECT_EQ(h10[1], 0.188176800078);
  EXPECT_EQ(h10[2], 0.527201188932);
  EXPECT_EQ(h10[18], 0.00009358867);
  EXPECT_EQ(h10[19], -0.000013264203);
  const CImg<double> h11 = Daubechies(11, 0).get_h();
  EXPECT_EQ(h11[0], 0.018694297761471083);
  EXPECT_EQ(h11[1], 0.1440670211506245);
  EXPECT_EQ(h11[2], 0.44989976435604534);
  const CImg<double> h38 = Daubechies(38, 0).get_h();
  // Daubechies P has 2P taps, so 76 here. Index 29 below is the last of Coiflet 10's 30 taps.
  ASSERT_EQ(h38.width(), 76);
  EXPECT_EQ(h38[0], 1.4257766416741318e-06);
  EXPECT_EQ(h38[1], 3.576251994264023e-05);
  EXPECT_EQ(h38[2], 0.00042117026647271163);
  EXPECT_EQ(h38[74], 4.3045968395587903e-17);
  EXPECT_EQ(h38[75], -1.7161524510887442e-18);
  EXPECT_EQ(Daubechies(10, 1).get_h()[29], -0.000000095158);
}

// Sums, energy, orthogonality under even shifts and the derived filters, for every
// supported bank, with the tolerance that the stored digits allow.
TEST(DaubechiesFilters, IdentitiesOfEveryBank) {
  // The sum tolerance never drops below 1e-11, even for the exact tables.
  for (const Bank& b : allBanks()) {
    const Daubechies w(b.P, b.type);
    const CImg<double> h = w.get_h(), g = w.get_g();
    const int L = h.width(), hOff = w.get_hOff(), gOff = w.get_gOff();
    const double tol = tableAccuracy(b);
    // Coiflets have 3P taps starting at -P. Daubechies have 2P taps starting at 0.
    ASSERT_EQ(L, b.type == 1 ? 3 * b.P : 2 * b.P) << name(b);
    EXPECT_EQ(hOff, b.type == 1 ? -b.P : 0) << name(b);
    EXPECT_EQ(gOff, 2 - hOff - L) << name(b);
    EXPECT_NEAR(h.sum(), std::sqrt(2.0), std::max(tol, 1e-11)) << name(b);
    EXPECT_NEAR(g.sum(), 0.0, std::max(tol, 1e-11)) << name(b);
    // Shifts 2k below L are the even shifts at which two copies can overlap. The position range
    // spans the supports of h and g, also shifted. hg adds the cross-correlation at +2k and at
    // -2k.
    for (int k = 0; 2 * k < L; ++k) {
      double hh = 0, gg = 0, hg = 0;
      for (int p = hOff - L; p < hOff + 2 * L; ++p) {
        hh += at(h, hOff, p) * at(h, hOff, p + 2 * k);
        gg += at(g, gOff, p) * at(g, gOff, p + 2 * k);
        hg += at(h, hOff, p) * at(g, gOff, p + 2 * k) + at(h, hOff, p + 2 * k) * at(g, gOff, p);
      }
      EXPECT_NEAR(hh, k == 0 ? 1.0 : 0.0, tol) << name(b) << " shift " << 2 * k;
      EXPECT_NEAR(gg, k == 0 ? 1.0 : 0.0, tol) << name(b) << " shift " << 2 * k;
      EXPECT_NEAR(hg, 0.0, tol) << name(b) << " shift " << 2 * k;
    }
    // g(p) = (-1)^(p+1) h(1-p); hb, gb, hib mirror h, g, hi about 0; hi(p) = R(2p+1).
    const CImg<double> hb = w.get_hb(), gb = w.get_gb(), hi = w.get_hi(), hib = w.get_hib();
    // Positions ±2L lie outside every filter, so these identities are checked as whole rows, zeros
    // included.
    for (int p = -2 * L; p <= 2 * L; ++p) {
      EXPECT_EQ(at(g, gOff, p), ((p + 1) % 2 == 0 ? 1 : -1) * at(h, hOff, 1 - p)) << name(b);
      EXPECT_EQ(at(hb, w.get_hbOff(), p), at(h, hOff, -p)) << name(b);
      EXPECT_EQ(at(gb, w.get_gbOff(), p), at(g, gOff, -p)) << name(b);
      EXPECT_EQ(at(hib, w.get_hibOff(), p), at(hi, w.get_hiOff(), -p)) << name(b);
      double R = 0;
      // R is summed over h's taps only, since at() is 0 elsewhere. The loop covers n + 2p + 1 for
      // every p above.
      for (int n = hOff; n < hOff + L; ++n) R += at(h, hOff, n) * at(h, hOff, n + 2 * p + 1);
      EXPECT_NEAR(at(hi, w.get_hiOff(), p), R, 1e-15) << name(b) << " p=" << p;
    }
  }
}

// Extremal phase: the wavelet has P vanishing moments and the taps' energy sits at the
// start of the row (partial energies dominate those of any other spectral factor,
// checked here against the reversed filter).
TEST(DaubechiesFilters, VanishingMomentsAndMinimumPhase) {
  for (int P = 2; P <= 10; ++P) {
    const Daubechies w(P, 0);
    const CImg<double> g = w.get_g(), h = w.get_h();
    // Moments use the tap index, not its position. Once the lower moments vanish, a shift does not
    // change the m-th, and pow(0, 0) is 1. Dividing by the sum of absolute terms makes 1e-9 a
    // relative bound, which the 12-decimal taps allow.
    for (int m = 0; m < P; ++m) {
      double s = 0, scale = 0;
      for (int k = 0; k < g.width(); ++k) {
        const double t = std::pow(static_cast<double>(k), m) * g[k];
        s += t;
        scale += std::abs(t);
      }
      EXPECT_NEAR(s / scale, 0.0, 1e-9) << "P=" << P << " moment " << m;
    }
    // An extremal-phase filter has more energy in its first P taps than in its last P. The
    // reversed filter, which has the same magnitude response, would fail this.
    double front = 0, back = 0;
    for (int k = 0; k < P; ++k) {
      front += h[k] * h[k];
      back += h[2 * P - 1 - k] * h[2 * P - 1 - k];
    }
    EXPECT_GT(front, back) << "P=" << P;
  }
}

TEST(DaubechiesFilters, InfoPrintsFamilyAndTaps) {
  // info writes with the C stream. It prints only the header without taps, and the header with
  // taps for Haar.
  testing::internal::CaptureStdout();
  Daubechies(10, 1).info(false);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Coiflet, 10 vanishing moments.\n");
  testing::internal::CaptureStdout();
  Daubechies(1, 0).info(true);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Daubechies, 1 vanishing moments.\n"
            "<-------H-&-G-filters------>\n"
            "[0] 0.707107\t[0] -0.707107\n"
            "[1] 0.707107\t[1] 0.707107\n"
            "<-------------------------->\n");
}

TEST(DaubechiesFiltersDeathTest, UnsupportedMomentsEndTheProcess) {
  // The message goes to standard output; route it to standard error to match it.
  EXPECT_EXIT(
      {
        dup2(2, 1);
        Daubechies w(3, 1);
      },
      testing::ExitedWithCode(1),
      "Non-implemented Coiflet \\(you asked 3 vanishing moments\\), crashing !");
  EXPECT_EXIT(
      {
        dup2(2, 1);
        Daubechies w(39, 0);
      },
      testing::ExitedWithCode(1),
      "Non-implemented Daubechies wavelet \\(you asked 39 vanishing moments\\), "
      "crashing !");
  EXPECT_EXIT(
      {
        dup2(2, 1);
        Daubechies w(0, 0);
      },
      testing::ExitedWithCode(1),
      "Non-implemented Daubechies wavelet \\(you asked 0 vanishing moments\\)");
}

TEST(DaubechiesFilters, CopyIsDeep) {
  Daubechies a(3, 0);
  // Reassigning a after the copy must leave b with P = 3's six taps.
  const Daubechies b(a);
  a = Daubechies(1, 0);
  EXPECT_EQ(b.get_h().width(), 6);
  EXPECT_EQ(b.get_h()[0], 0.33267055295);
}

// ---------------------------------------------------------------- 1-D transforms

TEST(Daubechies1D, PrimitivesOnOffsetVectors) {
  // expand puts a zero after each value, and decimate keeps even indices.
  expectRow(Daubechies::expand(row({1, 2, 3})), {1, 0, 2, 0, 3, 0}, 0, "expand");
  expectRow(Daubechies::decimate(row({1, 2, 3, 4, 5})), {1, 3, 5}, 0, "decimate");
  int r = 99;
  // a at 3 … 4 and b at -1 … 1 are laid on -1 … 4, with the gap at 2 filled by 0. r returns the
  // start position.
  expectRow(Daubechies::add(row({1, 2}), 3, row({10, 20, 30}), -1, r), {10, 20, 30, 0, 1, 2}, 0,
            "add");
  EXPECT_EQ(r, -1);
  // Zero padded: [1 2] at 1 with [1 -1] at -2: positions -1 ... 2, last value 0.
  expectRow(Daubechies::convolve(row({1, 2}), 1, row({1, -1}), -2, r, 0), {1, 1, -2, 0}, 0,
            "zero-padded convolve");
  EXPECT_EQ(r, -1);
  // Periodic: a filter longer than the signal wraps around several times.
  expectRow(Daubechies::convolve(row({1, 2}), 5, row({1, 1, 1, 1, 1}), 0, r, 1), {7, 8}, 0,
            "periodic convolve");
  EXPECT_EQ(r, 5);
}

TEST(Daubechies1D, HaarPyramidOfARamp) {
  const Daubechies w(1, 0);
  const CImg<double> x = row({1, 2, 3, 4, 5, 6, 7, 8});
  const double r = kInvSqrt2;
  // Level 1 approximations are 3/√2, 7/√2, 11/√2, 15/√2, with details 1/√2. Level 2 gives (3 +
  // 7)/2 = 5 and 13, with details 2. Level 3 gives 18/√2 and 8/√2.
  expectRow(w.decompose1DI(x, 3), {12.727922061357859, 5.656854249492381, 2, 2, r, r, r, r}, 1e-14,
            "level 3");
  expectRow(w.decompose1DI(x, 2), {5, 13, 2, 2, r, r, r, r}, 1e-14, "level 2");
  const CImgList<double> list = w.decompose1D(x, 3);
  ASSERT_EQ(list.size(), 4u);
  expectRow(list[0], {12.727922061357859}, 1e-14, "a3");
  expectRow(list[1], {5.656854249492381}, 1e-14, "d3");
  expectRow(list[2], {2, 2}, 1e-14, "d2");
  expectRow(list[3], {r, r, r, r}, 1e-14, "d1");
  // The detail of a step is (x[2k+1] - x[2k]) / sqrt(2): positive on a rise.
  expectRow(w.stepDownI(row({0, 1, 5, 3})), {r, 8 * r, r, -2 * r}, 1e-15, "detail sign");
  // zeta 1 doubles every value at each step: d1 once, d2 twice, d3 and a3 three times. So 8/√2·8 =
  // 45.25.
  expectRow(w.decompose1DI(x, 3, 1.0),
            {101.82337649086287, 45.254833995939045, 8, 8, 1.4142135623730951, 1.4142135623730951,
             1.4142135623730951, 1.4142135623730951},
            1e-13, "zeta 1");
  expectRow(w.compose1DI(w.decompose1DI(x, 3, 1.0), 0, 1.0), {1, 2, 3, 4, 5, 6, 7, 8}, 1e-13,
            "zeta 1 back");
}

TEST(Daubechies1D, D4StepCancelsARampExceptAtTheWrap) {
  // db2's detail has two vanishing moments, so it cancels the linear ramp. Only the last detail,
  // where the periodic wrap joins 8 to 1, is nonzero, at 2√2.
  const CImg<double> s = Daubechies(2, 0).stepDownI(row({1, 2, 3, 4, 5, 6, 7, 8}));
  expectRow(s, {2.310789035, 5.139216159, 7.967643284, 10.038195645, 2.828427125, 0, 0, 0}, 1e-9,
            "db2 step");
}

// The steps against their written-out sums, on banks whose taps do not start at
// position 0 (Coiflets) and on filters longer than the signal (wrapping): this
// pins where each coefficient sits, which a round trip alone cannot see.
//   approximation[k] = sum_q h(q) a[(2k + q) mod N], detail[k] = the same with g;
//   synthesis out[n] = sum_k a[k] h(n - 2k) + b[k] g(n - 2k), h and g folded mod N.
TEST(Daubechies1D, StepsFollowTheWrittenOutSums) {
  // db3 starts at 0. Coiflet 4 starts at -4. Coiflet 10 has 30 taps, more than the 8-value rows.
  for (const Bank& b : std::vector<Bank>{{3, 0}, {4, 1}, {10, 1}}) {
    const Daubechies w(b.P, b.type);
    const CImg<double> h = w.get_h(), g = w.get_g();
    const int hOff = w.get_hOff(), gOff = w.get_gOff(), L = h.width();
    for (int N : {8, 32}) {
      const std::string what = name(b) + " N=" + std::to_string(N);
      const CImg<double> x = randomUniformImage(N, 1, 1, 40 + N, -1.0, 1.0);
      CImg<double> down(N, 1, 1, 1, 0.0), up(N, 1, 1, 1, 0.0);
      for (int k = 0; k < N / 2; ++k)
        for (int j = 0; j < L; ++j) {
          const int qh = hOff + j, qg = gOff + j;  // tap positions of h and g
          // % can be negative for negative operands in C++, so adding N and taking % again folds
          // every position into 0 … N-1.
          down[k] += at(h, hOff, qh) * x[((2 * k + qh) % N + N) % N];
          down[N / 2 + k] += at(g, gOff, qg) * x[((2 * k + qg) % N + N) % N];
        }
      // p scans far enough to catch every position congruent to n - 2k mod N. This sums h and g
      // folded onto N values.
      for (int n = 0; n < N; ++n)
        for (int k = 0; k < N / 2; ++k)
          for (int p = -4 * L; p <= 4 * L; ++p)
            if (((p - (n - 2 * k)) % N) == 0)
              up[n] += x[k] * at(h, hOff, p) + x[N / 2 + k] * at(g, gOff, p);
      EXPECT_LE(maxAbsDiff(w.stepDownI(x), down), 1e-14) << what;
      // decompose1DI at level 1 and compose1DI at Clevel log2 N - 1 must each equal one single
      // step.
      EXPECT_LE(maxAbsDiff(w.decompose1DI(x, 1), down), 1e-14) << what;
      EXPECT_LE(maxAbsDiff(w.stepUpI(x.get_crop(0, N / 2 - 1), x.get_crop(N / 2, N - 1)), up), 1e-14)
          << what;
      EXPECT_LE(maxAbsDiff(w.compose1DI(x, static_cast<int>(std::log2(N)) - 1), up), 1e-14) << what;
    }
  }
}

TEST(Daubechies1D, NoStepReturnsACopy) {
  const Daubechies w(4, 1);
  const CImg<double> x = randomUniformImage(16, 1, 1, 1, -1.0, 1.0);
  // Level 0, and Clevel = log2 16 = 4, perform no step, so the input must come back unchanged,
  // also with zeta.
  expectIdentical(w.decompose1DI(x, 0), x, "decompose level 0");
  expectIdentical(w.compose1DI(x, 4), x, "compose Clevel log2 N");
  expectIdentical(w.decompose1DI(x, 0, 0.7), x, "fractional decompose level 0");
}

// The in-place pyramid transforms equal, bit for bit, the chain of single steps, also
// for filters longer than the coarsest rows.
TEST(Daubechies1D, PyramidEqualsChainOfSteps) {
  // Daubechies 38 has 76 taps, more than the whole 32-value row. Levels 1, 3 and 5 reach down to a
  // single approximation value. Negative and positive zeta are both checked.
  const std::vector<Bank> banks = {{1, 0}, {2, 0}, {7, 0}, {38, 0}, {2, 1}, {10, 1}};
  const CImg<double> x = randomUniformImage(32, 1, 1, 7, -1.0, 1.0);
  for (const Bank& b : banks) {
    const Daubechies w(b.P, b.type);
    for (int level = 1; level <= 5; level += 2) {
      const std::string what = name(b) + " level=" + std::to_string(level);
      expectIdentical(w.decompose1DI(x, level), refDecompose1DI(w, x, level, false, 0), what);
      expectIdentical(w.decompose1DI(x, level, -0.35), refDecompose1DI(w, x, level, true, -0.35),
                      what + " fractional");
      expectIdentical(w.compose1DI(x, 5 - level), refCompose1DI(w, x, 5 - level, false, 0),
                      what + " compose");
      expectIdentical(w.compose1DI(x, 5 - level, 0.6), refCompose1DI(w, x, 5 - level, true, 0.6),
                      what + " fractional compose");
    }
  }
}

// Round trips restore the signal and keep its energy, to the accuracy of the table.
TEST(Daubechies1D, RoundTripsForEveryBank) {
  const CImg<double> x = randomUniformImage(64, 1, 1, 3, -1.0, 1.0);
  const double energy = x.get_sqr().sum();
  for (const Bank& b : allBanks()) {
    const Daubechies w(b.P, b.type);
    const double tol = 10 * tableAccuracy(b);
    // Level 6 = log2 64 leaves one approximation. The energy check is relative, because
    // orthonormal banks keep the sum of squares.
    for (int level = 1; level <= 6; ++level) {
      const std::string what = name(b) + " level=" + std::to_string(level);
      const CImg<double> c = w.decompose1DI(x, level);
      EXPECT_LE(maxAbsDiff(w.compose1DI(c, 6 - level), x), tol) << what;
      EXPECT_NEAR(c.get_sqr().sum(), energy, energy * tol) << what;
      // Starting off at 7 shows that compose1D writes the result's position, which is 0 for the
      // periodic form (last argument 1).
      int off = 7;
      EXPECT_LE(maxAbsDiff(w.compose1D(w.decompose1D(x, level), off, level, 1), x), tol) << what;
      EXPECT_EQ(off, 0) << what;
      // Fractional scaling amplifies table error, so the bound is 100 times looser.
      EXPECT_LE(maxAbsDiff(w.compose1DI(w.decompose1DI(x, level, 0.8), 6 - level, 0.8), x),
                tol * 100)
          << what << " fractional";
    }
  }
}

// List and pyramid forms hold the same bands.
TEST(Daubechies1D, ListAndPyramidAgree) {
  const Daubechies w(6, 1);
  const CImg<double> x = randomUniformImage(32, 1, 1, 11, -1.0, 1.0);
  // Coiflet 6 at level 3 on 32 values: a3 and d3 have 4 values, d2 has 8 and d1 has 16. They are
  // stored in that order.
  const CImg<double> p = w.decompose1DI(x, 3);
  const CImgList<double> l = w.decompose1D(x, 3);
  expectIdentical(l[0], p.get_crop(0, 3), "a3");
  expectIdentical(l[1], p.get_crop(4, 7), "d3");
  expectIdentical(l[2], p.get_crop(8, 15), "d2");
  expectIdentical(l[3], p.get_crop(16, 31), "d1");
  // Composing only the two coarsest detail bands gives the approximation at 16 values.
  int off = 0;
  // Not bit for bit: the list path and the single step differ by rounding, within 1e-10.
  const CImg<double> a1 = w.compose1D(l, off, 2, 1);
  EXPECT_LE(maxAbsDiff(a1, w.decompose1D(x, 1)[0]), 1e-10);
}

TEST(Daubechies1D, ZeroPaddedSynthesisTracksTheSupport) {
  const Daubechies w(2, 0);
  const CImg<double> h = w.get_h();
  // One approximation of value 1 and a zero detail, composed without wrapping, give the impulse
  // response. It is h spread over positions -2 … 5, so h[0] lands on position 0.
  CImgList<double> data(2);
  data[0] = row({1});
  data[1] = row({0});
  int off = 0;
  expectRow(w.compose1D(data, off, 1, 0), {0, 0, h[0], h[1], h[2], h[3], 0, 0}, 0,
            "impulse response");
  EXPECT_EQ(off, -2);
  // coarseStepUp is the low-pass branch alone.
  int coff = 0;
  // The lone value at 0 gives h at 0 … 3 followed by two zeros, and the offset stays 0.
  expectRow(w.coarseStepUp(row({1}), 0, coff, 0), {h[0], h[1], h[2], h[3], 0, 0}, 0, "coarse");
  EXPECT_EQ(coff, 0);
}

TEST(Daubechies1D, ListFormBeyondTheSignalLengthAndOddLengths) {
  const Daubechies w(3, 0);
  const double sh = w.get_h().sum(), sg = w.get_g().sum();
  // 4 values reach one approximation at level 2. Each further level acts on a single periodic
  // value, so every tap folds onto it: the approximation scales by sum h and the detail by sum g.
  // For example, d4 = a2·sh·sg, which the rounded taps make only nearly 0.
  const CImgList<double> l = w.decompose1D(row({1, 2, 3, 4}), 4);
  ASSERT_EQ(l.size(), 5u);
  // Levels 3 and 4 run on a single value.
  EXPECT_EQ(l[0].width(), 1);
  EXPECT_EQ(l[1].width(), 1);
  const double a2 = w.decompose1D(row({1, 2, 3, 4}), 2)[0][0];
  EXPECT_NEAR(l[0][0], a2 * sh * sh, 1e-12);
  EXPECT_NEAR(l[1][0], a2 * sh * sg, 1e-10);
  // An odd length 5 gives 3 values in each band.
  const CImgList<double> odd = w.decompose1D(row({1, 2, 3, 4, 5}), 1);
  EXPECT_EQ(odd[0].width(), 3);
  EXPECT_EQ(odd[1].width(), 3);
}

TEST(Daubechies1D, CallsOutsideTheLimitsThrow) {
  const Daubechies w(2, 0);
  const CImg<double> x12 = randomUniformImage(12, 1, 1, 2, -1.0, 1.0), x16 = randomUniformImage(16, 1, 1, 2, -1.0, 1.0);
  // A single step needs an even, nonempty row.
  EXPECT_THROW(w.stepDownI(row({1, 2, 3})), CImgArgumentException);
  EXPECT_THROW(w.stepDownI(CImg<double>()), CImgArgumentException);
  EXPECT_THROW(w.decompose1DI(x12, 3), CImgArgumentException);  // 12 is not a multiple of 8
  EXPECT_THROW(w.decompose1DI(x16, 5), CImgArgumentException);
  // A negative level is refused. Level 5 asks for more halvings than 16 values allow.
  EXPECT_THROW(w.decompose1DI(x16, -1), CImgArgumentException);
  EXPECT_THROW(w.decompose1DI(x16, 40, 0.5), CImgArgumentException);
  EXPECT_THROW(w.compose1DI(x12, 1), CImgArgumentException);
  EXPECT_THROW(w.compose1DI(x16, 5), CImgArgumentException);
  EXPECT_THROW(w.compose1DI(x16, -1, 0.5), CImgArgumentException);
  EXPECT_THROW(w.decompose1D(x16, -1), CImgArgumentException);
  int off = 0;
  // A two-level list cannot be composed three levels.
  EXPECT_THROW(w.compose1D(w.decompose1D(x16, 2), off, 3, 1), CImgArgumentException);
  // Within the limits: 12 values take two steps.
  EXPECT_NO_THROW(w.decompose1DI(x12, 2));
}

// ---------------------------------------------------------------- 2-D transforms

TEST(DaubechiesAnis, HaarPlanes) {
  const Daubechies w(1, 0);
  int level = 1;
  CImg<double> p22(2, 2, 1, 1);
  p22(0, 0) = 1;
  p22(1, 0) = 2;
  p22(0, 1) = 3;
  p22(1, 1) = 4;
  // Default form normalises. Rows give [3, 1]/√2 and [7, 1]/√2. After the transpose, the second
  // pass gives approximation 5, then row-to-row detail 2 at (1, 0) and column-to-column detail 1
  // at (0, 1). All are halved by sqrt(4).
  const CImg<double> c22 = w.anisDecompose2D(p22, level);
  ASSERT_EQ(c22.width(), 2);
  ASSERT_EQ(c22.height(), 2);
  EXPECT_NEAR(c22(0, 0), 2.5, 1e-15);
  EXPECT_NEAR(c22(1, 0), 1.0, 1e-15);
  EXPECT_NEAR(c22(0, 1), 0.5, 1e-15);
  EXPECT_NEAR(c22(1, 1), 0.0, 1e-15);

  CImg<double> p42(4, 2, 1, 1);
  cimg_forXY(p42, x, y) p42(x, y) = 1 + x + 4 * y;
  const CImg<double> c42 = w.anisDecompose2D(p42, level);
  ASSERT_EQ(c42.width(), 2);
  ASSERT_EQ(c42.height(), 4);
  // Unnormalised values of the transposed 2×4 output. Multiplying by √8 undoes the normalisation.
  const double want[4][2] = {{7, 4}, {11, 4}, {1, 0}, {1, 0}};
  for (int j = 0; j < 4; ++j)
    for (int i = 0; i < 2; ++i)
      EXPECT_NEAR(c42(i, j) * std::sqrt(8.0), want[j][i], 1e-14) << i << "," << j;
  const CImg<double> back = w.anisCompose2D(c42, level);
  ASSERT_TRUE(back.is_sameXYZC(p42));
  EXPECT_LE(maxAbsDiff(back, p42), 1e-14);
}

TEST(DaubechiesAnis, LevelZeroTransposesAndScales) {
  const Daubechies w(4, 1);
  const CImg<double> p = randomUniformImage(8, 4, 1, 5, -1.0, 1.0);
  int level = 0;
  // Level 0 performs no filtering, only the transpose and the division by sqrt(8·4).
  const CImg<double> c = w.anisDecompose2D(p, level);
  const CImg<double> want = p.get_transpose() / std::sqrt(32.0);
  expectIdentical(c, want, "level 0");
  EXPECT_LE(maxAbsDiff(w.anisCompose2D(c, level), p), 1e-15);
}

// The fast 2-D transforms equal, bit for bit, the row-by-row form on square and
// oblong planes, plain and normalised.
TEST(DaubechiesAnis, EqualsRowByRowForm) {
  const std::vector<Bank> banks = {{1, 0}, {3, 0}, {38, 0}, {10, 1}};
  struct Size {
    int W, H, level;
  };
  // Oblong planes use the same level in both directions, up to log2 of the shorter side. The
  // compose input c has the transposed H×W shape.
  const std::vector<Size> sizes = {{32, 32, 5}, {64, 8, 3}, {4, 32, 2}, {16, 16, 2}};
  for (const Bank& b : banks) {
    const Daubechies w(b.P, b.type);
    for (const Size& s : sizes) {
      const CImg<double> p = randomUniformImage(s.W, s.H, 1, 13, -1.0, 1.0);
      const CImg<double> c = randomUniformImage(s.H, s.W, 1, 17, -1.0, 1.0);
      int level = s.level;
      for (bool normalize : {true, false}) {
        const std::string what = name(b) + " " + std::to_string(s.W) + "x" + std::to_string(s.H) +
                                 " level=" + std::to_string(level) +
                                 (normalize ? " normalised" : " plain");
        expectIdentical(w.anisDecompose2D(p, level, normalize),
                        refAnisDecompose(w, p, level, normalize), what);
        expectIdentical(w.anisCompose2D(c, level, normalize),
                        refAnisCompose(w, c, level, normalize), what + " compose");
      }
    }
  }
}

TEST(DaubechiesAnis, RoundTripsAndMean) {
  for (const Bank& b : std::vector<Bank>{{1, 0}, {2, 0}, {11, 0}, {2, 1}, {8, 1}, {10, 1}}) {
    const Daubechies w(b.P, b.type);
    const double tol = 10 * tableAccuracy(b);
    // The offset of 3 makes the mean far from 0, so the mean check below is meaningful.
    const CImg<double> p = randomUniformImage(32, 32, 1, 21, -1.0, 1.0) + 3.0;
    for (int level : {1, 3, 5}) {
      for (bool normalize : {true, false}) {
        const std::string what = name(b) + " level=" + std::to_string(level);
        const CImg<double> c = w.anisDecompose2D(p, level, normalize);
        EXPECT_LE(maxAbsDiff(w.anisCompose2D(c, level, normalize), p), tol * 4) << what;
      }
    }
    // Full depth on 32×32 leaves one value equal to sum / 32. Normalisation divides by a further
    // 32, giving the mean.
    int full = 5;
    EXPECT_NEAR(w.anisDecompose2D(p, full)(0, 0), p.mean(), tol * 4) << name(b);
  }
}

TEST(DaubechiesAnis, FractionalScalesEveryBandPair) {
  const Daubechies w(6, 1);
  const int W = 16, H = 8;
  int level = 3;
  double zeta = 0.7;
  const CImg<double> p = randomUniformImage(W, H, 1, 8, -1.0, 1.0);
  const CImg<double> c = w.anisDecompose2D(p, level);
  const CImg<double> f = w.anisDecompose2DFracNormalize(p, level, zeta);
  ASSERT_TRUE(f.is_sameXYZC(c));
  // Band of a pyramid index: m for the detail d_m, `level` for the approximation.
  auto band = [&](int i, int n) {
    for (int m = 1; m <= level; ++m)
      if (i >= (n >> m)) return m;
    return level;
  };
  cimg_forXY(f, i, j) {
    const double want = c(i, j) * std::pow(2.0, zeta * (band(i, H) + band(j, W)));
    EXPECT_NEAR(f(i, j), want, 1e-12 * (1 + std::abs(want))) << i << "," << j;
  }
  const CImg<double> back = w.anisCompose2DFracNormalize(f, level, zeta);
  ASSERT_TRUE(back.is_sameXYZC(p));
  EXPECT_LE(maxAbsDiff(back, p), 1e-9);
}

TEST(DaubechiesAnis, OnlyTheFirstPlaneIsTransformed) {
  const Daubechies w(2, 1);
  int level = 2;
  const CImg<double> field = randomUniformImage(16, 16, 2, 4, -1.0, 1.0);
  // A two-plane field transforms only slice 0, and the output has depth 1.
  const CImg<double> c = w.anisDecompose2D(field, level);
  expectIdentical(c, w.anisDecompose2D(field.get_slice(0), level), "U only");
  EXPECT_EQ(c.depth(), 1);
  const CImg<double> twoPlanes = randomUniformImage(16, 16, 2, 5, -1.0, 1.0);
  const CImg<double> back = w.anisCompose2D(twoPlanes, level);
  EXPECT_EQ(back.depth(), 1);
  expectIdentical(back, w.anisCompose2D(twoPlanes.get_slice(0), level), "first plane");
}

TEST(DaubechiesAnis, OutputFormsEqualValueFormsAndReuseOut) {
  const Daubechies w(10, 1);
  const CImg<double> field = randomUniformImage(32, 32, 2, 6, -1.0, 1.0);
  // A view into the field; its data must not be disturbed by the output form.
  const CImg<double> plane1 = field.get_shared_slice(1);  // a view, as the estimator passes
  CImg<double> coeffs, back;
  for (int level : {0, 2, 5}) {
    for (bool normalize : {true, false}) {
      const std::string what = "level " + std::to_string(level) + (normalize ? " normalised" : "");
      // lv is a separate named int for the value forms. Every test passes them a named variable,
      // never a literal.
      int lv = level;
      w.anisDecompose2D(plane1, level, normalize, coeffs);
      expectIdentical(coeffs, w.anisDecompose2D(field.get_slice(1), lv, normalize), what);
      const double* kept = coeffs.data();
      w.anisCompose2D(coeffs, level, normalize, back);
      expectIdentical(back, w.anisCompose2D(coeffs, lv, normalize), what + " compose");
      // Same size again: the same buffers are written.
      const double* keptBack = back.data();
      w.anisDecompose2D(back, level, normalize, coeffs);
      w.anisCompose2D(coeffs, level, normalize, back);
      EXPECT_EQ(coeffs.data(), kept) << what;
      EXPECT_EQ(back.data(), keptBack) << what;
    }
  }
  // A non-square plane, and an out of another size, which is resized.
  const CImg<double> p = randomUniformImage(16, 8, 1, 3, -1.0, 1.0);
  int level = 3;
  // A 5×5 out of 7s is reassigned to the 8×16 result.
  CImg<double> out(5, 5, 1, 1, 7.0);
  w.anisDecompose2D(p, level, true, out);
  expectIdentical(out, w.anisDecompose2D(p, level), "16x8");
  // The input itself as the output.
  CImg<double> inPlace = p;
  // Input and output may be the same image, for decomposition and for composition.
  w.anisDecompose2D(inPlace, level, true, inPlace);
  expectIdentical(inPlace, w.anisDecompose2D(p, level), "in place");
  w.anisCompose2D(inPlace, level, true, inPlace);
  expectIdentical(inPlace, w.anisCompose2D(w.anisDecompose2D(p, level), level), "compose in place");
}

// The block forms give the full transforms' values bit for bit where they are defined: the
// decomposition on its first rows, the composition of an image that is zero beyond them.
TEST(DaubechiesAnis, BlockFormsEqualTheFullTransformsOnTheBlock) {
  const Daubechies w(10, 1);
  const CImg<double> plane = randomUniformImage(64, 64, 1, 8, -1.0, 1.0);
  CImg<double> full, block, composed, blockComposed;
  for (int rows : {1, 2, 5, 8, 16, 64}) {
    const std::string what = "rows " + std::to_string(rows);
    w.anisDecompose2D(plane, 6, true, full);
    // Block form: only the first rows rows of the output are compared with the full transform.
    w.anisDecompose2D(plane, 6, true, rows, block);
    for (int j = 0; j < rows; ++j)
      for (int i = 0; i < 64; ++i) ASSERT_EQ(block(i, j), full(i, j)) << what;
    CImg<double> coarse = full;
    for (int j = rows; j < 64; ++j)
      for (int i = 0; i < 64; ++i) coarse(i, j) = 0;
    w.anisCompose2D(coarse, 6, true, composed);
    // Pre-filled with 9, so any value the block composition leaves unwritten makes the comparison
    // fail.
    blockComposed.assign(64, 64, 1, 1, 9.0);  // every value must be written
    w.anisCompose2D(coarse, 6, true, rows, blockComposed);
    expectIdentical(blockComposed, composed, what);
  }
}

TEST(DaubechiesAnis, CallsOutsideTheLimitsThrow) {
  const Daubechies w(2, 1);
  double zeta = 0.5;
  struct Case {
    int W, H, level;
  };
  // Each case is refused by all four functions: sides of 12, level 4 with a side of 8, a negative
  // level, an empty plane, and a 6-wide plane even at level 0.
  for (const Case& k : std::vector<Case>{
           {12, 16, 1}, {16, 12, 1}, {16, 8, 4}, {8, 16, 4}, {16, 16, -1}, {0, 0, 0}, {6, 8, 0}}) {
    const CImg<double> p = k.W > 0 ? randomUniformImage(k.W, k.H, 1, 1, -1.0, 1.0) : CImg<double>();
    int level = k.level;
    const std::string what =
        std::to_string(k.W) + "x" + std::to_string(k.H) + " level " + std::to_string(k.level);
    EXPECT_THROW(w.anisDecompose2D(p, level), CImgArgumentException) << what;
    EXPECT_THROW(w.anisCompose2D(p, level), CImgArgumentException) << what;
    EXPECT_THROW(w.anisDecompose2DFracNormalize(p, level, zeta), CImgArgumentException) << what;
    EXPECT_THROW(w.anisCompose2DFracNormalize(p, level, zeta), CImgArgumentException) << what;
  }
}
