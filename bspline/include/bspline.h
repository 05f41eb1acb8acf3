// B-spline prefilters, interpolation and derivative kernels on plain arrays.
//
// Arrays are raster ordered: value (x, y) of a width × height array is at
// x + width·y, and (x, y, z) of an nx × ny × nz volume at x + nx·(y + ny·z).
// Every spline here is the interpolating B-spline of the samples with
// whole-sample mirror borders (the line ... 2 1 | 0 1 ... N-1 | N-2 N-3 ...),
// after M. Unser, "Splines: a perfect fit for signal and image processing",
// IEEE Signal Processing Magazine 16(6), 1999, and P. Thévenaz, T. Blu,
// M. Unser, "Interpolation revisited", IEEE Trans. Medical Imaging 19(7), 2000.
//
// Functions return 0 on success and 1 on failure; failures are reported as a
// message on standard output. The prefilters throw std::bad_alloc when their
// work buffers cannot be had (the derivative evaluators then work without
// one). Nothing keeps state between calls.
#ifndef BSPLINE_H
#define BSPLINE_H

#include <cstdint>

// Machine epsilon: both prefilters truncate their initial sums where the pole's
// powers fall below it.
constexpr double kBsplineTolerance = 2.220446049250313e-16;

// ---- prefilters and interpolation ----

// Replaces the samples of `Image` (Width × Height) by the interpolation
// coefficients of the B-spline of degree `SplineDegree` (2 … 9), rows first,
// then columns. An unsupported degree prints "Invalid spline degree" and leaves
// the array untouched.
int SamplesToCoefficients(double* Image,            // Width × Height, changed in place
                          std::int64_t Width,       // samples per row
                          std::int64_t Height,      // rows
                          std::int64_t SplineDegree);

// Value at (x, y) of the spline of degree `SplineDegree` (2 … 9) whose
// coefficients are `Bcoeff`. Any real point is allowed: outside the array the
// coefficients are mirror-extended. A non-finite coordinate gives NaN. An
// unsupported degree prints "Invalid spline degree" and returns 0.
double InterpolatedValue(const double* Bcoeff,       // Width × Height coefficients
                         std::int64_t Width, std::int64_t Height,
                         double x, double y,         // point, in pixels
                         std::int64_t SplineDegree);

// Weights and mirrored tap indices of the spline of degree `SplineDegree` at
// (x, y): each of the four output arrays takes SplineDegree + 1 entries. For an
// unsupported degree it prints "Invalid spline degree" and leaves the raw
// (unmirrored) tap indices and no weights.
void wghtSpline(double* xWeight, double* yWeight,            // out: tap weights
                std::int64_t* xIndex, std::int64_t* yIndex,  // out: tap columns, rows
                std::int64_t Width, std::int64_t Height,
                double x, double y,
                std::int64_t SplineDegree);

// Writes `text` to standard output, without a line end.
void errorReport(const char* text);

// Interpolation coefficients of the B-spline of degree `degree` (0 … 7) of the
// volume `inPtr`, written to `outPtr` (which may be `inPtr`). Degrees 0 and 1
// copy. Axes of length 1 are left alone. Another degree prints
// "ERROR - Unknown degree" and leaves the copy in `outPtr`.
int directBsplineMirror(const double* inPtr,         // nx × ny × nz samples
                        double* outPtr,              // nx × ny × nz coefficients
                        std::int64_t nx, std::int64_t ny, std::int64_t nz,
                        int degree);

// ---- end of prefilters and interpolation ----

// ---- derivative evaluators ----

// Derivatives of the spline of degree `degree` (3, 4 or 6) with coefficients
// `coeff` (W × H, from directBsplineMirror), at every integer grid point, in
// raster order into `out` (W × H). Another degree prints
// "ERROR - Unknown interpolation specification" and leaves `out` untouched.
// The last argument is not used (callers pass 0).
int gradX(const double* coeff, double* out, std::int64_t W, std::int64_t H, int degree, double);    // ∂s/∂x
int gradY(const double* coeff, double* out, std::int64_t W, std::int64_t H, int degree, double);    // ∂s/∂y
int derivXX(const double* coeff, double* out, std::int64_t W, std::int64_t H, int degree, double);  // ∂²s/∂x²
int derivYY(const double* coeff, double* out, std::int64_t W, std::int64_t H, int degree, double);  // ∂²s/∂y²
int derivXY(const double* coeff, double* out, std::int64_t W, std::int64_t H, int degree, double);  // ∂²s/∂x∂y

// ∂s/∂x (resp. ∂s/∂y) of the cubic spline with coefficients `coeff` (W × H),
// taken for each pixel (x, y) at the grid point (trunc(x + U), trunc(y + V)).
// `field` holds W·H values of U followed by W·H values of V. A non-finite
// displaced position gives NaN.
void coefCubicDisplacedGradX(const double* coeff, const double* field, double* out,
                             std::int64_t W, std::int64_t H);
void coefCubicDisplacedGradY(const double* coeff, const double* field, double* out,
                             std::int64_t W, std::int64_t H);

// ---- end of derivative evaluators ----

#endif
