// Images through loadIm (wavflow's -i0/-i1, zovuzevov's -m 2), which reads by the file's bytes:
// INRIMAGE, PNM and PNG all come through this one target, whatever the file's name.
#include <cstring>

#include "Tessary_io.h"
#include "fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string name = fuzz::writeInput(data, size, ".inr");
  try {
    const CImg<double> im = loadIm(name.c_str());
    // At most one value a byte, but 8 a byte for PNM bitmaps, and for PNG what its compressed
    // rows can hold (1032 bytes a byte), each byte up to 8 pixels of 3 channels.
    const bool png = size >= 4 && !std::memcmp(data, "\x89PNG", 4);
    const std::size_t bound = png ? 24 * (1032 * size + 1024) : 8 * size + 8;
    if (im.size() > bound) std::abort();
  } catch (const cimg_library::CImgException&) {
  }
  return 0;
}
