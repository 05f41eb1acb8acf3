#include "ran1.h"

namespace {

constexpr long kMultiplier = 16807;
constexpr long kModulus = 2147483647;  // 2^31 - 1
constexpr long kQuotient = 127773;     // kModulus = kMultiplier * kQuotient + kRemainder
constexpr long kRemainder = 2836;
constexpr int kTableSize = 32;
constexpr long kTableDivisor = 1 + (kModulus - 1) / kTableSize;  // 2^26: every state picks a slot
constexpr int kWarmUp = 8;                                        // initial steps discarded
constexpr double kScale = 1.0 / 2147483647.0;
constexpr double kUpperCap = 0.99999988;  // keeps the result below 1 in single precision

// Process-wide generator state: last value taken from the table (0 until the
// first initialisation) and the shuffle table.
long iy = 0;
long iv[kTableSize];

// One step s -> 16807 s mod (2^31 - 1), without overflow (Schrage's method).
inline void advance(long* s) {
  const long k = *s / kQuotient;
  *s = kMultiplier * (*s - k * kQuotient) - kRemainder * k;
  if (*s < 0) *s += kModulus;
}

}  // namespace

float ran1(long* idum) {
  if (*idum <= 0 || iy == 0) {
    *idum = (-(*idum) < 1) ? 1 : -(*idum);
    for (int j = kTableSize + kWarmUp - 1; j >= 0; --j) {
      advance(idum);
      if (j < kTableSize) iv[j] = *idum;
    }
    iy = iv[0];
  }
  advance(idum);
  const int j = static_cast<int>(iy / kTableDivisor);
  iy = iv[j];
  iv[j] = *idum;
  const float r = static_cast<float>(kScale * static_cast<double>(iy));
  if (static_cast<double>(r) > kUpperCap) return static_cast<float>(kUpperCap);
  return r;
}
