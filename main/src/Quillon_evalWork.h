// Quillon_evalWork: the work images of one cost evaluation of WavOpticalFlow and the one
// data term of every road (defined in Quillon_dataTerm.cpp). Internal to the estimator unit
// (main/src).
#ifndef QUILLON_EVALWORK_H
#define QUILLON_EVALWORK_H

#include "Quillon.h"
#include "Quillon_sizes.h"

// Work images of one cost evaluation, and the one data term of every road. They live
// in the estimator and keep their sizes from one evaluation to the next, so that an
// evaluation allocates nothing once the first one has run.
//
// Scaling of a coefficient plane c (the level block in the top-left corner of a
// coefficient image, zeros elsewhere): the plane is sqrt(W·H) times the normalised
// synthesis, that is W·H times the orthonormal synthesis S. With the data term
// 0.5·Σ w·r²/(W·H), its gradient with respect to c is therefore the orthonormal
// analysis Sᵀ of the gradient image (w·r·∂I/∂x for U), with no further factor.
struct WavOpticalFlow::EvalWork {
  EvalWork() = default;
  EvalWork(const EvalWork&) = delete;
  EvalWork& operator=(const EvalWork&) = delete;
  ~EvalWork() { lbfgs_workspace_free(optimiser); }

  // The optimiser's work vectors, kept for the whole run: every level's run reuses them.
  lbfgs_workspace* optimiser = lbfgs_workspace_new();

  // Readies the data term for a run on the second image I1 (its spline prefilter, made
  // once per run; a direct evaluation makes it at its first warp).
  void prepareRun(const CImg<double>& I1);

  // The data term at the field UV: Ir = I1 warped by UV (cubic spline, positions wrapped
  // when periodicWarp, else clamped), Ix and Iy its spline derivatives (smoothing sigma,
  // periodic border columns when periodicDerivatives), r = Ir − I0 and rw = r·Weights
  // (rw = r for empty Weights). Fills E with rw·Ix (slice 0) and rw·Iy (slice 1) and
  // returns 0.5·Σ rw·r / (W·H).
  double dataTerm(const CImg<double>& I0, const CImg<double>& I1, const CImg<double>& UV,
                  const CImg<double>& Weights, double sigma, bool periodicWarp,
                  bool periodicDerivatives);
  // I1 warped by UV into Ir (boundary condition 1 periodic, 0 clamped).
  void warp(const CImg<double>& I1, const CImg<double>& UV, int boundaryCondition);

  // out (W×H, may be a shared slice of a field) = scale · normalised synthesis of the
  // coefficient image coeff, in which the block x has been placed (see placeBlock).
  void synthesizeBlock(const Daubechies& wav, const double* x, quillon::LevelBlock b,
                       int nDecomp, double scale, CImg<double>& coeff, CImg<double>& out);
  // g[r·Q + q] = factor · (orthonormal analysis of plane)(q, r) over the level block.
  void analyseIntoBlock(const Daubechies& wav, const CImg<double>& plane, int nDecomp,
                        double factor, quillon::LevelBlock b, double* g);

  // The Fourier-domain operators of the default road, on work images.
  void curl(const CImg<double>& psi, CImg<double>& UV);          // UV = curl of psi
  void curlAdjoint(const CImg<double>& field, CImg<double>& out);  // −∂U/∂y + ∂V/∂x
  void fractional(CImg<double>& field, double zeta, bool leray);   // in place, both slices

  CImg<double> I1spline;  // spline coefficients of I1 (prefilter of the warp)
  CImg<double> Ir;        // W×H: I1 warped by the current field
  CImg<double> Ix, Iy;    // W×H: derivatives of Ir
  CImg<double> E;         // W×H×2: rw·Ix, rw·Iy (field-space gradient of the data term)
  CImg<double> psi;       // W×H: stream function of the divergence-free basis
  CImg<double> psiGrad;   // W×H: curl adjoint of E
  CImg<double> UVbasis;   // W×H×2: the basis's field, held while the mean motion is sought
  CImg<double> grad;      // H×W: analysis of one gradient plane
  // regularisers
  CImg<double> regulProduct;   // A·Θ of the current term, the size of the level block
  CImg<double> regulGrad[2];   // gradient planes of the quadratic forms (U and V, or J)
  CImg<double> regulPlane;     // exact prior: the block synthesised on a grid of its size
  CImg<double> regulPhi;       // exact prior: its fractional derivative
};

#endif
