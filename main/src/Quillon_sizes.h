// Quillon_sizes: the size arithmetic of the estimator, in one place: powers of two, the
// levels of a side, the padded frame, the level blocks and the scale bands of the fractional
// prior. Internal to the estimator unit and its program (main/src).
#ifndef QUILLON_SIZES_H
#define QUILLON_SIZES_H

#include <cmath>

namespace quillon {

// 2^e for sizes and level factors; 0 when e is negative or too large for an int.
inline int pow2(int e) { return (e >= 0 && e < 31) ? (1 << e) : 0; }

// The smallest power of two not below n (1 for n <= 1): the padded side of n pixels.
inline long long nextPow2(long long n) {
  long long p = 1;
  while (p < n) p <<= 1;
  return p;
}

// The largest e with 2^e <= n (0 for n <= 1): the levels of a side of n pixels.
inline int log2Floor(long long n) {
  int e = 0;
  while (e < 62 && (2LL << e) <= n) ++e;
  return e;
}

// The level block of level l: the top-left Q columns × P rows of a coefficient image
// (H wide, W high). Columns run along the field's y axis, rows along its x axis.
struct LevelBlock {
  int Q = 0;  // columns: 2^(n0h + l − nDecomp)
  int P = 0;  // rows: 2^(n0w + l − nDecomp)
  int size() const { return P * Q; }
};

inline LevelBlock levelBlock(int n0w, int n0h, int nDecomp, int l) {
  return LevelBlock{pow2(n0h + l - nDecomp), pow2(n0w + l - nDecomp)};
}

// Band s along an axis of a coefficient image (in-place pyramid order, coarsest first) holds
// the indices bandStart(s) … 2^(s+1) − 1: 2^s … 2^(s+1) − 1, band 0 also index 0 (the
// coarsest approximation with the coarsest detail). bandOfIndex gives the band of an index.
inline int bandStart(int s) { return s == 0 ? 0 : pow2(s); }
inline int bandOfIndex(int i) {
  int s = 0;
  while (i >= (2 << s)) ++s;
  return s;
}

// The length s, in pixels, by which the fractional prior and the synthesis select the band
// pair (sx along x, sy along y) of a 2^n0w × 2^n0h frame; two measures, one twice the other:
enum class BandLength {
  // sqrt(4^(n0w − sx) + 4^(n0h − sy)): the diagonal of 2^(n0w − sx) by 2^(n0h − sy) pixels,
  // the band's full length. The band mask of the series prior (setLambda) uses it.
  Full,
  // sqrt(4^(n0w − sx − 1) + 4^(n0h − sy − 1)), half the full length: the norm of the scales
  // 2^(n0w − 1 − sx) and 2^(n0h − 1 − sy) that the pair's wavelets span. The band ridge of
  // the fractional roads and the synthesis of a field use it.
  Half,
};
inline double bandLength(int n0w, int n0h, int sx, int sy, BandLength measure) {
  const int e = measure == BandLength::Half ? 1 : 0;
  return std::sqrt(std::pow(4.0, n0w - sx - e) + std::pow(4.0, n0h - sy - e));
}
// Whether that length lies in [minLength, maxLength] (-pwrMin, -pwrMax); with a bound that
// is not a number, in no band.
inline bool bandSelected(int n0w, int n0h, int sx, int sy, BandLength measure,
                         double minLength, double maxLength) {
  const double s = bandLength(n0w, n0h, sx, sy, measure);
  return minLength <= s && s <= maxLength;
}

}  // namespace quillon

#endif
