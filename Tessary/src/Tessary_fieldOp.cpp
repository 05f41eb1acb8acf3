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
  const std::size_t nKeys = 2 * static_cast<std::size_t>(N / 2) * (N / 2) + 1;
  std::vector<double> sum(nKeys, 0.0);
  std::vector<unsigned int> count(nKeys, 0u);
  int nRings = 0;
  for (int y = 0; y < N; ++y) {
    const std::size_t ky2 = static_cast<std::size_t>(k[y]) * k[y];
    for (int x = 0; x < N; ++x) {
      const std::size_t z = static_cast<std::size_t>(k[x]) * k[x] + ky2;
      const double ru = Uh[0](x, y), iu = Uh[1](x, y), rv = Vh[0](x, y), iv = Vh[1](x, y);
      const double E = ru * ru + iu * iu + rv * rv + iv * iv;
      if (count[z] == 0) ++nRings;
      sum[z] += E;
      ++count[z];
    }
  }

  CImg<double> P(nRings, 2, 1, 1, 0.0);
  int p = 0;
  for (std::size_t z = 0; z < nKeys; ++z) {
    if (count[z] == 0) continue;
    P(p, 0) = std::sqrt(static_cast<double>(z)) * factK;
    P(p, 1) = P(p, 0) * factE * sum[z];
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
