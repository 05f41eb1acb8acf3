#include "bspline.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <new>
#include <vector>

#include "bspline_weight_tables.h"

using std::int64_t;

namespace {

// ---- index rules, shared by every prefilter and every evaluator ----

// Whole-sample mirror extension of a line of N values: symmetric about 0 and
// N - 1, period 2N - 2; a line of one value repeats it everywhere.
//
//   index:  ... -3 -2 -1 | 0 1 2 ... N-2 N-1 | N   N+1 ...
//   value:  ...  3  2  1 | 0 1 2 ... N-2 N-1 | N-2 N-3 ...
//
// Taps inside [0, N) are used as they stand; only the others pay for a
// remainder. Any int64 index maps into [0, N) (N >= 1).
inline int64_t mirrorIndex(int64_t i, int64_t N) {
  if (i >= 0 && i < N) return i;
  if (N == 1) return 0;
  const uint64_t period = static_cast<uint64_t>(2 * N - 2);
  const uint64_t magnitude = i < 0 ? 0 - static_cast<uint64_t>(i) : static_cast<uint64_t>(i);
  const uint64_t m = magnitude % period;
  return static_cast<int64_t>(m >= static_cast<uint64_t>(N) ? period - m : m);
}

// Brings a coordinate on a line of N values into the range where its floor
// fits an int64. The mirror-extended spline is even and repeats with period
// 2N - 2, so folding by the period (exact in floating point) changes nothing;
// only coordinates beyond 2^52, which are integers, are folded. NaN stays NaN
// and infinities become NaN.
inline double foldCoordinate(double x, int64_t N) {
  if (std::fabs(x) < 4503599627370496.0) return x;  // 2^52
  if (std::isnan(x)) return x;
  if (N < 2) return std::isinf(x) ? std::nan("") : 0.0;
  return std::fmod(x, static_cast<double>(2 * N - 2));
}

// floor (or trunc) of a folded coordinate; NaN puts its taps at 0 and lets
// the NaN weights carry the result. (std::floor is a library call on the
// baseline x86-64 target; this is exact for every folded coordinate.)
inline int64_t floorIndex(double x) {
  if (std::isnan(x)) return 0;
  const int64_t i = static_cast<int64_t>(x);
  return static_cast<double>(i) > x ? i - 1 : i;
}
inline int64_t truncIndex(double x) { return std::isnan(x) ? 0 : static_cast<int64_t>(x); }

// ---- end of index rules ----

// Poles of the interpolation prefilter of the centred B-spline, degrees 2 … 9.
bool interpolationPoles(int64_t degree, double* z, int& count) {
  switch (degree) {
    case 2: z[0] = -0.1715728752538097; count = 1; return true;
    case 3: z[0] = -0.2679491924311228; count = 1; return true;
    case 4:
      z[0] = -0.3613412259002118; z[1] = -0.013725429297341663;
      count = 2; return true;
    case 5:
      z[0] = -0.43057534709997825; z[1] = -0.04309628820326328;
      count = 2; return true;
    case 6:
      z[0] = -0.48829458930304476; z[1] = -0.08167927107623751; z[2] = -0.0014141518083258177;
      count = 3; return true;
    case 7:
      z[0] = -0.5352804307964382; z[1] = -0.12255461519232669; z[2] = -0.009148694809608277;
      count = 3; return true;
    case 8:
      z[0] = -0.5746869092487654; z[1] = -0.16303526929728093;
      z[2] = -0.02363229469484485; z[3] = -0.00015382131064169092;
      count = 4; return true;
    case 9:
      z[0] = -0.6079973891686258; z[1] = -0.20175052019315323;
      z[2] = -0.04322260854048175; z[3] = -0.002121306903180818;
      count = 4; return true;
    default: return false;
  }
}

// Stored gains Π (1 - z)² of the direct filter, degrees 2 … 7.
double directGain(int degree) {
  static const double gains[] = {1.3725830020304777, 1.607695154586736, 1.9044723641499954,
                                 2.22674391022095,   2.598975999348578, 3.0248282036441845};
  return gains[degree - 2];
}

// Lines are filtered in sets: value n of lane l of a set at
// base[n·step + l·laneStep]. With kLanes > 0 a set has that many lanes
// (consecutive rows of an image: step 1, laneStep = width), whose recursions
// are interleaved so that they overlap in the processor; with kLanes == 0 it
// has `lanes` contiguous lanes (laneStep 1: the columns of an image,
// step = width), which keeps the column recursions on contiguous memory and
// vectorises them. Each lane gets exactly the arithmetic of a lone line. Wide
// sets of contiguous lanes are cut into blocks of kLaneBlock so the work
// buffers stay small.
constexpr int64_t kLaneBlock = 1024;

// Work buffers of the kernels, one per use and thread, kept from call to call so
// that repeated calls (every cost evaluation of the estimator) allocate nothing
// once the largest size has been seen. Null when the memory cannot be had.
enum ScratchSlot { kStridedBuffer, kGridRing, kColumnAcc, kScratchSlots };
double* scratch(ScratchSlot slot, int64_t count) {
  thread_local std::vector<double> buffers[kScratchSlots];
  std::vector<double>& b = buffers[slot];
  if (static_cast<int64_t>(b.size()) < count) {
    try {
      b.resize(static_cast<size_t>(count));
    } catch (const std::bad_alloc&) {
      return nullptr;
    }
  }
  return b.data();
}
constexpr int kRowGroup = 4;

#define BSPLINE_LANE_LAYOUT                                      \
  const int64_t L = kLanes > 0 ? int64_t{kLanes} : lanes;        \
  const int64_t LS = kLanes > 0 ? laneStep : int64_t{1};         \
  (void)LS

// Interpolation coefficients of a set of N-value lines, in place (the causal
// and anticausal passes of each pole, with the exact mirror initial sum for
// short lines and the tolerance-truncated one for long lines). `acc` holds one
// double per lane.
template <int kLanes>
void convertToCoefficients(double* c, int64_t N, int64_t step, int64_t lanes, int64_t laneStep,
                           const double* z, int poles, double tolerance, double* acc) {
  BSPLINE_LANE_LAYOUT;
  const int64_t S = step;
  if (N == 1) return;

  double lambda = 1.0;
  for (int k = 0; k < poles; ++k) lambda *= (1.0 - z[k]) * (1.0 - 1.0 / z[k]);
  for (int64_t n = 0; n < N; ++n) {
    double* row = c + n * S;
    for (int64_t l = 0; l < L; ++l) row[l * LS] *= lambda;
  }

  double* first = c;
  double* last = c + (N - 1) * S;
  for (int k = 0; k < poles; ++k) {
    const double zk = z[k];
    const int64_t horizon =
        static_cast<int64_t>(std::ceil(std::log(tolerance) / std::log(std::fabs(zk))));
    if (horizon < N) {
      // c[0] = Σ_{n < horizon} z^n c[n]
      for (int64_t l = 0; l < L; ++l) acc[l] = first[l * LS];
      double zn = zk;
      for (int64_t n = 1; n < horizon; ++n) {
        const double* row = c + n * S;
        for (int64_t l = 0; l < L; ++l) acc[l] += zn * row[l * LS];
        zn *= zk;
      }
    } else {
      // Exact sum over one period of the mirror extension.
      const double zLast = std::pow(zk, static_cast<double>(N - 1));
      for (int64_t l = 0; l < L; ++l) acc[l] = first[l * LS] + zLast * last[l * LS];
      for (int64_t n = 1; n < N - 1; ++n) {
        const double w = std::pow(zk, static_cast<double>(n)) +
                         std::pow(zk, static_cast<double>(2 * N - 2 - n));
        const double* row = c + n * S;
        for (int64_t l = 0; l < L; ++l) acc[l] += w * row[l * LS];
      }
      const double denominator = 1.0 - std::pow(zk, static_cast<double>(2 * N - 2));
      for (int64_t l = 0; l < L; ++l) acc[l] /= denominator;
    }
    for (int64_t l = 0; l < L; ++l) first[l * LS] = acc[l];

    for (int64_t n = 1; n < N; ++n) {  // causal
      double* row = c + n * S;
      const double* previous = row - S;
      for (int64_t l = 0; l < L; ++l) row[l * LS] += zk * previous[l * LS];
    }
    const double* beforeLast = last - S;
    const double factor = zk / (zk * zk - 1.0);
    for (int64_t l = 0; l < L; ++l)
      last[l * LS] = factor * (zk * beforeLast[l * LS] + last[l * LS]);
    for (int64_t n = N - 2; n >= 0; --n) {  // anticausal
      double* row = c + n * S;
      const double* next = row + S;
      for (int64_t l = 0; l < L; ++l) row[l * LS] = zk * (next[l * LS] - row[l * LS]);
    }
  }
}

void ConvertToInterpolationCoefficients(double* c, int64_t N, const double* z, int poles,
                                        double tolerance) {
  double acc;
  convertToCoefficients<1>(c, N, 1, 1, 0, z, poles, tolerance, &acc);
}

// Direct B-spline filter of a set of N-value lines: gain G (reading the
// samples from `source`, laid out like `y`, or from `y` itself), then per pole
// a causal pass started by the Horner sum of the mirror extension up to the
// tolerance horizon, and an anticausal pass started from the symmetric
// two-sided sum. `acc` and `saved` hold one double per lane.
template <int kLanes>
void iirConvolveMirrorLanes(const double* source, double* y, int64_t N, int64_t step,
                            int64_t lanes, int64_t laneStep, double gain, const double* z,
                            int poles, double* acc, double* saved) {
  BSPLINE_LANE_LAYOUT;
  const int64_t S = step;
  for (int64_t n = 0; n < N; ++n) {
    const double* from = source + n * S;
    double* row = y + n * S;
    for (int64_t l = 0; l < L; ++l) row[l * LS] = gain * from[l * LS];
  }
  if (N == 1) return;

  double* first = y;
  double* last = y + (N - 1) * S;
  for (int k = 0; k < poles; ++k) {
    const double zk = z[k];
    const int64_t k0 = static_cast<int64_t>(
        std::ceil(std::log10(kBsplineTolerance) / std::log10(std::fabs(zk))));
    // s = Σ_{j=0}^{k0} z^j ỹ[j], from the highest power down.
    {
      const double* row = y + mirrorIndex(k0, N) * S;
      for (int64_t l = 0; l < L; ++l) acc[l] = row[l * LS];
    }
    for (int64_t j = k0 - 1; j >= 0; --j) {
      const double* row = y + mirrorIndex(j, N) * S;
      for (int64_t l = 0; l < L; ++l) acc[l] = acc[l] * zk + row[l * LS];
    }
    for (int64_t l = 0; l < L; ++l) {
      saved[l] = last[l * LS];
      first[l * LS] = acc[l];
    }
    for (int64_t n = 1; n < N; ++n) {  // causal
      double* row = y + n * S;
      const double* previous = row - S;
      for (int64_t l = 0; l < L; ++l) row[l * LS] += zk * previous[l * LS];
    }
    const double denominator = 1.0 - zk * zk;
    for (int64_t l = 0; l < L; ++l) last[l * LS] = (2.0 * last[l * LS] - saved[l]) / denominator;
    for (int64_t n = N - 2; n >= 0; --n) {  // anticausal
      double* row = y + n * S;
      const double* next = row + S;
      for (int64_t l = 0; l < L; ++l) row[l * LS] += zk * next[l * LS];
    }
  }
}

#undef BSPLINE_LANE_LAYOUT

// Filters `count` lines of N contiguous values, `N` apart, from `in` into
// `out` (which may be `in`), a group of rows at a time.
void iirConvolveMirrorRows(const double* in, double* out, int64_t N, int64_t count, double gain,
                           const double* z, int poles) {
  double acc[kRowGroup], saved[kRowGroup];
  int64_t line = 0;
  for (; line + kRowGroup <= count; line += kRowGroup)
    iirConvolveMirrorLanes<kRowGroup>(in + line * N, out + line * N, N, 1, kRowGroup, N, gain, z,
                                      poles, acc, saved);
  for (; line < count; ++line)
    iirConvolveMirrorLanes<1>(in + line * N, out + line * N, N, 1, 1, 0, gain, z, poles, acc,
                              saved);
}

// Filters `stride` lines of N values whose elements lie `stride` apart (the
// columns of a stride-wide image), block by block of contiguous lanes. Throws
// std::bad_alloc when the work buffer cannot be had.
void iirConvolveMirrorStrided(double* data, int64_t N, int64_t stride, double gain,
                              const double* z, int poles) {
  const int64_t block = std::min(stride, kLaneBlock);
  double* buffer = scratch(kStridedBuffer, 2 * block);
  if (!buffer) throw std::bad_alloc();
  for (int64_t l0 = 0; l0 < stride; l0 += block)
    iirConvolveMirrorLanes<0>(data + l0, data + l0, N, stride, std::min(block, stride - l0), 1,
                              gain, z, poles, buffer, buffer + block);
}

// Raw tap indices (tapIndices) and weights (tapWeights) of degree n (2 … 9)
// at the coordinate x of one axis. Taps are i0 … i0 + n with i0 = floor(x) - n/2 for
// odd n and floor(x + 1/2) - n/2 for even n; the local offset is taken from
// tap n/2. Each weight is the B-spline's piece on that offset; one of them
// (none for degree 5) is one minus the others.
inline void tapIndices(double x, int64_t n, int64_t* idx) {
  const int64_t i0 = (n & 1) ? floorIndex(x) - n / 2 : floorIndex(x + 0.5) - n / 2;
  for (int64_t j = 0; j <= n; ++j) idx[j] = i0 + j;
}

template <int N>
inline void polynomialWeights(const double (&table)[N + 1][N + 1], double w, int complement,
                              double* weight) {
  double sum = 0.0;
  for (int j = 0; j <= N; ++j) {
    if (j == complement) continue;
    double p = table[j][N];
    for (int k = N - 1; k >= 0; --k) p = p * w + table[j][k];
    weight[j] = p;
    sum += p;
  }
  if (complement >= 0) weight[complement] = 1.0 - sum;
}

// Cubic weights at the offset w in [0, 1) from tap 1.
inline void cubicWeights(double w, double* weight) {
  weight[3] = (1.0 / 6.0) * w * w * w;
  weight[0] = (1.0 / 6.0) + (1.0 / 2.0) * w * (w - 1.0) - weight[3];
  weight[2] = w + weight[0] - 2.0 * weight[3];
  weight[1] = 1.0 - weight[0] - weight[2] - weight[3];
}

inline void tapWeights(double x, int64_t n, const int64_t* idx, double* weight) {
  const double w = x - static_cast<double>(idx[n / 2]);
  switch (n) {
    case 2:
      weight[1] = 3.0 / 4.0 - w * w;
      weight[2] = (1.0 / 2.0) * (w - weight[1] + 1.0);
      weight[0] = 1.0 - weight[1] - weight[2];
      break;
    case 3: cubicWeights(w, weight); break;
    case 4: polynomialWeights<4>(kWeightPoly4, w, 2, weight); break;
    case 5: polynomialWeights<5>(kWeightPoly5, w, -1, weight); break;
    case 6: polynomialWeights<6>(kWeightPoly6, w, 5, weight); break;
    case 7: polynomialWeights<7>(kWeightPoly7, w, 6, weight); break;
    case 8: polynomialWeights<8>(kWeightPoly8, w, 6, weight); break;
    case 9: polynomialWeights<9>(kWeightPoly9, w, 8, weight); break;
    default: break;
  }
}

inline bool interpolationDegree(int64_t n) { return n >= 2 && n <= 9; }

// Cubic interpolation, the warp's per-pixel path. The common case (ordinary
// coordinates, all 16 taps inside the array) reads four contiguous runs; the
// others mirror their taps. Both sum in the same order.
inline double cubicValue(const double* c, int64_t W, int64_t H, double x, double y) {
  x = foldCoordinate(x, W);
  y = foldCoordinate(y, H);
  const int64_t x0 = floorIndex(x) - 1, y0 = floorIndex(y) - 1;
  double xw[4], yw[4];
  cubicWeights(x - static_cast<double>(x0 + 1), xw);
  cubicWeights(y - static_cast<double>(y0 + 1), yw);
  double value = 0.0;
  if (x0 >= 0 && x0 + 3 < W && y0 >= 0 && y0 + 3 < H) {
    const double* row = c + y0 * W + x0;
    for (int j = 0; j < 4; ++j, row += W)
      value += yw[j] * (xw[0] * row[0] + xw[1] * row[1] + xw[2] * row[2] + xw[3] * row[3]);
    return value;
  }
  int64_t xi[4];
  for (int k = 0; k < 4; ++k) xi[k] = mirrorIndex(x0 + k, W);
  for (int j = 0; j < 4; ++j) {
    const double* row = c + mirrorIndex(y0 + j, H) * W;
    value += yw[j] * (xw[0] * row[xi[0]] + xw[1] * row[xi[1]] + xw[2] * row[xi[2]] +
                      xw[3] * row[xi[3]]);
  }
  return value;
}

// ---- derivative kernels ----

// Centred B-splines of degrees 1 to 6, as functions of a = |t|.
inline double bspline1(double t) {
  const double a = std::fabs(t);
  return a <= 1.0 ? 1.0 - a : 0.0;
}
inline double bspline2(double t) {
  const double a = std::fabs(t);
  if (a < 0.5) return 3.0 / 4.0 - a * a;
  if (a < 1.5) return (1.5 - a) * (1.5 - a) / 2.0;
  return 0.0;
}
inline double bspline3(double t) {
  const double a = std::fabs(t);
  if (a < 1.0) return (3.0 * a * a * (a - 2.0) + 4.0) / 6.0;
  if (a < 2.0) return (2.0 - a) * (2.0 - a) * (2.0 - a) / 6.0;
  return 0.0;
}
inline double bspline4(double t) {
  const double a = std::fabs(t);
  if (a < 0.5) return a * a * (a * a / 4.0 - 5.0 / 8.0) + 115.0 / 192.0;
  if (a < 1.5)
    return a * (((-a / 6.0 + 5.0 / 6.0) * a - 5.0 / 4.0) * a + 5.0 / 24.0) + 55.0 / 96.0;
  if (a < 2.5) {
    const double d = (a - 2.5) * (a - 2.5);
    return d * d / 24.0;
  }
  return 0.0;
}
inline double bspline5(double t) {
  const double a = std::fabs(t);
  if (a < 1.0) return a * a * ((-a / 12.0 + 1.0 / 4.0) * a * a - 1.0 / 2.0) + 11.0 / 20.0;
  if (a < 2.0)
    return ((((a / 24.0 - 3.0 / 8.0) * a + 5.0 / 4.0) * a - 7.0 / 4.0) * a + 5.0 / 8.0) * a +
           17.0 / 40.0;
  if (a < 3.0) {
    const double d = 3.0 - a, d2 = d * d;
    return d2 * d2 * d / 120.0;
  }
  return 0.0;
}
inline double bspline6(double t) {
  const double a = std::fabs(t);
  if (a < 0.5) {
    const double h = a * a;
    return ((-h / 36.0 + 7.0 / 48.0) * h - 77.0 / 192.0) * h + 5887.0 / 11520.0;
  }
  if (a < 1.5)
    return (((((1.0 / 48.0 * a - 7.0 / 48.0) * a + 21.0 / 64.0) * a - 35.0 / 288.0) * a -
             91.0 / 256.0) * a - 7.0 / 768.0) * a + 0.5117838541666667;
  if (a < 2.5)
    return (((((-1.0 / 120.0 * a + 7.0 / 60.0) * a - 21.0 / 32.0) * a + 133.0 / 72.0) * a -
             329.0 / 128.0) * a + 1267.0 / 960.0) * a + 0.17955729166666667;
  if (a < 3.5) {
    const double d = a - 3.5, d3 = d * d * d;
    return d3 * d3 / 720.0;
  }
  return 0.0;
}

// The kernels with their historical names: tap index k, position x.
double BsplnWght4(int64_t k, double x) { return bspline4(x - static_cast<double>(k)); }
double BsplnWght3Deriv(int64_t k, double x) {
  const double t = x - static_cast<double>(k);
  return bspline2(t + 0.5) - bspline2(t - 0.5);
}
double BsplnWght6Deriv(int64_t k, double x) {
  const double t = x - static_cast<double>(k);
  return bspline5(t + 0.5) - bspline5(t - 0.5);
}
double BsplnWght6DerivSecond(int64_t k, double x) {
  const double kd = static_cast<double>(k);
  return (bspline4(x + 1.0 - kd) - bspline4(x - kd)) - (bspline4(x - kd) - bspline4(x - 1.0 - kd));
}

// Weight of the kernel of `degree` and derivative `order` at t = x - k.
double kernelWeight(int degree, int order, double t) {
  switch (degree) {
    case 3:
      if (order == 0) return bspline3(t);
      if (order == 1) return BsplnWght3Deriv(0, t);
      return bspline1(t + 1.0) - 2.0 * bspline1(t) + bspline1(t - 1.0);
    case 4:
      if (order == 0) return BsplnWght4(0, t);
      if (order == 1) return bspline3(t + 0.5) - bspline3(t - 0.5);
      return bspline2(t + 1.0) - 2.0 * bspline2(t) + bspline2(t - 1.0);
    default:  // 6
      if (order == 0) return bspline6(t);
      if (order == 1) return BsplnWght6Deriv(0, t);
      return BsplnWght6DerivSecond(0, t);
  }
}

// One scheme for the five grid evaluators. At a grid point the taps of
// coordinate y are y - n/2 … y - n/2 + n and sit at the integer offsets
// t = n/2 - j, the same for every pixel, so the n + 1 weights of each axis are
// computed once per call. The value at (x, y) is
//   Σ_j wy[j] · (Σ_k wx[k] · c(mirror(x - n/2 + k), mirror(y - n/2 + j)));
// the inner sums depend only on (x, row), so each coefficient row is filtered
// along x once, into a ring of n + 1 rows, and the rows are then combined.
template <int kTaps>
void gridEvaluateDirect(const double* c, double* out, int64_t W, int64_t H, const double* wx,
                        const double* wy) {
  constexpr int64_t half = (kTaps - 1) / 2;
  int64_t rowOffset[kTaps];
  for (int64_t y = 0; y < H; ++y) {
    for (int j = 0; j < kTaps; ++j) rowOffset[j] = mirrorIndex(y - half + j, H) * W;
    for (int64_t x = 0; x < W; ++x) {
      double value = 0.0;
      for (int j = 0; j < kTaps; ++j) {
        const double* row = c + rowOffset[j];
        double inner = 0.0;
        for (int k = 0; k < kTaps; ++k) inner += wx[k] * row[mirrorIndex(x - half + k, W)];
        value += wy[j] * inner;
      }
      out[x + W * y] = value;
    }
  }
}

// h[x] = Σ_k wx[k] · row[mirror(x - n/2 + k)] for the whole row.
template <int kTaps>
void filterRow(const double* row, double* h, int64_t W, const double* wx) {
  constexpr int64_t half = (kTaps - 1) / 2;
  const auto border = [&](int64_t x) {
    double inner = 0.0;
    for (int k = 0; k < kTaps; ++k) inner += wx[k] * row[mirrorIndex(x - half + k, W)];
    h[x] = inner;
  };
  // Columns whose taps all lie inside the row: [half, W - kTaps + half].
  const int64_t first = std::min(half, W);
  const int64_t end = std::max(first, W - (kTaps - 1 - half));
  for (int64_t x = 0; x < first; ++x) border(x);
  for (int64_t x = first; x < end; ++x) {
    const double* r = row + x - half;
    double inner = 0.0;
    for (int k = 0; k < kTaps; ++k) inner += wx[k] * r[k];
    h[x] = inner;
  }
  for (int64_t x = end; x < W; ++x) border(x);
}

template <int kTaps>
void gridEvaluate(const double* c, double* out, int64_t W, int64_t H, const double* wx,
                  const double* wy) {
  constexpr int64_t half = (kTaps - 1) / 2;
  double* ring = scratch(kGridRing, kTaps * W);
  if (!ring) {  // same sums, without the row buffer
    gridEvaluateDirect<kTaps>(c, out, W, H, wx, wy);
    return;
  }
  // Slot t mod kTaps holds the filtered row of tap row t (before mirroring).
  int64_t held[kTaps];
  for (int s = 0; s < kTaps; ++s) held[s] = INT64_MIN;
  const double* rows[kTaps];
  for (int64_t y = 0; y < H; ++y) {
    for (int j = 0; j < kTaps; ++j) {
      const int64_t t = y - half + j;
      const int64_t slot = ((t % kTaps) + kTaps) % kTaps;
      double* h = ring + slot * W;
      if (held[slot] != t) {
        filterRow<kTaps>(c + mirrorIndex(t, H) * W, h, W, wx);
        held[slot] = t;
      }
      rows[j] = h;
    }
    double* o = out + y * W;
    for (int64_t x = 0; x < W; ++x) {
      double value = 0.0;
      for (int j = 0; j < kTaps; ++j) value += wy[j] * rows[j][x];
      o[x] = value;
    }
  }
}

int gridDerivative(const double* c, double* out, int64_t W, int64_t H, int degree, int orderX,
                   int orderY) {
  if (degree != 3 && degree != 4 && degree != 6) {
    errorReport("ERROR - Unknown interpolation specification");
    return 1;
  }
  if (W <= 0 || H <= 0) return 0;
  const int taps = degree + 1;
  double wx[7], wy[7];
  for (int j = 0; j < taps; ++j) {
    const double t = static_cast<double>(degree / 2 - j);
    wx[j] = kernelWeight(degree, orderX, t);
    wy[j] = kernelWeight(degree, orderY, t);
  }
  switch (taps) {
    case 4: gridEvaluate<4>(c, out, W, H, wx, wy); break;
    case 5: gridEvaluate<5>(c, out, W, H, wx, wy); break;
    default: gridEvaluate<7>(c, out, W, H, wx, wy); break;
  }
  return 0;
}

// Cubic derivative at the truncated displaced grid point, along x when
// `alongX`. At integer offsets the derivative taps are (-1/2, 0, 1/2, 0) and
// the value taps (1/6, 2/3, 1/6, 0).
void displacedCubicDerivative(const double* c, const double* field, double* out, int64_t W,
                              int64_t H, bool alongX) {
  if (W <= 0 || H <= 0) return;
  const double* U = field;
  const double* V = field + W * H;
  const double w[3] = {1.0 / 6.0, 2.0 / 3.0, 1.0 / 6.0};
  for (int64_t y = 0; y < H; ++y) {
    for (int64_t x = 0; x < W; ++x) {
      const int64_t i = x + W * y;
      const double ax = foldCoordinate(static_cast<double>(x) + U[i], W);
      const double ay = foldCoordinate(static_cast<double>(y) + V[i], H);
      if (std::isnan(ax) || std::isnan(ay)) {
        out[i] = std::nan("");
        continue;
      }
      const int64_t px = truncIndex(ax), py = truncIndex(ay);
      double value = 0.0;
      if (alongX) {
        const int64_t left = mirrorIndex(px - 1, W), right = mirrorIndex(px + 1, W);
        for (int j = 0; j < 3; ++j) {
          const double* row = c + mirrorIndex(py - 1 + j, H) * W;
          value += w[j] * (row[right] - row[left]);
        }
      } else {
        const double* up = c + mirrorIndex(py - 1, H) * W;
        const double* down = c + mirrorIndex(py + 1, H) * W;
        for (int j = 0; j < 3; ++j) {
          const int64_t col = mirrorIndex(px - 1 + j, W);
          value += w[j] * (down[col] - up[col]);
        }
      }
      out[i] = 0.5 * value;
    }
  }
}

}  // namespace

// ---- prefilters and interpolation ----

int SamplesToCoefficients(double* Image, int64_t Width, int64_t Height, int64_t SplineDegree) {
  double z[4];
  int poles = 0;
  if (!interpolationPoles(SplineDegree, z, poles)) {
    std::fputs("Invalid spline degree\n", stdout);
    return 1;
  }
  if (Width <= 0 || Height <= 0) return 0;

  // Rows, a group at a time, then the rest one by one.
  double rowAcc[kRowGroup];
  int64_t y = 0;
  for (; y + kRowGroup <= Height; y += kRowGroup)
    convertToCoefficients<kRowGroup>(Image + y * Width, Width, 1, kRowGroup, Width, z, poles,
                                     kBsplineTolerance, rowAcc);
  for (; y < Height; ++y)
    ConvertToInterpolationCoefficients(Image + y * Width, Width, z, poles, kBsplineTolerance);

  if (Height == 1) return 0;
  const int64_t block = std::min(Width, kLaneBlock);
  double* acc = scratch(kColumnAcc, block);
  if (!acc) throw std::bad_alloc();
  for (int64_t x0 = 0; x0 < Width; x0 += block)
    convertToCoefficients<0>(Image + x0, Height, Width, std::min(block, Width - x0), 1, z, poles,
                             kBsplineTolerance, acc);
  return 0;
}

double InterpolatedValue(const double* Bcoeff, int64_t Width, int64_t Height, double x, double y,
                         int64_t SplineDegree) {
  if (!interpolationDegree(SplineDegree)) {
    std::fputs("Invalid spline degree\n", stdout);
    return 0.0;
  }
  if (Width <= 0 || Height <= 0) return 0.0;
  if (SplineDegree == 3) return cubicValue(Bcoeff, Width, Height, x, y);
  x = foldCoordinate(x, Width);
  y = foldCoordinate(y, Height);

  int64_t xi[10], yi[10];
  double xw[10], yw[10];
  tapIndices(x, SplineDegree, xi);
  tapIndices(y, SplineDegree, yi);
  tapWeights(x, SplineDegree, xi, xw);
  tapWeights(y, SplineDegree, yi, yw);
  for (int64_t k = 0; k <= SplineDegree; ++k) {
    xi[k] = mirrorIndex(xi[k], Width);
    yi[k] = mirrorIndex(yi[k], Height);
  }
  double value = 0.0;
  for (int64_t j = 0; j <= SplineDegree; ++j) {
    const double* row = Bcoeff + yi[j] * Width;
    double inner = 0.0;
    for (int64_t k = 0; k <= SplineDegree; ++k) inner += xw[k] * row[xi[k]];
    value += yw[j] * inner;
  }
  return value;
}

void wghtSpline(double* xWeight, double* yWeight, int64_t* xIndex, int64_t* yIndex, int64_t Width,
                int64_t Height, double x, double y, int64_t SplineDegree) {
  x = foldCoordinate(x, Width);
  y = foldCoordinate(y, Height);
  if (SplineDegree >= 0) {
    tapIndices(x, SplineDegree, xIndex);
    tapIndices(y, SplineDegree, yIndex);
  }
  if (!interpolationDegree(SplineDegree)) {
    std::fputs("Invalid spline degree\n", stdout);
    return;
  }
  tapWeights(x, SplineDegree, xIndex, xWeight);
  tapWeights(y, SplineDegree, yIndex, yWeight);
  for (int64_t k = 0; k <= SplineDegree; ++k) {
    xIndex[k] = Width > 0 ? mirrorIndex(xIndex[k], Width) : 0;
    yIndex[k] = Height > 0 ? mirrorIndex(yIndex[k], Height) : 0;
  }
}

void errorReport(const char* text) {
  std::fputs(text, stdout);
  std::fflush(stdout);
}

int directBsplineMirror(const double* inPtr, double* outPtr, int64_t nx, int64_t ny, int64_t nz,
                        int degree) {
  const bool empty = nx <= 0 || ny <= 0 || nz <= 0;
  const int64_t total = empty ? 0 : nx * ny * nz;
  const bool filtered = degree >= 2 && degree <= 7;
  // The x pass reads the input itself; otherwise the output starts as a copy.
  if (!(filtered && nx >= 2) && outPtr != inPtr) std::copy(inPtr, inPtr + total, outPtr);
  if (degree == 0 || degree == 1) return 0;
  if (!filtered) {
    errorReport("ERROR - Unknown degree");
    return 1;
  }
  if (empty) return 0;
  double z[4];
  int poles = 0;
  interpolationPoles(degree, z, poles);
  const double gain = directGain(degree);

  if (nx >= 2) iirConvolveMirrorRows(inPtr, outPtr, nx, ny * nz, gain, z, poles);
  if (ny >= 2)
    for (int64_t slice = 0; slice < nz; ++slice)
      iirConvolveMirrorStrided(outPtr + slice * nx * ny, ny, nx, gain, z, poles);
  if (nz >= 2) iirConvolveMirrorStrided(outPtr, nz, nx * ny, gain, z, poles);
  return 0;
}

// ---- end of prefilters and interpolation ----

// ---- derivative evaluators ----

int gradX(const double* coeff, double* out, int64_t W, int64_t H, int degree, double) {
  return gridDerivative(coeff, out, W, H, degree, 1, 0);
}
int gradY(const double* coeff, double* out, int64_t W, int64_t H, int degree, double) {
  return gridDerivative(coeff, out, W, H, degree, 0, 1);
}
int derivXX(const double* coeff, double* out, int64_t W, int64_t H, int degree, double) {
  return gridDerivative(coeff, out, W, H, degree, 2, 0);
}
int derivYY(const double* coeff, double* out, int64_t W, int64_t H, int degree, double) {
  return gridDerivative(coeff, out, W, H, degree, 0, 2);
}
int derivXY(const double* coeff, double* out, int64_t W, int64_t H, int degree, double) {
  return gridDerivative(coeff, out, W, H, degree, 1, 1);
}

void coefCubicDisplacedGradX(const double* coeff, const double* field, double* out, int64_t W,
                             int64_t H) {
  displacedCubicDerivative(coeff, field, out, W, H, true);
}
void coefCubicDisplacedGradY(const double* coeff, const double* field, double* out, int64_t W,
                             int64_t H) {
  displacedCubicDerivative(coeff, field, out, W, H, false);
}

// ---- end of derivative evaluators ----
