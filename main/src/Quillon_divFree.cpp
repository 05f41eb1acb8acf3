// Quillon_divFree: the default road. The field is the curl of a stream function
// expanded on the anisotropic wavelet basis or, with the fractional basis, a fractional
// derivative (Leray-projected with the divergence-free flag) of a wavelet-expanded field.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iomanip>
#include <iostream>

#include "Quillon.h"
#include "Quillon_levels.h"
#include "Tessary.h"
#include "Tessary_fieldOp.h"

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
  UVmean[0] = UVmean[1] = 0;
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
      curls.normalize(0, 255).save("toBeErased_curlUV.png");
      quillon::writeSpectrumFile("toBeErased_spectrumTruth.txt", UVreal);
      quillon::writeSpectrumFile("toBeErased_spectrum.txt", UV);
    }
  }
  return UV;
}

double WavOpticalFlow::meanScale() const {
  // Per unit of a coefficient of the coarsest detail scale (wavelength N), the field moves by
  // sqrt(W·H) times the operator's factor at the lowest frequency, 2π/N for the curl and
  // (2π/N)^zeta for the fractional operator.
  const double lowest = 2 * M_PI / dimW;
  return std::sqrt(static_cast<double>(dimW) * dimH) * std::pow(lowest, fraction ? zeta : 1.0);
}

void WavOpticalFlow::initUVFracDivFree(const CImg<double>& UV0In) {
  quillon::writeSpectrumFile("toBeErased_spectrumInit.txt", UV0In);
  const double s = std::sqrt(static_cast<double>(dimW) * dimH);
  // The bases hold no uniform motion: the first guess's mean over the input frame starts
  // the mean motion, and what is left of the first guess there starts the coefficients
  // (the padding stays 0).
  CImg<double> UV0(UV0In);
  if (meanMotion) {
    quillon::frameMean(UV0, Mask, UVmean);
    for (int p = 0; p < 2; ++p) {
      CImg<double> plane = UV0.get_shared_slice(p);
      cimg_forXY(plane, x, y) if (Mask.is_empty() || Mask(x, y) != 0) plane(x, y) -= UVmean[p];
    }
  }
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
  // The optimiser's variables: the block, then the mean motion.
  const int nBlock = planes * nCoeff;
  levelVars.assign(deltatheta.data(), deltatheta.data() + nBlock);
  const double kappa = meanScale();
  if (meanMotion)
    for (double m : UVmean) levelVars.push_back(m / kappa);
  paramTheta.max_iterations = 150;
  paramTheta.max_linesearch = 40;
  paramTheta.m = 10;
  paramTheta.linesearch = LBFGS_LINESEARCH_BACKTRACKING_STRONG_WOLFE;
  paramTheta.epsilon = 1e-15;
  paramTheta.past = 1;
  const int status = lbfgs(static_cast<int>(levelVars.size()), levelVars.data(), &fval, _evaluate,
                           _progress, this, &paramTheta);
  std::cout << std::flush;
  std::printf("L-BFGS optimization terminated with status code = %d\n", status);
  std::fflush(stdout);
  std::cout << "UPDATE" << std::endl;
  std::copy(levelVars.begin(), levelVars.begin() + nBlock, deltatheta.data());
  if (meanMotion) {
    UVmean[0] = kappa * levelVars[nBlock];
    UVmean[1] = kappa * levelVars[nBlock + 1];
    std::printf("mean motion (U0, V0) = (%.6f, %.6f) pixels\n", UVmean[0], UVmean[1]);
    std::fflush(stdout);
  }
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
  if (meanMotion)
    for (int p = 0; p < 2; ++p) UV.get_shared_slice(p) += UVmean[p];
}

double WavOpticalFlow::eval_JobsGradFracDivFree(double* g, const double*) {
  const LevelBlock b = levelBlock(n0w, n0h, nDecomp, currentLvl);
  const double fx = work->dataTerm(I0, I1, UV, Weights, sigma, periodic, periodic);
  if (meanMotion) {
    // A uniform motion moves every pixel: its gradient is the field gradient of the data
    // term, E/(W·H), summed over the frame (times the scale of its variable).
    const double factor = meanScale() / (static_cast<double>(dimW) * dimH);
    double* gMean = g + (fraction ? 2 : 1) * b.size();
    for (int p = 0; p < 2; ++p) gMean[p] = factor * work->E.get_shared_slice(p).sum();
  }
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
  if (meanMotion) {
    const double* mean = x + (fraction ? 2 : 1) * levelBlock(n0w, n0h, nDecomp, l).size();
    UVmean[0] = meanScale() * mean[0];
    UVmean[1] = meanScale() * mean[1];
  }
  setUVFracDivFree(x, l);
  const double fx = eval_JobsGradFracDivFree(g, x);
  // The prior weighs the coefficients only, never the mean motion.
  double p = 0;
  if (weighs(gamma)) {
    const bool lastLevels = nDecomp - l <= 3;
    const double weight = priorWeight();
    if (fraction)
      p = bandRidge(weight, l, x, g);
    else if (regul == 6)
      p = lastLevels ? fracGaussPrior(weight, x, g) : 0;
    else if (regul >= 1 && regul <= 5)
      p = lastLevels ? highOrderRegul(weight, x, g) : 0;
  }
  std::cout << std::scientific << std::setprecision(6) << "f:" << fx + p;
  if (p != 0) std::cout << "=" << fx << "+" << p;
  std::cout << " ";
  return fx + p;
}
