// The allocator settings every program and benchmark starts with.
#ifndef ALLOCATORSETTINGS_H
#define ALLOCATORSETTINGS_H

#include <malloc.h>

// Images of a few MB are allocated and freed many times per run; keep freed memory in the
// process instead of returning it to the system and faulting it back in on every call.
inline void keepFreedImagesInProcess() {
  mallopt(M_MMAP_THRESHOLD, 64 << 20);
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
}

#endif
