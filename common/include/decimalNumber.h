// Number words of the text files the programs read. Files are written in decimal notation;
// strtod also reads hexadecimal ("0x10" is 16, "0x1p4" too), which no writer of these files
// produces, so the readers check a word's form before strtod converts it. A word read from a
// file may also hold a NUL byte, where every C string function ends it ("-3.05\0e-38" would
// be read as -3.05): the forms taking a std::string check the whole word, NUL bytes included.
#ifndef WAVFLOW_DECIMAL_NUMBER_H
#define WAVFLOW_DECIMAL_NUMBER_H

#include <cctype>
#include <cstdio>
#include <string>
#include <strings.h>

// True when the whole word is a real in decimal notation: an optional sign, digits with at most
// one decimal point (one digit at least), then optionally "e" or "E", an optional sign and
// digits. "1", "-0.25", ".5", "3.", "1e-7" are; "0x10", "1e", "1,5", "" are not.
inline bool isDecimalReal(const char* w) {
  const auto digits = [&w] {
    const char* from = w;
    while (std::isdigit(static_cast<unsigned char>(*w))) ++w;
    return w - from;
  };
  if (*w == '+' || *w == '-') ++w;
  long mantissa = digits();
  if (*w == '.') {
    ++w;
    mantissa += digits();
  }
  if (mantissa == 0) return false;
  if (*w == 'e' || *w == 'E') {
    ++w;
    if (*w == '+' || *w == '-') ++w;
    if (digits() == 0) return false;
  }
  return *w == '\0';
}

// True when the whole word is "inf", "infinity" or "nan", in any case, with an optional sign:
// strtod reads these as values that are not finite numbers, which the readers take as values
// and their callers refuse, naming the first one's position.
inline bool isNonFiniteWord(const char* w) {
  if (*w == '+' || *w == '-') ++w;
  return !strcasecmp(w, "inf") || !strcasecmp(w, "infinity") || !strcasecmp(w, "nan");
}

// True when the word holds a NUL byte, which no number of a text file holds.
inline bool holdsNul(const std::string& w) { return w.find('\0') != std::string::npos; }

// The two tests above on a word read from a file: false when it holds a NUL byte.
inline bool isDecimalReal(const std::string& w) { return !holdsNul(w) && isDecimalReal(w.c_str()); }
inline bool isNonFiniteWord(const std::string& w) {
  return !holdsNul(w) && isNonFiniteWord(w.c_str());
}

// A word of a file as a message shows it: printable ASCII as it is, every other byte (a NUL, a
// control character, a byte above 127) as \xNN, and no more than `limit` bytes of it, then
// "...". A damaged file's bytes then neither cut the message short nor reach the terminal raw.
inline std::string shownWord(const std::string& w, std::size_t limit = 32) {
  std::string s;
  for (std::size_t k = 0; k < w.size() && k < limit; ++k) {
    const unsigned char c = static_cast<unsigned char>(w[k]);
    if (c >= 0x20 && c < 0x7f) {
      s += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      s += hex;
    }
  }
  if (w.size() > limit) s += "...";
  return s;
}

#endif
