// Quillon_levels: the level block, the synthesis of a coefficient plane and its adjoint,
// and the data term shared by every estimation road.
#include "Quillon_levels.h"
#include "Tessary.h"
#include "Tessary_fieldOp.h"
#include "Tessary_io.h"

#include <cstring>
#include <iostream>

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

void writeSpectrumFile(const char* name, const CImg<double>& UV) {
  const double twoPi = 6.283185307179586;
  const CImg<double> psd = isotropicPSD(UV, 0.0, twoPi / UV.width(), 0.1);
  int err = 0;
  write_Spectrum(name, psd.width(), psd.data(), err);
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

}  // namespace quillon

bool WavOpticalFlow::startEstimation(const char* who, double delta, const CImg<double>& UV0) {
  if (!quillon::checkEstimationInputs(who, I0, I1, Mask, UV0)) return false;
  lbfgs_parameter_init(&paramTheta);
  paramTheta.m = 12;
  paramTheta.delta = delta;
  Weights = Mask;
  work->prepareRun(I1);
  return true;
}

// ---- the data term ----
//
// Every kernel of an evaluation is called here, so that the whole cost of one
// evaluation is the warp, the two derivative images, the syntheses and analyses and,
// on the default road, one Fourier-domain operator and its adjoint.

void WavOpticalFlow::EvalWork::prepareRun(const CImg<double>& I1) {
  splineCoefficients(I1spline, I1);
}

void WavOpticalFlow::EvalWork::warp(const CImg<double>& I1, const CImg<double>& UV,
                                    int boundaryCondition) {
  // Direct evaluations outside a run prefilter at their first call.
  if (!I1spline.is_sameXY(I1)) prepareRun(I1);
  Recal_splineFromCoefficients(Ir, I1spline, UV, boundaryCondition);
}

double WavOpticalFlow::EvalWork::dataTerm(const CImg<double>& I0, const CImg<double>& I1,
                                          const CImg<double>& UV, const CImg<double>& Weights,
                                          double sigma, bool periodicWarp,
                                          bool periodicDerivatives) {
  const int W = I0.width(), H = I0.height();
  warp(I1, UV, periodicWarp ? 1 : 0);
  // The derivatives of the warped image: exact at the zero field, the design's
  // approximation of the warped derivative elsewhere.
  gradSpline_XandY(Ir, sigma, periodicDerivatives, Ix, Iy);
  if (E.width() != W || E.height() != H || E.depth() != 2 || E.spectrum() != 1)
    E.assign(W, H, 2, 1);
  const size_t n = static_cast<size_t>(W) * H;
  const double* ir = Ir.data();
  const double* i0 = I0.data();
  const double* ix = Ix.data();
  const double* iy = Iy.data();
  const double* w = Weights.is_empty() ? nullptr : Weights.data();
  double* e0 = E.data();
  double* e1 = e0 + n;
  double S = 0;
  for (size_t k = 0; k < n; ++k) {
    const double r = ir[k] - i0[k];
    const double rw = w ? r * w[k] : r;
    S += rw * r;
    e0[k] = rw * ix[k];
    e1[k] = rw * iy[k];
  }
  return 0.5 * S / (static_cast<double>(W) * H);
}

void WavOpticalFlow::EvalWork::synthesizeBlock(const Daubechies& wav, const double* x,
                                               quillon::LevelBlock b, int nDecomp, double scale,
                                               CImg<double>& coeff, CImg<double>& out) {
  quillon::placeBlock(x, b, coeff);
  wav.anisCompose2D(coeff, nDecomp, true, out);
  if (scale != 1) out *= scale;
}

void WavOpticalFlow::EvalWork::analyseIntoBlock(const Daubechies& wav, const CImg<double>& plane,
                                                int nDecomp, double factor,
                                                quillon::LevelBlock b, double* g) {
  wav.anisDecompose2D(plane, nDecomp, false, grad);
  for (int r = 0; r < b.P; ++r) {
    const double* row = grad.data(0, r);
    double* gr = g + static_cast<size_t>(r) * b.Q;
    for (int q = 0; q < b.Q; ++q) gr[q] = factor * row[q];
  }
}

void WavOpticalFlow::EvalWork::curl(const CImg<double>& psiIn, CImg<double>& UV) {
  fracDerivOrInt_Curl(psiIn, 0.0, UV);
}

void WavOpticalFlow::EvalWork::curlAdjoint(const CImg<double>& field, CImg<double>& out) {
  fracDerivOrInt_CurlAdjoint(field, 0.0, out);
}

void WavOpticalFlow::EvalWork::fractional(CImg<double>& field, double zeta, bool leray) {
  fracDerivOrInt(field, zeta, leray, field);
}

// ---- end of the data term ----
