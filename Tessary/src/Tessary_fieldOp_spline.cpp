// Tessary_fieldOp: spline warp and spline derivatives.
#include "Tessary_fieldOp.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "Tessary_fieldOp_shared.h"
#include "bspline.h"
#include "exitStatus.h"

using fieldop_shared::blurPlane;
using fieldop_shared::fourthOrderDifference;
using fieldop_shared::wrapIndex;

namespace {

// Throws unless `UV` holds two slices of at least W × H (a motion field for a W × H image).
void throwUnlessFieldCovers(const CImg<double>& UV, int W, int H, const char* caller) {
  if (UV.width() < W || UV.height() < H || UV.depth() < 2)
    throw cimg_library::CImgArgumentException(
        "%s: the motion field (%d x %d x %d) does not cover the %d x %d image with two slices",
        caller, UV.width(), UV.height(), UV.depth(), W, H);
}

// Throws unless `UV` holds at least two slices (U, V).
void throwUnlessTwoSlices(const CImg<double>& UV, const char* caller) {
  if (UV.depth() < 2)
    throw cimg_library::CImgArgumentException(
        "%s: a motion field needs two slices (U, V), got %d x %d x %d", caller, UV.width(),
        UV.height(), UV.depth());
}

// Cubic mirror-spline coefficients of the first plane of `samples`, into
// `coeff`. The prefilter knows degree 3, so it cannot fail but by running out
// of memory, which it throws (std::bad_alloc); the exit is a last guard.
void cubicCoefficients(const double* samples, CImg<double>& coeff) {
  if (directBsplineMirror(samples, coeff.data(), coeff.width(), coeff.height(), 1, 3) != 0)
    std::exit(kExitCannotServe);
}

using GridEvaluator = int (*)(const double*, double*, std::int64_t, std::int64_t, int, double);

// Copy of `in` whose first plane is replaced by `evaluate` applied to the
// cubic spline of that plane, blurred first when sigma != 0.
CImg<double> splineGridDerivative(const CImg<double>& in, double sigma, GridEvaluator evaluate) {
  if (in.is_empty()) return CImg<double>();
  const int W = in.width(), H = in.height();
  CImg<double> coeff(W, H);
  if (sigma == 0 && in.depth() == 1 && in.spectrum() == 1) {
    // A single plane, unblurred: the samples are read where they are and
    // every value of the result is written by the evaluator.
    CImg<double> result(W, H);
    cubicCoefficients(in.data(), coeff);
    evaluate(coeff.data(), result.data(), W, H, 3, 0);
    return result;
  }
  CImg<double> result(in, false);  // never shared, even when `in` is a view
  CImg<double> plane = result.get_shared_slice(0);
  if (sigma != 0) blurPlane(plane, sigma);
  cubicCoefficients(plane.data(), coeff);
  evaluate(coeff.data(), plane.data(), W, H, 3, 0);
  return result;
}

// Periodic fourth-order central difference at sample i of a line of N values
// lying `step` apart in `line`.
inline double periodicDifference(const double* line, int i, int N, int step) {
  return fourthOrderDifference(i, [=](int j) { return line[wrapIndex(j, N) * step]; });
}

}  // namespace

double dperiod(double ind, int max) {
  // Inside the period already: the steps below give `ind` back exactly, and
  // this is the warp's common case (it saves two integer divisions).
  if (ind >= 0 && ind < max) return ind;
  if (!(std::fabs(ind) < 2147483647.0)) {  // beyond an int, or NaN
    if (!std::isfinite(ind)) return std::nan("");
    const double r = std::fmod(ind, static_cast<double>(max));  // exact
    return r < 0 ? r + max : r;
  }
  int iind = static_cast<int>(ind);
  const double dind = ind - iind;
  iind = iind >= 0 ? iind % max : (max + iind % max) % max;
  if (dind < 0 && iind == 0) return max + dind;
  return iind + dind;
}

namespace {

// The warp of Recal_spline from ready coefficients (W × H) into `out` (W × H).
void warpFromCoefficients(const double* coeff, int W, int H, const CImg<double>& UV,
                          int SplineDegree, int boundaryCondition, double* out) {
  const double pMax = W - 1, qMax = H - 1;
  const long fieldWidth = UV.width();
  const double* U = UV.data(0, 0, 0, 0);
  const double* V = UV.data(0, 0, 1, 0);
  for (int q = 0; q < H; ++q) {
    const double* u = U + q * fieldWidth;
    const double* v = V + q * fieldWidth;
    double* o = out + static_cast<long>(q) * W;
    for (int p = 0; p < W; ++p) {
      double pI = p + u[p], qI = q + v[p];
      if (boundaryCondition == 1) {
        pI = dperiod(pI, W);
        qI = dperiod(qI, H);
      } else if (boundaryCondition != 2) {
        pI = pI < 0 ? 0 : (pI > pMax ? pMax : pI);
        qI = qI < 0 ? 0 : (qI > qMax ? qMax : qI);
      }
      o[p] = InterpolatedValue(coeff, W, H, pI, qI, SplineDegree);
    }
  }
}

}  // namespace

void Recal_spline(CImg<double>& out, const CImg<double>& in, const CImg<double>& UV,
                  int SplineDegree, int boundaryCondition) {
  const int W = in.width(), H = in.height();
  throwUnlessFieldCovers(UV, W, H, "Recal_spline");
  CImg<double> coeff(in.data(), W, H, 1, 1);  // first plane
  CImg<double> result(W, H, 1, 1);
  if (SplineDegree > 2 && SamplesToCoefficients(coeff.data(), W, H, SplineDegree) != 0)
    std::printf("probleme\n");
  warpFromCoefficients(coeff.data(), W, H, UV, SplineDegree, boundaryCondition, result.data());
  result.move_to(out);  // last: `out` may be `in` or `UV`
}

void splineCoefficients(CImg<double>& coeff, const CImg<double>& in) {
  const int W = in.width(), H = in.height();
  if (&coeff == &in) {
    CImg<double>(in.data(), W, H, 1, 1).move_to(coeff);  // its own first plane
  } else {
    coeff.assign(W, H, 1, 1);
    std::copy(in.data(), in.data() + static_cast<long>(W) * H, coeff.data());
  }
  if (SamplesToCoefficients(coeff.data(), W, H, 3) != 0) std::printf("probleme\n");
}

void Recal_splineFromCoefficients(CImg<double>& out, const CImg<double>& coeff,
                                  const CImg<double>& UV, int boundaryCondition) {
  const int W = coeff.width(), H = coeff.height();
  throwUnlessFieldCovers(UV, W, H, "Recal_splineFromCoefficients");
  out.assign(W, H, 1, 1);
  warpFromCoefficients(coeff.data(), W, H, UV, 3, boundaryCondition, out.data());
}

CImg<double> gradSpline_X(const CImg<double>& in, double sigma, bool periodic) {
  CImg<double> result = splineGridDerivative(in, sigma, gradX);
  if (periodic && !result.is_empty()) {
    const int W = in.width();
    for (int y = 0; y < in.height(); ++y) {
      const double* line = in.data(0, y);
      result(0, y) = periodicDifference(line, 0, W, 1);
      result(W - 1, y) = periodicDifference(line, W - 1, W, 1);
    }
  }
  return result;
}

CImg<double> gradSpline_Y(const CImg<double>& in, double sigma, bool periodic) {
  CImg<double> result = splineGridDerivative(in, sigma, gradY);
  if (periodic && !result.is_empty()) {
    const int W = in.width(), H = in.height();
    for (int x = 0; x < W; ++x) {
      const double* line = in.data(x, 0);
      result(x, 0) = periodicDifference(line, 0, H, W);
      result(x, H - 1) = periodicDifference(line, H - 1, H, W);
    }
  }
  return result;
}

void gradSpline_XandY(const CImg<double>& in, double sigma, bool periodic, CImg<double>& gx,
                      CImg<double>& gy) {
  if (in.is_empty()) {
    gx.assign();
    gy.assign();
    return;
  }
  const int W = in.width(), H = in.height();
  // The coefficients are a work image kept from call to call.
  thread_local CImg<double> coeff;
  coeff.assign(W, H, 1, 1);
  if (sigma == 0 && in.depth() == 1 && in.spectrum() == 1) {
    gx.assign(W, H, 1, 1);
    gy.assign(W, H, 1, 1);
    cubicCoefficients(in.data(), coeff);
  } else {
    // As the value forms: a copy of `in` whose first plane, blurred, gives
    // the coefficients and then receives the derivative.
    gx.assign(in);
    gy.assign(in);
    CImg<double> plane = gx.get_shared_slice(0);
    if (sigma != 0) blurPlane(plane, sigma);
    cubicCoefficients(plane.data(), coeff);
  }
  gradX(coeff.data(), gx.data(), W, H, 3, 0);
  gradY(coeff.data(), gy.data(), W, H, 3, 0);
  if (!periodic) return;
  for (int y = 0; y < H; ++y) {
    const double* line = in.data(0, y);
    gx(0, y) = periodicDifference(line, 0, W, 1);
    gx(W - 1, y) = periodicDifference(line, W - 1, W, 1);
  }
  for (int x = 0; x < W; ++x) {
    const double* line = in.data(x, 0);
    gy(x, 0) = periodicDifference(line, 0, H, W);
    gy(x, H - 1) = periodicDifference(line, H - 1, H, W);
  }
}

CImg<double> gradSpline_XX(const CImg<double>& in, double sigma) {
  return splineGridDerivative(in, sigma, derivXX);
}
CImg<double> gradSpline_YY(const CImg<double>& in, double sigma) {
  return splineGridDerivative(in, sigma, derivYY);
}
CImg<double> gradSpline_XY(const CImg<double>& in, double sigma) {
  return splineGridDerivative(in, sigma, derivXY);
}

namespace {

using DisplacedEvaluator = void (*)(const double*, const double*, double*, std::int64_t,
                                    std::int64_t);

CImg<double> displacedSplineDerivative(const CImg<double>& in, const CImg<double>& UV,
                                       DisplacedEvaluator evaluate, const char* caller) {
  const int W = in.width(), H = in.height();
  // The evaluators read U and V as two consecutive W × H planes.
  if (UV.width() != W || UV.height() != H || UV.depth() < 2)
    throw cimg_library::CImgArgumentException(
        "%s: the motion field (%d x %d x %d) must be %d x %d with two slices", caller,
        UV.width(), UV.height(), UV.depth(), W, H);
  CImg<double> result(in, false);  // never shared, even when `in` is a view
  if (result.is_empty()) return result;
  CImg<double> coeff(W, H);
  cubicCoefficients(in.data(), coeff);
  evaluate(coeff.data(), UV.data(), result.data(), W, H);
  return result;
}

}  // namespace

CImg<double> displacedGradSpline_X(const CImg<double>& in, const CImg<double>& UV) {
  return displacedSplineDerivative(in, UV, coefCubicDisplacedGradX, "displacedGradSpline_X");
}
CImg<double> displacedGradSpline_Y(const CImg<double>& in, const CImg<double>& UV) {
  return displacedSplineDerivative(in, UV, coefCubicDisplacedGradY, "displacedGradSpline_Y");
}

CImg<double> divSpline(const CImg<double>& UVin, double sigma) {
  throwUnlessTwoSlices(UVin, "divSpline");
  const CImg<double> U = UVin.get_shared_slice(0), V = UVin.get_shared_slice(1);
  CImg<double> div = gradSpline_X(U, sigma, false);
  div += gradSpline_Y(V, sigma, false);
  return div;
}

CImg<double> curlSpline(const CImg<double>& UVin, double sigma) {
  throwUnlessTwoSlices(UVin, "curlSpline");
  const CImg<double> U = UVin.get_shared_slice(0), V = UVin.get_shared_slice(1);
  CImg<double> curl = gradSpline_X(V, sigma, false);
  curl -= gradSpline_Y(U, sigma, false);
  return curl;
}
