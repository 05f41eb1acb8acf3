#include "Tessary_fieldOp.h"

// Helpers shared by every section of this unit.
namespace {

// Periodic index on a line of N values (N >= 1), used by the periodic
// borders of the derivatives:
//
//   index:  ... -2  -1  | 0 1 ... N-1 | N N+1 ...
//   value:  ... N-2 N-1 | 0 1 ... N-1 | 0 1   ...
inline int wrapIndex(int i, int N) {
  const int r = i % N;
  return r < 0 ? r + N : r;
}

// The system's smoothing: Deriche recursive Gaussian with Neumann borders, on
// one plane.
void blurPlane(CImg<double>& plane, double sigma) {
  plane.blur(static_cast<float>(sigma), 1u, false);
}

}  // namespace

// ---- spectral field operators ----
#include <cmath>
#include <cstdio>
#include <vector>

#include "fftPlans.h"

namespace fieldop_spectral {

using tessary::RealFFT;

const double kTwoPi = 6.283185307179586;
const double kInv16PiSquared = 0.006332573977646111;  // 1/(16π²)

// Signed wavenumber of index j on an axis of N samples: 0, 1, …, N/2, N/2 + 1 − N, …, −1.
inline int waveNumber(int j, int N) { return (j <= N / 2) ? j : j - N; }

// The transforms of a W×H field: both slices (channel 0) forward into
// spectra 0 and 1. A field without two slices is refused by the image
// library's own exception, as a shared slice would be.
RealFFT& forwardBothSlices(const CImg<double>& field) {
  field.get_shared_slice(1);  // throws unless the field has two slices
  RealFFT& t = RealFFT::forSize(field.width(), field.height());
  t.forward(field.data(0, 0, 0), 0);
  t.forward(field.data(0, 0, 1), 1);
  return t;
}

// Offset, in doubles, of column x, row y of a half spectrum Wc values wide.
inline long at(int x, int y, int Wc) { return 2 * (static_cast<long>(x) + static_cast<long>(Wc) * y); }

// Spectral derivative multipliers ω = 2π·k/N of the real part: 0 on the
// Nyquist line of an even axis, where i·ω at +N/2 and its mirror cancel.
inline double omega(int j, int N) { return (2 * j == N) ? 0.0 : waveNumber(j, N) * kTwoPi / N; }

// Real part of the inverse transform of i·(a·A + b·B) into `out`, A and B in
// spectra 0 and 1, (a, b) = (ωx, ωy) for the divergence of (A, B) = (U, V)
// and (ωx, −ωy) for the curl of (A, B) = (V, U).
void derivativeSum(RealFFT& t, int slotA, int slotB, double signB, double* out) {
  const int W = t.width(), H = t.height(), Wc = t.halfWidth();
  double* const A = t.spectrum(slotA);
  const double* const B = t.spectrum(slotB);
  thread_local std::vector<double> wx;
  wx.resize(Wc);
  for (int x = 0; x < Wc; ++x) wx[x] = omega(x, W);
  for (int y = 0; y < H; ++y) {
    const double wy = signB * omega(y, H);
    for (int x = 0; x < Wc; ++x) {
      const long o = at(x, y, Wc);
      const double re = -(wx[x] * A[o + 1] + wy * B[o + 1]);
      const double im = wx[x] * A[o] + wy * B[o];
      A[o] = re;
      A[o + 1] = im;
    }
  }
  t.inverse(slotA, out, 1.0 / (W * H));
}

}  // namespace fieldop_spectral

CImg<double> isotropicPSD(const CImg<double>& UV, double blurStdev, double dx, double dt) {
  using namespace fieldop_spectral;
  const int N = UV.width();
  // One wavenumber table serves both axes, so only square fields are accepted; the
  // ring keys run up to 2·(N/2)², which is the largest kx² + ky² only for even N.
  if (UV.is_empty() || UV.height() != N || N % 2 != 0) {
    std::printf("/!\\ isotropicPSD: the field is %dx%d; a square field with an even side is "
                "needed, empty spectrum returned\n",
                UV.width(), UV.height());
    std::fflush(stdout);
    return CImg<double>();
  }
  const double ratio = dx / dt;
  const double factE = ratio * ratio * kInv16PiSquared;
  const double factK = (dx == 1.0) ? kTwoPi : kTwoPi / (N * dx);

  RealFFT& t = forwardBothSlices(UV);
  const int Nc = t.halfWidth();

  // Ring accumulator indexed by the key z = kx² + ky²; the radius is sqrt(z).
  // Sum and count side by side: the keys are visited in scattered order.
  // Columns 1 … N/2 − 1 of the half spectrum stand for themselves and their
  // mirrors N − x (same energy, same key): they count twice.
  struct Ring {
    double sum = 0;
    unsigned int count = 0;
  };
  const std::size_t nKeys = 2 * static_cast<std::size_t>(N / 2) * (N / 2) + 1;
  thread_local std::vector<Ring> ring;
  ring.assign(nKeys, Ring());
  int nRings = 0;
  const double* const U = t.spectrum(0);
  const double* const V = t.spectrum(1);
  for (int y = 0; y < N; ++y) {
    const int ky = waveNumber(y, N);
    const std::size_t ky2 = static_cast<std::size_t>(ky) * ky;
    for (int x = 0; x < Nc; ++x) {
      const long o = at(x, y, Nc);
      const std::size_t z = static_cast<std::size_t>(x) * x + ky2;
      const double E = U[o] * U[o] + U[o + 1] * U[o + 1] + V[o] * V[o] + V[o + 1] * V[o + 1];
      const unsigned int w = (x == 0 || 2 * x == N) ? 1 : 2;
      Ring& r = ring[z];
      if (r.count == 0) ++nRings;
      r.sum += w * E;
      r.count += w;
    }
  }

  CImg<double> P(nRings, 2, 1, 1, 0.0);
  int p = 0;
  for (std::size_t z = 0; z < nKeys; ++z) {
    if (ring[z].count == 0) continue;
    P(p, 0) = std::sqrt(static_cast<double>(z)) * factK;
    P(p, 1) = P(p, 0) * factE * ring[z].sum;
    ++p;
  }
  if (blurStdev != 0) {
    // Smooth row 1 only, along the columns.
    CImg<double> energy = P.get_row(1);
    blurPlane(energy, blurStdev);
    P.draw_image(0, 1, energy);
  }
  return P;
}

CImg<double> isotropicPSD(const CImg<double>& UV, double dx, double dt) {
  return isotropicPSD(UV, 0.0, dx, dt);
}

CImg<double> isotropicPSD_Scalar(const CImg<double>& Im, double blurStdev, double dx, double dt) {
  CImg<double> UV(Im.width(), Im.height(), 2, 1);
  UV.get_shared_slice(0).assign(Im);
  UV.get_shared_slice(1).assign(Im);
  return isotropicPSD(UV, blurStdev, dx, dt);
}

CImg<double> divFFT(const CImg<double>& UVin) {
  using namespace fieldop_spectral;
  RealFFT& t = forwardBothSlices(UVin);
  CImg<double> out(UVin.width(), UVin.height(), 1, 1);
  derivativeSum(t, 0, 1, 1.0, out.data());  // ωx·U + ωy·V
  return out;
}

CImg<double> curlFFT(const CImg<double>& UVin) {
  using namespace fieldop_spectral;
  RealFFT& t = forwardBothSlices(UVin);
  CImg<double> out(UVin.width(), UVin.height(), 1, 1);
  derivativeSum(t, 1, 0, -1.0, out.data());  // ωx·V − ωy·U
  return out;
}

void maj_vecteurs(CImg<double>& X, const CImg<double>& Xin, bool divNul) {
  using namespace fieldop_spectral;
  const int W = Xin.width(), H = Xin.height();
  if (X.width() != W || X.height() != H || X.depth() < 2 || X.spectrum() != 1)
    throw cimg_library::CImgArgumentException(
        "maj_vecteurs: the target (%d x %d x %d x %d) must hold two %d x %d slices", X.width(),
        X.height(), X.depth(), X.spectrum(), W, H);
  RealFFT& t = forwardBothSlices(Xin);
  const int Wc = t.halfWidth();
  double* const U = t.spectrum(0);
  double* const V = t.spectrum(1);
  // Field of divergence D = i·(ωx Û + ωy V̂) and curl C = i·(ωx V̂ − ωy Û):
  // F = −i·(k D − k⊥ C)/|k|² with integer wavenumbers k = (a, b), that is the
  // real matrix
  //   Fx = ((a ωx + b ωy) Û + (a ωy − b ωx) V̂)/|k|²
  //   Fy = ((b ωx − a ωy) Û + (b ωy + a ωx) V̂)/|k|²
  // (without the divergence terms a ωx Û, a ωy V̂, b ωx Û, b ωy V̂ under divNul).
  // For the real part: the terms in a·ωx and b·ωy are even; those in a·ωy
  // and b·ωx change sign between k and −k, unless neither or both of the
  // wavenumbers sit on a Nyquist line, and vanish elsewhere on those lines.
  for (int y = 0; y < H; ++y) {
    const int b = waveNumber(y, H);
    const bool nyqY = 2 * y == H;
    const double wy = b * kTwoPi / H;
    for (int x = 0; x < Wc; ++x) {
      const long o = at(x, y, Wc);
      if (x == 0 && y == 0) {
        U[o] = U[o + 1] = V[o] = V[o + 1] = 0.0;
        continue;
      }
      const int a = waveNumber(x, W);
      const bool nyqX = 2 * x == W;
      const double wx = a * kTwoPi / W;
      const double K = static_cast<double>(a) * a + static_cast<double>(b) * b;
      const double cross = nyqX == nyqY ? 1.0 : 0.0;
      const double axwx = a * wx, bywy = b * wy, aywy = cross * a * wy, bxwx = cross * b * wx;
      double m11, m12, m21, m22;
      if (divNul) {
        m11 = bywy;
        m12 = -bxwx;
        m21 = -aywy;
        m22 = axwx;
      } else {
        m11 = axwx + bywy;
        m12 = aywy - bxwx;
        m21 = bxwx - aywy;
        m22 = bywy + axwx;
      }
      const double uR = U[o], uI = U[o + 1], vR = V[o], vI = V[o + 1];
      U[o] = (m11 * uR + m12 * vR) / K;
      U[o + 1] = (m11 * uI + m12 * vI) / K;
      V[o] = (m21 * uR + m22 * vR) / K;
      V[o + 1] = (m21 * uI + m22 * vI) / K;
    }
  }
  const double scale = std::sqrt(static_cast<double>(W) * H) / kTwoPi / (W * H);
  t.inverse(0, X.data(0, 0, 0), scale);
  t.inverse(1, X.data(0, 0, 1), scale);
}

// ---- end of spectral field operators ----

// ---- spline warp and spline derivatives ----

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "bspline.h"

namespace {

// Throws unless `UV` holds two slices of at least W × H (a motion field for a W × H image).
void requireField(const CImg<double>& UV, int W, int H, const char* caller) {
  if (UV.width() < W || UV.height() < H || UV.depth() < 2)
    throw cimg_library::CImgArgumentException(
        "%s: the motion field (%d x %d x %d) does not cover the %d x %d image with two slices",
        caller, UV.width(), UV.height(), UV.depth(), W, H);
}

void requireTwoSlices(const CImg<double>& UV, const char* caller) {
  if (UV.depth() < 2)
    throw cimg_library::CImgArgumentException(
        "%s: a motion field needs two slices (U, V), got %d x %d x %d", caller, UV.width(),
        UV.height(), UV.depth());
}

// Cubic mirror-spline coefficients of the first plane of `samples`, into
// `coeff`. A failed prefilter can only be a failed allocation: its message is
// the only text and the process ends.
void cubicCoefficients(const double* samples, CImg<double>& coeff) {
  if (directBsplineMirror(samples, coeff.data(), coeff.width(), coeff.height(), 1, 3) != 0)
    std::exit(1);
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
  const double fourthOrder = 0.08333333333333333;  // 1/12
  return (line[wrapIndex(i - 2, N) * step] - 8.0 * line[wrapIndex(i - 1, N) * step] +
          8.0 * line[wrapIndex(i + 1, N) * step] - line[wrapIndex(i + 2, N) * step]) *
         fourthOrder;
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
  requireField(UV, W, H, "Recal_spline");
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
  requireField(UV, W, H, "Recal_splineFromCoefficients");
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
  requireTwoSlices(UVin, "divSpline");
  const CImg<double> U = UVin.get_shared_slice(0), V = UVin.get_shared_slice(1);
  CImg<double> div = gradSpline_X(U, sigma, false);
  div += gradSpline_Y(V, sigma, false);
  return div;
}

CImg<double> curlSpline(const CImg<double>& UVin, double sigma) {
  requireTwoSlices(UVin, "curlSpline");
  const CImg<double> U = UVin.get_shared_slice(0), V = UVin.get_shared_slice(1);
  CImg<double> curl = gradSpline_X(V, sigma, false);
  curl -= gradSpline_Y(U, sigma, false);
  return curl;
}

// ---- end of spline warp and spline derivatives ----

// ---- cubic-spline adjoints and sampling ----

#include <iostream>
#include <vector>

#include "bspline.h"

namespace {

// Adds the correction (Pᵀ − P)·s on the first and last 8 entries of a line of
// N (>= 16) cubic coefficients `line` = P·s, so that those entries become Pᵀ·s.
void correctLineEnds(std::vector<double>& line, const std::vector<double>& s,
                     const CImg<double>& D) {
  const int N = (int)line.size();
  for (int n = 0; n < N; ++n)
    for (int k = 0; k < 8; ++k) {
      line[k] += s[n] * D(n, k);
      line[N - 1 - k] += s[n] * D(n, N - 1 - k);
    }
}

}  // namespace

CImg<double> DforAdjointCubicSpline(int width) {
  if (width <= 0) return CImg<double>();
  CImg<double> res(width, width, 1, 1, 0.0), element(width, 1, 1, 1, 0.0);
  for (int x = 0; x < width; ++x) {
    element.fill(0.0);
    element(x) = 1;
    SamplesToCoefficients(element.data(), width, 1, 3);
    for (int y = 0; y < width; ++y) res(x, y) = element(y);  // res(x, y) = P[y][x]
  }
  return res.get_transpose() - res;
}

CImg<double> SamplesToCubicSplineCoefAdjoint(const CImg<double>& samples, const CImg<double>& D) {
  CImg<double> res(samples, false);
  const int W = res.width(), H = res.height();
  if (W < 16 || H < 16) {
    std::cout << "Error: Adjoint cubic spline transform not defined for image of size smaller "
                 "than 16 x 16 pixels"
              << std::endl;
    return res;
  }
  // One correction image serves rows and columns: it must be built for the side.
  if (W != H || D.width() != W || D.height() != W) {
    std::cout << "Error: Adjoint cubic spline transform needs a square image and the correction "
                 "image of its size (image "
              << W << " x " << H << ", correction " << D.width() << " x " << D.height() << ")"
              << std::endl;
    return res;
  }
  const int N = W;
  std::vector<double> line(N), original(N);
  cimg_forZC(res, z, c) {
    cimg_forY(res, y) {
      cimg_forX(res, x) original[x] = line[x] = res(x, y, z, c);
      SamplesToCoefficients(line.data(), N, 1, 3);
      correctLineEnds(line, original, D);
      cimg_forX(res, x) res(x, y, z, c) = line[x];
    }
    cimg_forX(res, x) {
      cimg_forY(res, y) original[y] = line[y] = res(x, y, z, c);
      SamplesToCoefficients(line.data(), N, 1, 3);
      correctLineEnds(line, original, D);
      cimg_forY(res, y) res(x, y, z, c) = line[y];
    }
  }
  return res;
}

CImg<double> coefficientsToSamples(const CImg<double>& coeff_, int SplineDegree) {
  const CImg<double> coeff(coeff_, false);
  CImg<double> samples(coeff);
  const int W = coeff.width(), H = coeff.height();
  for (int i = 0; i < H; ++i)
    for (int j = 0; j < W; ++j)
      samples(j, i) = InterpolatedValue(coeff.data(), W, H, j, i, SplineDegree);
  return samples;
}

// ---- end of cubic-spline adjoints and sampling ----

// ---- finite differences and resampling ----

#include <climits>
#include <cmath>
#include <cstring>
#include <iostream>
#include <vector>

using cimg_library::CImgArgumentException;

namespace {

// Clamped border:  … 0 0 | 0 1 2 3 | 3 3 …
inline int clampIndex(int i, int n) { return i < 0 ? 0 : (i >= n ? n - 1 : i); }

// The periodic border is wrapIndex of the spline section above.

// A copy of `in` smoothed plane by plane with blurPlane (sigma 0: unsmoothed).
CImg<double> smoothedCopy(const CImg<double>& in, double sigma) {
  CImg<double> out(in, false);
  if (sigma != 0)
    cimg_forZC(out, z, c) {
      CImg<double> plane = out.get_shared_slice(z, c);
      blurPlane(plane, sigma);
    }
  return out;
}

// Correlation of every plane of b with plane 0 of the kernel; tap (t, u) weighs
// the offset (t − kw/2, u − kh/2), rows of the kernel outer, columns inner.
CImg<double> correlate(const CImg<double>& b, const CImg<double>& filtre, bool periodic) {
  CImg<double> out(b.width(), b.height(), b.depth(), b.spectrum(), 0.0);
  if (b.is_empty() || filtre.is_empty()) return out;
  const int W = b.width(), H = b.height(), kw = filtre.width(), kh = filtre.height();
  const int hw = kw / 2, hh = kh / 2;
  const auto index = periodic ? wrapIndex : clampIndex;
  cimg_forZC(b, z, c) cimg_forXY(out, x, y) {
    double sum = 0;
    for (int u = 0; u < kh; ++u) {
      const int yy = index(y + u - hh, H);
      for (int t = 0; t < kw; ++t) sum += b(index(x + t - hw, W), yy, z, c) * filtre(t, u);
    }
    out(x, y, z, c) = sum;
  }
  return out;
}

inline CImg<double> rowKernel(double a, double b, double c) { return CImg<double>(3, 1, 1, 1, a, b, c); }
inline CImg<double> columnKernel(double a, double b, double c) { return CImg<double>(1, 3, 1, 1, a, b, c); }

// Fourth-order central difference of the n samples f(0 … n−1) into g(0 … n−1).
// Mirror border: the two end samples get 0 and their neighbours use f(−1) = f(1)
// and f(n) = f(n − 2).
template <class Get, class Set>
void fd4Line(int n, bool periodic, Get f, Set g) {
  const double k = 1.0 / 12;
  for (int x = 2; x <= n - 3; ++x) g(x, (f(x - 2) - 8 * f(x - 1) + 8 * f(x + 1) - f(x + 2)) * k);
  if (periodic) {
    for (int x : {0, 1, n - 2, n - 1})
      g(x, (f(wrapIndex(x - 2, n)) - 8 * f(wrapIndex(x - 1, n)) + 8 * f(wrapIndex(x + 1, n)) -
            f(wrapIndex(x + 2, n))) * k);
  } else {
    g(0, 0.0);
    g(n - 1, 0.0);
    g(1, (f(1) - 8 * f(0) + 8 * f(2) - f(3)) * k);
    g(n - 2, (f(n - 4) - 8 * f(n - 3) + 8 * f(n - 1) - f(n - 2)) * k);
  }
}

// Sixth-order periodic derivative along one line of n samples spaced h apart:
// (1.5/(2h))(f₁ − f₋₁) + (−0.6/(4h))(f₂ − f₋₂) + (0.1/(6h))(f₃ − f₋₃).
template <class Get, class Set>
void fd6Line(int n, double h, Get f, Set g) {
  const double a1 = 1.5 / (2 * h), a2 = -0.6 / (4 * h), a3 = 0.1 / (6 * h);
  for (int x = 0; x < n; ++x)
    g(x, a1 * (f(wrapIndex(x + 1, n)) - f(wrapIndex(x - 1, n))) +
             a2 * (f(wrapIndex(x + 2, n)) - f(wrapIndex(x - 2, n))) +
             a3 * (f(wrapIndex(x + 3, n)) - f(wrapIndex(x - 3, n))));
}

}  // namespace

CImg<double> Filtre_2D(const CImg<double>& b, const CImg<double>& filtre) {
  return correlate(b, filtre, false);
}

CImg<double> Filtre_2D(const CImg<double>& b, const CImg<double>& filtre, bool periodic) {
  return correlate(b, filtre, periodic);
}

CImg<double> gradFD1_X(const CImg<double>& in, bool periodic) {
  return Filtre_2D(in, rowKernel(-1, 1, 0), periodic);
}

CImg<double> gradFD1_Y(const CImg<double>& in, bool periodic) {
  return Filtre_2D(in, columnKernel(-1, 1, 0), periodic);
}

CImg<double> gradFD2_X(const CImg<double>& in, bool periodic) {
  return Filtre_2D(in, rowKernel(-0.5, 0, 0.5), periodic);
}

CImg<double> gradFD2_Y(const CImg<double>& in, bool periodic) {
  return Filtre_2D(in, columnKernel(-0.5, 0, 0.5), periodic);
}

CImg<double> gradFD2_X(const CImg<double>& in, double sigma, bool periodic) {
  return gradFD2_X(smoothedCopy(in, sigma), periodic);
}

CImg<double> gradFD2_Y(const CImg<double>& in, double sigma, bool periodic) {
  return gradFD2_Y(smoothedCopy(in, sigma), periodic);
}

CImg<double> gradFD4_X(const CImg<double>& in, double sigma, bool periodic) {
  if (in.width() < 4)
    throw CImgArgumentException("gradFD4_X(): the image is %d pixels wide; at least 4 are needed.",
                                in.width());
  const CImg<double> f = smoothedCopy(in, sigma);
  CImg<double> out(in.width(), in.height(), in.depth(), in.spectrum());
  cimg_forYZC(f, y, z, c)
      fd4Line(f.width(), periodic, [&](int x) { return f(x, y, z, c); },
              [&](int x, double v) { out(x, y, z, c) = v; });
  return out;
}

CImg<double> gradFD4_Y(const CImg<double>& in, double sigma, bool periodic) {
  if (in.height() < 4)
    throw CImgArgumentException("gradFD4_Y(): the image is %d pixels high; at least 4 are needed.",
                                in.height());
  const CImg<double> f = smoothedCopy(in, sigma);
  CImg<double> out(in.width(), in.height(), in.depth(), in.spectrum());
  cimg_forXZC(f, x, z, c)
      fd4Line(f.height(), periodic, [&](int y) { return f(x, y, z, c); },
              [&](int y, double v) { out(x, y, z, c) = v; });
  return out;
}

CImg<double> grad_5thOrder(const CImg<double>& in, bool X, bool Y) {
  CImg<double> res(in);
  if (in.is_empty()) return res;
  const double h = 1.0 / in.width();  // one step for both axes
  if (X) {
    cimg_forYZC(in, y, z, c)
        fd6Line(in.width(), h, [&](int x) { return in(x, y, z, c); },
                [&](int x, double v) { res(x, y, z, c) = v; });
  }
  if (Y) {
    const CImg<double> f(res);
    cimg_forXZC(f, x, z, c)
        fd6Line(f.height(), h, [&](int y) { return f(x, y, z, c); },
                [&](int y, double v) { res(x, y, z, c) = v; });
  }
  return res;
}

CImg<double> gradFD1_X_Adj(const CImg<double>& in, bool periodic) {
  const int W = in.width();
  if (W < 2) return CImg<double>(in.width(), in.height(), in.depth(), in.spectrum(), 0.0);
  CImg<double> res = Filtre_2D(in, rowKernel(0, 1, -1), periodic);
  cimg_forYZC(res, y, z, c) {
    res(0, y, z, c) = -in(1, y, z, c);
    res(W - 1, y, z, c) = in(W - 1, y, z, c);
  }
  return res;
}

CImg<double> gradFD1_Y_Adj(const CImg<double>& in, bool periodic) {
  const int H = in.height();
  if (H < 2) return CImg<double>(in.width(), in.height(), in.depth(), in.spectrum(), 0.0);
  CImg<double> res = Filtre_2D(in, columnKernel(0, 1, -1), periodic);
  cimg_forXZC(res, x, z, c) {
    res(x, 0, z, c) = -in(x, 1, z, c);
    res(x, H - 1, z, c) = in(x, H - 1, z, c);
  }
  return res;
}

CImg<double> Filtre1DSymSize5_Im2D_Adj(const CImg<double>& b, const CImg<double>& filtre) {
  const bool isRow = filtre.width() == 5 && filtre.height() == 1;
  const bool isColumn = filtre.width() == 1 && filtre.height() == 5;
  if (!isRow && !isColumn) {
    std::cout << "Error : Adj filter not implemented !" << std::endl;
    return Filtre_2D(b, filtre);
  }
  const double f0 = filtre[0];
  const int W = b.width(), H = b.height();
  CImg<double> res = Filtre_2D(b, filtre);
  // The kernel being symmetric, the adjoint differs from the correlation only
  // on the two end samples of each line (lines of 2 and 3 samples included,
  // where the corrections overlap or cancel). A single sample needs none.
  if (isRow && W >= 2) {
    cimg_forYZC(b, y, z, c) {
      res(0, y, z, c) += b(1, y, z, c) * f0;
      res(1, y, z, c) += -b(0, y, z, c) * f0;
      res(W - 1, y, z, c) += b(W - 2, y, z, c) * f0;
      res(W - 2, y, z, c) += -b(W - 1, y, z, c) * f0;
    }
  } else if (isColumn && H >= 2) {
    cimg_forXZC(b, x, z, c) {
      res(x, 0, z, c) += b(x, 1, z, c) * f0;
      res(x, 1, z, c) += -b(x, 0, z, c) * f0;
      res(x, H - 1, z, c) += b(x, H - 2, z, c) * f0;
      res(x, H - 2, z, c) += -b(x, H - 1, z, c) * f0;
    }
  }
  return res;
}

CImg<double> grad_t(const CImg<double>& in, const CImg<double>& indt, double sigma) {
  if (!in.is_sameXYZC(indt))
    throw CImgArgumentException("grad_t(): images of different sizes (%d×%d×%d×%d and %d×%d×%d×%d).",
                                in.width(), in.height(), in.depth(), in.spectrum(), indt.width(),
                                indt.height(), indt.depth(), indt.spectrum());
  return smoothedCopy(indt - in, sigma);
}

CImg<double> decimate(const CImg<double>& in, int fac) {
  if (fac < 1) throw CImgArgumentException("decimate(): factor %d; it must be 1 or more.", fac);
  CImg<double> out((int)(in.width() / (double)fac), (int)(in.height() / (double)fac), in.depth(),
                   in.spectrum());
  cimg_forXYZC(out, x, y, z, c) out(x, y, z, c) = in(fac * x, fac * y, z, c);
  return out;
}

CImg<double> zeroPadSampling(const CImg<double>& in, int fac) {
  if (fac < 1)
    throw CImgArgumentException("zeroPadSampling(): factor %d; it must be 1 or more.", fac);
  // The enlarged sizes must fit an int: a wrapped product would give a small
  // image that the loop below writes far beyond.
  const long long outW = (long long)fac * in.width(), outH = (long long)fac * in.height();
  if (outW > INT_MAX || outH > INT_MAX)
    throw CImgArgumentException("zeroPadSampling(): factor %d on a %d×%d image is too large.", fac,
                                in.width(), in.height());
  CImg<double> out((int)outW, (int)outH, in.depth(), in.spectrum(), 0.0);
  cimg_forXYZC(in, x, y, z, c) out(fac * x, fac * y, z, c) = in(x, y, z, c);
  return out;
}

void projectionUV(CImg<double>& UVproj, const CImg<double>& UV, int SplineDegree) {
  const CImg<double> U = UV.get_shared_slice(0), V = UV.get_shared_slice(1);
  const int W = UV.width(), H = UV.height();
  UVproj.assign(2 * W, 2 * H, 2, 1, 0.0);
  const CImg<double>* slices[2] = {&U, &V};
  for (int z = 0; z < 2; ++z) {
    CImg<double> coeff(*slices[z], false);
    // An unsupported degree has printed its message; the slice stays 0.
    if (SamplesToCoefficients(coeff.data(), W, H, SplineDegree) != 0) continue;
    for (int Y = 0; Y < 2 * H; ++Y)
      for (int X = 0; X < 2 * W; ++X)
        UVproj(X, Y, z) = InterpolatedValue(coeff.data(), W, H, X / 2.0, Y / 2.0, SplineDegree);
  }
}

float* CImg2float(const CImg<double>& in) {
  const size_t n = (size_t)in.width() * in.height();
  float* out = new float[n];
  for (size_t i = 0; i < n; ++i) out[i] = (float)in[i];
  return out;
}

double* CImg2double(const CImg<double>& in) {
  const size_t n = (size_t)in.width() * in.height();
  double* out = new double[n];
  std::memcpy(out, in.data(), n * sizeof(double));
  return out;
}

CImg<double> float2CImg(int dx, int dy, const float* in) {
  CImg<double> out(dx, dy);
  cimg_foroff(out, i) out[i] = in[i];
  return out;
}

CImg<double> double2CImg(int dx, int dy, const double* in) { return CImg<double>(in, dx, dy); }

void Copy_f(float* im1, const float* im2, int nb_col, int nb_line) {
  if (nb_col > 0 && nb_line > 0) std::memcpy(im1, im2, (size_t)nb_col * nb_line * sizeof(float));
}

void Copy_d(double* im1, const double* im2, int nb_col, int nb_line) {
  if (nb_col > 0 && nb_line > 0) std::memcpy(im1, im2, (size_t)nb_col * nb_line * sizeof(double));
}

// ---- end of finite differences and resampling ----

// ---- Middlebury colour code ----

namespace {

// Six ramps of 15, 6, 4, 11, 13 and 6 colours; falling ramps are ⌊255·(n − i)/n⌋.
CImg<unsigned char> makeMiddleburyWheel() {
  const int RY = 15, YG = 6, GC = 4, CB = 11, BM = 13, MR = 6;
  CImg<unsigned char> wheel(RY + YG + GC + CB + BM + MR, 1, 1, 3, 0);
  int k = 0;
  auto put = [&](int r, int g, int b) {
    wheel(k, 0, 0, 0) = (unsigned char)r;
    wheel(k, 0, 0, 1) = (unsigned char)g;
    wheel(k, 0, 0, 2) = (unsigned char)b;
    ++k;
  };
  for (int i = 0; i < RY; ++i) put(255, 255 * i / RY, 0);
  for (int i = 0; i < YG; ++i) put(255 * (YG - i) / YG, 255, 0);
  for (int i = 0; i < GC; ++i) put(0, 255, 255 * i / GC);
  for (int i = 0; i < CB; ++i) put(0, 255 * (CB - i) / CB, 255);
  for (int i = 0; i < BM; ++i) put(255 * i / BM, 0, 255);
  for (int i = 0; i < MR; ++i) put(255, 0, 255 * (MR - i) / MR);
  return wheel;
}

}  // namespace

const CImg<unsigned char> middlebury_wheel = makeMiddleburyWheel();

CImg<unsigned char> map2middlebury(const CImgList<double>& flow) {
  if (flow.size() < 2 || !flow[0].is_sameXY(flow[1]))
    throw CImgArgumentException(
        "map2middlebury(): needs two images U and V of the same width and height.");
  const CImg<double>&U = flow[0], &V = flow[1];
  const int ncols = middlebury_wheel.width();
  CImg<unsigned char> res(U.width(), U.height(), 1, 3, 0);
  CImg<float> rad(U.width(), U.height());
  float radMax = 0;
  cimg_forXY(rad, x, y) {
    rad(x, y) = (float)std::sqrt(U(x, y) * U(x, y) + V(x, y) * V(x, y));
    if (std::isfinite(rad(x, y)) && rad(x, y) > radMax) radMax = rad(x, y);
  }
  // An all-zero field keeps rad = 0 everywhere: white, with no division by zero.
  if (radMax > 0) rad /= radMax;
  cimg_forXY(res, x, y) {
    if (!std::isfinite(rad(x, y))) continue;  // a NaN or infinite vector stays black
    const float a = (float)(std::atan2(-V(x, y), -U(x, y)) / M_PI);
    const float fk = (float)((a + 1.0) * (ncols - 1) / 2);
    const int k0 = (int)fk, k1 = (k0 + 1) % ncols;
    const float f = fk - k0;
    for (int c = 0; c < 3; ++c) {
      float col = (1 - f) * middlebury_wheel(k0, 0, 0, c) + f * middlebury_wheel(k1, 0, 0, c);
      col = 255 - rad(x, y) * (255 - col);
      res(x, y, 0, c) = (unsigned char)col;
    }
  }
  return res;
}

// ---- end of Middlebury colour code ----
