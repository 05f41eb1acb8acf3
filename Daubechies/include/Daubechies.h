// Daubechies: periodic orthonormal wavelet bases (Daubechies and Coiflet filters).
#ifndef DAUBECHIES_H
#define DAUBECHIES_H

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
  // Normalised coefficients with the one at y-band m_y and x-band m_x further scaled
  // by 2^(zeta·(m_y + m_x)) (the approximation counts as band `level`); zeta read only.
  CImg<double> anisDecompose2DFracNormalize(const CImg<double>& signal, int& level,
                                            double& zeta) const;
  CImg<double> anisCompose2DFracNormalize(const CImg<double>& data, int& level,
                                          double& zeta) const;

  // ---- end of filter bank, 1-D and anisotropic 2-D transforms ----

  // ---- scaling functions, isotropic 2-D transforms, leaders ----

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
