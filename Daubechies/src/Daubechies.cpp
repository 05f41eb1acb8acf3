// Daubechies: construction, the filter bank and its periodic 1-D and anisotropic 2-D transforms.
#include "Daubechies.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iostream>
#include <vector>

using cimg_library::CImgArgumentException;

namespace {

// ---- size helpers ----

// Periodic extension of a signal of n values, read at any integer position m:
//   position  ... -2 -1 | 0 1 ... n-1 | n  n+1 ...
//   index     ... n-2 n-1 | 0 1 ... n-1 | 0  1   ...
inline int wrapIndex(int m, int n) { return ((m % n) + n) % n; }

bool isPowerOfTwo(int n) { return n > 0 && (n & (n - 1)) == 0; }

// log2 of a power of two.
int log2Exact(int n) {
  int l = 0;
  while ((1 << l) < n) ++l;
  return l;
}

// True when n values can take `level` in-place analysis steps: every step halves an
// even length of at least 2.
bool divisibleByLevels(int n, int level) {
  if (level == 0) return true;
  if (level > 30 || n <= 0) return false;
  return n % (1 << level) == 0;
}

// ---- multi-lane kernels ----
//
// The in-place and 2-D transforms run on a block of `lanes` independent signals of
// n values stored signal-index major: value t of lane l at buf[t * lanes + l]. A
// column of an image is then one lane, and a whole image row is one "value" row, so
// the filter loops run over contiguous lanes. Every output value is still
// accumulated from 0.0 tap by tap in increasing tap order, exactly as the plain
// convolution does, so the results are the same bit for bit.

// Vectors of two lanes (any processor) and of four lanes (used only in code compiled
// for AVX2, see below). Each lane sees exactly the scalar operations, in the same
// order, so both give the results of the plain convolution bit for bit.
typedef double v2d __attribute__((vector_size(16)));
typedef double v4d __attribute__((vector_size(32)));

// Vectors pass by reference: a 32-byte vector by value would change the calling
// convention between instruction sets.
template <class V>
inline __attribute__((always_inline)) void loadV(V& v, const double* p) {
  std::memcpy(&v, p, sizeof v);
}
template <class V>
inline __attribute__((always_inline)) void storeV(double* p, const V& v) {
  std::memcpy(p, &v, sizeof v);
}

// Vectors of lanes handled together by one pass over the taps: enough independent
// sums to hide the latency of the additions.
constexpr int kChunkVectors = 8;

// out[l] = sum_j f[j] * row(j)[l] for l < lanes (accumulated from 0 in increasing j),
// or out[l] = out[l] + that sum when `accumulate` is set. row(j) gives the input row
// of tap j; V is the vector type.
template <class V, class RowAt>
inline __attribute__((always_inline)) void filterRows(double* out, int lanes, RowAt row,
                                                      const double* f, int L, bool accumulate) {
  constexpr int W = sizeof(V) / sizeof(double), K = kChunkVectors;
  int l = 0;
  for (; l + K * W <= lanes; l += K * W) {
    V a[K], x[K];
#pragma GCC unroll 16
    for (int q = 0; q < K; ++q) a[q] = V{};
    for (int j = 0; j < L; ++j) {
      const V c = V{} + f[j];  // f[j] in every lane
      const double* p = row(j) + l;
#pragma GCC unroll 16
      for (int q = 0; q < K; ++q) loadV(x[q], p + q * W);
#pragma GCC unroll 16
      for (int q = 0; q < K; ++q) a[q] += c * x[q];
    }
    double* o = out + l;
    if (accumulate) {
#pragma GCC unroll 16
      for (int q = 0; q < K; ++q) {
        loadV(x[q], o + q * W);
        a[q] = x[q] + a[q];
      }
    }
#pragma GCC unroll 16
    for (int q = 0; q < K; ++q) storeV(o + q * W, a[q]);
  }
  for (; l + W <= lanes; l += W) {
    V a = V{}, x;
    for (int j = 0; j < L; ++j) {
      const V c = V{} + f[j];
      loadV(x, row(j) + l);
      a += c * x;
    }
    if (accumulate) {
      loadV(x, out + l);
      a = x + a;
    }
    storeV(out + l, a);
  }
  for (; l < lanes; ++l) {
    double a = 0.0;
    for (int j = 0; j < L; ++j) a += f[j] * row(j)[l];
    out[l] = accumulate ? out[l] + a : a;
  }
}

// The filters of one bank, as the kernels read them.
struct Bank {
  const double* hb;  // reversed low-pass (analysis), at hbOff
  const double* gb;  // reversed high-pass (analysis), at gbOff
  int L, hbOff, gbOff;
  // Polyphase parts of h and g for synthesis: sub[e] holds the taps j of the
  // filter with j ≡ e - off (mod 2), in increasing j; first[e] is that first j.
  std::vector<double> hSub[2], gSub[2];
  int hFirst[2], gFirst[2];
  int hOff, gOff;
};

void splitPolyphase(const CImg<double>& f, int off, std::vector<double> sub[2], int first[2]) {
  for (int e = 0; e < 2; ++e) {
    first[e] = wrapIndex(e - off, 2);
    sub[e].clear();
    for (int j = first[e]; j < f.width(); j += 2) sub[e].push_back(f[j]);
  }
}

// Work space of the multilevel transforms. One per thread, kept between calls and
// grown on demand, so that a transform allocates nothing but its result.
struct Work {
  std::vector<double> tile;         // the signals of one 2-D tile
  std::vector<double> scratch;      // one level's output
  std::vector<const double*> rows;  // row pointers of one output value
  std::vector<int> wrap;            // periodic index of positions tmin ... tmin + size - 1
  int tmin = 0;
  // Sizes scratch, rows and wrap for `lanes` signals of N values and L taps.
  void prepare(int N, int lanes, int L, int maxAbsOff) {
    const size_t values = static_cast<size_t>(N) * lanes;
    if (scratch.size() < values) scratch.resize(values);
    if (rows.size() < static_cast<size_t>(std::max(L, 1))) rows.resize(std::max(L, 1));
    const int margin = L + maxAbsOff + 4;
    tmin = -margin;
    const size_t span = static_cast<size_t>(N) + 2 * margin + 1;
    if (wrap.size() < span) wrap.resize(span);
  }
  // Fills the table for period n (n <= N) over the positions tmin ... n - tmin, which
  // cover every tap of every output of a level of n values.
  void setPeriod(int n) {
    const size_t count = static_cast<size_t>(n - 2 * tmin + 1);
    int v = wrapIndex(tmin, n);
    for (size_t t = 0; t < count; ++t) {
      wrap[t] = v;
      if (++v == n) v = 0;
    }
  }
  int at(int t) const { return wrap[t - tmin]; }
};

Work& threadWork() {
  thread_local Work w;
  return w;
}

// out = sum_j f[j] * (row t0 - j of the periodic signal `base` of n rows), j < L;
// `accumulate` as in filterRows. Rows inside 0 ... n-1 are addressed directly, the
// others through the periodic index table of `w` (set for period n).
template <class V>
inline __attribute__((always_inline)) void filterBand(double* out, int lanes, const double* base,
                                                      int t0, int n, const double* f, int L,
                                                      Work& w, bool accumulate) {
  if (t0 - (L - 1) >= 0 && t0 < n) {
    const double* first = base + static_cast<ptrdiff_t>(t0) * lanes;
    const ptrdiff_t step = lanes;
    filterRows<V>(
        out, lanes, [first, step](int j) { return first - j * step; }, f, L, accumulate);
  } else {
    for (int j = 0; j < L; ++j) w.rows[j] = base + static_cast<size_t>(w.at(t0 - j)) * lanes;
    const double* const* rows = w.rows.data();
    filterRows<V>(
        out, lanes, [rows](int j) { return rows[j]; }, f, L, accumulate);
  }
}

int maxAbsOffset(const Bank& b) {
  return std::max({std::abs(b.hbOff), std::abs(b.gbOff), std::abs(b.hOff), std::abs(b.gOff)});
}

// `level` periodic analysis steps of the pyramid layout on `lanes` signals of N
// values held in buf (N a multiple of 2^level). After each step the n values just
// written are multiplied by `factor` when `scale` is set.
template <class V>
inline __attribute__((always_inline)) void analyzeLevelsT(double* buf, int N, int lanes, int level,
                                                          const Bank& bank, bool scale,
                                                          double factor) {
  if (level <= 0 || N <= 0 || lanes <= 0) return;
  Work& w = threadWork();
  w.prepare(N, lanes, bank.L, maxAbsOffset(bank));
  double* out = w.scratch.data();
  const int L = bank.L;
  for (int s = 0; s < level; ++s) {
    const int n = N >> s, half = n / 2;
    w.setPeriod(n);
    for (int k = 0; k < half; ++k) {
      // approximation[k] = sum_j hb[j] * a[2k - hbOff - j]
      filterBand<V>(out + static_cast<size_t>(k) * lanes, lanes, buf, 2 * k - bank.hbOff, n,
                    bank.hb, L, w, false);
      // detail[k] = sum_j gb[j] * a[2k - gbOff - j]
      filterBand<V>(out + static_cast<size_t>(half + k) * lanes, lanes, buf, 2 * k - bank.gbOff, n,
                    bank.gb, L, w, false);
    }
    const size_t count = static_cast<size_t>(n) * lanes;
    if (scale)
      for (size_t t = 0; t < count; ++t) buf[t] = out[t] * factor;
    else
      std::memcpy(buf, out, count * sizeof(double));
  }
}

// Periodic synthesis of the pyramid layout on `lanes` signals of N values (N a power
// of two, 2^Clevel <= N): first, when `scale` is set, the values 0 ... (N >> k) - 1
// are multiplied by `factor` for k = 0 ... log2 N - Clevel - 1; then every level is
// rebuilt from the coarsest approximation of 2^Clevel values.
template <class V>
inline __attribute__((always_inline)) void synthesizeLevelsT(double* buf, int N, int lanes,
                                                             int Clevel, const Bank& bank,
                                                             bool scale, double factor) {
  if (N <= 0 || lanes <= 0) return;
  const int steps = log2Exact(N) - Clevel;
  if (scale)
    for (int k = 0; k < steps; ++k) {
      const size_t count = static_cast<size_t>(N >> k) * lanes;
      for (size_t t = 0; t < count; ++t) buf[t] *= factor;
    }
  if (steps <= 0) return;
  Work& w = threadWork();
  w.prepare(N, lanes, bank.L, maxAbsOffset(bank));
  double* out = w.scratch.data();
  for (int m = 1 << Clevel; m < N; m *= 2) {
    w.setPeriod(m);
    const double* approx = buf;
    const double* detail = buf + static_cast<size_t>(m) * lanes;
    for (int p = 0; p < 2 * m; ++p) {
      const int e = p & 1;
      double* o = out + static_cast<size_t>(p) * lanes;
      // out[p] = sum_j h[j] a[(p - hOff - j)/2] + sum_j g[j] d[(p - gOff - j)/2], each
      // over the taps j that make p - off - j even (the odd ones meet expanded zeros).
      const std::vector<double>& hs = bank.hSub[e];
      filterBand<V>(o, lanes, approx, (p - bank.hOff - bank.hFirst[e]) / 2, m, hs.data(),
                    static_cast<int>(hs.size()), w, false);
      const std::vector<double>& gs = bank.gSub[e];
      filterBand<V>(o, lanes, detail, (p - bank.gOff - bank.gFirst[e]) / 2, m, gs.data(),
                    static_cast<int>(gs.size()), w, true);
    }
    std::memcpy(buf, out, static_cast<size_t>(2 * m) * lanes * sizeof(double));
  }
}

// One body per instruction set: the baseline one with two-lane vectors and, on x86-64
// processors that have it, an AVX2 one with four-lane vectors, chosen at run time.
// No fused multiply-add is enabled, so both give the same results bit for bit.
void analyzeLevelsBase(double* buf, int N, int lanes, int level, const Bank& bank, bool scale,
                       double factor) {
  analyzeLevelsT<v2d>(buf, N, lanes, level, bank, scale, factor);
}
void synthesizeLevelsBase(double* buf, int N, int lanes, int Clevel, const Bank& bank, bool scale,
                          double factor) {
  synthesizeLevelsT<v2d>(buf, N, lanes, Clevel, bank, scale, factor);
}

#if defined(__x86_64__) && defined(__GNUC__)
#define WAVELET_HAVE_AVX2_KERNELS 1
__attribute__((target("avx2"))) void analyzeLevelsAvx2(double* buf, int N, int lanes, int level,
                                                       const Bank& bank, bool scale,
                                                       double factor) {
  analyzeLevelsT<v4d>(buf, N, lanes, level, bank, scale, factor);
}
__attribute__((target("avx2"))) void synthesizeLevelsAvx2(double* buf, int N, int lanes, int Clevel,
                                                          const Bank& bank, bool scale,
                                                          double factor) {
  synthesizeLevelsT<v4d>(buf, N, lanes, Clevel, bank, scale, factor);
}
bool haveAvx2() {
  static const bool yes = __builtin_cpu_supports("avx2");
  return yes;
}
#endif

// `level` periodic analysis steps of the pyramid layout (see analyzeLevelsT).
void analyzeLevels(double* buf, int N, int lanes, int level, const Bank& bank, bool scale,
                   double factor) {
#ifdef WAVELET_HAVE_AVX2_KERNELS
  if (lanes >= 4 && haveAvx2()) return analyzeLevelsAvx2(buf, N, lanes, level, bank, scale, factor);
#endif
  analyzeLevelsBase(buf, N, lanes, level, bank, scale, factor);
}

// Periodic synthesis of the pyramid layout (see synthesizeLevelsT).
void synthesizeLevels(double* buf, int N, int lanes, int Clevel, const Bank& bank, bool scale,
                      double factor) {
#ifdef WAVELET_HAVE_AVX2_KERNELS
  if (lanes >= 4 && haveAvx2())
    return synthesizeLevelsAvx2(buf, N, lanes, Clevel, bank, scale, factor);
#endif
  synthesizeLevelsBase(buf, N, lanes, Clevel, bank, scale, factor);
}

// The 2-D transforms work on tiles of kTileLanes signals at a time: the signals of
// one tile are gathered into a lane-major block (value t of lane b at
// tile[t * lanes + b]), transformed level after level while the block stays in
// cache, and scattered to their destination. Gathering also avoids the cache-set
// conflicts that power-of-two strides cause when whole image columns are walked.
constexpr int kTileLanes = 32;

// Signals along the contiguous axis: lane b is src[b * stride + t], t = 0 ... n-1.
// Copied in blocks of 8 lanes by 8 values, so that the few rows being read and the
// tile rows being written stay in the first-level cache.
void gatherRows(const double* src, size_t stride, int n, int lanes, double* tile) {
  for (int t0 = 0; t0 < n; t0 += 8) {
    const int t1 = std::min(n, t0 + 8);
    for (int b0 = 0; b0 < lanes; b0 += 8) {
      const int b1 = std::min(lanes, b0 + 8);
      for (int b = b0; b < b1; ++b) {
        const double* r = src + b * stride;
        for (int t = t0; t < t1; ++t) tile[static_cast<size_t>(t) * lanes + b] = r[t];
      }
    }
  }
}

// dst[b * stride + t] = tile value t of lane b, divided by `div` or multiplied by `mul`
// when given (0 means no scaling).
void scatterRows(const double* tile, int n, int lanes, double* dst, size_t stride, double div,
                 double mul) {
  for (int t0 = 0; t0 < n; t0 += 8) {
    const int t1 = std::min(n, t0 + 8);
    for (int b = 0; b < lanes; ++b) {
      double* r = dst + b * stride;
      if (div != 0)
        for (int t = t0; t < t1; ++t) r[t] = tile[static_cast<size_t>(t) * lanes + b] / div;
      else if (mul != 0)
        for (int t = t0; t < t1; ++t) r[t] = tile[static_cast<size_t>(t) * lanes + b] * mul;
      else
        for (int t = t0; t < t1; ++t) r[t] = tile[static_cast<size_t>(t) * lanes + b];
    }
  }
}

// Signals along the strided axis: lane b is dst[t * stride + b], t = 0 ... n-1.
void scatterCols(const double* tile, int n, int lanes, double* dst, size_t stride) {
  for (int t = 0; t < n; ++t)
    std::memcpy(dst + t * stride, tile + static_cast<size_t>(t) * lanes, lanes * sizeof(double));
}

}  // namespace

// ---- construction ----

Daubechies::Daubechies() : nMoments(-1), wavType(0) {}

Daubechies::Daubechies(int P, int type) {
  nMoments = P;
  wavType = type;
  if (type == 1) {
    setCoifletFilters();
  } else {
    wavType = 0;
    setDaubechiesFilters();
  }
  const int L = h.width();
  // g.data[j] = (-1)^(j+1) h.data[L-1-j]: g(p) = (-1)^(p+1) h(1-p) at gOff = 2 - hOff - L.
  g = h.get_mirror('x');
  for (int j = 0; j < L; ++j)
    if (j % 2 == 0) g[j] = -g[j];
  hb = h.get_mirror('x');
  gb = g.get_mirror('x');
  // Autocorrelation R(m) = sum_n h(n) h(n+m) at the positions 1-L ... L; hi keeps the
  // odd lags 1-L, 3-L, ..., L-1 (even indices of the full convolution).
  int aOff = 0;
  const CImg<double> A = convolve(h, hOff, hb, hbOff, aOff, 0);
  hi.assign(L, 1, 1, 1);
  for (int k = 0; k < L; ++k) hi[k] = A[2 * k];
  hib = hi.get_mirror('x');
}

Daubechies::~Daubechies() {}

int Daubechies::get_nMoments() const { return nMoments; }
int Daubechies::get_type() const { return wavType; }
CImg<double> Daubechies::get_h() const { return h; }
CImg<double> Daubechies::get_g() const { return g; }
CImg<double> Daubechies::get_hb() const { return hb; }
CImg<double> Daubechies::get_gb() const { return gb; }
CImg<double> Daubechies::get_hi() const { return hi; }
CImg<double> Daubechies::get_hib() const { return hib; }
int Daubechies::get_hOff() const { return hOff; }
int Daubechies::get_gOff() const { return gOff; }
int Daubechies::get_hbOff() const { return hbOff; }
int Daubechies::get_gbOff() const { return gbOff; }
int Daubechies::get_hiOff() const { return hiOff; }
int Daubechies::get_hibOff() const { return hibOff; }

void Daubechies::info(bool printFilters) const {
  if (wavType == 0)
    std::cout << "Daubechies";
  else if (wavType == 1)
    std::cout << "Coiflet";
  else
    std::cout << "You should not read this no matter what ?!";
  std::cout << ", " << nMoments << " vanishing moments." << std::endl;
  if (!printFilters) return;
  std::cout << "<-------H-&-G-filters------>" << std::endl;
  for (int k = 0; k < h.width(); ++k)
    std::cout << "[" << hOff + k << "] " << h[k] << "\t[" << gOff + k << "] " << g[k] << std::endl;
  std::cout << "<-------------------------->" << std::endl;
}

// ---- class-level primitives ----

CImg<double> Daubechies::expand(const CImg<double>& A) {
  const int N = A.width();
  CImg<double> r(2 * N, 1, 1, 1, 0.0);
  for (int k = 0; k < N; ++k) r[2 * k] = A[k];
  return r;
}

CImg<double> Daubechies::decimate(const CImg<double>& A) {
  const int N = A.width(), M = (N + 1) / 2;
  CImg<double> r(M, 1, 1, 1);
  for (int k = 0; k < M; ++k) r[k] = A[2 * k];
  return r;
}

CImg<double> Daubechies::add(const CImg<double>& a, const int& Aoffset, const CImg<double>& b,
                             const int& Boffset, int& Roffset) {
  Roffset = std::min(Aoffset, Boffset);
  const int last = std::max(Aoffset + a.width() - 1, Boffset + b.width() - 1);
  const int n = last - Roffset + 1;
  if (n <= 0) return CImg<double>();
  CImg<double> r(n, 1, 1, 1, 0.0);
  for (int k = 0; k < a.width(); ++k) r[Aoffset - Roffset + k] += a[k];
  for (int k = 0; k < b.width(); ++k) r[Boffset - Roffset + k] += b[k];
  return r;
}

CImg<double> Daubechies::convolve(const CImg<double>& signal, const int& Soffset,
                                  const CImg<double>& filtre, const int& Foffset, int& Roffset,
                                  int border) {
  const int N = signal.width(), M = filtre.width();
  if (border != 0) {
    // Periodic: value at position Soffset + i is sum_j filtre[j] * signal[(i - Foffset - j) mod N].
    Roffset = Soffset;
    CImg<double> r(N, 1, 1, 1);
    for (int i = 0; i < N; ++i) {
      double acc = 0.0;
      for (int j = 0; j < M; ++j) acc += filtre[j] * signal[wrapIndex(i - Foffset - j, N)];
      r[i] = acc;
    }
    return r;
  }
  // Zero padded: N + M values from Soffset + Foffset; the signal is 0 outside its N values.
  Roffset = Soffset + Foffset;
  if (N + M == 0) return CImg<double>();
  CImg<double> r(N + M, 1, 1, 1);
  for (int i = 0; i < N + M; ++i) {
    double acc = 0.0;
    for (int j = std::max(0, i - N + 1); j < M && j <= i; ++j) acc += filtre[j] * signal[i - j];
    r[i] = acc;
  }
  return r;
}

// ---- single steps ----

CImgList<double> Daubechies::stepDown(const CImg<double>& a) const {
  // Only the kept (even) outputs of the two periodic convolutions are computed.
  const int N = a.width(), M = (N + 1) / 2, L = h.width();
  CImgList<double> r(2, M, 1, 1, 1);
  for (int k = 0; k < M; ++k) {
    double sa = 0.0, sd = 0.0;
    for (int j = 0; j < L; ++j) sa += hb[j] * a[wrapIndex(2 * k - hbOff - j, N)];
    for (int j = 0; j < L; ++j) sd += gb[j] * a[wrapIndex(2 * k - gbOff - j, N)];
    r[0][k] = sa;
    r[1][k] = sd;
  }
  return r;
}

CImg<double> Daubechies::stepDownI(const CImg<double>& a) const {
  const int N = a.width();
  if (N < 2 || N % 2 != 0)
    throw CImgArgumentException(
        "Daubechies::stepDownI(): the signal has %d values; an even "
        "number of at least 2 is needed.",
        N);
  const CImgList<double> ad = stepDown(a);
  CImg<double> r(N, 1, 1, 1);
  std::copy(ad[0].begin(), ad[0].end(), r.begin());
  std::copy(ad[1].begin(), ad[1].end(), r.begin() + N / 2);
  return r;
}

CImg<double> Daubechies::stepUp(const CImg<double>& a, const int& Aoffset, const CImg<double>& b,
                                const int& Boffset, int& Roffset, int border) const {
  int i1 = 0, i2 = 0;
  const CImg<double> t1 = convolve(expand(a), 2 * Aoffset, h, hOff, i1, border);
  const CImg<double> t2 = convolve(expand(b), 2 * Boffset, g, gOff, i2, border);
  return add(t1, i1, t2, i2, Roffset);
}

CImg<double> Daubechies::stepUpI(const CImg<double>& a, const CImg<double>& b) const {
  int r = 0;
  return stepUp(a, 0, b, 0, r, 1);
}

CImg<double> Daubechies::coarseStepUp(const CImg<double>& a, const int& Aoffset, int& Roffset,
                                      int border) const {
  return convolve(expand(a), 2 * Aoffset, h, hOff, Roffset, border);
}

// ---- 1-D multilevel transforms ----

CImgList<double> Daubechies::decompose1D(const CImg<double>& signal, int level) const {
  if (level < 0)
    throw CImgArgumentException("Daubechies::decompose1D(): negative level %d.", level);
  CImgList<double> r(level + 1);
  CImg<double> approx(signal);
  for (int k = 0; k < level; ++k) {
    CImgList<double> ad = stepDown(approx);
    ad[1].move_to(r[level - k]);
    ad[0].move_to(approx);
  }
  approx.move_to(r[0]);
  return r;
}

CImg<double> Daubechies::compose1D(const CImgList<double>& data, int& Roffset, int level,
                                   int border) const {
  if (level < 0 || static_cast<int>(data.size()) < level + 1)
    throw CImgArgumentException(
        "Daubechies::compose1D(): level %d needs %d bands, the list "
        "has %u.",
        level, level + 1, data.size());
  CImg<double> result(data[0]);
  Roffset = 0;
  for (int i = 0; i < level; ++i) {
    int off = 0;
    result = stepUp(result, Roffset, data[i + 1], 0, off, border);
    Roffset = off;
  }
  return result;
}

namespace {

// Fills b with the filters of one bank, reusing the capacity of its polyphase vectors.
void fillBank(Bank& b, const CImg<double>& h, const CImg<double>& g, const CImg<double>& hb,
              const CImg<double>& gb, int hOff, int gOff, int hbOff, int gbOff) {
  b.hb = hb.data();
  b.gb = gb.data();
  b.L = h.width();
  b.hbOff = hbOff;
  b.gbOff = gbOff;
  b.hOff = hOff;
  b.gOff = gOff;
  splitPolyphase(h, hOff, b.hSub, b.hFirst);
  splitPolyphase(g, gOff, b.gSub, b.gFirst);
}

Bank makeBank(const CImg<double>& h, const CImg<double>& g, const CImg<double>& hb,
              const CImg<double>& gb, int hOff, int gOff, int hbOff, int gbOff) {
  Bank b;
  fillBank(b, h, g, hb, gb, hOff, gOff, hbOff, gbOff);
  return b;
}

// The bank of the calling thread, refilled for the given filters: the 2-D transforms
// use it so that a call allocates nothing once the thread has made one.
const Bank& threadBank(const CImg<double>& h, const CImg<double>& g, const CImg<double>& hb,
                       const CImg<double>& gb, int hOff, int gOff, int hbOff, int gbOff) {
  thread_local Bank b;
  fillBank(b, h, g, hb, gb, hOff, gOff, hbOff, gbOff);
  return b;
}

void checkDecompose1DI(int N, int level) {
  if (level < 0)
    throw CImgArgumentException("Daubechies::decompose1DI(): negative level %d.", level);
  if (!divisibleByLevels(N, level))
    throw CImgArgumentException(
        "Daubechies::decompose1DI(): %d values cannot take %d "
        "analysis steps (a multiple of 2^%d is needed).",
        N, level, level);
}

void checkCompose1DI(int N, int Clevel) {
  if (Clevel < 0 || !isPowerOfTwo(N) || Clevel > log2Exact(N))
    throw CImgArgumentException(
        "Daubechies::compose1DI(): %d values with a coarsest level "
        "of %d (a power of two of at least 2^Clevel, Clevel >= 0, "
        "is needed).",
        N, Clevel);
}

// Side of an anisotropic transform: a power of two of at least 2^level.
void checkAnisSide(const char* what, const char* side, int n, int level) {
  if (level < 0) throw CImgArgumentException("Daubechies::%s(): negative level %d.", what, level);
  if (!isPowerOfTwo(n) || log2Exact(n) < level)
    throw CImgArgumentException(
        "Daubechies::%s(): %s %d is not a power of two of at least "
        "2^%d.",
        what, side, n, level);
}

}  // namespace

CImg<double> Daubechies::decompose1DI(const CImg<double>& signal, int level) const {
  checkDecompose1DI(signal.width(), level);
  CImg<double> r(signal.data(), signal.width(), 1, 1, 1);
  const Bank bank = makeBank(h, g, hb, gb, hOff, gOff, hbOff, gbOff);
  analyzeLevels(r.data(), r.width(), 1, level, bank, false, 1.0);
  return r;
}

CImg<double> Daubechies::decompose1DI(const CImg<double>& signal, int level, double zeta) const {
  checkDecompose1DI(signal.width(), level);
  CImg<double> r(signal.data(), signal.width(), 1, 1, 1);
  const Bank bank = makeBank(h, g, hb, gb, hOff, gOff, hbOff, gbOff);
  analyzeLevels(r.data(), r.width(), 1, level, bank, true, std::pow(2.0, zeta));
  return r;
}

CImg<double> Daubechies::compose1DI(const CImg<double>& data, int Clevel) const {
  checkCompose1DI(data.width(), Clevel);
  CImg<double> r(data.data(), data.width(), 1, 1, 1);
  const Bank bank = makeBank(h, g, hb, gb, hOff, gOff, hbOff, gbOff);
  synthesizeLevels(r.data(), r.width(), 1, Clevel, bank, false, 1.0);
  return r;
}

CImg<double> Daubechies::compose1DI(const CImg<double>& data, int Clevel, double zeta) const {
  checkCompose1DI(data.width(), Clevel);
  CImg<double> r(data.data(), data.width(), 1, 1, 1);
  const Bank bank = makeBank(h, g, hb, gb, hOff, gOff, hbOff, gbOff);
  synthesizeLevels(r.data(), r.width(), 1, Clevel, bank, true, std::pow(2.0, -zeta));
  return r;
}

// ---- anisotropic 2-D transforms ----
//
// Decomposition: the in-place 1-D analysis along x on every row, then along y on
// every column, the result stored transposed (H wide, W high); composition runs the
// other way. Both passes run on tiles of signals and keep the per-value order of
// operations of the row-by-row form, so the results are the same bit for bit.

namespace {

// True when the value buffers of a and b overlap.
bool overlaps(const CImg<double>& a, const CImg<double>& b) {
  if (a.is_empty() || b.is_empty()) return false;
  const double* a0 = a.data();
  const double* b0 = b.data();
  return a0 < b0 + b.size() && b0 < a0 + a.size();
}

// Writes the coefficient image of `signal` into r (reassigned only when its size
// differs). r must not share values with signal.
// rows: the x-indices 0 .. rows − 1 of the result that are wanted (W for all); the y pass
// runs on those rows only, the others keep the values of the x pass.
void anisDecompose(const Bank& bank, const CImg<double>& signal, int level, bool normalize,
                   bool frac, double zeta, const char* what, CImg<double>& r, int rows = -1) {
  const int W = signal.width(), H = signal.height();
  checkAnisSide(what, "width", W, level);
  checkAnisSide(what, "height", H, level);
  const double factor = frac ? std::pow(2.0, zeta) : 1.0;
  const double div = normalize ? std::sqrt(static_cast<double>(W) * H) : 0.0;
  std::vector<double>& tile = threadWork().tile;
  tile.resize(std::max(tile.size(), static_cast<size_t>(std::max(W, H)) * kTileLanes));
  // x pass: the rows of the first plane, each written as a column of the transposed
  // result r (H wide, W high: value (i, j) at i + H*j for y-index i, x-index j).
  if (r.width() != H || r.height() != W || r.depth() != 1 || r.spectrum() != 1) r.assign(H, W, 1, 1);
  for (int y0 = 0; y0 < H; y0 += kTileLanes) {
    const int lanes = std::min(kTileLanes, H - y0);
    gatherRows(signal.data() + static_cast<size_t>(y0) * W, W, W, lanes, tile.data());
    analyzeLevels(tile.data(), W, lanes, level, bank, frac, factor);
    scatterCols(tile.data(), W, lanes, r.data() + y0, H);
  }
  // y pass: the rows of r, in place.
  const int wanted = rows < 0 ? W : std::min(rows, W);
  for (int j0 = 0; j0 < wanted; j0 += kTileLanes) {
    const int lanes = std::min(kTileLanes, wanted - j0);
    double* rows = r.data() + static_cast<size_t>(j0) * H;
    gatherRows(rows, H, H, lanes, tile.data());
    analyzeLevels(tile.data(), H, lanes, level, bank, frac, factor);
    scatterRows(tile.data(), H, lanes, rows, H, div, 0);
  }
}

// Writes the W×H plane of the coefficient image `data` into plane (reassigned only
// when its size differs). plane must not share values with data. rows: data's rows
// (x-indices) from `rows` on are zero and not read (W: all are read); their y synthesis,
// zero too, is not computed.
void anisCompose(const Bank& bank, const CImg<double>& data, int level, bool normalize, bool frac,
                 double zeta, const char* what, CImg<double>& plane, int rows = -1) {
  // data is H wide and W high: row j holds the y-transform of x-index j.
  const int H = data.width(), W = data.height();
  checkAnisSide(what, "width", H, level);
  checkAnisSide(what, "height", W, level);
  const double factor = frac ? std::pow(2.0, -zeta) : 1.0;
  const double mul = normalize ? std::sqrt(static_cast<double>(W) * H) : 0.0;
  std::vector<double>& tile = threadWork().tile;
  tile.resize(std::max(tile.size(), static_cast<size_t>(std::max(W, H)) * kTileLanes));
  // y synthesis: the rows of data, each written as a column of the W×H plane.
  if (plane.width() != W || plane.height() != H || plane.depth() != 1 || plane.spectrum() != 1)
    plane.assign(W, H, 1, 1);
  const int used = rows < 0 ? W : std::min(rows, W);
  for (int j0 = 0; j0 < used; j0 += kTileLanes) {
    const int lanes = std::min(kTileLanes, used - j0);
    gatherRows(data.data() + static_cast<size_t>(j0) * H, H, H, lanes, tile.data());
    synthesizeLevels(tile.data(), H, lanes, log2Exact(H) - level, bank, frac, factor);
    scatterCols(tile.data(), H, lanes, plane.data() + j0, W);
  }
  if (used < W)
    for (int y = 0; y < H; ++y)
      std::fill(plane.data() + static_cast<size_t>(y) * W + used,
                plane.data() + static_cast<size_t>(y + 1) * W, 0.0);
  // x synthesis: the rows of the plane, in place.
  for (int y0 = 0; y0 < H; y0 += kTileLanes) {
    const int lanes = std::min(kTileLanes, H - y0);
    double* rows = plane.data() + static_cast<size_t>(y0) * W;
    gatherRows(rows, W, W, lanes, tile.data());
    synthesizeLevels(tile.data(), W, lanes, log2Exact(W) - level, bank, frac, factor);
    scatterRows(tile.data(), W, lanes, rows, W, 0, mul);
  }
}

// Runs `transform` into `out`, or, when `out` shares memory with the input it reads, into a
// fresh image then copied to `out`.
template <class Transform>
void intoResult(const CImg<double>& in, CImg<double>& out, Transform transform) {
  if (!overlaps(out, in)) {
    transform(out);
    return;
  }
  CImg<double> r;
  transform(r);
  out.assign(r);
}

}  // namespace

void Daubechies::anisDecompose2D(const CImg<double>& signal, int level, bool normalize,
                                 CImg<double>& out) const {
  const Bank& bank = threadBank(h, g, hb, gb, hOff, gOff, hbOff, gbOff);
  intoResult(signal, out, [&](CImg<double>& r) {
    anisDecompose(bank, signal, level, normalize, false, 0.0, "anisDecompose2D", r);
  });
}

void Daubechies::anisCompose2D(const CImg<double>& data, int level, bool normalize,
                               CImg<double>& out) const {
  const Bank& bank = threadBank(h, g, hb, gb, hOff, gOff, hbOff, gbOff);
  intoResult(data, out, [&](CImg<double>& r) {
    anisCompose(bank, data, level, normalize, false, 0.0, "anisCompose2D", r);
  });
}

void Daubechies::anisDecompose2D(const CImg<double>& signal, int level, bool normalize, int rows,
                                 CImg<double>& out) const {
  const Bank& bank = threadBank(h, g, hb, gb, hOff, gOff, hbOff, gbOff);
  intoResult(signal, out, [&](CImg<double>& r) {
    anisDecompose(bank, signal, level, normalize, false, 0.0, "anisDecompose2D", r, rows);
  });
}

void Daubechies::anisCompose2D(const CImg<double>& data, int level, bool normalize, int rows,
                               CImg<double>& out) const {
  const Bank& bank = threadBank(h, g, hb, gb, hOff, gOff, hbOff, gbOff);
  intoResult(data, out, [&](CImg<double>& r) {
    anisCompose(bank, data, level, normalize, false, 0.0, "anisCompose2D", r, rows);
  });
}

CImg<double> Daubechies::anisDecompose2D(const CImg<double>& signal, int& level,
                                         bool normalize) const {
  CImg<double> r;
  anisDecompose2D(signal, level, normalize, r);
  return r;
}

CImg<double> Daubechies::anisDecompose2D(const CImg<double>& signal, int& level) const {
  return anisDecompose2D(signal, level, true);
}

CImg<double> Daubechies::anisCompose2D(const CImg<double>& data, int& level, bool normalize) const {
  CImg<double> r;
  anisCompose2D(data, level, normalize, r);
  return r;
}

CImg<double> Daubechies::anisCompose2D(const CImg<double>& data, int& level) const {
  return anisCompose2D(data, level, true);
}

CImg<double> Daubechies::anisDecompose2DFracNormalize(const CImg<double>& signal, int& level,
                                                      double& zeta) const {
  const Bank& bank = threadBank(h, g, hb, gb, hOff, gOff, hbOff, gbOff);
  CImg<double> r;
  anisDecompose(bank, signal, level, true, true, zeta, "anisDecompose2DFracNormalize", r);
  return r;
}

CImg<double> Daubechies::anisCompose2DFracNormalize(const CImg<double>& data, int& level,
                                                    double& zeta) const {
  const Bank& bank = threadBank(h, g, hb, gb, hOff, gOff, hbOff, gbOff);
  CImg<double> r;
  anisCompose(bank, data, level, true, true, zeta, "anisCompose2DFracNormalize", r);
  return r;
}
