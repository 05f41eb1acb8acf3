// zovuzevov: power-law fits of the isotropic spectra of estimated and true fields.
#include "zovuZevov.h"

#include <cstdio>

int main(int argc, char** argv) {
  try {
    return runZovuZevov(argc, argv);
  } catch (const cimg_library::CImgException&) {
    // The image library has already printed its report on standard error.
    std::fprintf(stderr, "zovuzevov: stopped on the image library error above\n");
    return 2;
  }
}
