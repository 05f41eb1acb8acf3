#include "fftPlans.h"
#include "exitStatus.h"
#include "temporaryFiles.h"

#include <fftw3.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <utility>

namespace tessary {

namespace {

std::mutex& plannerMutex() {
  static std::mutex m;
  return m;
}

// FFTW has no way to report an allocation it could not have but a failed check: it prints
// "fftw: alloc.c:NN: assertion failed: p" and aborts, while planning or while executing (some
// plans allocate buffers). An abort while FFTW runs is therefore taken for a lack of memory:
// the handler says so, abandons the checked writes in progress (their earlier files stay) and ends
// the process with the status of every other lack of memory. Outside FFTW an abort keeps its
// earlier course.
std::atomic<int> gInsideFftw{0};
struct sigaction gEarlierAbort;

void fftwAborted(int sig) {
  if (gInsideFftw.load() > 0) {
    static const char kReport[] = "Fourier transforms: out of memory\n";
    if (::write(STDERR_FILENO, kReport, sizeof kReport - 1) < 0) {
      // nothing more can be said
    }
    abandonCheckedWrites();
    ::_exit(kExitOutOfMemory);
  }
  ::sigaction(sig, &gEarlierAbort, nullptr);
  ::raise(sig);
}

// Marks a call into FFTW while it lives; the handler above is installed with the first.
class InsideFftw {
 public:
  InsideFftw() {
    static const bool installed = [] {
      struct sigaction onAbort {};
      onAbort.sa_handler = fftwAborted;
      sigemptyset(&onAbort.sa_mask);
      return ::sigaction(SIGABRT, &onAbort, &gEarlierAbort) == 0;
    }();
    (void)installed;
    ++gInsideFftw;
  }
  ~InsideFftw() { --gInsideFftw; }
  InsideFftw(const InsideFftw&) = delete;
  InsideFftw& operator=(const InsideFftw&) = delete;
};

// An aligned array of n values; a failed allocation is said and thrown, so that the program
// ends as it does on any other lack of memory.
template <class T>
T* alignedArray(std::size_t n) {
  void* p = fftw_malloc(sizeof(T) * n);
  if (!p) {
    std::fprintf(stderr, "Fourier transforms: out of memory\n");
    throw std::bad_alloc();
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

RealFFT::RealFFT(int W, int H)
    : W_(W), H_(H), Wc_(W / 2 + 1), real_(nullptr), spectra_(), omegaX_(nullptr),
      omegaY_(nullptr), rowsForward_(nullptr), columnsForward_(nullptr),
      columnsInverse_(nullptr), rowsInverse_(nullptr) {
  try {
    allocateAndPlan();
  } catch (...) {
    release();  // a failed allocation leaves nothing behind
    throw;
  }
}

void RealFFT::allocateAndPlan() {
  const int W = W_, H = H_;
  const std::size_t n = static_cast<std::size_t>(W) * H;
  real_ = alignedArray<double>(n);
  std::fill(real_, real_ + n, 0.0);
  const double kTwoPi = 6.283185307179586;
  omegaX_ = alignedArray<double>(Wc_);
  omegaY_ = alignedArray<double>(H);
  for (int x = 0; x < Wc_; ++x) omegaX_[x] = 2 * x == W ? 0.0 : x * kTwoPi / W;
  for (int y = 0; y < H; ++y) {
    const int ky = y <= H / 2 ? y : y - H;
    omegaY_[y] = 2 * y == H ? 0.0 : ky * kTwoPi / H;
  }
  double* const first = spectrum(0);
  std::lock_guard<std::mutex> lock(plannerMutex());
  const InsideFftw planning;
  fftw_complex* const spec = reinterpret_cast<fftw_complex*>(first);
  const int rowLength[] = {W}, columnLength[] = {H};
  rowsForward_ = fftw_plan_many_dft_r2c(1, rowLength, H, real_, nullptr, 1, W, spec, nullptr, 1, Wc_,
                                        FFTW_ESTIMATE);
  columnsForward_ = fftw_plan_many_dft(1, columnLength, Wc_, spec, nullptr, Wc_, 1, spec, nullptr, Wc_, 1,
                                       FFTW_FORWARD, FFTW_ESTIMATE);
  columnsInverse_ = fftw_plan_many_dft(1, columnLength, Wc_, spec, nullptr, Wc_, 1, spec, nullptr, Wc_, 1,
                                       FFTW_BACKWARD, FFTW_ESTIMATE);
  rowsInverse_ = fftw_plan_many_dft_c2r(1, rowLength, H, spec, nullptr, 1, Wc_, real_, nullptr, 1, W,
                                        FFTW_ESTIMATE);
  if (!rowsForward_ || !columnsForward_ || !columnsInverse_ || !rowsInverse_) {
    std::fprintf(stderr, "Fourier transforms: no plan for %d x %d\n", W, H);
    std::exit(kExitCannotServe);
  }
}

RealFFT::~RealFFT() { release(); }

void RealFFT::release() {
  {
    std::lock_guard<std::mutex> lock(plannerMutex());
    const InsideFftw destroying;
    for (void* p : {rowsForward_, columnsForward_, columnsInverse_, rowsInverse_})
      if (p) fftw_destroy_plan(static_cast<fftw_plan>(p));
  }
  for (double* s : spectra_) fftw_free(s);
  fftw_free(omegaX_);
  fftw_free(omegaY_);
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
  fftw_complex* const out = reinterpret_cast<fftw_complex*>(spectrum(slot));
  // A plane aligned as the planned buffer is transformed where it is (the
  // real-to-complex transform leaves its input alone); the plan and so the
  // values are the same either way.
  double* in = const_cast<double*>(plane);
  if (fftw_alignment_of(in) != fftw_alignment_of(real_)) {
    std::copy(plane, plane + static_cast<std::size_t>(W_) * H_, real_);
    in = real_;
  }
  const InsideFftw executing;
  fftw_execute_dft_r2c(static_cast<fftw_plan>(rowsForward_), in, out);
  fftw_execute_dft(static_cast<fftw_plan>(columnsForward_), out, out);
}

void RealFFT::inverse(int slot, double* out, double scale) {
  fftw_complex* const in = reinterpret_cast<fftw_complex*>(spectrum(slot));
  const InsideFftw executing;
  fftw_execute_dft(static_cast<fftw_plan>(columnsInverse_), in, in);
  const std::size_t n = static_cast<std::size_t>(W_) * H_;
  if (fftw_alignment_of(out) == fftw_alignment_of(real_)) {
    fftw_execute_dft_c2r(static_cast<fftw_plan>(rowsInverse_), in, out);
    if (scale != 1.0)
      for (std::size_t i = 0; i < n; ++i) out[i] *= scale;
    return;
  }
  fftw_execute_dft_c2r(static_cast<fftw_plan>(rowsInverse_), in, real_);
  for (std::size_t i = 0; i < n; ++i) out[i] = real_[i] * scale;
}

}  // namespace tessary
