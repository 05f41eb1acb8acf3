#include "Tessary.h"

// ---- Leray projection, fractional operators, curl and adjoints ----

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "Tessary_fourierGrid.h"

using namespace tessary;

namespace {

// Leray projection P(k) = I − k·kᵀ/|k|² of (û, v̂) at one position, real and
// imaginary parts alike. The Nyquist column and row count as kx = −1/2 and
// ky = −1/2 here; only the cross term a12 depends on that sign. The zero
// frequency is set to 0.
inline void lerayAt(const SpectrumPosition& p, double k2, int W, int H, double* ur, double* ui,
                    double* vr, double* vi) {
  const long o = p.offset(W);
  if (k2 == 0.0) {
    ur[o] = ui[o] = vr[o] = vi[o] = 0.0;
    return;
  }
  const int kx = (2 * p.kx == W) ? -p.kx : p.kx;
  const int ky = (2 * p.ky == H) ? -p.ky : p.ky;
  const double fx = static_cast<double>(kx) / W, fy = static_cast<double>(ky) / H;
  const double normK = k2 * kFourPiSquared;
  const double a11 = 1.0 - fx * fx * kFourPiSquared / normK;
  const double a22 = 1.0 - fy * fy * kFourPiSquared / normK;
  const double a12 = (-fx) * fy * kFourPiSquared / normK;
  const double uR = ur[o], uI = ui[o], vR = vr[o], vI = vi[o];
  ur[o] = a11 * uR + a12 * vR;
  ui[o] = a11 * uI + a12 * vI;
  vr[o] = a12 * uR + a22 * vR;
  vi[o] = a12 * uI + a22 * vI;
}

// A copy of slices 0 and 1 of a field, with any further slices set to 0.
CImg<double> copyFieldZeroingExtraSlices(const CImg<double>& Im) {
  CImg<double> out(Im.width(), Im.height(), Im.depth(), 1);
  std::copy(Im.data(0, 0, 0), Im.data(0, 0, 2), out.data());
  std::fill(out.data(0, 0, 2), out.end(), 0.0);
  return out;
}

// Which derivative the curl family applies to each output spectrum.
enum class CurlKind { Adjoint, DualAdjoint };

// Shared body of the adjoint and the dual adjoint. `ure`, `vre` hold U and V on
// entry (possibly shared slices of the result) and the real parts of the two
// parts on return; with `sum`, `ure` receives part u + part v instead.
void curlAdjointInPlace(CImg<double>& ure, CImg<double>& vre, double zeta, CurlKind kind, bool sum) {
  const int W = ure.width(), H = ure.height();
  CImg<double> uim, vim;
  fftForward(ure, uim);
  fftForward(vre, vim);
  double* const ur = ure.data();
  double* const ui = uim.data();
  double* const vr = vre.data();
  double* const vi = vim.data();
  forEachFrequencyGroup(W, H, [&](const FrequencyGroup& g) {
    const double f = groupFactor(g, zeta, 0.0);
    for (int i = 0; i < g.count; ++i) {
      const SpectrumPosition& p = g.pos[i];
      // Both parts are purely imaginary multipliers i·c: (a + ib)·ic = −b·c + i·a·c.
      double cu, cv;
      if (kind == CurlKind::Adjoint) {
        cu = f * (p.ky * (-kTwoPi) / H);  // −i·2π·ky on U
        cv = f * (p.kx * kTwoPi / W);     // +i·2π·kx on V
      } else {
        cu = p.ky == 0 ? 0.0 : f * ((-kOneOverTwoPi) / p.ky * H);  // −i/(2π·ky) on U
        cv = p.kx == 0 ? 0.0 : f * (kOneOverTwoPi / p.kx * W);     // +i/(2π·kx) on V
      }
      const long o = p.offset(W);
      const double uR = ur[o], uI = ui[o], vR = vr[o], vI = vi[o];
      if (sum) {
        ur[o] = -uI * cu - vI * cv;
        ui[o] = uR * cu + vR * cv;
      } else {
        ur[o] = -uI * cu;
        ui[o] = uR * cu;
        vr[o] = -vI * cv;
        vi[o] = vR * cv;
      }
    }
  });
  fftInverse(ure, uim);
  if (!sum) fftInverse(vre, vim);
}

}  // namespace

void fourierLerayProjector(CImgList<double>& fIm_u, CImgList<double>& fIm_v) {
  const char* const op = "fourierLerayProjector";
  if (fIm_u.size() != 2 || fIm_v.size() != 2) {
    std::fprintf(stderr, "%s: expects two spectra of two images {real, imaginary} (got %u and %u)\n", op,
                 fIm_u.size(), fIm_v.size());
    std::exit(1);
  }
  const CImg<double>& ref = fIm_u[0];
  requirePlane(op, ref);
  for (const CImg<double>* im : {&fIm_u[1], &fIm_v[0], &fIm_v[1]})
    if (!im->is_sameXYZC(ref)) refuseShape(op, "four images of the same W x H size", *im);
  const int W = ref.width(), H = ref.height();
  double* const ur = fIm_u[0].data();
  double* const ui = fIm_u[1].data();
  double* const vr = fIm_v[0].data();
  double* const vi = fIm_v[1].data();
  forEachFrequency(W, H, [&](const SpectrumPosition& p, double k2) { lerayAt(p, k2, W, H, ur, ui, vr, vi); });
}

void LerayProjector(CImg<double>& uv) {
  requireField("LerayProjector", uv);
  const int W = uv.width(), H = uv.height();
  CImg<double> ure = uv.get_shared_slice(0), vre = uv.get_shared_slice(1), uim, vim;
  fftForward(ure, uim);
  fftForward(vre, vim);
  double* const ur = ure.data();
  double* const ui = uim.data();
  double* const vr = vre.data();
  double* const vi = vim.data();
  forEachFrequency(W, H, [&](const SpectrumPosition& p, double k2) { lerayAt(p, k2, W, H, ur, ui, vr, vi); });
  fftInverse(ure, uim);
  fftInverse(vre, vim);
}

CImg<double> fracDerivOrInt_1Band(const CImg<double>& Im, double zeta) {
  requirePlane("fracDerivOrInt_1Band", Im);
  const int W = Im.width(), H = Im.height();
  if (zeta == 0.0) return CImg<double>(W, H, 1, 1, 0.0);
  return filterByGroupGain(Im, [&](const FrequencyGroup& g) { return groupFactor(g, zeta, 0.0); });
}

CImg<double> fracDerivOrInt(const CImg<double>& Im, double zeta, bool LerayProj) {
  requireField("fracDerivOrInt", Im);
  const int W = Im.width(), H = Im.height();
  CImg<double> out = copyFieldZeroingExtraSlices(Im);
  CImg<double> ure = out.get_shared_slice(0), vre = out.get_shared_slice(1), uim, vim;
  fftForward(ure, uim);
  fftForward(vre, vim);
  double* const ur = ure.data();
  double* const ui = uim.data();
  double* const vr = vre.data();
  double* const vi = vim.data();
  forEachFrequencyGroup(W, H, [&](const FrequencyGroup& g) {
    const double f = groupFactor(g, zeta, 1.0);
    for (int n = 0; n < g.count; ++n) {
      const long o = g.pos[n].offset(W);
      ur[o] *= f;
      ui[o] *= f;
      vr[o] *= f;
      vi[o] *= f;
      if (LerayProj) lerayAt(g.pos[n], g.k2, W, H, ur, ui, vr, vi);
    }
  });
  fftInverse(ure, uim);
  fftInverse(vre, vim);
  return out;
}

CImg<double> fracDerivOrInt(const CImg<double>& Im, double zeta) {
  if (Im.depth() == 1) return fracDerivOrInt_1Band(Im, zeta);
  return fracDerivOrInt(Im, zeta, false);
}

CImg<double> fracIntOrDeriv(const CImg<double>& Im, double zeta, bool LerayProj) {
  return fracDerivOrInt(Im, -zeta, LerayProj);
}

CImg<double> fracIntOrDeriv(const CImg<double>& Im, double zeta) { return fracDerivOrInt(Im, -zeta); }

CImg<double> fracDerivOrInt_Curl(const CImg<double>& Im, double zeta) {
  requirePlane("fracDerivOrInt_Curl", Im);
  const int W = Im.width(), H = Im.height();
  // Spectrum of ψ in (a, b). The real parts of the spectra of U and V are
  // written straight into the result's slices, their imaginary parts into a
  // and b once ψ's value at that position has been read: one forward and two
  // inverse transforms, no further copies.
  CImg<double> a(Im), b;
  fftForward(a, b);
  CImg<double> out(W, H, 2, 1);
  CImg<double> ure = out.get_shared_slice(0), vre = out.get_shared_slice(1);
  double* const pa = a.data();
  double* const pb = b.data();
  double* const ur = ure.data();
  double* const vr = vre.data();
  forEachFrequencyGroup(W, H, [&](const FrequencyGroup& g) {
    const double f = groupFactor(g, zeta, 0.0);
    for (int n = 0; n < g.count; ++n) {
      const SpectrumPosition& p = g.pos[n];
      const double cu = f * (p.ky * kTwoPi / H);     // U = i·2π·ky·ψ
      const double cv = f * (p.kx * (-kTwoPi) / W);  // V = −i·2π·kx·ψ
      const long o = p.offset(W);
      const double re = pa[o], im = pb[o];
      ur[o] = -im * cu;
      vr[o] = -im * cv;
      pa[o] = re * cu;  // imaginary part of U's spectrum
      pb[o] = re * cv;  // imaginary part of V's spectrum
    }
  });
  fftInverse(ure, a);
  fftInverse(vre, b);
  return out;
}

CImg<double> fracDerivOrInt_CurlAdjoint(const CImg<double>& Im, double zeta, bool twoParts) {
  requireField("fracDerivOrInt_CurlAdjoint", Im);
  if (twoParts) {
    CImg<double> out = Im.get_slices(0, 1);
    CImg<double> ure = out.get_shared_slice(0), vre = out.get_shared_slice(1);
    curlAdjointInPlace(ure, vre, zeta, CurlKind::Adjoint, false);
    return out;
  }
  CImg<double> out = Im.get_slice(0), vre = Im.get_slice(1);
  curlAdjointInPlace(out, vre, zeta, CurlKind::Adjoint, true);
  return out;
}

CImg<double> fracDerivOrInt_CurlAdjoint(const CImg<double>& Im, double zeta) {
  return fracDerivOrInt_CurlAdjoint(Im, zeta, false);
}

CImg<double> fracDerivOrInt_CurlDualAdjoint2Part(const CImg<double>& Im, double minusZeta) {
  requireField("fracDerivOrInt_CurlDualAdjoint2Part", Im);
  CImg<double> out = copyFieldZeroingExtraSlices(Im);
  CImg<double> ure = out.get_shared_slice(0), vre = out.get_shared_slice(1);
  curlAdjointInPlace(ure, vre, -minusZeta, CurlKind::DualAdjoint, false);
  return out;
}

void fracDerivOrInt_Curl(const CImg<double>& Im, double zeta, CImg<double>& out) {
  out.assign(fracDerivOrInt_Curl(Im, zeta));
}

void fracDerivOrInt_CurlAdjoint(const CImg<double>& Im, double zeta, CImg<double>& out) {
  out.assign(fracDerivOrInt_CurlAdjoint(Im, zeta, false));
}

void fracDerivOrInt(const CImg<double>& Im, double zeta, bool LerayProj, CImg<double>& out) {
  CImg<double> r = fracDerivOrInt(Im, zeta, LerayProj);
  out.assign(r.data(), r.width(), r.height(), 2, 1);
}

void fracDerivOrInt_1Band(const CImg<double>& Im, double zeta, CImg<double>& out) {
  out.assign(fracDerivOrInt_1Band(Im, zeta));
}

CImg<double> normalizeFourierDivFreeAnisWav(const CImg<double>& in) { return in; }

CImg<double> normalizeFourierDivFreeAnisWavV0(const CImg<double>& in) { return in; }

CImg<double> normalizeFourierDivFreeAnisWavDual(const CImg<double>& in) {
  if (in.depth() < 2 || in.spectrum() != 1 || in.width() == 0)
    refuseShape("normalizeFourierDivFreeAnisWavDual", "two W x W slices", in);
  const int W = in.width(), H = in.height();
  CImg<double> out = in.get_slice(0), v = in.get_slice(1);
  // Slice 0 (the estimate from U) cannot reach ky = 0, slice 1 (from V) cannot
  // reach kx = 0: their first row and first column keep the other estimate only.
  out *= 0.5;
  v *= 0.5;
  for (int x = 0; x < W; ++x) out(x, 0) = 0.0;
  for (int y = 0; y < H; ++y) v(0, y) = 0.0;
  out += v;
  return out;
}

// ---- end of Leray projection, fractional operators, curl and adjoints ----

// ---- fBm sampling ----

#include <iostream>

#include "gasdev.h"

void fourierBrownianSampling(CImg<double>& uv, double zeta, double minS, double maxS, bool divZero) {
  requireField("fourierBrownianSampling", uv);
  std::srand(0);
  std::cout << "zeta:" << zeta << "\n";
  const int W = uv.width(), H = uv.height();
  // Spectra of U and V: the real parts are built in the field's own slices.
  CImg<double> ure = uv.get_shared_slice(0), vre = uv.get_shared_slice(1);
  ure.fill(0.0);
  vre.fill(0.0);
  CImg<double> uim(W, H, 1, 1, 0.0), vim(W, H, 1, 1, 0.0);
  double* const ur = ure.data();
  double* const ui = uim.data();
  double* const vr = vre.data();
  double* const vi = vim.data();

  // Same seed on every call: the system generator restarted from 0.
  const float r = static_cast<float>(std::rand());
  long seed = -static_cast<long>(static_cast<int>(r * 10000.0f / 2147483648.0f));

  bool bandMet = false;
  forEachFrequencyGroup(W, H, [&](const FrequencyGroup& g) {
    if (g.kind == FrequencyGroup::Main) {
      const bool zero = g.k2 == 0.0;
      const double normS = zero ? -1.0 : 1.0 / std::sqrt(g.k2);  // wavelength, pixels
      if (!(minS <= normS && normS <= maxS)) return;
      bandMet = true;
      if (zero) return;
      const double amp = fractionalFactor(g.k2, zeta);
      auto draw = [&] { return static_cast<double>(gasdev(&seed)) * amp; };
      if (g.count == 4) {
        // Interior: two conjugate pairs, Hermitian-symmetric.
        const long a = g.pos[0].offset(W);  // (j, i)
        const long d = g.pos[1].offset(W);  // (W−j, i)
        const long c = g.pos[2].offset(W);  // (j, H−i)
        const long b = g.pos[3].offset(W);  // (W−j, H−i), partner of a
        double t;
        t = draw(); ur[a] = t; ur[b] = t;
        t = draw(); ui[b] = t; ui[a] = -t;
        t = draw(); vr[a] = t; vr[b] = t;
        t = draw(); vi[b] = t; vi[a] = -t;
        t = draw(); ur[c] = t; ur[d] = t;
        t = draw(); vi[c] = t; vi[d] = -t;
        t = draw(); vr[c] = t; vr[d] = t;
        t = draw(); ui[c] = t; ui[d] = -t;
      } else {
        // On an axis: the position and its mirror, drawn independently.
        const long p = g.pos[0].offset(W), m = g.pos[1].offset(W);
        ur[m] = draw(); ur[p] = draw(); ui[m] = draw(); ui[p] = draw();
        vr[m] = draw(); vr[p] = draw(); vi[m] = draw(); vi[p] = draw();
      }
      return;
    }
    // Nyquist column, row and corner: drawn whatever the band, once the band
    // met any frequency of the main part.
    if (!bandMet) return;
    const double amp = fractionalFactor(g.k2, zeta);
    for (int n = 0; n < g.count; ++n) {
      const long o = g.pos[n].offset(W);
      ur[o] = static_cast<double>(gasdev(&seed)) * amp;
      ui[o] = static_cast<double>(gasdev(&seed)) * amp;
      vr[o] = static_cast<double>(gasdev(&seed)) * amp;
      vi[o] = static_cast<double>(gasdev(&seed)) * amp;
    }
  });

  if (divZero)
    forEachFrequency(W, H, [&](const SpectrumPosition& p, double k2) { lerayAt(p, k2, W, H, ur, ui, vr, vi); });
  fftInverse(ure, uim);
  fftInverse(vre, vim);
  const double scale = std::sqrt(static_cast<double>(W) * H);
  ure *= scale;
  vre *= scale;
}

// ---- end of fBm sampling ----

// ---- spectral gradients, filters and matrix product ----

#include <climits>

#include <cblas.h>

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

// Writes i·c·(re + i·im) = −c·im + i·c·re into (outRe, outIm) at offset o.
inline void timesI(double c, double re, double im, double* outRe, double* outIm, long o) {
  outRe[o] = -im * c;
  outIm[o] = re * c;
}

}  // namespace

CImg<double> gradFourier(const CImg<double>& Im) {
  requirePlane("gradFourier", Im);
  const int W = Im.width(), H = Im.height();
  CImg<double> fre(Im), fim;
  fftForward(fre, fim);
  // Real parts of the two gradient spectra are built in the result's slices.
  CImg<double> out(W, H, 2, 1, 0.0);
  CImg<double> gxre = out.get_shared_slice(0), gyre = out.get_shared_slice(1);
  CImg<double> gxim(W, H, 1, 1, 0.0), gyim(W, H, 1, 1, 0.0);
  const double* const fr = fre.data();
  const double* const fi = fim.data();
  forEachFrequency(W, H, [&](const SpectrumPosition& p, double) {
    const long o = p.offset(W);
    timesI(p.kx * kTwoPi / W, fr[o], fi[o], gxre.data(), gxim.data(), o);  // i·ωx·F
    timesI(p.ky * kTwoPi / H, fr[o], fi[o], gyre.data(), gyim.data(), o);  // i·ωy·F
  });
  fftInverse(gxre, gxim);
  fftInverse(gyre, gyim);
  return out;
}

CImg<double> fracDerivOrInt_CurlAndGrad(const CImg<double>& Im, double zeta) {
  requirePlane("fracDerivOrInt_CurlAndGrad", Im);
  // A NaN exponent skips the fractional step, as zeta = 0 does.
  const double z = std::isnan(zeta) ? 0.0 : zeta;
  const int W = Im.width(), H = Im.height();
  CImg<double> fre(Im), fim;
  fftForward(fre, fim);
  CImg<double> out(W, H, 4, 1, 0.0);
  CImg<double> re[4] = {out.get_shared_slice(0), out.get_shared_slice(1), out.get_shared_slice(2),
                        out.get_shared_slice(3)};
  CImg<double> im[4];
  for (CImg<double>& i : im) i.assign(W, H, 1, 1, 0.0);
  const double* const fr = fre.data();
  const double* const fi = fim.data();
  forEachFrequencyGroup(W, H, [&](const FrequencyGroup& g) {
    // ψ = F·(2π·|k|)^zeta; its value at the zero frequency never reaches the
    // curl, which multiplies that frequency by 0.
    const double f = groupFactor(g, z, 0.0);
    for (int n = 0; n < g.count; ++n) {
      const SpectrumPosition& p = g.pos[n];
      const long o = p.offset(W);
      const double wx = p.kx * kTwoPi / W, wy = p.ky * kTwoPi / H;
      timesI(f * wy, fr[o], fi[o], re[0].data(), im[0].data(), o);   // dψ/dy
      timesI(f * -wx, fr[o], fi[o], re[1].data(), im[1].data(), o);  // −dψ/dx
      timesI(wx, fr[o], fi[o], re[2].data(), im[2].data(), o);       // dIm/dx
      timesI(wy, fr[o], fi[o], re[3].data(), im[3].data(), o);       // dIm/dy
    }
  });
  for (int s = 0; s < 4; ++s) fftInverse(re[s], im[s]);
  return out;
}

CImg<double> butterworth(const CImg<double>& Im, double k0, double ratioSpec, int order) {
  const char* const op = "butterworth";
  requirePlane(op, Im);
  if (!(k0 > 0)) return refuseCall(op, "the cut-off k0 must be positive");
  if (!(ratioSpec > 0 && ratioSpec <= 1))
    return refuseCall(op, "the squared gain at the cut-off (ratioSpec) must lie in (0, 1]");
  const int W = Im.width();
  const double slope = 1.0 / ratioSpec - 1.0;
  return filterByGroupGain(Im, [&](const FrequencyGroup& g) {
    const double kW = W * std::sqrt(g.k2);  // cycles per image width
    return 1.0 / std::sqrt(slope * std::pow(kW / k0, 2.0 * order) + 1.0);
  });
}

CImg<double> LowPassDoor(const CImg<double>& In, double cutOff, int factor) {
  const char* const op = "LowPassDoor";
  requirePlane(op, In);
  if (factor < 1) return refuseCall(op, "the decimation factor must be at least 1");
  const int W = In.width(), H = In.height();
  const int dimxF = W / factor, dimyF = H / factor;
  if (dimxF < 2 || dimyF < 2 || dimxF % 2 || dimyF % 2)
    return refuseCall(op, "the decimated size (W/factor x H/factor) must be even and non-zero");
  // Only the width bounds the door.
  if (!(dimxF / 2 >= cutOff)) cutOff = dimxF * 0.5;
  const int halfNbx = dimxF / 2, halfNby = dimyF / 2;
  if (factor == 1 && halfNbx <= cutOff) return In;

  CImg<double> fre(In), fim;
  fftForward(fre, fim);
  CImg<double> re(dimxF, dimyF, 1, 1, 0.0), im(dimxF, dimyF, 1, 1, 0.0);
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
      const long i = indexOf(p.kx, W) + static_cast<long>(W) * indexOf(p.ky, H);
      if (g.kind == FrequencyGroup::Main) {
        re[o] = fre[i];
        im[o] = fim[i];
      } else {
        // The output's Nyquist line stands for both +N/2 and −N/2: twice the
        // real part of the input's coefficient at +N/2, no imaginary part.
        re[o] = 2.0 * fre[i];
        im[o] = 0.0;
      }
    }
  });
  fftInverse(re, im);
  re /= static_cast<double>(factor) * factor;
  return re;
}

CImg<double> LowPassDoor(const CImg<double>& In, double cutOff) { return LowPassDoor(In, cutOff, 1); }

CImg<double> interpSinc(const CImg<double>& In, int factor) {
  const char* const op = "interpSinc";
  if (factor <= 1) return In;
  requirePlane(op, In);
  const int W = In.width(), H = In.height();
  if (factor > INT_MAX / W || factor > INT_MAX / H)
    return refuseCall(op, "the upsampled size does not fit in an image");
  const int fW = factor * W, fH = factor * H;
  CImg<double> fre(In), fim;
  fftForward(fre, fim);
  CImg<double> re(fW, fH, 1, 1, 0.0), im(fW, fH, 1, 1, 0.0);
  // Each input position goes to the output position of the same signed
  // wavenumbers; the input's Nyquist lines land on the positive side only.
  forEachFrequency(W, H, [&](const SpectrumPosition& p, double) {
    const long i = p.offset(W);
    const long o = indexOf(p.kx, fW) + static_cast<long>(fW) * indexOf(p.ky, fH);
    re[o] = fre[i];
    im[o] = fim[i];
  });
  fftInverse(re, im);
  re *= static_cast<double>(factor) * factor;
  return re;
}

CImg<double> productInFourier(const CImg<double>& im1, const CImg<double>& im2) {
  const char* const op = "productInFourier";
  requirePlane(op, im1);
  if (!im2.is_sameXYZC(im1)) return refuseCall(op, "the two images must have the same size");
  CImg<double> product = interpSinc(im1, 2);
  product.mul(interpSinc(im2, 2));
  return LowPassDoor(product, im1.width() * 0.5, 2);
}

CImg<double> LowPassDoorWithAddBandLimitedSignal(const CImg<double>& In, const CImg<double>& Im2Add) {
  const char* const op = "LowPassDoorWithAddBandLimitedSignal";
  requirePlane(op, In);
  requirePlane(op, Im2Add);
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
    std::exit(3);
  }
  CImg<double> result(B.width(), A.height(), 1, 1, 0.0);
  if (result.is_empty()) return result;
  // The programs compute on one thread; OpenBLAS would otherwise start its own pool.
  static const bool oneThread = (openblas_set_num_threads(1), true);
  (void)oneThread;
  cblas_dgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, A.height(), B.width(), A.width(), 1.0, A.data(),
              A.width(), B.data(), B.width(), 0.0, result.data(), result.width());
  return result;
}

// ---- end of spectral gradients, filters and matrix product ----

// ---- colour images of fields ----

#include <cmath>
#include <iostream>

#include "Tessary_fieldOp.h"
#include "Tessary_visu.h"

namespace {

// Multiplies `values` by the sign of channel 0 of a non-empty mask: each mask
// value over its magnitude taken in single precision, 0 staying 0.
void applyMaskSign(CImg<double>& values, const CImg<double>& mask) {
  if (mask.is_empty()) return;
  if (!mask.is_sameXY(values))
    throw cimg_library::CImgArgumentException(
        "mask of %d×%d for a field of %d×%d: they must have the same width and height.",
        mask.width(), mask.height(), values.width(), values.height());
  cimg_forXY(values, x, y) {
    const double m = mask(x, y, 0, 0);
    values(x, y) *= m == 0 ? 0.0 : m / (double)(float)std::fabs(m);
  }
}

// Stretches `values` onto [0, 255] and looks every value up in the palette.
CImg<double> paint(CImg<double> values, const CImg<double>& palette) {
  values.normalize(0, 255);
  CImg<double> res(values.width(), values.height(), 1, 3);
  cimg_forXY(values, x, y) {
    const double v = values(x, y);
    const int row = v >= 255 ? 255 : (v >= 0 ? (int)v : 0);  // NaN → row 0
    for (int c = 0; c < 3; ++c) res(x, y, 0, c) = palette(0, row, 0, c);
  }
  return res;
}

// Masks the values, prints their range as "<label> values: [min;max] ", clamps
// them to [0, bound] (or [−bound, bound] when `symmetric`) when bound is not 0,
// and paints them with the palette.
CImg<double> scalarImage(CImg<double> values, const CImg<double>& mask, const char* label,
                         double bound, bool symmetric, const CImg<double>& palette) {
  applyMaskSign(values, mask);
  double low, high = values.max_min(low);
  std::cout << label << " values: [" << low << ";" << high << "] ";
  if (bound != 0) {
    if (symmetric) {
      values.cut(-bound, bound);
      std::cout << "restricted to [-" << bound << ";" << bound << "]";
    } else {
      values.cut(0.0, bound);
      std::cout << "restricted to [0;" << bound << "]";
    }
  }
  std::cout << "." << std::endl;
  return paint(values, palette);
}

// Channel 0 of the background stretched onto [(int)(darkshift·255), 255].
CImg<double> stretchedBackground(const CImg<double>& background, double darkshift) {
  return background.get_channel(0).normalize((double)(int)(darkshift * 255), 255.0);
}

}  // namespace

CImg<double> normImage(const CImg<double>& uv, const CImg<double>& mask, double normbound) {
  const CImg<double> U = uv.get_shared_slice(0), V = uv.get_shared_slice(1);
  CImg<double> norm(uv.width(), uv.height());
  cimg_forXY(norm, x, y) norm(x, y) = std::sqrt(U(x, y) * U(x, y) + V(x, y) * V(x, y));
  return scalarImage(norm, mask, "Norm", normbound, false,
                     gradient3_LUT256(17, 148, 255, 255, 236, 17, 255, 17, 83));
}

CImg<double> curlImage(const CImg<double>& uv, const CImg<double>& mask, double curlbound,
                       double sigma) {
  return scalarImage(curlSpline(uv, sigma), mask, "Curl", curlbound, true, jet_LUT256());
}

CImg<double> normPaint(const CImg<double>& uv, const CImg<double>& background,
                       const CImg<double>& mask, double normbound, double darkshift) {
  return hardLight(normImage(uv, mask, normbound), stretchedBackground(background, darkshift));
}

CImg<double> curlPaint(const CImg<double>& uv, const CImg<double>& background,
                       const CImg<double>& mask, double curlbound, double darkshift, double sigma) {
  return hardLight(curlImage(uv, mask, curlbound, sigma), stretchedBackground(background, darkshift));
}

// ---- end of colour images of fields ----
