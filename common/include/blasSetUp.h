// The one set-up of OpenBLAS, made before the first product by every unit that calls CBLAS.
#ifndef WAVFLOW_BLAS_SET_UP_H
#define WAVFLOW_BLAS_SET_UP_H

#include <cblas.h>
#include <sys/mman.h>

#include <cstddef>
#include <new>

// Readies OpenBLAS once per process: one thread (the programs compute on one; OpenBLAS would
// otherwise start its own pool), and its work buffer. OpenBLAS maps that buffer, 129 MiB of
// address space in Debian's build, at its first product of any size and, when the system
// refuses it (under an address-space limit, `ulimit -v`), tries again forever. So the first
// product is made here, on 1 × 1 matrices, right after a mapping of kBlasBufferProbe bytes has
// been had and given back; when none can be had the lack of memory is thrown (std::bad_alloc)
// instead of hanging. Later calls do nothing.
inline void readyBlas() {
  static const bool ready = [] {
    openblas_set_num_threads(1);
    constexpr std::size_t kBlasBufferProbe = std::size_t{136} << 20;  // the buffer and a margin
    void* probe = ::mmap(nullptr, kBlasBufferProbe, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (probe == MAP_FAILED) throw std::bad_alloc();
    ::munmap(probe, kBlasBufferProbe);
    double a = 0, b = 0, c = 0;
    cblas_dgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, 1, 1, 1, 1.0, &a, 1, &b, 1, 0.0, &c, 1);
    return true;
  }();
  (void)ready;
}

#endif
