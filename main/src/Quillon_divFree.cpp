// Quillon_divFree: the default road. The field is the curl of a stream function
// expanded on the anisotropic wavelet basis or, with the fractional basis, a fractional
// derivative (Leray-projected with the divergence-free flag) of a wavelet-expanded field.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iomanip>
#include <iostream>
#include <new>
#include <vector>

#include "Quillon.h"
#include "Quillon_blocks.h"
#include "Quillon_diagnostics.h"
#include "Quillon_evalWork.h"
#include "Quillon_inputs.h"
#include "Quillon_meanMotion.h"
#include "Quillon_regulTypes.h"
#include "Quillon_sizes.h"
#include "Tessary.h"

using quillon::LevelBlock;
using quillon::levelBlock;

namespace {

// One coefficient image of the stream function from its two estimates (slice 0 from U,
// slice 1 from V, coefficient images H wide and W high, full depth). The estimate from
// U lacks the part of ψ that depends on x alone, which lies on the column of the
// coarsest y index (column 0); the estimate from V lacks the part that depends on y
// alone, on row 0. Row 0 therefore comes from slice 0 whole, column 0 from slice 1
// whole, and the rest, where both hold the same coefficients, is their average.
CImg<double> mergeStreamEstimates(const CImg<double>& T) {
  const int w = T.width(), h = T.height();
  CImg<double> psi(w, h, 1, 1);
  cimg_forXY(psi, i, j) {
    if (j == 0 && i != 0)
      psi(i, j) = T(i, j, 0);
    else if (i == 0 && j != 0)
      psi(i, j) = T(i, j, 1);
    else
      psi(i, j) = 0.5 * (T(i, j, 0) + T(i, j, 1));
  }
  return psi;
}

// The mean motion (see solveFracDivFree). A uniform motion alone that removes more than
// kMeanCertain of the cost of a level of the run without it settles that there is one. The
// uniform motion that the first kEvidenceLevels levels of that run lack says otherwise
// whether there is one (on the fractional roads the levels after the first, whose coarsest
// scale holds part of a uniform motion itself and lacks little of one): under kNoMean
// pixels at each (and those levels describing the images better than a uniform motion alone
// does), there is none; from kClearMean pixels at the first level, still half there at the
// last of them and not grown by more than a quarter (a motion that grows from level to level
// is the coarse part of a field those levels do not hold yet, not a uniform one), there is
// one. Between the two both runs go to the end, and the run with the mean motion is kept
// when its final cost is below (1 − kMeanMargin) times the other's, or when its mean motion
// is, within kAgreement of it (and a twentieth of a pixel), the motion that one of those
// levels lacked.
constexpr double kMeanMargin = 0.2;
constexpr double kMeanCertain = 0.5;
constexpr int kEvidenceLevels = 2;
static_assert(kEvidenceLevels == 2, "the log lines name two levels that tell");
// The smallest frame (padded side, pixels) on which those first levels decide: on smaller
// ones they are already at the scale of the motion's own structures (a vortex, a shear
// layer), whose part they do not hold yet is not told apart from a uniform motion there, and
// both runs go to the end.
constexpr int kEvidenceFrame = 128;
constexpr double kNoMean = 0.1;
constexpr double kClearMean = 0.15;
constexpr double kAgreement = 0.25;
// The mean motion (pixels) from which it moves as a coarse coefficient in the fractional
// roads' joint runs (meanMovesAsCoefficient).
constexpr double kFreeMean = 1.0;

// The cross-correlation peak (correlationStart): its smoothing (pixels); how far apart
// (pixels) another peak must be to count as a rival; how many times higher than its rival it
// must be to be clear; and how far from no motion (pixels) a clear peak that does not settle
// the mean motion must lie for the run with it to start at the peak's spread. Within that
// distance a run from no motion reaches it as before (the data term of particle images has
// a slope up to about a particle's size), and a vortex or a shear alone puts the peak up to
// some 2 pixels off a mean of 0.
constexpr double kPeakSmoothing = 1.0;
constexpr double kPeakApart = 6.0;
constexpr double kClearPeak = 2.0;
constexpr double kFarPeak = 2.0;

double length(const double m[2]) { return std::hypot(m[0], m[1]); }

// Whether the mean motion a agrees with the motion b: within kAgreement of b's length, and
// at least a twentieth of a pixel.
bool agrees(const double a[2], const double b[2]) {
  return std::hypot(a[0] - b[0], a[1] - b[1]) <= std::max(0.05, kAgreement * length(b));
}

}  // namespace

// What the first levels of the run without a mean motion say about one (runLevelsWithoutMean).
struct WavOpticalFlow::MeanEvidence {
  enum class Next {
    WithoutOnly,  // they lack no uniform motion: the run went on alone, to the end
    Joined,       // they lack one clearly: the mean motion joined the run, which went on
    Again,        // a level lacked one that removes more than kMeanCertain of its cost (the
                  // gain): the levels run again, with the mean motion
    Both,         // undecided: the run went on alone, to the end; the run with it follows
  };
  Next next = Next::Both;
  int firstLevel = 1;  // the first of the levels that tell: 1, or 2 on the fractional roads
  double lacking[kEvidenceLevels][2] = {};  // the motion each of them lacks
  int levels = 0;                           // how many of them were solved
  double certainGain = 0;
  // The level, from firstLevel, of `lacking[k]`.
  int levelOf(int k) const { return firstLevel + k; }
};

CImg<double> WavOpticalFlow::solveFracDivFree(double delta, const CImg<double>& UV0) {
  if (!startEstimation("solveFracDivFree", delta, UV0)) return UV;
  UVmean[0] = UVmean[1] = 0;
  meanInRun = carriesMean();
  if (quillon::usableFirstGuess(UV0, I0)) {
    // A first guess says where the run starts, mean motion included: one run, with it.
    initUVFracDivFree(UV0);
    std::cout << "++++>> UV initialized with first guess." << std::endl;
    for (int l = 1; l <= nEstim; ++l) solveLevel(l);
    return UV;
  }
  correlationStart();
  if (nEstim < 1) {
    runLevelsWithMean();
    return UV;
  }
  // Neither basis holds a uniform motion, and a mean motion estimated where there is none is
  // not harmless: at a coarse level it takes the texture-weighted average of the motion (a
  // vortex on a photograph whose texture lies to one side), on a photograph the periodic
  // border's seam lends it a residual to fit, and the extra unknowns change where the line
  // searches stop. Without one, though, a translation is out of reach. What the images say
  // about it does not lie in the final costs, whose difference on real images is mostly the
  // residual that no motion explains (particles entering and leaving the light sheet, noise,
  // compression), but in the uniform motion that the coarse levels without it lack: a
  // uniform motion is what those levels cannot hold, while a vortex or a shear they hold
  // from the first level on. Where the start settled it (a translation of several pixels),
  // the run without it is left out.
  if (startSettled) {
    std::printf("the levels with a mean motion only\n");
    std::fflush(stdout);
    runLevelsWithMean();
    std::printf("kept the run with the mean motion: final cost %.6e; the start settled it\n",
                fval);
    printMeanMotion();
    return UV;
  }
  const MeanEvidence e = runLevelsWithoutMean();
  if (e.next == MeanEvidence::Next::WithoutOnly) {
    std::printf("kept the run without a mean motion: final cost %.6e; its first levels lacked "
                "no uniform motion ((%.3f, %.3f)", fval, e.lacking[0][0], e.lacking[0][1]);
    for (int k = 1; k < e.levels; ++k)
      std::printf(" and (%.3f, %.3f)", e.lacking[k][0], e.lacking[k][1]);
    std::printf(" pixels)\n");
    printMeanMotion();
    return UV;
  }
  if (e.next == MeanEvidence::Next::Joined) {
    std::printf("kept the run with the mean motion: final cost %.6e; the mean motion joined it "
                "at level %d, as levels %d and %d lacked (%.3f, %.3f) and (%.3f, %.3f) pixels\n",
                fval, e.levelOf(e.levels), e.levelOf(0), e.levelOf(e.levels - 1),
                e.lacking[0][0], e.lacking[0][1], e.lacking[e.levels - 1][0],
                e.lacking[e.levels - 1][1]);
    printMeanMotion();
    return UV;
  }
  if (e.next == MeanEvidence::Next::Again) {
    std::printf("a uniform motion alone lowers the cost by %.1f %%: the levels again, with a "
                "mean motion\n", 100 * e.certainGain);
    std::fflush(stdout);
    runLevelsWithMean();
    std::printf("kept the run with the mean motion: final cost %.6e\n", fval);
    printMeanMotion();
    return UV;
  }
  // Both runs to the end: the run without a mean motion is done; the one with it follows.
  const double costWithout = fval;
  const CImg<double> thetaWithout = theta, UVwithout = UV;
  std::printf("final cost without a mean motion %.6e; the levels again, with one\n",
              costWithout);
  std::fflush(stdout);
  runLevelsWithMean();
  const bool lower = fval < (1 - kMeanMargin) * costWithout;
  // The first of the levels that tell whose lacking motion the mean motion is (on a large
  // noisy frame the first can be too coarse to lack a mean of a fifth of a pixel).
  int lackedBy = -1;
  if (length(UVmean) >= kClearMean)
    for (int k = 0; k < e.levels && lackedBy < 0; ++k)
      if (agrees(UVmean, e.lacking[k])) lackedBy = k;
  if (lower) {
    std::printf("kept the run with the mean motion: final cost %.6e (%.6e without it), a "
                "fifth lower or more\n", fval, costWithout);
  } else if (lackedBy >= 0) {
    std::printf("kept the run with the mean motion: final cost %.6e (%.6e without it); its "
                "mean motion is the (%.3f, %.3f) pixels that level %d lacked\n", fval,
                costWithout, e.lacking[lackedBy][0], e.lacking[lackedBy][1],
                e.levelOf(lackedBy));
  } else {
    std::printf("kept the run without a mean motion: final cost %.6e (%.6e with it); the run "
                "with it is not a fifth lower", costWithout, fval);
    if (e.levels == 1)
      std::printf(", and its mean motion is not what level %d lacked, (%.3f, %.3f) pixels",
                  e.levelOf(0), e.lacking[0][0], e.lacking[0][1]);
    else if (e.levels == 2)
      std::printf(", and its mean motion is not what levels %d and %d lacked, (%.3f, %.3f) and "
                  "(%.3f, %.3f) pixels", e.levelOf(0), e.levelOf(1), e.lacking[0][0],
                  e.lacking[0][1], e.lacking[1][0], e.lacking[1][1]);
    std::printf("\n");
    fval = costWithout;
    theta = thetaWithout;
    UV = UVwithout;
    UVmean[0] = UVmean[1] = 0;
    meanInRun = false;
    writeLevelDiagnostics();
  }
  printMeanMotion();
  return UV;
}

void WavOpticalFlow::runLevelsWithMean() {
  meanInRun = true;
  // The mean motion starts where correlationStart put it (the peak's spread, a uniform motion
  // fitted from the peak, or no motion).
  UVmean[0] = startMean[0];
  UVmean[1] = startMean[1];
  theta.fill(0.0);
  theta[0] = 1e-14;
  UV.fill(0.0);
  for (int l = 1; l <= nEstim; ++l) solveLevel(l);
}

WavOpticalFlow::MeanEvidence WavOpticalFlow::runLevelsWithoutMean() {
  MeanEvidence e;
  meanInRun = false;
  UVmean[0] = UVmean[1] = 0;
  theta.fill(0.0);
  theta[0] = 1e-14;
  UV.fill(0.0);
  // A uniform motion alone, fitted from the start, and its cost: the first levels' evidence
  // counts only where their field describes the images at least as well (a mean of several
  // pixels that they cannot approach leaves them a field that does not).
  double alone[2];
  startGain(alone);
  CImg<double> uniform(dimW, dimH, 2, 1, 0.0);
  for (int p = 0; p < 2; ++p) uniform.get_shared_slice(p).fill(alone[p]);
  const double costAlone = work->dataTerm(I0, I1, uniform, Weights, sigma, periodic, periodic);
  UV.fill(0.0);
  double firstCost = 0;
  bool testing = true;  // after each level, the uniform motion it lacks
  // The levels that tell: from the first on the divergence-free basis, which holds no uniform
  // motion at all; from the second on the fractional ones, whose coarsest scale holds part of
  // one (their first level lacks little of it, or a motion of its own).
  e.firstLevel = road == Road::DivergenceFree ? 1 : 2;
  const int lastLevel = e.firstLevel + kEvidenceLevels - 1;
  for (int l = 1; l <= nEstim; ++l) {
    solveLevel(l);
    if (!testing) continue;
    double lacking[2], gain = 0, cost = 0;
    lackingMotion(lacking, gain, cost);
    std::printf("a uniform motion would lower the cost by %.2f %%: the level lacks (%.3f, "
                "%.3f) pixels\n", 100 * gain, lacking[0], lacking[1]);
    std::fflush(stdout);
    if (l >= e.firstLevel && l <= lastLevel) {
      e.lacking[l - e.firstLevel][0] = lacking[0];
      e.lacking[l - e.firstLevel][1] = lacking[1];
      e.levels = l - e.firstLevel + 1;
      if (l == e.firstLevel) firstCost = cost;
    }
    if (gain > kMeanCertain) {
      e.next = MeanEvidence::Next::Again;
      e.certainGain = gain;
      return e;
    }
    if (l != lastLevel && l != nEstim) continue;
    if (e.next != MeanEvidence::Next::Both || l > lastLevel) continue;
    if (dimW < kEvidenceFrame || e.levels == 0) continue;
    // The first levels' verdict.
    const double* first = e.lacking[0];
    const double* last = e.lacking[e.levels - 1];
    const bool describes = firstCost <= costAlone;
    const double along = length(first) > 0
                             ? (first[0] * last[0] + first[1] * last[1]) / length(first)
                             : 0.0;
    // The divergence-free basis holds no uniform motion at all, and a vortex or a shear it
    // holds from the first level on; the fractional ones hold some of it in their coarsest
    // scale, so that their levels can lack little of a mean that is there: on them only the
    // clear case is taken early, where the mean motion joins the run as on the other.
    if (road == Road::DivergenceFree && describes && length(first) < 2 * kNoMean &&
        length(last) < kNoMean) {
      e.next = MeanEvidence::Next::WithoutOnly;
      testing = false;
    } else if (describes && length(first) >= kClearMean && along >= 0.5 * length(first) &&
               length(last) <= 1.25 * length(first) + 0.05) {
      if (l < nEstim) {
        // The mean motion joins the run: the field so far, plus the motion it lacks now.
        e.next = MeanEvidence::Next::Joined;
        meanInRun = true;
        double frame[2];
        quillon::frameMean(UV, Mask, frame);
        for (int p = 0; p < 2; ++p) UVmean[p] = last[p] - frame[p];
        setUVFracDivFree(deltatheta.data(), l);
        std::printf("levels %d and %d lack (%.3f, %.3f) and (%.3f, %.3f) pixels: a mean motion "
                    "joins the run from (%.3f, %.3f) pixels\n", e.levelOf(0),
                    e.levelOf(e.levels - 1), first[0], first[1], last[0], last[1], UVmean[0],
                    UVmean[1]);
        std::fflush(stdout);
        testing = false;
      }
    }
  }
  return e;
}

void WavOpticalFlow::lackingMotion(double motion[2], double& gain, double& cost) {
  UVmean[0] = startMean[0];
  UVmean[1] = startMean[1];
  holdBasisField();
  double fitted[2];
  gain = heldFieldGain(fitted);
  // UV is the level's field again, the mean motion 0.
  double frame[2];
  quillon::frameMean(UV, Mask, frame);
  CImg<double> with(UV);
  for (int p = 0; p < 2; ++p) {
    with.get_shared_slice(p) += fitted[p];
    motion[p] = frame[p] + fitted[p];
  }
  cost = work->dataTerm(I0, I1, with, Weights, sigma, periodic, periodic);
}

void WavOpticalFlow::initUVFracDivFree(const CImg<double>& UV0In) {
  quillon::diagnostics::firstGuess(UV0In);
  const double s = std::sqrt(static_cast<double>(dimW) * dimH);
  // The bases hold no uniform motion: the first guess's mean over the input frame starts
  // the mean motion, and what is left of the first guess there starts the coefficients
  // (the padding stays 0).
  CImg<double> UV0(UV0In);
  if (estimatesMean()) {
    quillon::frameMean(UV0, Mask, UVmean);
    for (int p = 0; p < 2; ++p) {
      CImg<double> plane = UV0.get_shared_slice(p);
      cimg_forXY(plane, x, y) if (Mask.is_empty() || Mask(x, y) != 0) plane(x, y) -= UVmean[p];
    }
  }
  if (road == Road::FractionalLeray) {
    std::cout << "Sorry,  initialization is not possible for fractional series with Leray "
                 "projection !!"
              << std::endl;
    cU.fill(0.0);
    cV.fill(0.0);
  } else if (road == Road::DivergenceFree) {
    const CImg<double> T = fracDerivOrInt_CurlDualAdjoint2Part(UV0, 0.0) / c;
    CImg<double> coeffs(dimH, dimW, 2, 1);
    for (int p = 0; p < 2; ++p) {
      CImg<double> plane = coeffs.get_shared_slice(p);
      wav.anisDecompose2D(T.get_shared_slice(p), nDecomp, true, plane);
    }
    cU = mergeStreamEstimates(coeffs / s);
  } else {
    const CImg<double> T = fracIntOrDeriv(UV0, zeta) / c;
    wav.anisDecompose2D(T.get_shared_slice(0), nDecomp, true, cU);
    wav.anisDecompose2D(T.get_shared_slice(1), nDecomp, true, cV);
    cU /= s;
    cV /= s;
  }
  theta.fill(0.0);
  std::cout << "Init 2^-0 to 2^-" << quillon::pow2(n0w + nInit - nDecomp) - 1 << std::endl;
  // nInit never exceeds nEstim (the constructor bounds it), so the block fits theta.
  const LevelBlock b = levelBlock(n0w, n0h, nDecomp, nInit);
  quillon::blockToStore(cU, b, 1, theta);
  if (road == Road::Fractional) {
    CImg<double> thetaV = theta.get_shared_slice(1);
    quillon::blockToStore(cV, b, 1, thetaV);
  }
}

void WavOpticalFlow::stepSolveFracDivFree() { optimiseLevel(); }

void WavOpticalFlow::setUVFracDivFree(const double* X, int nC) {
  const LevelBlock b = levelBlock(n0w, n0h, nDecomp, nC);
  // The factor c of the field is applied with the synthesis: every operator is linear.
  const double s = c * std::sqrt(static_cast<double>(dimW) * dimH);
  if (road == Road::Standard) return;
  if (road != Road::DivergenceFree) {
    CImg<double> U = UV.get_shared_slice(0), V = UV.get_shared_slice(1);
    work->synthesizeBlock(wav, X, b, nDecomp, s, cU, U);
    work->synthesizeBlock(wav, X + b.size(), b, nDecomp, s, cV, V);
    work->fractional(UV, zeta, road == Road::FractionalLeray);
  } else {
    // The stream-function normalisation of this basis is the identity.
    work->synthesizeBlock(wav, X, b, nDecomp, s, cU, work->psi);
    work->curl(work->psi, UV);
  }
  if (estimatesMean())
    for (int p = 0; p < 2; ++p) UV.get_shared_slice(p) += UVmean[p];
}

double WavOpticalFlow::eval_JobsGradFracDivFree(double* g, const double*) {
  const LevelBlock b = levelBlock(n0w, n0h, nDecomp, currentLvl);
  const double fx = work->dataTerm(I0, I1, UV, Weights, sigma, periodic, periodic);
  if (estimatesMean()) {
    // A uniform motion moves every pixel: its gradient is the field gradient of the data
    // term, E/(W·H), summed over the frame (times the scale of its variable).
    const double factor = meanScale() / (static_cast<double>(dimW) * dimH);
    double* gMean = g + coefficientPlanes() * b.size();
    for (int p = 0; p < 2; ++p) gMean[p] = factor * work->E.get_shared_slice(p).sum();
  }
  if (road != Road::DivergenceFree) {
    work->fractional(work->E, zeta, road == Road::FractionalLeray);
    work->analyseIntoBlock(wav, work->E.get_shared_slice(0), nDecomp, c, b, g);
    work->analyseIntoBlock(wav, work->E.get_shared_slice(1), nDecomp, c, b, g + b.size());
  } else {
    work->curlAdjoint(work->E, work->psiGrad);
    work->analyseIntoBlock(wav, work->psiGrad, nDecomp, c, b, g);
  }
  return fx;
}

double WavOpticalFlow::lbfgs_eval_CostFunctionFracDivFree(const double* x, double* g) {
  const int l = currentLvl;
  if (estimatesMean())
    meanFromVariables(x + coefficientPlanes() * levelBlock(n0w, n0h, nDecomp, l).size());
  setUVFracDivFree(x, l);
  const double fx = eval_JobsGradFracDivFree(g, x);
  // The prior weighs the coefficients only, never the mean motion.
  double p = 0;
  if (priorWeighs()) {
    const quillon::RegulariserType* type = quillon::regulariserType(regul);
    const double weight = priorWeight();
    if (road != Road::DivergenceFree)
      p = bandRidge(weight, l, x, g);
    else if (type && nDecomp - l < quillon::kPriorLevelsDivFree)
      p = type->fractionalPrior ? fracGaussPrior(weight, x, g) : highOrderRegul(weight, x, g);
  }
  std::cout << std::scientific << std::setprecision(6) << "f:" << fx + p;
  if (p != 0) std::cout << "=" << fx << "+" << p;
  std::cout << " ";
  return fx + p;
}

// ---- the mean motion ----
//
// Neither basis holds a uniform motion (the curl of a periodic stream function has no mean;
// on the fractional basis the coarsest scale weighs many orders of magnitude less than the
// details), so the field can be (U0, V0) plus the basis's field. solveFracDivFree runs the
// levels without it first; after each of its first levels, lackingMotion fits a uniform
// motion alone on the level's field, with the weights of step 1 below, and what it finds
// decides how the run goes on. In a run with the mean motion, each level runs:
// 1. the mean alone, in pixels, with the coefficients of the levels before held. Its
//    optimiser's first step moves the mean by one pixel whatever the basis's scale, so a
//    translation is found on every road. Its data term leaves out a band along the edges of
//    the input frame (MeanWeights): there the periodic border joins opposite edges that do
//    not match (a photograph) or meets the padding, a residual that the coefficients fit
//    locally but that a sum over the whole frame turns into a uniform motion.
// 2. the level's coefficients together with the mean, on the whole frame as always. A mean
//    taken alone at a coarse level is the texture-weighted average of the motion there, not
//    its mean (a vortex on a photograph whose texture lies to one side, a large fBm field);
//    held, the coefficients then fit around it and no later run of the mean alone undoes
//    it. Together, the two trade. The mean's variable is the mean over meanScale().
// Where the mean motion starts at the centre of a peak spread over several motions (the two
// sides of a shear layer, some pixels apart), the first levels (the first on the
// divergence-free basis, the first two on the fractional ones: spreadHeld) skip step 1, and
// in their step 2 the mean moves little: a uniform motion would slide to one of the sides,
// which the coefficients could then not undo.
// The prior never weighs the mean.

namespace quillon {

void frameMean(const CImg<double>& UV, const CImg<double>& mask, double mean[2]) {
  const size_t n = static_cast<size_t>(UV.width()) * UV.height();
  const double* w = mask.is_empty() ? nullptr : mask.data();
  double weight = 0;
  for (size_t k = 0; k < n; ++k) weight += w ? w[k] : 1.0;
  for (int p = 0; p < 2; ++p) {
    const double* u = UV.data(0, 0, p);
    double s = 0;
    for (size_t k = 0; k < n; ++k) s += w ? w[k] * u[k] : u[k];
    mean[p] = weight != 0 ? s / weight : 0.0;
  }
}

CImg<double> meanWeights(const CImg<double>& weights, int W, int H, int margin) {
  // Distance, along rows then columns, to the nearest pixel of weight 0 or to the frame's
  // edge: a pixel keeps its weight when no such pixel lies within `margin` on either axis.
  auto inside = [&](int x, int y) { return weights.is_empty() || weights(x, y) != 0; };
  CImg<int> rowRun(W, H, 1, 1, 0);
  for (int y = 0; y < H; ++y) {
    int run = 0;  // pixels of weight since the last gap, from the left
    for (int x = 0; x < W; ++x) rowRun(x, y) = run = inside(x, y) ? run + 1 : 0;
    run = 0;
    for (int x = W - 1; x >= 0; --x) {
      run = inside(x, y) ? run + 1 : 0;
      rowRun(x, y) = std::min(rowRun(x, y), run);
    }
  }
  CImg<double> out(W, H, 1, 1, 0.0);
  bool any = false;
  std::vector<int> down(H);  // rows of weight above each pixel of the column, within the band
  for (int x = 0; x < W; ++x) {
    int run = 0;
    for (int y = 0; y < H; ++y) down[y] = run = rowRun(x, y) > margin ? run + 1 : 0;
    run = 0;
    for (int y = H - 1; y >= 0; --y) {
      run = rowRun(x, y) > margin ? run + 1 : 0;
      if (std::min(down[y], run) > margin) {
        out(x, y) = weights.is_empty() ? 1.0 : weights(x, y);
        any = true;
      }
    }
  }
  return any ? out : weights;
}

int meanMargin(const CImg<double>& UV, int N) {
  double largest = 0;
  cimg_for(UV, v, double) largest = std::max(largest, std::abs(*v));
  const int m = std::max(N / 16, static_cast<int>(std::ceil(largest)) + 4);
  return std::min(m, N / 4);
}

}  // namespace quillon

double WavOpticalFlow::meanScale() const {
  // The field's motion per unit of a coefficient of the basis's coarsest detail scale
  // (wavelength N): sqrt(W·H) times the operator's factor there, 2π/N for the curl. On the
  // fractional roads their own factor, (2π/N)^zeta, some 4·10⁵ at 256², where the mean moves
  // as a coarse coefficient (meanMovesAsCoefficient; the joint run's first step then moves
  // the field by one pixel, see optimiseLevel); elsewhere the curl's factor, with which
  // their coefficients outweigh the mean and it moves little in the joint run: there it is
  // the run of the mean alone that finds it.
  const double lowest = 2 * M_PI / dimW;
  return std::sqrt(static_cast<double>(dimW) * dimH) * std::pow(lowest, meanFree ? zeta : 1.0);
}

bool WavOpticalFlow::meanMovesAsCoefficient() const {
  // The divergence-free basis's coarsest coefficients and the mean share the curl's scale,
  // and the joint run moves both. With that scale on the fractional roads the mean stayed
  // where the run of it alone had taken it from no motion at a coarse level: the texture-
  // weighted average of the motion there, not its mean (a vortex of 4 pixels in a mean of 4
  // pixels, under strong noise, ended with a mean of 2, or the run without one was kept).
  // So, on a run started from rest, a mean of a pixel or more moves there as their coarse
  // coefficients do. Not elsewhere: a mean that moves freely trades with those coefficients,
  // which hold part of a uniform motion. Where the field has none it took up hundredths to
  // a tenth of a pixel on photographs (their error grew by up to twice); where the start
  // settled the mean or put it at a peak's spread, near the mean, it drifted from there (a
  // 128² translation's error grew by half, a vortex's up to five times).
  return estimatesMean() && road != Road::DivergenceFree && startAtRest &&
         length(UVmean) >= kFreeMean;
}

bool WavOpticalFlow::spreadHeld(int l) const {
  // The two sides of a shear layer are each a uniform motion that fits part of the frame: a
  // mean that moves freely before the coefficients hold the layer slides to one of them,
  // which the later levels cannot undo. The divergence-free basis holds a shear layer from
  // its first level on; the fractional ones from their second (their first holds little
  // but part of a uniform motion).
  return startSpread && l <= (road == Road::DivergenceFree ? 1 : 2);
}

void WavOpticalFlow::meanFromVariables(const double* v) {
  const double scale = meanScale();
  UVmean[0] = scale * v[0];
  UVmean[1] = scale * v[1];
}

lbfgsfloatval_t WavOpticalFlow::_evaluateMean(void* instance, const lbfgsfloatval_t* x,
                                              lbfgsfloatval_t* g, const int,
                                              const lbfgsfloatval_t) {
  return static_cast<WavOpticalFlow*>(instance)->meanCost(x, g);
}

double WavOpticalFlow::meanCost(const double* m, double* g) {
  UVmean[0] = m[0];
  UVmean[1] = m[1];
  const size_t n = static_cast<size_t>(dimW) * dimH;
  for (int p = 0; p < 2; ++p) {
    const double* basis = work->UVbasis.data(0, 0, p);
    double* field = UV.data(0, 0, p);
    for (size_t k = 0; k < n; ++k) field[k] = basis[k] + m[p];
  }
  const double fx = work->dataTerm(I0, I1, UV, MeanWeights, sigma, periodic, periodic);
  // A uniform motion moves every pixel: its gradient is the field gradient of the data term,
  // E/(W·H), summed over the frame.
  for (int p = 0; p < 2; ++p) g[p] = work->E.get_shared_slice(p).sum() / static_cast<double>(n);
  return fx;
}

void WavOpticalFlow::holdBasisField() {
  const double mean[2] = {UVmean[0], UVmean[1]};
  UVmean[0] = UVmean[1] = 0;
  setUVFracDivFree(deltatheta.data(), currentLvl);
  work->UVbasis = UV;
  UVmean[0] = mean[0];
  UVmean[1] = mean[1];
  // The band grows with the largest displacement of the field so far, mean included.
  for (int p = 0; p < 2; ++p) UV.get_shared_slice(p) += mean[p];
  MeanWeights = quillon::meanWeights(Weights, dimW, dimH, quillon::meanMargin(UV, dimW));
}

void WavOpticalFlow::optimiseMean() {
  holdBasisField();
  fitHeldMean();
}

double WavOpticalFlow::fitHeldMean() {
  // The settings of the level's coefficient run (strong-Wolfe backtracking, delta -eps), a
  // memory of two steps for two unknowns.
  lbfgs_parameter_t param = paramTheta;
  param.m = 2;
  param.first_step = 1;  // one pixel: the mean's variables are pixels on every road
  double m[2] = {UVmean[0], UVmean[1]}, f = 0;
  if (lbfgs(2, m, &f, _evaluateMean, nullptr, this, &param, work->optimiser) ==
      LBFGSERR_OUTOFMEMORY)
    throw std::bad_alloc();  // the mean has not moved: the run ends as on any lack of memory
  UVmean[0] = m[0];
  UVmean[1] = m[1];
  // The field of the coefficients' run: the held basis field plus the mean found.
  for (int p = 0; p < 2; ++p) UV.get_shared_slice(p) = work->UVbasis.get_shared_slice(p) + m[p];
  return f;
}

void WavOpticalFlow::printMeanMotion() const {
  std::printf("mean motion (U0, V0) = (%.6f, %.6f) pixels\n", UVmean[0], UVmean[1]);
  std::fflush(stdout);
}

double WavOpticalFlow::startGain(double fitted[2]) {
  // The held field is no motion at all; the band of the weights grows with the start.
  work->UVbasis.assign(dimW, dimH, 2, 1, 0.0);
  UV.assign(dimW, dimH, 2, 1, 0.0);
  for (int p = 0; p < 2; ++p) UV.get_shared_slice(p).fill(startMean[p]);
  MeanWeights = quillon::meanWeights(Weights, dimW, dimH, quillon::meanMargin(UV, dimW));
  return heldFieldGain(fitted);
}

double WavOpticalFlow::heldFieldGain(double fitted[2]) {
  double m[2] = {0, 0}, g[2];
  const double atZero = meanCost(m, g);
  UVmean[0] = startMean[0];
  UVmean[1] = startMean[1];
  const double lowest = fitHeldMean();
  if (fitted) {
    fitted[0] = UVmean[0];
    fitted[1] = UVmean[1];
  }
  UV = work->UVbasis;
  UVmean[0] = UVmean[1] = 0;
  return atZero > 0 ? std::max(0.0, 1 - lowest / atZero) : 0.0;
}

void WavOpticalFlow::correlationStart() {
  startMean[0] = startMean[1] = 0;
  startSettled = false;
  startSpread = false;
  // No clear peak, or one near no motion that settles nothing: the run starts from rest.
  startAtRest = true;
  const CorrelationPeak p = crossCorrelationPeak(I0, I1, Mask, kPeakSmoothing, kPeakApart);
  if (!p.found) {
    std::printf("cross-correlation: no peak; the mean motion starts at (0, 0)\n");
    std::fflush(stdout);
    return;
  }
  std::printf("cross-correlation peak (%.3f, %.3f) pixels, %.2f times the next one", p.u, p.v,
              p.ratio);
  if (p.ratio < kClearPeak) {
    std::printf(": not clear; the mean motion starts at (0, 0)\n");
    std::fflush(stdout);
    return;
  }
  // A uniform motion alone, fitted from the peak, against no motion at all.
  startMean[0] = p.u;
  startMean[1] = p.v;
  double fitted[2];
  const double gain = startGain(fitted);
  std::printf("; a uniform motion fitted from there would lower the cost of no motion by "
              "%.2f %%", 100 * gain);
  startSettled = gain > kMeanCertain;
  startAtRest = !startSettled && std::hypot(p.u, p.v) < kFarPeak;
  if (startSettled) {
    // Where a uniform motion fitted from no motion, where every run once started, ends there
    // too, the run with the mean motion starts from no motion as it always did: the start
    // then only spares the run without one. Beyond that reach it starts at the fit.
    double fromRest[2];
    startMean[0] = startMean[1] = 0;
    if (carriesMean()) startGain(fromRest);
    if (carriesMean() && std::hypot(fromRest[0] - fitted[0], fromRest[1] - fitted[1]) <=
                             std::max(0.1, 0.05 * length(fitted))) {
      std::printf(": the mean motion starts at (0, 0), from where a uniform motion reaches it "
                  "too, (%.3f, %.3f) pixels\n", fromRest[0], fromRest[1]);
    } else {
      startMean[0] = fitted[0];
      startMean[1] = fitted[1];
      std::printf(": the mean motion starts at its fit, (%.3f, %.3f) pixels\n", fitted[0],
                  fitted[1]);
    }
  } else if (std::hypot(p.u, p.v) >= kFarPeak && carriesMean()) {
    // A peak that removes less than half of the cost is often one side of a motion spread over
    // several (a shear layer): the run with the mean motion starts at the spread's centre.
    startMean[0] = p.centreU;
    startMean[1] = p.centreV;
    startSpread = true;
    std::printf(": the mean motion starts at the peak's spread, centred at (%.3f, %.3f) "
                "pixels\n", p.centreU, p.centreV);
  } else if (std::hypot(p.u, p.v) >= kFarPeak) {
    std::printf(": the mean motion starts at the peak\n");
  } else {
    startMean[0] = startMean[1] = 0;
    std::printf(": within reach of (0, 0), where the mean motion starts\n");
  }
  std::fflush(stdout);
}

// ---- end of the mean motion ----
