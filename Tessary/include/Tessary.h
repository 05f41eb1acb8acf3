// Tessary: Fourier-domain operators on images and motion fields.
#ifndef TESSARY_H
#define TESSARY_H

#include "cimg_config.h"

using cimg_library::CImg;
using cimg_library::CImgList;

// ---- Leray projection, fractional operators, curl and adjoints ----
//
// Spectra are CImg get_FFT lists {real part, imaginary part} of W×H, frequency
// (0, 0) at index (0, 0); each field component is transformed as its own
// plane. Every operator returns the real part of the inverse transform of the
// full spectrum described here; it is computed with FFTW's real-to-complex
// transforms, whose plans and buffers are kept per size and per thread. Multipliers use k in cycles per pixel and 2π·k in radians per pixel.
// Every operator here needs an even, non-zero width and height: other sizes
// are reported on standard error and end the process with status 1.

// Leray projection P(k) = I − k·kᵀ/|k|² of the spectra of U and V, in place.
// The Nyquist column and row are taken as kx = −1/2 and ky = −1/2 in the cross
// term; the zero frequency of both components becomes 0 (zero-mean result).
//   fIm_u  // {Re, Im} of the spectrum of U, W×H each; replaced by the projection
//   fIm_v  // {Re, Im} of the spectrum of V, W×H each; replaced by the projection
void fourierLerayProjector(CImgList<double>& fIm_u, CImgList<double>& fIm_v);

// Divergence-free part of a motion field, in place (forward transform of each
// slice, fourierLerayProjector, real part of the inverse transforms).
//   uv  // W×H×2: U in slice 0, V in slice 1, pixels; further slices untouched
void LerayProjector(CImg<double>& uv);

// One plane times (2π·|k|)^zeta in the Fourier domain, the zero frequency set
// to 0 (mean removed). zeta = 0 returns all zeros.
//   Im    // W×H plane
//   zeta  // > 0 differentiates, < 0 integrates
CImg<double> fracDerivOrInt_1Band(const CImg<double>& Im, double zeta);

// Both components of a field times (2π·|k|)^zeta, the zero frequency kept
// (factor 1: means unchanged), optionally Leray-projected afterwards.
//   Im         // W×H×D field, D >= 2: U in slice 0, V in slice 1; further slices come back as 0
//   zeta       // > 0 differentiates, < 0 integrates; 0 is the identity
//   LerayProj  // project the result onto divergence-free fields
CImg<double> fracDerivOrInt(const CImg<double>& Im, double zeta, bool LerayProj);

// A W×H×1 plane goes to fracDerivOrInt_1Band, anything deeper to the
// two-component form without projection.
CImg<double> fracDerivOrInt(const CImg<double>& Im, double zeta);

// The same operations with the exponent negated.
CImg<double> fracIntOrDeriv(const CImg<double>& Im, double zeta, bool LerayProj);
CImg<double> fracIntOrDeriv(const CImg<double>& Im, double zeta);

// Curl of a stream function: (U, V) = (dψ/dy, −dψ/dx) by spectral derivatives,
// after multiplying ψ by (2π·|k|)^zeta when zeta ≠ 0 (zero frequency 0). The
// Nyquist lines are taken as +1/2 on both halves, so they drop out of the real
// result. One forward and two inverse transforms.
//   Im    // W×H plane: ψ
//   zeta  // fractional exponent applied to ψ first; 0 for the plain curl
// Returns W×H×2: U in slice 0, V in slice 1, pixels.
CImg<double> fracDerivOrInt_Curl(const CImg<double>& Im, double zeta);

// Adjoint of fracDerivOrInt_Curl: −dU/dy + dV/dx (the vorticity) of the field,
// after the same fractional factor.
//   Im        // W×H×2 field (further slices ignored): U in slice 0, V in slice 1
//   zeta      // fractional exponent; 0 for the plain adjoint
//   twoParts  // false: W×H×1, the sum; true: W×H×2, −dU/dy in slice 0, dV/dx in slice 1
CImg<double> fracDerivOrInt_CurlAdjoint(const CImg<double>& Im, double zeta, bool twoParts);
CImg<double> fracDerivOrInt_CurlAdjoint(const CImg<double>& Im, double zeta);

// Inverse derivatives of a field: (d/dy)⁻¹U in slice 0 and (−d/dx)⁻¹V in
// slice 1, two estimates of its stream function, after the factor
// (2π·|k|)^(−minusZeta). What the inverse derivative cannot reach (ky = 0 for
// slice 0, kx = 0 for slice 1) is set to 0.
//   Im         // W×H×D field, D >= 2: U in slice 0, V in slice 1; further slices come back as 0
//   minusZeta  // the fractional exponent, negated
CImg<double> fracDerivOrInt_CurlDualAdjoint2Part(const CImg<double>& Im, double minusZeta);

// Normalisations of the stream-function wavelet coefficients: the first two
// return a copy of `in`; the dual halves both slices of a square W×W×2 `in`,
// clears row 0 of slice 0 and column 0 of slice 1, and returns their sum (W×W×1).
CImg<double> normalizeFourierDivFreeAnisWav(const CImg<double>& in);
CImg<double> normalizeFourierDivFreeAnisWavV0(const CImg<double>& in);
CImg<double> normalizeFourierDivFreeAnisWavDual(const CImg<double>& in);

// Output forms of the operators above for the estimator's evaluations: the same
// values as the value forms, written into `out`, which is reassigned only when
// its size differs (a reused `out` keeps its memory). Once a size has been
// transformed, a call allocates nothing.
void fracDerivOrInt_Curl(const CImg<double>& Im, double zeta, CImg<double>& out);         // out W×H×2
void fracDerivOrInt_CurlAdjoint(const CImg<double>& Im, double zeta, CImg<double>& out);  // out W×H×1 (the sum)
// out W×H×2 (slices 0 and 1 of the value form); `out` may be `Im`.
void fracDerivOrInt(const CImg<double>& Im, double zeta, bool LerayProj, CImg<double>& out);
void fracDerivOrInt_1Band(const CImg<double>& Im, double zeta, CImg<double>& out);  // out W×H×1

// ---- end of Leray projection, fractional operators, curl and adjoints ----

// ---- fBm sampling ----

// Overwrites slices 0 and 1 of `uv` with one sample of a Gaussian vector field
// whose Fourier amplitudes are (2π·|k|)^zeta on the band of wavelengths
// [minS, maxS] (pixels, 1/|k|, inclusive), Nyquist lines drawn as well once the
// band meets any frequency, zero mean. Seeds the system generator with 0 and
// draws every deviate from gasdev, so a call gives the same field each time
// (unless gasdev held back a deviate). Prints "zeta:" and zeta on standard output.
//   uv      // W×H×D field, D >= 2, even W and H; slices 0 and 1 overwritten
//   zeta    // amplitude exponent: > 0 raises fine scales, < 0 coarse ones
//   minS    // shortest wavelength kept, pixels
//   maxS    // longest wavelength kept, pixels
//   divZero // project the drawn spectrum onto divergence-free fields
void fourierBrownianSampling(CImg<double>& uv, double zeta, double minS, double maxS, bool divZero);

// ---- end of fBm sampling ----

// ---- cross-correlation of an image pair ----

// The displacement (u, v) that carries most of the first image onto the second one,
// I1(x + u, y + v) ≈ I0(x, y), from their cross-correlation over the frame: each image less
// its mean is tapered by a Hann window over the frame (the bounding box of the pixels of
// non-zero `mask`, the whole image for an empty mask), the cross-power spectrum is whitened
// to its phase and smoothed by a Gaussian of `smoothing` pixels, and the highest local
// maximum within a quarter of the frame's width and height of no displacement is located to
// a fraction of a pixel by a Gaussian through it and its neighbours on each axis. Its ratio
// is to the highest local maximum more than `apart` pixels away: nearer ones are the spread
// of one motion (the two sides of a shear layer), not another candidate. The centre of that
// spread is the centroid of the correlation above the rival's height within `apart` of the
// peak, taken again about itself while it moves (a few times, never farther than `apart`
// from the peak): the whitened correlation of a pair is about the histogram of its
// displacements, so for a shear layer whose two sides move some pixels apart, whose peak is
// the side with more texture, the centre lies between them, near the mean motion.
struct CorrelationPeak {
  bool found = false;  // false: images of different or odd sizes, a frame under 8 pixels
                       // wide or high, or no positive maximum
  double u = 0, v = 0;  // the peak, pixels (u rightward, v downward)
  double ratio = 0;     // its height over that of the next peak (infinite: none)
  double centreU = 0, centreV = 0;  // the centre of the peak's spread, pixels
};
CorrelationPeak crossCorrelationPeak(const CImg<double>& I0,    // W×H, W and H even
                                     const CImg<double>& I1,    // W×H
                                     const CImg<double>& mask,  // W×H weights, or empty
                                     double smoothing,          // pixels, >= 0
                                     double apart);             // pixels, >= 0

// ---- end of cross-correlation ----

// ---- colour images of fields ----
//
// Colour images (W×H×1×3, 0…255) of the magnitude and the vorticity of a motion
// field. The scalar map is multiplied by the sign of a non-empty `mask`,
// optionally clamped, stretched from its own [min, max] onto the 256 rows of a
// palette (a constant map gives row 0), and the range is printed on standard
// output. An empty mask means none; a non-empty mask and a background must have
// the field's width and height.

// Magnitude sqrt(U² + V²) on a blue–yellow–pink palette; clamped to [0, normbound]
// when normbound is not 0.
CImg<double> normImage(const CImg<double>& uv,    // W×H×2: U in slice 0, V in slice 1
                       const CImg<double>& mask,  // W×H, channel 0; empty: none
                       double normbound);         // 0: no clamp

// Vorticity curlSpline(uv, sigma) on the jet palette; clamped to
// [−curlbound, curlbound] when curlbound is not 0.
CImg<double> curlImage(const CImg<double>& uv, const CImg<double>& mask,
                       double curlbound,  // 0: no clamp
                       double sigma);     // smoothing of the field before the curl, pixels

// The same images blended by hardLight over channel 0 of `background`,
// stretched onto [(int)(darkshift·255), 255].
CImg<double> normPaint(const CImg<double>& uv, const CImg<double>& background,
                       const CImg<double>& mask, double normbound,
                       double darkshift);  // 0…1: how dark the darkest background grey stays
CImg<double> curlPaint(const CImg<double>& uv, const CImg<double>& background,
                       const CImg<double>& mask, double curlbound, double darkshift, double sigma);

// ---- end of colour images of fields ----

// ---- spectral gradients, filters and matrix product ----
//
// Spectral gradients and Fourier-domain filters of one W×H plane, on the
// frequency grid above (even, non-zero W and H; other sizes end the process
// with status 1). Derivatives take the Nyquist column and row as +1/2 on both
// halves, so the real result receives nothing from them.
// A parameter outside its range (a zero or negative cut-off, a `factor` below 1,
// operands whose sizes do not fit together) is reported on standard error,
// naming the operation, and gives an empty image.

// Spectral gradient: slice 0 = dIm/dx, slice 1 = dIm/dy (W×H×2, per pixel).
//   Im  // W×H plane
CImg<double> gradFourier(const CImg<double>& Im);

// From one forward transform, the curl of Im taken as a stream function after
// the fractional factor, and the plain gradient of Im (W×H×4):
// slice 0 = dψ/dy, slice 1 = −dψ/dx with ψ = Im·(2π·|k|)^zeta in the Fourier
// domain (as fracDerivOrInt_Curl), slice 2 = dIm/dx, slice 3 = dIm/dy.
//   Im    // W×H plane
//   zeta  // fractional exponent applied to ψ; 0 (or NaN) for the plain curl
CImg<double> fracDerivOrInt_CurlAndGrad(const CImg<double>& Im, double zeta);

// Butterworth low-pass: gain 1/sqrt((1/ratioSpec − 1)·(W·|k|/k0)^(2·order) + 1)
// at every frequency, |k| in cycles per pixel (W·|k| in cycles per image width
// on both axes). The squared gain at W·|k| = k0 is ratioSpec.
//   Im         // W×H plane
//   k0         // cut-off, cycles per image width, > 0
//   ratioSpec  // squared gain at the cut-off, in (0, 1]; 1 passes everything
//   order      // steepness; 0 scales every frequency by sqrt(ratioSpec)
CImg<double> butterworth(const CImg<double>& Im, double k0, double ratioSpec, int order);

// Square ideal low-pass with decimation: keeps the frequencies with
// max(|kx·W'|, |ky·H'|) < cutOff + 1 on the output grid W' × H' = (W/factor) ×
// (H/factor) (integer division; both even), drops the rest (no folding), and
// returns the result sampled at the pixels (factor·x, factor·y). The Nyquist
// column and row of the output take twice the real part of the input's
// coefficient at +W'/2 (+H'/2) and no imaginary part. With factor 1 and
// cutOff >= W/2 the input comes back unchanged.
//   In      // W×H plane
//   cutOff  // half-width of the door in output wavenumbers; NaN or beyond the
//           // band: W'/2
//   factor  // decimation factor, >= 1
CImg<double> LowPassDoor(const CImg<double>& In, double cutOff, int factor);
CImg<double> LowPassDoor(const CImg<double>& In, double cutOff);

// Band-limited (sinc) upsampling: the spectrum of In is placed in the centre of a
// (factor·W) × (factor·H) spectrum (zeros elsewhere; the Nyquist lines go to
// the positive side only and split evenly when the real part is taken), so the
// result at (factor·x, factor·y) equals In(x, y). factor <= 1: a copy of In.
//   In      // W×H plane
//   factor  // upsampling factor
CImg<double> interpSinc(const CImg<double>& In, int factor);

// Pointwise product of two planes without aliasing: both upsampled by 2 with
// interpSinc, multiplied, and brought back with LowPassDoor(cutOff = W/2,
// factor 2). The door's cut-off comes from the width alone.
//   im1, im2  // W×H planes of one size
CImg<double> productInFourier(const CImg<double>& im1, const CImg<double>& im2);

// LowPassDoor(In, w/2) + interpSinc(Im2Add, W/w), w the width of Im2Add: a
// low-passed image plus a band-limited upsampling of a smaller one.
//   In      // W×H plane
//   Im2Add  // w×h plane, W = f·w and H = f·h for one integer f >= 1
CImg<double> LowPassDoorWithAddBandLimitedSignal(const CImg<double>& In, const CImg<double>& Im2Add);

// Dense matrix product A·B through CBLAS (dgemm, one thread). A matrix is an
// image of one slice and one channel: width = columns, height = rows, stored
// row by row. When A's width differs from B's height, prints
// "Incompatible dimensions for matrix-matrix product: ..." on standard output
// and ends the process with status 3.
//   A  // M rows × K columns (height M, width K)
//   B  // K rows × N columns (height K, width N)
// Returns M rows × N columns (height M, width N).
CImg<double> operator*(const CImg<double>& A, const CImg<double>& B);


// ---- end of spectral gradients, filters and matrix product ----

#endif
