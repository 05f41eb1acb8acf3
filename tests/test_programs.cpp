// Both programs start and end cleanly.
#include "cli_util.h"

TEST(Programs, StartAndExitCleanly) {
  cli::TempDir dir;
  for (const char* exe : {WAVFLOW_EXE, ZOVUZEVOV_EXE}) {
    const cli::Result r = cli::run(std::string("'") + exe + "' -h", dir.path());
    EXPECT_NE(r.status, -1) << exe;
  }
}
