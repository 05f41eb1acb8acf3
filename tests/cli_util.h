// Helpers for command-line tests: run a program in a fresh temporary directory
// and collect its exit status, standard output and standard error.
#ifndef TESTS_CLI_UTIL_H
#define TESTS_CLI_UTIL_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>

namespace cli {

struct Result {
  int status = -1;  // exit status, or -1 when the program did not exit normally (signal)
  std::string out;  // standard output
  std::string err;  // standard error
};

inline std::string slurp(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

// A temporary working directory, removed with everything in it at the end of the test.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "wavflow-test-XXXXXX").string();
    char* made = mkdtemp(tmpl.data());
    if (!made) throw std::runtime_error("cannot create a temporary directory");
    path_ = made;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// A fixture whose tests each run in a temporary working directory of their own (for the
// files the estimator writes into the working directory), the previous one restored after.
class InTempDir : public testing::Test {
 protected:
  void SetUp() override {
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path());
  }
  void TearDown() override { std::filesystem::current_path(previous_); }
  TempDir dir_;

 private:
  std::filesystem::path previous_;
};

// Runs `command` (a shell command line) with `dir` as working directory.
inline Result run(const std::string& command, const std::filesystem::path& dir) {
  const std::filesystem::path out = dir / ".stdout", err = dir / ".stderr";
  const std::string line = "cd '" + dir.string() + "' && " + command + " >'" + out.string() +
                           "' 2>'" + err.string() + "' </dev/null";
  const int raw = std::system(line.c_str());
  Result r;
  if (raw != -1 && WIFEXITED(raw)) r.status = WEXITSTATUS(raw);
  r.out = slurp(out);
  r.err = slurp(err);
  std::filesystem::remove(out);
  std::filesystem::remove(err);
  return r;
}

// True when the tests, and so the programs, are built with AddressSanitizer, whose shadow
// memory no address-space limit (ulimit -v) leaves room for.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

// Runs `command` with `dir` as working directory under an address-space limit of `kib` KiB
// (ulimit -v), stopped after `seconds` (status 124 then).
inline Result runWithin(long long kib, const std::string& command,
                        const std::filesystem::path& dir, int seconds = 120) {
  return run("ulimit -v " + std::to_string(kib) + " && timeout " + std::to_string(seconds) + " " +
                 command,
             dir);
}

// The smallest address-space limit in KiB (to 64 KiB) under which `command` ends with status
// 0, or -1 when 4 GiB are not enough.
inline long long smallestAddressSpace(const std::string& command,
                                      const std::filesystem::path& dir) {
  long long lo = 1024, hi = 4LL << 20;
  if (runWithin(hi, command, dir).status != 0) return -1;
  while (hi - lo > 64) {
    const long long mid = (lo + hi) / 2;
    (runWithin(mid, command, dir).status == 0 ? hi : lo) = mid;
  }
  return hi;
}

// Runs `command` under address-space limits rising by 256 KiB from `startKiB` until it ends
// with status 0. Every run must end with status 0, or with status 2 and "out of memory" on
// standard error; after each, `check` looks at what it left. `outOfMemory` counts the runs that
// ran out. A run that does not complete within 32 MiB more than the start fails the test.
inline void runUnderRisingLimits(long long startKiB, const std::string& command,
                                 const std::filesystem::path& dir,
                                 const std::function<void()>& check, int& outOfMemory) {
  outOfMemory = 0;
  for (long long kib = startKiB;; kib += 256) {
    SCOPED_TRACE("ulimit -v " + std::to_string(kib));
    const Result r = runWithin(kib, command, dir);
    ASSERT_TRUE(r.status == 0 || r.status == 2) << r.status << "\n" << r.err;
    if (r.status == 2) {
      ++outOfMemory;
      EXPECT_NE(r.err.find("out of memory"), std::string::npos) << r.err;
    }
    check();
    if (r.status == 0) break;
    ASSERT_LT(kib, startKiB + (32 << 10)) << "no run completes with 32 MiB more than a start needs";
  }
}

}  // namespace cli

#endif
