// Tessary: spectral gradients, low-pass and Butterworth filters, sinc interpolation, and the
// matrix product.
#include "Tessary.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include <cblas.h>

#include "Tessary_fourierGrid.h"
#include "blasSetUp.h"
#include "exitStatus.h"

using namespace tessary;

namespace {

// Reports a parameter outside its range and gives the empty image that the
// filters return for such a call.
CImg<double> refuseCall(const char* operation, const char* what) {
  std::fprintf(stderr, "%s: %s; returning an empty image\n", operation, what);
  return CImg<double>();
}

// Index on an axis of N samples of the signed wavenumber k (|k| <= N/2; the
// Nyquist wavenumber +N/2 maps to N/2).
inline int indexOf(int k, int N) { return k >= 0 ? k : N + k; }

// The full spectrum of a real plane read from its half spectrum, kept in a
// copy: the value at column x > W/2 is the conjugate of the one at (W − x,
// (H − y) mod H).
class HalfSpectrum {
 public:
  explicit HalfSpectrum(const CImg<double>& plane) : W_(plane.width()), H_(plane.height()) {
    RealFFT& t = RealFFT::forSize(W_, H_);
    Wc_ = t.halfWidth();
    t.forward(plane.data(), 0);
    thread_local CImg<double> kept;
    kept.assign(2 * Wc_, H_, 1, 1);
    std::copy(t.spectrum(0), t.spectrum(0) + kept.size(), kept.data());
    values_ = kept.data();
  }
  // Real and imaginary parts at column x, row y of the full W×H spectrum.
  void at(int x, int y, double& re, double& im) const {
    if (x < Wc_) {
      const double* v = values_ + halfOffset(x, y, Wc_);
      re = v[0];
      im = v[1];
    } else {
      const double* v = values_ + halfOffset(W_ - x, y == 0 ? 0 : H_ - y, Wc_);
      re = v[0];
      im = -v[1];
    }
  }

 private:
  int W_, H_, Wc_;
  const double* values_;
};

}  // namespace

CImg<double> gradFourier(const CImg<double>& Im) {
  exitUnlessPlane("gradFourier", Im);
  const int W = Im.width(), H = Im.height();
  RealFFT& t = RealFFT::forSize(W, H);
  t.forward(Im.data(), 0);
  const double* const F = t.spectrum(0);
  double* const S = t.spectrum(1);
  const int Wc = t.halfWidth();
  CImg<double> out(W, H, 2, 1);
  // i·ωx·F, then i·ωy·F; each derivative is 0 on its own Nyquist line.
  for (int axis = 0; axis < 2; ++axis) {
    forEachHalfGroup(W, H, [&](const HalfGroup& g) {
      for (int n = 0; n < g.n; ++n) {
        const double c = axis == 0 ? (g.nyquistX ? 0.0 : g.x * kTwoPi / W)
                                   : (g.nyquistY ? 0.0 : g.ky[n] * kTwoPi / H);
        const long o = halfOffset(g.x, g.row[n], Wc);
        S[o] = -F[o + 1] * c;
        S[o + 1] = F[o] * c;
      }
    });
    t.inverse(1, out.data(0, 0, axis), inverseScale(W, H));
  }
  return out;
}

CImg<double> fracDerivOrInt_CurlAndGrad(const CImg<double>& Im, double zeta) {
  exitUnlessPlane("fracDerivOrInt_CurlAndGrad", Im);
  // A NaN exponent skips the fractional step, as zeta = 0 does.
  const double z = std::isnan(zeta) ? 0.0 : zeta;
  const int W = Im.width(), H = Im.height();
  RealFFT& t = RealFFT::forSize(W, H);
  t.forward(Im.data(), 0);
  const double* const F = t.spectrum(0);
  double* const S = t.spectrum(1);
  const int Wc = t.halfWidth();
  CImg<double> out(W, H, 4, 1);
  // Slice by slice: dψ/dy, −dψ/dx, dIm/dx, dIm/dy, with ψ = F·(2π·|k|)^zeta;
  // ψ's value at the zero frequency never reaches the curl, which multiplies
  // that frequency by 0.
  for (int s = 0; s < 4; ++s) {
    forEachHalfGroup(W, H, [&](const HalfGroup& g) {
      const double f = s < 2 ? factorAt(g.k2, z, 0.0) : 1.0;
      const double wx = g.nyquistX ? 0.0 : g.x * kTwoPi / W;
      for (int n = 0; n < g.n; ++n) {
        const double wy = g.nyquistY ? 0.0 : g.ky[n] * kTwoPi / H;
        const double c = s == 0 ? f * wy : s == 1 ? f * -wx : s == 2 ? wx : wy;
        const long o = halfOffset(g.x, g.row[n], Wc);
        S[o] = -F[o + 1] * c;
        S[o + 1] = F[o] * c;
      }
    });
    t.inverse(1, out.data(0, 0, s), inverseScale(W, H));
  }
  return out;
}

CImg<double> butterworth(const CImg<double>& Im, double k0, double ratioSpec, int order) {
  const char* const op = "butterworth";
  exitUnlessPlane(op, Im);
  if (!(k0 > 0)) return refuseCall(op, "the cut-off k0 must be positive");
  if (!(ratioSpec > 0 && ratioSpec <= 1))
    return refuseCall(op, "the squared gain at the cut-off (ratioSpec) must lie in (0, 1]");
  const int W = Im.width(), H = Im.height();
  const double slope = 1.0 / ratioSpec - 1.0;
  CImg<double> out(W, H, 1, 1);
  filterByHalfGroupGain(Im.data(), W, H, out.data(), [&](const HalfGroup& g) {
    const double kW = W * std::sqrt(g.k2);  // cycles per image width
    return 1.0 / std::sqrt(slope * std::pow(kW / k0, 2.0 * order) + 1.0);
  });
  return out;
}

CImg<double> LowPassDoor(const CImg<double>& In, double cutOff, int factor) {
  const char* const op = "LowPassDoor";
  exitUnlessPlane(op, In);
  if (factor < 1) return refuseCall(op, "the decimation factor must be at least 1");
  const int W = In.width(), H = In.height();
  const int dimxF = W / factor, dimyF = H / factor;
  if (dimxF < 2 || dimyF < 2 || dimxF % 2 || dimyF % 2)
    return refuseCall(op, "the decimated size (W/factor x H/factor) must be even and non-zero");
  // Only the width bounds the door.
  if (!(dimxF / 2 >= cutOff)) cutOff = dimxF * 0.5;
  const int halfNbx = dimxF / 2, halfNby = dimyF / 2;
  if (factor == 1 && halfNbx <= cutOff) return In;

  const HalfSpectrum F(In);
  thread_local CImg<double> re, im;  // the output's full spectrum
  re.assign(dimxF, dimyF, 1, 1);
  im.assign(dimxF, dimyF, 1, 1);
  re.fill(0.0);
  im.fill(0.0);
  // Visits the output grid; each output position reads the input position of
  // the same signed wavenumbers (Nyquist wavenumbers at +dimxF/2, +dimyF/2).
  forEachFrequencyGroup(dimxF, dimyF, [&](const FrequencyGroup& g) {
    int maxK;
    switch (g.kind) {
      case FrequencyGroup::Main: maxK = std::max(g.x, g.y); break;
      case FrequencyGroup::NyquistColumn: maxK = std::max(halfNbx, g.y); break;
      case FrequencyGroup::NyquistRow: maxK = std::max(halfNby, g.x); break;
      default: maxK = halfNby; break;  // the corner's test reads the half height alone
    }
    if (!(maxK < cutOff + 1)) return;
    for (int n = 0; n < g.count; ++n) {
      const SpectrumPosition& p = g.pos[n];
      const long o = p.offset(dimxF);
      double fr, fi;
      F.at(indexOf(p.kx, W), indexOf(p.ky, H), fr, fi);
      if (g.kind == FrequencyGroup::Main) {
        re[o] = fr;
        im[o] = fi;
      } else {
        // The output's Nyquist line stands for both +N/2 and −N/2: twice the
        // real part of the input's coefficient at +N/2, no imaginary part.
        re[o] = 2.0 * fr;
        im[o] = 0.0;
      }
    }
  });
  CImg<double> out(dimxF, dimyF, 1, 1);
  realPartOfInverse(re.data(), im.data(), dimxF, dimyF, out.data());
  out /= static_cast<double>(factor) * factor;
  return out;
}

CImg<double> LowPassDoor(const CImg<double>& In, double cutOff) { return LowPassDoor(In, cutOff, 1); }

CImg<double> interpSinc(const CImg<double>& In, int factor) {
  const char* const op = "interpSinc";
  if (factor <= 1) return In;
  exitUnlessPlane(op, In);
  const int W = In.width(), H = In.height();
  if (factor > INT_MAX / W || factor > INT_MAX / H)
    return refuseCall(op, "the upsampled size does not fit in an image");
  const int fW = factor * W, fH = factor * H;
  const HalfSpectrum F(In);
  thread_local CImg<double> re, im;  // the output's full spectrum
  re.assign(fW, fH, 1, 1);
  im.assign(fW, fH, 1, 1);
  re.fill(0.0);
  im.fill(0.0);
  // Each input position goes to the output position of the same signed
  // wavenumbers; the input's Nyquist lines land on the positive side only.
  forEachFrequency(W, H, [&](const SpectrumPosition& p, double) {
    const long o = indexOf(p.kx, fW) + static_cast<long>(fW) * indexOf(p.ky, fH);
    F.at(p.x, p.y, re[o], im[o]);
  });
  CImg<double> out(fW, fH, 1, 1);
  realPartOfInverse(re.data(), im.data(), fW, fH, out.data());
  out *= static_cast<double>(factor) * factor;
  return out;
}

CImg<double> productInFourier(const CImg<double>& im1, const CImg<double>& im2) {
  const char* const op = "productInFourier";
  exitUnlessPlane(op, im1);
  if (!im2.is_sameXYZC(im1)) return refuseCall(op, "the two images must have the same size");
  CImg<double> product = interpSinc(im1, 2);
  product.mul(interpSinc(im2, 2));
  return LowPassDoor(product, im1.width() * 0.5, 2);
}

CImg<double> LowPassDoorWithAddBandLimitedSignal(const CImg<double>& In, const CImg<double>& Im2Add) {
  const char* const op = "LowPassDoorWithAddBandLimitedSignal";
  exitUnlessPlane(op, In);
  exitUnlessPlane(op, Im2Add);
  const int w2 = Im2Add.width();
  const int factor = In.width() / w2;
  if (factor * w2 != In.width() || factor * Im2Add.height() != In.height())
    return refuseCall(op, "the image to add must divide the input's size by one integer factor on both axes");
  CImg<double> out = LowPassDoor(In, static_cast<double>(w2 / 2));
  out += interpSinc(Im2Add, factor);
  return out;
}

CImg<double> operator*(const CImg<double>& A, const CImg<double>& B) {
  if (A.width() != B.height()) {
    std::printf("Incompatible dimensions for matrix-matrix product: A.width()=%d, B.height()=%d; crashing !\n",
                A.width(), B.height());
    std::fflush(stdout);
    std::exit(kExitSizeMismatch);
  }
  CImg<double> result(B.width(), A.height(), 1, 1, 0.0);
  if (result.is_empty()) return result;
  readyBlas();
  cblas_dgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, A.height(), B.width(), A.width(), 1.0, A.data(),
              A.width(), B.data(), B.width(), 0.0, result.data(), result.width());
  return result;
}
