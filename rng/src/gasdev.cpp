#include "gasdev.h"

#include <cmath>

#include "ran1.h"

namespace {

// Process-wide: whether a deviate is held back, and its value.
bool iset = false;
float gset = 0.0f;

}  // namespace

float gasdev(long* idum) {
  if (iset) {
    iset = false;
    return gset;
  }
  float u1, u2, rsq;
  do {
    // A point uniform in the square [-1, 1]^2, kept when strictly inside the
    // unit circle and not at its centre.
    u1 = static_cast<float>(2.0 * ran1(idum) - 1.0);
    u2 = static_cast<float>(2.0 * ran1(idum) - 1.0);
    rsq = u2 * u2 + u1 * u1;
  } while (rsq >= 1.0f || rsq == 0.0f);
  const float fac = static_cast<float>(std::sqrt(-2.0 * std::log(static_cast<double>(rsq)) / rsq));
  gset = u1 * fac;
  iset = true;
  return u2 * fac;
}
