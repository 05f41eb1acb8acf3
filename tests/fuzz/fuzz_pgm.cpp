// The raw grey-image reader read_pgm. The first four bytes choose the window; the rest is the
// file. A maximum other than 255 or 1023 ends the process by design, so such inputs are
// recognised with the reader's own header parser and skipped.
#include <cstdio>
#include <cstdlib>

#include "Tessary_io.h"
#include "fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const int w = (int)fuzz::takeByte(data, size) % 40 - 2;
  const int h = (int)fuzz::takeByte(data, size) % 40 - 2;
  const int x0 = (int)fuzz::takeByte(data, size) % 20 - 2;
  const int y0 = (int)fuzz::takeByte(data, size) % 20 - 2;
  const std::string name = fuzz::writeInput(data, size, ".pgm");
  if (std::FILE* f = std::fopen(name.c_str(), "rb")) {
    PgmHeader header;
    const bool accepted = read_pgmHeader(f, header) == nullptr;
    std::fclose(f);
    if (accepted && header.maximum != 255 && header.maximum != 1023) return 0;
  }
  const CImg<short> im = read_pgm(name.c_str(), w, h, x0, y0);
  if (!im.is_empty() && (im.width() != w || im.height() != h)) std::abort();
  return 0;
}
