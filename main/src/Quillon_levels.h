// Quillon_levels: what every estimation road of WavOpticalFlow shares, written once:
// the level bookkeeping and block copies, the regularisation key, the checks of the
// object, and the work images and data term of one cost evaluation. Internal to the
// estimator unit (main/src).
#ifndef QUILLON_LEVELS_H
#define QUILLON_LEVELS_H

#include "Quillon.h"
#include "Quillon_sizes.h"

#include <vector>

namespace quillon {

// One regularisation type (-r): what its prior needs loaded, which levels it weighs and how
// its weight goes from level to level. Types without a record (0, and 7 and above) add no
// prior on any road.
struct RegulariserType {
  int type;              // the -r value
  const char* label;     // its line in the settings summary
  bool galerkinForm;     // a quadratic form of Galerkin matrices: the form of its key
                         // (formOfKey), whose terms say which matrices to load
  bool fractionalPrior;  // the fBm prior: the fractional series (-app) or the exact form
  // Per-level factor f of the weight off the standard road: -a/f^nDecomp, then on the
  // divergence-free road f once per level (-a at the finest); null: the weight stays -a.
  double (*levelFactor)(double zeta);
};
const RegulariserType* regulariserType(int regul);

// On the divergence-free road the prior weighs only the last levels: nDecomp − l below this.
constexpr int kPriorLevelsDivFree = 4;

// Orders of the Galerkin matrices the quadratic form of a regularisation key reads, in
// loading order (0, 1 with its transpose, 2, 3 with its transpose, 4, 6); none for the keys
// without a form. Derived from the form's terms.
std::vector<int> integerOrdersOfKey(int key);

// The diagnostic files of the estimator, written here only, into the working directory
// whatever -out says, and overwritten by every run ("toBeErased_" names). A file that cannot
// be written is reported and the run goes on.
namespace diagnostics {
void firstGuess(const CImg<double>& UV0);        // its spectrum: toBeErased_spectrumInit.txt
void levelField(const CImg<double>& UV);         // its spectrum: toBeErased_spectrum.txt
// Both vorticities side by side, stretched to 0 … 255 (toBeErased_curlUV.png), the spectrum
// of the truth (toBeErased_spectrumTruth.txt) and of the field (toBeErased_spectrum.txt).
void levelAgainstTruth(const CImg<double>& UV, const CImg<double>& truth);
void bandMask(const CImg<double>& Lambda);       // stretched to 0 … 255: toBeErased_Lambda.png
void syntheticField(const CImg<double>& field);  // toBeErased_SynthesisFBM_UVspectrum.txt
}  // namespace diagnostics

// Regularisation key: 11 … 16 on the standard basis, 21 … 26 on the divergence-free
// basis, 1 … 6 on the fractional bases.
inline int regularisationKey(bool fraction, bool divFree, int regul) {
  return (fraction ? 0 : divFree ? 20 : 10) + regul;
}

// The level block of one plane of `store` (a coefficient store of one or more planes)
// into the Q×P×planes image `block`, and back. Only the top-left Q×P corner of each
// plane is read or written; block is reassigned (to zeros first) when its size differs.
void blockFromStore(const CImg<double>& store, LevelBlock b, int planes, CImg<double>& block);
void blockToStore(const CImg<double>& block, LevelBlock b, int planes, CImg<double>& store);

// Coefficient image `coeff` (H wide, W high, kept) set to zero except for the Q×P block
// `x` (row by row, the field's y index fastest) in its top-left corner.
void placeBlock(const double* x, LevelBlock b, CImg<double>& coeff);


// What an estimation needs of the object: square padded images (W = H), a second image
// and a mask (when given) of their size. Anything else is refused with a message on
// standard error naming the operation `who`, and false. A first guess that is not a
// W×H×2 field is reported too; usableFirstGuess says whether to take it.
bool checkEstimationInputs(const char* who, const CImg<double>& I0, const CImg<double>& I1,
                           const CImg<double>& Mask, const CImg<double>& UV0);
bool usableFirstGuess(const CImg<double>& UV0, const CImg<double>& I0);

// Mean of each slice of the field UV over the input frame: weighted by `mask` (W×H, the
// padding at 0) when it is not empty, else over the whole frame. Writes mean[0] (U), mean[1]
// (V); a mask without weight gives 0.
void frameMean(const CImg<double>& UV, const CImg<double>& mask, double mean[2]);

// Weights of the mean motion's data term: `weights` (W×H; empty counts as all ones) set to 0
// within `margin` pixels of the frame's edges and of every pixel of weight 0, that is along
// the seam of the periodic border and the edges of the input frame in the padding. When the
// band would leave no weight, `weights` is returned unchanged.
CImg<double> meanWeights(const CImg<double>& weights, int W, int H, int margin);
// The band's width for a field UV on a frame of side N: N/16, and at least the largest
// displacement plus the spline's support and the border's difference (4 pixels); at most N/4.
int meanMargin(const CImg<double>& UV, int N);

}  // namespace quillon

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
