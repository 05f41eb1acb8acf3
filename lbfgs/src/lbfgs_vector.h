// Plain loops over n values shared by the minimiser and its line searches.
// Private to the optimiser unit.
#ifndef LBFGS_VECTOR_H
#define LBFGS_VECTOR_H

#include <cmath>
#include <cstddef>

#include "lbfgs.h"

namespace lbfgs_detail {

// dst = src
inline void copy(lbfgsfloatval_t* dst, const lbfgsfloatval_t* src, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) dst[i] = src[i];
}

// dst = -src
inline void negate(lbfgsfloatval_t* dst, const lbfgsfloatval_t* src, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) dst[i] = -src[i];
}

// z = x - y
inline void diff(lbfgsfloatval_t* z, const lbfgsfloatval_t* x, const lbfgsfloatval_t* y,
                 std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) z[i] = x[i] - y[i];
}

// y += a x
inline void axpy(lbfgsfloatval_t* y, lbfgsfloatval_t a, const lbfgsfloatval_t* x, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) y[i] += a * x[i];
}

// x *= a
inline void scale(lbfgsfloatval_t* x, lbfgsfloatval_t a, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) x[i] *= a;
}

// x = xp; then x += a d (the trial point of a line search)
inline void trial_point(lbfgsfloatval_t* x, const lbfgsfloatval_t* xp, lbfgsfloatval_t a,
                        const lbfgsfloatval_t* d, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) x[i] = xp[i] + a * d[i];
}

inline lbfgsfloatval_t dot(const lbfgsfloatval_t* x, const lbfgsfloatval_t* y, std::size_t n) {
  lbfgsfloatval_t s = 0.;
  for (std::size_t i = 0; i < n; ++i) s += x[i] * y[i];
  return s;
}

// Euclidean norm.
inline lbfgsfloatval_t norm2(const lbfgsfloatval_t* x, std::size_t n) {
  return std::sqrt(dot(x, x, n));
}

// sum_{start <= i < end} |x_i| (|x_i * weights[i]| when weights is not null)
inline lbfgsfloatval_t l1norm(const lbfgsfloatval_t* x, int start, int end,
                              const lbfgsfloatval_t* weights) {
  lbfgsfloatval_t s = 0.;
  if (weights)
    for (int i = start; i < end; ++i) s += std::fabs(x[i] * weights[i]);
  else
    for (int i = start; i < end; ++i) s += std::fabs(x[i]);
  return s;
}

}  // namespace lbfgs_detail

#endif
