// Quillon_dataTerm: the data term of every road (the second image warped by the field, its
// spline derivatives and the residual against the first image), and the syntheses,
// analyses and Fourier-domain operators that carry its gradient to the coefficients.
#include "Quillon.h"
#include "Quillon_blocks.h"
#include "Quillon_evalWork.h"
#include "Quillon_sizes.h"
#include "Tessary.h"
#include "Tessary_fieldOp.h"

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
  wav.anisCompose2D(coeff, nDecomp, true, b.P, out);  // only the block's rows are not zero
  if (scale != 1) out *= scale;
}

void WavOpticalFlow::EvalWork::analyseIntoBlock(const Daubechies& wav, const CImg<double>& plane,
                                                int nDecomp, double factor,
                                                quillon::LevelBlock b, double* g) {
  wav.anisDecompose2D(plane, nDecomp, false, b.P, grad);  // only the block's rows are read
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
