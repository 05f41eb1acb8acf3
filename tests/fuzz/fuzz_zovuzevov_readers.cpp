// zovuzevov's field reader by its -m kind: the first byte chooses the kind (0 the motion text
// reader, 1 by extension, 2 a scalar image), the second the extension of the file. Images are
// fuzzed as INRIMAGE only: for a file it cannot decode, the image library's generic loader
// starts an external converter, which is neither ours nor fast enough to fuzz.
#include "fuzz_util.h"
#include "zovuZevov.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const int kind = (int)fuzz::takeByte(data, size) % 3;
  static const char* const extensions[] = {".motion", ".inr"};
  const char* ext = extensions[fuzz::takeByte(data, size) % 2];
  const std::string name = fuzz::writeInput(data, size, ext);
  CImg<double> field;
  // Messages of refused files go to standard error; the library's exceptions are caught inside.
  if (readField(name.c_str(), "-uv", kind, field) && field.depth() != 2) std::abort();
  return 0;
}
