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

typedef double v2d __attribute__((vector_size(16)));

inline v2d load2(const double* p) {
  v2d v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline void store2(double* p, v2d v) { std::memcpy(p, &v, sizeof v); }

// out[l] = sum_j f[j] * rows[j][l] (accumulated from 0 in increasing j), and, when
// `accumulate` is set, out[l] = out[l] + that sum instead.
void filterRows(double* out, int lanes, const double* const* rows, const double* f, int L,
                bool accumulate) {
  int l = 0;
  for (; l + 16 <= lanes; l += 16) {
    v2d a0 = {0.0, 0.0}, a1 = a0, a2 = a0, a3 = a0, a4 = a0, a5 = a0, a6 = a0, a7 = a0;
    for (int j = 0; j < L; ++j) {
      const v2d c = {f[j], f[j]};
      const double* p = rows[j] + l;
      a0 += c * load2(p);
      a1 += c * load2(p + 2);
      a2 += c * load2(p + 4);
      a3 += c * load2(p + 6);
      a4 += c * load2(p + 8);
      a5 += c * load2(p + 10);
      a6 += c * load2(p + 12);
      a7 += c * load2(p + 14);
    }
    double* o = out + l;
    if (accumulate) {
      a0 = load2(o) + a0;
      a1 = load2(o + 2) + a1;
      a2 = load2(o + 4) + a2;
      a3 = load2(o + 6) + a3;
      a4 = load2(o + 8) + a4;
      a5 = load2(o + 10) + a5;
      a6 = load2(o + 12) + a6;
      a7 = load2(o + 14) + a7;
    }
    store2(o, a0);
    store2(o + 2, a1);
    store2(o + 4, a2);
    store2(o + 6, a3);
    store2(o + 8, a4);
    store2(o + 10, a5);
    store2(o + 12, a6);
    store2(o + 14, a7);
  }
  for (; l + 2 <= lanes; l += 2) {
    v2d a = {0.0, 0.0};
    for (int j = 0; j < L; ++j) {
      const v2d c = {f[j], f[j]};
      a += c * load2(rows[j] + l);
    }
    if (accumulate) a = load2(out + l) + a;
    store2(out + l, a);
  }
  for (; l < lanes; ++l) {
    double a = 0.0;
    for (int j = 0; j < L; ++j) a += f[j] * rows[j][l];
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

// Work space of one multilevel transform of `lanes` signals of N values, made once
// per call and reused by every level.
struct Work {
  std::vector<double> scratch;        // N * lanes: the level's output
  std::vector<const double*> rows;    // row pointers of one output value
  std::vector<int> wrap;              // periodic index of positions tmin ... tmax
  int tmin = 0;
  Work(int N, int lanes, int L, int maxAbsOff)
      : scratch(static_cast<size_t>(N) * lanes), rows(L > 0 ? L : 1) {
    const int margin = L + maxAbsOff + 4;
    tmin = -margin;
    wrap.resize(static_cast<size_t>(N) + 2 * margin + 1);
  }
  // Fills the table for period n (n <= N) over the positions tmin ... n - tmin, which
  // cover every tap of every output of a level of n values.
  void setPeriod(int n) {
    const size_t count = std::min(wrap.size(), static_cast<size_t>(n - 2 * tmin + 1));
    int v = wrapIndex(tmin, n);
    for (size_t t = 0; t < count; ++t) {
      wrap[t] = v;
      if (++v == n) v = 0;
    }
  }
  int at(int t) const { return wrap[t - tmin]; }
};

int maxAbsOffset(const Bank& b) {
  return std::max({std::abs(b.hbOff), std::abs(b.gbOff), std::abs(b.hOff), std::abs(b.gOff)});
}

// `level` periodic analysis steps of the pyramid layout on `lanes` signals of N
// values held in buf (N a multiple of 2^level). After each step the n values just
// written are multiplied by `factor` when `scale` is set.
void analyzeLevels(double* buf, int N, int lanes, int level, const Bank& bank, bool scale,
                   double factor) {
  if (level <= 0 || N <= 0 || lanes <= 0) return;
  Work w(N, lanes, bank.L, maxAbsOffset(bank));
  double* out = w.scratch.data();
  const int L = bank.L;
  for (int s = 0; s < level; ++s) {
    const int n = N >> s, half = n / 2;
    w.setPeriod(n);
    for (int k = 0; k < half; ++k) {
      // approximation[k] = sum_j hb[j] * a[2k - hbOff - j]
      for (int j = 0; j < L; ++j)
        w.rows[j] = buf + static_cast<size_t>(w.at(2 * k - bank.hbOff - j)) * lanes;
      filterRows(out + static_cast<size_t>(k) * lanes, lanes, w.rows.data(), bank.hb, L, false);
      // detail[k] = sum_j gb[j] * a[2k - gbOff - j]
      for (int j = 0; j < L; ++j)
        w.rows[j] = buf + static_cast<size_t>(w.at(2 * k - bank.gbOff - j)) * lanes;
      filterRows(out + static_cast<size_t>(half + k) * lanes, lanes, w.rows.data(), bank.gb, L,
                 false);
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
void synthesizeLevels(double* buf, int N, int lanes, int Clevel, const Bank& bank, bool scale,
                      double factor) {
  if (N <= 0 || lanes <= 0) return;
  const int steps = log2Exact(N) - Clevel;
  if (scale)
    for (int k = 0; k < steps; ++k) {
      const size_t count = static_cast<size_t>(N >> k) * lanes;
      for (size_t t = 0; t < count; ++t) buf[t] *= factor;
    }
  if (steps <= 0) return;
  Work w(N, lanes, bank.L, maxAbsOffset(bank));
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
      const int hBase = (p - bank.hOff - bank.hFirst[e]) / 2;
      for (size_t i = 0; i < hs.size(); ++i)
        w.rows[i] = approx + static_cast<size_t>(w.at(hBase - static_cast<int>(i))) * lanes;
      filterRows(o, lanes, w.rows.data(), hs.data(), static_cast<int>(hs.size()), false);
      const std::vector<double>& gs = bank.gSub[e];
      const int gBase = (p - bank.gOff - bank.gFirst[e]) / 2;
      for (size_t i = 0; i < gs.size(); ++i)
        w.rows[i] = detail + static_cast<size_t>(w.at(gBase - static_cast<int>(i))) * lanes;
      filterRows(o, lanes, w.rows.data(), gs.data(), static_cast<int>(gs.size()), true);
    }
    std::memcpy(buf, out, static_cast<size_t>(2 * m) * lanes * sizeof(double));
  }
}

// Rows of an image are transformed in tiles of this many rows, turned so that the
// rows become lanes.
constexpr int kTileLanes = 16;

// Applies `transform(tile, lanes)` to every row of the W×H plane `src` (row stride W)
// and writes the result rows to `dst` (may equal src), each value times `mul` when
// `scaleOut` is set.
template <class Transform>
void transformRows(const double* src, double* dst, int W, int H, Transform transform,
                   bool scaleOut, double mul) {
  std::vector<double> tile(static_cast<size_t>(W) * kTileLanes);
  for (int y0 = 0; y0 < H; y0 += kTileLanes) {
    const int lanes = std::min(kTileLanes, H - y0);
    for (int b = 0; b < lanes; ++b) {
      const double* row = src + static_cast<size_t>(y0 + b) * W;
      for (int x = 0; x < W; ++x) tile[static_cast<size_t>(x) * lanes + b] = row[x];
    }
    transform(tile.data(), lanes);
    for (int b = 0; b < lanes; ++b) {
      double* row = dst + static_cast<size_t>(y0 + b) * W;
      if (scaleOut)
        for (int x = 0; x < W; ++x) row[x] = tile[static_cast<size_t>(x) * lanes + b] * mul;
      else
        for (int x = 0; x < W; ++x) row[x] = tile[static_cast<size_t>(x) * lanes + b];
    }
  }
}

// dst (H wide, W high) = transpose of src (W wide, H high), each value divided by
// `div` when `scaleOut` is set. Blocked so that both sides stay in cache.
void transposeInto(const double* src, int W, int H, double* dst, bool scaleOut, double div) {
  constexpr int B = 32;
  for (int y0 = 0; y0 < H; y0 += B)
    for (int x0 = 0; x0 < W; x0 += B) {
      const int y1 = std::min(H, y0 + B), x1 = std::min(W, x0 + B);
      for (int x = x0; x < x1; ++x) {
        double* d = dst + static_cast<size_t>(x) * H;
        if (scaleOut)
          for (int y = y0; y < y1; ++y) d[y] = src[static_cast<size_t>(y) * W + x] / div;
        else
          for (int y = y0; y < y1; ++y) d[y] = src[static_cast<size_t>(y) * W + x];
      }
    }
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
    std::cout << "[" << hOff + k << "] " << h[k] << "\t[" << gOff + k << "] " << g[k]
              << std::endl;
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
    throw CImgArgumentException("Daubechies::stepDownI(): the signal has %d values; an even "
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
    throw CImgArgumentException("Daubechies::compose1D(): level %d needs %d bands, the list "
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

Bank makeBank(const CImg<double>& h, const CImg<double>& g, const CImg<double>& hb,
              const CImg<double>& gb, int hOff, int gOff, int hbOff, int gbOff) {
  Bank b;
  b.hb = hb.data();
  b.gb = gb.data();
  b.L = h.width();
  b.hbOff = hbOff;
  b.gbOff = gbOff;
  b.hOff = hOff;
  b.gOff = gOff;
  splitPolyphase(h, hOff, b.hSub, b.hFirst);
  splitPolyphase(g, gOff, b.gSub, b.gFirst);
  return b;
}

void checkDecompose1DI(int N, int level) {
  if (level < 0)
    throw CImgArgumentException("Daubechies::decompose1DI(): negative level %d.", level);
  if (!divisibleByLevels(N, level))
    throw CImgArgumentException("Daubechies::decompose1DI(): %d values cannot take %d "
                                "analysis steps (a multiple of 2^%d is needed).",
                                N, level, level);
}

void checkCompose1DI(int N, int Clevel) {
  if (Clevel < 0 || !isPowerOfTwo(N) || Clevel > log2Exact(N))
    throw CImgArgumentException("Daubechies::compose1DI(): %d values with a coarsest level "
                                "of %d (a power of two of at least 2^Clevel, Clevel >= 0, "
                                "is needed).",
                                N, Clevel);
}

// Side of an anisotropic transform: a power of two of at least 2^level.
void checkAnisSide(const char* what, const char* side, int n, int level) {
  if (level < 0) throw CImgArgumentException("Daubechies::%s(): negative level %d.", what, level);
  if (!isPowerOfTwo(n) || log2Exact(n) < level)
    throw CImgArgumentException("Daubechies::%s(): %s %d is not a power of two of at least "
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
// every column, and the result transposed (H wide, W high). The x pass runs on row
// tiles, the y pass on whole image rows as lanes; both keep the per-value order of
// operations of the row-by-row form.

namespace {

CImg<double> anisDecompose(const Bank& bank, const CImg<double>& signal, int level,
                           bool normalize, bool frac, double zeta, const char* what) {
  const int W = signal.width(), H = signal.height();
  checkAnisSide(what, "width", W, level);
  checkAnisSide(what, "height", H, level);
  const double factor = frac ? std::pow(2.0, zeta) : 1.0;
  CImg<double> plane(W, H, 1, 1);
  transformRows(
      signal.data(), plane.data(), W, H,
      [&](double* tile, int lanes) { analyzeLevels(tile, W, lanes, level, bank, frac, factor); },
      false, 1.0);
  analyzeLevels(plane.data(), H, W, level, bank, frac, factor);
  CImg<double> r(H, W, 1, 1);
  transposeInto(plane.data(), W, H, r.data(), normalize, std::sqrt(static_cast<double>(W) * H));
  return r;
}

CImg<double> anisCompose(const Bank& bank, const CImg<double>& data, int level, bool normalize,
                         bool frac, double zeta, const char* what) {
  // data is H wide and W high.
  const int H = data.width(), W = data.height();
  checkAnisSide(what, "width", H, level);
  checkAnisSide(what, "height", W, level);
  const double factor = frac ? std::pow(2.0, -zeta) : 1.0;
  CImg<double> plane(W, H, 1, 1);
  transposeInto(data.data(), H, W, plane.data(), false, 1.0);
  // y synthesis (the rows of data) on whole rows of the plane as lanes, then x synthesis.
  synthesizeLevels(plane.data(), H, W, log2Exact(H) - level, bank, frac, factor);
  const double s = std::sqrt(static_cast<double>(W) * H);
  transformRows(
      plane.data(), plane.data(), W, H,
      [&](double* tile, int lanes) {
        synthesizeLevels(tile, W, lanes, log2Exact(W) - level, bank, frac, factor);
      },
      normalize, s);
  return plane;
}

}  // namespace

CImg<double> Daubechies::anisDecompose2D(const CImg<double>& signal, int& level,
                                         bool normalize) const {
  const Bank bank = makeBank(h, g, hb, gb, hOff, gOff, hbOff, gbOff);
  return anisDecompose(bank, signal, level, normalize, false, 0.0, "anisDecompose2D");
}

CImg<double> Daubechies::anisDecompose2D(const CImg<double>& signal, int& level) const {
  return anisDecompose2D(signal, level, true);
}

CImg<double> Daubechies::anisCompose2D(const CImg<double>& data, int& level, bool normalize) const {
  const Bank bank = makeBank(h, g, hb, gb, hOff, gOff, hbOff, gbOff);
  return anisCompose(bank, data, level, normalize, false, 0.0, "anisCompose2D");
}

CImg<double> Daubechies::anisCompose2D(const CImg<double>& data, int& level) const {
  return anisCompose2D(data, level, true);
}

CImg<double> Daubechies::anisDecompose2DFracNormalize(const CImg<double>& signal, int& level,
                                                      double& zeta) const {
  const Bank bank = makeBank(h, g, hb, gb, hOff, gOff, hbOff, gbOff);
  return anisDecompose(bank, signal, level, true, true, zeta,
                       "anisDecompose2DFracNormalize");
}

CImg<double> Daubechies::anisCompose2DFracNormalize(const CImg<double>& data, int& level,
                                                    double& zeta) const {
  const Bank bank = makeBank(h, g, hb, gb, hOff, gOff, hbOff, gbOff);
  return anisCompose(bank, data, level, true, true, zeta, "anisCompose2DFracNormalize");
}

// ---- end of filter bank, 1-D and anisotropic 2-D transforms ----
