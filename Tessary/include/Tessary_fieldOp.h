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

// Cubic B-spline interpolation coefficients (mirror borders) of the first plane
// of `in`, as Recal_spline computes them for degree 3: `coeff` becomes W × H
// (reassigned only when its size differs). Computing them once lets one image
// be warped by many fields.
void splineCoefficients(CImg<double>& coeff, const CImg<double>& in);

// Recal_spline(out, in, UV, 3, boundaryCondition) from the coefficients that
// splineCoefficients made of `in`; the same values, bit for bit. `out` becomes
// W × H (reassigned only when its size differs) and must be neither `coeff`
// nor `UV`. Throws CImgArgumentException when `UV` holds fewer than two W × H
// slices.
void Recal_splineFromCoefficients(CImg<double>& out, const CImg<double>& coeff,
                                  const CImg<double>& UV, int boundaryCondition);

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

// gradSpline_X(in, sigma, periodic) into gx and gradSpline_Y(in, sigma,
// periodic) into gy from one prefilter of `in`; the same values, bit for bit.
// gx and gy are reassigned only when their size differs; neither may be `in`.
void gradSpline_XandY(const CImg<double>& in, double sigma, bool periodic, CImg<double>& gx,
                      CImg<double>& gy);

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

// Correction image D of the cubic prefilter on lines of `width` samples:
// D(x, y) = P[x][y] − P[y][x], P being the matrix of the degree-3 prefilter
// with mirror borders (c = P·s). Read as a matrix (row y, column x), D = Pᵀ − P:
// antisymmetric, zero diagonal, its entries fall by about 0.27 per row away
// from both ends (below 5e-5 from the 8th row on).
CImg<double> DforAdjointCubicSpline(int width);  // line length N >= 1; result N×N

// Adjoint (transpose) of the separable 2-D cubic prefilter, rows first then
// columns: each line s becomes Pᵀ·s on its first and last 8 entries and P·s in
// between (exact for N = 16, within 5e-5 per unit of input for longer lines).
// Images below 16×16, non-square images and a D of another size get a message
// and come back unchanged.
CImg<double> SamplesToCubicSplineCoefAdjoint(const CImg<double>& samples,  // N×N image, N >= 16
                                             const CImg<double>& D);       // DforAdjointCubicSpline(N)

// Values at the integer grid points of the spline of degree `SplineDegree`
// whose coefficients are `coeff_` (mirror borders): undoes the prefilter of the
// same degree for degrees 3 to 9; degree 2 smooths by (1/8, 3/4, 1/8).
CImg<double> coefficientsToSamples(const CImg<double>& coeff_,  // W×H coefficients (first plane used)
                                   int SplineDegree);           // 2…9

// ---- end of cubic-spline adjoints and sampling ----

// ---- finite differences and resampling ----
//
// Single-plane operators (every plane of a thicker image is processed on its
// own). Kernels are correlations, not flipped: tap (t, u) of a kw×kh kernel
// weighs the pixel at offset (t − kw/2, u − kh/2). Borders:
//   clamped   … 0 0 | 0 1 2 3 | 3 3 …   (Filtre_2D, gradFD1/2 without `periodic`)
//   periodic  … 2 3 | 0 1 2 3 | 0 1 …   (`periodic` true)
//   mirror    … 2 1 | 0 1 2 3 | 2 1 …   (gradFD4 without `periodic`)

// Correlation of `b` with `filtre`, clamped border.
CImg<double> Filtre_2D(const CImg<double>& b,        // W×H image
                       const CImg<double>& filtre);  // kw×kh kernel, odd sizes
// The same with the periodic border when `periodic` is true.
CImg<double> Filtre_2D(const CImg<double>& b, const CImg<double>& filtre, bool periodic);

// Backward differences in(x) − in(x − 1) (0 on the first column when clamped).
CImg<double> gradFD1_X(const CImg<double>& in, bool periodic);
CImg<double> gradFD1_Y(const CImg<double>& in, bool periodic);

// Central differences (in(x + 1) − in(x − 1))/2.
CImg<double> gradFD2_X(const CImg<double>& in, bool periodic);
CImg<double> gradFD2_Y(const CImg<double>& in, bool periodic);
// The same after a Gaussian smoothing of standard deviation `sigma` (pixels, 0: none).
CImg<double> gradFD2_X(const CImg<double>& in, double sigma, bool periodic);
CImg<double> gradFD2_Y(const CImg<double>& in, double sigma, bool periodic);

// Fourth-order central differences (f₋₂ − 8f₋₁ + 8f₁ − f₂)/12 after optional
// smoothing; periodic border, or mirror border with 0 on the two border lines.
// The axis of the derivative needs at least 4 samples (else an argument exception).
CImg<double> gradFD4_X(const CImg<double>& in, double sigma, bool periodic);
CImg<double> gradFD4_Y(const CImg<double>& in, double sigma, bool periodic);

// Periodic sixth-order derivative with respect to x/W (step 1/W on both axes):
// W·[(3/4)(f₁ − f₋₁) − (3/20)(f₂ − f₋₂) + (1/60)(f₃ − f₋₃)], along x if `X`,
// then along y if `Y` (both: the mixed second derivative); neither: a copy.
CImg<double> grad_5thOrder(const CImg<double>& in, bool X, bool Y);

// Exact adjoints of the clamped gradFD1_X and gradFD1_Y: for all a, b,
// Σ gradFD1_X(a, false)·b = Σ a·gradFD1_X_Adj(b, ·). The result does not depend
// on `periodic`: the only wrapped reads land on the overwritten border line.
CImg<double> gradFD1_X_Adj(const CImg<double>& in, bool periodic);
CImg<double> gradFD1_Y_Adj(const CImg<double>& in, bool periodic);

// Exact adjoint of the clamped Filtre_2D(·, filtre) for a symmetric five-tap
// row (5×1) or column (1×5) kernel. Other kernels print an error and get the
// plain clamped correlation.
CImg<double> Filtre1DSymSize5_Im2D_Adj(const CImg<double>& b, const CImg<double>& filtre);

// Temporal difference indt − in, smoothed when `sigma` is not 0. The two images
// must have the same size (else an argument exception).
CImg<double> grad_t(const CImg<double>& in, const CImg<double>& indt, double sigma);

// Every fac-th pixel along x and y: (int)(W/fac) × (int)(H/fac), all slices and channels.
CImg<double> decimate(const CImg<double>& in, int fac);  // fac >= 1
// The pixels spread fac apart on a zero image of fac·W × fac·H.
CImg<double> zeroPadSampling(const CImg<double>& in, int fac);  // fac >= 1

// Field on the doubled grid: `UVproj` becomes 2W×2H×2, each slice the B-spline
// of degree `SplineDegree` of the slice of `UV` evaluated at (X/2, Y/2) (mirror
// borders; values are not rescaled). An unsupported degree leaves zeros.
void projectionUV(CImg<double>& UVproj,     // out: 2W×2H×2
                  const CImg<double>& UV,   // W×H×2: U in slice 0, V in slice 1
                  int SplineDegree);        // 2…9

// Row-major copies (element x + W·y) of the first plane of `in`, allocated with
// new[]; the caller releases them with delete[].
float* CImg2float(const CImg<double>& in);
double* CImg2double(const CImg<double>& in);
// dx×dy images from row-major arrays of dx·dy elements.
CImg<double> float2CImg(int dx, int dy, const float* in);
CImg<double> double2CImg(int dx, int dy, const double* in);
// Copies nb_col·nb_line elements from im2 into im1.
void Copy_f(float* im1, const float* im2, int nb_col, int nb_line);
void Copy_d(double* im1, const double* im2, int nb_col, int nb_line);

// ---- end of finite differences and resampling ----

// ---- spectral field operators ----
// Every transform is a real-to-complex FFTW transform with a plan kept per
// size, one slice at a time: forward unscaled, inverse divided by W·H,
// frequency (0, 0) at index (0, 0). The results are the real parts of the
// inverse transforms of the full spectra described here.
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

// The Middlebury flow colour wheel: 55 colours in six ramps (red, yellow, green,
// cyan, blue, magenta, back to red), 55×1×1×3 bytes.
extern const CImg<unsigned char> middlebury_wheel;

// Middlebury colour code of the field [U, V]: the direction picks a colour on
// the wheel (rightward: red, leftward: cyan-blue), the magnitude relative to the
// largest one its saturation; a zero vector (and an all-zero field) is white.
CImg<unsigned char> map2middlebury(const CImgList<double>& flow);  // [U, V], two W×H images

// ---- end of Middlebury colour code ----

#endif
