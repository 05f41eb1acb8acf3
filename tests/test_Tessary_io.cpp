// Motion-field, spectrum and image files: formats, round trips and failures.
#include "Tessary_io.h"
#include "Tessary_testHooks.h"

#include <gtest/gtest.h>
#include <png.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "availableMemory.h"
#include "cli_util.h"

namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

void writeText(const std::filesystem::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary) << text;
}

// A W×H×2 field with distinct, signed values that are not multiples of 1e-6.
CImg<double> sampleField(int W, int H) {
  CImg<double> f(W, H, 2, 1);
  cimg_forXYZ(f, x, y, z) f(x, y, z) = (z ? -1.0 : 1.0) * (0.123456789 * x + 10.987654321 * y) +
                                       (z ? 0.25 : -3.5);
  return f;
}

// What a child process returned and printed (standard output and error, in the order they
// reached the pipe they share).
struct ChildRun {
  int status = -1;  // exit status, or -1 when the child did not exit
  std::string output;
};

// Runs `body` (returning an exit status) in a child process whose files may grow to `bytes`
// bytes only, with SIGXFSZ ignored: a write past that fails, as on a full disk.
template <typename F>
ChildRun underFileSizeLimit(long long bytes, F&& body) {
  ChildRun r;
  int out[2];
  if (pipe(out) != 0) return r;
  const pid_t child = fork();
  if (child == 0) {
    close(out[0]);
    std::fflush(stdout);
    dup2(out[1], STDOUT_FILENO);
    dup2(out[1], STDERR_FILENO);
    const struct rlimit limit = {static_cast<rlim_t>(bytes), static_cast<rlim_t>(bytes)};
    signal(SIGXFSZ, SIG_IGN);
    const int status = setrlimit(RLIMIT_FSIZE, &limit) == 0 ? body() : 127;
    std::fflush(stdout);
    _exit(status);
  }
  close(out[1]);
  char buf[4096];
  for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;)
    r.output.append(buf, static_cast<std::size_t>(n));
  close(out[0]);
  int raw = 0;
  if (child > 0 && waitpid(child, &raw, 0) == child && WIFEXITED(raw)) r.status = WEXITSTATUS(raw);
  return r;
}

// What loadMotion prints and returns.
struct Loaded {
  CImg<double> field;
  std::string out;
};
Loaded load(const std::filesystem::path& p) {
  CaptureStdout();
  Loaded r;
  r.field = loadMotion(p.c_str());
  r.out = GetCapturedStdout();
  return r;
}

}  // namespace

TEST(MotionText, WritesTheDocumentedLayout) {
  cli::TempDir dir;
  CImg<double> f(3, 2, 2, 1, 0.0);
  f(0, 0, 0) = 0.5;
  f(2, 1, 0) = -1.25;
  f(1, 0, 1) = 2.0000004;  // rounds to 6 decimals
  f(2, 1, 1) = -1e-7;      // negative: keeps its sign
  EXPECT_EQ(saveMotion((dir / "f.motion").c_str(), f), 0);
  const auto l = lines(cli::slurp(dir / "f.motion"));
  ASSERT_EQ(l.size(), 8u);
  EXPECT_EQ(l[0], "3 2");
  EXPECT_EQ(l[1], "#i\tj\tU\tV");
  EXPECT_EQ(l[2], "0\t0\t0.500000\t0.000000");
  EXPECT_EQ(l[3], "0\t1\t0.000000\t2.000000");  // pixel (x=1, y=0)
  EXPECT_EQ(l[5], "1\t0\t0.000000\t0.000000");  // row index first
  EXPECT_EQ(l[7], "1\t2\t-1.250000\t-0.000000");
}

TEST(MotionText, RoundTripsToSixDecimals) {
  cli::TempDir dir;
  const CImg<double> f = sampleField(7, 5);  // not square: catches swapped axes
  EXPECT_EQ(saveMotion((dir / "f.motion").c_str(), f), 0);
  const Loaded r = load(dir / "f.motion");
  ASSERT_TRUE(r.field.is_sameXYZC(f));
  cimg_forXYZ(f, x, y, z) EXPECT_NEAR(r.field(x, y, z), f(x, y, z), 5e-7)
      << "x=" << x << " y=" << y << " z=" << z;
  EXPECT_NE(r.out.find("lecture fichier " + (dir / "f.motion").string() +
                       ": dimensions ( 7x5 ) ; fields ( #i j U V ) >> Done !\n"),
            std::string::npos)
      << r.out;
}

TEST(MotionText, ExtremeValuesRoundTrip) {
  // "%.6f" writes every digit of a large value: the reader must take the whole word.
  cli::TempDir dir;
  CImg<double> f(2, 1, 2, 1);
  f(0, 0, 0) = 1e300;
  f(1, 0, 0) = -std::numeric_limits<double>::max();
  f(0, 0, 1) = 123456789012.25;
  f(1, 0, 1) = -1e-7;
  ASSERT_EQ(saveMotion((dir / "f.motion").c_str(), f), 0);
  const Loaded r = load(dir / "f.motion");
  ASSERT_TRUE(r.field.is_sameXYZC(f)) << r.out;
  EXPECT_DOUBLE_EQ(r.field(0, 0, 0), 1e300);
  EXPECT_DOUBLE_EQ(r.field(1, 0, 0), -std::numeric_limits<double>::max());
  EXPECT_EQ(r.field(0, 0, 1), 123456789012.25);
  EXPECT_EQ(r.field(1, 0, 1), 0.0);
}

TEST(MotionText, ReadsRecordsInFileOrderAndAnyColumnWords) {
  cli::TempDir dir;
  // Indices out of order and words spread over lines: the order of the records counts.
  writeText(dir / "f.motion", "2 1\nany four\n words here\n9 9 1.5 -2\n0 0\n3 4\n");
  const Loaded r = load(dir / "f.motion");
  ASSERT_EQ(r.field.width(), 2);
  ASSERT_EQ(r.field.height(), 1);
  ASSERT_EQ(r.field.depth(), 2);
  EXPECT_EQ(r.field(0, 0, 0), 1.5);
  EXPECT_EQ(r.field(0, 0, 1), -2.0);
  EXPECT_EQ(r.field(1, 0, 0), 3.0);
  EXPECT_EQ(r.field(1, 0, 1), 4.0);
}

TEST(MotionText, ReadsDecimalNumbersAndNonFiniteWordsAsValues) {
  // Every decimal form; "inf" and "nan" (any case, signed) are values, refused by the programs
  // as not finite with their position, as a number too large for a double is.
  cli::TempDir dir;
  writeText(dir / "f.motion",
            "4 1\n#i j U V\n0 0 .5 3.\n0 1 +2 -1.5E+2\n0 2 inf -NaN\n0 3 -Infinity 1e999\n");
  const Loaded r = load(dir / "f.motion");
  ASSERT_EQ(r.field.width(), 4) << r.out;
  EXPECT_EQ(r.field(0, 0, 0), 0.5);
  EXPECT_EQ(r.field(0, 0, 1), 3.0);
  EXPECT_EQ(r.field(1, 0, 0), 2.0);
  EXPECT_EQ(r.field(1, 0, 1), -150.0);
  EXPECT_EQ(r.field(2, 0, 0), std::numeric_limits<double>::infinity());
  EXPECT_TRUE(std::isnan(r.field(2, 0, 1)));
  EXPECT_EQ(r.field(3, 0, 0), -std::numeric_limits<double>::infinity());
  EXPECT_EQ(r.field(3, 0, 1), std::numeric_limits<double>::infinity());
}

TEST(MotionText, MalformedFilesAreFailedReads) {
  using namespace std::string_literals;  // "..."s keeps the NUL bytes of a text
  struct Case {
    const char* name;
    std::string text;
    const char* why = "";  // part of the reason on standard error, when one is given
  } cases[] = {
      {"fewer records", "2 2\n#i\tj\tU\tV\n0\t0\t1.0\t2.0\n0\t1\t1.0\t2.0\n1\t0\t1.0\n"},
      {"no records", "2 2\n#i\tj\tU\tV\n"},
      {"empty file", ""},
      {"text for U", "1 2\n#i\tj\tU\tV\n0\t0\t1.0\t2.0\n1\t0\tabc\t2.0\n"},
      {"number with junk", "1 1\n#i\tj\tU\tV\n0\t0\t1.0x\t2.0\n"},
      {"text for an index", "1 1\n#i\tj\tU\tV\nzero\t0\t1.0\t2.0\n"},
      // A column line of another count than four words would put every record a word out of
      // step: the refusal names the column line, not the first record.
      {"three-word column line", "1 2\n#i j U\n0\t0\t1.000000\t2.000000\n1\t0\t1.0\t2.0\n",
       "its column line (line 2) holds 3 words ('#i j U') where four are expected (#i j U V)"},
      {"five-word column line", "1 1\n#i\tj\tU\tV\tW\n0\t0\t1.0\t2.0\n",
       "its column line (line 2) holds 5 words ('#i j U V W') where four are expected"},

      {"zero width", "0 2\n#i\tj\tU\tV\n"},
      {"negative height", "2 -1\n#i\tj\tU\tV\n0 0 1 1\n0 1 1 1\n"},
      {"non-numeric size", "W H\n#i\tj\tU\tV\n0 0 1 1\n"},
      {"real size", "1.5 1\n#i\tj\tU\tV\n0 0 1 1\n"},
      {"size too large to allocate", "100000 100000\n#i\tj\tU\tV\n0 0 1 1\n"},
      {"size beyond int", "4294967297 1\n#i\tj\tU\tV\n0 0 1 1\n"},
      // Only decimal numbers: strtod alone would read these as 16.
      {"hexadecimal U", "1 1\n#i\tj\tU\tV\n0\t0\t0x10\t2.0\n"},
      {"hexadecimal exponent", "1 1\n#i\tj\tU\tV\n0\t0\t1.0\t0x1p4\n"},
      {"hexadecimal index", "1 1\n#i\tj\tU\tV\n0x0\t0\t1.0\t2.0\n"},
      {"exponent without digits", "1 1\n#i\tj\tU\tV\n0\t0\t1e\t2.0\n"},
      // Records beyond the W*H announced.
      {"one record too many", "1 1\n#i\tj\tU\tV\n0\t0\t1.0\t2.0\n0\t1\t3.0\t4.0\n"},
      {"one word too many", "1 1\n#i\tj\tU\tV\n0\t0\t1.0\t2.0\n\n5\n"},
      // A NUL byte, where a C string ends, inside a number: never read as its first part
      // (-3.05 for -3.05e-38), and shown escaped in the message.
      {"NUL inside U", "1 2\n#i\tj\tU\tV\n0\t0\t1.0\t2.0\n1\t0\t-3.05\0e-38\t2.0\n"s,
       "record 2 holds '-3.05\\x00e-38' where a number is expected"},
      {"NUL after V", "1 1\n#i\tj\tU\tV\n0\t0\t1.0\t2.0\0\n"s, "record 1 holds '2.0\\x00'"},
      {"NUL inside an index", "1 1\n#i\tj\tU\tV\n0\0" "1\t0\t1.0\t2.0\n"s, "record 1 holds '0\\x001'"},
      {"NUL inside the height", "1 1\0" "0\n#i\tj\tU\tV\n0\t0\t1.0\t2.0\n"s,
       "its first line must hold the width and the height"},
  };
  // A number too long to hold is refused, never read from its first digits.
  const std::string tooLong = "1 1\n#i\tj\tU\tV\n0\t0\t" + std::string(600, '1') + "\t2.0\n";
  cli::TempDir dir;
  std::vector<Case> all(std::begin(cases), std::end(cases));
  all.push_back({"number too long", tooLong});
  for (const Case& c : all) {
    const auto p = dir / "bad.motion";
    writeText(p, c.text);
    const Loaded r = load(p);
    EXPECT_TRUE(r.field.is_empty()) << c.name;
    EXPECT_EQ(r.out.find(">> Done !"), std::string::npos) << c.name << "\n" << r.out;
    EXPECT_NE(r.out.find("Impossible to load " + p.string() + ", empty field returned..."),
              std::string::npos)
        << c.name << "\n" << r.out;
    int code = 0;
    CaptureStdout();
    testing::internal::CaptureStderr();
    const CImg<double> f = read_MotionFile(p.c_str(), code);
    const std::string out = GetCapturedStdout(), err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(code, kMotionReadError) << c.name;
    EXPECT_TRUE(f.is_empty()) << c.name;
    EXPECT_NE(out.find(p.string()), std::string::npos) << c.name << "\n" << out;
    // The reason reaches standard error too, in one line naming the file.
    EXPECT_EQ(err.rfind("/!\\ Impossible to read file " + p.string() + ": " + c.why, 0), 0u)
        << c.name << "\n" << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << c.name << "\n" << err;
  }
}

TEST(MotionText, MissingFileGivesEmptyFieldAndBothMessages) {
  cli::TempDir dir;
  const auto p = dir / "none.motion";
  const Loaded r = load(p);
  EXPECT_TRUE(r.field.is_empty());
  EXPECT_EQ(r.out, "Impossible to open file [" + p.string() +
                       "]. Empty field!\n/!\\ Impossible to load " + p.string() +
                       ", empty field returned...\n");
  // The records' reader does not end the process: it says so on standard error, and the
  // caller gets the code.
  int code = 0;
  CImg<double> U(2, 2, 1, 1, 7.0);
  CaptureStdout();
  testing::internal::CaptureStderr();
  read_MotionFileData(p.c_str(), 2, 2, U.data(), U.data(), code);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "/!\\ Impossible to read file " + p.string() +
                ": No such file or directory; nothing is read.\n");
  EXPECT_EQ(GetCapturedStdout(), "");
  EXPECT_EQ(code, -1);
  EXPECT_EQ(U.sum(), 28.0);  // untouched
}

TEST(MotionTextDeathTest, ArrayFormAndDimensionMismatchEndTheProcess) {
  cli::TempDir dir;
  const auto good = dir / "good.motion", bad = dir / "bad.motion";
  writeText(good, "2 1\n#i\tj\tU\tV\n0 0 1.5 -2\n0 1 3 4\n");
  writeText(bad, "2 1\n#i\tj\tU\tV\n0 0 1.5 -2\n");

  int W = 0, H = 0, code = 5;
  double *U = nullptr, *V = nullptr;
  testing::internal::CaptureStdout();
  read_MotionFile(good.c_str(), W, H, U, V, code);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(code, 0);
  ASSERT_EQ(W * H, 2);
  EXPECT_EQ(U[1], 3.0);
  EXPECT_EQ(V[0], -2.0);
  delete[] U;
  delete[] V;

  EXPECT_EXIT(read_MotionFile(bad.c_str(), W, H, U, V, code), testing::ExitedWithCode(255), "");
  // A NUL byte inside a number is a failed read in this form too, never the number's first part.
  const auto nul = dir / "nul.motion";
  using namespace std::string_literals;
  writeText(nul, "2 1\n#i\tj\tU\tV\n0 0 1.5 -2\n0 1 3\0" "5 4\n"s);
  EXPECT_EXIT(read_MotionFile(nul.c_str(), W, H, U, V, code), testing::ExitedWithCode(255),
              "record 2 holds '3\\\\x005'");
  EXPECT_EXIT(read_MotionFile((dir / "none.motion").c_str(), W, H, U, V, code),
              testing::ExitedWithCode(255), "");
  double buf[4];
  EXPECT_EXIT(read_MotionFileData(good.c_str(), 1, 2, buf, buf + 2, code),
              testing::ExitedWithCode(1), "");
}

namespace {

// How many times `read` opens the file `p`, as inotify counts them (-1 without inotify). Opens
// and closes are both watched: two opens in a row would be merged into one event.
int opensOf(const std::filesystem::path& p, const std::function<void()>& read) {
  const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) return -1;
  if (inotify_add_watch(fd, p.c_str(), IN_OPEN | IN_CLOSE) < 0) {
    close(fd);
    return -1;
  }
  read();
  int opens = 0;
  alignas(inotify_event) char events[4096];
  for (ssize_t n; (n = ::read(fd, events, sizeof events)) > 0;)
    for (const char* e = events; e < events + n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(e);
      if (event->mask & IN_OPEN) ++opens;
      e += sizeof(inotify_event) + event->len;
    }
  close(fd);
  return opens;
}

}  // namespace

// A file is checked and read through one open: what was checked is what is read.
TEST(Readers, OpenTheirFileOnce) {
  cli::TempDir dir;
  const CImg<double> f = sampleField(4, 3);
  CaptureStdout();
  ASSERT_EQ(saveMotion((dir / "f.motion").c_str(), f), 0);
  ASSERT_EQ(saveMotion((dir / "f.inr").c_str(), f), 0);
  GetCapturedStdout();
  CImg<unsigned char> grey(5, 3, 1, 1, 9);
  grey.save_png((dir / "g.png").c_str());
  grey.save_pnm((dir / "g.pgm").c_str());
  CImg<float>(grey).save_inr((dir / "g.inr").c_str());
  const auto motion = (dir / "f.motion").string();
  const struct {
    const char* name;
    std::string file;
    std::function<bool()> read;  // true when it read the file
  } cases[] = {
      {"read_MotionFile", motion,
       [&] {
         int code = 0;
         return !read_MotionFile(motion.c_str(), code).is_empty();
       }},
      {"read_MotionFile, array form", motion,
       [&] {
         int W = 0, H = 0, code = 0;
         double *U = nullptr, *V = nullptr;
         read_MotionFile(motion.c_str(), W, H, U, V, code);
         delete[] U;
         delete[] V;
         return code == 0;
       }},
      {"loadMotion .motion", motion, [&] { return !loadMotion(motion.c_str()).is_empty(); }},
      {"loadMotion .inr", (dir / "f.inr").string(),
       [&] { return !loadMotion((dir / "f.inr").c_str()).is_empty(); }},
      {"loadIm .inr", (dir / "g.inr").string(),
       [&] { return !loadIm((dir / "g.inr").c_str()).is_empty(); }},
      {"loadIm .png", (dir / "g.png").string(),
       [&] { return !loadIm((dir / "g.png").c_str()).is_empty(); }},
      {"loadIm .pgm", (dir / "g.pgm").string(),
       [&] { return !loadIm((dir / "g.pgm").c_str()).is_empty(); }},
  };
  for (const auto& c : cases) {
    bool read = false;
    CaptureStdout();
    const int opens = opensOf(c.file, [&] { read = c.read(); });
    GetCapturedStdout();
    if (opens < 0) GTEST_SKIP() << "no inotify here";
    EXPECT_TRUE(read) << c.name;
    EXPECT_EQ(opens, 1) << c.name;
  }
}

TEST(MotionFiles, ExtensionsAreMatchedWithoutCase) {
  cli::TempDir dir;
  const CImg<double> f = sampleField(4, 3);
  for (const char* name : {"UV.MOTION", "uv.Inr", "a.b.motion"}) {
    CaptureStdout();
    EXPECT_EQ(saveMotion((dir / name).c_str(), f), 0) << name;
    GetCapturedStdout();
    EXPECT_TRUE(load(dir / name).field.is_sameXYZC(f)) << name;
  }
  // No extension, another one, or a '.' only in the directory part.
  std::filesystem::create_directory(dir / "out.d");
  for (const std::string name : {"UV", "UV.txt", "out.d/UV"}) {
    const auto p = dir / name;
    CaptureStdout();
    EXPECT_EQ(saveMotion(p.c_str(), f), kMotionUnknownExtension) << name;
    EXPECT_EQ(GetCapturedStdout(), "/!\\ Unknown extension in file " + p.string() +
                                       ". Use .motion or .inr!\n/!\\ Impossible to save " +
                                       p.string() + " ... Sorry about that ^_^.\n");
    EXPECT_FALSE(std::filesystem::exists(p)) << name;
    writeText(p, "1 1\n#i j U V\n0 0 0 0\n");
    const Loaded r = load(p);
    EXPECT_TRUE(r.field.is_empty()) << name;
    EXPECT_EQ(r.out, "/!\\ Unknown extension in file " + p.string() +
                         ". Use .motion or .inr!\n/!\\ Impossible to load " + p.string() +
                         ", empty field returned...\n");
  }
}

TEST(Inrimage, HeaderSizeAndSampleOrder) {
  cli::TempDir dir;
  const int W = 5, H = 3;
  const CImg<double> f = sampleField(W, H);
  const auto p = dir / "UV.inr";
  ASSERT_EQ(saveMotion(p.c_str(), f), 0);
  const std::string bytes = cli::slurp(p);
  ASSERT_EQ(bytes.size(), 256u + 8u * W * H);
  std::string header = bytes.substr(0, 256);
  const std::string start =
      "#INRIMAGE-4#{\nXDIM=5\nYDIM=3\nZDIM=2\nVDIM=1\nTYPE=float\nPIXSIZE=32 bits\nCPU=decm\n";
  EXPECT_EQ(header.substr(0, start.size()), start);
  EXPECT_EQ(header.substr(start.size(), 252 - start.size()),
            std::string(252 - start.size(), '\n'));
  EXPECT_EQ(header.substr(252), "##}\n");
  // U slice then V slice, x fastest, single precision.
  cimg_forXYZ(f, x, y, z) {
    float v;
    std::memcpy(&v, bytes.data() + 256 + 4 * (x + W * y + W * H * z), 4);
    EXPECT_EQ(v, static_cast<float>(f(x, y, z))) << x << "," << y << "," << z;
  }
  const Loaded r = load(p);
  ASSERT_TRUE(r.field.is_sameXYZC(f));
  cimg_forXYZ(f, x, y, z) EXPECT_EQ(r.field(x, y, z), static_cast<double>(static_cast<float>(f(x, y, z))));
}

TEST(Inrimage, TruncatedOrEmptyFieldsAreRefused) {
  cli::TempDir dir;
  const auto p = dir / "UV.inr";
  ASSERT_EQ(saveMotion(p.c_str(), sampleField(8, 8)), 0);
  std::filesystem::resize_file(p, 256 + 8 * 64 - 4);
  const Loaded r = load(p);
  EXPECT_TRUE(r.field.is_empty());
  EXPECT_NE(r.out.find("Impossible to load " + p.string()), std::string::npos) << r.out;

  // The image library would write an empty field as a 0-byte file.
  const auto e = dir / "empty.inr";
  CaptureStdout();
  testing::internal::CaptureStderr();
  EXPECT_EQ(saveMotion(e.c_str(), CImg<double>()), kMotionWriteError);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "/!\\ Empty field: nothing to write to " + e.string() + ".\n");
  EXPECT_NE(GetCapturedStdout().find("Impossible to save " + e.string()), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(e));

  // A missing INRIMAGE file is the image library's error.
  EXPECT_THROW(loadMotion((dir / "none.inr").c_str()), cimg_library::CImgIOException);
}

TEST(MotionFiles, UnwritableFilesAreReportedAndTheCallerGoesOn) {
  cli::TempDir dir;
  const CImg<double> f = sampleField(2, 2);
  const auto p = dir / "no-such-dir" / "UV.motion";
  // A file that cannot be opened is not written, and the writer says so on standard error
  // (the process goes on); the caller's own line follows on standard output.
  CaptureStdout();
  testing::internal::CaptureStderr();
  EXPECT_EQ(saveMotion(p.c_str(), f), kMotionWriteError);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "/!\\ Impossible to open file " + p.string() +
                ": No such file or directory; it is not written.\n");
  EXPECT_EQ(GetCapturedStdout(),
            "/!\\ Impossible to save " + p.string() + " ... Sorry about that ^_^.\n");
  const double spectrum[4] = {0, 1, 2, 3};
  int err = 0;
  CaptureStdout();
  testing::internal::CaptureStderr();
  write_Spectrum((dir / "no-such-dir" / "s.txt").c_str(), 2, spectrum, err);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Impossible to open file"),
            std::string::npos);
  EXPECT_EQ(GetCapturedStdout(), "");
  EXPECT_EQ(err, kMotionWriteError);

  // Opened but not writable to the end (a full disk; here files may hold 16 bytes only): still
  // a failure.
  const ChildRun full = underFileSizeLimit(16, [&] {
    int code = 0;
    write_MotionFile((dir / "full.motion").c_str(), 2, 2, f.data(0, 0, 0), f.data(0, 0, 1), code);
    int spectrumErr = 0;
    write_Spectrum((dir / "full.txt").c_str(), 2, spectrum, spectrumErr);
    return code == kMotionWriteError && spectrumErr == kMotionWriteError ? 0 : 1;
  });
  EXPECT_EQ(full.status, 0) << full.output;

  // A .motion field needs two slices: the image library refuses a single one.
  EXPECT_THROW(saveMotion((dir / "one.motion").c_str(), CImg<double>(2, 2, 1, 1, 0.0)),
               cimg_library::CImgArgumentException);
}

TEST(Spectrum, LineCountAndNumberFormats) {
  cli::TempDir dir;
  const auto p = dir / "s.txt";
  int err = 0;
  const double none[1] = {0};
  write_Spectrum(p.c_str(), 0, none, err);
  EXPECT_EQ(cli::slurp(p), "#kMax=0\n#k\tE(k)\n");

  // Row 0 (wavenumbers) then row 1 (energies) of a 3-column spectrum.
  const double s[6] = {0, 1, 1.4142135623730951, 0, 1234.5, 2.5e-7};
  write_Spectrum(p.c_str(), 3, s, err);
  EXPECT_EQ(err, 0);
  EXPECT_EQ(cli::slurp(p),
            "#kMax=3\n#k\tE(k)\n"
            "0\t0.000000000000000e+00\n"
            "1.000000000000000e+00\t1.234500000000000e+03\n"
            "1.414213562373095e+00\t2.500000000000000e-07\n");

  // General notation for the first number: six significant digits, exponent when large.
  const double big[2] = {1234567.0, 1.0};
  write_Spectrum(p.c_str(), 1, big, err);
  EXPECT_EQ(lines(cli::slurp(p)).at(2), "1.23457e+06\t1.000000000000000e+00");
}

TEST(LoadIm, NcFilesGiveAnEmptyImageSilentlyOthersLoad) {
  cli::TempDir dir;
  for (const char* name : {"field.nc", "FIELD.NC"}) {
    CaptureStdout();
    const CImg<double> im = loadIm((dir / name).c_str());  // need not exist
    EXPECT_EQ(GetCapturedStdout(), "") << name;
    EXPECT_TRUE(im.is_empty()) << name;
  }
  CImg<unsigned char> grey(4, 3, 1, 1);
  cimg_forXY(grey, x, y) grey(x, y) = static_cast<unsigned char>(10 * x + 50 * y);
  grey.save((dir / "g.pgm").c_str());
  grey.save((dir / "g.png").c_str());
  for (const char* name : {"g.pgm", "g.png"}) {
    const CImg<double> im = loadIm((dir / name).c_str());
    ASSERT_TRUE(im.is_sameXY(grey)) << name;
    EXPECT_EQ(im(3, 2), 130.0) << name;
  }
}

namespace {

// An INRIMAGE file written byte by byte: the header lines padded to 256 bytes, then `data`.
void writeInr(const std::filesystem::path& p, const std::string& lines, const std::string& data) {
  std::string header = "#INRIMAGE-4#{\n" + lines;
  header += std::string(252 - header.size(), '\n') + "##}\n";
  writeText(p, header + data);
}

}  // namespace

TEST(Inrimage, HeadersThatOverstateTheDataAreRefusedBeforeAnyAllocation) {
  using namespace std::string_literals;  // "..."s keeps the NUL bytes of a text
  cli::TempDir dir;
  const struct {
    const char* name;
    std::string lines;
    std::size_t dataBytes;
    const char* why = "";  // part of the reason, when one is given
  } cases[] = {
      // 6000 x 6000 floats announced, none there: the reader would allocate 137 MB and read.
      {"huge.inr", "XDIM=6000\nYDIM=6000\nTYPE=float\nPIXSIZE=32 bits\nCPU=decm\n", 0},
      // A pixel size below 8 bits counted as 0 bytes and asked for 53.6 GiB.
      {"pix7.inr", "XDIM=6000\nYDIM=6000\nZDIM=2\nTYPE=unsigned fixed\nPIXSIZE=7 bits\nCPU=decm\n", 16},
      {"packed.inr", "XDIM=4\nYDIM=4\nTYPE=packed\nPIXSIZE=8 bits\nCPU=decm\n", 16},
      // No rows, but the reader still allocates one row of XDIM x VDIM samples (1.1 GB).
      {"rowonly.inr", "XDIM=2\nZDIM=0\nVDIM=555555555\nTYPE=unsigned fixed\nPIXSIZE=8 bits\nCPU=decm\n", 4},
      {"short.inr", "XDIM=16\nYDIM=12\nZDIM=2\nTYPE=float\nPIXSIZE=32 bits\nCPU=decm\n", 100},
      // The image library reads a size after any sign: "-5" would be 5 columns.
      {"negative.inr", "XDIM=-5\nYDIM=2\nZDIM=2\nTYPE=float\nPIXSIZE=32 bits\nCPU=decm\n", 80,
       "its header gives XDIM=-5: a size cannot be negative"},
      {"negplanes.inr", "XDIM=5\nYDIM=2\nZDIM = -2\nTYPE=float\nPIXSIZE=32 bits\nCPU=decm\n", 80,
       "its header gives ZDIM = -2"},
      // Sizes beyond an int wrap in the reader: 2^40 columns would be none (an image "without
      // pixels"), 2^32 + 2 rows would be 2.
      {"wide.inr", "XDIM=1099511627776\nYDIM=2\nZDIM=2\nTYPE=float\nPIXSIZE=32 bits\nCPU=decm\n", 80,
       "its header gives XDIM=1099511627776: the size is too large (at most 2147483647)"},
      {"wraps.inr", "XDIM=5\nYDIM=4294967298\nZDIM=2\nTYPE=float\nPIXSIZE=32 bits\nCPU=decm\n", 80,
       "its header gives YDIM=4294967298: the size is too large"},
      // A NUL byte ends the reader's line: "XDIM=1<NUL>0" would be 1 column.
      {"nul.inr", "XDIM=1\0" "0\nYDIM=2\nZDIM=2\nTYPE=float\nPIXSIZE=32 bits\nCPU=decm\n"s, 160,
       "its header line 'XDIM=1\\x000' holds a NUL byte"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto p = dir / c.name;
    writeInr(p, c.lines, std::string(c.dataBytes, '\0'));
    testing::internal::CaptureStderr();
    const Loaded r = load(p);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(r.field.is_empty());
    EXPECT_NE(r.out.find("/!\\ Impossible to read file " + p.string() + ": " + c.why),
              std::string::npos)
        << r.out;
    EXPECT_NE(err.find("/!\\ Impossible to read file " + p.string() + ": " + c.why),
              std::string::npos)
        << err;
    // Read as an image, the same file is the image library's error, naming it.
    try {
      loadIm(p.c_str());
      ADD_FAILURE() << "no exception";
    } catch (const cimg_library::CImgIOException& e) {
      EXPECT_NE(std::string(e.what()).find(p.string()), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.why), std::string::npos) << e.what();
    }
  }
  // A complete file of a known sample type reads.
  writeInr(dir / "bytes.inr", "XDIM=2\nYDIM=2\nTYPE=unsigned fixed\nPIXSIZE=8 bits\nCPU=decm\n",
           std::string("\x01\x02\x03\x04", 4));
  EXPECT_EQ(loadIm((dir / "bytes.inr").c_str()).sum(), 10.0);
}

TEST(Inrimage, TwoVectorComponentsAreReadAsUAndV) {
  cli::TempDir dir;
  CImg<float> f(3, 2, 1, 2);
  cimg_forXYC(f, x, y, c) f(x, y, 0, c) = (c ? -1.0f : 1.0f) * (x + 10 * y + 1);
  const auto p = dir / "vdim2.inr";
  f.save_inr(p.c_str());
  ASSERT_NE(cli::slurp(p).find("VDIM=2"), std::string::npos);
  const Loaded r = load(p);
  ASSERT_EQ(r.field.width(), 3);
  ASSERT_EQ(r.field.height(), 2);
  ASSERT_EQ(r.field.depth(), 2);
  ASSERT_EQ(r.field.spectrum(), 1);
  cimg_forXYZ(r.field, x, y, z) EXPECT_EQ(r.field(x, y, z), f(x, y, 0, z)) << x << "," << y << "," << z;
}

TEST(CheckedWrite, AFileThatCannotBeCompletedIsAFailureNamingIt) {
  cli::TempDir dir;
  // Fewer bytes on disk than the writer meant to write.
  const auto p = dir / "cut.bin";
  testing::internal::CaptureStderr();
  const int code = checkedWrite(p.c_str(), [](std::FILE* f) { std::fputs("0123456789", f); }, 20);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "/!\\ Impossible to write file " + p.string() + ": it holds 10 of 20 bytes.\n");
  EXPECT_EQ(code, kMotionWriteError);
  // The reason is kept for the caller's own message.
  EXPECT_EQ(lastWriteFailure().file, p.string());
  EXPECT_EQ(lastWriteFailure().why, "it holds 10 of 20 bytes");
  EXPECT_EQ(checkedWrite(p.c_str(), [](std::FILE* f) { std::fputs("0123456789", f); }), 0);

  // A full disk (files may hold 300 bytes only): both field formats, the INRIMAGE one written
  // by the image library. The writer's report on standard error comes before the caller's line
  // on standard output.
  for (const char* name : {"UV.inr", "UV.motion"}) {
    const auto p8 = dir / name;
    const ChildRun r =
        underFileSizeLimit(300, [&] { return saveMotion(p8.c_str(), sampleField(8, 8)); });
    EXPECT_EQ(r.status, kMotionWriteError) << name;
    EXPECT_EQ(r.output, "/!\\ Impossible to write file " + p8.string() +
                            ": write error (File too large).\n/!\\ Impossible to save " +
                            p8.string() + " ... Sorry about that ^_^.\n");
    EXPECT_FALSE(std::filesystem::exists(p8));
  }
}

TEST(FindNonFinite, GivesTheFirstBadValueInMemoryOrder) {
  CImg<double> f(4, 3, 2, 1, 1.0);
  int x = -1, y = -1, z = -1, c = -1;
  EXPECT_FALSE(findNonFinite(f, x, y, z, c));
  f(1, 2, 1) = std::numeric_limits<double>::infinity();
  f(3, 0, 1) = std::numeric_limits<double>::quiet_NaN();
  ASSERT_TRUE(findNonFinite(f, x, y, z, c));
  EXPECT_EQ(std::vector<int>({x, y, z, c}), std::vector<int>({3, 0, 1, 0}));
  f(2, 1, 0) = -std::numeric_limits<double>::infinity();
  ASSERT_TRUE(findNonFinite(f, x, y, z, c));
  EXPECT_EQ(std::vector<int>({x, y, z, c}), std::vector<int>({2, 1, 0, 0}));
}

// A grey image stored with more channels is still grey; a fully opaque alpha channel (the top
// of the 8- or 16-bit range) adds nothing; anything else is named with its first pixel.
TEST(NotGrey, NamesTheFirstChannelThatAddsToTheGreyLevel) {
  const auto grey = [](int channels) {  // the same texture in every channel
    CImg<double> im(5, 4, 1, channels);
    cimg_forXYC(im, x, y, c) im(x, y, 0, c) = 3 * x + 7 * y;
    return im;
  };
  const auto withAlpha = [&grey](int channels, double alpha) {
    CImg<double> im = grey(channels);
    im.get_shared_channel(channels - 1).fill(alpha);
    return im;
  };
  const auto with = [](CImg<double> im, int x, int y, int c, double v) {
    im(x, y, 0, c) = v;
    return im;
  };
  CImg<double> nanPixel = grey(3);
  cimg_forC(nanPixel, c) nanPixel(3, 3, 0, c) = std::numeric_limits<double>::quiet_NaN();
  const struct {
    const char* name;
    CImg<double> im;
    const char* why;
  } cases[] = {
      {"grey", grey(1), ""},
      {"grey stored as RGB", grey(3), ""},
      {"grey stored twice", grey(2), ""},
      {"grey and opaque alpha", withAlpha(2, 255), ""},
      {"RGB and 16-bit opaque alpha", withAlpha(4, 65535), ""},
      {"not a number in every channel", nanPixel, ""},  // the finite-value check names it
      {"RGB whose blue differs", with(grey(3), 2, 1, 2, 0), "its channel 2 differs from channel 0 at x=2, y=1"},
      {"RGBA whose green differs", with(withAlpha(4, 255), 4, 3, 1, -1), "its channel 1 differs from channel 0 at x=4, y=3"},
      {"translucent alpha", withAlpha(2, 254), "its alpha channel (channel 1) is not fully opaque at x=0, y=0"},
      {"RGBA with one transparent pixel", with(withAlpha(4, 255), 1, 2, 3, 0), "its alpha channel (channel 3) is not fully opaque at x=1, y=2"},
      {"16-bit alpha below the top once", with(withAlpha(2, 65535), 1, 2, 1, 65534), "its alpha channel (channel 1) is not fully opaque at x=1, y=2"},
  };
  for (const auto& t : cases) EXPECT_EQ(notGrey(t.im), t.why) << t.name;
}

namespace {

// The names in `dir` other than those given.
std::vector<std::string> otherFiles(const std::filesystem::path& dir,
                                    const std::vector<std::string>& known) {
  std::vector<std::string> others;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    const std::string n = e.path().filename().string();
    if (std::find(known.begin(), known.end(), n) == known.end()) others.push_back(n);
  }
  return others;
}

// The CRC-32 of PNG chunks.
std::uint32_t crc32(const std::string& bytes) {
  std::uint32_t c = 0xffffffffu;
  for (unsigned char b : bytes) {
    c ^= b;
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xedb88320u & (0u - (c & 1u)));
  }
  return c ^ 0xffffffffu;
}

// loadIm's message for a refused file, or "" when it loaded.
std::string refusal(const std::filesystem::path& p, CImg<double>* loaded = nullptr) {
  try {
    const CImg<double> im = loadIm(p.c_str());
    if (loaded) *loaded = im;
    return "";
  } catch (const cimg_library::CImgIOException& e) {
    return e.what();
  }
}

// Checks that loadIm reads the file as the image library's own reader does: no refusal, the
// same size, the same values. Returns what loadIm read.
CImg<double> readsAsTheLibrary(const std::filesystem::path& p) {
  const CImg<double> expected(p.c_str());
  CImg<double> im;
  EXPECT_EQ(refusal(p, &im), "");
  if (!im.is_sameXYZC(expected)) {
    ADD_FAILURE() << "read as " << im.width() << "x" << im.height() << "x" << im.spectrum()
                  << ", the library reads " << expected.width() << "x" << expected.height()
                  << "x" << expected.spectrum();
    return im;
  }
  EXPECT_EQ((im - expected).abs().max(), 0.0);
  return im;
}

}  // namespace

// Images are read by the format their bytes show, with the values the image library's own
// readers give for the same files.
TEST(LoadIm, ReadsPngAndPnmByTheirBytesAsTheLibraryDoes) {
  cli::TempDir dir;
  CImg<double> grey(5, 3), colour(5, 3, 1, 3), deep(5, 3), alpha(5, 3, 1, 4);
  cimg_forXYC(colour, x, y, c) colour(x, y, 0, c) = (37 * x + 71 * y + 101 * c) % 256;
  grey = colour.get_channel(1);
  cimg_forXY(deep, x, y) deep(x, y) = 1000 * x + 9000 * y + 7;
  cimg_forXYC(alpha, x, y, c) alpha(x, y, 0, c) = (13 * x + 29 * y + 51 * c) % 256;
  grey.save_png((dir / "grey.png").c_str());
  colour.save_png((dir / "colour.png").c_str());
  deep.save_png((dir / "deep.png").c_str(), 2);
  alpha.save_png((dir / "alpha.png").c_str());
  grey.save_pnm((dir / "grey.pgm").c_str());
  colour.save_pnm((dir / "colour.ppm").c_str());
  deep.save_pnm((dir / "deep.pgm").c_str());
  for (const char* name : {"grey.png", "colour.png", "deep.png", "alpha.png", "grey.pgm",
                           "colour.ppm", "deep.pgm"}) {
    SCOPED_TRACE(name);
    readsAsTheLibrary(dir / name);
  }
  // A PNG named .pgm (or without extension) is still a PNG.
  std::filesystem::copy_file(dir / "grey.png", dir / "named.pgm");
  CImg<double> im;
  ASSERT_EQ(refusal(dir / "named.pgm", &im), "");
  EXPECT_EQ((im - grey).abs().max(), 0.0);
  // The text forms and the bitmaps, with comments and free white space: a set bit is black.
  const struct {
    const char* bytes;
    std::vector<double> values;
  } texts[] = {
      {"P1\n# bits\n3 2\n1 0 1\n001", {0, 255, 0, 255, 255, 0}},
      {"P2 3 1 300\n0 299\t300\n", {0, 299, 300}},
      {"P3\n1 1\n255\n1 2 3\n", {1, 2, 3}},
      {"P4\n10 1\n\xA0\xC0", {0, 255, 0, 255, 255, 255, 255, 255, 0, 0}},
  };
  for (const auto& t : texts) {
    SCOPED_TRACE(t.bytes);
    writeText(dir / "t.pnm", t.bytes);
    ASSERT_EQ(refusal(dir / "t.pnm", &im), "");
    ASSERT_EQ(im.size(), t.values.size());
    for (std::size_t k = 0; k < t.values.size(); ++k) EXPECT_EQ(im[k], t.values[k]) << k;
  }
}

// Whatever the programs accept is checked against the file before anything is allocated, and
// nothing but the file itself is read: no converter, no network, no special file.
TEST(LoadIm, RefusesOtherFormatsSpecialFilesAndLyingHeaders) {
  cli::TempDir dir;
  CImg<double> grey(64, 64);
  cimg_forXY(grey, x, y) grey(x, y) = (x * y) % 256;
  grey.save_png((dir / "grey.png").c_str());
  const std::string png = cli::slurp(dir / "grey.png");
  // The same file with its header asking for 20000 x 20000 pixels.
  std::string huge = png;
  huge.replace(16, 8, std::string("\x00\x00\x4e\x20\x00\x00\x4e\x20", 8));
  const std::uint32_t crc = crc32(huge.substr(12, 17));  // chunk type and data of IHDR
  for (int k = 0; k < 4; ++k) huge[29 + k] = static_cast<char>(crc >> (24 - 8 * k));
  writeText(dir / "huge.png", huge);
  writeText(dir / "cut.png", png.substr(0, png.size() / 2));
  writeText(dir / "gif.png", "GIF89a\x01\x00\x01\x00\x00\x00\x00;");
  writeText(dir / "cimg", "1 float little_endian\n4000 4000 1 1\n");
  writeText(dir / "pfm.pgm", "PF\n4000 4000\n-1\n");
  writeText(dir / "empty.png", "");
  writeText(dir / "short.pgm", "P5\n4 4\n255\n" + std::string(15, 'x'));
  writeText(dir / "short16.pgm", "P5\n4 4\n65535\n" + std::string(31, 'x'));
  writeText(dir / "lying.pgm", "P2\n30000 30000\n255\n1 2 3\n");
  writeText(dir / "ends.pgm", "P2\n2 2\n255\n1 2 3   \n");
  writeText(dir / "above.pgm", "P2\n2 1\n15\n1 16\n");
  writeText(dir / "nomax.pgm", "P5\n2 1\n2x");
  writeText(dir / "above5.pgm", "P5\n2 1\n15\n\x01\x10");
  writeText(dir / "above6.ppm", "P6\n1 1\n1000\n" + std::string("\x00\x01\x00\x02\x03\xe9", 6));
  // Sizes whose byte counts pass 2^63: computed in 64-bit integers they would wrap.
  writeText(dir / "widest.ppm", "P6\n2147483647 2147483647\n65535\n");
  writeText(dir / "widest3.ppm", "P3\n2147483647 2147483647\n255\n0 0 0\n");
  CImg<float>(4, 4, 2, 1, 0.5f).save_inr((dir / "planes.inr").c_str());
  std::filesystem::create_directory(dir / "folder.png");
  ASSERT_EQ(mkfifo((dir / "fifo.png").c_str(), 0600), 0);
  std::filesystem::create_symlink("/dev/zero", dir / "zero.pgm");
  const struct {
    std::string name;
    const char* why;
  } cases[] = {
      {"huge.png", "announces 20000x20000 pixels, more than its"},
      {"cut.png", "PNG data are damaged or cut short"},
      {"gif.png", "its format is not one read here; images are read from PNG"},
      {"cimg", "convert it to one of them"},
      {"pfm.pgm", "its format is not one read here"},
      {"empty.png", "it is empty"},
      {"short.pgm", "16 bytes of data or more, but it holds only 15"},
      {"short16.pgm", "32 bytes of data or more, but it holds only 31"},
      {"lying.pgm", "announces 30000x30000 pixels"},
      {"ends.pgm", "it holds 3 of its 4 values, then ends"},
      {"above.pgm", "value 2 exceeds its maximum 15"},
      {"nomax.pgm", "its PNM header must hold"},
      {"above5.pgm", "value 2 exceeds its maximum 15"},
      {"above6.ppm", "value 3 exceeds its maximum 1000"},
      {"widest.ppm", "announces 2147483647x2147483647 pixels, 2767011608"},
      {"widest3.ppm", "announces 2147483647x2147483647 pixels, 2767011608"},
      {"planes.inr", "its INRIMAGE header announces 2 planes (ZDIM=2)"},
      {"folder.png", "it is a directory"},
      {"fifo.png", "it is not a regular file"},
      {"zero.pgm", "it is not a regular file"},
      {"missing.png", "No such file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string why = refusal(dir / c.name);
    EXPECT_NE(why.find((dir / c.name).string()), std::string::npos) << why;
    EXPECT_NE(why.find(c.why), std::string::npos) << why;
  }
  EXPECT_NE(refusal("http://localhost/x.png").find("network address"), std::string::npos);
}

// The text forms need at least one byte a value (P1, whose digits need no separator) or two
// less one (P2, P3: a digit and a separator each, none after the last) after their header. A
// file of exactly that length reads; one byte shorter is refused by that bound, before any
// value is read.
TEST(LoadIm, TextPnmOfTheShortestLengthReadsAndOneByteLessIsRefused) {
  cli::TempDir dir;
  const struct {
    const char* header;
    std::string data;  // the shortest the header allows
    std::vector<double> values;
  } cases[] = {
      {"P1\n3 2\n", "101001", {0, 255, 0, 255, 255, 0}},
      {"P2\n2 2\n9\n", "1 2 3 4", {1, 2, 3, 4}},
      {"P3\n2 1\n9\n", "1 2 3 4 5 6", {1, 4, 2, 5, 3, 6}},  // planes R, G, B
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.header);
    writeText(dir / "exact.pnm", c.header + c.data);
    CImg<double> im;
    ASSERT_EQ(refusal(dir / "exact.pnm", &im), "");
    ASSERT_EQ(im.size(), c.values.size());
    for (std::size_t k = 0; k < c.values.size(); ++k) EXPECT_EQ(im[k], c.values[k]) << k;
    writeText(dir / "short.pnm", c.header + c.data.substr(0, c.data.size() - 1));
    EXPECT_NE(refusal(dir / "short.pnm")
                  .find(std::to_string(c.data.size()) + " bytes of data or more, but it holds only " +
                        std::to_string(c.data.size() - 1) + " bytes after its header"),
              std::string::npos)
        << refusal(dir / "short.pnm");
  }
}

namespace {

// A PNG chunk: length, type, data and the CRC of type and data.
std::string pngChunk(const std::string& type, const std::string& data) {
  std::string chunk;
  const auto put32 = [&chunk](std::uint32_t v) {
    for (int k = 3; k >= 0; --k) chunk += static_cast<char>(v >> (8 * k));
  };
  put32(static_cast<std::uint32_t>(data.size()));
  chunk += type + data;
  put32(crc32(type + data));
  return chunk;
}

// A PNG file whose header announces `width` x `height` samples of the given depth and colour
// type, with `idat` as its image data, after a private chunk of `padding` bytes: every
// checksum right, so that only what the header asks for is wrong.
std::string pngFile(std::uint32_t width, std::uint32_t height, int bitDepth, int colourType,
                    const std::string& idat, std::size_t padding = 0) {
  std::string ihdr;
  for (std::uint32_t v : {width, height})
    for (int k = 3; k >= 0; --k) ihdr += static_cast<char>(v >> (8 * k));
  ihdr += {static_cast<char>(bitDepth), static_cast<char>(colourType), 0, 0, 0};
  return std::string("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", ihdr) +
         (padding ? pngChunk("prVt", std::string(padding, 'p')) : "") + pngChunk("IDAT", idat) +
         pngChunk("IEND", "");
}

// Writes a PNG through libpng from the rows as stored (packed samples, no filter byte).
void writePng(const std::filesystem::path& p, std::uint32_t width, int bitDepth, int colourType,
              bool interlaced, std::vector<std::string> rows,
              const std::vector<png_color>& palette = {}) {
  std::FILE* f = std::fopen(p.c_str(), "wb");
  ASSERT_TRUE(f);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_init_io(png, f);
  png_set_IHDR(png, info, width, static_cast<std::uint32_t>(rows.size()), bitDepth, colourType,
               interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  if (!palette.empty()) png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
  // Rows may hold indices past the palette: the files a reader must refuse.
  png_set_check_for_invalid_index(png, 0);
  png_write_info(png, info);
  std::vector<png_bytep> pointers;
  for (std::string& row : rows) pointers.push_back(reinterpret_cast<png_bytep>(&row[0]));
  png_write_image(png, pointers.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  std::fclose(f);
}

}  // namespace

// The forms whose rows libpng expands or interleaves: bits, palettes, interlaced passes.
TEST(LoadIm, ReadsPngOfEveryFormAsTheLibraryDoes) {
  cli::TempDir dir;
  const std::uint32_t W = 13;
  std::vector<std::string> grey, bits, colour;
  for (int y = 0; y < 7; ++y) {
    std::string g, b((W + 7) / 8, '\0'), c;
    for (std::uint32_t x = 0; x < W; ++x) {
      g += static_cast<char>((31 * x + 57 * y) % 256);
      if ((x + y) % 3 == 0) b[x / 8] = static_cast<char>(b[x / 8] | (0x80 >> (x % 8)));
      c += static_cast<char>((x + y) % 4);
    }
    grey.push_back(g);
    bits.push_back(b);
    colour.push_back(c);
  }
  const std::vector<png_color> palette = {{0, 0, 0}, {255, 0, 0}, {10, 200, 30}, {7, 8, 9}};
  writePng(dir / "interlaced.png", W, 8, PNG_COLOR_TYPE_GRAY, true, grey);
  writePng(dir / "bits.png", W, 1, PNG_COLOR_TYPE_GRAY, false, bits);
  writePng(dir / "bitsInterlaced.png", W, 1, PNG_COLOR_TYPE_GRAY, true, bits);
  writePng(dir / "palette.png", W, 8, PNG_COLOR_TYPE_PALETTE, true, colour, palette);
  for (const char* name : {"interlaced.png", "bits.png", "bitsInterlaced.png", "palette.png"}) {
    SCOPED_TRACE(name);
    const CImg<double> im = readsAsTheLibrary(dir / name);
    EXPECT_GT(im.max(), im.min());
  }
}

// libpng paints a pixel whose index lies past the palette black: such a file is refused,
// naming it, whatever the depth of its indices or its interlacing; a palette whose last
// colour is used, and one that every index can name, read as before.
TEST(LoadIm, PalettePixelsPastThePaletteAreRefused) {
  cli::TempDir dir;
  const std::vector<png_color> three = {{0, 0, 0}, {255, 0, 0}, {10, 200, 30}};
  const std::vector<png_color> four = {{0, 0, 0}, {255, 0, 0}, {10, 200, 30}, {7, 8, 9}};
  const struct {
    const char* name;
    int bits;
    std::uint32_t width;
    bool interlaced;
    std::vector<std::string> rows;  // as stored: indices packed from the high bits
    std::vector<png_color> palette;
    const char* why;  // "" when the file reads
  } cases[] = {
      // 2-bit indices 0 1 2 3 in one row: index 3 has no colour among three.
      {"bits2.png", 2, 4, false, {"\x1b", "\x00"}, three,
       "its pixels use colour index 3, but its palette holds only 3 colours (indices 0 to 2)"},
      {"bits2Interlaced.png", 2, 4, true, {"\x00", "\x00", "\x00", "\x0c"}, three,
       "its pixels use colour index 3, but its palette holds only 3 colours"},
      {"bits8.png", 8, 3, true, {"\x00\x01\x02", "\x03\xc8\x00"}, four,
       "its pixels use colour index 200, but its palette holds only 4 colours (indices 0 to 3)"},
      // Padding bits past the last pixel of a row are no pixel: indices 2 and 1, then 0b11.
      {"padding.png", 2, 3, false, {"\x93"}, three, ""},
      {"lastColour.png", 2, 4, true, {"\x1a", "\x80"}, three, ""},
      {"fullPalette.png", 2, 4, false, {"\x1b", "\xe4"}, four, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto p = dir / c.name;
    writePng(p, c.width, c.bits, PNG_COLOR_TYPE_PALETTE, c.interlaced, c.rows, c.palette);
    if (*c.why == '\0') {
      readsAsTheLibrary(p);
      continue;
    }
    const std::string why = refusal(p);
    EXPECT_NE(why.find(p.string()), std::string::npos) << why;
    EXPECT_NE(why.find(c.why), std::string::npos) << why;
  }
}

namespace {

// Reads `p` in this (child) process with its address space limited to what it holds now and
// `headroom` more (no limit under AddressSanitizer, which reserves terabytes), prints the
// refusal on standard error and exits: 0 when the file was refused, 1 when it was read. An
// allocation beyond the limit ends the process otherwise.
[[noreturn]] void refuseWithin(const std::filesystem::path& p, long long headroom) {
#if defined(__SANITIZE_ADDRESS__)
  headroom = -1;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  headroom = -1;
#endif
#endif
  long long pages = 0;
  if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(statm, "%lld", &pages) != 1) pages = 0;
    std::fclose(statm);
  }
  if (headroom >= 0 && pages > 0) {
    const rlimit limit{static_cast<rlim_t>(pages * sysconf(_SC_PAGE_SIZE) + headroom),
                       RLIM_INFINITY};
    setrlimit(RLIMIT_AS, &limit);
  }
  const std::string why = refusal(p);
  std::fprintf(stderr, "refused: %s\n", why.c_str());
  std::exit(why.empty() ? 1 : 0);
}

}  // namespace

// A PNG header is checked against the compressed image data the file holds (its IDAT chunks,
// not its other chunks) and the memory available, and the data are decoded once through one
// row, before anything of the image's size is allocated.
TEST(LoadImDeathTest, LyingPngHeadersAreRefusedBeforeTheirSizeIsAllocated) {
  cli::TempDir dir;
  // A real compressed stream of 10 rows of 8000 one-bit pixels, for a header that announces 8000.
  std::string rows(10 * 1001, '\0');
  uLongf size = compressBound(rows.size());
  std::string tenRows(size, '\0');
  ASSERT_EQ(compress(reinterpret_cast<Bytef*>(&tenRows[0]), &size,
                     reinterpret_cast<const Bytef*>(rows.data()), rows.size()),
            Z_OK);
  tenRows.resize(size);
  const long double memory = availableMemory();
  const struct {
    const char* name;
    std::string bytes;
    const char* why;
    bool skip = false;
  } cases[] = {
      // A 1-bit grey image of 25000 x 25000 (2.4 GB of rows as read) in 80 KB, a private chunk
      // making up the bulk of the file.
      {"private.png", pngFile(25000, 25000, 1, PNG_COLOR_TYPE_GRAY, "xxxx", 80000),
       "announces 25000x25000 pixels, more than its 4 bytes of compressed image data can hold"},
      // 16-bit RGBA, 1.0 GB of rows, from 64 bytes of image data in a 1 MB file.
      {"rgba16.png", pngFile(10000, 10000, 16, PNG_COLOR_TYPE_RGB_ALPHA, std::string(64, 'x'),
                             1 << 20),
       "more than its 64 bytes of compressed image data can hold"},
      // Data enough for the header, but ten rows of 8000 where it announces 8000.
      {"cut.png", pngFile(8000, 8000, 1, PNG_COLOR_TYPE_GRAY, tenRows + std::string(8000, 'x')),
       "its PNG data are damaged or cut short"},
      // 1.5 MB of image data may hold the rows of 110000 x 110000 bits; read, they would need
      // 135 GiB: refused at once where that is more than the memory available.
      {"memory.png", pngFile(110000, 110000, 1, PNG_COLOR_TYPE_GRAY, std::string(1500000, 'x')),
       "GiB, more than the", memory == 0 || memory > 1.4e11L},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.skip) continue;
    writeText(dir / c.name, c.bytes);
    EXPECT_EXIT(refuseWithin(dir / c.name, 128LL << 20), testing::ExitedWithCode(0), c.why);
  }
}

namespace {
// The signals that end a process and leave no temporary file behind.
const int kCleanedSignals[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGTERM, SIGUSR1,
                               SIGUSR2, SIGALRM, SIGPIPE, SIGXCPU};

// In a child process: no core file for the signals that make one.
void noCoreFile() {
  const struct rlimit none = {0, 0};
  setrlimit(RLIMIT_CORE, &none);
}

// Runs `body` in a child process and returns its wait status.
template <typename F>
int inChild(F&& body) {
  const pid_t child = fork();
  if (child == 0) {
    noCoreFile();
    body();
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return status;
}

bool killedBy(int status, int sig) { return WIFSIGNALED(status) && WTERMSIG(status) == sig; }

// Writes "earlier" to `p`, then in a child process starts rewriting it and raises `sig` in
// the middle; returns the child's wait status.
int interruptedRewrite(const std::filesystem::path& p, int sig) {
  const pid_t child = fork();
  if (child == 0) {
    noCoreFile();
    checkedWrite(p.c_str(), [sig](std::FILE* f) {
      std::fputs("half of the new", f);
      std::fflush(f);
      raise(sig);
      std::fputs(" content", f);
    });
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return status;
}

}  // namespace

// A result is replaced only when its new content is complete: an interruption or a failure
// leaves the earlier file whole and no temporary file behind.
TEST(CheckedWrite, AnInterruptedOrFailedRewriteLeavesTheEarlierFileWhole) {
  cli::TempDir dir;
  const auto p = dir / "UV.motion";
  const auto write = [&p](const std::string& text) {
    return checkedWrite(p.c_str(), [&text](std::FILE* f) { std::fputs(text.c_str(), f); });
  };
  ASSERT_EQ(write("earlier"), 0);
  for (int sig : kCleanedSignals) {
    SCOPED_TRACE(strsignal(sig));
    const int status = interruptedRewrite(p, sig);
    EXPECT_TRUE(killedBy(status, sig)) << status;
    EXPECT_EQ(cli::slurp(p), "earlier");
    EXPECT_EQ(otherFiles(dir.path(), {"UV.motion"}), std::vector<std::string>());
  }
  CaptureStdout();
  EXPECT_EQ(checkedWrite(p.c_str(), [](std::FILE* f) {
              std::fputs("partial", f);
              throw cimg_library::CImgIOException("writer failed");
            }),
            kMotionWriteError);
  EXPECT_EQ(checkedWrite(p.c_str(), [](std::FILE* f) { std::fputs("0123", f); }, 8),
            kMotionWriteError);
  GetCapturedStdout();
  EXPECT_EQ(cli::slurp(p), "earlier");
  EXPECT_EQ(otherFiles(dir.path(), {"UV.motion"}), std::vector<std::string>());

  // A complete rewrite keeps the file's mode, and a link keeps pointing at the file it names.
  std::filesystem::permissions(p, std::filesystem::perms(0640));
  std::filesystem::create_symlink("UV.motion", dir / "link.motion");
  ASSERT_EQ(checkedWrite((dir / "link.motion").c_str(),
                         [](std::FILE* f) { std::fputs("through the link", f); }),
            0);
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "link.motion"));
  EXPECT_EQ(cli::slurp(p), "through the link");
  EXPECT_EQ(std::filesystem::status(p).permissions(), std::filesystem::perms(0640));
  // A FIFO (as a device) is written in place: its reader gets the data, and no file is made
  // beside it.
  const auto fifo = dir / "fifo.motion";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::string received;
  std::thread reader([&] {
    std::ifstream in(fifo, std::ios::binary);
    received.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  });
  EXPECT_EQ(checkedWrite(fifo.c_str(), [](std::FILE* f) { std::fputs("through the fifo", f); }), 0);
  reader.join();
  EXPECT_EQ(received, "through the fifo");
  EXPECT_EQ(otherFiles(dir.path(), {"UV.motion", "link.motion", "fifo.motion"}),
            std::vector<std::string>());
}

namespace {

// The rewrites of `p` in place (no temporary file can be made in `home`, its directory), run by
// ARewriteInPlaceKeepsTheEarlierFileWhole; `readOnly`: `home` is made read-only here.
void checkRewritesInPlace(const std::filesystem::path& home, const std::filesystem::path& p,
                          bool readOnly) {
  namespace fs = std::filesystem;
  const std::string earlier = std::string(3000, 'e') + "\n";  // longer than the limit below
  writeText(p, earlier);
  fs::permissions(p, fs::perms(0640));
  if (readOnly) {
    fs::permissions(home, fs::perms(0555));
    ASSERT_FALSE(std::ofstream(home / "probe")) << "the directory still takes new files";
  }
  const auto write = [&p](const std::string& text, long long expected = -1) {
    return checkedWrite(p.c_str(), [&text](std::FILE* f) { std::fputs(text.c_str(), f); },
                        expected);
  };
  const auto whole = [&] { return cli::slurp(p) == earlier; };
  const std::vector<std::string> only = {p.filename().string()};

  // A write that fails past a file-size limit of 1 KiB, below the earlier file's length.
  const ChildRun limited = underFileSizeLimit(1024, [&] { return write(std::string(5000, 'n')); });
  EXPECT_EQ(limited.status, kMotionWriteError);
  EXPECT_EQ(limited.output, "/!\\ Impossible to write file " + p.string() +
                                ": write error (File too large); its earlier content is put "
                                "back.\n");
  EXPECT_TRUE(whole());
  testing::internal::CaptureStderr();
  // A writer's exception; a file cut short.
  EXPECT_EQ(checkedWrite(p.c_str(),
                         [](std::FILE* f) {
                           std::fputs("partial", f);
                           throw cimg_library::CImgIOException("writer failed");
                         }),
            kMotionWriteError);
  EXPECT_TRUE(whole());
  EXPECT_EQ(write("0123", 8), kMotionWriteError);
  EXPECT_TRUE(whole());
  // A signal in the middle of the write, or before the commit of a set that holds the file.
  int status = inChild([&] {
    checkedWrite(p.c_str(), [](std::FILE* f) {
      std::fputs("half of the new", f);
      std::fflush(f);
      raise(SIGTERM);
      std::fputs(" content", f);
    });
  });
  EXPECT_TRUE(killedBy(status, SIGTERM)) << status;
  EXPECT_TRUE(whole());
  status = inChild([&] {
    ResultFileSet set;
    write("new");
    raise(SIGTERM);
    set.commit();
  });
  EXPECT_TRUE(killedBy(status, SIGTERM)) << status;
  EXPECT_TRUE(whole());
  // A set that ends without its commit (the new content is written, the file not yet cut).
  {
    ResultFileSet set;
    EXPECT_EQ(write("new in a set"), 0);
    EXPECT_EQ(cli::slurp(p).rfind("new in a set", 0), 0u);
  }
  EXPECT_TRUE(whole());
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(otherFiles(home, only), std::vector<std::string>());

  // Complete: exactly the new content, with the file's mode; in a set once it is committed.
  EXPECT_EQ(write("new"), 0);
  EXPECT_EQ(cli::slurp(p), "new");
  EXPECT_EQ(fs::status(p).permissions(), fs::perms(0640));
  {
    ResultFileSet set;
    EXPECT_EQ(write("newer"), 0);
    EXPECT_EQ(set.commit(), std::vector<std::string>());
  }
  EXPECT_EQ(cli::slurp(p), "newer");
  EXPECT_EQ(otherFiles(home, only), std::vector<std::string>());

  // A file that cannot be read could not be put back: the write check refuses it, and so does
  // the write. (A user who can read every file, root, never meets it.)
  fs::permissions(p, fs::perms(0200));
  if (!std::ifstream(p)) {
    EXPECT_EQ(writeProblem(p.string()),
              "it can only be rewritten in place (no file can be made beside it), and it cannot "
              "be read to keep its earlier content should the write fail (Permission denied)");
    testing::internal::CaptureStderr();
    EXPECT_EQ(write("x"), kMotionWriteError);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("/!\\ Impossible to open file " +
                                                          p.string() + ": it can only be"),
              std::string::npos);
    fs::permissions(p, fs::perms(0600));
    EXPECT_EQ(cli::slurp(p), "newer");
  } else {
    EXPECT_EQ(writeProblem(p.string()), "");
  }
  if (readOnly) fs::permissions(home, fs::perms(0755));
}

}  // namespace

// Where no temporary file can be made beside an existing result (its directory takes no new
// file, or the temporary name would be longer than a file name may be), the result is
// rewritten in place, its earlier content held meanwhile: a write that fails (past a
// file-size limit below the earlier file's length, a writer's exception, a file cut short), a
// signal that ends the process, or a set that ends without its commit leave the earlier file
// whole; a complete write leaves exactly the new content. No file is made beside it.
TEST(CheckedWrite, ARewriteInPlaceKeepsTheEarlierFileWhole) {
  namespace fs = std::filesystem;
  cli::TempDir dir;
  fs::permissions(dir.path(), fs::perms(0755));
  // As root a read-only directory still takes new files: there the checks of that way run as
  // another user (the uid of nobody), whom its permissions do bind.
  const uid_t other = 65534;
  for (const bool readOnly : {true, false}) {
    SCOPED_TRACE(readOnly ? "a read-only directory" : "a name too long for a temporary name");
    const fs::path home = dir / (readOnly ? "ro" : "long");
    fs::create_directory(home);
    // 252 characters: the temporary name beside it would have 268, more than the 255 allowed.
    const fs::path p = home / (readOnly ? "UV.motion" : std::string(245, 'n') + ".motion");
    const bool asOther = readOnly && geteuid() == 0;
    if (asOther) {
      ASSERT_EQ(chown(home.c_str(), other, other), 0);
    }
    const int status = inChild([&] {
      if (asOther && (setgid(other) != 0 || setuid(other) != 0)) _exit(3);
      checkRewritesInPlace(home, p, readOnly);
      _exit(testing::Test::HasFailure() ? 1 : 0);
    });
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "failures above: " << status;
  }
}

// A symbolic link in a result directory is deliberate: it keeps its place, and the file it
// names is written, made when the link dangles, as a shell redirect would, alone or within a
// result set. Where that file cannot be made (its directory is missing, the chain loops) the
// write fails, and no file is left that was not there: the probe of a result path says so
// without changing anything.
TEST(CheckedWrite, ALinkKeepsItsPlaceAndTheFileItNamesIsWritten) {
  namespace fs = std::filesystem;
  cli::TempDir dir;
  fs::create_directory(dir / "elsewhere");
  const struct {
    const char* what;
    std::vector<std::pair<std::string, std::string>> links;  // link, what it names
    std::string target;  // the file written, relative to dir; "" when the write fails
  } cases[] = {
      {"dangling, beside it", {{"UV.motion", "made.motion"}}, "made.motion"},
      {"dangling, into another directory", {{"UV.motion", "elsewhere/made.motion"}},
       "elsewhere/made.motion"},
      {"dangling, absolute", {{"UV.motion", (dir / "elsewhere" / "abs.motion").string()}},
       "elsewhere/abs.motion"},
      {"a chain ending nowhere", {{"UV.motion", "next.motion"}, {"next.motion", "end.motion"}},
       "end.motion"},
      {"into a missing directory", {{"UV.motion", "missing/made.motion"}}, ""},
      {"a loop", {{"UV.motion", "loop.motion"}, {"loop.motion", "UV.motion"}}, ""},
  };
  // Every file and link under dir, with the content of each file.
  const auto tree = [&dir] {
    std::vector<std::string> entries;
    for (const auto& e : fs::recursive_directory_iterator(dir.path())) {
      const std::string name = e.path().lexically_relative(dir.path()).string();
      entries.push_back(e.is_symlink() ? name + " -> " + fs::read_symlink(e.path()).string()
                        : e.is_regular_file() ? name + ": " + cli::slurp(e.path())
                                              : name + "/");
    }
    std::sort(entries.begin(), entries.end());
    return entries;
  };
  for (const auto& c : cases)
    for (const bool inSet : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (inSet ? ", within a set" : ""));
      for (const auto& [link, named] : c.links) fs::create_symlink(named, dir / link);
      const std::vector<std::string> before = tree();
      const std::string problem = writeProblem((dir / "UV.motion").string());
      EXPECT_EQ(problem.empty(), !c.target.empty()) << problem;
      EXPECT_EQ(tree(), before);  // the probe changed nothing

      CaptureStdout();
      int code;
      {
        std::optional<ResultFileSet> set;
        if (inSet) set.emplace();
        code = checkedWrite((dir / "UV.motion").c_str(), [](std::FILE* f) { std::fputs("new", f); });
        if (set) {
          EXPECT_EQ(set->commit(), std::vector<std::string>());
        }
      }
      GetCapturedStdout();
      std::vector<std::string> expected = before;
      if (!c.target.empty()) {
        expected.push_back(c.target + ": new");
        std::sort(expected.begin(), expected.end());
      }
      EXPECT_EQ(code, c.target.empty() ? kMotionWriteError : 0);
      EXPECT_EQ(tree(), expected);
      for (const auto& [link, named] : c.links) fs::remove(dir / link);
      if (!c.target.empty()) fs::remove(dir / c.target);
    }
  // The reason names the file the link names.
  fs::create_symlink("missing/made.motion", dir / "UV.motion");
  EXPECT_EQ(writeProblem((dir / "UV.motion").string()),
            "No such file or directory (it is a symbolic link to '" +
                (dir / "missing/made.motion").string() + "')");

  // A chain of as many links as the kernel follows in a path (40) is followed to its file; one
  // link more is refused as the kernel refuses it.
  const fs::path chain = dir / "chain";
  fs::create_directory(chain);
  for (const int links : {40, 41}) {
    SCOPED_TRACE(std::to_string(links) + " links");
    writeText(chain / "end.motion", "earlier");
    for (int k = 0; k < links; ++k)
      fs::create_symlink(k + 1 < links ? "l" + std::to_string(k + 1) : "end.motion",
                         chain / ("l" + std::to_string(k)));
    const fs::path first = chain / "l0";
    const bool kernelFollows = std::ifstream(first).good();
    EXPECT_EQ(kernelFollows, links == 40);
    EXPECT_EQ(writeProblem(first.string()).empty(), kernelFollows);
    testing::internal::CaptureStderr();
    EXPECT_EQ(checkedWrite(first.c_str(), [](std::FILE* f) { std::fputs("new", f); }) == 0,
              kernelFollows);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(cli::slurp(chain / "end.motion"), kernelFollows ? "new" : "earlier");
    fs::remove_all(chain);
    fs::create_directory(chain);
  }
}

namespace {

// The two files of a result set, each holding `text` and its name.
struct TwoFiles {
  std::filesystem::path a, b;
  explicit TwoFiles(const cli::TempDir& dir) : a(dir / "UV.inr"), b(dir / "UV.motion") {}
  // Writes both into the open set (or at once without one); false when one failed.
  bool write(const std::string& text) const {
    const auto put = [&text](const std::filesystem::path& p) {
      const std::string content = text + " " + p.filename().string();
      return checkedWrite(p.c_str(), [&](std::FILE* f) { std::fputs(content.c_str(), f); });
    };
    return put(a) == 0 && put(b) == 0;
  }
  bool hold(const std::string& text) const {
    return cli::slurp(a) == text + " UV.inr" && cli::slurp(b) == text + " UV.motion";
  }
  std::vector<std::string> names() const { return {"UV.inr", "UV.motion"}; }
};

}  // namespace

// An interruption anywhere before a set is in place (during its second file, between the
// files and the commit, an exit of the process) leaves every earlier file and no temporary
// file; so does a set that ends without its commit.
TEST(ResultFileSet, AnInterruptedSetLeavesTheEarlierFiles) {
  cli::TempDir dir;
  const TwoFiles files(dir);
  ASSERT_TRUE(files.write("earlier"));
  for (int sig : kCleanedSignals) {
    SCOPED_TRACE(strsignal(sig));
    const int during = inChild([&] {
      ResultFileSet set;
      checkedWrite(files.a.c_str(), [](std::FILE* f) { std::fputs("new", f); });
      checkedWrite(files.b.c_str(), [sig](std::FILE* f) {
        std::fputs("half of the new", f);
        std::fflush(f);
        raise(sig);
      });
      set.commit();
    });
    EXPECT_TRUE(killedBy(during, sig)) << during;
    const int beforeCommit = inChild([&] {
      ResultFileSet set;
      files.write("new");
      raise(sig);
      set.commit();
    });
    EXPECT_TRUE(killedBy(beforeCommit, sig)) << beforeCommit;
    EXPECT_TRUE(files.hold("earlier"));
    EXPECT_EQ(otherFiles(dir.path(), files.names()), std::vector<std::string>());
  }
  const int exited = inChild([&] {
    ResultFileSet set;
    files.write("new");
    std::exit(3);
  });
  EXPECT_TRUE(WIFEXITED(exited) && WEXITSTATUS(exited) == 3) << exited;
  {
    ResultFileSet set;
    files.write("new");
  }
  EXPECT_TRUE(files.hold("earlier"));
  EXPECT_EQ(otherFiles(dir.path(), files.names()), std::vector<std::string>());

  ResultFileSet set;
  ASSERT_TRUE(files.write("new"));
  EXPECT_TRUE(files.hold("earlier"));  // nothing in place before the commit
  EXPECT_EQ(set.commit(), std::vector<std::string>());
  EXPECT_TRUE(files.hold("new"));
  EXPECT_EQ(otherFiles(dir.path(), files.names()), std::vector<std::string>());
}

// A signal that comes while a set is being put in place waits until the set is whole: each
// signal that ends a process, sent between the set's two renames, leaves both new files and no
// temporary file behind.
TEST(ResultFileSet, ASignalNeverSplitsASet) {
  cli::TempDir dir;
  const TwoFiles files(dir);
  for (int sig : kCleanedSignals) {
    SCOPED_TRACE(strsignal(sig));
    ASSERT_TRUE(files.write("earlier"));
    static int gSignal;
    gSignal = sig;
    const int status = inChild([&] {
      tessary::testHooks::betweenRenames = [] { raise(gSignal); };
      ResultFileSet set;
      files.write("new");
      set.commit();
    });
    EXPECT_TRUE(killedBy(status, sig)) << status;
    EXPECT_TRUE(files.hold("new")) << cli::slurp(files.a) << " beside " << cli::slurp(files.b);
    EXPECT_EQ(otherFiles(dir.path(), files.names()), std::vector<std::string>());
  }
}

namespace {

// Another process holding the lock of a directory until release() (a lock taken in this
// process would be inherited by the children it forks).
class LockHolder {
 public:
  explicit LockHolder(const std::filesystem::path& file) {
    if (pipe(ready_) != 0 || pipe(release_) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      const DirectoryLock lock(file.string());
      char c = 'x';
      if (write(ready_[1], &c, 1) != 1 || read(release_[0], &c, 1) < 0) _exit(1);
      _exit(0);
    }
    char c;
    if (read(ready_[0], &c, 1) != 1) pid_ = -1;
  }
  void release() {
    if (pid_ <= 0) return;
    char c = 'x';
    if (write(release_[1], &c, 1) == 1) waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  ~LockHolder() {
    release();
    for (int fd : {ready_[0], ready_[1], release_[0], release_[1]}) close(fd);
  }
  bool holding() const { return pid_ > 0; }

 private:
  int ready_[2] = {-1, -1}, release_[2] = {-1, -1};
  pid_t pid_ = -1;
};

}  // namespace

// Processes committing sets in one directory do it one after the other: a set waits while
// another process holds the directory's lock, can be interrupted while it waits (leaving the
// earlier files), and is put in place once the lock is released.
TEST(ResultFileSet, SetsInOneDirectoryWaitForEachOther) {
  cli::TempDir dir;
  const TwoFiles files(dir);
  ASSERT_TRUE(files.write("earlier"));
  for (const bool interrupted : {true, false}) {
    SCOPED_TRACE(interrupted ? "interrupted" : "released");
    LockHolder other(files.a);
    ASSERT_TRUE(other.holding());
    const pid_t child = fork();
    if (child == 0) {
      ResultFileSet set;
      files.write("new");
      _exit(set.commit().empty() ? 0 : 1);
    }
    usleep(300000);
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, WNOHANG), 0);  // still waiting for the lock
    EXPECT_TRUE(files.hold("earlier"));
    if (interrupted) kill(child, SIGTERM);
    other.release();
    waitpid(child, &status, 0);
    if (interrupted) {
      EXPECT_TRUE(killedBy(status, SIGTERM)) << status;
      EXPECT_TRUE(files.hold("earlier"));
    } else {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
      EXPECT_TRUE(files.hold("new"));
    }
    EXPECT_EQ(otherFiles(dir.path(), files.names()), std::vector<std::string>());
  }
}

// A set committed inside another hands its files to it: they go in place with the outer
// set's own, or not at all when the outer set ends without its commit.
TEST(ResultFileSet, AnInnerSetGoesInPlaceWithTheOuterOne) {
  cli::TempDir dir;
  const TwoFiles files(dir);
  ASSERT_TRUE(files.write("earlier"));
  const auto writeOne = [](const std::filesystem::path& p, const std::string& text) {
    const std::string content = text + " " + p.filename().string();
    return checkedWrite(p.c_str(), [&](std::FILE* f) { std::fputs(content.c_str(), f); });
  };
  for (const bool outerCommits : {false, true}) {
    SCOPED_TRACE(outerCommits ? "outer set committed" : "outer set dropped");
    ResultFileSet outer;
    ASSERT_EQ(writeOne(files.a, "new"), 0);
    {
      ResultFileSet inner;
      ASSERT_EQ(writeOne(files.b, "new"), 0);
      EXPECT_EQ(inner.commit(), std::vector<std::string>());
    }
    EXPECT_TRUE(files.hold("earlier"));
    if (outerCommits) {
      EXPECT_EQ(outer.commit(), std::vector<std::string>());
      EXPECT_TRUE(files.hold("new"));
    }
  }
  EXPECT_EQ(otherFiles(dir.path(), files.names()), std::vector<std::string>());
}

// A file of a set that cannot be put in place is named by the commit; the others are.
TEST(ResultFileSet, AFileThatCannotReplaceItsTargetIsNamed) {
  cli::TempDir dir;
  const TwoFiles files(dir);
  ResultFileSet set;
  ASSERT_TRUE(files.write("new"));
  std::filesystem::create_directories(files.b / "in the way");
  testing::internal::CaptureStderr();
  EXPECT_EQ(set.commit(), std::vector<std::string>{files.b.string()});
  EXPECT_NE(testing::internal::GetCapturedStderr().find(
                "/!\\ Impossible to write file " + files.b.string() +
                ": it cannot replace the earlier file"),
            std::string::npos);
  EXPECT_EQ(cli::slurp(files.a), "new UV.inr");
  EXPECT_EQ(otherFiles(dir.path(), files.names()), std::vector<std::string>());
}

// Processes appending to one log at once never mix their lines.
TEST(AppendLine, LinesOfConcurrentWritersStayWhole) {
  cli::TempDir dir;
  const auto log = dir / "logResults.txt";
  constexpr int kWriters = 4, kLines = 300;
  std::vector<pid_t> children;
  for (int w = 0; w < kWriters; ++w) {
    const pid_t child = fork();
    if (child == 0) {
      const std::string line = std::string(200, static_cast<char>('a' + w)) + "\n";
      for (int k = 0; k < kLines; ++k)
        if (!appendLine(log.c_str(), line)) _exit(1);
      _exit(0);
    }
    children.push_back(child);
  }
  for (pid_t c : children) {
    int status = 0;
    waitpid(c, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  const std::vector<std::string> got = lines(cli::slurp(log));
  EXPECT_EQ(got.size(), static_cast<std::size_t>(kWriters * kLines));
  for (const std::string& l : got)
    EXPECT_EQ(l, std::string(200, l.empty() ? '?' : l[0])) << l.substr(0, 20);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(appendLine(dir.path().c_str(), "x\n"));  // a directory
  EXPECT_NE(testing::internal::GetCapturedStderr().find("/!\\ Impossible to append to " +
                                                        dir.path().string()),
            std::string::npos);
}
