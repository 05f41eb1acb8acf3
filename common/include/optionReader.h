// The checked option reader of both programs. The image library's option parser reads a word
// that is not a number as 0; both programs read their options through OptionReader, which
// collects such values as errors, so that they are refused before they silently change a
// result.
#ifndef OPTIONREADER_H
#define OPTIONREADER_H

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "cimg_config.h"
#include "decimalNumber.h"

namespace optionWords {

// The word after the first occurrence of `name`; null when the option is absent or is the
// last word (the parser then takes the option's own name as its value).
inline const char* valueWord(int argc, char** argv, const char* name) {
  for (int k = 0; k + 1 < argc; ++k)
    if (!std::strcmp(argv[k], name)) return argv[k + 1];
  return nullptr;
}

// A number written in hexadecimal ("0x10", "-0X1p4", "1/0x2"), which the parser would read
// (0x10 as 16): options are decimal, so such a word is a mistake.
inline bool isHexadecimal(const char* w) {
  const auto startsHexadecimal = [](const char* p) {
    while (std::isspace(static_cast<unsigned char>(*p))) ++p;
    if (*p == '+' || *p == '-') ++p;
    return p[0] == '0' && (p[1] == 'x' || p[1] == 'X');
  };
  const char* slash = std::strchr(w, '/');
  return startsHexadecimal(w) || (slash && startsHexadecimal(slash + 1));
}

// A word holding a blank (a space, a tab, a line end) anywhere. A number word holds none: the
// parser would skip blanks before a number and ignore what follows it, so " 5" and "5 " would
// both read as 5, while a value quoted with a blank in a script is far more often a slip (a
// variable left empty, two values run together: "-a '1 2'") than meant. Both are refused.
inline bool hasBlank(const char* w) {
  for (; *w; ++w)
    if (std::isspace(static_cast<unsigned char>(*w))) return true;
  return false;
}

// A decimal integer in the range of int, and nothing before or after it; the parser (atoi)
// reads such a word as that integer.
inline bool isInteger(const char* w) {
  if (hasBlank(w)) return false;
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(w, &end, 10);
  return end != w && *end == '\0' && errno != ERANGE && v >= INT_MIN && v <= INT_MAX;
}

// +1 for a decimal integer above the range of int, −1 for one below it, 0 for any other word (an
// integer within the range, or no integer at all). The parser would read such a word wrapped
// round into the range of int (2147483648 as −2147483648).
inline int integerBeyondInt(const char* w) {
  char* end = nullptr;
  errno = 0;
  const long long v = std::strtoll(w, &end, 10);
  if (end == w || *end != '\0') return 0;
  if (v > INT_MAX) return 1;  // strtoll gives LLONG_MAX beyond its own range
  if (v < INT_MIN) return -1;
  return 0;
}

// A finite real in decimal notation, or a fraction a/b of two such reals whose quotient is
// finite, and nothing before or after it; the parser ("%lf/%lf") reads such a word as that
// real or that quotient.
inline bool isReal(const char* w) {
  if (isHexadecimal(w) || hasBlank(w)) return false;
  char* end = nullptr;
  double v = std::strtod(w, &end);
  if (end == w || !std::isfinite(v)) return false;
  if (*end == '/') {
    const char* den = end + 1;
    const double d = std::strtod(den, &end);
    if (end == den || !std::isfinite(d)) return false;
    v /= d;
  }
  return *end == '\0' && std::isfinite(v);
}


// Why a word written as a real in decimal notation, or as a fraction a/b of two such, gives no
// finite number: "is out of range" when a part or the quotient lies beyond the largest double
// (1e400, 1e300/1e-300, 1/1e-400), "divides by zero" for a denominator of 0 (1/0); "" for any
// other word (a finite number, or no such word at all).
inline std::string realOutOfRange(const char* w) {
  const char* slash = std::strchr(w, '/');
  const std::string num = slash ? std::string(w, slash) : std::string(w);
  if (!isDecimalReal(num.c_str()) || (slash && !isDecimalReal(slash + 1))) return "";
  double v = std::strtod(num.c_str(), nullptr);
  if (slash) {
    errno = 0;
    const double d = std::strtod(slash + 1, nullptr);
    if (d == 0 && errno != ERANGE) return "divides by zero";
    v /= d;
  }
  return std::isfinite(v) ? "" : "is out of range";
}

// A switch value: 0/1, true/false or on/off, in any case.
inline bool isSwitch(const char* w) {
  for (const char* s : {"0", "1", "true", "false", "on", "off"})
    if (!cimg_library::cimg::strcasecmp(w, s)) return true;
  return false;
}

inline bool isHelpWord(const char* w) {
  return !std::strcmp(w, "-h") || !std::strcmp(w, "-help") || !std::strcmp(w, "--help");
}

// Edit distance between two words, ignoring ASCII case.
inline std::size_t editDistance(const std::string& a, const std::string& b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const bool same = std::tolower((unsigned char)a[i - 1]) == std::tolower((unsigned char)b[j - 1]);
      const std::size_t next = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (same ? 0 : 1)});
      diagonal = row[j];
      row[j] = next;
    }
  }
  return row[b.size()];
}

// The words of argv in a name position that are not one of `known`: every option is a name
// followed by one value word (which may start with '-'), and the help words stand alone. Each
// gets a message naming it and, for a word that looks like an option, the nearest known name;
// an unknown option is taken to have a value word too, unless a known name follows it.
inline std::vector<std::string> unknownOptions(int argc, char** argv,
                                               const std::vector<std::string>& known) {
  std::vector<std::string> messages;
  for (int k = 1; k < argc; ++k) {
    const std::string w = argv[k];
    if (isHelpWord(argv[k])) continue;
    if (std::find(known.begin(), known.end(), w) != known.end()) {
      ++k;  // its value
      continue;
    }
    if (w.empty() || w[0] != '-' || known.empty()) {
      messages.push_back("unexpected word '" + w +
                         "' where an option name is expected (options are given as -name value)");
      continue;
    }
    const std::string* nearest = &known[0];
    for (const std::string& name : known)
      if (editDistance(w, name) < editDistance(w, *nearest)) nearest = &name;
    messages.push_back("unknown option '" + w + "' (did you mean " + *nearest + "?)");
    // Its value word, unless the next word is itself an option name.
    if (k + 1 < argc && !isHelpWord(argv[k + 1]) &&
        std::find(known.begin(), known.end(), argv[k + 1]) == known.end())
      ++k;
  }
  return messages;
}

// The options of `known` given more than once in a name position (walked as unknownOptions
// walks them): the parser would use the first value and ignore the others, even a bad one.
// One message per such option, naming it and its values in order.
inline std::vector<std::string> repeatedOptions(int argc, char** argv,
                                                const std::vector<std::string>& known) {
  std::vector<std::pair<std::string, std::vector<std::string>>> given;  // option, its values
  for (int k = 1; k < argc; ++k) {
    if (isHelpWord(argv[k]) || std::find(known.begin(), known.end(), argv[k]) == known.end())
      continue;
    const std::string name = argv[k];
    // The last word takes its own name as value, as the parser reads it.
    const std::string value = k + 1 < argc ? argv[++k] : name;
    const auto same = [&name](const auto& g) { return g.first == name; };
    const auto it = std::find_if(given.begin(), given.end(), same);
    if (it == given.end())
      given.push_back({name, {value}});
    else
      it->second.push_back(value);
  }
  std::vector<std::string> messages;
  for (const auto& [name, values] : given) {
    if (values.size() < 2) continue;
    std::string list;
    for (const std::string& v : values) list += (list.empty() ? "'" : ", then '") + v + "'";
    messages.push_back(name + " is given more than once (" + list + "): give each option once");
  }
  return messages;
}
}  // namespace optionWords

// Reads options through the image library's parser, which also prints the help line of each
// one when -h is given (on standard output, with the section lines, until endOfOptions). The
// parser reads a word that is not a number as 0 and any word but false/off/0 as a true switch;
// such values are collected here as errors instead, and so are numbers written in hexadecimal
// or with a blank before, inside or after them, unknown option names and options given twice
// (see endOfOptions). A number word accepted here is read by the parser as the number checked. An option given as the
// last word takes its own name as value (switches true, numbers 0), as the parser does.
class OptionReader {
 public:
  OptionReader(int argc, char** argv) : argc_(argc), argv_(argv) {
    if (helpAsked()) {
      helpStream_ = cimg_library::cimg::output();
      cimg_library::cimg::output(stdout);
    }
  }
  ~OptionReader() { restoreHelpStream(); }
  OptionReader(const OptionReader&) = delete;
  OptionReader& operator=(const OptionReader&) = delete;

  std::string word(const char* name, const char* def, const char* help) {
    known_.push_back(name);
    return cimg_library::cimg::option(name, argc_, argv_, def, help);
  }
  bool flag(const char* name, bool def, const char* help) {
    known_.push_back(name);
    const bool v = cimg_library::cimg::option(name, argc_, argv_, def, help);
    const char* w = valueWord(name);
    if (w && !optionWords::isSwitch(w))
      errors_.push_back(std::string(name) + " expects 0 or 1 (or true/false), got '" + w + "'");
    return v;
  }
  // A refused value word gives the default: one message per option, never followed by a range
  // check of the caller on what the parser made of the word.
  int integer(const char* name, int def, const char* help) {
    known_.push_back(name);
    const int v = cimg_library::cimg::option(name, argc_, argv_, def, help);
    const char* w = valueWord(name);
    if (!w) return v;
    const std::size_t before = errors_.size();
    if (optionWords::isHexadecimal(w))
      errors_.push_back(hexadecimalRefusal(name, "integer", w));
    else if (const int beyond = optionWords::integerBeyondInt(w))
      errors_.push_back(std::string(name) + " (" + w + ") is too " +
                        (beyond > 0 ? "large" : "small") + ": an integer option holds " +
                        (beyond > 0 ? "at most " + std::to_string(INT_MAX)
                                    : "at least " + std::to_string(INT_MIN)));
    else if (!isInteger(w))
      errors_.push_back(std::string(name) + " expects an integer, got '" + w + "'" +
                        blankNote(w));
    return errors_.size() == before ? v : def;
  }
  double real(const char* name, double def, const char* help) {
    known_.push_back(name);
    const double v = cimg_library::cimg::option(name, argc_, argv_, def, help);
    const char* w = valueWord(name);
    if (!w) return v;
    const std::size_t before = errors_.size();
    if (optionWords::isHexadecimal(w))
      errors_.push_back(hexadecimalRefusal(name, "number", w));
    else if (const std::string why = optionWords::realOutOfRange(w); !why.empty())
      errors_.push_back(std::string(name) + " (" + w + ") " + why +
                        ": a number option holds a finite number, at most " + largestReal() +
                        " in size");
    else if (!isReal(w))
      errors_.push_back(std::string(name) + " expects a number (or a fraction a/b), got '" + w +
                        "'" + blankNote(w));
    return errors_.size() == before ? v : def;
  }

  // Call after the last option is read: the help (if asked for) is complete, and every word of
  // the command line in a name position that no option read is an error, as is an option
  // given more than once.
  void endOfOptions() {
    restoreHelpStream();
    for (const std::string& e : optionWords::unknownOptions(argc_, argv_, known_))
      errors_.push_back(e);
    for (const std::string& e : optionWords::repeatedOptions(argc_, argv_, known_))
      errors_.push_back(e);
  }

  bool helpAsked() const {
    for (int k = 1; k < argc_; ++k)
      if (optionWords::isHelpWord(argv_[k])) return true;
    return false;
  }
  const std::vector<std::string>& errors() const { return errors_; }

 private:
  const char* valueWord(const char* name) const {
    return optionWords::valueWord(argc_, argv_, name);
  }
  static bool isInteger(const char* w) { return optionWords::isInteger(w); }
  static bool isReal(const char* w) { return optionWords::isReal(w); }
  // Says why a word that would be a number without its blanks is refused.
  static std::string blankNote(const char* w) {
    return optionWords::hasBlank(w) ? " (a number holds no blanks)" : "";
  }
  // The largest finite double, as the messages print it: 1.79769e+308.
  static std::string largestReal() {
    char s[32];
    std::snprintf(s, sizeof s, "%g", std::numeric_limits<double>::max());
    return s;
  }
  static std::string hexadecimalRefusal(const char* name, const char* kind, const char* w) {
    return std::string(name) + " expects a decimal " + kind + ", got '" + w +
           "' (hexadecimal numbers are not read)";
  }

  // The image library writes the help lines to its output stream (standard error by default):
  // while the options are read it is standard output, so that the help reads as one text.
  void restoreHelpStream() {
    if (helpStream_) cimg_library::cimg::output(helpStream_);
    helpStream_ = nullptr;
  }

  int argc_;
  char** argv_;
  std::vector<std::string> known_;  // option names read so far
  std::vector<std::string> errors_;
  std::FILE* helpStream_ = nullptr;  // the library's output stream before the help, if asked
};

#endif
