// zovuzevov: power-law fits of the isotropic spectra of estimated and true fields.
#include "zovuZevov.h"
#include "allocatorSettings.h"
#include "exitStatus.h"

#include <csignal>
#include <cstdio>

int main(int argc, char** argv) {
  keepFreedImagesInProcess();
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
