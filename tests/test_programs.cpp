// What both programs share on their command line. Run with nothing to read, they name the
// option that is missing and end with the status of an input that cannot be read; a program
// that is absent or crashes fails here.
#include "cli_util.h"

#include <string>
#include <vector>

TEST(Programs, WithoutInputNameTheMissingOptionAndFail) {
  struct Case {
    const char* exe;
    const char* args;
    const char* message;
  };
  const Case cases[] = {
      {WAVFLOW_EXE, "", "wavflow: no first image: give its file with -i0\n"},
      {WAVFLOW_EXE, "-i0 a.pgm", "wavflow: no second image: give its file with -i1\n"},
      {ZOVUZEVOV_EXE, "", "zovuzevov: no field file given with -uv\n"},
  };
  cli::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.exe) + " " + c.args);
    const cli::Result r = cli::run(std::string("'") + c.exe + "' " + c.args, dir.path());
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
}

// Both programs read their numbers by one rule: a blank before or after a number is refused
// alike, for every number option, naming the option and the word, before any file is read.
TEST(Programs, NumberOptionsRefuseABlankOnEitherSide) {
  struct Program {
    const char* exe;
    const char* name;
    const char* inputs;  // files to read, which a refused option leaves unread
    std::vector<const char*> integers, reals;
  };
  const Program programs[] = {
      {WAVFLOW_EXE, "wavflow", "-i0 a.pgm -i1 a.pgm",
       {"-r", "-cropX", "-cropY", "-offX", "-offY", "-nI", "-nE", "-nM"},
       {"-a", "-z", "-uMean", "-vMean", "-fac", "-sigN", "-eps", "-pwrMin", "-pwrMax", "-s"}},
      {ZOVUZEVOV_EXE, "zovuzevov", "-uv UV.inr", {"-m", "-kmin"}, {"-tresh", "-smooth"}},
  };
  cli::TempDir dir;
  for (const Program& p : programs)
    for (const bool integer : {true, false})
      for (const char* option : integer ? p.integers : p.reals)
        for (const char* word : {" 5", "5 "}) {
          const std::string args = std::string(option) + " '" + word + "'";
          SCOPED_TRACE(std::string(p.name) + " " + args);
          const cli::Result r =
              cli::run(std::string("'") + p.exe + "' " + p.inputs + " " + args, dir.path());
          EXPECT_EQ(r.status, 2) << r.err;
          const std::string expected =
              std::string(p.name) + ": " + option +
              (integer ? " expects an integer" : " expects a number (or a fraction a/b)") +
              ", got '" + word + "' (a number holds no blanks)\n";
          EXPECT_NE(r.err.find(expected), std::string::npos) << r.err;
        }
}

// A real option written as a number beyond the range of a double is said to be out of range,
// in both programs, before any file is read.
TEST(Programs, RealOptionsBeyondTheRangeOfADoubleAreOutOfRange) {
  const struct {
    const char* exe;
    const char* name;
    const char* inputs;
    std::vector<const char*> reals;
  } programs[] = {
      {WAVFLOW_EXE, "wavflow", "-i0 a.pgm -i1 a.pgm",
       {"-a", "-z", "-uMean", "-vMean", "-fac", "-sigN", "-eps", "-pwrMin", "-pwrMax", "-s"}},
      {ZOVUZEVOV_EXE, "zovuzevov", "-uv UV.inr", {"-tresh", "-smooth"}},
  };
  cli::TempDir dir;
  for (const auto& p : programs)
    for (const char* option : p.reals)
      for (const char* word : {"1e400", "-1e400"}) {
        const std::string args = std::string(option) + " " + word;
        SCOPED_TRACE(std::string(p.name) + " " + args);
        const cli::Result r =
            cli::run(std::string("'") + p.exe + "' " + p.inputs + " " + args, dir.path());
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_EQ(r.err, std::string(p.name) + ": " + option + " (" + word +
                             ") is out of range: a number option holds a finite number, at most "
                             "1.79769e+308 in size\n");
      }
}
