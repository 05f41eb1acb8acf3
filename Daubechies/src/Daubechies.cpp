// Daubechies: the wavelet filter bank and its periodic transforms.
#include "Daubechies.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iostream>
#include <vector>

using cimg_library::CImgArgumentException;

// ---- filter bank, 1-D and anisotropic 2-D transforms ----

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
void anisDecompose(const Bank& bank, const CImg<double>& signal, int level, bool normalize,
                   bool frac, double zeta, const char* what, CImg<double>& r) {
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
  for (int j0 = 0; j0 < W; j0 += kTileLanes) {
    const int lanes = std::min(kTileLanes, W - j0);
    double* rows = r.data() + static_cast<size_t>(j0) * H;
    gatherRows(rows, H, H, lanes, tile.data());
    analyzeLevels(tile.data(), H, lanes, level, bank, frac, factor);
    scatterRows(tile.data(), H, lanes, rows, H, div, 0);
  }
}

// Writes the W×H plane of the coefficient image `data` into plane (reassigned only
// when its size differs). plane must not share values with data.
void anisCompose(const Bank& bank, const CImg<double>& data, int level, bool normalize, bool frac,
                 double zeta, const char* what, CImg<double>& plane) {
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
  for (int j0 = 0; j0 < W; j0 += kTileLanes) {
    const int lanes = std::min(kTileLanes, W - j0);
    gatherRows(data.data() + static_cast<size_t>(j0) * H, H, H, lanes, tile.data());
    synthesizeLevels(tile.data(), H, lanes, log2Exact(H) - level, bank, frac, factor);
    scatterCols(tile.data(), H, lanes, plane.data() + j0, W);
  }
  // x synthesis: the rows of the plane, in place.
  for (int y0 = 0; y0 < H; y0 += kTileLanes) {
    const int lanes = std::min(kTileLanes, H - y0);
    double* rows = plane.data() + static_cast<size_t>(y0) * W;
    gatherRows(rows, W, W, lanes, tile.data());
    synthesizeLevels(tile.data(), W, lanes, log2Exact(W) - level, bank, frac, factor);
    scatterRows(tile.data(), W, lanes, rows, W, 0, mul);
  }
}

}  // namespace

void Daubechies::anisDecompose2D(const CImg<double>& signal, int level, bool normalize,
                                 CImg<double>& out) const {
  const Bank& bank = threadBank(h, g, hb, gb, hOff, gOff, hbOff, gbOff);
  if (overlaps(out, signal)) {
    CImg<double> r;
    anisDecompose(bank, signal, level, normalize, false, 0.0, "anisDecompose2D", r);
    out.assign(r);
    return;
  }
  anisDecompose(bank, signal, level, normalize, false, 0.0, "anisDecompose2D", out);
}

void Daubechies::anisCompose2D(const CImg<double>& data, int level, bool normalize,
                               CImg<double>& out) const {
  const Bank& bank = threadBank(h, g, hb, gb, hOff, gOff, hbOff, gbOff);
  if (overlaps(out, data)) {
    CImg<double> r;
    anisCompose(bank, data, level, normalize, false, 0.0, "anisCompose2D", r);
    out.assign(r);
    return;
  }
  anisCompose(bank, data, level, normalize, false, 0.0, "anisCompose2D", out);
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

// ---- end of filter bank, 1-D and anisotropic 2-D transforms ----

// ---- scaling functions, isotropic 2-D transforms, leaders ----

#include <algorithm>
#include <cmath>
#include <iostream>

namespace {

using cimg_library::CImgArgumentException;

// Longest dyadic grid the sampled functions are built on (2^30 values).
const int kMaxLevel = 30;

// The operations below read the filters: an object from the default
// constructor has none.
void requireBank(const Daubechies& wav, const char* op) {
  if (wav.get_nMoments() < 0)
    throw CImgArgumentException(
        "Daubechies::%s(): the object holds no filter bank (default constructor).", op);
}

// Row y of slice z of `im`, as a one-row image.
CImg<double> rowOf(const CImg<double>& im, int y, int z = 0) {
  return CImg<double>(im.data(0, y, z), im.width(), 1, 1, 1);
}

// Writes `row` into row y of slice z of `im`; the lengths must agree.
void setRow(CImg<double>& im, int y, int z, const CImg<double>& row) {
  if (row.width() != im.width())
    throw CImgArgumentException(
        "Daubechies: internal row length mismatch (%d values for a row of %d).", row.width(),
        im.width());
  std::copy(row.data(), row.data() + row.width(), im.data(0, y, z));
}

// (int) log2 n, for n >= 1.
int floorLog2(int n) { return static_cast<int>(std::log2(static_cast<double>(n))); }

// A copy of the first plane and channel of an image.
CImg<double> firstPlane(const CImg<double>& im) {
  if (im.depth() == 1 && im.spectrum() == 1) return im;
  return im.get_crop(0, 0, 0, 0, im.width() - 1, im.height() - 1, 0, 0);
}

// Writes a whole isotropic coefficient list into R as the coefficient mosaic
// (see regroupCoeffPyramid); values that fall outside R are skipped.
void placeMosaic(CImg<double>& R, const CImgList<double>& pyramid) {
  auto put = [&R](int x, int y, double v) {
    if (x >= 0 && x < R.width() && y >= 0 && y < R.height()) R(x, y) = v;
  };
  const CImg<double>& coarse = pyramid[0];
  cimg_forXY(coarse, x, y) put(x, y, coarse(x, y));
  for (unsigned k = 1; k < pyramid.size(); ++k) {
    const CImg<double>& D = pyramid[k];
    const int sx = D.height(), sy = D.width();
    const int ox[3] = {sx, 0, sx}, oy[3] = {0, sy, sy};
    for (int b = 0; b < std::min(3, D.depth()); ++b)
      cimg_forXY(D, p, q) put(ox[b] + q, oy[b] + p, D(p, q, b));
  }
}

// Every row of `im` convolved periodically with f (first value at fOff), in place.
void convolveRows(CImg<double>& im, const CImg<double>& f, int fOff) {
  int r;
  for (int y = 0; y < im.height(); ++y)
    setRow(im, y, 0, Daubechies::convolve(rowOf(im, y), 0, f, fOff, r, 1));
}

// Separable periodic convolution: rows with fx, columns with fy.
CImg<double> convolveSeparable(const CImg<double>& im, const CImg<double>& fx, int fxOff,
                               const CImg<double>& fy, int fyOff) {
  CImg<double> out(im);
  convolveRows(out, fx, fxOff);
  out.transpose();
  convolveRows(out, fy, fyOff);
  return out.transpose();
}

// The samples of a scaling function kept every 2^times values.
CImg<double> decimated(CImg<double> f, int times) {
  for (int i = 0; i < times; ++i) f = Daubechies::decimate(f);
  return f;
}

// Prints the correction of an out-of-range projection level (list forms) and
// returns the level used: 0 ... maxLevel.
int correctProjectionLevel(int level, int maxLevel) {
  if (level < 0) {
    std::cout << "\t /!\\ Impossible projection requested (" << level << "), corrected to " << 0
              << std::endl;
    return 0;
  }
  if (level > maxLevel) {
    std::cout << "\t /!\\ Impossible projection requested (" << level << "), corrected to "
              << maxLevel << std::endl;
    return maxLevel;
  }
  return level;
}

// Checks that images from `from` on form a tree: each twice as long as the one
// before (2-D: twice as wide and twice as high, and at least 3 bands).
void checkTree(const char* op, const CImgList<double>& C, int from, bool twoD) {
  const int n = static_cast<int>(C.size());
  for (int k = from; k < n; ++k) {
    if (twoD && C[k].depth() < 3)
      throw CImgArgumentException("Daubechies::%s(): scale %d has %d bands; 3 are needed.", op, k,
                                  C[k].depth());
    if (k == from) continue;
    const bool ok =
        C[k].width() == 2 * C[k - 1].width() && (!twoD || C[k].height() == 2 * C[k - 1].height());
    if (!ok)
      throw CImgArgumentException(
          "Daubechies::%s(): scale %d (%d x %d) is not twice the size of scale %d (%d x %d) in "
          "every direction.",
          op, k, C[k].width(), C[k].height(), k - 1, C[k - 1].width(), C[k - 1].height());
  }
}

// Checks a position of scale `level` and the shape of the map beside it.
void checkPosition(const char* op, const CImgList<double>& C, int level, int p, int q, int z,
                   bool twoD) {
  if (level < 0 || level >= static_cast<int>(C.size()))
    throw CImgArgumentException("Daubechies::%s(): scale %d outside the list of %u images.", op,
                                level, C.size());
  const CImg<double>& S = C[level];
  const bool inside = twoD
                          ? (p >= 0 && p < S.width() && q >= 0 && q < S.height() && z >= 0 && z < 3)
                          : (q >= 0 && q < S.width());
  if (!inside)
    throw CImgArgumentException("Daubechies::%s(): position outside scale %d (%d x %d).", op, level,
                                S.width(), S.height());
}

void checkMap(const char* op, const CImgList<double>& C, const CImgList<double>& map) {
  bool ok = map.size() >= C.size();
  for (unsigned k = 0; ok && k < C.size(); ++k) ok = map[k].is_sameXYZ(C[k]);
  if (!ok)
    throw CImgArgumentException(
        "Daubechies::%s(): the vanishing map does not have the shapes of the list.", op);
}

// Unchecked recursions of lookBelow1D/2D on a validated tree.
double below1D(const CImgList<double>& C, int level, int q) {
  const CImg<double>& child = C[level + 1];
  if (level + 2 == static_cast<int>(C.size())) return std::max(child[2 * q], child[2 * q + 1]);
  double m = std::max(child[2 * q], below1D(C, level + 1, 2 * q));
  return std::max(m, std::max(child[2 * q + 1], below1D(C, level + 1, 2 * q + 1)));
}

double below2D(const CImgList<double>& C, int level, int p, int q, int z) {
  const CImg<double>& child = C[level + 1];
  const bool last = level + 2 == static_cast<int>(C.size());
  double m = 0;
  bool first = true;
  for (int j = 0; j < 2; ++j)
    for (int i = 0; i < 2; ++i) {
      const int cp = 2 * p + i, cq = 2 * q + j;
      double v = child(cp, cq, z);
      if (!last) v = std::max(v, below2D(C, level + 1, cp, cq, z));
      m = first ? v : std::max(m, v);
      first = false;
    }
  return m;
}

const double kVanish = 1e-15;

double leader1D(const CImgList<double>& C, CImgList<double>& map, int level, int q) {
  const CImg<double>& S = C[level];
  double r = S[q];
  if (q <= 0 || q >= S.width() - 1) {
    map[level][q] = 0;
    return r;
  }
  const bool last = level + 1 == static_cast<int>(C.size());
  if (!last) r = std::max(r, below1D(C, level, q));
  if (!(r >= kVanish)) map[level][q] = 0;
  const double m = std::max(std::max(S[q - 1], r), S[q + 1]);
  if (last) return m;
  return std::max(m, std::max(below1D(C, level, q - 1), below1D(C, level, q + 1)));
}

double leader2D(const CImgList<double>& C, CImgList<double>& map, int level, int p, int q, int z) {
  const CImg<double>& S = C[level];
  double r = S(p, q, z);
  if (p <= 0 || p >= S.width() - 1 || q <= 0 || q >= S.height() - 1) {
    map[level](p, q, z) = 0;
    return r;
  }
  const bool last = level + 1 == static_cast<int>(C.size());
  if (!last) r = std::max(r, below2D(C, level, p, q, z));
  if (!(r >= kVanish)) map[level](p, q, z) = 0;
  double m = r;
  for (int dq = -1; dq <= 1; ++dq)
    for (int dp = -1; dp <= 1; ++dp) {
      if (dp == 0 && dq == 0) continue;
      m = std::max(m, S(p + dp, q + dq, z));
      if (!last) m = std::max(m, below2D(C, level, p + dp, q + dq, z));
    }
  return m;
}

// Moments q_i = i·step − order, step = 2·order/(nVal − 1).
std::vector<double> moments(const char* op, int order, int nVal) {
  if (nVal < 2)
    throw CImgArgumentException("Daubechies::%s(): nVal = %d; at least 2 moments are needed.", op,
                                nVal);
  const double step = 2.0 * order / (nVal - 1);
  std::vector<double> q(nVal);
  for (int i = 0; i < nVal; ++i) q[i] = i * step - order;
  return q;
}

}  // namespace

// Scaling functions and wavelets ------------------------------------------------

CImg<double> Daubechies::phi(int totLvl, int resLvl, int n) const {
  requireBank(*this, "phi");
  if (resLvl < 0 || resLvl > totLvl || totLvl > kMaxLevel || n < 0 || n >= (1 << resLvl))
    throw CImgArgumentException(
        "Daubechies::phi(): needs 0 <= resLvl <= totLvl <= %d and 0 <= n < 2^resLvl (got totLvl "
        "%d, resLvl %d, "
        "n %d).",
        kMaxLevel, totLvl, resLvl, n);
  const int nL = totLvl - resLvl;
  CImgList<double> list(nL + 1);
  list[0].assign(1 << resLvl, 1, 1, 1, 0.0);
  for (int k = 1; k <= nL; ++k) list[k].assign(1 << (resLvl + k - 1), 1, 1, 1, 0.0);
  list[0][n] = 1;
  int off;
  return compose1D(list, off, nL, 1) *= std::sqrt(static_cast<double>(1 << totLvl));
}

CImg<double> Daubechies::psi(int totLvl, int resLvl, int n) const {
  requireBank(*this, "psi");
  if (resLvl < 0 || resLvl >= totLvl || totLvl > kMaxLevel || n < 0 || n >= (1 << resLvl))
    throw CImgArgumentException(
        "Daubechies::psi(): needs 0 <= resLvl < totLvl <= %d and 0 <= n < 2^resLvl (got totLvl %d, "
        "resLvl %d, "
        "n %d).",
        kMaxLevel, totLvl, resLvl, n);
  const int nL = totLvl - resLvl;
  CImgList<double> list(nL + 1);
  list[0].assign(1 << resLvl, 1, 1, 1, 0.0);
  for (int k = 1; k <= nL; ++k) list[k].assign(1 << (resLvl + k - 1), 1, 1, 1, 0.0);
  list[1][n] = 1;
  int off;
  return compose1D(list, off, nL, 1) *= std::sqrt(static_cast<double>(1 << totLvl));
}

void Daubechies::listWavelets(CImgList<double>& Phi, CImgList<double>& Psi, int nLevel) const {
  requireBank(*this, "listWavelets");
  if (nLevel < 1 || nLevel > kMaxLevel)
    throw CImgArgumentException("Daubechies::listWavelets(): nLevel %d outside 1 ... %d.", nLevel,
                                kMaxLevel);
  const int dim = 1 << nLevel;
  CImgList<double> phis(nLevel), psis(nLevel);
  for (int c = 0; c < nLevel; ++c) {
    phis[c].assign(dim, 1 << c);
    psis[c].assign(dim, 1 << c);
    for (int k = 0; k < (1 << c); ++k) {
      setRow(phis[c], k, 0, phi(nLevel, c, k));
      setRow(psis[c], k, 0, psi(nLevel, c, k));
    }
  }
  Phi.swap(phis);
  Psi.swap(psis);
}

CImg<double> Daubechies::wFunc(int& Roffset, int level, int func) const {
  requireBank(*this, "wFunc");
  if (level < 1 || level > kMaxLevel)
    throw CImgArgumentException("Daubechies::wFunc(): level %d outside 1 ... %d.", level,
                                kMaxLevel);
  CImgList<double> list(level + 1, 1, 1, 1, 1, 0.0);
  if (func == 1) list[1][0] = 1;
  if (func == 0) list[0][0] = 1;
  return compose1D(list, Roffset, level, 0) *= std::sqrt(static_cast<double>(1 << level));
}

// Interpolation ----------------------------------------------------------------

CImg<double> Daubechies::interp1D(const CImg<double>& In) const {
  requireBank(*this, "interp1D");
  const int N = In.width();
  if (N == 0) return CImg<double>();
  const CImg<double> row = rowOf(firstPlane(In), 0);
  int r;
  const CImg<double> t = convolve(row, 0, hi, hiOff, r, 1);
  CImg<double> out(2 * N, 1, 1, 1);
  for (int i = 0; i < N; ++i) {
    out[2 * i] = row[i];
    out[2 * i + 1] = t[i];
  }
  return out;
}

CImg<double> Daubechies::interp2D(const CImg<double>& In) const {
  requireBank(*this, "interp2D");
  if (In.is_empty()) return CImg<double>();
  const CImg<double> plane = firstPlane(In);
  const int W = plane.width(), H = plane.height();
  CImg<double> out(2 * W, 2 * H, 1, 1, 0.0);
  for (int y = 0; y < H; ++y) setRow(out, 2 * y, 0, interp1D(rowOf(plane, y)));
  out.transpose();
  for (int x = 0; x < out.height(); ++x) setRow(out, x, 0, interp1D(decimate(rowOf(out, x))));
  return out.transpose();
}

CImg<double> Daubechies::diagInterp2D(const CImg<double>& In) const {
  requireBank(*this, "diagInterp2D");
  if (In.is_empty()) return CImg<double>();
  return convolveSeparable(firstPlane(In), hi, hiOff, hi, hiOff);
}

CImg<double> Daubechies::diagTranspInterp2D(const CImg<double>& In) const {
  requireBank(*this, "diagTranspInterp2D");
  if (In.is_empty()) return CImg<double>();
  return convolveSeparable(firstPlane(In), hib, hibOff, hib, hibOff);
}

// Isotropic 2-D transforms -------------------------------------------------------

CImgList<double> Daubechies::allocCoeffs(int width, int height, int& level) {
  if (width < 1 || height < 1)
    throw CImgArgumentException("Daubechies::allocCoeffs(): empty image (%d x %d).", width, height);
  const int nw = floorLog2(width), nh = floorLog2(height), nmax = std::min(nw, nh);
  if (level > nw || level > nh) {
    std::cout << "\t /!\\ Too many decomposition requested (" << level << "), corrected to " << nmax
              << std::endl;
    level = nmax;
  } else if (level < 0) {
    std::cout << "\t /!\\ Impossible decomposition requested (" << level << "), corrected to " << 0
              << std::endl;
    level = 0;
  }
  CImgList<double> list(level + 1);
  for (int s = 1; s <= level; ++s) list[level + 1 - s].assign(height >> s, width >> s, 3, 1, 0.0);
  list[0].assign(width >> level, height >> level, 1, 1, 0.0);
  return list;
}

CImgList<double> Daubechies::decompose2D(const CImg<double>& signal, int& level) const {
  requireBank(*this, "decompose2D");
  const int W = signal.width(), H = signal.height();
  CImgList<double> list = allocCoeffs(W, H, level);
  if (W % (1 << level) || H % (1 << level))
    throw CImgArgumentException(
        "Daubechies::decompose2D(): %d x %d cannot take %d analysis steps (sides must be "
        "multiples of 2^level).",
        W, H, level);
  CImg<double> A = firstPlane(signal);
  int cw = W, ch = H;
  for (int s = 1; s <= level; ++s) {
    CImg<double>& D = list[level + 1 - s];
    cw >>= 1;
    CImg<double> X(cw, ch), Y(cw, ch);
    for (int y = 0; y < ch; ++y) {
      const CImgList<double> ad = stepDown(rowOf(A, y));
      setRow(X, y, 0, ad[0]);
      setRow(Y, y, 0, ad[1]);
    }
    X.transpose();
    Y.transpose();
    ch >>= 1;
    A.assign(ch, cw);
    for (int i = 0; i < cw; ++i) {
      const CImgList<double> x = stepDown(rowOf(X, i)), y = stepDown(rowOf(Y, i));
      setRow(A, i, 0, x[0]);
      setRow(D, i, 0, x[1]);
      setRow(D, i, 1, y[0]);
      setRow(D, i, 2, y[1]);
    }
    A.transpose();
  }
  list[0] = A;
  return list;
}

CImg<double> Daubechies::compose2D(const CImgList<double>& data, int level) const {
  requireBank(*this, "compose2D");
  if (data.size() == 0 || level < 0 || level > static_cast<int>(data.size()) - 1)
    throw CImgArgumentException(
        "Daubechies::compose2D(): level %d needs %d detail images; the list has %d.", level, level,
        static_cast<int>(data.size()) - 1);
  CImg<double> R = firstPlane(data[0]);
  int w = R.width(), h = R.height();
  for (int k = 1; k <= level; ++k) {
    const CImg<double>& D = data[k];
    if (D.width() != h || D.height() != w || D.depth() < 3)
      throw CImgArgumentException(
          "Daubechies::compose2D(): detail image %d is %d x %d x %d; %d x %d x 3 expected.", k,
          D.width(), D.height(), D.depth(), h, w);
    R.transpose();
    CImg<double> X(2 * h, w), Y(2 * h, w);
    int off;
    for (int i = 0; i < w; ++i) {
      setRow(X, i, 0, stepUp(rowOf(R, i), 0, rowOf(D, i, 0), 0, off, 1));
      setRow(Y, i, 0, stepUp(rowOf(D, i, 1), 0, rowOf(D, i, 2), 0, off, 1));
    }
    X.transpose();
    Y.transpose();
    R.assign(2 * w, 2 * h);
    for (int j = 0; j < 2 * h; ++j) setRow(R, j, 0, stepUp(rowOf(X, j), 0, rowOf(Y, j), 0, off, 1));
    w *= 2;
    h *= 2;
  }
  return R;
}

CImg<double> Daubechies::coarseCompose2D(const CImg<double>& coarse, int level) const {
  requireBank(*this, "coarseCompose2D");
  if (level < 0)
    throw CImgArgumentException("Daubechies::coarseCompose2D(): negative level %d.", level);
  CImg<double> R = firstPlane(coarse);
  int off;
  for (int s = 0; s < level; ++s) {
    R.transpose();
    CImg<double> T(2 * R.width(), R.height());
    for (int i = 0; i < R.height(); ++i) setRow(T, i, 0, coarseStepUp(rowOf(R, i), 0, off, 1));
    T.transpose();
    R.assign(2 * T.width(), T.height());
    for (int j = 0; j < T.height(); ++j) setRow(R, j, 0, coarseStepUp(rowOf(T, j), 0, off, 1));
  }
  return R;
}

CImgList<double> Daubechies::image2coeff1D(const CImg<double>& image, int level) const {
  if (image.is_empty()) throw CImgArgumentException("Daubechies::image2coeff1D(): empty signal.");
  return decompose1D(image / std::sqrt(static_cast<double>(image.width())), level);
}

CImgList<double> Daubechies::image2coeff2D(const CImg<double>& image, int level) const {
  if (image.is_empty()) throw CImgArgumentException("Daubechies::image2coeff2D(): empty image.");
  int localLevel = level;
  return decompose2D(image / std::sqrt(static_cast<double>(image.size())), localLevel);
}

CImg<double> Daubechies::coeff2image1D(const CImgList<double>& coeff, int level) const {
  return projection1D(coeff, static_cast<int>(coeff.size()) - 1 - level);
}

CImg<double> Daubechies::coeff2image2D(const CImgList<double>& coeff, int level) const {
  return projection2D(coeff, static_cast<int>(coeff.size()) - 1 - level);
}

CImg<double> Daubechies::coarseCoeff2image2D(const CImgList<double>& coeff, int level,
                                             int detailLimit) const {
  CImg<double> R = coarseCompose2D(compose2D(coeff, detailLimit), level - detailLimit);
  return R *= std::sqrt(static_cast<double>(R.size()));
}

CImg<double> Daubechies::projection1D(const CImg<double>& In, int level) const {
  if (level < 1) return In;
  requireBank(*this, "projection1D");
  const int N = In.width();
  const int J = N > 0 ? floorLog2(N) : -1;
  if (level > J)
    throw CImgArgumentException(
        "Daubechies::projection1D(): level %d exceeds log2 of the %d values.", level, N);
  const CImg<double> c = image2coeff1D(In, level)[0];
  const CImg<double> f = decimated(phi(J, J - level, 0), level);
  int r;
  return convolve(c, 0, f, 0, r, 1);
}

CImg<double> Daubechies::projection1D(const CImgList<double>& cIn, int level) const {
  requireBank(*this, "projection1D");
  const int n = static_cast<int>(cIn.size());
  if (n == 0 || cIn[0].is_empty() || level < 0 || level > n - 1)
    throw CImgArgumentException(
        "Daubechies::projection1D(): level %d outside 0 ... %d for a list of %d images.", level,
        n - 1, n);
  int off;
  CImg<double> A = compose1D(cIn, off, n - 1 - level, 1);
  if (level < 1) return A *= std::sqrt(static_cast<double>(A.width()));
  const int J = floorLog2(cIn[0].width()) + n - 1;
  const CImg<double> f = decimated(phi(J, J - level, 0), level);
  int r;
  return convolve(A, 0, f, 0, r, 1);
}

CImg<double> Daubechies::projection2D(const CImg<double>& In, int level) const {
  if (In.is_empty()) throw CImgArgumentException("Daubechies::projection2D(): empty image.");
  const int nw = floorLog2(In.width()), nh = floorLog2(In.height());
  if (level > nw || level > nh) {
    const int nmax = std::min(nw, nh);
    std::cout << "\t /!\\ Impossible projection requested (" << level << "), corrected to " << nmax
              << std::endl;
    level = nmax;
  } else if (level < 0) {
    std::cout << "\t /!\\ Impossible projection requested (" << level << "), corrected to 0."
              << std::endl;
    return In;
  }
  if (level < 1) return In;
  const CImg<double> K = image2coeff2D(In, level)[0];
  return convolveSeparable(K, decimated(phi(nw, nw - level, 0), level), 0,
                           decimated(phi(nh, nh - level, 0), level), 0);
}

CImg<double> Daubechies::projection2D(const CImgList<double>& cIn, int level) const {
  const int n = static_cast<int>(cIn.size());
  if (n == 0 || cIn[0].is_empty())
    throw CImgArgumentException("Daubechies::projection2D(): empty coefficient list.");
  level = correctProjectionLevel(level, n - 1);
  CImg<double> A = compose2D(cIn, n - 1 - level);
  if (level < 1) return A *= std::sqrt(static_cast<double>(A.size()));
  const int jw = floorLog2(cIn[0].width()) + n - 1, jh = floorLog2(cIn[0].height()) + n - 1;
  return convolveSeparable(A, decimated(phi(jw, jw - level, 0), level), 0,
                           decimated(phi(jh, jh - level, 0), level), 0);
}

CImg<double> Daubechies::niceView(const CImg<double>& In, int level) const {
  const int asked = level;
  CImgList<double> coeff = image2coeff2D(In, level);
  const int details = static_cast<int>(coeff.size()) - 1;
  // An out-of-range level is reported a second time, as the coefficient-list
  // projection of the same request reports it.
  if (asked < 0 || asked > details) correctProjectionLevel(asked, details);
  for (CImg<double>& c : coeff) c.normalize(0, 255);  // each image as a whole, all its bands
  CImg<double> out(In.width(), In.height(), 1, 1, -1000.0);
  placeMosaic(out, coeff);
  return out;
}

CImg<double> Daubechies::regroupCoeffPyramid(const CImgList<double>& pyramid) {
  if (pyramid.size() == 0) return CImg<double>();
  CImg<double> R(2 * pyramid.back().height(), 2 * pyramid.back().width(), 1, 1, 0.0);
  placeMosaic(R, pyramid);
  return R;
}

CImg<double> Daubechies::iso2DWavSpectrum(const CImgList<double>& coeffs) const {
  const int n = static_cast<int>(coeffs.size());
  CImg<double> out(n, 2, 1, 1, 0.0);
  for (int s = 1; s < n; ++s) {
    double e = 0;
    cimg_foroff(coeffs[s], i) e += coeffs[s][i] * coeffs[s][i];
    out(s, 0) = std::ldexp(1.0, s - 1);
    out(s, 1) = 0.5 * e;
  }
  return out;
}

// Wavelet leaders and structure functions ----------------------------------------

double Daubechies::lookBelow1D(const CImgList<double>& Coeffs, int level, int q) {
  checkPosition("lookBelow1D", Coeffs, level, 0, q, 0, false);
  if (level + 1 >= static_cast<int>(Coeffs.size()))
    throw CImgArgumentException("Daubechies::lookBelow1D(): scale %d has no finer scale below it.",
                                level);
  checkTree("lookBelow1D", Coeffs, level, false);
  return below1D(Coeffs, level, q);
}

double Daubechies::lookBelow2D(const CImgList<double>& Coeffs, int level, int p, int q, int z) {
  checkPosition("lookBelow2D", Coeffs, level, p, q, z, true);
  if (level + 1 >= static_cast<int>(Coeffs.size()))
    throw CImgArgumentException("Daubechies::lookBelow2D(): scale %d has no finer scale below it.",
                                level);
  checkTree("lookBelow2D", Coeffs, level, true);
  return below2D(Coeffs, level, p, q, z);
}

double Daubechies::findLeaders1D(const CImgList<double>& Coeffs, CImgList<double>& vanishMap,
                                 int level, int q) {
  checkPosition("findLeaders1D", Coeffs, level, 0, q, 0, false);
  checkTree("findLeaders1D", Coeffs, level, false);
  checkMap("findLeaders1D", Coeffs, vanishMap);
  return leader1D(Coeffs, vanishMap, level, q);
}

double Daubechies::findLeaders2D(const CImgList<double>& Coeffs, CImgList<double>& vanishMap,
                                 int level, int p, int q, int z) {
  checkPosition("findLeaders2D", Coeffs, level, p, q, z, true);
  checkTree("findLeaders2D", Coeffs, level, true);
  checkMap("findLeaders2D", Coeffs, vanishMap);
  return leader2D(Coeffs, vanishMap, level, p, q, z);
}

CImgList<double> Daubechies::get_Leaders1D(const CImgList<double>& wavCoeffs,
                                           CImgList<double>& vanishMap, int startLevel) {
  const int n = static_cast<int>(wavCoeffs.size());
  if (startLevel < 0 || startLevel > n)
    throw CImgArgumentException("Daubechies::get_Leaders1D(): startLevel %d outside 0 ... %d.",
                                startLevel, n);
  checkTree("get_Leaders1D", wavCoeffs, startLevel, false);
  const int R = n - startLevel;
  CImgList<double> A(R), result(R), map(R);
  for (int k = 0; k < R; ++k) {
    A[k] = wavCoeffs[startLevel + k].get_shared_row(0).get_abs();
    result[k].assign(A[k].width(), 1, 1, 1, 0.0);
    map[k].assign(A[k].width(), 1, 1, 1, 1.0);
  }
  for (int k = 0; k < R; ++k) {
    std::cout << "+++ scale " << k + startLevel << std::endl;
    for (int q = 0; q < A[k].width(); ++q) result[k][q] = leader1D(A, map, k, q);
  }
  vanishMap.swap(map);
  return result;
}

CImgList<double> Daubechies::get_Leaders2D(const CImgList<double>& wavCoeffs,
                                           CImgList<double>& vanishMap, int startLevel) {
  const int n = static_cast<int>(wavCoeffs.size());
  if (startLevel < 0 || startLevel > n)
    throw CImgArgumentException("Daubechies::get_Leaders2D(): startLevel %d outside 0 ... %d.",
                                startLevel, n);
  checkTree("get_Leaders2D", wavCoeffs, startLevel, true);
  const int R = n - startLevel;
  CImgList<double> A(R), result(R), map(R);
  for (int k = 0; k < R; ++k) {
    A[k] = wavCoeffs[startLevel + k].get_slices(0, 2).get_shared_channel(0).get_abs();
    result[k].assign(A[k].width(), A[k].height(), 3, 1, 0.0);
    map[k].assign(A[k].width(), A[k].height(), 3, 1, 1.0);
  }
  std::cout << "++++>> scales " << std::flush;
  for (int k = 0; k < R; ++k) {
    std::cout << k + startLevel << " / " << std::flush;
    for (int p = 0; p < A[k].width(); ++p)
      for (int q = 0; q < A[k].height(); ++q)
        for (int z = 0; z < 3; ++z) result[k](p, q, z) = leader2D(A, map, k, p, q, z);
  }
  std::cout << std::endl;
  vanishMap.swap(map);
  return result;
}

Daubechies::StructFunc Daubechies::get_StructFunc1D(const CImgList<double>& Coeffs,
                                                    const CImgList<double>& vanishMap, int order,
                                                    int nVal) {
  const std::vector<double> q = moments("get_StructFunc1D", order, nVal);
  checkMap("get_StructFunc1D", Coeffs, vanishMap);
  const int nScales = static_cast<int>(Coeffs.size());
  StructFunc S(nVal, std::vector<double>(nScales, 0.0));
  for (int j = 0; j < nScales; ++j) {
    const CImg<double>& C = Coeffs[j];
    for (int i = 0; i < nVal; ++i) {
      const CImg<double> P = C.get_pow(q[i]);
      double sum = 0;
      for (int l = 0; l < C.width(); ++l)
        if (vanishMap[j][l] != 0) sum += P[l];
      S[i][j] = sum / C.size();
    }
  }
  return S;
}

Daubechies::StructFunc Daubechies::get_StructFunc2D(const CImgList<double>& Coeffs,
                                                    const CImgList<double>& vanishMap, int order,
                                                    int nVal, int type) {
  const std::vector<double> q = moments("get_StructFunc2D", order, nVal);
  checkMap("get_StructFunc2D", Coeffs, vanishMap);
  const int nScales = static_cast<int>(Coeffs.size());
  for (int j = 0; j < nScales; ++j)
    if (type < 0 || type >= Coeffs[j].depth())
      throw CImgArgumentException(
          "Daubechies::get_StructFunc2D(): band %d outside scale %d of %d bands.", type, j,
          Coeffs[j].depth());
  StructFunc S(nVal, std::vector<double>(nScales, 0.0));
  for (int j = 0; j < nScales; ++j) {
    const CImg<double> band = Coeffs[j].get_shared_slice(type);
    const CImg<double> mask = vanishMap[j].get_shared_slice(type);
    const double count = static_cast<double>(band.width()) * band.height();
    for (int i = 0; i < nVal; ++i) {
      const CImg<double> P = band.get_pow(q[i]);
      double sum = 0;
      cimg_foroff(P, l) if (mask[l] != 0) sum += P[l];
      S[i][j] = sum / count;
    }
  }
  return S;
}

// ---- end of scaling functions, isotropic 2-D transforms, leaders ----
