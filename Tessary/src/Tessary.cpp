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

// The Leray projection of the real part: lerayAt's matrix at position (x, ky)
// of the half spectrum, applied to the complex values u and v. The cross term
// changes sign between k and −k on a Nyquist line that is not the corner, so
// the real part of the inverse transform keeps none of it there.
inline void lerayHalfAt(const HalfGroup& g, int n, int W, int H, double* u, double* v) {
  if (g.k2 == 0.0) {
    u[0] = u[1] = v[0] = v[1] = 0.0;
    return;
  }
  const int kx = g.nyquistX ? -g.x : g.x;
  const int ky = g.nyquistY ? -g.ky[n] : g.ky[n];
  const double fx = static_cast<double>(kx) / W, fy = static_cast<double>(ky) / H;
  const double normK = g.k2 * kFourPiSquared;
  const double a11 = 1.0 - fx * fx * kFourPiSquared / normK;
  const double a22 = 1.0 - fy * fy * kFourPiSquared / normK;
  const double a12 = g.nyquistX == g.nyquistY ? (-fx) * fy * kFourPiSquared / normK : 0.0;
  const double uR = u[0], uI = u[1], vR = v[0], vI = v[1];
  u[0] = a11 * uR + a12 * vR;
  u[1] = a11 * uI + a12 * vI;
  v[0] = a12 * uR + a22 * vR;
  v[1] = a12 * uI + a22 * vI;
}

// Writes i·c·(re + i·im) = −c·im + i·c·re into `to` (which may be `from`).
inline void timesIInto(double c, const double* from, double* to) {
  const double re = from[0], im = from[1];
  to[0] = -im * c;
  to[1] = re * c;
}

// Both components of a field times (2π·|k|)^zeta (zero frequency kept),
// optionally Leray-projected: u, v in, outU, outV out (W×H each; they may be u
// and v, as both are read before either is written).
void fracDerivOrIntInto(const double* u, const double* v, int W, int H, double zeta, bool LerayProj,
                        double* outU, double* outV) {
  RealFFT& t = RealFFT::forSize(W, H);
  t.forward(u, 0);
  t.forward(v, 1);
  double* const U = t.spectrum(0);
  double* const V = t.spectrum(1);
  const int Wc = t.halfWidth();
  forEachHalfGroup(W, H, [&](const HalfGroup& g) {
    const double f = factorAt(g.k2, zeta, 1.0);
    for (int n = 0; n < g.n; ++n) {
      const long o = halfOffset(g.x, g.row[n], Wc);
      double* const pu = U + o;
      double* const pv = V + o;
      pu[0] *= f;
      pu[1] *= f;
      pv[0] *= f;
      pv[1] *= f;
      if (LerayProj) lerayHalfAt(g, n, W, H, pu, pv);
    }
  });
  const double scale = inverseScale(W, H);
  t.inverse(0, outU, scale);
  t.inverse(1, outV, scale);
}

// Which derivative the curl family applies to each output spectrum.
enum class CurlKind { Adjoint, DualAdjoint };

// Shared body of the adjoint and the dual adjoint: U and V in, part u and
// part v out (outV null: outU receives part u + part v).
void curlAdjointInto(const double* u, const double* v, int W, int H, double zeta, CurlKind kind,
                     double* outU, double* outV) {
  RealFFT& t = RealFFT::forSize(W, H);
  t.forward(u, 0);
  t.forward(v, 1);
  double* const U = t.spectrum(0);
  double* const V = t.spectrum(1);
  const int Wc = t.halfWidth();
  const bool sum = outV == nullptr;
  forEachHalfGroup(W, H, [&](const HalfGroup& g) {
    const double f = factorAt(g.k2, zeta, 0.0);
    // Both parts are purely imaginary multipliers i·c, odd along one axis: 0
    // on that axis's Nyquist line.
    double cv;
    if (kind == CurlKind::Adjoint)
      cv = g.nyquistX ? 0.0 : f * (g.x * kTwoPi / W);  // +i·2π·kx on V
    else
      cv = (g.nyquistX || g.x == 0) ? 0.0 : f * (kOneOverTwoPi / g.x * W);  // +i/(2π·kx) on V
    for (int n = 0; n < g.n; ++n) {
      const int ky = g.ky[n];
      double cu;
      if (kind == CurlKind::Adjoint)
        cu = g.nyquistY ? 0.0 : f * (ky * (-kTwoPi) / H);  // −i·2π·ky on U
      else
        cu = (g.nyquistY || ky == 0) ? 0.0 : f * ((-kOneOverTwoPi) / ky * H);  // −i/(2π·ky) on U
      const long o = halfOffset(g.x, g.row[n], Wc);
      double* const pu = U + o;
      double* const pv = V + o;
      const double uR = pu[0], uI = pu[1], vR = pv[0], vI = pv[1];
      if (sum) {
        pu[0] = -uI * cu - vI * cv;
        pu[1] = uR * cu + vR * cv;
      } else {
        pu[0] = -uI * cu;
        pu[1] = uR * cu;
        pv[0] = -vI * cv;
        pv[1] = vR * cv;
      }
    }
  });
  const double scale = inverseScale(W, H);
  t.inverse(0, outU, scale);
  if (!sum) t.inverse(1, outV, scale);
}

// The curl of ψ after the fractional factor into outU, outV.
void curlInto(const double* psi, int W, int H, double zeta, double* outU, double* outV) {
  RealFFT& t = RealFFT::forSize(W, H);
  t.forward(psi, 0);
  double* const F = t.spectrum(0);  // becomes V's spectrum
  double* const S = t.spectrum(1);  // U's spectrum
  const int Wc = t.halfWidth();
  forEachHalfGroup(W, H, [&](const HalfGroup& g) {
    const double f = factorAt(g.k2, zeta, 0.0);
    const double cv = g.nyquistX ? 0.0 : f * (g.x * (-kTwoPi) / W);  // V = −i·2π·kx·ψ
    for (int n = 0; n < g.n; ++n) {
      const double cu = g.nyquistY ? 0.0 : f * (g.ky[n] * kTwoPi / H);  // U = i·2π·ky·ψ
      const long o = halfOffset(g.x, g.row[n], Wc);
      timesIInto(cu, F + o, S + o);
      timesIInto(cv, F + o, F + o);
    }
  });
  const double scale = inverseScale(W, H);
  t.inverse(1, outU, scale);
  t.inverse(0, outV, scale);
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
  fracDerivOrIntInto(uv.data(0, 0, 0), uv.data(0, 0, 1), W, H, 0.0, true, uv.data(0, 0, 0), uv.data(0, 0, 1));
}

void fracDerivOrInt_1Band(const CImg<double>& Im, double zeta, CImg<double>& out) {
  requirePlane("fracDerivOrInt_1Band", Im);
  const int W = Im.width(), H = Im.height();
  if (&out != &Im) out.assign(W, H, 1, 1);
  if (zeta == 0.0) {
    out.fill(0.0);
    return;
  }
  filterByHalfGroupGain(Im.data(), W, H, out.data(),
                        [&](const HalfGroup& g) { return factorAt(g.k2, zeta, 0.0); });
}

CImg<double> fracDerivOrInt_1Band(const CImg<double>& Im, double zeta) {
  CImg<double> out;
  fracDerivOrInt_1Band(Im, zeta, out);
  return out;
}

void fracDerivOrInt(const CImg<double>& Im, double zeta, bool LerayProj, CImg<double>& out) {
  requireField("fracDerivOrInt", Im);
  const int W = Im.width(), H = Im.height();
  if (&out == &Im) {
    // Transformed where it stands; a field of more slices keeps slices 0 and 1 only.
    fracDerivOrIntInto(out.data(0, 0, 0), out.data(0, 0, 1), W, H, zeta, LerayProj, out.data(0, 0, 0),
                       out.data(0, 0, 1));
    if (out.depth() != 2) out.slices(0, 1);
    return;
  }
  out.assign(W, H, 2, 1);
  fracDerivOrIntInto(Im.data(0, 0, 0), Im.data(0, 0, 1), W, H, zeta, LerayProj, out.data(0, 0, 0),
                     out.data(0, 0, 1));
}

CImg<double> fracDerivOrInt(const CImg<double>& Im, double zeta, bool LerayProj) {
  requireField("fracDerivOrInt", Im);
  const int W = Im.width(), H = Im.height();
  CImg<double> out(W, H, Im.depth(), 1);
  fracDerivOrIntInto(Im.data(0, 0, 0), Im.data(0, 0, 1), W, H, zeta, LerayProj, out.data(0, 0, 0),
                     out.data(0, 0, 1));
  std::fill(out.data(0, 0, 2), out.end(), 0.0);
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

void fracDerivOrInt_Curl(const CImg<double>& Im, double zeta, CImg<double>& out) {
  requirePlane("fracDerivOrInt_Curl", Im);
  const int W = Im.width(), H = Im.height();
  if (&out == &Im) {
    CImg<double> result;
    fracDerivOrInt_Curl(Im, zeta, result);
    result.move_to(out);
    return;
  }
  out.assign(W, H, 2, 1);
  curlInto(Im.data(), W, H, zeta, out.data(0, 0, 0), out.data(0, 0, 1));
}

CImg<double> fracDerivOrInt_Curl(const CImg<double>& Im, double zeta) {
  CImg<double> out;
  fracDerivOrInt_Curl(Im, zeta, out);
  return out;
}

void fracDerivOrInt_CurlAdjoint(const CImg<double>& Im, double zeta, CImg<double>& out) {
  requireField("fracDerivOrInt_CurlAdjoint", Im);
  const int W = Im.width(), H = Im.height();
  if (&out == &Im) {
    CImg<double> result;
    fracDerivOrInt_CurlAdjoint(Im, zeta, result);
    result.move_to(out);
    return;
  }
  out.assign(W, H, 1, 1);
  curlAdjointInto(Im.data(0, 0, 0), Im.data(0, 0, 1), W, H, zeta, CurlKind::Adjoint, out.data(), nullptr);
}

CImg<double> fracDerivOrInt_CurlAdjoint(const CImg<double>& Im, double zeta, bool twoParts) {
  if (!twoParts) {
    CImg<double> out;
    fracDerivOrInt_CurlAdjoint(Im, zeta, out);
    return out;
  }
  requireField("fracDerivOrInt_CurlAdjoint", Im);
  const int W = Im.width(), H = Im.height();
  CImg<double> out(W, H, 2, 1);
  curlAdjointInto(Im.data(0, 0, 0), Im.data(0, 0, 1), W, H, zeta, CurlKind::Adjoint, out.data(0, 0, 0),
                  out.data(0, 0, 1));
  return out;
}

CImg<double> fracDerivOrInt_CurlAdjoint(const CImg<double>& Im, double zeta) {
  return fracDerivOrInt_CurlAdjoint(Im, zeta, false);
}

CImg<double> fracDerivOrInt_CurlDualAdjoint2Part(const CImg<double>& Im, double minusZeta) {
  requireField("fracDerivOrInt_CurlDualAdjoint2Part", Im);
  const int W = Im.width(), H = Im.height();
  CImg<double> out(W, H, Im.depth(), 1);
  curlAdjointInto(Im.data(0, 0, 0), Im.data(0, 0, 1), W, H, -minusZeta, CurlKind::DualAdjoint,
                  out.data(0, 0, 0), out.data(0, 0, 1));
  std::fill(out.data(0, 0, 2), out.end(), 0.0);
  return out;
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

namespace {

// Real part of the inverse transform (divided by W·H) of the full W×H
// spectrum (re, im), into `out` (which may be `re` or `im`): the inverse of
// its Hermitian part (G(k) + conj(G(−k)))/2, which is all the real part sees.
void realPartOfInverse(const double* re, const double* im, int W, int H, double* out) {
  RealFFT& t = RealFFT::forSize(W, H);
  double* const S = t.spectrum(RealFFT::kSlots - 1);
  const int Wc = t.halfWidth();
  for (int y = 0; y < H; ++y) {
    const int ym = y == 0 ? 0 : H - y;
    for (int x = 0; x < Wc; ++x) {
      const int xm = x == 0 ? 0 : W - x;
      const long o = x + static_cast<long>(W) * y, m = xm + static_cast<long>(W) * ym;
      double* const v = S + halfOffset(x, y, Wc);
      v[0] = 0.5 * (re[o] + re[m]);
      v[1] = 0.5 * (im[o] - im[m]);
    }
  }
  t.inverse(RealFFT::kSlots - 1, out, inverseScale(W, H));
}

}  // namespace

void fourierBrownianSampling(CImg<double>& uv, double zeta, double minS, double maxS, bool divZero) {
  requireField("fourierBrownianSampling", uv);
  std::srand(0);
  std::cout << "zeta:" << zeta << "\n";
  const int W = uv.width(), H = uv.height();
  // Full spectra of U and V: the real parts are built in the field's own
  // slices, the imaginary parts in work images.
  CImg<double> ure = uv.get_shared_slice(0), vre = uv.get_shared_slice(1);
  ure.fill(0.0);
  vre.fill(0.0);
  thread_local CImg<double> uim, vim;
  uim.assign(W, H, 1, 1);
  vim.assign(W, H, 1, 1);
  uim.fill(0.0);
  vim.fill(0.0);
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
  realPartOfInverse(ur, ui, W, H, ur);
  realPartOfInverse(vr, vi, W, H, vr);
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
  requirePlane("gradFourier", Im);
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
  requirePlane("fracDerivOrInt_CurlAndGrad", Im);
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
  requirePlane(op, Im);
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
  requirePlane(op, In);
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
