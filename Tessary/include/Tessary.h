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
// plane. Multipliers use k in cycles per pixel and 2π·k in radians per pixel.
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

// ---- colour images of fields ----

// ---- end of colour images of fields ----

// ---- spectral gradients, filters and matrix product ----

// ---- end of spectral gradients, filters and matrix product ----

#endif
