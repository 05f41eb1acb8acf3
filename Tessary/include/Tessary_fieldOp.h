// Tessary_fieldOp: operators on images and two-component motion fields.
// A motion field is a W×H×2 CImg<double>: U in slice 0, V in slice 1, pixels.
#ifndef TESSARY_FIELDOP_H
#define TESSARY_FIELDOP_H

#include "cimg_config.h"

using cimg_library::CImg;
using cimg_library::CImgList;

// ---- spline warp and spline derivatives ----
//
// Cubic B-spline operators. Every spline is built with whole-sample mirror
// borders (... 2 1 | 0 1 2 ... W-1 | W-2 W-3 ...), whatever happens to the
// positions at which it is read.

// Resamples `in` at the positions displaced by `UV`:
//   out(p, q) = S(P(p + U(p, q)), Q(q + V(p, q)))
// with S the B-spline of degree `SplineDegree` of `in` (3 … 9 interpolate;
// 2 smooths by (1/8, 3/4, 1/8); other degrees print "Invalid spline degree"
// per pixel and give 0) and the position rule P, Q of `boundaryCondition`:
//   1      wrap into [0, W) × [0, H) with dperiod (the spline itself stays mirrored)
//   2      position unchanged (the spline's mirror extension applies beyond the border)
//   other  clamp to [0, W-1] × [0, H-1]
// Throws CImgArgumentException when `UV` holds fewer than two W × H slices.
void Recal_spline(CImg<double>& out,        // reassigned to W × H × 1 × 1
                  const CImg<double>& in,   // W × H image (first plane used)
                  const CImg<double>& UV,   // W × H × 2: U in slice 0, V in slice 1, pixels
                  int SplineDegree,         // 2 … 9; the estimator uses 3
                  int boundaryCondition);   // 1 periodic, 2 free, other clamp

// `ind` reduced modulo `max` into [0, max) (max > 0), keeping its fraction:
// with max 4, -1.3 -> 2.7, -0.3 -> 3.7, 5.5 -> 1.5. NaN stays NaN.
double dperiod(double ind, int max);

// First derivatives of the cubic spline of `in` (blurred first when sigma != 0,
// recursive Gaussian with Neumann borders), same size as `in`. With `periodic`,
// the two border columns (rows for _Y) are replaced by the periodic
// fourth-order central difference of the unblurred `in`; otherwise the mirror
// spline makes them 0.
CImg<double> gradSpline_X(const CImg<double>& in,  // W × H image
                          double sigma,            // blur standard deviation, pixels; 0: none
                          bool periodic);          // periodic border columns
CImg<double> gradSpline_Y(const CImg<double>& in, double sigma, bool periodic);

// Second derivatives of the cubic spline of the (blurred) image.
CImg<double> gradSpline_XX(const CImg<double>& in, double sigma);
CImg<double> gradSpline_YY(const CImg<double>& in, double sigma);
CImg<double> gradSpline_XY(const CImg<double>& in, double sigma);

// First derivatives of the cubic spline of `in` taken for each pixel (x, y)
// at the grid point (trunc(x + U), trunc(y + V)).
CImg<double> displacedGradSpline_X(const CImg<double>& in,   // W × H image
                                   const CImg<double>& UV);  // W × H × 2 field, pixels
CImg<double> displacedGradSpline_Y(const CImg<double>& in, const CImg<double>& UV);

// Divergence dU/dx + dV/dy and curl dV/dx - dU/dy of a motion field from the
// mirror-bordered cubic spline derivatives; W × H.
CImg<double> divSpline(const CImg<double>& UVin,  // W × H × 2 (further slices ignored)
                       double sigma);             // blur before differentiating; 0: none
CImg<double> curlSpline(const CImg<double>& UVin, double sigma);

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
