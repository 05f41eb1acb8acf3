// Quillon_divFree: the default road. The field is the curl of a stream function
// expanded on the anisotropic wavelet basis or, with the fractional basis, a fractional
// derivative (Leray-projected with the divergence-free flag) of a wavelet-expanded field.
#include <cmath>
#include <cstdio>
#include <iomanip>
#include <iostream>

#include "Quillon.h"
#include "Quillon_levels.h"
#include "Tessary.h"
#include "Tessary_fieldOp.h"
#include "Tessary_io.h"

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

// Per-level factor of the regularisation weight: the weight of level l is the -a value
// times f^(l − nDecomp). Types without a factor of their own keep the weight (f = 1).
double levelWeightFactor(int regul, double zeta) {
  if (regul == 6) return std::pow(2.0, -2 * zeta);
  if (regul == 5) return 16;
  return 1;
}

bool weighs(double gamma) { return gamma != 0 && !std::isnan(gamma); }

}  // namespace

CImg<double> WavOpticalFlow::solveFracDivFree(double delta, const CImg<double>& UV0) {
  if (!startEstimation("solveFracDivFree", delta, UV0)) return UV;
  if (quillon::usableFirstGuess(UV0, I0)) {
    initUVFracDivFree(UV0);
    std::cout << "++++>> UV initialized with first guess." << std::endl;
  } else {
    theta[0] = 1e-14;
  }
  const double f = levelWeightFactor(regul, zeta);
  if (regul == 1 || regul == 5 || regul == 6) gamma /= std::pow(f, nDecomp);
  for (currentLvl = 1; currentLvl <= nEstim; ++currentLvl) {
    if (!fraction && weighs(gamma)) {
      gamma *= f;
      std::cout << "gamma=" << gamma << std::endl;
      if (regul == 6 && approx)
        setFracMatrices_New();
      else
        setMatrices();
    }
    stepSolveFracDivFree();
    if (!UVreal.is_empty()) {
      // Per-level diagnostics against the truth: both vorticities side by side and the
      // two isotropic spectra.
      const int W = I0.width();
      CImg<double> curls(2 * W, I0.height(), 1, 1, 0.0);
      curls.draw_image(0, 0, curlFFT(UV)).draw_image(W, 0, curlFFT(UVreal));
      curls.normalize(0, 255);
      checkedWrite("toBeErased_curlUV.png", [&curls](std::FILE* f) { curls.save_png(f); });
      quillon::writeSpectrumFile("toBeErased_spectrumTruth.txt", UVreal);
      quillon::writeSpectrumFile("toBeErased_spectrum.txt", UV);
    }
  }
  return UV;
}

void WavOpticalFlow::initUVFracDivFree(const CImg<double>& UV0) {
  quillon::writeSpectrumFile("toBeErased_spectrumInit.txt", UV0);
  const double s = std::sqrt(static_cast<double>(dimW) * dimH);
  if (divFree && fraction) {
    std::cout << "Sorry,  initialization is not possible for fractional series with Leray "
                 "projection !!"
              << std::endl;
    cU.fill(0.0);
    cV.fill(0.0);
  } else if (divFree) {
    const CImg<double> T = fracDerivOrInt_CurlDualAdjoint2Part(UV0, 0.0) / c;
    CImg<double> coeffs(dimH, dimW, 2, 1);
    for (int p = 0; p < 2; ++p) {
      CImg<double> plane = coeffs.get_shared_slice(p);
      wav.anisDecompose2D(T.get_shared_slice(p), nDecomp, true, plane);
    }
    cU = mergeStreamEstimates(coeffs / s);
  } else if (fraction) {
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
  if (!divFree) {
    CImg<double> thetaV = theta.get_shared_slice(1);
    quillon::blockToStore(cV, b, 1, thetaV);
  }
}

void WavOpticalFlow::stepSolveFracDivFree() {
  const int l = currentLvl;
  const LevelBlock b = levelBlock(n0w, n0h, nDecomp, l);
  const int planes = fraction ? 2 : 1;
  nCoeff = b.size();
  std::cout << "******************* " << std::endl;
  std::cout << "  details lvl [" << n0 - nDecomp + l - 1 << "] - " << (fraction ? "(2x)" : "")
            << nCoeff << " coeffs" << std::endl;
  std::cout << "*******************" << std::endl;
  quillon::blockFromStore(theta, b, planes, deltatheta);
  paramTheta.max_iterations = 150;
  paramTheta.max_linesearch = 40;
  paramTheta.m = 10;
  paramTheta.linesearch = LBFGS_LINESEARCH_BACKTRACKING_STRONG_WOLFE;
  paramTheta.epsilon = 1e-15;
  paramTheta.past = 1;
  const int status = lbfgs(planes * nCoeff, deltatheta.data(), &fval, _evaluate, _progress, this,
                           &paramTheta);
  std::cout << std::flush;
  std::printf("L-BFGS optimization terminated with status code = %d\n", status);
  std::fflush(stdout);
  std::cout << "UPDATE" << std::endl;
  quillon::blockToStore(deltatheta, b, planes, theta);
  setUVFracDivFree(deltatheta.data(), l);
}

void WavOpticalFlow::setUVFracDivFree(const double* X, int nC) {
  const LevelBlock b = levelBlock(n0w, n0h, nDecomp, nC);
  // The factor c of the field is applied with the synthesis: every operator is linear.
  const double s = c * std::sqrt(static_cast<double>(dimW) * dimH);
  if (fraction) {
    CImg<double> U = UV.get_shared_slice(0), V = UV.get_shared_slice(1);
    work->synthesizeBlock(wav, X, b, nDecomp, s, cU, U);
    work->synthesizeBlock(wav, X + b.size(), b, nDecomp, s, cV, V);
    work->fractional(UV, zeta, LerayProj);
  } else if (divFree) {
    // The stream-function normalisation of this basis is the identity.
    work->synthesizeBlock(wav, X, b, nDecomp, s, cU, work->psi);
    work->curl(work->psi, UV);
  }
}

double WavOpticalFlow::eval_JobsGradFracDivFree(double* g, const double*) {
  const LevelBlock b = levelBlock(n0w, n0h, nDecomp, currentLvl);
  const double fx = work->dataTerm(I0, I1, UV, Weights, sigma, periodic, periodic);
  if (fraction) {
    work->fractional(work->E, zeta, LerayProj);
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
  setUVFracDivFree(x, l);
  const double fx = eval_JobsGradFracDivFree(g, x);
  double p = 0;
  if (weighs(gamma)) {
    const bool lastLevels = nDecomp - l <= 3;
    if (fraction)
      p = addFracDivFreeRegul(l, x, g);
    else if (regul == 6)
      p = lastLevels ? addFracGaussPrior_New(x, g) : 0;
    else if (regul >= 1 && regul <= 5)
      p = lastLevels ? addHighOrderRegul(x, g) : 0;
  }
  std::cout << std::scientific << std::setprecision(6) << "f:" << fx + p;
  if (p != 0) std::cout << "=" << fx << "+" << p;
  std::cout << " ";
  return fx + p;
}
