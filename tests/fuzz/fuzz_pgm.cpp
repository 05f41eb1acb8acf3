// The raw grey-image reader read_pgm. The first four bytes choose the window; the rest is the
// file. A maximum other than 255 or 1023 ends the process by design, so such inputs are
// recognised with the reader's own header rules and skipped.
#include <cerrno>
#include <cstdlib>
#include <vector>

#include "Tessary_io.h"
#include "fuzz_util.h"

namespace {

// The header rules of read_pgm: line 1 skipped, '#' lines skipped, then "W H" (or "W H max"),
// then the maximum on its own line. Returns the maximum, or -1 when the header is refused
// earlier (a message and an empty image, no exit).
long headerMaximum(const uint8_t* d, size_t n) {
  size_t p = 0;
  // Each character is taken before the length is checked, as the reader does.
  const auto line = [&](std::string& s) {
    s.clear();
    while (p < n) {
      const char c = (char)d[p++];
      if (c == '\n') return true;
      if (s.size() >= 999) return false;
      s.push_back(c);
    }
    return !s.empty();
  };
  const auto integers = [](const std::string& s, std::vector<long>& v) {
    v.clear();
    const char* c = s.c_str();
    while (true) {
      while (*c == ' ' || *c == '\t' || *c == '\r') ++c;
      if (!*c) return true;
      char* end;
      errno = 0;
      const long x = std::strtol(c, &end, 10);
      if (end == c || errno || (*end && *end != ' ' && *end != '\t' && *end != '\r')) return false;
      v.push_back(x);
      c = end;
    }
  };
  std::string s;
  line(s);
  while (p < n && d[p] == '#') {
    while (p < n && d[p] != '\n') ++p;
    if (p < n) ++p;
  }
  std::vector<long> v;
  if (!line(s) || !integers(s, v) || (v.size() != 2 && v.size() != 3)) return -1;
  if (v[0] <= 0 || v[1] <= 0 || v[0] > 32767 || v[1] > 32767) return -1;
  if (v.size() == 3) return v[2];
  if (!line(s) || !integers(s, v) || v.size() != 1) return -1;
  return v[0];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const int w = (int)fuzz::takeByte(data, size) % 40 - 2;
  const int h = (int)fuzz::takeByte(data, size) % 40 - 2;
  const int x0 = (int)fuzz::takeByte(data, size) % 20 - 2;
  const int y0 = (int)fuzz::takeByte(data, size) % 20 - 2;
  const long maximum = headerMaximum(data, size);
  if (maximum != -1 && maximum != 255 && maximum != 1023) return 0;
  const std::string name = fuzz::writeInput(data, size, ".pgm");
  const CImg<short> im = read_pgm(name.c_str(), w, h, x0, y0);
  if (!im.is_empty() && (im.width() != w || im.height() != h)) std::abort();
  return 0;
}
