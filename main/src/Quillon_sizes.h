// Quillon_sizes: the size arithmetic of the estimator, in one place: powers of two, the
// levels of a side, the padded frame and the level blocks. Internal to the estimator unit
// and its program (main/src).
#ifndef QUILLON_SIZES_H
#define QUILLON_SIZES_H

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

}  // namespace quillon

#endif
