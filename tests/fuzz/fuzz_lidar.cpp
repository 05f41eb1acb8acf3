// The lidar grid reader. The first two bytes choose the grid size.
#include <vector>

#include "Tessary_io.h"
#include "fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const int W = (int)fuzz::takeByte(data, size) % 24;
  const int H = (int)fuzz::takeByte(data, size) % 24;
  const std::string name = fuzz::writeInput(data, size, ".bin");
  std::vector<double> grid((size_t)W * H + 1, -1.0);
  int code = -1;
  read_lidar(name.c_str(), grid.data(), W, H, code);
  if (code != 0 && code != 2) std::abort();
  return 0;
}
