// Quillon_levels: what every estimation road of WavOpticalFlow shares, written once:
// the level bookkeeping, the regularisation key and the work images of one cost
// evaluation. Internal to the estimator unit (main/src).
#ifndef QUILLON_LEVELS_H
#define QUILLON_LEVELS_H

#include "Quillon.h"

namespace quillon {

// 2^e for sizes and level factors; 0 when e is negative or too large for an int.
inline int pow2(int e) { return (e >= 0 && e < 31) ? (1 << e) : 0; }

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

// Regularisation key: 11 … 16 on the standard basis, 21 … 26 on the divergence-free
// basis, 1 … 6 on the fractional bases.
inline int regularisationKey(bool fraction, bool divFree, int regul) {
  return (fraction ? 0 : divFree ? 20 : 10) + regul;
}

}  // namespace quillon

// Work images of one cost evaluation. They live in the estimator and keep their sizes
// from one evaluation to the next, so that an evaluation allocates nothing once the
// first one has run.
struct WavOpticalFlow::EvalWork {
  // regularisers
  CImg<double> regulProduct;   // A·Θ of the current term, the size of the level block
  CImg<double> regulGrad[2];   // gradient planes of the quadratic forms (U and V, or J)
};

#endif
