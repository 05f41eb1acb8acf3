// Tessary_fieldOp: operators on images and two-component motion fields.
// A motion field is a W×H×2 CImg<double>: U in slice 0, V in slice 1, pixels.
#ifndef TESSARY_FIELDOP_H
#define TESSARY_FIELDOP_H

#include "cimg_config.h"

using cimg_library::CImg;
using cimg_library::CImgList;

// ---- spline warp and spline derivatives ----

// ---- end of spline warp and spline derivatives ----

// ---- cubic-spline adjoints and sampling ----

// ---- end of cubic-spline adjoints and sampling ----

// ---- finite differences and resampling ----

// ---- end of finite differences and resampling ----

// ---- spectral field operators ----
// Every transform goes through the image library's FFT, one slice at a time:
// forward unscaled, inverse divided by W·H, frequency (0, 0) at index (0, 0).
// Index j of an axis of N samples stands for the wavenumber j when j <= N/2 and
// j - N above; derivatives are taken with respect to the pixel coordinate.

// Isotropic power spectrum of a motion field: one column per ring of frequencies
// with the same integer kx² + ky², in increasing order; row 0 the ring's
// wavenumber sqrt(kx² + ky²)·2π/(N·dx) (2π when dx is exactly 1), row 1 that
// wavenumber times (dx/dt)²/(16π²) times the ring's sum of |FFT U|² + |FFT V|².
// Column 0 is always (0, 0). Callers pass dx = 2π/N and dt = 0.1.
// The field must be square with an even side N; any other shape (or an empty
// field) is refused with a message on standard output and an empty result.
CImg<double> isotropicPSD(const CImg<double>& UV,  // N×N×2: U in slice 0, V in slice 1
                          double blurStdev,        // 0: none; else Gaussian smoothing of row 1, in columns
                          double dx,               // sample step, 2π/N
                          double dt);              // time step, 0.1
CImg<double> isotropicPSD(const CImg<double>& UV, double dx, double dt);

// isotropicPSD of the field that holds Im in both slices (twice the energy of Im alone).
CImg<double> isotropicPSD_Scalar(const CImg<double>& Im,  // W×H
                                 double blurStdev, double dx, double dt);

// Divergence dU/dx + dV/dy of a field, spectrally (W×H result).
CImg<double> divFFT(const CImg<double>& UVin);  // W×H×2
// Curl dV/dx - dU/dy of a field, spectrally (W×H result).
CImg<double> curlFFT(const CImg<double>& UVin);  // W×H×2

// Rebuilds the two slices of X from the spectral divergence and curl of Xin;
// with divNul the divergence is taken as zero. On a square field the result is
// Xin less its mean, or with divNul its divergence-free part less its mean.
// X must already hold two W×H slices; they are overwritten.
void maj_vecteurs(CImg<double>& X,          // W×H×2 (at least), overwritten
                  const CImg<double>& Xin,  // W×H×2
                  bool divNul);

// ---- end of spectral field operators ----

// ---- Middlebury colour code ----

// ---- end of Middlebury colour code ----

#endif
