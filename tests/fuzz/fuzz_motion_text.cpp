// The motion text reader, both forms: the field form on any input; the array form (which ends
// the process on any error) only on inputs that the field form read, and it must agree.
#include <cstring>

#include "Tessary_io.h"
#include "fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string name = fuzz::writeInput(data, size, ".motion");
  int code = 0;
  const CImg<double> field = read_MotionFile(name.c_str(), code);
  if (code != 0) {
    if (!field.is_empty()) std::abort();  // a failed read gives an empty field
    return 0;
  }
  int W = 0, H = 0;
  double *U = nullptr, *V = nullptr;
  read_MotionFile(name.c_str(), W, H, U, V, code);
  if (code != 0 || W != field.width() || H != field.height() || field.depth() != 2) std::abort();
  const size_t n = (size_t)W * H;
  if (std::memcmp(U, field.data(0, 0, 0), n * sizeof(double)) ||
      std::memcmp(V, field.data(0, 0, 1), n * sizeof(double)))
    std::abort();
  delete[] U;
  delete[] V;
  return 0;
}
