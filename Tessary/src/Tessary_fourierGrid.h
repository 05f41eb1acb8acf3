// Frequency grid of the Fourier-domain operators, shared by every spectral
// operator of the Tessary library (internal header).
//
// A W×H spectrum (CImg get_FFT layout: no shift, frequency (0, 0) at index
// (0, 0)) is addressed by column x and row y. Index j on an axis of N samples
// stands for the signed wavenumber j when j < N/2 and j − N when j > N/2; the
// Nyquist index N/2 is reported here as +N/2 (operators that want −N/2 negate
// it). Frequencies in cycles per pixel are wavenumber / N.
//
// The quarter traversal visits the non-negative quarter of the grid and, for
// each visited frequency, every position that shares its radius:
//
//            x = 0 .. W/2−1        W/2       W/2+1 .. W−1
//   y = 0     main (x, y)          Nyquist   main mirror (W−x, y)
//   ..                             column
//   H/2       Nyquist row (x, H/2) corner    Nyquist row mirror (W−x, H/2)
//   ..        main mirror (x, H−y) column    main mirror (W−x, H−y)
//
//   1. main part: rows y = 0 .. H/2−1 (outer), columns x = 0 .. W/2−1 (inner),
//      positions (x, y), (W−x, y) if x ≥ 1, (x, H−y) if y ≥ 1,
//      (W−x, H−y) if x ≥ 1 and y ≥ 1;
//   2. Nyquist column: y = 0 .. H/2−1, positions (W/2, y), (W/2, H−y) if y ≥ 1;
//   3. Nyquist row: x = 0 .. W/2−1, positions (x, H/2), (W−x, H/2) if x ≥ 1;
//   4. corner (W/2, H/2).
// For even W and H every position is visited exactly once. Odd sizes are not
// supported: check inputs with requirePlane / requireField (or requireEvenPlane)
// first.
//
// The transforms themselves are real-to-complex (fftPlans.h): only the half
// spectrum x = 0 .. W/2 is stored. Its traversal (forEachHalfGroup) visits the
// same quarter frequencies with the positions (x, y) and (x, H−y) of each that
// lie in the half. An operator that multiplies the full spectrum of a real
// image by m(k) and keeps the real part of the inverse is the half-spectrum
// operator of (m(k) + conj(m(−k)))/2, −k taken index-wise (a Nyquist index is
// its own opposite). For the multipliers here that means: a factor that
// depends on |k| only is unchanged; a derivative i·ω along an axis is unchanged
// except on that axis's Nyquist line, where it becomes 0; a real term in kx·ky
// (the Leray cross term) is unchanged where both or neither of kx, ky sit on a
// Nyquist line (or one is 0), and 0 on the rest of the Nyquist lines.
//
// Also here: those checks and the helpers the spectral operators share.
#ifndef TESSARY_FOURIERGRID_H
#define TESSARY_FOURIERGRID_H

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "cimg_config.h"
#include "fftPlans.h"

namespace tessary {

using cimg_library::CImg;

constexpr double kTwoPi = 6.283185307179586;
constexpr double kFourPiSquared = 39.47841760435743;
constexpr double kOneOverTwoPi = 0.15915494309189535;

// One position of a spectrum with its signed wavenumbers.
struct SpectrumPosition {
  int x, y;    // column and row of the spectrum image
  int kx, ky;  // signed wavenumbers in (−W/2, W/2] and (−H/2, H/2]; Nyquist is +N/2
  // Offset of the position in a W-wide plane.
  long offset(int W) const { return static_cast<long>(x) + static_cast<long>(W) * y; }
};

// The positions that share one visited frequency of the quarter traversal.
struct FrequencyGroup {
  enum Kind { Main, NyquistColumn, NyquistRow, Corner };
  Kind kind;
  int x, y;   // visited column and row (non-negative frequency)
  double k2;  // squared radius |k|², k in cycles per pixel
  int count;  // number of positions, 1 to 4
  // In step order: main part (x, y), (W−x, y), (x, H−y), (W−x, H−y), keeping
  // only those that exist; Nyquist column (W/2, y), (W/2, H−y); Nyquist row
  // (x, H/2), (W−x, H/2); corner (W/2, H/2).
  SpectrumPosition pos[4];
};

// Squared radius of the signed wavenumbers (kx, ky) on a W×H grid, in
// (cycles per pixel)²; 0.25 for a Nyquist term, 0.5 at the corner.
inline double squaredRadius(int kx, int ky, int W, int H) {
  const double fx = static_cast<double>(kx) / W, fy = static_cast<double>(ky) / H;
  return fx * kx / W + fy * ky / H;
}

// Fractional factor (2π·|k|)^zeta from the squared radius. The zero frequency
// is each operator's own business: callers set its value themselves.
inline double fractionalFactor(double k2, double zeta) {
  return std::pow(std::sqrt(k2) * kTwoPi, zeta);
}

// Calls visit(const FrequencyGroup&) once per visited frequency, in the order
// of the quarter traversal. W and H must be even and positive.
template <class Visit>
void forEachFrequencyGroup(int W, int H, Visit&& visit) {
  const int hx = W / 2, hy = H / 2;
  FrequencyGroup g;
  auto put = [&g](int x, int y, int kx, int ky) {
    g.pos[g.count++] = SpectrumPosition{x, y, kx, ky};
  };
  g.kind = FrequencyGroup::Main;
  for (int y = 0; y < hy; ++y) {
    for (int x = 0; x < hx; ++x) {
      g.x = x;
      g.y = y;
      g.k2 = squaredRadius(x, y, W, H);
      g.count = 0;
      put(x, y, x, y);
      if (x >= 1) put(W - x, y, -x, y);
      if (y >= 1) put(x, H - y, x, -y);
      if (x >= 1 && y >= 1) put(W - x, H - y, -x, -y);
      visit(static_cast<const FrequencyGroup&>(g));
    }
  }
  g.kind = FrequencyGroup::NyquistColumn;
  for (int y = 0; y < hy; ++y) {
    g.x = hx;
    g.y = y;
    g.k2 = squaredRadius(hx, y, W, H);
    g.count = 0;
    put(hx, y, hx, y);
    if (y >= 1) put(hx, H - y, hx, -y);
    visit(static_cast<const FrequencyGroup&>(g));
  }
  g.kind = FrequencyGroup::NyquistRow;
  for (int x = 0; x < hx; ++x) {
    g.x = x;
    g.y = hy;
    g.k2 = squaredRadius(x, hy, W, H);
    g.count = 0;
    put(x, hy, x, hy);
    if (x >= 1) put(W - x, hy, -x, hy);
    visit(static_cast<const FrequencyGroup&>(g));
  }
  g.kind = FrequencyGroup::Corner;
  g.x = hx;
  g.y = hy;
  g.k2 = 0.5;
  g.count = 0;
  put(hx, hy, hx, hy);
  visit(static_cast<const FrequencyGroup&>(g));
}

// Calls visit(const SpectrumPosition&, double k2) once per position of the
// grid, in the order of the quarter traversal.
template <class Visit>
void forEachFrequency(int W, int H, Visit&& visit) {
  forEachFrequencyGroup(W, H, [&visit](const FrequencyGroup& g) {
    for (int i = 0; i < g.count; ++i) visit(g.pos[i], g.k2);
  });
}

// The spectral operators are built for even sizes only (an odd size has no
// Nyquist index and the traversal would skip a column or row). Reports the
// operation and the size on standard error and ends the process with status 1
// when a plane is empty or has an odd width or height.
inline void requireEvenPlane(const char* operation, unsigned W, unsigned H) {
  if (W >= 2 && H >= 2 && W % 2 == 0 && H % 2 == 0) return;
  std::fprintf(stderr,
               "%s: the Fourier-domain operators need an even, non-zero width and height "
               "(got %u x %u)\n",
               operation, W, H);
  std::exit(1);
}


// Reports an input of the wrong shape and ends the process with status 1.
[[noreturn]] inline void refuseShape(const char* operation, const char* expected, const CImg<double>& im) {
  std::fprintf(stderr, "%s: expects %s (got %u x %u x %u x %u)\n", operation, expected, im.width(),
               im.height(), im.depth(), im.spectrum());
  std::exit(1);
}

// One W×H plane of even size.
inline void requirePlane(const char* operation, const CImg<double>& im) {
  if (im.depth() != 1 || im.spectrum() != 1) refuseShape(operation, "one W x H plane", im);
  requireEvenPlane(operation, im.width(), im.height());
}

// A motion field: at least two W×H slices of even size, one channel.
inline void requireField(const char* operation, const CImg<double>& im) {
  if (im.depth() < 2 || im.spectrum() != 1) refuseShape(operation, "a W x H x 2 motion field", im);
  requireEvenPlane(operation, im.width(), im.height());
}

// The positions of one visited frequency in the half spectrum: column x at
// rows row[0] = y and, when n = 2, row[1] = H − y.
struct HalfGroup {
  int x, y;        // visited column and row (non-negative frequency)
  double k2;       // squared radius |k|², k in cycles per pixel, as in FrequencyGroup
  int n;           // 1 on rows 0 and H/2, else 2
  int row[2];      // rows of the positions
  int ky[2];       // their signed row wavenumbers (Nyquist +H/2)
  bool nyquistX;   // x = W/2
  bool nyquistY;   // y = H/2
};

// Calls visit(const HalfGroup&) for y = 0 .. H/2 (outer), x = 0 .. W/2
// (inner). W and H must be even and positive.
template <class Visit>
void forEachHalfGroup(int W, int H, Visit&& visit) {
  const int hx = W / 2, hy = H / 2;
  HalfGroup g;
  for (int y = 0; y <= hy; ++y) {
    g.y = y;
    g.n = (y == 0 || y == hy) ? 1 : 2;
    g.row[0] = y;
    g.row[1] = H - y;
    g.ky[0] = y;
    g.ky[1] = -y;
    g.nyquistY = y == hy;
    for (int x = 0; x <= hx; ++x) {
      g.x = x;
      g.nyquistX = x == hx;
      g.k2 = (g.nyquistX && g.nyquistY) ? 0.5 : squaredRadius(x, y, W, H);
      visit(static_cast<const HalfGroup&>(g));
    }
  }
}

// Offset, in doubles, of the value at column x and row y of a half spectrum
// with Wc complex values per row.
inline long halfOffset(int x, int y, int Wc) { return 2 * (static_cast<long>(x) + static_cast<long>(Wc) * y); }

// The scale that makes RealFFT::inverse undo RealFFT::forward.
inline double inverseScale(int W, int H) { return 1.0 / (W * H); }

// (2π·|k|)^zeta from the squared radius, with `atZero` at the zero frequency.
// zeta = 0 gives 1 without calling pow.
inline double factorAt(double k2, double zeta, double atZero) {
  if (k2 == 0.0) return atZero;
  return zeta == 0.0 ? 1.0 : fractionalFactor(k2, zeta);
}

// The same for one group of the full traversal.
inline double groupFactor(const FrequencyGroup& g, double zeta, double atZero) {
  return factorAt(g.k2, zeta, atZero);
}

// A real plane filtered by a real gain per visited frequency: forward
// transform, each value of a group times gain(group), inverse transform into
// `out` (W×H, may be `plane`).
template <class Gain>
void filterByHalfGroupGain(const double* plane, int W, int H, double* out, Gain gain) {
  RealFFT& t = RealFFT::forSize(W, H);
  t.forward(plane, 0);
  double* const F = t.spectrum(0);
  const int Wc = t.halfWidth();
  forEachHalfGroup(W, H, [&](const HalfGroup& g) {
    const double f = gain(g);
    for (int n = 0; n < g.n; ++n) {
      double* const v = F + halfOffset(g.x, g.row[n], Wc);
      v[0] *= f;
      v[1] *= f;
    }
  });
  t.inverse(0, out, inverseScale(W, H));
}

}  // namespace tessary

#endif
