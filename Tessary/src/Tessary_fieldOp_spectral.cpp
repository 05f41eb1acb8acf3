// Tessary_fieldOp: spectral field operators (Fourier-domain derivatives and Leray projection of fields).
#include "Tessary_fieldOp.h"

#include <cmath>
#include <cstdio>
#include <vector>

#include "Tessary_fieldOp_shared.h"
#include "fftPlans.h"

using fieldop_shared::blurPlane;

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
