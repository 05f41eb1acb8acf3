// WavOpticalFlow's Galerkin matrices and regularisation terms, checked against quantities
// computed independently: integrals of spectral derivatives of smooth periodic fields,
// the same field at two levels, finite differences, and the exact fractional prior.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Quillon.h"
#include "Quillon_sizes.h"
#include "estimator_test_util.h"
#include "image_test_util.h"
#include "stdout_util.h"

namespace {

using testutil::stdoutOf;

const std::string kCoefDir = std::string(SOURCE_DIR) + "/vectorsNew/";
constexpr int kN = 64;       // frame side
constexpr int kLevels = 6;   // nDecomp = log2 kN
constexpr double kPi = 3.14159265358979323846;

// Opens the protected members to the tests.
class Probe : public WavOpticalFlow {
 public:
  using WavOpticalFlow::WavOpticalFlow;
  void setLevel(int l) { currentLvl = l; }
  void setRegul(int r) { regul = r; }
  void setGamma(double g) { gamma = g; }
  void setRange(double lo, double hi) { MinPwrRange = lo, MaxPwrRange = hi; }
  void setApprox(bool a) { approx = a; }
  const CImgList<double>& even() const { return evenMass; }
  const CImgList<double>& odd() const { return oddMass; }
  const CImgList<double>& fracW() const { return pStiffW; }
  const CImgList<double>& fracH() const { return pStiffH; }
  const CImgList<double>& aFracW() const { return a_pStiffW; }
  const CImgList<double>& aFracH() const { return a_pStiffH; }
  const CImg<double>& lambda() const { return Lambda; }
  int levels() const { return nDecomp; }
  int level() const { return currentLvl; }
};

// The estimator says goodbye on destruction: keep it off the test log.
struct QuietDelete {
  void operator()(Probe* p) const {
    testing::internal::CaptureStdout();
    delete p;
    testing::internal::GetCapturedStdout();
  }
};
using FlowPtr = std::unique_ptr<Probe, QuietDelete>;

// An estimator on a kN × kN frame with 10 vanishing moments: the divergence-free basis
// when divFree, else the standard one (the key is then 10 + regul); zIn is the -z value.
FlowPtr makeFlow(bool divFree, int regul, double gamma, double zIn = -3.0,
                                bool app = false, const std::string& dir = kCoefDir,
                                int N = kN) {
  testutil::EstimatorSpec s;
  s.I0 = s.I1 = CImg<double>(N, N, 1, 1, 0.0);
  s.prior(regul, gamma, zIn, app);
  s.divFree = divFree;
  s.coefDir = dir;
  return FlowPtr(s.build<Probe>());
}

// A smooth random periodic N × N field: a Fourier series whose amplitudes fall off like
// exp(−|k|² / (2 s²)), |kx|, |ky| ≤ kmax.
CImg<double> smoothField(int N, unsigned seed, double s, int kmax) {
  std::mt19937 gen(seed);
  std::normal_distribution<double> n(0.0, 1.0);
  CImg<double> U(N, N, 1, 1, 0.0);
  for (int kx = -kmax; kx <= kmax; ++kx)
    for (int ky = 0; ky <= kmax; ++ky) {
      if (ky == 0 && kx < 0) continue;
      const double amp = std::exp(-(kx * kx + ky * ky) / (2 * s * s));
      const double a = amp * n(gen), b = amp * n(gen);
      cimg_forXY(U, x, y) {
        const double ph = 2 * kPi * (kx * x + ky * y) / N;
        U(x, y) += a * std::cos(ph) + b * std::sin(ph);
      }
    }
  return U;
}

// ∂x^ax ∂y^ay of a periodic plane in pixel units, through the FFT.
CImg<double> spectralDerivative(const CImg<double>& U, int ax, int ay) {
  CImgList<double> F = U.get_FFT();
  const int W = U.width(), H = U.height();
  const std::complex<double> I(0, 1);
  cimg_forXY(U, x, y) {
    const double wx = 2 * kPi * (x <= W / 2 ? x : x - W) / W;
    const double wy = 2 * kPi * (y <= H / 2 ? y : y - H) / H;
    const std::complex<double> f =
        std::complex<double>(F[0](x, y), F[1](x, y)) * std::pow(I * wx, ax) * std::pow(I * wy, ay);
    F[0](x, y) = f.real();
    F[1](x, y) = f.imag();
  }
  CImg<double>::FFT(F[0], F[1], true);
  return F[0];
}

// The level block of a plane: normalised anisDecompose2D / N, as on the estimation roads.
CImg<double> blockOf(const CImg<double>& U, int level) {
  Daubechies wav(10, 1);
  return wav.anisDecompose2D(U, level) / static_cast<double>(U.width());
}

using Deriv = std::function<CImg<double>(int plane, int ax, int ay)>;

struct KeyCase {
  int regul;
  bool divFree;
  const char* what;
  // The quantity summed over the pixels, from the derivatives of the planes.
  std::function<CImg<double>(const Deriv&)> quantity;
};

CImg<double> sq(const CImg<double>& a) { return a.get_sqr(); }

const std::vector<KeyCase>& keyCases() {
  static const std::vector<KeyCase> cases = {
      {1, false, "u_x² + u_y² + v_x² + v_y²",
       [](const Deriv& d) { return sq(d(0, 1, 0)) + sq(d(0, 0, 1)) + sq(d(1, 1, 0)) + sq(d(1, 0, 1)); }},
      {2, false, "u_xx² + u_yy² + v_xx² + v_yy²",
       [](const Deriv& d) { return sq(d(0, 2, 0)) + sq(d(0, 0, 2)) + sq(d(1, 2, 0)) + sq(d(1, 0, 2)); }},
      {3, false, "(Δu)² + (Δv)²",
       [](const Deriv& d) { return sq(d(0, 2, 0) + d(0, 0, 2)) + sq(d(1, 2, 0) + d(1, 0, 2)); }},
      {4, false, "(u_x + v_y)²", [](const Deriv& d) { return sq(d(0, 1, 0) + d(1, 0, 1)); }},
      {5, false, "(v_xx − u_xy)² + (v_xy − u_yy)²",
       [](const Deriv& d) { return sq(d(1, 2, 0) - d(0, 1, 1)) + sq(d(1, 1, 1) - d(0, 0, 2)); }},
      {1, true, "ψ_xx² + ψ_xy² + ψ_yy²",
       [](const Deriv& d) { return sq(d(0, 2, 0)) + sq(d(0, 1, 1)) + sq(d(0, 0, 2)); }},
      {5, true, "(ψ_xxx + ψ_xyy)² + (ψ_xxy + ψ_yyy)²",
       [](const Deriv& d) { return sq(d(0, 3, 0) + d(0, 1, 2)) + sq(d(0, 2, 1) + d(0, 0, 3)); }},
  };
  return cases;
}

// Value of addHighOrderRegul at the probe's level, and the gradient it added to g.
double regulValue(Probe& flow, std::vector<double>& x, std::vector<double>* added = nullptr) {
  std::vector<double> g(x.size(), 0.0);
  double v = 0;
  stdoutOf([&] { v = flow.addHighOrderRegul(x.data(), g.data()); });
  if (added) *added = g;
  return v;
}

}  // namespace

TEST(HighOrderRegul, EachKeyIsHalfTheIntegralOfItsQuantity) {
  for (const KeyCase& c : keyCases()) {
    auto flow = makeFlow(c.divFree, c.regul, 1.0);
    flow->setLevel(kLevels);
    stdoutOf([&] { flow->setMatrices(); });
    const int planes = c.divFree ? 1 : 2;
    std::vector<CImg<double>> fields;
    std::vector<double> x;
    for (int p = 0; p < planes; ++p) {
      fields.push_back(smoothField(kN, 11 + 7 * p + 13 * c.regul, 1.5, 6));
      const CImg<double> block = blockOf(fields.back(), kLevels);
      x.insert(x.end(), block.begin(), block.end());
    }
    const Deriv d = [&](int p, int ax, int ay) { return spectralDerivative(fields[p], ax, ay); };
    const double expected = 0.5 * c.quantity(d).sum() / std::pow(kN, 4);
    const double value = regulValue(*flow, x);
    std::printf("[ key %d: relative error %.2e ]\n", (c.divFree ? 20 : 10) + c.regul,
                std::abs(value / expected - 1));
    EXPECT_NEAR(value / expected, 1.0, 1e-6)
        << "key " << (c.divFree ? 20 : 10) + c.regul << " (" << c.what << "): " << value
        << " vs " << expected;
  }
}

// The level factors and the periodic fold: a block padded with zeros describes the same
// field one level finer, down to the 1 × 1 block of the coarsest level.
TEST(HighOrderRegul, ZeroPaddedBlockHasTheSameValueAtTheFinerLevel) {
  for (int coarse : {0, 2, 4}) {
    const int D = 1 << coarse;
    for (const KeyCase& c : keyCases()) {
      const int planes = c.divFree ? 1 : 2;
      auto flow = makeFlow(c.divFree, c.regul, 0.7);
      const CImg<double> small = testutil::randomNormalImage(D, D, planes, 5 + c.regul);
      CImg<double> padded(2 * D, 2 * D, planes, 1, 0.0);
      padded.draw_image(0, 0, 0, 0, small);
      std::vector<double> xs(small.begin(), small.end()), xp(padded.begin(), padded.end());
      flow->setLevel(coarse);
      stdoutOf([&] { flow->setMatrices(); });
      const double vs = regulValue(*flow, xs);
      flow->setLevel(coarse + 1);
      stdoutOf([&] { flow->setMatrices(); });
      const double vp = regulValue(*flow, xp);
      // Derivatives of the 1 × 1 block (a constant) vanish: compare with its energy there.
      EXPECT_NEAR(vp, vs, 1e-8 * std::abs(vs) + 1e-12 * small.get_sqr().sum())
          << "key " << (c.divFree ? 20 : 10) + c.regul << " D=" << D;
    }
  }
}

namespace {

// A term under test: evaluates value and adds its gradient into g for block x.
struct TermCase {
  std::string name;
  FlowPtr flow;
  std::function<double(Probe&, const double*, double*)> eval;
  int planes;
};

std::vector<TermCase> termCases(int level) {
  std::vector<TermCase> cases;
  auto regul = [](Probe& f, const double* x, double* g) { return f.addHighOrderRegul(x, g); };
  for (const KeyCase& c : keyCases()) {
    TermCase t{"key " + std::to_string((c.divFree ? 20 : 10) + c.regul),
               makeFlow(c.divFree, c.regul, 0.3), regul, c.divFree ? 1 : 2};
    t.flow->setLevel(level);
    stdoutOf([&] { t.flow->setMatrices(); });
    cases.push_back(std::move(t));
  }
  auto prior = [](Probe& f, const double* x, double* g) { return f.addFracGaussPrior_New(x, g); };
  for (double z : {-3.0, -1.66667})
    for (bool app : {true, false}) {
      TermCase t{std::string(app ? "series" : "exact") + " prior z=" + std::to_string(z),
                 makeFlow(true, 6, 0.3, z, app), prior, 1};
      t.flow->setLevel(level);
      if (app) stdoutOf([&] { t.flow->setFracMatrices_New(); });
      cases.push_back(std::move(t));
    }
  TermCase ridge{"band ridge", makeFlow(false, 6, 0.3),
                 [level](Probe& f, const double* x, double* g) {
                   return f.addFracDivFreeRegul(level, x, g);
                 },
                 2};
  ridge.flow->setLevel(level);
  ridge.flow->setRange(3, 20);  // some bands only
  cases.push_back(std::move(ridge));
  return cases;
}

}  // namespace

// Value = ½⟨x, added gradient⟩, the gradient matches central differences (exact for a
// quadratic up to rounding), and g is added to, never overwritten.
TEST(RegularisationTerms, GradientIsAddedAndMatchesTheValue) {
  const int level = 4, D = 16;
  for (TermCase& t : termCases(level)) {
    Probe& f = *t.flow;
    const CImg<double> block = testutil::randomNormalImage(D, D, t.planes, 3);
    std::vector<double> x(block.begin(), block.end());
    const CImg<double> g0img = testutil::randomNormalImage(D, D, t.planes, 4);
    std::vector<double> g(g0img.begin(), g0img.end());
    double value = 0;
    stdoutOf([&] { value = t.eval(f, x.data(), g.data()); });
    double half = 0, addedNorm = 0;
    std::vector<double> added(x.size());
    for (std::size_t i = 0; i < x.size(); ++i) {
      added[i] = g[i] - g0img[i];
      half += 0.5 * x[i] * added[i];
      addedNorm = std::max(addedNorm, std::abs(added[i]));
    }
    ASSERT_GT(addedNorm, 0) << t.name;
    EXPECT_NEAR(value / half, 1.0, 1e-10) << t.name;

    std::vector<double> scratch(x.size());
    auto valueAt = [&](const std::vector<double>& xv) {
      double v = 0;
      stdoutOf([&] { v = t.eval(f, xv.data(), scratch.data()); });
      return v;
    };
    const double h = 1e-3;
    std::mt19937 gen(9);
    std::uniform_int_distribution<int> pick(0, static_cast<int>(x.size()) - 1);
    for (int trial = 0; trial < 12; ++trial) {
      const int i = trial == 0 ? 0 : pick(gen);
      std::vector<double> xp = x, xm = x;
      xp[i] += h;
      xm[i] -= h;
      const double fd = (valueAt(xp) - valueAt(xm)) / (2 * h);
      EXPECT_NEAR(fd, added[i], 1e-6 * addedNorm) << t.name << " index " << i;
    }
  }
}

// The series form of the prior (separable Galerkin matrices folded periodically on the
// level grid) against the exact Fourier form, on the block of a smooth field at every
// level the divergence-free road adds the prior (the last four). Cropping the
// coefficient files to the D central values instead would make the series several times
// the exact prior at D = 16 and negative at D = 8.
TEST(FractionalPrior, SeriesAgreesWithTheExactFormAtEveryPriorLevel) {
  const CImg<double> psi = smoothField(kN, 21, 0.7, 2);
  for (double z : {-3.0, -1.66667}) {
    auto series = makeFlow(true, 6, 1.0, z, true);
    auto exact = makeFlow(true, 6, 1.0, z, false);
    const CImg<double> full = blockOf(psi, kLevels);
    for (int l = kLevels - 3; l <= kLevels; ++l) {
      const int D = 1 << l;
      const CImg<double> block = full.get_crop(0, 0, D - 1, D - 1);
      std::vector<double> x(block.begin(), block.end()), g(x.size(), 0.0);
      series->setLevel(l);
      exact->setLevel(l);
      stdoutOf([&] { series->setFracMatrices_New(); });
      double vs = 0, ve = 0;
      stdoutOf([&] { vs = series->addFracGaussPrior_New(x.data(), g.data()); });
      stdoutOf([&] { ve = exact->addFracGaussPrior_New(x.data(), g.data()); });
      std::printf("[ z=%g D=%d series/exact = %.6f ]\n", z, D, vs / ve);
      EXPECT_GT(ve, 0);
      EXPECT_NEAR(vs / ve, 1.0, 0.02) << "z=" << z << " D=" << D;
    }
  }
}

namespace {

std::vector<double> readValues(const std::string& name) {
  std::ifstream f(name);
  std::vector<double> v;
  double x;
  while (f >> x) v.push_back(x);
  return v;
}

// Sum of the values of the shifts s ≡ c (mod D), s = j − (L − 1)/2.
std::vector<double> foldedValues(const std::vector<double>& v, int D) {
  std::vector<double> f(D, 0.0);
  const long mid = (static_cast<long>(v.size()) - 1) / 2;
  for (long j = 0; j < static_cast<long>(v.size()); ++j) f[((j - mid) % D + D) % D] += v[j];
  return f;
}

}  // namespace

TEST(GalerkinMatrices, EachKeyLoadsItsOrdersByName) {
  const struct {
    bool divFree;
    int regul;
    std::vector<int> orders;  // loading order
  } cases[] = {
      {false, 1, {0, 2}},          {false, 2, {0, 4}},       {false, 3, {0, 2, 4}},
      {false, 4, {0, 1, 2}},       {false, 5, {0, 1, 2, 3, 4}}, {true, 1, {0, 2, 4}},
      {true, 5, {0, 2, 4, 6}},     {false, 6, {}},           {true, 2, {}},
      {true, 3, {}},               {true, 4, {}},            {true, 6, {}},
  };
  for (const auto& c : cases) {
    const int key = (c.divFree ? 20 : 10) + c.regul;
    auto flow = makeFlow(c.divFree, c.regul, 1.0);
    flow->setLevel(3);
    const std::string out = stdoutOf([&] { flow->setMatrices(); });
    std::string expected;
    for (int k : c.orders)
      expected += "---------->loading " + kCoefDir + "/w1m10p" + std::to_string(k) + ".txt\n";
    EXPECT_EQ(out, expected) << "key " << key;
    ASSERT_EQ(flow->even().size(), 4u);
    ASSERT_EQ(flow->odd().size(), 4u);
    const int evenSlot[] = {0, -1, 1, -1, 2, -1, 3};  // order → slot of evenMass
    for (int k : {0, 2, 4, 6}) {
      const bool loaded = std::find(c.orders.begin(), c.orders.end(), k) != c.orders.end();
      const CImg<double>& m = flow->even()[evenSlot[k]];
      EXPECT_EQ(m.is_empty(), !loaded) << "key " << key << " order " << k;
      if (loaded) {
        EXPECT_TRUE(m.width() == 8 && m.height() == 8) << "key " << key;
      }
    }
    for (int slot : {0, 2}) {
      const CImg<double>& m = flow->odd()[slot];
      const bool loaded = std::find(c.orders.begin(), c.orders.end(), slot + 1) != c.orders.end();
      EXPECT_EQ(m.is_empty(), !loaded) << "key " << key << " odd slot " << slot;
      if (loaded) {
        EXPECT_EQ(testutil::maxAbsDiff(flow->odd()[slot + 1], m.get_transpose()), 0.0);
      }
    }
  }
}

// The files listed for the up-front check are the ones the road reads, and each shipped file
// holds one of the value counts listed for it.
TEST(GalerkinMatrices, ListedFilesAreTheOnesTheRoadReadsWithTheirCounts) {
  const struct {
    bool divFree;
    int regul;
    double gamma;
    bool app;
    double zIn;
    std::vector<std::string> files;  // after the directory, in reading order
  } cases[] = {
      // The standard road loads its matrices whatever the weight.
      {false, 4, 0.0, false, -3, {"w1m10p0.txt", "w1m10p1.txt", "w1m10p2.txt"}},
      {true, 5, 1.0, false, -3, {"w1m10p0.txt", "w1m10p2.txt", "w1m10p4.txt", "w1m10p6.txt"}},
      {true, 5, 0.0, false, -3, {}},  // no weight, no prior
      {true, 6, 1.0, false, -3, {}},  // the exact prior reads no file
      {true, 6, 1.0, true, -1.66667,
       {"w1m10z1.666670p0_.txt", "w1m10z1.666670_p0_.txt", "w1m10z1.666670p2_.txt",
        "w1m10z1.666670_p2_.txt", "w1m10z1.666670p4_.txt", "w1m10z1.666670_p4_.txt"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "div0 " << c.divFree << " r " << c.regul << " a " << c.gamma
                                    << " app " << c.app << " z " << c.zIn);
    const auto flow = makeFlow(c.divFree, c.regul, c.gamma, c.zIn, c.app);
    const auto listed = flow->coefficientFiles();
    ASSERT_EQ(listed.size(), c.files.size());
    for (std::size_t k = 0; k < listed.size(); ++k) {
      EXPECT_EQ(listed[k].first, kCoefDir + "/" + c.files[k]);
      const long count = static_cast<long>(readValues(listed[k].first).size());
      const std::vector<long>& counts = listed[k].second;
      EXPECT_NE(std::find(counts.begin(), counts.end(), count), counts.end())
          << listed[k].first << " holds " << count;
    }
  }
}

// Both builders fold every shift periodically onto the level grid (a file of L values
// longer than D included), and massMat carries the level factor 2^(order·(nLevel − n0w)).
TEST(GalerkinMatrices, CirculantsFoldEveryShiftPeriodically) {
  Daubechies wav(10, 1);
  auto flow = makeFlow(true, 6, 1.0, -1.66667);
  for (int nLevel : {0, 3}) {
    const int D = 1 << nLevel;
    flow->setLevel(nLevel);  // nDecomp = n0w: the level is nLevel
    int level = nLevel;
    for (int order : {1, 6}) {
      CImg<double> M;
      stdoutOf([&] { M = flow->massMat(order, nLevel); });
      const CImg<double> C = wav.anisCompose2D(M, level, false);
      const std::vector<double> f =
          foldedValues(readValues(kCoefDir + "w1m10p" + std::to_string(order) + ".txt"), D);
      const double factor = std::ldexp(1.0, order * (nLevel - kLevels));
      double fmax = 0;
      for (double x : f) fmax = std::max(fmax, std::abs(x));
      // The round trip through the filter bank holds to the table's accuracy.
      for (int i = 0; i < D; ++i)
        for (int c = 0; c < D; ++c)
          EXPECT_NEAR(C((i + c) % D, i), factor * f[c], 1e-7 * factor * (fmax + 1))
              << "order " << order << " D=" << D << " row " << i << " col " << c;
    }
    // A fractional file of 4097 values, thresholded relative to its largest value.
    const std::string name = kCoefDir + "w1m10z1.666670_p2_.txt";
    std::vector<double> v = readValues(name);
    ASSERT_EQ(v.size(), 4097u);
    double mx = 0;
    for (double x : v) mx = std::max(mx, std::abs(x));
    for (double& x : v)
      if (std::abs(x / mx) < 1e-15) x = 0;
    CImg<double> M;
    const std::string out = stdoutOf([&] { M = flow->stiffFracMat_New(1.66667f, nLevel, 2, false); });
    // A file is read once per estimator: the second level builds from the values kept.
    EXPECT_EQ(out, nLevel == 0 ? "---------->loading " + kCoefDir + "/w1m10z1.666670_p2_.txt\n"
                               : std::string());
    const CImg<double> C = wav.anisCompose2D(M, level);
    const std::vector<double> f = foldedValues(v, D);
    for (int c = 0; c < D; ++c) EXPECT_NEAR(C(c, 0), f[c], 1e-7 * mx) << "D=" << D << " col " << c;
  }
}

TEST(GalerkinMatrices, FractionalSeriesListsAndBandMask) {
  const struct {
    double zIn;
    const char* header;  // first printed line
    std::vector<std::string> names;
  } cases[] = {
      {-3.0, "H=1, nb=4", {"z3.000000p0_", "z3.000000_p0_", "z3.000000p2_", "z3.000000_p2_",
                           "z3.000000p4_", "z3.000000_p4_", "z3.000000p6_", "z3.000000_p6_"}},
      {-1.66667, "H=0.333335, nb=3",
       {"z1.666670p0_", "z1.666670_p0_", "z1.666670p2_", "z1.666670_p2_", "z1.666670p4_",
        "z1.666670_p4_"}},
      {3.0, "H=-2, nb=1", {"z-3.000000p0_", "z-3.000000_p0_"}},
      {7.0, "H=-4, nb=0", {}},
  };
  for (const auto& c : cases) {
    auto flow = makeFlow(true, 6, 1.0, c.zIn, true);
    flow->setLevel(2);
    const std::string out = stdoutOf([&] { flow->setFracMatrices_New(); });
    std::string expected = std::string(c.header) + "\n";
    for (const std::string& n : c.names)
      expected += "---------->loading " + kCoefDir + "/w1m10" + n + ".txt\n";
    EXPECT_EQ(out, expected) << "z=" << c.zIn;
    const unsigned nb = c.names.size() / 2;
    for (const CImgList<double>* l : {&flow->fracW(), &flow->fracH(), &flow->aFracW(), &flow->aFracH()}) {
      ASSERT_EQ(l->size(), nb + 1) << "z=" << c.zIn;
      EXPECT_TRUE(l->back().is_empty());
      for (unsigned k = 0; k < nb; ++k) EXPECT_EQ((*l)[k].width(), 4);
    }
    for (unsigned k = 0; k < nb; ++k)
      EXPECT_EQ(testutil::maxAbsDiff(flow->aFracH()[k], flow->aFracW()[k].get_transpose()), 0.0);
    EXPECT_EQ(flow->lambda().min(), 1.0);  // default range: every band
  }

  // Band pairs of scale sqrt((64/2^sx)² + (64/2^sy)²) <= 50 pixels: both bands >= 1.
  // The picture goes to the working directory, which other test processes share: draw
  // it in a directory of this test's own.
  auto flow = makeFlow(true, 6, 1.0);
  flow->setRange(0, 50);
  const std::filesystem::path here = std::filesystem::current_path();
  const std::filesystem::path own = testing::TempDir() + "galerkin_lambda";
  std::filesystem::create_directories(own);
  std::filesystem::current_path(own);
  std::remove("toBeErased_Lambda.png");
  stdoutOf([&] { flow->setLambda(); });
  const CImg<double>& L = flow->lambda();
  ASSERT_TRUE(L.width() == kN && L.height() == kN);
  cimg_forXY(L, x, y) ASSERT_EQ(L(x, y), (x >= 2 && y >= 2) ? 1.0 : 0.0) << x << "," << y;
  CImg<double> picture;
  picture.load_png("toBeErased_Lambda.png");
  std::filesystem::current_path(here);
  EXPECT_EQ(picture(0, 0), 0.0);
  EXPECT_EQ(picture(5, 5), 255.0);
}

// The scale bands of the fractional prior: the indices of each band along an axis, a band
// pair's full length and half-length (the mask selects by the one, the ridge and the synthesis
// by the other) and the selection by [-pwrMin, -pwrMax], bounds included.
TEST(ScaleBands, IndicesLengthsAndSelection) {
  for (int i = 0; i < 64; ++i) {
    const int s = quillon::bandOfIndex(i);
    EXPECT_TRUE(quillon::bandStart(s) <= i && i < quillon::pow2(s + 1)) << i;
  }
  EXPECT_EQ(quillon::bandStart(0), 0);
  EXPECT_EQ(quillon::bandOfIndex(1), 0);
  EXPECT_EQ(quillon::bandOfIndex(2), 1);

  using quillon::BandLength;
  const struct {
    int n0w, n0h, sx, sy;
    double full;  // sqrt((2^(n0w − sx))² + (2^(n0h − sy))²)
  } lengths[] = {
      {6, 6, 0, 0, std::sqrt(2.0) * 64}, {7, 5, 2, 1, std::sqrt(32.0 * 32 + 16 * 16)},
      {4, 4, 3, 3, std::sqrt(8.0)},      {5, 3, 4, 0, std::sqrt(2.0 * 2 + 8 * 8)},
  };
  for (const auto& c : lengths) {
    SCOPED_TRACE(testing::Message() << c.n0w << "x" << c.n0h << " band " << c.sx << "," << c.sy);
    const double full = quillon::bandLength(c.n0w, c.n0h, c.sx, c.sy, BandLength::Full);
    const double half = quillon::bandLength(c.n0w, c.n0h, c.sx, c.sy, BandLength::Half);
    EXPECT_DOUBLE_EQ(full, c.full);
    EXPECT_EQ(half, full / 2);
  }

  const double nan = std::nan("");
  const struct {
    BandLength measure;
    double lo, hi;
    bool selected;  // band pair (1, 1) of a 16 × 16 frame: full length sqrt(128), half sqrt(32)
  } ranges[] = {
      {BandLength::Full, 0, 1e6, true},   {BandLength::Half, 0, 1e6, true},
      {BandLength::Full, 6, 11, false},   {BandLength::Half, 6, 11, false},
      {BandLength::Full, 11, 12, true},   {BandLength::Half, 5, 6, true},
      {BandLength::Full, std::sqrt(128.0), std::sqrt(128.0), true},
      {BandLength::Half, 6, 5, false},    {BandLength::Full, nan, 1e6, false},
      {BandLength::Half, 0, nan, false},
  };
  for (const auto& c : ranges)
    EXPECT_EQ(quillon::bandSelected(4, 4, 1, 1, c.measure, c.lo, c.hi), c.selected)
        << (c.measure == BandLength::Full ? "full" : "half") << " [" << c.lo << ", " << c.hi
        << "]";
}

// A coefficient file that is missing, empty or holds a word that is not a number stops
// the load with the image library's input/output exception naming the file. A word with a
// NUL byte inside is no number (strtod would take "-3.05" of it), and the message shows the
// file's bytes escaped: a NUL would cut it short, control bytes reach the terminal.
TEST(GalerkinMatrices, UnreadableCoefficientFileRaisesNamingTheFile) {
  const std::string dir = testing::TempDir() + "galerkin_coefs";
  std::filesystem::create_directories(dir);
  std::ofstream(dir + "/w1m10p0.txt") << "";
  std::ofstream(dir + "/w1m10p2.txt") << "0.5\n1.0 abc\n0.5\n";
  std::ofstream(dir + "/w1m10p6.txt") << std::string("0.5\n-3.05\0e-38\x1b[2J\n0.5\n", 23);
  std::ofstream(dir + "/w1m10z3.000000_p0_.txt") << "\n\n";
  std::remove((dir + "/w1m10p4.txt").c_str());
  auto flow = makeFlow(false, 1, 1.0, -3.0, true, dir);
  flow->setLevel(3);
  const struct {
    const char* file;
    std::function<void()> load;
    const char* why = "";  // part of the message, when one is given
  } cases[] = {
      {"w1m10p0.txt", [&] { flow->massMat(0, 3); }},
      {"w1m10p2.txt", [&] { flow->massMat(2, 3); }, "line 2: 'abc' is not a number"},
      {"w1m10p4.txt", [&] { flow->massMat(4, 3); }},
      {"w1m10p6.txt", [&] { flow->massMat(6, 3); },
       "line 2: '-3.05\\x00e-38\\x1b[2J' is not a number."},
      {"w1m10z3.000000_p0_.txt", [&] { flow->stiffFracMat_New(3.0f, 3, 0, false); }},
  };
  for (const auto& c : cases) {
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    try {
      c.load();
      ADD_FAILURE() << c.file << ": no exception";
    } catch (const cimg_library::CImgIOException& e) {
      EXPECT_NE(std::string(e.what()).find(c.file), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.why), std::string::npos) << e.what();
    }
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
  }
}

TEST(HighOrderRegul, KeysWithoutAFormWarnAndAddNothing) {
  const struct {
    bool divFree;
    int regul;
  } cases[] = {{false, 6}, {true, 2}, {true, 3}, {true, 4}, {true, 6}, {false, 7}};
  for (const auto& c : cases) {
    const int key = (c.divFree ? 20 : 10) + c.regul;
    auto flow = makeFlow(c.divFree, c.regul, 1.0);
    flow->setLevel(2);
    std::vector<double> x(32, 1.0), g(32, 0.25);
    double v = -1;
    const std::string out = stdoutOf([&] { v = flow->addHighOrderRegul(x.data(), g.data()); });
    EXPECT_EQ(out, "--- " + std::to_string(key) +
                       "carefull, no regularization label correspondance ... \n");
    EXPECT_EQ(v, 0.0);
    for (double gi : g) ASSERT_EQ(gi, 0.25) << "key " << key;
  }
  // Weight 0: the key is printed and nothing is added.
  auto flow = makeFlow(false, 1, 0.0);
  flow->setLevel(2);
  stdoutOf([&] { flow->setMatrices(); });
  std::vector<double> x(32, 1.0), g(32, 0.25);
  double v = -1;
  EXPECT_EQ(stdoutOf([&] { v = flow->addHighOrderRegul(x.data(), g.data()); }), "--- 11");
  EXPECT_EQ(v, 0.0);
  for (double gi : g) ASSERT_EQ(gi, 0.25);
}

// Matrices of another level (or none) are refused rather than read out of bounds.
TEST(HighOrderRegul, MatricesOfAnotherLevelAreRefused) {
  auto flow = makeFlow(false, 1, 1.0);
  flow->setLevel(2);
  std::vector<double> x(2 * 64, 1.0), g(2 * 64, 0.0);
  testing::internal::CaptureStderr();
  EXPECT_THROW(stdoutOf([&] { flow->addHighOrderRegul(x.data(), g.data()); }),
               cimg_library::CImgArgumentException);
  stdoutOf([&] { flow->setMatrices(); });
  flow->setLevel(3);
  EXPECT_THROW(stdoutOf([&] { flow->addHighOrderRegul(x.data(), g.data()); }),
               cimg_library::CImgArgumentException);
  testing::internal::GetCapturedStderr();
}

TEST(BandRidge, PenalisesTheSelectedBandsOnly) {
  const int lvl = 3, D = 8;
  const CImg<double> block = testutil::randomNormalImage(D, D, 2, 17);
  std::vector<double> x(block.begin(), block.end());
  auto flow = makeFlow(false, 6, 0.5);
  // Default range: every coefficient, ½·gamma·Σx², g += gamma·x.
  std::vector<double> g(x.size(), 1.0);
  double v = 0;
  EXPECT_EQ(stdoutOf([&] { v = flow->addFracDivFreeRegul(lvl, x.data(), g.data()); }), "+++");
  double ss = 0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    ss += x[i] * x[i];
    EXPECT_DOUBLE_EQ(g[i], 1.0 + 0.5 * x[i]);
  }
  EXPECT_NEAR(v, 0.25 * ss, 1e-12 * ss);
  // Empty range.
  flow->setRange(10, 5);
  std::vector<double> g2(x.size(), 1.0);
  stdoutOf([&] { v = flow->addFracDivFreeRegul(lvl, x.data(), g2.data()); });
  EXPECT_EQ(v, 0.0);
  for (double gi : g2) ASSERT_EQ(gi, 1.0);
  // Bands of half-length sqrt((32/2^sx)² + (32/2^sy)²) <= 12: sx, sy >= 2 (indices >= 4).
  flow->setRange(0, 12);
  std::vector<double> g3(x.size(), 0.0);
  stdoutOf([&] { v = flow->addFracDivFreeRegul(lvl, x.data(), g3.data()); });
  double sel = 0;
  for (int p = 0; p < 2; ++p)
    for (int r = 0; r < D; ++r)
      for (int q = 0; q < D; ++q) {
        const int i = p * D * D + r * D + q;
        const bool in = q >= 4 && r >= 4;
        if (in) sel += x[i] * x[i];
        EXPECT_EQ(g3[i], in ? 0.5 * x[i] : 0.0);
      }
  EXPECT_NEAR(v, 0.25 * sel, 1e-12 * sel);
}

TEST(FractionalPrior, OrdersWithoutTermsAddNothing) {
  std::vector<double> x(16, 1.0), g(16, 0.5);
  double v = -1;
  // Series with zeta >= 2 (-z 7, H = −4): K < 0, no term.
  auto series = makeFlow(true, 6, 1.0, 7.0, true);
  series->setLevel(2);
  stdoutOf([&] { series->setFracMatrices_New(); });
  EXPECT_EQ(stdoutOf([&] { v = series->addFracGaussPrior_New(x.data(), g.data()); }), "***");
  EXPECT_EQ(v, 0.0);
  // Exact with zeta = 1 (-z 3): the order 2(1 − zeta) is 0, the operator gives zeros.
  auto exact = makeFlow(true, 6, 1.0, 3.0, false);
  exact->setLevel(2);
  EXPECT_EQ(stdoutOf([&] { v = exact->addFracGaussPrior_New(x.data(), g.data()); }), "****");
  EXPECT_EQ(v, 0.0);
  for (double gi : g) ASSERT_EQ(gi, 0.5);
}
