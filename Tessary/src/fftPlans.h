// Real-to-complex Fourier transforms of W×H planes with kept FFTW plans
// (internal to the Tessary library).
//
// A spectrum here is the half spectrum of FFTW's real-to-complex transform:
// H rows of W/2 + 1 complex values, row y at element (W/2 + 1)·y, each value
// two doubles (real, imaginary). Column x and row y stand for the same
// frequencies as in the full W×H spectrum; the columns W/2 + 1 … W − 1 are the
// complex conjugates of columns W − x at row (H − y) mod H and are not stored.
//
// Plans are made once per size with FFTW_ESTIMATE (nothing is measured, so
// every run computes the same plan and the same values) and always run on
// this unit's own aligned buffers: inputs are copied in, outputs copied out.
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
  // for that size and kept until the thread ends.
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
  // spectrum, times `scale` into the W×H plane `out` (1/(W·H) undoes forward).
  // The spectrum is overwritten.
  void inverse(int slot, double* out, double scale);

 private:
  int W_, H_, Wc_;
  double* real_;                // W×H aligned plane
  double* spectra_[kSlots];     // allocated on first use
  void* r2c_;                   // fftw_plan
  void* c2r_;                   // fftw_plan
};

}  // namespace tessary

#endif
