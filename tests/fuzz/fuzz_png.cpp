// PNG images through loadIm, from inputs long enough for a header to lie about a large image
// (tests/fuzz/run.sh gives this target 64 KiB; at 4096 bytes, what compressed data can hold
// stays below the allocation limit): any input is read or refused, and never allocates more
// than its compressed data can hold before its rows have been decoded.
#include "Tessary_io.h"
#include "fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string name = fuzz::writeInput(data, size, ".png");
  try {
    const CImg<double> im = loadIm(name.c_str());
    // 1032 bytes of rows a compressed byte, each byte up to 8 pixels of 4 channels.
    if (im.size() > 32 * (1032 * size + 1024)) std::abort();
  } catch (const cimg_library::CImgException&) {
  }
  return 0;
}
