// The memory a new allocation can have, for checks made before large images are allocated.
#ifndef WAVFLOW_AVAILABLE_MEMORY_H
#define WAVFLOW_AVAILABLE_MEMORY_H

#include <unistd.h>

#include <cstdio>

// The memory the system can give a new process now without swapping (MemAvailable of
// /proc/meminfo), else the free physical memory; 0 when neither is known.
inline long double availableMemory() {
  if (std::FILE* f = std::fopen("/proc/meminfo", "r")) {
    char line[256];
    long long kib = -1;
    while (kib < 0 && std::fgets(line, sizeof line, f))
      if (std::sscanf(line, "MemAvailable: %lld kB", &kib) != 1) kib = -1;
    std::fclose(f);
    if (kib >= 0) return (long double)kib * 1024;
  }
  const long long pages = sysconf(_SC_AVPHYS_PAGES), pageSize = sysconf(_SC_PAGE_SIZE);
  return pages > 0 && pageSize > 0 ? (long double)pages * pageSize : 0;
}

#endif
