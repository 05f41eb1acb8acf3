// Daubechies: periodic orthonormal wavelet bases (Daubechies and Coiflet filters).
#ifndef DAUBECHIES_H
#define DAUBECHIES_H

#include <vector>

#include "cimg_config.h"

using cimg_library::CImg;
using cimg_library::CImgList;

class Daubechies {
 public:
  // ---- filter bank, 1-D and anisotropic 2-D transforms ----

  // Filter convention: a filter (or a signal) is a one-row CImg<double> of M values
  // with an int offset; value k stands at the integer position offset + k and the
  // filter is zero outside offset ... offset + M - 1.
  //
  // Sizes: the in-place and 2-D transforms need power-of-two (or, for the in-place
  // analysis, 2^level-divisible) lengths. A call outside these limits throws a
  // cimg_library::CImgArgumentException naming the operation and the sizes; it
  // never reads out of bounds. The list forms and the single steps take any length.

  // Empty filter bank (nMoments = -1); no transform is meaningful on it.
  Daubechies();
  // P     number of vanishing moments: 1 ... 38 (Daubechies), 2, 4, 6, 8, 10 (Coiflet)
  // type  family code: 1 Coiflet, 0 (or any other value) Daubechies
  // An unsupported P prints a message and ends the process with status 1.
  Daubechies(int P, int type);
  ~Daubechies();

  int get_nMoments() const;
  int get_type() const;        // 0 Daubechies, 1 Coiflet
  CImg<double> get_h() const;  // scaling (low-pass) filter, at get_hOff()
  CImg<double> get_g() const;  // wavelet (high-pass) filter, at get_gOff()
  // The derived filters and all offsets (position of each filter's first value).
  CImg<double> get_hb() const;   // h reversed: hb(p) = h(-p)
  CImg<double> get_gb() const;   // g reversed
  CImg<double> get_hi() const;   // half-sample interpolation filter: hi(p) = R(2p + 1)
  CImg<double> get_hib() const;  // hi reversed
  int get_hOff() const;
  int get_gOff() const;
  int get_hbOff() const;
  int get_gbOff() const;
  int get_hiOff() const;
  int get_hibOff() const;

  // Prints the family and number of moments; with printFilters also the h and g taps.
  void info(bool printFilters) const;

  // Fill h and the six offsets for nMoments, or end the process with status 1.
  // Called by the constructor only.
  void setDaubechiesFilters();
  void setCoifletFilters();

  // Class-level primitives on offset vectors (no filter of the object is used).
  // A: N values. Returns 2N values, A[k] at index 2k and 0 at the odd indices.
  static CImg<double> expand(const CImg<double>& A);
  // A: N values. Returns ceil(N/2) values A[0], A[2], ...
  static CImg<double> decimate(const CImg<double>& A);
  // Sum of a (at Aoffset) and b (at Boffset); Roffset receives the result's offset.
  static CImg<double> add(const CImg<double>& a, const int& Aoffset, const CImg<double>& b,
                          const int& Boffset, int& Roffset);
  // Convolution of signal (at Soffset) with filtre (at Foffset).
  // border != 0: periodic, N values at Roffset = Soffset.
  // border == 0: zero padded, N + M values at Roffset = Soffset + Foffset (last one 0).
  static CImg<double> convolve(const CImg<double>& signal, const int& Soffset,
                               const CImg<double>& filtre, const int& Foffset, int& Roffset,
                               int border);

  // One periodic analysis step of a (offset 0, N values): {approximation, detail},
  // ceil(N/2) values each.
  CImgList<double> stepDown(const CImg<double>& a) const;
  // The same for an even N >= 2, as one row [approximation | detail] of N values.
  CImg<double> stepDownI(const CImg<double>& a) const;
  // One synthesis step from the approximation a (at Aoffset) and the detail b (at
  // Boffset); periodic when border != 0, zero padded when border == 0. Roffset
  // receives the offset of the result.
  CImg<double> stepUp(const CImg<double>& a, const int& Aoffset, const CImg<double>& b,
                      const int& Boffset, int& Roffset, int border) const;
  // Periodic synthesis step, both inputs at offset 0.
  CImg<double> stepUpI(const CImg<double>& a, const CImg<double>& b) const;
  // The low-pass branch of stepUp alone.
  CImg<double> coarseStepUp(const CImg<double>& a, const int& Aoffset, int& Roffset,
                            int border) const;

  // List form: [a_L, d_L, d_(L-1), ..., d_1] after level >= 0 periodic analysis steps.
  CImgList<double> decompose1D(const CImg<double>& signal, int level) const;
  // Inverse of the list form from data[0] and the first level detail bands (periodic
  // when border != 0, zero padded when border == 0). Roffset (input ignored) receives
  // the offset of the result. data needs at least level + 1 images.
  CImg<double> compose1D(const CImgList<double>& data, int& Roffset, int level,
                         int border) const;

  // In-place pyramid layout, one row of N values: [a_L | d_L | ... | d_1], d_j at the
  // indices N/2^j ... N/2^(j-1) - 1. N must be a multiple of 2^level, level >= 0.
  CImg<double> decompose1DI(const CImg<double>& signal, int level) const;
  // The same, every band d_j scaled by 2^(j*zeta) and a_L by 2^(level*zeta).
  CImg<double> decompose1DI(const CImg<double>& signal, int level, double zeta) const;
  // Inverse of the pyramid layout: Clevel = log2 of the coarsest approximation's
  // length, so a row made with `level` steps is rebuilt with Clevel = log2 N - level.
  // N must be a power of two >= 2^Clevel, Clevel >= 0.
  CImg<double> compose1DI(const CImg<double>& data, int Clevel) const;
  CImg<double> compose1DI(const CImg<double>& data, int Clevel, double zeta) const;

  // Anisotropic (separable) 2-D transforms of the first plane of a W×H image.
  // Coefficient image: transposed, H wide and W high; the value at (i, j) belongs to
  // the y-index i and the x-index j, each axis in the in-place pyramid layout.
  // W and H must be powers of two >= 2^level, level >= 0 (level is read only).
  // normalize: coefficients divided by sqrt(W·H) (then, at full depth on a square
  // plane, the first coefficient is the plane's mean).
  CImg<double> anisDecompose2D(const CImg<double>& signal, int& level, bool normalize) const;
  CImg<double> anisDecompose2D(const CImg<double>& signal, int& level) const;
  // Inverse: data H wide and W high gives the W×H plane (first plane of data only);
  // normalize: multiplied by sqrt(W·H).
  CImg<double> anisCompose2D(const CImg<double>& data, int& level, bool normalize) const;
  CImg<double> anisCompose2D(const CImg<double>& data, int& level) const;
  // Output forms of the two above: the same values, written into `out`, which is
  // reassigned only when its size differs (a reused `out` is never reallocated); once
  // the thread has run a transform of that size they allocate nothing. `out` may be
  // the input (then a copy is made).
  void anisDecompose2D(const CImg<double>& signal, int level, bool normalize,
                       CImg<double>& out) const;
  void anisCompose2D(const CImg<double>& data, int level, bool normalize,
                     CImg<double>& out) const;
  // Block forms for a coefficient image used only in its first `rows` rows (x-indices
  // 0 .. rows − 1, all its columns), as a coarse level's block is: the decomposition
  // computes those rows (the others of `out` are left unspecified), the composition reads
  // only those rows and takes the others as zero. Either is about half a full transform for
  // rows up to W/8, with the same values where they are defined.
  void anisDecompose2D(const CImg<double>& signal, int level, bool normalize, int rows,
                       CImg<double>& out) const;
  void anisCompose2D(const CImg<double>& data, int level, bool normalize, int rows,
                     CImg<double>& out) const;
  // Normalised coefficients with the one at y-band m_y and x-band m_x further scaled
  // by 2^(zeta·(m_y + m_x)) (the approximation counts as band `level`); zeta read only.
  CImg<double> anisDecompose2DFracNormalize(const CImg<double>& signal, int& level,
                                            double& zeta) const;
  CImg<double> anisCompose2DFracNormalize(const CImg<double>& data, int& level,
                                          double& zeta) const;

  // ---- end of filter bank, 1-D and anisotropic 2-D transforms ----

  // ---- scaling functions, isotropic 2-D transforms, leaders ----

  // Calls outside the limits stated below throw a cimg_library::CImgArgumentException
  // naming the operation, like the transforms above; nothing is read out of bounds.

  // Scaling functions and wavelets on the unit interval, periodised, sampled on
  // 2^totLvl points (value m at m / 2^totLvl), L2-normalised:
  // phi_(resLvl,n)(x) = 2^(resLvl/2) phi(2^resLvl x - n), likewise psi.
  // Limits: 0 <= resLvl <= totLvl <= 30 (psi: resLvl < totLvl), 0 <= n < 2^resLvl.
  CImg<double> phi(int totLvl, int resLvl, int n) const;
  CImg<double> psi(int totLvl, int resLvl, int n) const;
  // Tables of all of them on 2^nLevel points, nLevel >= 1: Phi[c] and Psi[c]
  // (c = 0 ... nLevel - 1) are 2^nLevel wide and 2^c high; row k of Phi[c] is
  // phi(nLevel, c, k) and row k of Psi[c] is psi(nLevel, c, k). Both lists replaced.
  void listWavelets(CImgList<double>& Phi, CImgList<double>& Psi, int nLevel) const;
  // Cascade algorithm on the real line: func 0 the scaling function, 1 the wavelet
  // (any other value gives zeros), on the grid of step 2^-level (1 <= level <= 30).
  // Value m stands at (Roffset + m) / 2^level; the last value is always 0.
  CImg<double> wFunc(int& Roffset, int level, int func) const;

  // Interpolation with the half-sample filter hi, periodic.
  // In: N values (first row). Returns 2N: out[2i] = In[i], out[2i+1] = sum_p hi(p) In[i - p].
  CImg<double> interp1D(const CImg<double>& In) const;
  // In: W×H (first plane). Returns 2W×2H: rows, then columns, through interp1D.
  CImg<double> interp2D(const CImg<double>& In) const;
  // Diagonal half-pixel shift: out(x, y) = sum_p sum_q hi(p) hi(q) In(x - p, y - q),
  // periodic; W×H (first plane).
  CImg<double> diagInterp2D(const CImg<double>& In) const;
  // Its adjoint: out(x, y) = sum_p sum_q hi(p) hi(q) In(x + p, y + q).
  CImg<double> diagTranspInterp2D(const CImg<double>& In) const;

  // Isotropic (Mallat) 2-D coefficient list of a W×H image after L steps:
  //   [0]        coarse approximation, (W >> L) × (H >> L), image orientation
  //   [k], k>=1  details of step s = L + 1 - k ([1] coarsest, [L] finest), stored
  //              transposed: (H >> s) wide, (W >> s) high, 3 bands; value (p, q, b)
  //              belongs to x = q, y = p; band 0 approximation along x and detail
  //              along y, band 1 detail along x, band 2 detail along both.
  // A level beyond log2 of the smaller side is corrected to it, a negative level to
  // 0, each with a "/!\" message on standard output; the corrected value is written
  // back. Returns the zero list of that shape (width, height >= 1).
  static CImgList<double> allocCoeffs(int width, int height, int& level);
  // Isotropic decomposition (periodic) of the first plane of signal; W and H must be
  // multiples of 2^level (after the correction of allocCoeffs).
  CImgList<double> decompose2D(const CImg<double>& signal, int& level) const;
  // Synthesis from data[0] and the first `level` detail images (0 <= level <=
  // data.size() - 1); fewer levels give the approximation at that resolution.
  CImg<double> compose2D(const CImgList<double>& data, int level) const;
  // `level` >= 0 synthesis steps with every detail zero; each doubles both sides.
  CImg<double> coarseCompose2D(const CImg<double>& coarse, int level) const;
  // Normalised forms: the signal divided by the square root of its number of values,
  // then decomposed (1-D list form, or isotropic list with a local level correction).
  CImgList<double> image2coeff1D(const CImg<double>& image, int level) const;
  CImgList<double> image2coeff2D(const CImg<double>& image, int level) const;
  // The image rebuilt from the `level` coarsest detail levels of a normalised list
  // of n images, at the resolution they reach (level = n - 1: the full image).
  CImg<double> coeff2image1D(const CImgList<double>& coeff, int level) const;
  CImg<double> coeff2image2D(const CImgList<double>& coeff, int level) const;
  // compose2D with the detailLimit coarsest details, then coarseCompose2D up to
  // `level` steps, times the square root of the number of values.
  CImg<double> coarseCoeff2image2D(const CImgList<double>& coeff, int level, int detailLimit) const;
  // Projection onto the approximation space `level` steps coarser, sampled on the
  // coarse grid (N / 2^level values, or (W >> level) × (H >> level)); level < 1
  // returns the input (the list forms: the rebuilt image). Limits: 1-D, level <=
  // log2 N (sample form) or 0 <= level <= cIn.size() - 1 (list form); the 2-D
  // forms correct an out-of-range level with a "/!\" message.
  CImg<double> projection1D(const CImg<double>& In, int level) const;
  CImg<double> projection1D(const CImgList<double>& cIn, int level) const;
  CImg<double> projection2D(const CImg<double>& In, int level) const;
  CImg<double> projection2D(const CImgList<double>& cIn, int level) const;
  // Display mosaic of image2coeff2D(In, level): the coarse image and each detail
  // image scaled to [0, 255] and placed as in regroupCoeffPyramid; uncovered
  // positions hold -1000. W×H.
  CImg<double> niceView(const CImg<double>& In, int level) const;
  // One image holding a whole isotropic list: the coarse image at the top left,
  // the bands of each detail image (sx = its height, sy = its width) at
  // [sx, 2sx) × [0, sy) (band 0), [0, sx) × [sy, 2sy) (band 1) and
  // [sx, 2sx) × [sy, 2sy) (band 2), value (p, q, b) at (block x + q, block y + p).
  // Size 2·(height of the last image) × 2·(width of the last image).
  static CImg<double> regroupCoeffPyramid(const CImgList<double>& pyramid);
  // Energy per scale of a list of n images: n × 2; column 0 is (0, 0), column s >= 1
  // holds 2^(s-1) and 0.5 · (sum of squares of list image s).
  CImg<double> iso2DWavSpectrum(const CImgList<double>& coeffs) const;

  // Wavelet leaders. The list images from startLevel on are detail scales from
  // coarse to fine, each twice as long as the one before (2-D: twice as wide and
  // twice as high, 3 bands); position q has the children 2q and 2q + 1 (2-D: the
  // four (2p + i, 2q + j) of the same band). A leader is the largest magnitude in
  // the 3 (3×3) neighbourhood at its scale and in all finer scales below it.
  // vanishMap is replaced by maps of the same shapes: 1 where the leader counts,
  // 0 on the border and where the magnitudes at the position and below it all
  // stay under 1e-15. 1-D prints "+++ scale <k>" per scale, 2-D one line
  // "++++>> scales <k> / <k+1> / ...".
  static CImgList<double> get_Leaders1D(const CImgList<double>& wavCoeffs, CImgList<double>& vanishMap,
                                        int startLevel);
  static CImgList<double> get_Leaders2D(const CImgList<double>& wavCoeffs, CImgList<double>& vanishMap,
                                        int startLevel);
  // The leader at one position (band z) of a list of magnitudes; may clear that
  // position of vanishMap (same shapes as Coeffs).
  static double findLeaders1D(const CImgList<double>& Coeffs, CImgList<double>& vanishMap, int level, int q);
  static double findLeaders2D(const CImgList<double>& Coeffs, CImgList<double>& vanishMap, int level, int p,
                              int q, int z);
  // The largest value in the subtree strictly below a position.
  static double lookBelow1D(const CImgList<double>& Coeffs, int level, int q);
  static double lookBelow2D(const CImgList<double>& Coeffs, int level, int p, int q, int z);

  // Structure functions: S[i][j] = (sum over the positions l of scale j with
  // vanishMap[j][l] != 0 of Coeffs[j][l]^q_i) / (number of values of scale j),
  // q_i = i · 2·order/(nVal - 1) - order, i = 0 ... nVal - 1 (nVal >= 2).
  typedef std::vector<std::vector<double>> StructFunc;  // row i for q_i, column j for scale j
  static StructFunc get_StructFunc1D(const CImgList<double>& Coeffs, const CImgList<double>& vanishMap,
                                     int order, int nVal);
  // The same on band `type` (0 ... 2) of every scale, divided by width × height.
  static StructFunc get_StructFunc2D(const CImgList<double>& Coeffs, const CImgList<double>& vanishMap,
                                     int order, int nVal, int type);


  // ---- end of scaling functions, isotropic 2-D transforms, leaders ----
 private:
  // ---- filter bank members ----
  int nMoments = -1;  // P, the number of vanishing moments; -1 for an empty bank
  int wavType = 0;    // family: 0 Daubechies, 1 Coiflet
  CImg<double> h;     // scaling filter, L taps (2P Daubechies, 3P Coiflet)
  CImg<double> hb;    // h reversed
  CImg<double> g;     // wavelet filter: g(p) = (-1)^(p+1) h(1 - p)
  CImg<double> gb;    // g reversed
  CImg<double> hi;    // odd-lag samples of the autocorrelation of h
  CImg<double> hib;   // hi reversed
  int hOff = 0, gOff = 0, hbOff = 0, gbOff = 0, hiOff = 0, hibOff = 0;
  // ---- end of filter bank members ----
};

#endif
