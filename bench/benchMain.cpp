// Entry point of every benchmark executable: the programs' allocator settings
// first (large images are kept in the process instead of being returned to the
// system and faulted back in on every call), then Google Benchmark.
#include "allocatorSettings.h"

#include <benchmark/benchmark.h>

int main(int argc, char** argv) {
  keepFreedImagesInProcess();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
