// Helpers shared by the field operators of Tessary_fieldOp_*.cpp (internal).
#ifndef TESSARY_FIELDOP_SHARED_H
#define TESSARY_FIELDOP_SHARED_H

#include "Tessary_fieldOp.h"

namespace fieldop_shared {

// Periodic index on a line of N values (N >= 1), used by the periodic
// borders of the derivatives:
//
//   index:  ... -2  -1  | 0 1 ... N-1 | N N+1 ...
//   value:  ... N-2 N-1 | 0 1 ... N-1 | 0 1   ...
inline int wrapIndex(int i, int N) {
  const int r = i % N;
  return r < 0 ? r + N : r;
}

// The system's smoothing: Deriche recursive Gaussian with Neumann borders, on
// one plane.
inline void blurPlane(CImg<double>& plane, double sigma) {
  plane.blur(static_cast<float>(sigma), 1u, false);
}

// Fourth-order central difference (f(i−2) − 8 f(i−1) + 8 f(i+1) − f(i+2)) / 12 at sample i
// of a line whose samples `f(j)` reads; `f` applies the border's index rule to j.
template <class Get>
inline double fourthOrderDifference(int i, Get f) {
  return (f(i - 2) - 8.0 * f(i - 1) + 8.0 * f(i + 1) - f(i + 2)) * (1.0 / 12);
}

}  // namespace fieldop_shared

#endif
