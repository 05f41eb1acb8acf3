// Checks on the words of a command line that the image library's option parser
// reads as numbers: it reads a word that is not a number as 0, so both programs
// refuse such values themselves before they silently change a result.
#ifndef OPTIONWORDS_H
#define OPTIONWORDS_H

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace optionWords {

// The word after the first occurrence of `name`; null when the option is absent or is the
// last word (the parser then takes the option's own name as its value).
inline const char* valueWord(int argc, char** argv, const char* name) {
  for (int k = 0; k + 1 < argc; ++k)
    if (!std::strcmp(argv[k], name)) return argv[k + 1];
  return nullptr;
}

// A decimal integer in the range of int, and nothing after it.
inline bool isInteger(const char* w) {
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(w, &end, 10);
  return end != w && *end == '\0' && errno != ERANGE && v >= INT_MIN && v <= INT_MAX;
}

// A finite real, or a fraction a/b of two reals, as the option parser reads it.
inline bool isReal(const char* w) {
  char* end = nullptr;
  double v = std::strtod(w, &end);
  if (end == w) return false;
  if (*end == '/') {
    const char* den = end + 1;
    const double d = std::strtod(den, &end);
    if (end == den) return false;
    v /= d;
  }
  return *end == '\0' && std::isfinite(v);
}

}  // namespace optionWords

#endif
