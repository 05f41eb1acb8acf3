// wavflow: wavelet-based estimation of the motion field between two images.
#include "Quillon.h"

#include <cstdio>

int main(int argc, char** argv) {
  (void)argc;
  (void)argv;
  try {
    return 0;
  } catch (const cimg_library::CImgException&) {
    // The image library has already printed its report on standard error.
    std::fprintf(stderr, "wavflow: stopped on the image library error above\n");
    return 2;
  }
}
