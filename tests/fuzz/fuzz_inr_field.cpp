// INRIMAGE fields through loadMotion: any input is read or refused (the image library's
// exceptions included), never read out of bounds, never with more memory than it justifies.
#include "Tessary_io.h"
#include "fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string name = fuzz::writeInput(data, size, ".inr");
  try {
    const CImg<double> field = loadMotion(name.c_str());
    // What was read is backed by the file: at least one byte per sample.
    if (field.size() > size) std::abort();
  } catch (const cimg_library::CImgException&) {
  }
  return 0;
}
