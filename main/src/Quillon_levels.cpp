// Quillon_levels: what every estimation road shares: the level block and its copies, the
// checks of the object, and the one per-level step (prepare, solve, carry on).
#include "Quillon.h"
#include "Quillon_blocks.h"
#include "Quillon_diagnostics.h"
#include "Quillon_evalWork.h"
#include "Quillon_inputs.h"
#include "Quillon_regulTypes.h"
#include "Quillon_sizes.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <new>
#include <vector>

namespace quillon {

void blockFromStore(const CImg<double>& store, LevelBlock b, int planes, CImg<double>& block) {
  if (block.width() != b.Q || block.height() != b.P || block.depth() != planes ||
      block.spectrum() != 1)
    block.assign(b.Q, b.P, planes, 1, 0.0);
  for (int p = 0; p < planes; ++p)
    for (int r = 0; r < b.P; ++r)
      std::memcpy(block.data(0, r, p), store.data(0, r, p), sizeof(double) * b.Q);
}

void blockToStore(const CImg<double>& block, LevelBlock b, int planes, CImg<double>& store) {
  for (int p = 0; p < planes; ++p)
    for (int r = 0; r < b.P; ++r)
      std::memcpy(store.data(0, r, p), block.data(0, r, p), sizeof(double) * b.Q);
}

void placeBlock(const double* x, LevelBlock b, CImg<double>& coeff) {
  coeff.fill(0.0);
  for (int r = 0; r < b.P; ++r)
    std::memcpy(coeff.data(0, r), x + static_cast<size_t>(r) * b.Q, sizeof(double) * b.Q);
}

bool checkEstimationInputs(const char* who, const CImg<double>& I0, const CImg<double>& I1,
                           const CImg<double>& Mask, const CImg<double>& UV0) {
  const int W = I0.width(), H = I0.height();
  const char* refused = nullptr;
  if (W != H)
    refused = "the padded images must be square";
  else if (!I1.is_sameXY(I0))
    refused = "the second image must have the size of the first";
  else if (!Mask.is_empty() && !Mask.is_sameXY(I0))
    refused = "the mask must have the size of the images";
  if (refused) {
    std::cerr << "WavOpticalFlow::" << who << ": " << refused << " (" << W << "x" << H
              << "); nothing is estimated." << std::endl;
    return false;
  }
  if (!UV0.is_empty() && (!UV0.is_sameXY(I0) || UV0.depth() < 2)) {
    std::cerr << "WavOpticalFlow::" << who << ": the first guess is not a " << W << "x" << H
              << "x2 field; it is ignored." << std::endl;
  }
  return true;
}

bool usableFirstGuess(const CImg<double>& UV0, const CImg<double>& I0) {
  return !UV0.is_empty() && UV0.is_sameXY(I0) && UV0.depth() >= 2;
}

}  // namespace quillon

bool WavOpticalFlow::startEstimation(const char* who, double delta, const CImg<double>& UV0) {
  if (!quillon::checkEstimationInputs(who, I0, I1, Mask, UV0)) return false;
  lbfgs_parameter_init(&paramTheta);
  paramTheta.m = 12;
  paramTheta.delta = delta;
  if (road == Road::Standard) {
    // A unit step of the coefficients moves the field by sqrt(W·H) pixels RMS (their
    // synthesis is orthonormal but for that factor, and the field is sqrt(W·H) times it):
    // left at 1, the first trial of every level shifted the field by about the frame's side,
    // and on particle images, where a shift beyond a particle's size costs about as much as
    // none, such a trial could be accepted. The first trial moves it by one pixel RMS.
    paramTheta.first_step = 1 / std::sqrt(static_cast<double>(dimW) * dimH);
  } else {
    // At most 150 iterations of the strong-Wolfe backtracking search, stopped as soon as an
    // iteration decreases the cost by less than delta (-eps), relatively.
    paramTheta.max_iterations = 150;
    paramTheta.max_linesearch = 40;
    paramTheta.m = 10;
    paramTheta.linesearch = LBFGS_LINESEARCH_BACKTRACKING_STRONG_WOLFE;
    paramTheta.epsilon = 1e-15;
    paramTheta.past = 1;
  }
  Weights = Mask;
  startMean[0] = startMean[1] = 0;
  startSettled = false;
  startSpread = false;
  startAtRest = false;
  pixelFirstStep = false;
  work->prepareRun(I1);
  return true;
}

// ---- one level of any road ----

double WavOpticalFlow::levelWeight(int l) const {
  const quillon::RegulariserType* type = quillon::regulariserType(regul);
  if (road == Road::Standard || !type || !type->levelFactor) return alpha;
  const double f = type->levelFactor(zeta);
  double w = alpha / std::pow(f, nDecomp);
  // One factor per level, as the weight grows from level to level (the same rounding).
  if (road == Road::DivergenceFree)
    for (int k = 1; k <= l && quillon::weighs(w); ++k) w *= f;
  return w;
}

bool WavOpticalFlow::priorWeighs() const { return quillon::weighs(gamma); }

void WavOpticalFlow::prepareLevel(int l) {
  currentLvl = l;
  gamma = levelWeight(l);
  Weights = Mask;
  if (road == Road::DivergenceFree && priorWeighs())
    std::cout << "gamma=" << gamma << std::endl;
  switch (quillon::levelPlan(road, regul, approx, gamma, l, nDecomp).matrices) {
    case quillon::LevelMatrices::None:
      break;
    case quillon::LevelMatrices::Galerkin:
      setMatrices();
      break;
    case quillon::LevelMatrices::FractionalSeries:
      setFracMatrices_New();
      break;
  }
}

void WavOpticalFlow::solveLevel(int l) {
  prepareLevel(l);
  if (road == Road::Standard) {
    optimiseLevel();
    writeLevelDiagnostics();
    return;
  }
  const CImg<double> thetaStart(theta), UVstart(UV);
  const double meanStart[2] = {UVmean[0], UVmean[1]};
  optimiseLevel();
  // How far the level moved the field: against the field of its start (synthesised, as a run
  // from a first guess holds no field before its first evaluation).
  const CImg<double> result(UV);
  const double resultMean[2] = {UVmean[0], UVmean[1]};
  CImg<double> startBlock;
  quillon::blockFromStore(thetaStart, quillon::levelBlock(n0w, n0h, nDecomp, l),
                          coefficientPlanes(), startBlock);
  UVmean[0] = meanStart[0];
  UVmean[1] = meanStart[1];
  setUVFracDivFree(startBlock.data(), l);
  double largest = 0;
  const double* before = UV.data();
  cimg_for(result, v, double) largest = std::max(largest, std::abs(*v - *before++));
  UV = result;
  UVmean[0] = resultMean[0];
  UVmean[1] = resultMean[1];
  // The first trial step of these bases' levels moves the field by a unit of their
  // coefficients, which at the coarse levels of the fractional basis is thousands of pixels.
  // On images whose residual no motion explains (particles that change between frames,
  // noise), the cost of a field that far off is that of no motion give or take the noise,
  // and the line search could accept one: the level then ends with a field of hundreds of
  // pixels. Two frames share too little beyond a quarter of the frame for that to be the
  // motion: such a level runs again from its start, its first trial moving the field by one
  // pixel RMS.
  if (!(largest <= dimW / 4.0)) {
    std::printf("/!\\ the level moved the field by up to %.1f pixels, beyond a quarter of the "
                "frame: it runs again from its start, its first step moving the field by one "
                "pixel\n", largest);
    std::fflush(stdout);
    theta = thetaStart;
    UV = UVstart;
    UVmean[0] = meanStart[0];
    UVmean[1] = meanStart[1];
    pixelFirstStep = true;
    optimiseLevel();
    pixelFirstStep = false;
  }
  writeLevelDiagnostics();
}

double WavOpticalFlow::pixelStep(int l) {
  const int n = levelVariables(l);
  std::vector<double> g(n);
  lbfgs_eval_CostFunctionFracDivFree(levelVars.data(), g.data());
  double norm = 0;
  for (double v : g) norm += v * v;
  norm = std::sqrt(norm);
  if (!(norm > 0) || !std::isfinite(norm)) return 1.0;
  // The field of a unit step along the steepest descent (the synthesis is linear, the mean
  // motion included), measured over the frame.
  std::vector<double> d(n);
  for (int k = 0; k < n; ++k) d[k] = -g[k] / norm;
  const CImg<double> held(UV);
  const double mean[2] = {UVmean[0], UVmean[1]};
  if (estimatesMean()) meanFromVariables(d.data() + n - 2);
  setUVFracDivFree(d.data(), l);
  const double rms = std::sqrt(UV.get_sqr().sum() / (2.0 * dimW * dimH));
  UV = held;
  UVmean[0] = mean[0];
  UVmean[1] = mean[1];
  return rms > 0 && std::isfinite(rms) ? 1 / rms : 1.0;
}

void WavOpticalFlow::printLevelBanner() const {
  const int l = currentLvl;
  if (road == Road::Standard) {
    std::cout << "*******************" << std::endl;
    if (l > 0)
      std::cout << "  details lvl [" << n0 - nDecomp + l - 1 << "] - (2x)" << nCoeff
                << " coeffs" << std::endl;
    else
      std::cout << "   coarse lvl [" << n0 - nDecomp << "] - (2x)" << nCoeff << " coeffs"
                << std::endl;
  } else {
    std::cout << "******************* " << std::endl;
    std::cout << "  details lvl [" << n0 - nDecomp + l - 1 << "] - "
              << (coefficientPlanes() == 2 ? "(2x)" : "") << nCoeff << " coeffs" << std::endl;
  }
  std::cout << "*******************" << std::endl;
}

int WavOpticalFlow::levelVariables(int l) const {
  return coefficientPlanes() * quillon::levelBlock(n0w, n0h, nDecomp, l).size() +
         (estimatesMean() ? 2 : 0);
}

void WavOpticalFlow::optimiseLevel() {
  const int l = currentLvl;
  const quillon::LevelBlock b = quillon::levelBlock(n0w, n0h, nDecomp, l);
  const int planes = coefficientPlanes();
  nCoeff = b.size();
  printLevelBanner();
  quillon::blockFromStore(theta, b, planes, deltatheta);
  // The mean motion first, alone, with the coefficients of the levels before held (not at
  // the first levels of a run started at the centre of a spread peak); then the block
  // together with the mean, whose variable is the mean over meanScale().
  if (estimatesMean() && !spreadHeld(l)) optimiseMean();
  meanFree = meanMovesAsCoefficient();
  const int nBlock = planes * nCoeff;
  levelVars.assign(deltatheta.data(), deltatheta.data() + nBlock);
  if (estimatesMean())
    for (double m : UVmean) levelVars.push_back(m / meanScale());
  const double firstStep = paramTheta.first_step;
  // On the fractional roads a unit of the mean's variable that moves as a coarse coefficient
  // moves the field by thousands of pixels, as a unit of that coefficient does: the first
  // trial step then moves the field by one pixel RMS.
  if (pixelFirstStep || meanFree) paramTheta.first_step = pixelStep(l);
  const int status = lbfgs(levelVariables(l), levelVars.data(), &fval, _evaluate, _progress,
                           this, &paramTheta, work->optimiser);
  paramTheta.first_step = firstStep;
  std::copy(levelVars.begin(), levelVars.begin() + nBlock, deltatheta.data());
  if (estimatesMean()) meanFromVariables(levelVars.data() + nBlock);
  meanFree = false;
  // Without its work vectors the optimiser has not moved: the level would keep its start
  // as if it were solved. The run ends as on any other lack of memory.
  if (status == LBFGSERR_OUTOFMEMORY) throw std::bad_alloc();
  std::cout << std::flush;
  std::printf("L-BFGS optimization terminated with status code = %d\n", status);
  std::fflush(stdout);
  std::cout << "UPDATE" << std::endl;
  quillon::blockToStore(deltatheta, b, planes, theta);
  if (road == Road::Standard) {
    setUV(deltatheta.data(), l);
    return;
  }
  setUVFracDivFree(deltatheta.data(), l);
  if (estimatesMean()) printMeanMotion();
}

void WavOpticalFlow::writeLevelDiagnostics() {
  if (road == Road::Standard)
    quillon::diagnostics::levelField(UV);
  else if (!UVreal.is_empty())
    quillon::diagnostics::levelAgainstTruth(UV, UVreal);
}

// ---- end of one level of any road ----

