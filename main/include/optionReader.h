// The checked option reader of both programs. The image library's option parser reads a word
// that is not a number as 0; both programs read their options through OptionReader, which
// collects such values as errors, so that they are refused before they silently change a
// result.
#ifndef OPTIONREADER_H
#define OPTIONREADER_H

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cimg_config.h"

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

// Reads options through the image library's parser, which also prints the help line of each
// one when -h is given. The parser reads a word that is not a number as 0; such values are
// collected here as errors instead. An option given as the last word takes its own name as
// value (booleans true, numbers 0), as the parser does.
class OptionReader {
 public:
  OptionReader(int argc, char** argv) : argc_(argc), argv_(argv) {}

  std::string word(const char* name, const char* def, const char* help) {
    return cimg_library::cimg::option(name, argc_, argv_, def, help);
  }
  bool flag(const char* name, bool def, const char* help) {
    return cimg_library::cimg::option(name, argc_, argv_, def, help);
  }
  int integer(const char* name, int def, const char* help) {
    const int v = cimg_library::cimg::option(name, argc_, argv_, def, help);
    const char* w = valueWord(name);
    if (w && !isInteger(w)) errors_.push_back(std::string(name) + " expects an integer, got '" + w + "'");
    return v;
  }
  double real(const char* name, double def, const char* help) {
    const double v = cimg_library::cimg::option(name, argc_, argv_, def, help);
    const char* w = valueWord(name);
    if (w && !isReal(w))
      errors_.push_back(std::string(name) + " expects a number (or a fraction a/b), got '" + w + "'");
    return v;
  }

  bool helpAsked() const {
    for (int k = 1; k < argc_; ++k)
      if (!std::strcmp(argv_[k], "-h") || !std::strcmp(argv_[k], "-help") ||
          !std::strcmp(argv_[k], "--help"))
        return true;
    return false;
  }
  const std::vector<std::string>& errors() const { return errors_; }

 private:
  const char* valueWord(const char* name) const {
    return optionWords::valueWord(argc_, argv_, name);
  }
  static bool isInteger(const char* w) { return optionWords::isInteger(w); }
  static bool isReal(const char* w) { return optionWords::isReal(w); }

  int argc_;
  char** argv_;
  std::vector<std::string> errors_;
};

#endif
