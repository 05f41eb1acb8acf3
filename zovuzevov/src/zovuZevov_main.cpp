// zovuzevov: power-law fits of the isotropic spectra of estimated and true fields.
#include "zovuZevov.h"
#include "allocatorSettings.h"
#include "exitStatus.h"

#include <csignal>
#include <cstdio>
#include <new>

int main(int argc, char** argv) {
  keepFreedImagesInProcess();
  // Under a file-size limit a write fails instead of killing the process: the checked writes
  // then name the file.
  std::signal(SIGXFSZ, SIG_IGN);
  try {
    return runZovuZevov(argc, argv);
  } catch (const cimg_library::CImgException& e) {
    // The image library has already printed its report on standard error; a failed
    // allocation is named as such.
    if (isOutOfMemory(e)) {
      std::fprintf(stderr, "zovuzevov: out of memory\n");
      return kExitOutOfMemory;
    }
    std::fprintf(stderr, "zovuzevov: stopped on the image library error above\n");
    return kExitInputOutput;
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "zovuzevov: out of memory\n");
    return kExitOutOfMemory;
  }
}
