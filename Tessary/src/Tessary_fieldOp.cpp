#include "Tessary_fieldOp.h"

// ---- spectral field operators ----
#include <cmath>
#include <cstdio>
#include <vector>

namespace fieldop_spectral {

const double kTwoPi = 6.283185307179586;
const double kInv16PiSquared = 0.006332573977646111;  // 1/(16π²)

// Signed wavenumbers of an axis of N samples: 0, 1, …, N/2, N/2 + 1 − N, …, −1.
std::vector<int> waveNumbers(int N) {
  std::vector<int> k(N > 0 ? N : 0);
  for (int j = 0; j < N; ++j) k[j] = (j <= N / 2) ? j : j - N;
  return k;
}

// Unscaled forward transform of one slice (channel 0) of a field: {real, imaginary}.
CImgList<double> sliceFFT(const CImg<double>& field, unsigned int z) {
  return field.get_shared_slice(z).get_FFT();
}

// Real part of the inverse transform (divided by W·H) of a complex spectrum.
CImg<double> inverseReal(CImgList<double>& F) {
  F.FFT(true);
  return F[0];
}

// Spectrum of i·(ωx Â + ωy B̂), the sum of dA/dx and dB/dy: the divergence for
// (A, B) = (U, V); the curl dV/dx − dU/dy for (A, B) = (V, −U), written out below.
CImgList<double> spectralDivergence(const CImgList<double>& Uh, const CImgList<double>& Vh) {
  const int W = Uh[0].width(), H = Uh[0].height();
  const std::vector<int> kx = waveNumbers(W), ky = waveNumbers(H);
  CImgList<double> F(2, W, H, 1, 1);
  for (int y = 0; y < H; ++y) {
    const double wy = ky[y] * kTwoPi / H;
    for (int x = 0; x < W; ++x) {
      const double wx = kx[x] * kTwoPi / W;
      F[0](x, y) = -(wx * Uh[1](x, y) + wy * Vh[1](x, y));
      F[1](x, y) = wx * Uh[0](x, y) + wy * Vh[0](x, y);
    }
  }
  return F;
}

CImgList<double> spectralCurl(const CImgList<double>& Uh, const CImgList<double>& Vh) {
  const int W = Uh[0].width(), H = Uh[0].height();
  const std::vector<int> kx = waveNumbers(W), ky = waveNumbers(H);
  CImgList<double> F(2, W, H, 1, 1);
  for (int y = 0; y < H; ++y) {
    const double wy = ky[y] * kTwoPi / H;
    for (int x = 0; x < W; ++x) {
      const double wx = kx[x] * kTwoPi / W;
      F[0](x, y) = -(wx * Vh[1](x, y) - wy * Uh[1](x, y));
      F[1](x, y) = wx * Vh[0](x, y) - wy * Uh[0](x, y);
    }
  }
  return F;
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

  const CImgList<double> Uh = sliceFFT(UV, 0), Vh = sliceFFT(UV, 1);
  const std::vector<int> k = waveNumbers(N);

  // Ring accumulator indexed by the key z = kx² + ky²; the radius is sqrt(z).
  // Sum and count side by side: the keys are visited in scattered order.
  struct Ring {
    double sum = 0;
    unsigned int count = 0;
  };
  const std::size_t nKeys = 2 * static_cast<std::size_t>(N / 2) * (N / 2) + 1;
  std::vector<Ring> ring(nKeys);
  int nRings = 0;
  const double *ru = Uh[0].data(), *iu = Uh[1].data(), *rv = Vh[0].data(), *iv = Vh[1].data();
  for (int y = 0; y < N; ++y) {
    const std::size_t ky2 = static_cast<std::size_t>(k[y]) * k[y];
    for (int x = 0; x < N; ++x, ++ru, ++iu, ++rv, ++iv) {
      const std::size_t z = static_cast<std::size_t>(k[x]) * k[x] + ky2;
      const double E = *ru * *ru + *iu * *iu + *rv * *rv + *iv * *iv;
      Ring& r = ring[z];
      if (r.count == 0) ++nRings;
      r.sum += E;
      ++r.count;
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
    // Deriche recursive Gaussian with Neumann borders, along the columns of row 1 only.
    CImg<double> energy = P.get_row(1);
    energy.blur(static_cast<float>(blurStdev), 1u, false);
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
  const CImgList<double> Uh = sliceFFT(UVin, 0), Vh = sliceFFT(UVin, 1);
  CImgList<double> F = spectralDivergence(Uh, Vh);
  return inverseReal(F);
}

CImg<double> curlFFT(const CImg<double>& UVin) {
  using namespace fieldop_spectral;
  const CImgList<double> Uh = sliceFFT(UVin, 0), Vh = sliceFFT(UVin, 1);
  CImgList<double> F = spectralCurl(Uh, Vh);
  return inverseReal(F);
}

void maj_vecteurs(CImg<double>& X, const CImg<double>& Xin, bool divNul) {
  using namespace fieldop_spectral;
  const int W = Xin.width(), H = Xin.height();
  const CImgList<double> Uh = sliceFFT(Xin, 0), Vh = sliceFFT(Xin, 1);
  const std::vector<int> kx = waveNumbers(W), ky = waveNumbers(H);
  const CImgList<double> C = spectralCurl(Uh, Vh);
  CImgList<double> D = divNul ? CImgList<double>(2, W, H, 1, 1, 0.0) : spectralDivergence(Uh, Vh);

  // Field of divergence D and curl C: F = −i·(k D − k⊥ C)/|k|², integer wavenumbers.
  CImgList<double> Fx(2, W, H, 1, 1, 0.0), Fy(2, W, H, 1, 1, 0.0);
  for (int y = 0; y < H; ++y) {
    for (int x = 0; x < W; ++x) {
      if (x == 0 && y == 0) continue;
      const double a = kx[x], b = ky[y], K = a * a + b * b;
      const double reD = D[0](x, y), imD = D[1](x, y), reC = C[0](x, y), imC = C[1](x, y);
      Fx[0](x, y) = (a * imD - b * imC) / K;
      Fx[1](x, y) = (b * reC - a * reD) / K;
      Fy[0](x, y) = (a * imC + b * imD) / K;
      Fy[1](x, y) = -(b * reD + a * reC) / K;
    }
  }
  const double scale = std::sqrt(static_cast<double>(W) * H) / kTwoPi;
  CImg<double> U = inverseReal(Fx), V = inverseReal(Fy);
  // Shared views keep X's other slices and refuse a slice of another size.
  X.get_shared_slice(0).assign(U *= scale);
  X.get_shared_slice(1).assign(V *= scale);
}

// ---- end of spectral field operators ----

// ---- spline warp and spline derivatives ----

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "bspline.h"

namespace {

// Periodic index on a line of N values (N >= 1), for the border fix of the
// spline derivatives:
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

void Recal_spline(CImg<double>& out, const CImg<double>& in, const CImg<double>& UV,
                  int SplineDegree, int boundaryCondition) {
  const int W = in.width(), H = in.height();
  requireField(UV, W, H, "Recal_spline");
  CImg<double> coeff(in.data(), W, H, 1, 1);  // first plane
  CImg<double> result(W, H, 1, 1);
  if (SplineDegree > 2 && SamplesToCoefficients(coeff.data(), W, H, SplineDegree) != 0)
    std::printf("probleme\n");

  const double pMax = W - 1, qMax = H - 1;
  const long fieldWidth = UV.width();
  const double* U = UV.data(0, 0, 0, 0);
  const double* V = UV.data(0, 0, 1, 0);
  for (int q = 0; q < H; ++q) {
    const double* u = U + q * fieldWidth;
    const double* v = V + q * fieldWidth;
    double* o = result.data(0, q);
    for (int p = 0; p < W; ++p) {
      double pI = p + u[p], qI = q + v[p];
      if (boundaryCondition == 1) {
        pI = dperiod(pI, W);
        qI = dperiod(qI, H);
      } else if (boundaryCondition != 2) {
        pI = pI < 0 ? 0 : (pI > pMax ? pMax : pI);
        qI = qI < 0 ? 0 : (qI > qMax ? qMax : qI);
      }
      o[p] = InterpolatedValue(coeff.data(), W, H, pI, qI, SplineDegree);
    }
  }
  result.move_to(out);  // last: `out` may be `in` or `UV`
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
