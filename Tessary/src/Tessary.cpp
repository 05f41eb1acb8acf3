// Tessary: the Leray projection, fractional derivatives and integrals, curl and their adjoints.
#include "Tessary.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "Tessary_fourierGrid.h"
#include "exitStatus.h"

using namespace tessary;

namespace {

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

// (2π·|k|)^zeta of the visited frequencies of a W×H grid: rows y = 0 .. H/2
// of W/2 + 1 values, 1 at the zero frequency (operators that want another
// value there set it themselves), otherwise the values of factorAt. Kept per
// thread for the last few (W, H, zeta): the estimator calls the same
// operators on the same few sizes and exponents over and over, and the power
// function would otherwise be its main cost after the transforms.
const double* fractionalFactors(int W, int H, double zeta) {
  struct Table {
    int W = 0, H = 0;
    double zeta = 0;
    std::vector<double> f;
  };
  constexpr int kKept = 8;
  thread_local Table tables[kKept];
  thread_local int next = 0;
  for (const Table& t : tables)
    if (t.W == W && t.H == H && t.zeta == zeta) return t.f.data();
  Table& t = tables[next];
  next = (next + 1) % kKept;
  const int Wc = W / 2 + 1;
  t.W = W;
  t.H = H;
  t.zeta = zeta;
  t.f.resize(static_cast<std::size_t>(Wc) * (H / 2 + 1));
  forEachHalfGroup(W, H, [&](const HalfGroup& g) { t.f[g.x + static_cast<std::size_t>(Wc) * g.y] = factorAt(g.k2, zeta, 1.0); });
  return t.f.data();
}

// Row of the factor table for row y of a half spectrum.
inline const double* factorRow(const double* factors, int Wc, int H, int y) {
  return factors + static_cast<long>(Wc) * (y <= H / 2 ? y : H - y);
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
  const double scale = inverseScale(W, H);
  const double* const factors = fractionalFactors(W, H, zeta);
  if (LerayProj) {
    forEachHalfGroup(W, H, [&](const HalfGroup& g) {
      const double f = factors[g.x + static_cast<long>(Wc) * g.y];
      for (int n = 0; n < g.n; ++n) {
        const long o = halfOffset(g.x, g.row[n], Wc);
        double* const pu = U + o;
        double* const pv = V + o;
        pu[0] *= f;
        pu[1] *= f;
        pv[0] *= f;
        pv[1] *= f;
        lerayHalfAt(g, n, W, H, pu, pv);
      }
    });
    t.inverse(0, outU, scale);
    t.inverse(1, outV, scale);
    return;
  }
  for (int y = 0; y < H; ++y) {
    const double* const f = factorRow(factors, Wc, H, y);
    double* const pu = U + halfOffset(0, y, Wc);
    double* const pv = V + halfOffset(0, y, Wc);
    for (int x = 0; x < Wc; ++x) {
      const double c = f[x] * scale;
      pu[2 * x] *= c;
      pu[2 * x + 1] *= c;
      pv[2 * x] *= c;
      pv[2 * x + 1] *= c;
    }
  }
  t.inverse(0, outU, 1.0);
  t.inverse(1, outV, 1.0);
}

// The dual adjoint: U and V in, −i/(2π·ky)·Û and +i/(2π·kx)·V̂ after the
// fractional factor out (0 where the wavenumber is 0, and on the Nyquist
// line of that axis, for the real part).
void curlDualAdjointInto(const double* u, const double* v, int W, int H, double zeta, double* outU,
                         double* outV) {
  RealFFT& t = RealFFT::forSize(W, H);
  t.forward(u, 0);
  t.forward(v, 1);
  double* const U = t.spectrum(0);
  double* const V = t.spectrum(1);
  const int Wc = t.halfWidth();
  forEachHalfGroup(W, H, [&](const HalfGroup& g) {
    const double f = factorAt(g.k2, zeta, 0.0);
    const double cv = (g.nyquistX || g.x == 0) ? 0.0 : f * (kOneOverTwoPi / g.x * W);
    for (int n = 0; n < g.n; ++n) {
      const int ky = g.ky[n];
      const double cu = (g.nyquistY || ky == 0) ? 0.0 : f * ((-kOneOverTwoPi) / ky * H);
      const long o = halfOffset(g.x, g.row[n], Wc);
      timesIInto(cu, U + o, U + o);
      timesIInto(cv, V + o, V + o);
    }
  });
  const double scale = inverseScale(W, H);
  t.inverse(0, outU, scale);
  t.inverse(1, outV, scale);
}

// The adjoint of the curl: U and V in, −i·2π·ky·Û and +i·2π·kx·V̂ after the
// fractional factor out (outV null: outU receives their sum).
void curlAdjointInto(const double* u, const double* v, int W, int H, double zeta, double* outU,
                     double* outV) {
  RealFFT& t = RealFFT::forSize(W, H);
  t.forward(u, 0);
  t.forward(v, 1);
  double* const U = t.spectrum(0);
  double* const V = t.spectrum(1);
  const int Wc = t.halfWidth();
  const double* const factors = fractionalFactors(W, H, zeta);
  const double* const wx = t.omegaX();
  const double* const wy = t.omegaY();
  const double scale = inverseScale(W, H);
  for (int y = 0; y < H; ++y) {
    const double* const f = factorRow(factors, Wc, H, y);
    double* const pu = U + halfOffset(0, y, Wc);
    double* const pv = V + halfOffset(0, y, Wc);
    const double wyScaled = -wy[y] * scale;
    if (outV) {
      for (int x = 0; x < Wc; ++x) {
        const double cu = f[x] * wyScaled, cv = f[x] * (wx[x] * scale);
        const double uR = pu[2 * x], uI = pu[2 * x + 1], vR = pv[2 * x], vI = pv[2 * x + 1];
        pu[2 * x] = -uI * cu;
        pu[2 * x + 1] = uR * cu;
        pv[2 * x] = -vI * cv;
        pv[2 * x + 1] = vR * cv;
      }
    } else {
      for (int x = 0; x < Wc; ++x) {
        const double cu = f[x] * wyScaled, cv = f[x] * (wx[x] * scale);
        const double uR = pu[2 * x], uI = pu[2 * x + 1], vR = pv[2 * x], vI = pv[2 * x + 1];
        pu[2 * x] = -uI * cu - vI * cv;
        pu[2 * x + 1] = uR * cu + vR * cv;
      }
    }
  }
  t.inverse(0, outU, 1.0);
  if (outV) t.inverse(1, outV, 1.0);
}

// The curl of ψ after the fractional factor into outU, outV:
// U = i·2π·ky·ψ̂, V = −i·2π·kx·ψ̂.
void curlInto(const double* psi, int W, int H, double zeta, double* outU, double* outV) {
  RealFFT& t = RealFFT::forSize(W, H);
  t.forward(psi, 0);
  double* const F = t.spectrum(0);  // becomes V's spectrum
  double* const S = t.spectrum(1);  // U's spectrum
  const int Wc = t.halfWidth();
  const double* const factors = fractionalFactors(W, H, zeta);
  const double* const wx = t.omegaX();
  const double* const wy = t.omegaY();
  const double scale = inverseScale(W, H);
  for (int y = 0; y < H; ++y) {
    const double* const f = factorRow(factors, Wc, H, y);
    double* const pf = F + halfOffset(0, y, Wc);
    double* const ps = S + halfOffset(0, y, Wc);
    const double wyScaled = wy[y] * scale;
    for (int x = 0; x < Wc; ++x) {
      const double cu = f[x] * wyScaled, cv = f[x] * -(wx[x] * scale);
      const double re = pf[2 * x], im = pf[2 * x + 1];
      ps[2 * x] = -im * cu;
      ps[2 * x + 1] = re * cu;
      pf[2 * x] = -im * cv;
      pf[2 * x + 1] = re * cv;
    }
  }
  t.inverse(1, outU, 1.0);
  t.inverse(0, outV, 1.0);
}

}  // namespace

void fourierLerayProjector(CImgList<double>& fIm_u, CImgList<double>& fIm_v) {
  const char* const op = "fourierLerayProjector";
  if (fIm_u.size() != 2 || fIm_v.size() != 2) {
    std::fprintf(stderr, "%s: expects two spectra of two images {real, imaginary} (got %u and %u)\n", op,
                 fIm_u.size(), fIm_v.size());
    std::exit(kExitCannotServe);
  }
  const CImg<double>& ref = fIm_u[0];
  exitUnlessPlane(op, ref);
  for (const CImg<double>* im : {&fIm_u[1], &fIm_v[0], &fIm_v[1]})
    if (!im->is_sameXYZC(ref)) exitOnWrongShape(op, "four images of the same W x H size", *im);
  const int W = ref.width(), H = ref.height();
  double* const ur = fIm_u[0].data();
  double* const ui = fIm_u[1].data();
  double* const vr = fIm_v[0].data();
  double* const vi = fIm_v[1].data();
  forEachFrequency(W, H, [&](const SpectrumPosition& p, double k2) { lerayAt(p, k2, W, H, ur, ui, vr, vi); });
}

void LerayProjector(CImg<double>& uv) {
  exitUnlessField("LerayProjector", uv);
  const int W = uv.width(), H = uv.height();
  fracDerivOrIntInto(uv.data(0, 0, 0), uv.data(0, 0, 1), W, H, 0.0, true, uv.data(0, 0, 0), uv.data(0, 0, 1));
}

void fracDerivOrInt_1Band(const CImg<double>& Im, double zeta, CImg<double>& out) {
  exitUnlessPlane("fracDerivOrInt_1Band", Im);
  const int W = Im.width(), H = Im.height();
  if (&out != &Im) out.assign(W, H, 1, 1);
  if (zeta == 0.0) {
    out.fill(0.0);
    return;
  }
  RealFFT& t = RealFFT::forSize(W, H);
  t.forward(Im.data(), 0);
  double* const F = t.spectrum(0);
  const double* const factors = fractionalFactors(W, H, zeta);
  const int Wc = t.halfWidth();
  const double scale = inverseScale(W, H);
  for (int y = 0; y < H; ++y) {
    const double* const f = factors + static_cast<long>(Wc) * (y <= H / 2 ? y : H - y);
    double* const row = F + halfOffset(0, y, Wc);
    for (int x = 0; x < Wc; ++x) {
      const double c = f[x] * scale;
      row[2 * x] *= c;
      row[2 * x + 1] *= c;
    }
  }
  F[0] = F[1] = 0.0;  // mean removed
  t.inverse(0, out.data(), 1.0);
}

CImg<double> fracDerivOrInt_1Band(const CImg<double>& Im, double zeta) {
  CImg<double> out;
  fracDerivOrInt_1Band(Im, zeta, out);
  return out;
}

void fracDerivOrInt(const CImg<double>& Im, double zeta, bool LerayProj, CImg<double>& out) {
  exitUnlessField("fracDerivOrInt", Im);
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
  exitUnlessField("fracDerivOrInt", Im);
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
  exitUnlessPlane("fracDerivOrInt_Curl", Im);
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
  exitUnlessField("fracDerivOrInt_CurlAdjoint", Im);
  const int W = Im.width(), H = Im.height();
  if (&out == &Im) {
    CImg<double> result;
    fracDerivOrInt_CurlAdjoint(Im, zeta, result);
    result.move_to(out);
    return;
  }
  out.assign(W, H, 1, 1);
  curlAdjointInto(Im.data(0, 0, 0), Im.data(0, 0, 1), W, H, zeta, out.data(), nullptr);
}

CImg<double> fracDerivOrInt_CurlAdjoint(const CImg<double>& Im, double zeta, bool twoParts) {
  if (!twoParts) {
    CImg<double> out;
    fracDerivOrInt_CurlAdjoint(Im, zeta, out);
    return out;
  }
  exitUnlessField("fracDerivOrInt_CurlAdjoint", Im);
  const int W = Im.width(), H = Im.height();
  CImg<double> out(W, H, 2, 1);
  curlAdjointInto(Im.data(0, 0, 0), Im.data(0, 0, 1), W, H, zeta, out.data(0, 0, 0), out.data(0, 0, 1));
  return out;
}

CImg<double> fracDerivOrInt_CurlAdjoint(const CImg<double>& Im, double zeta) {
  return fracDerivOrInt_CurlAdjoint(Im, zeta, false);
}

CImg<double> fracDerivOrInt_CurlDualAdjoint2Part(const CImg<double>& Im, double minusZeta) {
  exitUnlessField("fracDerivOrInt_CurlDualAdjoint2Part", Im);
  const int W = Im.width(), H = Im.height();
  CImg<double> out(W, H, Im.depth(), 1);
  curlDualAdjointInto(Im.data(0, 0, 0), Im.data(0, 0, 1), W, H, -minusZeta, out.data(0, 0, 0),
                      out.data(0, 0, 1));
  std::fill(out.data(0, 0, 2), out.end(), 0.0);
  return out;
}

CImg<double> normalizeFourierDivFreeAnisWav(const CImg<double>& in) { return in; }

CImg<double> normalizeFourierDivFreeAnisWavV0(const CImg<double>& in) { return in; }

CImg<double> normalizeFourierDivFreeAnisWavDual(const CImg<double>& in) {
  if (in.depth() < 2 || in.spectrum() != 1 || in.width() == 0)
    exitOnWrongShape("normalizeFourierDivFreeAnisWavDual", "two W x W slices", in);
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
