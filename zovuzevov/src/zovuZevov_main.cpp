// zovuzevov: power-law fits of the isotropic spectra of estimated and true fields.
#include "zovuZevov.h"
#include "exitStatus.h"

#include <csignal>
#include <cstdio>
#include <malloc.h>

int main(int argc, char** argv) {
  // Images of a few MB are allocated and freed many times per run; keep freed memory in the
  // process instead of returning it to the system and faulting it back in on every call.
  mallopt(M_MMAP_THRESHOLD, 64 << 20);
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
  // Under a file-size limit a write fails instead of killing the process: the checked writes
  // then name the file.
  std::signal(SIGXFSZ, SIG_IGN);
  try {
    return runZovuZevov(argc, argv);
  } catch (const cimg_library::CImgException&) {
    // The image library has already printed its report on standard error.
    std::fprintf(stderr, "zovuzevov: stopped on the image library error above\n");
    return kExitInputOutput;
  }
}
