// Daubechies: sampled scaling functions and wavelets, isotropic 2-D transforms and projections,
// wavelet leaders and structure functions.
#include "Daubechies.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <vector>

namespace {

using cimg_library::CImgArgumentException;

// Longest dyadic grid the sampled functions are built on (2^30 values).
const int kMaxLevel = 30;

// The operations below read the filters: an object from the default
// constructor has none.
void requireBank(const Daubechies& wav, const char* op) {
  // A negative moment count is how a default-constructed object shows it has no filters; each
  // operation that filters calls this first, so it fails with a named exception instead of reading
  // empty filters.
  if (wav.get_nMoments() < 0)
    throw CImgArgumentException(
        "Daubechies::%s(): the object holds no filter bank (default constructor).", op);
}

// Row y of slice z of `im`, as a one-row image.
CImg<double> rowOf(const CImg<double>& im, int y, int z = 0) {
  // The row starts at im.data(0, y, z) and spans width() values, because a CImg row is contiguous
  // in memory; only channel 0 of that slice is reachable this way.
  return CImg<double>(im.data(0, y, z), im.width(), 1, 1, 1);
}

// Writes `row` into row y of slice z of `im`; the lengths must agree.
void setRow(CImg<double>& im, int y, int z, const CImg<double>& row) {
  // Row-by-row rebuilding depends on this check: a filter step that returns a row of another
  // length would overrun or underfill the target row, so the mismatch is raised instead.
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
  // A single plane with one channel is returned as it is, without cropping.
  if (im.depth() == 1 && im.spectrum() == 1) return im;
  // The last two crop coordinates pin z and channel to 0, while width and height are kept whole.
  return im.get_crop(0, 0, 0, 0, im.width() - 1, im.height() - 1, 0, 0);
}

// Writes a whole isotropic coefficient list into R as the coefficient mosaic
// (see regroupCoeffPyramid); values that fall outside R are skipped.
void placeMosaic(CImg<double>& R, const CImgList<double>& pyramid) {
  // Clipping lets a mosaic that does not fit R exactly be drawn without bounds errors.
  auto put = [&R](int x, int y, double v) {
    if (x >= 0 && x < R.width() && y >= 0 && y < R.height()) R(x, y) = v;
  };
  const CImg<double>& coarse = pyramid[0];
  cimg_forXY(coarse, x, y) put(x, y, coarse(x, y));
  for (unsigned k = 1; k < pyramid.size(); ++k) {
    const CImg<double>& D = pyramid[k];
    // Detail images are stored transposed (width counts rows of the picture, height counts
    // columns), so the horizontal extent sx is D.height() and the vertical extent sy is D.width().
    const int sx = D.height(), sy = D.width();
    // Band 0 goes to the top right, band 1 to the bottom left and band 2 to the bottom right of
    // the square the coarser images fill; for an 8 x 8 image the finest detail (4 x 4) puts band 2
    // at x = 4, y = 4.
    const int ox[3] = {sx, 0, sx}, oy[3] = {0, sy, sy};
    // Pixel D(p, q, b) lands at (ox + q, oy + p), which undoes the transposed storage; at most 3
    // bands are drawn.
    for (int b = 0; b < std::min(3, D.depth()); ++b)
      cimg_forXY(D, p, q) put(ox[b] + q, oy[b] + p, D(p, q, b));
  }
}

// Every row of `im` convolved periodically with f (first value at fOff), in place.
void convolveRows(CImg<double>& im, const CImg<double>& f, int fOff) {
  // r receives the offset output of convolve, which the rows do not need.
  int r;
  for (int y = 0; y < im.height(); ++y)
    setRow(im, y, 0, Daubechies::convolve(rowOf(im, y), 0, f, fOff, r, 1));
}

// Separable periodic convolution: rows with fx, columns with fy.
CImg<double> convolveSeparable(const CImg<double>& im, const CImg<double>& fx, int fxOff,
                               const CImg<double>& fy, int fyOff) {
  CImg<double> out(im);
  convolveRows(out, fx, fxOff);
  // After the transpose the columns are rows, so the second pass filters vertically with fy; the
  // final transpose restores the orientation.
  out.transpose();
  convolveRows(out, fy, fyOff);
  return out.transpose();
}

// The samples of a scaling function kept every 2^times values.
CImg<double> decimated(CImg<double> f, int times) {
  // f is taken by value, so the caller's samples are left as they were.
  for (int i = 0; i < times; ++i) f = Daubechies::decimate(f);
  return f;
}

// Prints the correction of an out-of-range projection level (list forms) and
// returns the level used: 0 ... maxLevel.
int correctProjectionLevel(int level, int maxLevel) {
  // Only the list forms use this; the image form of projection2D handles its own range and returns
  // its input for negative levels.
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
    // In 2-D every scale from `from` on, the first one included, must carry three bands; the size
    // check starts only at the second.
    if (twoD && C[k].depth() < 3)
      throw CImgArgumentException("Daubechies::%s(): scale %d has %d bands; 3 are needed.", op, k,
                                  C[k].depth());
    if (k == from) continue;
    // In 1-D only widths are compared: widths 2, 4, 8 pass and 2, 4, 6 fail. This doubling lets
    // below1D and below2D index the children 2q and 2q + 1 without bounds checks.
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
  // In 2-D, p is the x index, q the y index and z one of the three bands; in 1-D only q is
  // checked, along the width.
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
  // The map may hold more images than the list; only the first C.size() are compared, and each
  // must match in width, height and depth.
  bool ok = map.size() >= C.size();
  for (unsigned k = 0; ok && k < C.size(); ++k) ok = map[k].is_sameXYZ(C[k]);
  if (!ok)
    throw CImgArgumentException(
        "Daubechies::%s(): the vanishing map does not have the shapes of the list.", op);
}

// Unchecked recursions of lookBelow1D/2D on a validated tree.
double below1D(const CImgList<double>& C, int level, int q) {
  // Precondition: level + 1 is a valid scale. The children of position q are 2q and 2q + 1 one
  // scale finer.
  const CImg<double>& child = C[level + 1];
  // At the second-to-last scale the children have no descendants, which ends the recursion.
  if (level + 2 == static_cast<int>(C.size())) return std::max(child[2 * q], child[2 * q + 1]);
  // The result is the maximum over the whole subtree below q, down to the finest scale: with
  // widths 2, 4, 8, below1D(C, 0, 1) is the maximum of C[1][2], C[1][3] and C[2][4 ... 7].
  double m = std::max(child[2 * q], below1D(C, level + 1, 2 * q));
  return std::max(m, std::max(child[2 * q + 1], below1D(C, level + 1, 2 * q + 1)));
}

double below2D(const CImgList<double>& C, int level, int p, int q, int z) {
  // The four children of (p, q) are (2p + i, 2q + j) in the same band z; the maximum covers them
  // and, unless the next scale is the last, all of their descendants.
  const CImg<double>& child = C[level + 1];
  const bool last = level + 2 == static_cast<int>(C.size());
  double m = 0;
  bool first = true;
  for (int j = 0; j < 2; ++j)
    for (int i = 0; i < 2; ++i) {
      const int cp = 2 * p + i, cq = 2 * q + j;
      double v = child(cp, cq, z);
      if (!last) v = std::max(v, below2D(C, level + 1, cp, cq, z));
      // The first child seeds m, so any value can win, including a negative one.
      m = first ? v : std::max(m, v);
      first = false;
    }
  return m;
}

// A position whose own value and subtree maximum fall below this, or is NaN, is marked vanishing
// in the map.
const double kVanish = 1e-15;

double leader1D(const CImgList<double>& C, CImgList<double>& map, int level, int q) {
  const CImg<double>& S = C[level];
  double r = S[q];
  // Border positions lack a neighbour on one side, so they keep their own coefficient as leader
  // and are marked 0 in the map, which leaves them out of the structure functions.
  if (q <= 0 || q >= S.width() - 1) {
    map[level][q] = 0;
    return r;
  }
  const bool last = level + 1 == static_cast<int>(C.size());
  // r is the largest magnitude at q and below it; it decides the vanishing mark, but it is not the
  // leader that is returned.
  if (!last) r = std::max(r, below1D(C, level, q));
  // The negated comparison also marks NaN as vanishing.
  if (!(r >= kVanish)) map[level][q] = 0;
  // The leader is the maximum over q - 1, q and q + 1 and, unless this is the finest scale, over
  // the subtrees below each of them.
  const double m = std::max(std::max(S[q - 1], r), S[q + 1]);
  if (last) return m;
  return std::max(m, std::max(below1D(C, level, q - 1), below1D(C, level, q + 1)));
}

double leader2D(const CImgList<double>& C, CImgList<double>& map, int level, int p, int q, int z) {
  const CImg<double>& S = C[level];
  double r = S(p, q, z);
  // As in 1-D: a position on any edge of the band keeps its own value and is marked 0 in the map.
  if (p <= 0 || p >= S.width() - 1 || q <= 0 || q >= S.height() - 1) {
    map[level](p, q, z) = 0;
    return r;
  }
  const bool last = level + 1 == static_cast<int>(C.size());
  if (!last) r = std::max(r, below2D(C, level, p, q, z));
  if (!(r >= kVanish)) map[level](p, q, z) = 0;
  double m = r;
  // The leader covers the 3 x 3 neighbourhood in the same band together with the subtree below
  // each of those positions.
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
  // For order 2 and nVal 5, step = 1 and q = -2, -1, 0, 1, 2; the list is symmetric about 0 and
  // runs from -order to order.
  const double step = 2.0 * order / (nVal - 1);
  std::vector<double> q(nVal);
  for (int i = 0; i < nVal; ++i) q[i] = i * step - order;
  return q;
}

}  // namespace

// Scaling functions and wavelets ------------------------------------------------

namespace {

// The scaling function (phi) or the wavelet (psi) of level resLvl and shift n on 2^totLvl
// samples: the synthesis of a coefficient list of depth totLvl − resLvl holding one 1, at
// index n of its approximation (phi) or of its coarsest detail (psi), times sqrt(2^totLvl).
// psi needs a detail below the level: resLvl < totLvl.
CImg<double> levelFunction(const Daubechies& wav, bool wavelet, int totLvl, int resLvl, int n) {
  const char* op = wavelet ? "psi" : "phi";
  requireBank(wav, op);
  const bool beyond = wavelet ? resLvl >= totLvl : resLvl > totLvl;
  // n < 2^resLvl is the length of both list[0] and list[1], where the 1 is written; totLvl <= 30
  // keeps 1 << totLvl within int.
  if (resLvl < 0 || beyond || totLvl > kMaxLevel || n < 0 || n >= (1 << resLvl))
    throw CImgArgumentException(
        "Daubechies::%s(): needs 0 <= resLvl %s totLvl <= %d and 0 <= n < 2^resLvl (got totLvl "
        "%d, resLvl %d, n %d).",
        op, wavelet ? "<" : "<=", kMaxLevel, totLvl, resLvl, n);
  const int nL = totLvl - resLvl;
  // list[0] holds 2^resLvl values and list[k] holds 2^(resLvl + k − 1): totLvl 3 with resLvl 1
  // gives lengths 2, 2, 4 and nL = 2 synthesis steps.
  CImgList<double> list(nL + 1);
  list[0].assign(1 << resLvl, 1, 1, 1, 0.0);
  for (int k = 1; k <= nL; ++k) list[k].assign(1 << (resLvl + k - 1), 1, 1, 1, 0.0);
  list[wavelet ? 1 : 0][n] = 1;
  int off;
  // The factor is the square root of the sample count that image2coeff1D divides by, sqrt(8) for
  // totLvl 3.
  return wav.compose1D(list, off, nL, 1) *= std::sqrt(static_cast<double>(1 << totLvl));
}

}  // namespace

CImg<double> Daubechies::phi(int totLvl, int resLvl, int n) const {
  return levelFunction(*this, false, totLvl, resLvl, n);
}

CImg<double> Daubechies::psi(int totLvl, int resLvl, int n) const {
  return levelFunction(*this, true, totLvl, resLvl, n);
}

void Daubechies::listWavelets(CImgList<double>& Phi, CImgList<double>& Psi, int nLevel) const {
  requireBank(*this, "listWavelets");
  if (nLevel < 1 || nLevel > kMaxLevel)
    throw CImgArgumentException("Daubechies::listWavelets(): nLevel %d outside 1 ... %d.", nLevel,
                                kMaxLevel);
  // Each row has dim = 2^nLevel values; Phi[c] and Psi[c] have 2^c rows, one for each shift k at
  // resolution level c.
  const int dim = 1 << nLevel;
  CImgList<double> phis(nLevel), psis(nLevel);
  for (int c = 0; c < nLevel; ++c) {
    phis[c].assign(dim, 1 << c);
    psis[c].assign(dim, 1 << c);
    for (int k = 0; k < (1 << c); ++k) {
      // setRow throws if phi or psi does not return exactly dim samples.
      setRow(phis[c], k, 0, phi(nLevel, c, k));
      setRow(psis[c], k, 0, psi(nLevel, c, k));
    }
  }
  // Swapping only after all rows are built leaves Phi and Psi untouched when an exception is
  // thrown.
  Phi.swap(phis);
  Psi.swap(psis);
}

CImg<double> Daubechies::wFunc(int& Roffset, int level, int func) const {
  requireBank(*this, "wFunc");
  if (level < 1 || level > kMaxLevel)
    throw CImgArgumentException("Daubechies::wFunc(): level %d outside 1 ... %d.", level,
                                kMaxLevel);
  // The list holds level + 1 one-value images, all zero; func 1 sets the detail in list[1], func 0
  // sets the approximation, and any other func leaves the list zero.
  CImgList<double> list(level + 1, 1, 1, 1, 1, 0.0);
  if (func == 1) list[1][0] = 1;
  if (func == 0) list[0][0] = 1;
  // Unlike phi and psi, compose1D is called with last argument 0, and its offset is passed back
  // through Roffset.
  return compose1D(list, Roffset, level, 0) *= std::sqrt(static_cast<double>(1 << level));
}

// Interpolation ----------------------------------------------------------------

CImg<double> Daubechies::interp1D(const CImg<double>& In) const {
  requireBank(*this, "interp1D");
  const int N = In.width();
  if (N == 0) return CImg<double>();
  // Only the first row of the first plane and channel is used.
  const CImg<double> row = rowOf(firstPlane(In), 0);
  int r;
  const CImg<double> t = convolve(row, 0, hi, hiOff, r, 1);
  CImg<double> out(2 * N, 1, 1, 1);
  // Original samples stay at even indices and the hi-filtered ones fill the odd indices; N = 4
  // gives 8 values, with out[1] = t[0].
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
  // Odd rows of out stay 0 after the row pass.
  CImg<double> out(2 * W, 2 * H, 1, 1, 0.0);
  // Each plane row y fills row 2y of out with 2W values.
  for (int y = 0; y < H; ++y) setRow(out, 2 * y, 0, interp1D(rowOf(plane, y)));
  out.transpose();
  // After the transpose each row is a column with values at even positions and zeros between;
  // decimate halves it to H values, so interp1D returns the 2H values setRow requires.
  for (int x = 0; x < out.height(); ++x) setRow(out, x, 0, interp1D(decimate(rowOf(out, x))));
  return out.transpose();
}

CImg<double> Daubechies::diagInterp2D(const CImg<double>& In) const {
  requireBank(*this, "diagInterp2D");
  if (In.is_empty()) return CImg<double>();
  // The same filter is used in both directions; diagTranspInterp2D does the same with hib.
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
  // level is both input and output: it is clamped so that each side can be halved level times.
  const int nw = floorLog2(width), nh = floorLog2(height), nmax = std::min(nw, nh);
  // A 16 x 8 image with level 5 gives nw 4 and nh 3, so level becomes 3.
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
  // list[1] is the coarsest detail and list[level] the finest, each stored transposed as (height
  // >> s) x (width >> s) with 3 bands; at 16 x 8 with level 3, list[1] is 1 x 2 x 3 and list[3] is
  // 4 x 8 x 3.
  for (int s = 1; s <= level; ++s) list[level + 1 - s].assign(height >> s, width >> s, 3, 1, 0.0);
  // Integer shifts drop the odd last row or column; decompose2D rejects such sizes after
  // allocating.
  list[0].assign(width >> level, height >> level, 1, 1, 0.0);
  return list;
}

CImgList<double> Daubechies::decompose2D(const CImg<double>& signal, int& level) const {
  requireBank(*this, "decompose2D");
  const int W = signal.width(), H = signal.height();
  CImgList<double> list = allocCoeffs(W, H, level);
  // The check runs after clamping: 12 x 12 allows level 3 by log2, but 12 % 8 fails.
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
    // X and Y receive the two stepDown outputs of each row, each half the current width.
    CImg<double> X(cw, ch), Y(cw, ch);
    for (int y = 0; y < ch; ++y) {
      const CImgList<double> ad = stepDown(rowOf(A, y));
      setRow(X, y, 0, ad[0]);
      setRow(Y, y, 0, ad[1]);
    }
    // The transpose turns the columns of X and Y into rows, so the same 1-D step filters
    // vertically.
    X.transpose();
    Y.transpose();
    ch >>= 1;
    // A is built transposed, with one row per image column, and turned back at the end of the
    // step.
    A.assign(ch, cw);
    for (int i = 0; i < cw; ++i) {
      const CImgList<double> x = stepDown(rowOf(X, i)), y = stepDown(rowOf(Y, i));
      setRow(A, i, 0, x[0]);
      // Band 0 is the second vertical output of X, and bands 1 and 2 are the two outputs of Y;
      // because these rows are image columns, D stays transposed. compose2D reads the bands in
      // this same order.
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
  // level counts the detail images used from data[1] on; finer ones are ignored, so the result is
  // 2^level times the size of data[0].
  if (data.size() == 0 || level < 0 || level > static_cast<int>(data.size()) - 1)
    throw CImgArgumentException(
        "Daubechies::compose2D(): level %d needs %d detail images; the list has %d.", level, level,
        static_cast<int>(data.size()) - 1);
  CImg<double> R = firstPlane(data[0]);
  int w = R.width(), h = R.height();
  for (int k = 1; k <= level; ++k) {
    const CImg<double>& D = data[k];
    // Each detail must have the transposed shape decompose2D gives it: as wide as the current
    // height and as high as the current width.
    if (D.width() != h || D.height() != w || D.depth() < 3)
      throw CImgArgumentException(
          "Daubechies::compose2D(): detail image %d is %d x %d x %d; %d x %d x 3 expected.", k,
          D.width(), D.height(), D.depth(), h, w);
    R.transpose();
    CImg<double> X(2 * h, w), Y(2 * h, w);
    int off;
    for (int i = 0; i < w; ++i) {
      // Vertical synthesis: R with band 0 gives X, bands 1 and 2 give Y, and each row doubles to
      // 2h values.
      setRow(X, i, 0, stepUp(rowOf(R, i), 0, rowOf(D, i, 0), 0, off, 1));
      setRow(Y, i, 0, stepUp(rowOf(D, i, 1), 0, rowOf(D, i, 2), 0, off, 1));
    }
    X.transpose();
    Y.transpose();
    // X and Y, transposed back, have 2h rows of w values; each pair is joined horizontally into a
    // row of 2w values.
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
  // Each pass doubles both sides with coarseStepUp, first along columns through the transpose and
  // then along rows, without detail values.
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
  // Dividing by sqrt(N) comes first, so 16 samples are divided by 4; the level-0 projection
  // multiplies by the same root.
  return decompose1D(image / std::sqrt(static_cast<double>(image.width())), level);
}

CImgList<double> Daubechies::image2coeff2D(const CImg<double>& image, int level) const {
  if (image.is_empty()) throw CImgArgumentException("Daubechies::image2coeff2D(): empty image.");
  // level is passed by value, so the clamped value goes to a local copy; image.size() counts every
  // value, all planes and channels included, although only the first plane is decomposed.
  int localLevel = level;
  return decompose2D(image / std::sqrt(static_cast<double>(image.size())), localLevel);
}

CImg<double> Daubechies::coeff2image1D(const CImgList<double>& coeff, int level) const {
  // With n images, projection level n − 1 − level makes projection1D compose exactly `level`
  // detail images: 4 images with level 1 give projection level 2.
  return projection1D(coeff, static_cast<int>(coeff.size()) - 1 - level);
}

CImg<double> Daubechies::coeff2image2D(const CImgList<double>& coeff, int level) const {
  // The 2-D projection clamps an out-of-range result with a message instead of throwing.
  return projection2D(coeff, static_cast<int>(coeff.size()) - 1 - level);
}

CImg<double> Daubechies::coarseCoeff2image2D(const CImgList<double>& coeff, int level,
                                             int detailLimit) const {
  // Exactly detailLimit details are used, followed by level − detailLimit doublings without
  // details, so a level below detailLimit makes coarseCompose2D throw; multiplying by
  // sqrt(R.size()) reverses the division in image2coeff2D.
  CImg<double> R = coarseCompose2D(compose2D(coeff, detailLimit), level - detailLimit);
  return R *= std::sqrt(static_cast<double>(R.size()));
}

CImg<double> Daubechies::projection1D(const CImg<double>& In, int level) const {
  // Levels below 1 return the input untouched, even for an object without filters.
  if (level < 1) return In;
  requireBank(*this, "projection1D");
  const int N = In.width();
  // J is -1 for an empty signal, so any level of 1 or more throws.
  const int J = N > 0 ? floorLog2(N) : -1;
  if (level > J)
    throw CImgArgumentException(
        "Daubechies::projection1D(): level %d exceeds log2 of the %d values.", level, N);
  const CImg<double> c = image2coeff1D(In, level)[0];
  // phi on 2^J points, decimated level times, leaves 2^(J − level) values to convolve periodically
  // with the approximation c.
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
  // Level 0 composes every detail; multiplying by the square root of the width reverses the
  // division in image2coeff1D.
  if (level < 1) return A *= std::sqrt(static_cast<double>(A.width()));
  // J is log2 of the full length, the coarse width plus one doubling per detail: a coarse width of
  // 2 with 4 images gives J = 4.
  const int J = floorLog2(cIn[0].width()) + n - 1;
  const CImg<double> f = decimated(phi(J, J - level, 0), level);
  int r;
  return convolve(A, 0, f, 0, r, 1);
}

CImg<double> Daubechies::projection2D(const CImg<double>& In, int level) const {
  if (In.is_empty()) throw CImgArgumentException("Daubechies::projection2D(): empty image.");
  const int nw = floorLog2(In.width()), nh = floorLog2(In.height());
  // Unlike projection1D, a level above the available halvings is clamped with a message instead of
  // rejected, and a negative level returns the input.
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
  // Rows use phi built on nw and columns phi built on nh, so each axis of a non-square image gets
  // a filter of its own length.
  return convolveSeparable(K, decimated(phi(nw, nw - level, 0), level), 0,
                           decimated(phi(nh, nh - level, 0), level), 0);
}

CImg<double> Daubechies::projection2D(const CImgList<double>& cIn, int level) const {
  const int n = static_cast<int>(cIn.size());
  if (n == 0 || cIn[0].is_empty())
    throw CImgArgumentException("Daubechies::projection2D(): empty coefficient list.");
  // The level is clamped to 0 ... n − 1 with a message.
  level = correctProjectionLevel(level, n - 1);
  CImg<double> A = compose2D(cIn, n - 1 - level);
  if (level < 1) return A *= std::sqrt(static_cast<double>(A.size()));
  // A coarse image of 2 x 1 with 4 images gives jw 4 and jh 3.
  const int jw = floorLog2(cIn[0].width()) + n - 1, jh = floorLog2(cIn[0].height()) + n - 1;
  return convolveSeparable(A, decimated(phi(jw, jw - level, 0), level), 0,
                           decimated(phi(jh, jh - level, 0), level), 0);
}

CImg<double> Daubechies::niceView(const CImg<double>& In, int level) const {
  // level is passed by value to image2coeff2D, which clamps and reports its own copy, so `asked`
  // still holds the request.
  const int asked = level;
  CImgList<double> coeff = image2coeff2D(In, level);
  const int details = static_cast<int>(coeff.size()) - 1;
  // An out-of-range level is reported a second time, as the coefficient-list
  // projection of the same request reports it.
  if (asked < 0 || asked > details) correctProjectionLevel(asked, details);
  for (CImg<double>& c : coeff) c.normalize(0, 255);  // each image as a whole, all its bands
  // -1000 marks every pixel that no coefficient image reaches.
  CImg<double> out(In.width(), In.height(), 1, 1, -1000.0);
  placeMosaic(out, coeff);
  return out;
}

CImg<double> Daubechies::regroupCoeffPyramid(const CImgList<double>& pyramid) {
  if (pyramid.size() == 0) return CImg<double>();
  // The last image is the finest detail, stored transposed, so twice its height is the full width:
  // an 8 x 8 decomposition gives a 4 x 4 finest detail and an 8 x 8 mosaic.
  CImg<double> R(2 * pyramid.back().height(), 2 * pyramid.back().width(), 1, 1, 0.0);
  placeMosaic(R, pyramid);
  return R;
}

CImg<double> Daubechies::iso2DWavSpectrum(const CImgList<double>& coeffs) const {
  const int n = static_cast<int>(coeffs.size());
  // Column s holds 2^(s − 1) in row 0 and half the summed squares of detail image s, across all
  // bands, in row 1; column 0 stays 0. s = 3 gives 4.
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
  // The finest scale has no children to look below.
  if (level + 1 >= static_cast<int>(Coeffs.size()))
    throw CImgArgumentException("Daubechies::lookBelow1D(): scale %d has no finer scale below it.",
                                level);
  // Only the scales from level on must double, since the recursion never goes coarser.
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
  // leader1D writes only zeros into the map, for border and vanishing positions, so the caller's
  // initial values decide the rest.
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
  // startLevel equal to n is allowed and yields an empty result and map.
  if (startLevel < 0 || startLevel > n)
    throw CImgArgumentException("Daubechies::get_Leaders1D(): startLevel %d outside 0 ... %d.",
                                startLevel, n);
  checkTree("get_Leaders1D", wavCoeffs, startLevel, false);
  const int R = n - startLevel;
  CImgList<double> A(R), result(R), map(R);
  for (int k = 0; k < R; ++k) {
    // Only row 0 is used, as magnitudes; A[k] holds scale startLevel + k, so result and map are
    // indexed from 0.
    A[k] = wavCoeffs[startLevel + k].get_shared_row(0).get_abs();
    result[k].assign(A[k].width(), 1, 1, 1, 0.0);
    // Every map entry starts at 1 (kept); leader1D only ever clears entries.
    map[k].assign(A[k].width(), 1, 1, 1, 1.0);
  }
  for (int k = 0; k < R; ++k) {
    std::cout << "+++ scale " << k + startLevel << std::endl;
    // leader1D receives A, so the recursion still ends at the last scale of the list.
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
    // Slices 0 ... 2 of channel 0 are taken as magnitudes; checkTree has already ensured three
    // bands.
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
  // moments throws when nVal is below 2.
  const std::vector<double> q = moments("get_StructFunc1D", order, nVal);
  checkMap("get_StructFunc1D", Coeffs, vanishMap);
  const int nScales = static_cast<int>(Coeffs.size());
  // S[i][j] is moment q[i] at scale j.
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
  // The band index must exist at every scale before any sum is taken.
  for (int j = 0; j < nScales; ++j)
    if (type < 0 || type >= Coeffs[j].depth())
      throw CImgArgumentException(
          "Daubechies::get_StructFunc2D(): band %d outside scale %d of %d bands.", type, j,
          Coeffs[j].depth());
  StructFunc S(nVal, std::vector<double>(nScales, 0.0));
  for (int j = 0; j < nScales; ++j) {
    const CImg<double> band = Coeffs[j].get_shared_slice(type);
    const CImg<double> mask = vanishMap[j].get_shared_slice(type);
    // As in the 1-D form, the count includes masked positions.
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
