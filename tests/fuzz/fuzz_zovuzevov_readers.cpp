// zovuzevov's field reader by its -m kind: the first byte chooses the kind (0 the motion text
// reader, 1 by extension, 2 a scalar image); for kind 1 the second chooses the extension.
// Images are read by their bytes (PNG, PNM or INRIMAGE), whatever the extension.
#include "fuzz_util.h"
#include "zovuZevov.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const int kind = (int)fuzz::takeByte(data, size) % 3;
  const bool inr = kind == 2 || (kind == 1 && fuzz::takeByte(data, size) % 2);
  const std::string name = fuzz::writeInput(data, size, inr ? ".inr" : ".motion");
  CImg<double> field;
  // Messages of refused files go to standard error; the library's exceptions are caught inside.
  if (readField(name.c_str(), "-uv", kind, field) && field.depth() < 2) std::abort();
  return 0;
}
