// Quillon_standard: the standard road. U and V are expanded separately on the
// anisotropic wavelet basis and estimated level by level, coarse to fine.
#include <cmath>
#include <cstdio>
#include <iostream>

#include "Quillon.h"
#include "Quillon_blocks.h"
#include "Quillon_evalWork.h"
#include "Quillon_inputs.h"
#include "Quillon_regulTypes.h"
#include "Quillon_sizes.h"

using quillon::LevelBlock;
using quillon::levelBlock;

CImg<double> WavOpticalFlow::solve(double delta, const CImg<double>& UV0, bool, bool) {
  if (!startEstimation("solve", delta, UV0)) return UV;
  if (quillon::usableFirstGuess(UV0, I0)) {
    initUV(UV0);
    std::cout << "++++>> UV initialized with first guess." << std::endl;
  } else {
    // The uniform level starts where correlationStart puts the mean motion of the other
    // roads: a clear cross-correlation peak, or a uniform motion fitted from it, where no
    // motion would not reach it.
    correlationStart();
    if (startMean[0] != 0 || startMean[1] != 0) {
      CImg<double> uniform(dimW, dimH, 2, 1);
      uniform.get_shared_slice(0).fill(startMean[0]);
      uniform.get_shared_slice(1).fill(startMean[1]);
      initUV(uniform);
    }
  }
  for (int l = 0; l <= nEstim; ++l) solveLevel(l);
  return UV;
}

void WavOpticalFlow::initUV(const CImg<double>& UV0) {
  const double s = std::sqrt(static_cast<double>(dimW) * dimH);
  wav.anisDecompose2D(UV0.get_shared_slice(0), nDecomp, true, cU);
  wav.anisDecompose2D(UV0.get_shared_slice(1), nDecomp, true, cV);
  cU /= s;
  cV /= s;
  // nInit never exceeds nEstim (the constructor bounds it), so the block fits theta.
  const LevelBlock b = levelBlock(n0w, n0h, nDecomp, nInit);
  theta.fill(0.0);
  quillon::blockToStore(cU, b, 1, theta);
  CImg<double> thetaV = theta.get_shared_slice(1);
  quillon::blockToStore(cV, b, 1, thetaV);
}

void WavOpticalFlow::stepSolve() { optimiseLevel(); }

void WavOpticalFlow::setUV(const double* X, int nC) {
  const LevelBlock b = levelBlock(n0w, n0h, nDecomp, nC);
  const double s = std::sqrt(static_cast<double>(dimW) * dimH);
  CImg<double> U = UV.get_shared_slice(0), V = UV.get_shared_slice(1);
  work->synthesizeBlock(wav, X, b, nDecomp, s, cU, U);
  work->synthesizeBlock(wav, X + b.size(), b, nDecomp, s, cV, V);
}

double WavOpticalFlow::eval_JobsGrad(double* g) {
  const LevelBlock b = levelBlock(n0w, n0h, nDecomp, currentLvl);
  const double fx = work->dataTerm(I0, I1, UV, Weights, sigma, periodic, false);
  work->analyseIntoBlock(wav, work->E.get_shared_slice(0), nDecomp, 1.0, b, g);
  work->analyseIntoBlock(wav, work->E.get_shared_slice(1), nDecomp, 1.0, b, g + b.size());
  return fx;
}

double WavOpticalFlow::eval_Jobs() {
  work->warp(I1, UV, periodic ? 1 : 0);
  const size_t n = static_cast<size_t>(dimW) * dimH;
  const bool weighted = !Weights.is_empty();
  double S = 0;
  for (size_t k = 0; k < n; ++k) {
    const double r = work->Ir[k] - I0[k];
    const double rw = weighted ? r * Weights[k] : r;  // weights multiply r before squaring
    S += rw * rw;
  }
  return 0.5 * S / (static_cast<double>(dimW) * dimH);
}

double WavOpticalFlow::lbfgs_eval_CostFunction(const double* x, double* g) {
  setUV(x, currentLvl);
  const double fx = eval_JobsGrad(g);
  if (const quillon::RegulariserType* type = quillon::regulariserType(regul);
      type && type->galerkinForm) {
    const double fr = highOrderRegul(priorWeight(), x, g);
    std::cout << "fx: " << fx << " ; fr: " << fr << "\n";
    return fx + fr;
  }
  return fx;
}
