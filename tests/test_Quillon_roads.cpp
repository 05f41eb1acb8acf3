// WavOpticalFlow estimation roads: the gradient of every cost against finite
// differences, motion recovery on a synthetic pair, and the edge cases of the drivers.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <fstream>
#include <iostream>
#include <limits>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "Quillon.h"
#include "Quillon_meanMotion.h"
#include "Quillon_regulTypes.h"
#include "estimator_test_util.h"
#include "image_test_util.h"
#include "Tessary.h"
#include "Tessary_fieldOp.h"
#include "Tessary_io.h"

// Every operator new of this executable, counted while gCountNews is set: the images of
// the image library are allocated through it.
namespace {
bool gCountNews = false;
long gNews = 0;
void* countedNew(std::size_t n) {
  if (gCountNews) ++gNews;
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
}  // namespace
void* operator new(std::size_t n) { return countedNew(n); }
void* operator new[](std::size_t n) { return countedNew(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
// The nothrow forms too, so that every allocation and its release meet the same pair (a
// sanitizer's own nothrow new[] released by the free above is a mismatch).
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  if (gCountNews) ++gNews;
  return std::malloc(n ? n : 1);
}
void* operator new[](std::size_t n, const std::nothrow_t& t) noexcept { return operator new(n, t); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace {

// Opens the protected members to the tests.
class Roads : public WavOpticalFlow {
 public:
  using WavOpticalFlow::WavOpticalFlow;
  // Readies direct evaluations at level l as the drivers do (prepareLevel: weights from the
  // mask, the level's weight and matrices); returns the number of variables: the level block,
  // then the mean motion where the road estimates one.
  int atLevel(int l) {
    prepareLevel(l);
    nCoeff = (1 << (n0h + l - nDecomp)) * (1 << (n0w + l - nDecomp));
    return levelVariables(l);
  }
  // The level block x becomes the one the mean motion's run holds.
  void holdBlock(const std::vector<double>& x) {
    const int q = 1 << (n0h + currentLvl - nDecomp), r = 1 << (n0w + currentLvl - nDecomp);
    deltatheta.assign(x.data(), q, r, coefficientPlanes(), 1);
    holdBasisField();
  }
  // The joint run's mean motion moves as a coarse coefficient (its variable's scale).
  void moveMeanAsCoefficient(bool free) { meanFree = free; }
  void setMean(double u0, double v0) {
    UVmean[0] = u0;
    UVmean[1] = v0;
  }
  const CImg<double>& meanWeights() const { return MeanWeights; }
  // Names of the coefficient files read so far, in name order (each is read at its first use
  // and kept); forgetFiles makes the next level read its files again.
  std::vector<std::string> filesRead() const {
    std::vector<std::string> names;
    for (const auto& file : coefficientValues) names.push_back(file.first);
    return names;
  }
  void forgetFiles() { coefficientValues.clear(); }
  int planes() const { return (divFree && !fraction) ? 1 : 2; }
  bool defaultRoad() const { return divFree || fraction; }
  double cost(const double* x, double* g) {
    return defaultRoad() ? lbfgs_eval_CostFunctionFracDivFree(x, g)
                         : lbfgs_eval_CostFunction(x, g);
  }
  void setField(const double* x, int l) {
    defaultRoad() ? setUVFracDivFree(x, l) : setUV(x, l);
  }
  double& weight() { return gamma; }
  double firstStep() const { return paramTheta.first_step; }
  const double* mean() const { return UVmean; }
  double frameArea() const { return static_cast<double>(dimW) * dimH; }
  const CImg<double>& uv() const { return UV; }
  const CImg<double>& coeffs() const { return theta; }
  const CImg<double>& block() const { return deltatheta; }
  int level() const { return currentLvl; }
};

// A smooth random texture on [0, 1].
CImg<double> texture(int N, unsigned seed) {
  CImg<double> t = testutil::randomNormalImage(N, N, 1, seed);
  t.blur(2.0f, 1u, true);
  return t.normalize(0, 1);
}

// A smooth divergence-free field of RMS `rms` pixels (long wavelengths only).
CImg<double> divFreeField(int N, double rms) {
  CImg<double> uv(N, N, 2, 1, 0.0);
  testing::internal::CaptureStdout();
  fourierBrownianSampling(uv, -1.0, N / 4.0, N, true);
  testing::internal::GetCapturedStdout();
  return uv * (rms / std::sqrt(uv.get_sqr().mean() * 2));
}

// RMS of the end-point error (or of the field, against zero) away from a margin.
double rmsEndPoint(const CImg<double>& uv, const CImg<double>& truth, int margin) {
  double s = 0;
  int n = 0;
  for (int y = margin; y < uv.height() - margin; ++y)
    for (int x = margin; x < uv.width() - margin; ++x) {
      const double du = uv(x, y, 0) - (truth.is_empty() ? 0 : truth(x, y, 0));
      const double dv = uv(x, y, 1) - (truth.is_empty() ? 0 : truth(x, y, 1));
      s += du * du + dv * dv;
      ++n;
    }
  return std::sqrt(s / n);
}

// The pair (I0, I1) with I1 warped by `uv` onto I0: I1(x + uv(x)) = I0(x).
struct Pair {
  CImg<double> I0, I1;
};
Pair warpedPair(const CImg<double>& tex, const CImg<double>& uv) {
  Pair p;
  p.I1 = tex;
  Recal_spline(p.I0, tex, uv, 3, 0);
  return p;
}

using Road = WavOpticalFlow::Road;
const char* roadName(Road r) {
  switch (r) {
    case Road::Standard: return "standard";
    case Road::DivergenceFree: return "divergence-free";
    case Road::Fractional: return "fractional";
    default: return "fractional+Leray";
  }
}

// An estimator of the road on the pair, Neumann border, no smoothing.
Roads* makeRoad(Road road, const Pair& p, const CImg<double>& mask, int nD, int nE, int regul,
                double gamma, bool approx = false, int nI = 0,
                const CImg<double>& truth = CImg<double>(), double zeta = -1.0) {
  testutil::EstimatorSpec s;
  s.I0 = p.I0;
  s.I1 = p.I1;
  s.mask = mask;
  s.truth = truth;
  s.levels = nD;
  s.estimated = nE;
  s.initialised = nI;
  s.prior(regul, gamma, 2 * zeta + 1, approx);
  s.periodic = false;
  s.shortForm = road == Road::Standard;
  s.divFree = road != Road::Fractional;
  s.fractional = road == Road::Fractional || road == Road::FractionalLeray;
  return s.build<Roads>();
}

// Largest difference between the gradient and central finite differences of the cost
// at x, relative to the largest gradient entry; also that largest entry.
struct GradCheck {
  double relErr = 0, maxG = 0;
};
GradCheck checkGradient(Roads& o, const std::vector<double>& x, double h) {
  const int n = static_cast<int>(x.size());
  std::vector<double> g(n), gd(n), xp = x;
  o.cost(x.data(), g.data());
  GradCheck c;
  for (double v : g) c.maxG = std::max(c.maxG, std::abs(v));
  double err = 0;
  for (int i = 0; i < n; ++i) {
    xp[i] = x[i] + h;
    const double fp = o.cost(xp.data(), gd.data());
    xp[i] = x[i] - h;
    const double fm = o.cost(xp.data(), gd.data());
    xp[i] = x[i];
    err = std::max(err, std::abs((fp - fm) / (2 * h) - g[i]));
  }
  c.relErr = err / c.maxG;
  return c;
}

std::vector<double> randomVector(int n, double amp, unsigned seed) {
  std::mt19937 gen(seed);
  std::normal_distribution<double> d(0.0, amp);
  std::vector<double> v(n);
  for (double& e : v) e = d(gen);
  return v;
}

// The 32² pair of the gradient checks and a weight image with a hole and zeros.
Pair smallPair() {
  const CImg<double> tex = texture(32, 5);
  return warpedPair(tex, divFreeField(32, 0.5));
}
CImg<double> smallWeights() {
  CImg<double> w = testutil::randomNormalImage(32, 32, 1, 9).abs().cut(0, 1);
  w.draw_rectangle(10, 12, 17, 20, &(const double&)0.0);
  return w;
}

// The working directory moved to a new temporary directory for the scope (the drivers
// write their diagnostic files in the working directory), removed at its end.
class InTempDir {
 public:
  InTempDir() {
    EXPECT_NE(mkdtemp(dir_), nullptr);
    EXPECT_NE(getcwd(cwd_, sizeof cwd_), nullptr);
    EXPECT_EQ(chdir(dir_), 0);
  }
  ~InTempDir() {
    EXPECT_EQ(chdir(cwd_), 0);
    const std::string rm = std::string("rm -rf ") + dir_;
    EXPECT_EQ(std::system(rm.c_str()), 0);
  }
  bool has(const std::string& file) const {
    return static_cast<bool>(std::ifstream(std::string(dir_) + "/" + file));
  }

 private:
  char dir_[32] = "/tmp/quillon_roads_XXXXXX";
  char cwd_[4096] = {};
};

// Runs a road to its end; returns the field and what was printed. With `files`, those
// of the listed files that the run did not write are replaced by "".
struct RoadRun {
  CImg<double> uv;
  std::string out;
};
RoadRun runRoad(Roads& o, const CImg<double>& UV0 = CImg<double>(), double delta = 1e-4,
                std::vector<std::string>* files = nullptr) {
  InTempDir tmp;
  RoadRun r;
  // Each run starts as in a new process: the default road leaves standard output in
  // scientific notation.
  std::cout.unsetf(std::ios::floatfield);
  testing::internal::CaptureStdout();
  r.uv = o.defaultRoad() ? o.solveFracDivFree(delta, UV0) : o.solve(delta, UV0, false, false);
  r.out = testing::internal::GetCapturedStdout();
  if (files)
    for (std::string& f : *files) f = tmp.has(f) ? f : "";
  return r;
}

struct GradCase {
  Road road;
  int regul;
  bool approx;  // series form of the fractional prior
  bool prior;   // a prior acts at the level checked
  bool meanFree = false;  // the mean motion's variable on the fractional operator's scale
};

// Largest |a − b| over largest |a|.
double relDiff(const std::vector<double>& a, const std::vector<double>& b) {
  double d = 0, m = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    d = std::max(d, std::abs(a[i] - b[i]));
    m = std::max(m, std::abs(a[i]));
  }
  return d / m;
}

// One table over road × regulariser × weighting: the gradient of every cost is the
// gradient of the cost as it is computed (the data term and the regulariser in the same
// units; on the fractional roads the mean motion's variable on either of its scales), at a
// tiny field (about 2e-7 px), on a 32² pair with the Neumann border. The clamped border makes
// the cost one-sidedly curved at the zero field, so the central differences lose accuracy
// linearly in the step: the step is kept at 2e-9.
TEST(QuillonRoads, GradientMatchesFiniteDifferences) {
  const Pair p = smallPair();
  const CImg<double> weights = smallWeights();
  const std::vector<GradCase> cases = {
      {Road::Standard, 0, false, false},        {Road::Standard, 1, false, true},
      {Road::Standard, 2, false, true},         {Road::Standard, 3, false, true},
      {Road::Standard, 4, false, true},         {Road::Standard, 5, false, true},
      {Road::Standard, 6, false, false},        {Road::DivergenceFree, 0, false, false},
      {Road::DivergenceFree, 1, false, true},   {Road::DivergenceFree, 5, false, true},
      {Road::DivergenceFree, 6, true, true},    {Road::DivergenceFree, 6, false, true},
      {Road::Fractional, 0, false, false},      {Road::Fractional, 1, false, true},
      {Road::FractionalLeray, 0, false, false}, {Road::FractionalLeray, 1, false, true},
      {Road::Fractional, 1, false, true, true}, {Road::FractionalLeray, 0, false, false, true}};
  InTempDir tmp;  // the fractional matrices leave a picture of their band mask
  const int nD = 5, l = 3;  // the prior of the default road acts on this level
  for (const GradCase& k : cases) {
    for (bool weighted : {false, true}) {
      const std::string what = std::string(roadName(k.road)) + " r=" + std::to_string(k.regul) +
                               (k.approx ? " series" : "") + (weighted ? " weighted" : "") +
                               (k.meanFree ? " free mean" : "");
      // The fractional prior reads the connection coefficients of -z -1.66667.
      const double zeta = k.road == Road::DivergenceFree ? (-1.66667 - 1) / 2 : -1.0;
      std::unique_ptr<Roads> o(makeRoad(k.road, p, weighted ? weights : CImg<double>(), nD, nD,
                                        k.regul, k.prior ? 1.0 : 0.0, k.approx, 0, CImg<double>(),
                                        zeta));
      testing::internal::CaptureStdout();
      const int n = o->atLevel(l);
      o->moveMeanAsCoefficient(k.meanFree);
      const std::vector<double> x = randomVector(n, 1e-9, 3);
      if (k.prior) {
        // Weigh the prior so that its gradient is as large as the data term's.
        std::vector<double> g1(n), g0(n);
        o->cost(x.data(), g1.data());
        o->weight() = 0;
        o->cost(x.data(), g0.data());
        double d = 0, m = 0;
        for (int i = 0; i < n; ++i) {
          d = std::max(d, std::abs(g1[i] - g0[i]));
          m = std::max(m, std::abs(g0[i]));
        }
        o->weight() = d > 0 ? m / d : 1.0;
        o->cost(x.data(), g1.data());
        EXPECT_GT(relDiff(g1, g0), 0.3) << what << ": the prior hardly acts";
      }
      const GradCheck c = checkGradient(*o, x, 2e-9);
      testing::internal::GetCapturedStdout();
      EXPECT_LT(c.relErr, 1e-6) << what << " max |g| " << c.maxG;
      EXPECT_GT(c.maxG, 1e-4) << what;
    }
  }
}

// The mean motion's cost, with a level block held: its gradient is the derivative of its
// value, on every road that estimates it, weighted or not (Neumann border); the band along
// the frame's edges weighs nothing.
TEST(QuillonRoads, MeanMotionGradientMatchesFiniteDifferences) {
  const Pair p = smallPair();
  for (Road road : {Road::DivergenceFree, Road::Fractional, Road::FractionalLeray}) {
    for (bool weighted : {false, true}) {
      const std::string what = std::string(roadName(road)) + (weighted ? " weighted" : "");
      std::unique_ptr<Roads> o(
          makeRoad(road, p, weighted ? smallWeights() : CImg<double>(), 5, 5, 0, 0.0));
      testing::internal::CaptureStdout();
      const int n = o->atLevel(3);
      o->holdBlock(randomVector(n, 1e-9, 4));
      testing::internal::GetCapturedStdout();
      // At a tiny field, as in the table above: the gradient takes the derivative of the warped
      // image, which is the derivative of the warp only for a shift of whole pixels.
      const double m[2] = {2e-7, -1e-7}, h = 2e-9;
      double g[2], gd[2];
      o->meanCost(m, g);
      for (int i = 0; i < 2; ++i) {
        double mp[2] = {m[0], m[1]}, mm[2] = {m[0], m[1]};
        mp[i] += h;
        mm[i] -= h;
        const double d = (o->meanCost(mp, gd) - o->meanCost(mm, gd)) / (2 * h);
        EXPECT_NEAR(d, g[i], 1e-5 * (std::abs(g[0]) + std::abs(g[1]))) << what << " " << i;
      }
      EXPECT_GT(std::abs(g[0]) + std::abs(g[1]), 1e-6) << what;
      const CImg<double>& w = o->meanWeights();
      EXPECT_EQ(w(0, 0), 0.0) << what;
      EXPECT_EQ(w(31, 16), 0.0) << what;
      EXPECT_EQ(w(16, 3), 0.0) << what;
      if (!weighted) {
        EXPECT_EQ(w(16, 16), 1.0) << what;
      }
    }
  }
}

// The band of the mean's weights: every pixel within the margin of the frame's edges or of a
// pixel of weight 0 is left out, the rest keeps its weight; a band that would leave nothing
// leaves the weights as they are.
TEST(QuillonRoads, MeanWeightsLeaveOutABandAlongEdgesAndGaps) {
  CImg<double> w(20, 16, 1, 1, 0.5);
  w(12, 5) = 0;
  const CImg<double> band = quillon::meanWeights(w, 20, 16, 2);
  cimg_forXY(band, x, y) {
    const bool nearEdge = x < 2 || y < 2 || x > 17 || y > 13;
    const bool nearGap = std::abs(x - 12) <= 2 && std::abs(y - 5) <= 2;
    EXPECT_EQ(band(x, y), nearEdge || nearGap ? 0.0 : 0.5) << x << "," << y;
  }
  const CImg<double> ones = quillon::meanWeights(CImg<double>(), 20, 16, 3);
  EXPECT_EQ(ones.sum(), 14.0 * 10.0);
  EXPECT_EQ(quillon::meanWeights(w, 20, 16, 8).sum(), w.sum());
}

// Both roads on one 128² pair: a smooth texture warped by a divergence-free field of
// RMS 1 px. Standard road: levels 0 to 4; default road: levels 1 to 4; no prior.
TEST(QuillonRoads, RecoverDivergenceFreeMotion) {
  const int N = 128, margin = 30;
  const CImg<double> truth = divFreeField(N, 1.0);
  const Pair p = warpedPair(texture(N, 11), truth);
  const double fieldRms = rmsEndPoint(truth, CImg<double>(), margin);
  std::unique_ptr<Roads> standard(makeRoad(Road::Standard, p, CImg<double>(), 7, 4, 0, 0.0));
  const RoadRun s = runRoad(*standard);
  const double epeStandard = rmsEndPoint(s.uv, truth, margin);
  std::unique_ptr<Roads> divFree(makeRoad(Road::DivergenceFree, p, CImg<double>(), 7, 4, 0, 0.0));
  const RoadRun d = runRoad(*divFree);
  const double epeDefault = rmsEndPoint(d.uv, truth, margin);
  std::printf("field RMS %.4f px; RMS end-point error: standard %.4f px, default %.4f px\n",
              fieldRms, epeStandard, epeDefault);
  EXPECT_LT(epeStandard, 0.25 * fieldRms);
  EXPECT_LT(epeDefault, 0.25 * fieldRms);
}

bool contains(const std::string& s, const std::string& what) {
  return s.find(what) != std::string::npos;
}

// A uniform motion is divergence-free but no periodic stream function, and no fractional
// integral, holds it: the mean motion is estimated beside the coefficients on those roads. A
// translation and a vortex carried by a mean flow, on a 64² pair, are recovered on every road.
TEST(QuillonRoads, MeanMotionIsRecoveredOnEveryRoad) {
  const int N = 64, margin = 8;
  CImg<double> translation(N, N, 2, 1);
  translation.get_shared_slice(0).fill(1.3);
  translation.get_shared_slice(1).fill(-0.7);
  // A Gaussian vortex of stream function 2·s·exp(−r²/2s²) carried by (0.9, 0.6).
  CImg<double> vortex(N, N, 2, 1);
  const double s = 8;
  cimg_forXY(vortex, x, y) {
    const double dx = x - N / 2.0, dy = y - N / 2.0;
    const double e = 2 * std::exp(-(dx * dx + dy * dy) / (2 * s * s));
    vortex(x, y, 0) = 0.9 - dy / s * e;
    vortex(x, y, 1) = 0.6 + dx / s * e;
  }
  const CImg<double> tex = texture(N, 31);
  for (const auto& [truth, what] : {std::pair{&translation, "translation"},
                                     std::pair{&vortex, "vortex in a mean flow"}}) {
    const Pair p = warpedPair(tex, *truth);
    const double fieldRms = rmsEndPoint(*truth, CImg<double>(), margin);
    for (Road road : {Road::Standard, Road::DivergenceFree, Road::FractionalLeray,
                      Road::Fractional}) {
      std::unique_ptr<Roads> o(makeRoad(road, p, CImg<double>(), 6, 6, 0, 0.0));
      const RoadRun r = runRoad(*o);
      const double epe = rmsEndPoint(r.uv, *truth, margin);
      std::printf("%s, %s road: RMS end-point error %.4f px (field RMS %.3f px)\n", what,
                  roadName(road), epe, fieldRms);
      EXPECT_LT(epe, 0.05 * fieldRms) << what << " on the " << roadName(road) << " road";
      // The curl of a periodic stream function has no mean: that road must keep the run with
      // the mean motion. The fractional bases' coarsest scale can move the field as a whole.
      if (road == Road::DivergenceFree) {
        EXPECT_TRUE(contains(r.out, "kept the run with the mean motion")) << what;
      }
    }
  }
}

// A pair that is not periodic (a window of a larger texture, its edges unmatched), moved by
// a vortex without mean motion, on the periodic border the program uses by default: the
// seam where the border joins the opposite edges gives the coefficients a residual to fit,
// and no uniform motion may come out of it. Where the run with a mean motion ends at no
// clearly lower cost than the run without, the run without it, and its field, come back.
TEST(QuillonRoads, NonPeriodicPairWithoutMeanMotionGivesNoMean) {
  const int N = 64, big = 96, off = 16;
  const CImg<double> tex = texture(big, 41);
  CImg<double> vortex(big, big, 2, 1);
  const double s = 10;
  cimg_forXY(vortex, x, y) {
    const double dx = x - big / 2.0, dy = y - big / 2.0;
    const double e = 1.5 * std::exp(-(dx * dx + dy * dy) / (2 * s * s));
    vortex(x, y, 0) = -dy / s * e;
    vortex(x, y, 1) = dx / s * e;
  }
  const Pair whole = warpedPair(tex, vortex);
  const Pair p{whole.I0.get_crop(off, off, off + N - 1, off + N - 1),
               whole.I1.get_crop(off, off, off + N - 1, off + N - 1)};
  for (Road road : {Road::DivergenceFree, Road::Fractional, Road::FractionalLeray}) {
    testutil::EstimatorSpec spec;
    spec.I0 = p.I0;
    spec.I1 = p.I1;
    spec.z = -3;
    spec.divFree = road != Road::Fractional;
    spec.fractional = road != Road::DivergenceFree;
    std::unique_ptr<Roads> o(spec.build<Roads>());
    const RoadRun r = runRoad(*o);
    const double fieldMean[2] = {r.uv.get_shared_slice(0).mean(),
                                 r.uv.get_shared_slice(1).mean()};
    std::printf("%s road: mean motion (%.4f, %.4f) px, field's mean (%.2g, %.2g) px\n",
                roadName(road), o->mean()[0], o->mean()[1], fieldMean[0], fieldMean[1]);
    EXPECT_LT(std::abs(o->mean()[0]), 0.01) << roadName(road);
    EXPECT_LT(std::abs(o->mean()[1]), 0.01) << roadName(road);
    // The run with the mean motion ends at a clearly lower cost on the fractional road alone,
    // whose levels without it stall here; its mean is then a few thousandths of a pixel.
    if (road == Road::Fractional) continue;
    EXPECT_TRUE(contains(r.out, "kept the run without a mean motion: final cost "))
        << roadName(road) << "\n" << r.out;
    EXPECT_TRUE(contains(r.out, "mean motion (U0, V0) = (0.000000, 0.000000) pixels\n"))
        << roadName(road);
    // The divergence-free field has no mean of its own: any would be the discarded run's.
    if (road == Road::DivergenceFree) {
      EXPECT_LT(std::abs(fieldMean[0]), 1e-9);
      EXPECT_LT(std::abs(fieldMean[1]), 1e-9);
    }
  }
}

// A pair on which the fractional road (-frac 1) once fell to a near-zero field, worse than
// answering 0: 256² particles (about 0.03 a pixel, standard deviation 0.7 to 1.1 pixel) moved
// by a Taylor–Green array of 32-pixel cells (2 pixels at most), noise of 0.03 on each image.
// With the mean motion in one run with the coefficients, on the scale of the coarsest ones,
// the first trial step of the finer levels was far too long and each ended at its start.
TEST(QuillonRoads, FractionalRoadRecoversTaylorGreenParticles) {
  const std::string dir = TEST_DATA_DIR;
  CImg<double> I0, I1, mask, uv0, uvt;
  int ox = 0, oy = 0;
  testing::internal::CaptureStdout();
  WavOpticalFlow::prepareInputImg(loadIm((dir + "/particles_taylorGreen_256_I0.pgm").c_str()),
                                  loadIm((dir + "/particles_taylorGreen_256_I1.pgm").c_str()),
                                  CImg<double>(), CImg<double>(), CImg<double>(), CImg<double>(),
                                  I0, I1, mask, uv0, uvt, ox, oy);
  testing::internal::GetCapturedStdout();
  const int N = 256;
  ASSERT_EQ(I0.width(), N);
  CImg<double> truth(N, N, 2, 1);
  const double k = 2 * 3.141592653589793 / 64;
  cimg_forXY(truth, x, y) {
    truth(x, y, 0) = 2 * std::sin(k * x) * std::cos(k * y);
    truth(x, y, 1) = -2 * std::cos(k * x) * std::sin(k * y);
  }
  testutil::EstimatorSpec spec;  // the program's defaults, with -frac 1
  spec.I0 = I0;
  spec.I1 = I1;
  spec.mask = mask;
  spec.fractional = true;
  std::unique_ptr<Roads> o(spec.build<Roads>());
  const RoadRun r = runRoad(*o);
  const double epe = rmsEndPoint(r.uv, truth, 30), rms = rmsEndPoint(truth, CImg<double>(), 30);
  std::printf("RMS end-point error %.4f px (field RMS %.3f px)\n", epe, rms);
  EXPECT_LT(epe, 0.25 * rms);
}

// How many lines of a run's log hold `what`.
int countOf(const std::string& log, const std::string& what) {
  int n = 0;
  for (size_t k = log.find(what); k != std::string::npos; k = log.find(what, k + 1)) ++n;
  return n;
}

// What a camera adds to a particle pair besides the motion: a share `lost` of the particles
// in one frame only (entering or leaving the light sheet), each particle's brightness
// changing by up to `flicker` (a share) between the frames, the second frame `gain` times
// brighter, and noise of standard deviation `noise` on each frame (on the [0, 1] scale).
struct Floor {
  double lost = 0, flicker = 0, gain = 1, noise = 0;
};

// Particle images as a camera takes them: Gaussian spots (standard deviation 0.5 to 0.8 pixel,
// 0.03 a pixel, brightness 0.5 to 1) at their own positions in each frame, the second frame's
// moved by motion(x, y) (pixels, at the particle's place in the first), on a field of view
// larger than the N×N frame, which is its middle: the pair is not periodic. Both frames mapped
// together onto [0, 1], then the floor's noise added.
template <class Motion>
Pair cameraPair(int N, Motion motion, unsigned seed, const Floor& f = Floor{}) {
  std::mt19937 gen(seed), floorGen(seed + 7919);
  auto uniform = [](std::mt19937& g, double lo, double hi) {
    return lo + (hi - lo) * (g() + 0.5) / 4294967296.0;
  };
  const int margin = 16, side = N + 2 * margin;
  CImg<double> I0(N, N, 1, 1, 0.0), I1(N, N, 1, 1, 0.0);
  const int count = static_cast<int>(0.03 * side * side);
  for (int k = 0; k < count; ++k) {
    const double px = uniform(gen, 0, side) - margin, py = uniform(gen, 0, side) - margin;
    const double s = uniform(gen, 0.5, 0.8), a = uniform(gen, 0.5, 1.0);
    const auto [u, v] = motion(px, py);
    double a0 = a, a1 = a * f.gain;
    if (f.lost > 0 && uniform(floorGen, 0, 1) < f.lost) (uniform(floorGen, 0, 1) < 0.5 ? a0 : a1) = 0;
    if (f.flicker > 0) a1 *= 1 + uniform(floorGen, -f.flicker, f.flicker);
    for (auto [im, cx, cy, b] : {std::tuple{&I0, px, py, a0}, std::tuple{&I1, px + u, py + v, a1}})
      for (int y = std::max(0, static_cast<int>(cy) - 4); y <= std::min(N - 1, static_cast<int>(cy) + 5); ++y)
        for (int x = std::max(0, static_cast<int>(cx) - 4); x <= std::min(N - 1, static_cast<int>(cx) + 5); ++x)
          (*im)(x, y) += b * std::exp(-((x - cx) * (x - cx) + (y - cy) * (y - cy)) / (2 * s * s));
  }
  const double hi = std::max(I0.max(), I1.max());
  Pair p{I0 / hi, I1 / hi};
  if (f.noise > 0) {
    p.I0 += testutil::randomNormalImage(N, N, 1, seed + 1) * f.noise;
    p.I1 += testutil::randomNormalImage(N, N, 1, seed + 2) * f.noise;
  }
  return p;
}

// A particle pair translated by (u, v), without a floor.
Pair particlePair(int N, double u, double v, unsigned seed) {
  return cameraPair(N, [u, v](double, double) { return std::pair{u, v}; }, seed);
}

// On particle images a shift beyond a particle's size costs about as much as none. The
// standard road's first trial step once moved the field by about the frame's side, and on
// such pairs it was accepted: the run ended with uniform fields of tens to hundreds of pixels.
// Translations beyond the particles' size, on several draws, are recovered on the standard
// road; the mean motion of the others starts at the cross-correlation peak.
TEST(QuillonRoads, ParticleTranslationsBeyondTheParticlesSize) {
  const int N = 64;
  struct Case {
    double u, v;
    unsigned seed;
    bool reached;  // a uniform motion fitted from no motion ends at the peak's fit too
  };
  for (const Case& c : {Case{1.5, -1.1, 1, true}, Case{-1.3, -1.4, 2, true},
                        Case{4.0, 2.5, 3, false}, Case{-5.5, 3.0, 4, true},
                        Case{-2.0, -7.5, 5, false}, Case{11.0, -3.0, 6, false}}) {
    const Pair p = particlePair(N, c.u, c.v, c.seed);
    CImg<double> truth(N, N, 2, 1);
    truth.get_shared_slice(0).fill(c.u);
    truth.get_shared_slice(1).fill(c.v);
    for (Road road : {Road::Standard, Road::DivergenceFree}) {
      testutil::EstimatorSpec spec;
      spec.I0 = p.I0;
      spec.I1 = p.I1;
      spec.shortForm = road == Road::Standard;
      std::unique_ptr<Roads> o(spec.build<Roads>());
      const RoadRun r = runRoad(*o);
      // Away from the band that particles enter or leave. Between the particles the field is
      // the basis's interpolation, which no prior smooths here: its mean is the motion found.
      const int margin = static_cast<int>(std::ceil(std::max(std::abs(c.u), std::abs(c.v)))) + 2;
      const CImg<double> inner = r.uv.get_crop(margin, margin, 0, N - 1 - margin, N - 1 - margin, 1);
      const double du = inner.get_shared_slice(0).mean() - c.u;
      const double dv = inner.get_shared_slice(1).mean() - c.v;
      const double epe = rmsEndPoint(r.uv, truth, margin);
      std::printf("(%.1f, %.1f) px, draw %u, %s road: mean off by (%.4f, %.4f) px, RMS end-point "
                  "error %.4f px\n", c.u, c.v, c.seed, roadName(road), du, dv, epe);
      const std::string what = "(" + std::to_string(c.u) + ", " + std::to_string(c.v) +
                               "), draw " + std::to_string(c.seed) + ", " + roadName(road);
      EXPECT_LT(std::hypot(du, dv), 0.1) << what;
      EXPECT_LT(epe, 0.5) << what;
      // A uniform motion fitted from the clear peak removes most of the cost of no motion:
      // that settles the mean motion, and the run without one is left out.
      // Where a uniform motion fitted from no motion reaches the peak's fit too, the run starts
      // from no motion, as every run did before the peak was searched; elsewhere at the fit.
      if (road == Road::DivergenceFree) {
        EXPECT_TRUE(contains(r.out, "the levels with a mean motion only\n")) << what;
        EXPECT_EQ(countOf(r.out, "a uniform motion would lower the cost"), 0) << what;
        EXPECT_TRUE(contains(r.out, c.reached ? "the mean motion starts at (0, 0), from where a "
                                                "uniform motion reaches it too"
                                              : "the mean motion starts at its fit"))
            << what;
      }
    }
  }
}

// A flow of particles: a vortex (speed A pixels at its radius of N/10 pixels, a Gaussian
// stream function) or a shear layer (±A pixels along x, a tanh across y of width N/16)
// carried by the mean motion (U, V).
struct ParticleFlow {
  bool shear;
  double U, V, A;
  // Where not 0, the vortex is a Lamb–Oseen vortex of this core radius (pixels), whose speed,
  // A at most, falls off as 1/r beyond the core: the whole frame turns.
  double core = 0;
  std::pair<double, double> at(int N, double x, double y) const {
    if (shear) return {U + A * std::tanh((y - N / 2.0) / (N / 16.0)), V};
    const double s = N / 10.0, dx = x - N / 2.0, dy = y - N / 2.0;
    if (core > 0) {
      // Speed (1 - exp(-r²/core²))/r, whose largest value is 0.638161/core.
      const double r = std::max(std::hypot(dx, dy), 1e-9);
      const double speed = A * core / 0.638161 * (1 - std::exp(-r * r / (core * core))) / r;
      return {U - dy / r * speed, V + dx / r * speed};
    }
    const double e = A * std::exp(0.5 - (dx * dx + dy * dy) / (2 * s * s));
    return {U - dy / s * e, V + dx / s * e};
  }
  CImg<double> field(int N) const {
    CImg<double> uv(N, N, 2, 1);
    cimg_forXY(uv, x, y) std::tie(uv(x, y, 0), uv(x, y, 1)) = at(N, x, y);
    return uv;
  }
  Pair pair(int N, unsigned seed, const Floor& f = Floor{}) const {
    return cameraPair(N, [this, N](double x, double y) { return at(N, x, y); }, seed, f);
  }
};

// The mean over the frame less `margin` pixels of the field's two components.
std::pair<double, double> innerMean(const CImg<double>& uv, int margin) {
  const int N = uv.width();
  const CImg<double> inner = uv.get_crop(margin, margin, 0, N - 1 - margin, N - 1 - margin, 1);
  return {inner.get_shared_slice(0).mean(), inner.get_shared_slice(1).mean()};
}

// A run of the program's defaults (with -frac 1 where `fractional`) on the pair; `o` keeps the
// estimator, for its mean motion.
RoadRun runDefaults(const Pair& p, std::unique_ptr<Roads>& o, bool fractional = false) {
  testutil::EstimatorSpec spec;
  spec.I0 = p.I0;
  spec.I1 = p.I1;
  spec.fractional = fractional;
  o.reset(spec.build<Roads>());
  return runRoad(*o);
}

// A clear cross-correlation peak that settles nothing (it removes less than half of the cost
// of no motion) is one side of a shear layer here. Two pixels or more from no motion, the run
// from no motion would not reach it (starting there, a 128² pair moved by (-4, 3) once ended
// tens of pixels off): the mean motion starts at the centre of the peak's spread. Nearer, a
// run from no motion reaches it, and starts there.
TEST(QuillonRoads, AClearPeakThatSettlesNothingStartsTheMeanMotionByItsDistance) {
  const int N = 128, margin = 8;
  struct Case {
    ParticleFlow flow;
    unsigned seed;
    const char* start;
  };
  for (const Case& c : {Case{{true, -4, 3, 2}, 3, "the mean motion starts at the peak's spread"},
                        Case{{true, 3, 1, 2}, 1, "within reach of (0, 0), where the mean motion "
                                                 "starts\n"}}) {
    const CImg<double> truth = c.flow.field(N);
    std::unique_ptr<Roads> o;
    const RoadRun r = runDefaults(c.flow.pair(N, c.seed), o);
    const auto [u, v] = innerMean(r.uv, margin);
    const auto [tu, tv] = innerMean(truth, margin);
    const double epe = rmsEndPoint(r.uv, truth, margin);
    std::printf("shear layer in (%g, %g): mean (%.3f, %.3f) px, truth's (%.3f, %.3f) px, RMS "
                "end-point error %.3f px\n", c.flow.U, c.flow.V, u, v, tu, tv, epe);
    EXPECT_TRUE(contains(r.out, c.start)) << r.out;
    EXPECT_LT(std::hypot(u - tu, v - tv), 0.1) << c.flow.U << ", " << c.flow.V;
    EXPECT_LT(epe, 0.3) << c.flow.U << ", " << c.flow.V;
  }
}

// Particle pairs as a camera takes them: 40 % of the particles in one frame only, their
// brightness changing by up to 20 %, the second frame 20 % brighter, noise of 0.05. That floor
// is most of the final cost, and a right mean motion lowers it by a tenth or less. What
// decides is the uniform motion that the first two levels of the run without a mean motion
// lack: none (that run goes on alone: one pass), clearly one (the mean motion joins that run
// at the third level: one pass), and between the two, both runs, the one with the mean motion
// kept when its mean is what the first (or second) level lacked. On the fractional road, whose
// coarsest scale holds part of a uniform motion, the levels that tell are the second and third.
TEST(QuillonRoads, TheFirstLevelsDecideTheMeanMotionOnPairsWithACamerasFloor) {
  const int N = 128, margin = 8;
  const Floor camera{0.4, 0.2, 1.2, 0.05};
  struct Case {
    ParticleFlow flow;
    bool fractional;
    const char* kept;
    bool twice;
  };
  for (const Case& c :
       {Case{{false, 0, 0, 3}, false, "kept the run without a mean motion: final cost ", false},
        Case{{true, 0.5, 0.3, 2}, false, "the mean motion joined it at level 3", false},
        Case{{false, 1, -0.5, 3}, false, "pixels that level 1 lacked\n", true},
        Case{{true, 0.5, 0.3, 2}, true, "the mean motion joined it at level 4", false}}) {
    const CImg<double> truth = c.flow.field(N);
    std::unique_ptr<Roads> o;
    const RoadRun r = runDefaults(c.flow.pair(N, 1, camera), o, c.fractional);
    const auto [u, v] = innerMean(r.uv, margin);
    const auto [tu, tv] = innerMean(truth, margin);
    std::printf("%s in (%g, %g): mean (%.3f, %.3f) px, truth's (%.3f, %.3f) px\n",
                c.flow.shear ? "shear layer" : "vortex", c.flow.U, c.flow.V, u, v, tu, tv);
    const std::string what = std::to_string(c.flow.U) + ", " + std::to_string(c.flow.V) +
                             (c.fractional ? ", -frac 1" : "");
    EXPECT_TRUE(contains(r.out, c.kept)) << what << "\n" << r.out;
    EXPECT_EQ(contains(r.out, "the levels again, with one\n"), c.twice) << what;
    EXPECT_LT(std::hypot(u - tu, v - tv), 0.1 + 0.05 * std::hypot(tu, tv)) << what;
    if (c.flow.U == 0 && c.flow.V == 0) {
      EXPECT_EQ(o->mean()[0], 0.0);
      EXPECT_EQ(o->mean()[1], 0.0);
    }
  }
}

// On the fractional road, whose coarse coefficients outweigh the mean motion in the joint run
// of a level, the mean stayed where the run of it alone had put it at a coarse level. From
// rest, that is the texture-weighted average of the motion there: a Lamb–Oseen vortex, which
// turns the whole frame and leaves no clear cross-correlation peak, in a mean of 4 pixels
// ended without a mean. From a shear layer's spread, the run of it alone at the second level
// slid to one side of the layer, which the first level holds little of. Now a mean of a pixel
// or more on a run from rest moves there as a coarse coefficient does, and a run from a spread
// holds its mean near the centre for two levels. Particle pairs with a floor, -frac 1.
TEST(QuillonRoads, TheFractionalRoadKeepsAMeanOfSeveralPixelsUnderAVortexOrAShearLayer) {
  struct Case {
    ParticleFlow flow;
    int N;
    unsigned seed;
    Floor camera;
    const char* start;
  };
  for (const Case& c :
       {Case{{false, -3.2, 2.4, 4, 32}, 256, 2, Floor{0.4, 0.2, 1.2, 0.05},
             "not clear; the mean motion starts at (0, 0)\n"},
        Case{{true, -3.2, 2.4, 3}, 128, 1, Floor{0.3, 0.2, 1.2, 0.03},
             "the mean motion starts at the peak's spread"}}) {
    const int margin = c.N / 8;
    const CImg<double> truth = c.flow.field(c.N);
    std::unique_ptr<Roads> o;
    const RoadRun r = runDefaults(c.flow.pair(c.N, c.seed, c.camera), o, true);
    const auto [u, v] = innerMean(r.uv, margin);
    const auto [tu, tv] = innerMean(truth, margin);
    const double epe = rmsEndPoint(r.uv, truth, margin);
    const std::string what = std::string(c.flow.shear ? "shear layer" : "vortex") + ", " +
                             std::to_string(c.N) + "²";
    std::printf("%s: mean (%.3f, %.3f) px, truth's (%.3f, %.3f) px, RMS end-point error %.3f "
                "px\n", what.c_str(), u, v, tu, tv, epe);
    EXPECT_TRUE(contains(r.out, c.start)) << what << "\n" << r.out;
    EXPECT_TRUE(contains(r.out, "kept the run with the mean motion")) << what;
    EXPECT_LT(std::hypot(u - tu, v - tv), 0.1 + 0.05 * std::hypot(tu, tv)) << what;
    EXPECT_LT(epe, 0.5) << what;
  }
}

// On the fractional road a level of a particle pair with a floor can end thousands of pixels
// away: its first trial step, on the scale of the coarsest coefficients, lands where the
// particles no longer overlap and the cost is flat. Such a level runs again from its start,
// with a first step that moves the field by one pixel, and the run ends near the truth.
TEST(QuillonRoads, ALevelThatMovesTheFieldBeyondAQuarterOfTheFrameRunsAgain) {
  const int N = 128, margin = 8;
  const ParticleFlow flow{false, -3, 2, 3};
  const CImg<double> truth = flow.field(N);
  std::unique_ptr<Roads> o;
  const RoadRun r = runDefaults(flow.pair(N, 3, Floor{0.4, 0.2, 1.2, 0.05}), o, true);
  const double epe = rmsEndPoint(r.uv, truth, margin);
  std::printf("RMS end-point error %.3f px\n", epe);
  EXPECT_TRUE(contains(r.out, "beyond a quarter of the frame: it runs again from its start, its "
                              "first step moving the field by one pixel\n"))
      << r.out;
  EXPECT_LT(epe, 0.5);
}

// A texture that repeats every 16 pixels (a grid, a fabric) correlates equally well one
// period away: its cross-correlation peak is not clear and the run starts from no motion.
// A translation within reach of that start is then settled by the uniform motion's gain
// after the first level of the run without a mean motion, which stops there: one such
// trial, then the run with the mean motion, kept without comparing.
TEST(QuillonRoads, RepeatingTextureTranslationStopsTheRunWithoutAMeanEarly) {
  const int N = 64;
  const CImg<double> tile = texture(16, 51);
  CImg<double> tex(N, N);
  cimg_forXY(tex, x, y) tex(x, y) = tile(x % 16, y % 16);
  CImg<double> uv(N, N, 2, 1);
  uv.get_shared_slice(0).fill(1.3);
  uv.get_shared_slice(1).fill(-0.7);
  Pair p = warpedPair(tex, uv);
  p.I0 += testutil::randomNormalImage(N, N, 1, 61) * 0.05;
  p.I1 += testutil::randomNormalImage(N, N, 1, 62) * 0.05;
  testutil::EstimatorSpec spec;
  spec.I0 = p.I0;
  spec.I1 = p.I1;
  std::unique_ptr<Roads> o(spec.build<Roads>());
  const RoadRun r = runRoad(*o);
  EXPECT_TRUE(contains(r.out, "times the next one: not clear; the mean motion starts at (0, 0)\n"))
      << r.out;
  const std::string trial = "a uniform motion would lower the cost";
  EXPECT_EQ(countOf(r.out, trial), 1) << r.out;
  EXPECT_LT(r.out.find(trial), r.out.find("the levels again, with a mean motion\n")) << r.out;
  EXPECT_TRUE(contains(r.out, "kept the run with the mean motion: final cost ")) << r.out;
  EXPECT_NEAR(o->mean()[0], 1.3, 0.05);
  EXPECT_NEAR(o->mean()[1], -0.7, 0.05);
}

// Pairs without a mean motion on which the run with a mean motion ends at a lower cost, but
// by less than a fifth (some 10 %: 32² smooth textures moved by divergence-free fields): the
// run without it is kept, with its field and no mean.
TEST(QuillonRoads, ARunWithAMeanEndingLowerByLessThanTheMarginIsNotKept) {
  const int N = 32;
  for (const auto& [seed, rms] : {std::pair{73u, 1.5}, std::pair{81u, 1.0}, std::pair{91u, 0.7}}) {
    const Pair p = warpedPair(texture(N, seed), divFreeField(N, rms));
    testutil::EstimatorSpec spec;
    spec.I0 = p.I0;
    spec.I1 = p.I1;
    std::unique_ptr<Roads> o(spec.build<Roads>());
    const RoadRun r = runRoad(*o);
    const std::string kept = "kept the run without a mean motion: final cost ";
    const size_t k = r.out.find(kept);
    ASSERT_NE(k, std::string::npos) << seed << "\n" << r.out;
    double without = 0, with = 0;
    ASSERT_EQ(std::sscanf(r.out.c_str() + k + kept.size(), "%lf (%lf with it)", &without, &with),
              2);
    EXPECT_LT(with, without) << seed;
    EXPECT_GT(with, 0.8 * without) << seed;
    EXPECT_EQ(o->mean()[0], 0.0) << seed;
    EXPECT_EQ(o->mean()[1], 0.0) << seed;
    EXPECT_LT(std::abs(r.uv.get_shared_slice(0).mean()), 1e-9) << seed;
  }
}

// One unit of the standard road's coefficients, in any direction, moves the field by
// sqrt(W·H) pixels RMS at every level: the first trial step of a level is that many times
// shorter than a unit, so that it moves the field by one pixel RMS, whatever the frame.
TEST(QuillonRoads, StandardRoadFirstTrialMovesTheFieldByAPixel) {
  for (const int N : {32, 64}) {
    const Pair p = warpedPair(texture(N, 21), divFreeField(N, 0.7));
    const int levels = static_cast<int>(std::log2(N));
    std::unique_ptr<Roads> o(makeRoad(Road::Standard, p, CImg<double>(), levels, 0, 0, 0.0));
    runRoad(*o);  // the optimiser's settings of the run
    for (int l = 0; l <= levels; ++l) {
      std::unique_ptr<Roads> e(makeRoad(Road::Standard, p, CImg<double>(), levels, levels, 0, 0.0));
      const int n = e->atLevel(l);
      std::vector<double> x = randomVector(n, 1.0, 40 + l);
      double norm = 0;
      for (double v : x) norm += v * v;
      for (double& v : x) v /= std::sqrt(norm);
      e->setField(x.data(), l);
      const double rms = rmsEndPoint(e->uv(), CImg<double>(), 0);
      EXPECT_NEAR(rms * o->firstStep(), 1.0, 1e-6) << N << "², level " << l;
    }
  }
}

// A 32² pair for the runs of the edge cases.
Pair edgePair() { return warpedPair(texture(32, 21), divFreeField(32, 0.7)); }

TEST(QuillonRoads, StandardRoadRunsAndItsOutput) {
  const Pair p = edgePair();
  // nEstim 0: one run on the two coarsest coefficients; the field is uniform.
  {
    std::unique_ptr<Roads> o(makeRoad(Road::Standard, p, CImg<double>(), 5, 0, 0, 0.0));
    const RoadRun r = runRoad(*o);
    EXPECT_TRUE(contains(r.out, "   coarse lvl [0] - (2x)1 coeffs\n")) << r.out;
    EXPECT_EQ(o->block().size(), 2u);
    EXPECT_LT(r.uv.get_shared_slice(0).max() - r.uv.get_shared_slice(0).min(),
              1e-10 * r.uv.get_abs().max());
    EXPECT_FALSE(contains(r.out, "fx: "));
  }
  // Types 1 to 5 print the key of the regulariser and the cost line.
  {
    std::unique_ptr<Roads> o(makeRoad(Road::Standard, p, CImg<double>(), 5, 1, 1, 0.0));
    const RoadRun r = runRoad(*o);
    EXPECT_TRUE(contains(r.out, ".--- 11fx: ")) << r.out;
    EXPECT_TRUE(contains(r.out, " ; fr: 0\n")) << r.out;
  }
  // Types 0 and 6 print no cost line; the field after the run is the synthesis of the
  // returned block, even when the last evaluation was elsewhere.
  for (int regul : {0, 6}) {
    std::unique_ptr<Roads> o(makeRoad(Road::Standard, p, CImg<double>(), 5, 3, regul, 1.0));
    const RoadRun r = runRoad(*o);
    EXPECT_FALSE(contains(r.out, "fx: ")) << regul;
    EXPECT_TRUE(contains(r.out, "  details lvl [2] - (2x)64 coeffs\n")) << regul;
    EXPECT_TRUE(contains(r.out, "L-BFGS optimization terminated with status code = ")) << regul;
    EXPECT_TRUE(contains(r.out, "UPDATE\n")) << regul;
    EXPECT_TRUE(contains(r.out, "Iteration 1:\n  fx = ")) << regul;
    const CImg<double> after = o->uv();
    o->setField(o->block().data(), 3);
    EXPECT_EQ(testutil::maxAbsDiff(after, o->uv()), 0.0) << regul;
    EXPECT_EQ(testutil::maxAbsDiff(after, r.uv), 0.0) << regul;
    // The block of the last level is the top-left corner of the stored coefficients.
    EXPECT_EQ(o->block()(7, 7, 1), o->coeffs()(7, 7, 1));
  }
}

// Whether the prior acts on a level, as the settings check asks it (to warn that -a has no
// effect), agrees with the cost: with the level's weight the cost differs from the cost
// without it exactly on those levels, for every road and type.
TEST(QuillonRoads, PriorActsWhereTheCostSaysSo) {
  const Pair p = edgePair();
  InTempDir tmp;
  for (Road road : {Road::Standard, Road::DivergenceFree, Road::Fractional}) {
    for (int regul = 0; regul <= 6; ++regul) {
      std::unique_ptr<Roads> o(makeRoad(road, p, CImg<double>(), 5, 5, regul, 1.0));
      bool any = false;
      for (int l = road == Road::Standard ? 0 : 1; l <= 5; ++l) {
        testing::internal::CaptureStdout();
        const int n = o->atLevel(l);
        const std::vector<double> x = randomVector(n, 1e-3, 3);
        std::vector<double> g(n);
        const double f1 = o->cost(x.data(), g.data());
        o->weight() = 0;
        const double f0 = o->cost(x.data(), g.data());
        testing::internal::GetCapturedStdout();
        std::cout.unsetf(std::ios::floatfield);
        EXPECT_EQ(f1 != f0, o->priorActs(l))
            << roadName(road) << " -r " << regul << " level " << l;
        any = any || o->priorActs(l);
      }
      EXPECT_EQ(any, o->priorActsOnSomeLevel()) << roadName(road) << " -r " << regul;
    }
  }
}

// What a level loads and whether its prior acts, as levelPlan decides them on each road and
// weight. A weight that does not weigh (0, or not a number, which the level factors can make
// as 0·∞) adds no prior and loads nothing for one, exactly as 0: a prior weighted by NaN would
// make every cost NaN.
TEST(QuillonRoads, LevelPlanOfEachRoadAndWeight) {
  using quillon::LevelMatrices;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  constexpr int kDecomp = 5;  // the divergence-free prior acts on levels 2 … 5
  const struct {
    Road road;
    int regul;
    bool approx;
    double weight;
    int l;
    LevelMatrices matrices;
    bool priorActs;
  } cases[] = {
      // The standard road loads its type's matrices whatever the weight; the prior acts above
      // the uniform field for the types with a Galerkin form.
      {Road::Standard, 1, false, 1.0, 3, LevelMatrices::Galerkin, true},
      {Road::Standard, 1, false, 1.0, 0, LevelMatrices::Galerkin, false},
      {Road::Standard, 6, false, 1.0, 3, LevelMatrices::Galerkin, false},
      {Road::Standard, 1, false, 0.0, 3, LevelMatrices::Galerkin, false},
      {Road::Standard, 1, false, nan, 3, LevelMatrices::Galerkin, false},
      // The divergence-free road loads only for a weight that weighs, and its prior acts on
      // the last four levels for the types it has a prior for.
      {Road::DivergenceFree, 6, false, 1.0, 5, LevelMatrices::Galerkin, true},
      {Road::DivergenceFree, 6, true, 1.0, 2, LevelMatrices::FractionalSeries, true},
      {Road::DivergenceFree, 6, false, 1.0, 1, LevelMatrices::Galerkin, false},
      {Road::DivergenceFree, 3, false, 1.0, 5, LevelMatrices::Galerkin, false},
      {Road::DivergenceFree, 6, false, 0.0, 5, LevelMatrices::None, false},
      {Road::DivergenceFree, 6, true, nan, 5, LevelMatrices::None, false},
      {Road::DivergenceFree, 1, false, nan, 5, LevelMatrices::None, false},
      // The band ridge of the fractional roads acts at every level, whatever the type.
      {Road::Fractional, 1, false, 1.0, 1, LevelMatrices::None, true},
      {Road::Fractional, 1, false, 0.0, 1, LevelMatrices::None, false},
      {Road::Fractional, 1, false, nan, 1, LevelMatrices::None, false},
      {Road::FractionalLeray, 6, false, 1.0, 4, LevelMatrices::None, true},
      {Road::FractionalLeray, 6, false, nan, 4, LevelMatrices::None, false},
  };
  for (const auto& c : cases) {
    const quillon::LevelPlan plan =
        quillon::levelPlan(c.road, c.regul, c.approx, c.weight, c.l, kDecomp);
    const std::string what = std::string(roadName(c.road)) + " -r " + std::to_string(c.regul) +
                             (c.approx ? " -app" : "") + " weight " + std::to_string(c.weight) +
                             " level " + std::to_string(c.l);
    EXPECT_EQ(plan.matrices, c.matrices) << what;
    EXPECT_EQ(plan.priorActs, c.priorActs) << what;
  }
}

// What a level loads and whether its prior acts are decided in one place: on every road, type,
// series form, weight and number of estimated levels, each level the driver solves reads all
// the coefficient files the run lists or none, the levels together read them all, and a level
// whose prior acts has read them all.
TEST(QuillonRoads, LevelsReadTheFilesTheRunListsAndThoseTheirPriorNeeds) {
  const Pair p = edgePair();
  InTempDir tmp;  // the series form writes its band mask into the working directory
  for (Road road : {Road::Standard, Road::DivergenceFree, Road::Fractional, Road::FractionalLeray})
    for (int regul = 0; regul <= 7; ++regul)
      for (bool app : {false, true})
        for (double a : {0.0, 1.0})
          for (int nE : {0, 5}) {
            SCOPED_TRACE(testing::Message() << roadName(road) << " -r " << regul << " -app " << app
                                            << " -a " << a << " -nE " << nE);
            std::unique_ptr<Roads> o(makeRoad(road, p, CImg<double>(), 5, nE, regul, a, app));
            std::vector<std::string> listed;
            for (const auto& file : o->coefficientFiles()) listed.push_back(file.first);
            std::sort(listed.begin(), listed.end());
            std::set<std::string> read;
            for (int l = road == Road::Standard ? 0 : 1; l <= nE; ++l) {
              o->forgetFiles();
              testing::internal::CaptureStdout();
              o->atLevel(l);
              testing::internal::GetCapturedStdout();
              const std::vector<std::string> level = o->filesRead();
              EXPECT_TRUE(level.empty() || level == listed) << "level " << l;
              if (o->priorActs(l)) {
                EXPECT_EQ(level, listed) << "level " << l;
              }
              read.insert(level.begin(), level.end());
            }
            EXPECT_EQ(std::vector<std::string>(read.begin(), read.end()), listed);
          }
}

// The weight schedule of the default road and the regularisers it reaches.
TEST(QuillonRoads, DefaultRoadWeightsAndPriors) {
  const Pair p = edgePair();
  InTempDir tmp;
  // Type 5: the -a value divided by 16^nDecomp, then times 16 before each level; the
  // first cost line switches standard output to scientific notation for good.
  {
    std::unique_ptr<Roads> o(makeRoad(Road::DivergenceFree, p, CImg<double>(), 5, 2, 5, 1.0));
    const RoadRun r = runRoad(*o);
    EXPECT_TRUE(contains(r.out, "gamma=1.52588e-05\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "gamma=2.441406e-04\n")) << r.out;
    EXPECT_DOUBLE_EQ(o->weight(), std::pow(16.0, -3));
    // The prior acts on the last four levels only: level 2 of 5, not level 1.
    const size_t level2 = r.out.find("  details lvl [1]");
    ASSERT_NE(level2, std::string::npos);
    EXPECT_FALSE(contains(r.out.substr(0, level2), "--- 25"));
    EXPECT_TRUE(contains(r.out.substr(level2), "_--- 25f:"));
    EXPECT_TRUE(contains(r.out.substr(level2), "=")) << r.out;
  }
  // The prior enters the cost with the padded frame's pixel count as a factor, in its value
  // and its gradient, on every road (the mean motion is not among its variables).
  for (const auto& [road, regul] :
       {std::pair{Road::DivergenceFree, 6}, std::pair{Road::Fractional, 1},
        std::pair{Road::Standard, 1}}) {
    std::unique_ptr<Roads> o(makeRoad(road, p, CImg<double>(), 5, 5, regul, 0.5));
    testing::internal::CaptureStdout();
    const int n = o->atLevel(3);
    const std::vector<double> x = randomVector(n, 1e-3, 5);
    std::vector<double> g1(n), g0(n), gp(n, 0.0);
    const double f1 = o->cost(x.data(), g1.data());
    const double prior =
        road == Road::DivergenceFree ? o->addFracGaussPrior_New(x.data(), gp.data())
        : road == Road::Standard     ? o->addHighOrderRegul(x.data(), gp.data())
                                     : o->addFracDivFreeRegul(3, x.data(), gp.data());
    o->weight() = 0;
    const double f0 = o->cost(x.data(), g0.data());
    testing::internal::GetCapturedStdout();
    std::cout.unsetf(std::ios::floatfield);
    EXPECT_NEAR(f1 - f0, o->frameArea() * prior, 1e-9 * std::abs(f1)) << roadName(road);
    for (int i = 0; i < n; ++i)
      ASSERT_NEAR(g1[i] - g0[i], o->frameArea() * gp[i], 1e-9 * std::abs(g1[i]) + 1e-15)
          << roadName(road) << " variable " << i;
  }
  // Types 2 to 4 on the divergence-free basis reach keys without a form: a warning, and
  // the cost is the data term's.
  for (int regul : {2, 3, 4}) {
    std::unique_ptr<Roads> o(makeRoad(Road::DivergenceFree, p, CImg<double>(), 5, 5, regul, 1.0));
    testing::internal::CaptureStdout();
    const int n = o->atLevel(3);
    const std::vector<double> x = randomVector(n, 1e-3, 7);
    std::vector<double> g1(n), g0(n);
    const double f1 = o->cost(x.data(), g1.data());
    o->weight() = 0;
    const double f0 = o->cost(x.data(), g0.data());
    const std::string out = testing::internal::GetCapturedStdout();
    std::cout.unsetf(std::ios::floatfield);
    EXPECT_EQ(f1, f0) << regul;
    EXPECT_EQ(relDiff(g1, g0), 0.0) << regul;
    EXPECT_TRUE(contains(out, "carefull, no regularization label correspondance")) << out;
  }
}

TEST(QuillonRoads, ZeroWeightRemovesAPixel) {
  const Pair p = edgePair();
  CImg<double> w(32, 32, 1, 1, 1.0);
  w.draw_rectangle(4, 20, 9, 27, &(const double&)0.0);
  Pair changed = p;
  changed.I0.draw_rectangle(4, 20, 9, 27, &(const double&)5.0);  // only under zero weight
  for (Road road : {Road::Standard, Road::DivergenceFree}) {
    std::unique_ptr<Roads> a(makeRoad(road, p, w, 5, 5, 0, 0.0));
    std::unique_ptr<Roads> b(makeRoad(road, changed, w, 5, 5, 0, 0.0));
    const int n = a->atLevel(3);
    b->atLevel(3);
    const std::vector<double> x = randomVector(n, 1e-3, 7);
    std::vector<double> ga(n), gb(n);
    testing::internal::CaptureStdout();
    const double fa = a->cost(x.data(), ga.data());
    const double fb = b->cost(x.data(), gb.data());
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(fa, fb) << roadName(road);
    EXPECT_EQ(relDiff(ga, gb), 0.0) << roadName(road);
  }
}

TEST(QuillonRoads, NonSquareObjectsAreRefused) {
  const CImg<double> a = texture(64, 1).crop(0, 0, 63, 31), b = texture(64, 2).crop(0, 0, 63, 31);
  const Pair p{a, b};
  for (Road road : {Road::Standard, Road::DivergenceFree}) {
    std::unique_ptr<Roads> o(makeRoad(road, p, CImg<double>(), 5, 3, 0, 0.0));
    testing::internal::CaptureStderr();
    const RoadRun r = runRoad(*o);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(contains(err, "the padded images must be square (64x32)")) << err;
    EXPECT_EQ(r.uv.max(), 0.0);
    EXPECT_EQ(r.uv.min(), 0.0);
    EXPECT_FALSE(contains(r.out, "L-BFGS")) << roadName(road);
  }
}

// The spectrum of each slice of uv with the Nyquist row and column set to 0.
CImg<double> withoutNyquist(const CImg<double>& uv) {
  CImg<double> out(uv);
  const int W = uv.width(), H = uv.height();
  for (int s = 0; s < 2; ++s) {
    CImgList<double> f = uv.get_shared_slice(s).get_FFT();
    for (int k = 0; k < 2; ++k) {
      f[k].draw_line(W / 2, 0, W / 2, H - 1, &(const double&)0.0);
      f[k].draw_line(0, H / 2, W - 1, H / 2, &(const double&)0.0);
    }
    out.draw_image(0, 0, s, f.get_FFT(true)[0]);
  }
  return out;
}

TEST(QuillonRoads, DefaultRoadEstimatesAreDivergenceFree) {
  const Pair p = edgePair();
  std::unique_ptr<Roads> o(makeRoad(Road::DivergenceFree, p, CImg<double>(), 5, 4, 0, 0.0));
  const RoadRun r = runRoad(*o);
  const CImg<double> smooth = withoutNyquist(r.uv);
  const double div = divFFT(smooth).abs().max();
  const double curl = curlFFT(smooth).abs().max();
  EXPECT_GT(curl, 1e-3);
  EXPECT_LT(div, 1e-13 * curl + 1e-15) << "div " << div << " curl " << curl;
  // Its output: the scientific notation of the cost lines, the banner, the levels 1 ... nEstim.
  EXPECT_TRUE(contains(r.out, "******************* \n  details lvl [0] - 4 coeffs\n")) << r.out;
  EXPECT_TRUE(contains(r.out, "  details lvl [3] - 256 coeffs\n"));
  EXPECT_FALSE(contains(r.out, "coarse lvl"));
  EXPECT_TRUE(contains(r.out, "_f:")) << r.out;
  EXPECT_FALSE(contains(r.out, "gamma="));
  EXPECT_FALSE(contains(r.out, "++++>>"));
}

// A first guess taken at every level is reproduced by the synthesis before any
// optimisation, shear-like parts included (U depending on y alone, V on x alone: the
// estimate of the stream function from U lacks the second, the one from V the first).
TEST(QuillonRoads, FirstGuessIsReproduced) {
  const int N = 64;
  const Pair p{texture(N, 3), texture(N, 4)};
  CImg<double> shear(N, N, 2, 1, 0.0);
  const double twoPi = 6.283185307179586;
  cimg_forXY(shear, x, y) {
    shear(x, y, 0) = 0.8 * std::cos(twoPi * 2 * y / N);
    shear(x, y, 1) = -0.5 * std::sin(twoPi * 3 * x / N);
  }
  // The Nyquist lines of a sampled field are not the curl of anything the spectral curl
  // reaches (its derivative there is not Hermitian), so the fBm field is taken without them.
  for (const CImg<double>& UV0 : {withoutNyquist(divFreeField(N, 1.0)), shear}) {
    std::unique_ptr<Roads> o(
        makeRoad(Road::DivergenceFree, p, CImg<double>(), 6, 6, 0, 0.0, false, 6));
    InTempDir tmp;
    testing::internal::CaptureStdout();
    o->initUVFracDivFree(UV0);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(contains(out, "Init 2^-0 to 2^-63\n")) << out;
    EXPECT_TRUE(tmp.has("toBeErased_spectrumInit.txt"));
    o->atLevel(6);
    o->setField(o->coeffs().data(), 6);
    const double rms = rmsEndPoint(UV0, CImg<double>(), 0);
    EXPECT_LT(rmsEndPoint(o->uv(), UV0, 0), 1e-6 * rms) << "field RMS " << rms;
  }
  // A uniform part of the first guess starts the mean motion (as -uMean and -vMean do), the
  // rest the coefficients; with the Leray projection the coefficients are refused but the
  // mean is still taken.
  CImg<double> carried(shear);
  carried.get_shared_slice(0) += 0.7;
  carried.get_shared_slice(1) -= 0.4;
  for (Road road : {Road::DivergenceFree, Road::Fractional, Road::FractionalLeray}) {
    std::unique_ptr<Roads> o(makeRoad(road, p, CImg<double>(), 6, 6, 0, 0.0, false, 6));
    InTempDir tmp;
    testing::internal::CaptureStdout();
    o->initUVFracDivFree(carried);
    o->atLevel(6);
    if (road == Road::FractionalLeray) {
      testing::internal::GetCapturedStdout();
      EXPECT_EQ(o->coeffs().get_abs().max(), 0.0);
    } else {
      o->setField(o->coeffs().data(), 6);
      testing::internal::GetCapturedStdout();
      EXPECT_LT(rmsEndPoint(o->uv(), carried, 0), 1e-6) << roadName(road);
    }
    EXPECT_NEAR(o->mean()[0], 0.7, 1e-12) << roadName(road);
    EXPECT_NEAR(o->mean()[1], -0.4, 1e-12) << roadName(road);
  }
  // The mean is taken over the mask: a first guess of 0.7 where the mask weighs and 5 where
  // it does not (the padding) starts the mean motion at 0.7.
  {
    CImg<double> mask(N, N, 1, 1, 0.0), uv0(N, N, 2, 1, 0.0);
    const double one = 1.0;
    mask.draw_rectangle(0, 0, N / 2 - 1, N - 1, &one);
    cimg_forXY(uv0, x, y) uv0(x, y, 0) = x < N / 2 ? 0.7 : 5.0;
    std::unique_ptr<Roads> o(makeRoad(Road::DivergenceFree, p, mask, 6, 6, 0, 0.0, false, 6));
    InTempDir tmp;
    testing::internal::CaptureStdout();
    o->initUVFracDivFree(uv0);
    testing::internal::GetCapturedStdout();
    EXPECT_NEAR(o->mean()[0], 0.7, 1e-12);
    EXPECT_NEAR(o->mean()[1], 0.0, 1e-12);
  }
  // The standard road takes any field; with -nI below -nE only the coarse scales.
  const CImg<double> UV0 = divFreeField(N, 1.0) + shear;
  for (int nI : {6, 2}) {
    std::unique_ptr<Roads> o(makeRoad(Road::Standard, p, CImg<double>(), 6, 6, 0, 0.0, false, nI));
    o->initUV(UV0);
    double outside = 0;  // theta beyond the block of level nI
    cimg_forXYZ(o->coeffs(), i, j, k) if (i >= (1 << nI) || j >= (1 << nI)) outside =
        std::max(outside, std::abs(o->coeffs()(i, j, k)));
    EXPECT_EQ(outside, 0.0);
    CImg<double> block(1 << nI, 1 << nI, 2, 1);
    cimg_forXYZ(block, i, j, k) block(i, j, k) = o->coeffs()(i, j, k);
    o->setField(block.data(), nI);
    const double err = rmsEndPoint(o->uv(), UV0, 0);
    if (nI == 6)
      EXPECT_LT(err, 1e-6 * rmsEndPoint(UV0, CImg<double>(), 0));
    else
      EXPECT_GT(err, 1e-3);
  }
}

TEST(QuillonRoads, DefaultRoadFirstGuessLevelsAndDiagnostics) {
  const Pair p = edgePair();
  const CImg<double> truth = divFreeField(32, 0.7);
  // nEstim 0: nothing runs; the field stays what it was, whatever the first guess.
  {
    std::unique_ptr<Roads> o(makeRoad(Road::DivergenceFree, p, CImg<double>(), 5, 0, 0, 0.0));
    const RoadRun r = runRoad(*o, truth);
    EXPECT_TRUE(contains(r.out, "++++>> UV initialized with first guess.\n"));
    EXPECT_FALSE(contains(r.out, "L-BFGS"));
    EXPECT_EQ(r.uv.get_abs().max(), 0.0);
  }
  // Without a first guess the coarsest coefficient starts at 1e-14.
  {
    std::unique_ptr<Roads> o(makeRoad(Road::DivergenceFree, p, CImg<double>(), 5, 0, 0, 0.0));
    runRoad(*o);
    EXPECT_EQ(o->coeffs()[0], 1e-14);
    EXPECT_EQ(o->coeffs().get_abs().sum(), 1e-14);
  }
  // nEstim 1: one run on the 2 × 2 block (4 variables; 8 on the fractional basis).
  for (Road road : {Road::DivergenceFree, Road::Fractional}) {
    std::unique_ptr<Roads> o(makeRoad(road, p, CImg<double>(), 5, 1, 0, 0.0));
    const RoadRun r = runRoad(*o);
    EXPECT_EQ(o->block().size(), road == Road::DivergenceFree ? 4u : 8u);
    EXPECT_TRUE(
        contains(r.out, road == Road::DivergenceFree ? "] - 4 coeffs" : "] - (2x)4 coeffs"))
        << r.out;
  }
  // The fractional basis with the Leray projection refuses a first guess.
  {
    std::unique_ptr<Roads> o(makeRoad(Road::FractionalLeray, p, CImg<double>(), 5, 1, 0, 0.0));
    const RoadRun r = runRoad(*o, truth);
    EXPECT_TRUE(contains(r.out, "Sorry,  initialization is not possible for fractional series "
                                "with Leray projection !!\n"))
        << r.out;
    EXPECT_TRUE(contains(r.out, "++++>> UV initialized with first guess.\n"));
    // Refused: the run starts from zero coefficients, without the 1e-14 start.
    std::unique_ptr<Roads> none(makeRoad(Road::FractionalLeray, p, CImg<double>(), 5, 0, 0, 0.0));
    runRoad(*none, truth);
    EXPECT_EQ(none->coeffs().get_abs().max(), 0.0);
  }
  // With a truth: the three diagnostic files of the last level.
  {
    std::unique_ptr<Roads> o(
        makeRoad(Road::DivergenceFree, p, CImg<double>(), 5, 2, 0, 0.0, false, 0, truth));
    std::vector<std::string> files = {"toBeErased_curlUV.png", "toBeErased_spectrum.txt",
                                      "toBeErased_spectrumTruth.txt"};
    const std::vector<std::string> want = files;
    runRoad(*o, CImg<double>(), 1e-4, &files);
    EXPECT_EQ(files, want);
  }
}

// Once the first evaluation has sized the work images, an evaluation allocates nothing
// (no image, nothing else through operator new) on any road, with or without a prior.
TEST(QuillonRoads, EvaluationsAllocateNothingAfterTheFirst) {
  const Pair p = edgePair();
  struct Case {
    Road road;
    int regul;
    double gamma;
    bool approx;
  };
  const Case cases[] = {
      {Road::Standard, 0, 0.0, false},        {Road::DivergenceFree, 0, 0.0, false},
      {Road::Fractional, 0, 0.0, false},      {Road::FractionalLeray, 0, 0.0, false},
      {Road::Standard, 5, 1.0, false},        {Road::DivergenceFree, 5, 1.0, false},
      {Road::DivergenceFree, 6, 1.0, false},         {Road::DivergenceFree, 6, 1.0, true},
      {Road::Fractional, 0, 1.0, false},
  };
  for (const Case& k : cases) {
    for (bool weighted : {false, true}) {
      // -z −3 (order −2): the series prior has its coefficient files for it.
      std::unique_ptr<Roads> o(makeRoad(k.road, p, weighted ? smallWeights() : CImg<double>(),
                                        5, 5, k.regul, k.gamma, k.approx, 0, CImg<double>(),
                                        -2.0));
      testing::internal::CaptureStdout();
      const int n = o->atLevel(4);
      const std::vector<double> x = randomVector(n, 1e-3, 2);
      std::vector<double> g(n);
      o->cost(x.data(), g.data());
      gNews = 0;
      gCountNews = true;
      o->cost(x.data(), g.data());
      o->cost(x.data(), g.data());
      gCountNews = false;
      testing::internal::GetCapturedStdout();
      EXPECT_EQ(gNews, 0) << roadName(k.road) << " type " << k.regul << " weight " << k.gamma
                          << (k.approx ? " series" : "") << (weighted ? " weighted" : "");
    }
  }
}

}  // namespace

