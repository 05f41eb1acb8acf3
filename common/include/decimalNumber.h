// Number words of the text files the programs read. Files are written in decimal notation;
// strtod also reads hexadecimal ("0x10" is 16, "0x1p4" too), which no writer of these files
// produces, so the readers check a word's form before strtod converts it.
#ifndef WAVFLOW_DECIMAL_NUMBER_H
#define WAVFLOW_DECIMAL_NUMBER_H

#include <cctype>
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

#endif
