// The aUV text field reader. The first four bytes choose the window and the stated grid size.
#include "Tessary_io.h"
#include "fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const int W = (int)fuzz::takeByte(data, size) % 20 - 1;
  const int H = (int)fuzz::takeByte(data, size) % 20 - 1;
  const int Wf = (int)fuzz::takeByte(data, size) % 20 - 1;
  const int Hf = (int)fuzz::takeByte(data, size) % 20 - 1;
  const int x0 = (int)fuzz::takeByte(data, size) % 30 - 5;
  const int y0 = (int)fuzz::takeByte(data, size) % 30 - 5;
  const std::string name = fuzz::writeInput(data, size, ".auv");
  const CImg<double> field = read_aUVFile(name.c_str(), W, H, Wf, Hf, x0, y0);
  if (W > 0 && H > 0 && (field.width() != W || field.height() != H || field.depth() != 2))
    std::abort();
  return 0;
}
