#include "fftPlans.h"

#include <fftw3.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

namespace tessary {

namespace {

std::mutex& plannerMutex() {
  static std::mutex m;
  return m;
}

template <class T>
T* alignedArray(std::size_t n) {
  void* p = fftw_malloc(sizeof(T) * n);
  if (!p) {
    std::fprintf(stderr, "Fourier transforms: out of memory\n");
    std::exit(1);
  }
  return static_cast<T*>(p);
}

}  // namespace

RealFFT& RealFFT::forSize(int W, int H) {
  thread_local std::map<std::pair<int, int>, std::unique_ptr<RealFFT>> cache;
  // The estimator works on a handful of sizes: the last one is the common case.
  thread_local RealFFT* last = nullptr;
  if (last && last->W_ == W && last->H_ == H) return *last;
  std::unique_ptr<RealFFT>& slot = cache[std::make_pair(W, H)];
  if (!slot) slot = std::make_unique<RealFFT>(W, H);
  last = slot.get();
  return *last;
}

RealFFT::RealFFT(int W, int H) : W_(W), H_(H), Wc_(W / 2 + 1) {
  const std::size_t n = static_cast<std::size_t>(W) * H;
  real_ = alignedArray<double>(n);
  std::fill(real_, real_ + n, 0.0);
  for (double*& s : spectra_) s = nullptr;
  double* const first = spectrum(0);
  std::lock_guard<std::mutex> lock(plannerMutex());
  // Row-major FFTW order: H rows of W samples.
  r2c_ = fftw_plan_dft_r2c_2d(H, W, real_, reinterpret_cast<fftw_complex*>(first), FFTW_ESTIMATE);
  c2r_ = fftw_plan_dft_c2r_2d(H, W, reinterpret_cast<fftw_complex*>(first), real_, FFTW_ESTIMATE);
  if (!r2c_ || !c2r_) {
    std::fprintf(stderr, "Fourier transforms: no plan for %d x %d\n", W, H);
    std::exit(1);
  }
}

RealFFT::~RealFFT() {
  {
    std::lock_guard<std::mutex> lock(plannerMutex());
    fftw_destroy_plan(static_cast<fftw_plan>(r2c_));
    fftw_destroy_plan(static_cast<fftw_plan>(c2r_));
  }
  for (double* s : spectra_) fftw_free(s);
  fftw_free(real_);
}

double* RealFFT::spectrum(int slot) {
  double*& s = spectra_[slot];
  if (!s) {
    const std::size_t n = 2 * static_cast<std::size_t>(Wc_) * H_;
    s = alignedArray<double>(n);
    std::fill(s, s + n, 0.0);
  }
  return s;
}

void RealFFT::forward(const double* plane, int slot) {
  std::copy(plane, plane + static_cast<std::size_t>(W_) * H_, real_);
  fftw_execute_dft_r2c(static_cast<fftw_plan>(r2c_), real_, reinterpret_cast<fftw_complex*>(spectrum(slot)));
}

void RealFFT::inverse(int slot, double* out, double scale) {
  fftw_execute_dft_c2r(static_cast<fftw_plan>(c2r_), reinterpret_cast<fftw_complex*>(spectrum(slot)), real_);
  const std::size_t n = static_cast<std::size_t>(W_) * H_;
  for (std::size_t i = 0; i < n; ++i) out[i] = real_[i] * scale;
}

}  // namespace tessary
