// The checked option reader of both programs: which number words it accepts, and that the
// image library's parser reads every accepted word as the number checked.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "optionReader.h"

namespace {

// Reads `word` as the value of one option "-x" of the kind `read` picks; `errors` receives
// what the reader refused.
template <typename Read>
auto readWord(const std::string& word, std::vector<std::string>& errors, Read read) {
  std::string program = "program", name = "-x", value = word;
  char* argv[] = {program.data(), name.data(), value.data()};
  OptionReader cmd(3, argv);
  const auto v = read(cmd);
  errors = cmd.errors();
  return v;
}

}  // namespace

// One rule for every number word: a decimal number (a fraction a/b for reals) and nothing
// before, inside or after it; a blank on either side is refused alike. An accepted word is
// the number the programs use.
TEST(OptionReader, NumberWordsAreReadAsTheyAreChecked) {
  const struct {
    const char* word;
    bool accepted;
    double value;  // when accepted
  } reals[] = {
      {"5", true, 5},        {"-2.5", true, -2.5},  {"+3", true, 3},       {"1e-3", true, 1e-3},
      {"1/4", true, 0.25},   {"2/-8", true, -0.25}, {"2/3", true, 2.0 / 3},
      {" 5", false, 0},      {"5 ", false, 0},      {"\t5", false, 0},     {"5\n", false, 0},
      {"1/ 2", false, 0},    {"1 /2", false, 0},    {"1/2 ", false, 0},    {"", false, 0},
      {"abc", false, 0},     {"5/", false, 0},      {"1/0", false, 0},     {"1e400", false, 0},
      {"inf", false, 0},     {"nan", false, 0},     {"1/inf", false, 0},   {"0x10", false, 0},
  };
  for (const auto& c : reals) {
    SCOPED_TRACE(std::string("real '") + c.word + "'");
    std::vector<std::string> errors;
    const double v = readWord(c.word, errors,
                              [](OptionReader& cmd) { return cmd.real("-x", 0.0, "help"); });
    EXPECT_EQ(errors.empty(), c.accepted);
    if (c.accepted) {
      EXPECT_DOUBLE_EQ(v, c.value);
    }
  }
  const struct {
    const char* word;
    bool accepted;
    int value;  // when accepted
  } integers[] = {
      {"7", true, 7},           {"-3", true, -3},    {"+4", true, 4},
      {"2147483647", true, 2147483647},
      {" 7", false, 0},         {"7 ", false, 0},    {"7\t", false, 0},  {"- 7", false, 0},
      {"2.5", false, 0},        {"1e3", false, 0},   {"", false, 0},     {"2147483648", false, 0},
      {"0x1", false, 0},
  };
  for (const auto& c : integers) {
    SCOPED_TRACE(std::string("integer '") + c.word + "'");
    std::vector<std::string> errors;
    const int v = readWord(c.word, errors,
                           [](OptionReader& cmd) { return cmd.integer("-x", 0, "help"); });
    EXPECT_EQ(errors.empty(), c.accepted);
    if (c.accepted) {
      EXPECT_EQ(v, c.value);
    }
  }
  // The refusal of a word with a blank says so.
  std::vector<std::string> errors;
  readWord("5 ", errors, [](OptionReader& cmd) { return cmd.real("-x", 0.0, "help"); });
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], "-x expects a number (or a fraction a/b), got '5 ' (a number holds no blanks)");
}

// A real written as a number but beyond what a double holds is out of range, not "no number";
// words that are no decimal numbers keep their own refusal.
TEST(OptionReader, RealsBeyondTheRangeOfADoubleAreOutOfRange) {
  const std::string range = ": a number option holds a finite number, at most 1.79769e+308 in size";
  const struct {
    const char* word;
    std::string error;
  } cases[] = {
      {"1e400", "-x (1e400) is out of range" + range},
      {"-1e400", "-x (-1e400) is out of range" + range},
      {"1e300/1e-300", "-x (1e300/1e-300) is out of range" + range},
      {"1/1e-400", "-x (1/1e-400) is out of range" + range},
      {"1/0", "-x (1/0) divides by zero" + range},
      {"-0/0.0", "-x (-0/0.0) divides by zero" + range},
      {"inf", "-x expects a number (or a fraction a/b), got 'inf'"},
      {"1e400 ", "-x expects a number (or a fraction a/b), got '1e400 ' (a number holds no blanks)"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> errors;
    const double v = readWord(c.word, errors,
                              [](OptionReader& cmd) { return cmd.real("-x", 2.0, "help"); });
    ASSERT_EQ(errors.size(), 1u) << c.word;
    EXPECT_EQ(errors[0], c.error);
    EXPECT_EQ(v, 2.0) << c.word;  // the default, never what the parser made of the word
  }
  // Below the smallest double a value is 0, as the parser reads it: in range.
  std::vector<std::string> errors;
  EXPECT_EQ(readWord("1e-400", errors, [](OptionReader& cmd) { return cmd.real("-x", 2.0, "h"); }), 0.0);
  EXPECT_TRUE(errors.empty());
}
