// Real-to-complex Fourier transforms of W×H planes with kept FFTW plans
// (internal to the Tessary library).
//
// A spectrum here is the half spectrum of FFTW's real-to-complex transform:
// H rows of W/2 + 1 complex values, row y at element (W/2 + 1)·y, each value
// two doubles (real, imaginary). Column x and row y stand for the same
// frequencies as in the full W×H spectrum; the columns W/2 + 1 … W − 1 are the
// complex conjugates of columns W − x at row (H − y) mod H and are not stored.
//
// A 2-D transform is done as FFTW's own 2-D plan would, rows then columns,
// but with one plan for all the rows (real-to-complex, contiguous) and one
// for all the columns of the half spectrum (complex, in place): FFTW_ESTIMATE
// chooses clearly better plans for these two than for the 2-D problem (1.3 to
// 1.6 times faster, as fast as measured plans). Plans are made once per size
// with FFTW_ESTIMATE (nothing is measured, so every run computes the same plan
// and the same values) and run on this unit's aligned buffers, or on the
// caller's planes when those are aligned alike.
// Each thread keeps its own plans and buffers; plan creation and destruction
// are serialised, as FFTW's planner is not thread-safe.
#ifndef TESSARY_FFTPLANS_H
#define TESSARY_FFTPLANS_H

#include <cstddef>

namespace tessary {

class RealFFT {
 public:
  // Spectra kept per size: an operator holds at most this many at once.
  static constexpr int kSlots = 3;

  // The transforms of W×H planes (W, H >= 1), made on this thread's first call
  // for that size and kept until the thread ends. Memory that cannot be had for
  // them (here or at a spectrum's first use) is said on standard error ("Fourier
  // transforms: out of memory") and std::bad_alloc is thrown; memory that FFTW
  // cannot have (it aborts) is said so too, and ends the process with status 2.
  static RealFFT& forSize(int W, int H);

  RealFFT(int W, int H);
  ~RealFFT();
  RealFFT(const RealFFT&) = delete;
  RealFFT& operator=(const RealFFT&) = delete;

  int width() const { return W_; }
  int height() const { return H_; }
  // Complex values per spectrum row: W/2 + 1.
  int halfWidth() const { return Wc_; }

  // Spectrum `slot` (0 … kSlots − 1): H rows of halfWidth() values, (re, im) pairs.
  double* spectrum(int slot);

  // Unscaled forward transform of the W×H plane `plane` (rows W apart) into
  // spectrum `slot`. `plane` is only read.
  void forward(const double* plane, int slot);

  // Inverse transform of spectrum `slot`, taken as the half of a Hermitian
  // spectrum, times `scale` into the W×H plane `out` (1/(W·H) undoes forward;
  // with 1, operators that fold the scale into their multipliers save a pass).
  // The spectrum is overwritten.
  void inverse(int slot, double* out, double scale);

  // Spectral derivative multipliers 2π·k/N of the real part, N the axis
  // length and k the signed wavenumber of the index: halfWidth() values along
  // x, H along y, 0 on the Nyquist line of an even axis (where i·ω at +N/2 and
  // its mirror cancel in the real part).
  const double* omegaX() const { return omegaX_; }
  const double* omegaY() const { return omegaY_; }

 private:
  void allocateAndPlan();  // the buffers and the plans of the constructor
  void release();          // frees what was obtained (null members are skipped)

  int W_, H_, Wc_;
  double* real_;                // W×H aligned plane
  double* spectra_[kSlots];     // allocated on first use
  double* omegaX_;              // halfWidth() values
  double* omegaY_;              // H values
  void* rowsForward_;           // fftw_plan: H real rows to H half-spectrum rows
  void* columnsForward_;        // fftw_plan: W/2 + 1 columns of H values, in place
  void* columnsInverse_;        // fftw_plan
  void* rowsInverse_;           // fftw_plan: H half-spectrum rows to H real rows
};

}  // namespace tessary

#endif
