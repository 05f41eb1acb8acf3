// Both programs, run with nothing to read, name the option that is missing and end with the
// status of an input that cannot be read; a program that is absent or crashes fails here.
#include "cli_util.h"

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
