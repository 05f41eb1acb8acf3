// Helpers for command-line tests: run a program in a fresh temporary directory
// and collect its exit status, standard output and standard error.
#ifndef TESTS_CLI_UTIL_H
#define TESTS_CLI_UTIL_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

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

// Runs `command` (a shell command line) with `dir` as working directory, its files limited to
// `bytes` bytes each (setrlimit RLIMIT_FSIZE in the child before the shell starts, SIGXFSZ
// ignored, as a full disk shows to a program: writes past the limit fail). Standard output
// and error come through pipes, which the limit does not reach.
inline Result runWithFileSizeLimit(long long bytes, const std::string& command,
                                   const std::filesystem::path& dir) {
  Result r;
  int out[2], err[2];
  if (pipe(out) != 0) return r;
  if (pipe(err) != 0) {
    close(out[0]);
    close(out[1]);
    return r;
  }
  const pid_t child = fork();
  if (child == 0) {
    int none[2];  // no input: standard input at its end at once
    if (pipe(none) == 0) {
      close(none[1]);
      dup2(none[0], STDIN_FILENO);
    }
    dup2(out[1], STDOUT_FILENO);
    dup2(err[1], STDERR_FILENO);
    for (int fd : {out[0], out[1], err[0], err[1]}) close(fd);
    const struct rlimit limit = {static_cast<rlim_t>(bytes), static_cast<rlim_t>(bytes)};
    signal(SIGXFSZ, SIG_IGN);
    if (chdir(dir.c_str()) != 0 || setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(127);
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  close(err[1]);
  if (child < 0) {
    close(out[0]);
    close(err[0]);
    return r;
  }
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* into[2] = {&r.out, &r.err};
  for (int live = 2; live > 0 && poll(fds, 2, -1) > 0;)
    for (int k = 0; k < 2; ++k) {
      if (fds[k].fd < 0 || !(fds[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[4096];
      const ssize_t n = read(fds[k].fd, buf, sizeof buf);
      if (n > 0) {
        into[k]->append(buf, static_cast<std::size_t>(n));
      } else {
        close(fds[k].fd);
        fds[k].fd = -1;
        --live;
      }
    }
  int raw = 0;
  if (waitpid(child, &raw, 0) == child && WIFEXITED(raw)) r.status = WEXITSTATUS(raw);
  return r;
}

// A way to leave a program no file to make beside an earlier result, so that it rewrites the
// result in place (a directory that takes no new file, or a name too long for a temporary name
// beside it): run `runAs + command -out prefix` in the test's directory.
struct InPlaceWay {
  std::string what;
  std::filesystem::path home;  // the results' directory
  std::string prefix;          // the -out prefix, relative to the test's directory
  std::string runAs;           // put before the command line ("" or a change of user)
  bool readOnly = false;       // `home` is to be made read-only
};

// The ways of InPlaceWay that work here for `exe` (a quoted program path) in `dir`, for
// results whose names have `shortest` to `longest` characters (less than 16 apart):
//   - a read-only directory "ro/". As root a read-only directory still takes new files, so
//     there the program runs as the uid of nobody (setpriv), when that user can run it; else
//     this way is left out, with a line saying so;
//   - a prefix "long/nnn..." that makes the longest name 255 characters, the most a file name
//     may have: a temporary name beside a result (".NAME.partial-XXXXXX") would be longer.
// `dir` is opened to every user (it is the test's own).
inline std::vector<InPlaceWay> inPlaceWays(const TempDir& dir, const std::string& exe,
                                           std::size_t longest) {
  namespace fs = std::filesystem;
  fs::permissions(dir.path(), fs::perms::all);
  std::vector<InPlaceWay> ways;
  InPlaceWay ro{"a directory that takes no new file", dir / "ro", "ro/", "", true};
  if (geteuid() == 0) ro.runAs = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
  if (ro.runAs.empty() || run(ro.runAs + exe + " -h", dir.path()).status == 0)
    ways.push_back(ro);
  else
    std::printf("not tried: %s (root's writes ignore directory permissions, and the uid of "
                "nobody cannot run %s)\n",
                ro.what.c_str(), exe.c_str());
  ways.push_back({"a name too long for a temporary name beside it", dir / "long",
                  "long/" + std::string(255 - longest, 'n'), "", false});
  return ways;
}

// Writes `content` as each of `names` under the prefix of `way`, in its directory (made here,
// for the user the way runs as), then makes the directory read-only when the way asks.
inline void writeEarlierResults(const InPlaceWay& way, const std::vector<std::string>& names,
                                const std::string& content) {
  namespace fs = std::filesystem;
  fs::create_directories(way.home);
  std::vector<fs::path> made = {way.home};
  for (const std::string& name : names) {
    const fs::path p = way.home / (way.prefix.substr(way.prefix.find('/') + 1) + name);
    std::ofstream(p, std::ios::binary) << content;
    made.push_back(p);
  }
  if (!way.runAs.empty())
    for (const fs::path& p : made)
      if (chown(p.c_str(), 65534, 65534) != 0) ADD_FAILURE() << "cannot give " << p << " away";
  if (way.readOnly) fs::permissions(way.home, fs::perms(0555));
}

// The names in the directory of `way`.
inline std::vector<std::string> namesIn(const InPlaceWay& way) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(way.home))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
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
