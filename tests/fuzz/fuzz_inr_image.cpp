// INRIMAGE images through loadIm (wavflow's -i0/-i1, zovuzevov's -m 2).
#include "Tessary_io.h"
#include "fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string name = fuzz::writeInput(data, size, ".inr");
  try {
    const CImg<double> im = loadIm(name.c_str());
    if (im.size() > size) std::abort();
  } catch (const cimg_library::CImgException&) {
  }
  return 0;
}
