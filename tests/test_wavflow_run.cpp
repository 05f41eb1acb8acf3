// The whole wavflow run: estimation on each road, result files, synthetic pairs, the
// comparison and its log, the time line, and result files that cannot be written.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <random>
#include <regex>
#include <sstream>
#include <tuple>
#include <string>
#include <vector>

#include "Tessary_io.h"
#include "cli_util.h"

namespace {

namespace fs = std::filesystem;

// Runs wavflow in dir; env holds shell variable assignments for the run, or "".
cli::Result wavflow(const std::string& args, const cli::TempDir& dir, const std::string& env = "") {
  return cli::run(env + "'" + WAVFLOW_EXE + "' " + args + " -coef '" + SOURCE_DIR +
                      "/vectorsNew/'",
                  dir.path());
}

// A w×h grey image of blurred random particles: texture at every scale the estimator sees.
void writeParticles(const cli::TempDir& dir, const char* name, int w, int h) {
  CImg<double> im(w, h, 1, 1, 0.0);
  std::mt19937 gen(7);
  std::uniform_int_distribution<int> X(0, w - 1), Y(0, h - 1);
  for (int k = 0; k < w * h / 12; ++k) im(X(gen), Y(gen)) = 255;
  im.blur(1.2f).normalize(0, 255);
  CImg<unsigned char>(im).save((dir / name).c_str());
}

CImg<double> loadField(const fs::path& p) {
  testing::internal::CaptureStdout();
  CImg<double> f = loadMotion(p.c_str());
  testing::internal::GetCapturedStdout();
  return f;
}

const char* const kSynthesisFiles[] = {"SynthesisFBM_UVtrue.motion", "SynthesisFBM_UVtrue.inr",
                                       "SynthesisFBM_Image0.png", "SynthesisFBM_Image1.png",
                                       "SynthesisFBM_UVspectrum.txt"};

// The number in the time line, as printed.
std::string timeWord(const std::string& out) {
  std::smatch m;
  const std::regex line("Total execution time : (\\S+) s\\.\n\\*{52}\n\n");
  return std::regex_search(out, m, line) ? m[1].str() : std::string("(no time line)");
}

const std::regex kScientific("[0-9]\\.[0-9]{6}e[-+][0-9]+");
const std::regex kDefault("[0-9]+(\\.[0-9]+)?");

TEST(WavflowRun, EachRoadWritesTheFieldOfTheInputFrame) {
  cli::TempDir dir;
  writeParticles(dir, "sq.pgm", 64, 64);
  writeParticles(dir, "odd.pgm", 50, 37);  // padded to 64×64, offsets (7, 13)
  const struct {
    std::string road;
    const char* driverLine;
    bool scientific;
  } roads[] = {
      {"", "div free / leray-projected fractional aniwavelets \n\n\n", true},
      {"-div0 0", "standard aniwavelets\n\n\n", false},
      {"-frac 1", "div free / leray-projected fractional aniwavelets \n\n\n", true},
  };
  for (const auto& road : roads)
    for (const auto& [image, w, h] : {std::tuple{"sq.pgm", 64, 64}, std::tuple{"odd.pgm", 50, 37}}) {
      const std::string what = road.road + " on " + image;
      const cli::Result r = wavflow(std::string("-i0 ") + image + " -i1 " + image + " -out res_ " +
                                        road.road,
                                    dir);
      ASSERT_EQ(r.status, 0) << what << "\n" << r.out << r.err;
      EXPECT_NE(r.out.find(road.driverLine), std::string::npos) << what;
      for (const char* name : {"res_UV.inr", "res_UV.motion"}) {
        const CImg<double> f = loadField(dir / name);
        EXPECT_TRUE(f.is_sameXYZC(w, h, 2, 1)) << what << " " << name << ": " << f.width() << "x"
                                                << f.height() << "x" << f.depth();
        EXPECT_FALSE(f.get_abs().max() > 1e3) << what << " " << name;  // finite, sensible
        fs::remove(dir / name);
      }
      // No ground truth: no comparison, no log.
      EXPECT_EQ(r.out.find("Comparison"), std::string::npos) << what;
      EXPECT_FALSE(fs::exists(dir / "logResults.txt")) << what;
      const std::string t = timeWord(r.out);
      EXPECT_TRUE(std::regex_match(t, road.scientific ? kScientific : kDefault))
          << what << ": time printed as " << t;
    }
}

// A periodic texture of broad Gaussian blobs (standard deviation 6 pixels, one for every 100
// pixels) in name0, and the same rolled by (U, V) whole pixels in name1, so that
// I0(x, y) = I1(x + U, y + V). Its data term has a slope far beyond a particle's size: the
// run finds motions of 20 pixels on 64² without a first guess.
void writeBlobPair(const cli::TempDir& dir, const char* name0, const char* name1, int w, int h,
                   int U, int V) {
  CImg<double> im(w, h, 1, 1, 0.0);
  std::mt19937 gen(11);
  std::uniform_real_distribution<double> X(0, w), Y(0, h), A(0.5, 1);
  const double sigma = 6;
  const int r = 19;
  for (int k = 0; k < w * h / 100; ++k) {
    const double cx = X(gen), cy = Y(gen), a = A(gen);
    for (int dy = -r; dy <= r; ++dy)
      for (int dx = -r; dx <= r; ++dx) {
        const int x = (int)cx + dx, y = (int)cy + dy;
        const double ex = x + 0.5 - cx, ey = y + 0.5 - cy;
        im(((x % w) + w) % w, ((y % h) + h) % h) +=
            a * std::exp(-(ex * ex + ey * ey) / (2 * sigma * sigma));
      }
  }
  im.normalize(0, 65535);
  CImg<double> moved(w, h, 1, 1);
  cimg_forXY(moved, x, y) moved(x, y) = im((((x - U) % w) + w) % w, (((y - V) % h) + h) % h);
  CImg<unsigned short>(im.round()).save((dir / name0).c_str());
  CImg<unsigned short>(moved.round()).save((dir / name1).c_str());
}

// Two frames share too little beyond a displacement of a quarter of their shorter side for a
// run to follow the motion that far from where it starts: a field that far from its start is
// reported on standard error (the run still writes it and ends with status 0). The start is
// no motion, or the first guess when one is given: a right result from the right first guess
// is never reported. Pairs really moved by about 20 pixels, above a quarter of 64 and below a
// half, the motion along either axis, and a 128×64 frame whose quarter of the longer side
// (32) would let 20 pass.
TEST(WavflowRun, AFieldFarFromItsStartIsReported) {
  cli::TempDir dir;
  writeBlobPair(dir, "a0.pgm", "h20.pgm", 64, 64, 20, 0);
  writeBlobPair(dir, "b0.pgm", "v20.pgm", 64, 64, 0, 20);
  writeBlobPair(dir, "c0.pgm", "d12.pgm", 64, 64, 12, -3);
  writeBlobPair(dir, "w0.pgm", "w20.pgm", 128, 64, 20, 0);
  {
    CImg<double> guess(64, 64, 2, 1, 0.0);
    guess.get_shared_slice(1).fill(20.0);
    testing::internal::CaptureStdout();
    ASSERT_EQ(saveMotion((dir / "v20.motion").c_str(), guess), 0);
    testing::internal::GetCapturedStdout();
  }
  const std::string noGuess = ": it cannot be right (a run gone astray); give a first guess of "
                              "the motion (-uMean and -vMean, or -uv0)\n";
  const std::string fromGuess = ": it cannot be right (the first guess, -uMean and -vMean or "
                                "-uv0, is far off, or the run went astray from it)\n";
  const struct {
    std::string args;
    double distance;    // the distance the report gives; 0: no report
    const char* frame;  // the frame the report names
    const std::string* tail;
  } cases[] = {
      {"-i0 a0.pgm -i1 h20.pgm", 20, "64x64", &noGuess},
      {"-i0 a0.pgm -i1 h20.pgm -div0 0", 20, "64x64", &noGuess},
      {"-i0 b0.pgm -i1 v20.pgm", 20, "64x64", &noGuess},
      {"-i0 w0.pgm -i1 w20.pgm", 20, "128x64", &noGuess},
      // Within a quarter of the frame: no report.
      {"-i0 c0.pgm -i1 d12.pgm", 0, "", nullptr},
      // The right first guess: the field is where it starts.
      {"-i0 a0.pgm -i1 h20.pgm -uMean 20 -vMean 0", 0, "", nullptr},
      {"-i0 a0.pgm -i1 h20.pgm -uMean 20 -div0 0", 0, "", nullptr},
      {"-i0 b0.pgm -i1 v20.pgm -uv0 v20.motion", 0, "", nullptr},
      {"-i0 w0.pgm -i1 w20.pgm -uMean 20", 0, "", nullptr},
      // A first guess 20 pixels off a pair that did not move: the run comes back to no motion.
      {"-i0 a0.pgm -i1 a0.pgm -uMean 20", 20, "64x64", &fromGuess},
  };
  const std::regex report(
      "wavflow: /!\\\\ the estimate moves pixels by up to ([0-9.]+) pixels(?: away from the "
      "first guess)?, more than a quarter of the (\\S+) frame(: it cannot be right .*\\n)");
  for (const auto& c : cases) {
    const cli::Result r = wavflow(c.args, dir);
    EXPECT_EQ(r.status, 0) << c.args << r.err;
    EXPECT_TRUE(fs::exists(dir / "UV.motion")) << c.args;
    fs::remove(dir / "UV.motion");
    std::smatch m;
    if (c.distance == 0) {
      EXPECT_EQ(r.err, "") << c.args;
      continue;
    }
    ASSERT_TRUE(std::regex_match(r.err, m, report)) << c.args << "\n" << r.err;
    EXPECT_NEAR(std::stod(m[1].str()), c.distance, 3.0) << c.args;
    EXPECT_EQ(m[2].str(), c.frame) << c.args;
    EXPECT_EQ(m[3].str(), *c.tail) << c.args;
    EXPECT_EQ(r.err.find("away from the first guess") != std::string::npos, c.tail == &fromGuess)
        << c.args << r.err;
  }
}

TEST(WavflowRun, SyntheticPairIsWrittenComparedAndLoggedOnce) {
  cli::TempDir dir;
  writeParticles(dir, "p.pgm", 64, 64);
  fs::create_directory(dir / "out");
  const cli::Result r = wavflow("-i0 p.pgm -i1 p.pgm -fac 1 -sigN 0.01 -out out/", dir);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  for (const char* name : kSynthesisFiles)
    EXPECT_TRUE(fs::exists(dir / "out" / name)) << name;
  EXPECT_TRUE(loadField(dir / "out" / "SynthesisFBM_UVtrue.inr").is_sameXYZC(64, 64, 2, 1));
  EXPECT_TRUE(loadField(dir / "out" / "UV.motion").is_sameXYZC(64, 64, 2, 1));
  // The comparison line (scientific after the default road) and its one log line of eight
  // fields, in the working directory whatever -out says.
  std::smatch m;
  EXPECT_TRUE(std::regex_search(
      r.out, m, std::regex("\\*{19}\n  Comparison !\n\\*{19}\n-->>> error: \\S+e\\S+ \\.\\. \\S+e\\S+\n")))
      << r.out;
  const std::string log = cli::slurp(dir / "logResults.txt");
  EXPECT_TRUE(std::regex_match(log, std::regex("10\t6\t6\t0\t6\t\\S+\t\\S+\t\\S+\n"))) << log;

  // A run without a ground truth leaves the log as it is.
  ASSERT_EQ(wavflow("-i0 p.pgm -i1 p.pgm -div0 0 -out out/", dir).status, 0);
  EXPECT_EQ(cli::slurp(dir / "logResults.txt"), log);

  // A ground truth read with -uvt is compared too; after the standard road the figures are in
  // the default notation.
  const cli::Result t = wavflow("-i0 p.pgm -i1 p.pgm -div0 0 -uvt out/UV.motion -out out/", dir);
  ASSERT_EQ(t.status, 0) << t.out << t.err;
  EXPECT_TRUE(std::regex_search(t.out, std::regex("\n-->>> error: [0-9.]+ \\.\\. [0-9.]+\n")))
      << t.out;
  const std::string log2 = cli::slurp(dir / "logResults.txt");
  ASSERT_EQ(log2.compare(0, log.size(), log), 0) << log2;
  EXPECT_TRUE(std::regex_match(log2.substr(log.size()),
                               std::regex("10\t6\t6\t0\t6\t0\t[0-9.]+\t[0-9.]+\n")))
      << log2;
  // The sixth field is the weight -a as given, not the weight of a level (-a/16^6 on the
  // fractional road).
  const cli::Result a =
      wavflow("-i0 p.pgm -i1 p.pgm -frac 1 -a 2.5 -uvt out/UV.motion -out out/", dir);
  ASSERT_EQ(a.status, 0) << a.out << a.err;
  const std::string log3 = cli::slurp(dir / "logResults.txt");
  EXPECT_TRUE(std::regex_match(log3.substr(log2.size()),
                               std::regex("10\t6\t6\t0\t6\t2.5\t[0-9.e+-]+\t[0-9.e+-]+\n")))
      << log3;
}

// A synthetic pair refused as no usable data leaves nothing behind, not even the diagnostic
// spectrum of its field; the refusal names the option to change. A pair the run goes on with
// leaves the diagnostic.
TEST(WavflowRun, ARefusedSyntheticPairLeavesNoFile) {
  const struct {
    const char* options;
    const char* message;
  } cases[] = {
      {"-fac 1e6", "wavflow: -fac 1e+06 makes a synthetic field moving up to "},
      {"-fac 1 -z 1e308",
       "wavflow: -fac 1 with -z 1e+308 makes a synthetic field holding a value that is not a "
       "finite number (at x=0, y=0): give a smaller -fac, or a -z nearer 0"},
      {"-fac 1 -sigN 1e308",
       "wavflow: -sigN 1e+308 makes a synthetic image holding a value that is not a finite "
       "number (at x="},
  };
  for (const auto& c : cases) {
    cli::TempDir dir;
    writeParticles(dir, "p.pgm", 32, 32);
    const cli::Result r = wavflow(std::string("-i0 p.pgm -i1 p.pgm ") + c.options, dir);
    EXPECT_EQ(r.status, 2) << c.options << r.err;
    EXPECT_EQ(r.err.rfind(c.message, 0), 0u) << c.options << "\n" << r.err;
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(dir.path()))
      if (e.path().filename() != "p.pgm") left.push_back(e.path().filename());
    EXPECT_TRUE(left.empty()) << c.options << ": " << testing::PrintToString(left);
  }
  cli::TempDir dir;
  writeParticles(dir, "p.pgm", 32, 32);
  ASSERT_EQ(wavflow("-i0 p.pgm -i1 p.pgm -fac 1", dir).status, 0);
  EXPECT_TRUE(fs::exists(dir / "toBeErased_SynthesisFBM_UVspectrum.txt"));
}

TEST(WavflowRun, UnwritableResultFileStopsTheRunAndKeepsEarlierResults) {
  cli::TempDir dir;
  writeParticles(dir, "p.pgm", 32, 32);
  const std::string pair = "-i0 p.pgm -i1 p.pgm -div0 0 ";
  {
    const cli::Result r = wavflow(pair + "-out missing/", dir);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("'missing/UV.inr'"), std::string::npos) << r.err;
  }
  // Earlier results under the prefix; then the place of one of them is taken by a directory.
  fs::create_directory(dir / "res");
  ASSERT_EQ(wavflow(pair + "-fac 1 -out res/", dir).status, 0);
  const std::string truth = cli::slurp(dir / "res" / "SynthesisFBM_UVtrue.motion");
  const std::string field = cli::slurp(dir / "res" / "UV.inr");
  fs::remove(dir / "res" / "UV.motion");
  fs::create_directory(dir / "res" / "UV.motion");
  const cli::Result r = wavflow(pair + "-fac 2 -out res/", dir);
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("'res/UV.motion'"), std::string::npos) << r.err;
  EXPECT_EQ(cli::slurp(dir / "res" / "SynthesisFBM_UVtrue.motion"), truth);
  EXPECT_EQ(cli::slurp(dir / "res" / "UV.inr"), field);
}

// A result path that is a symbolic link keeps its place: one that dangles into a directory
// that exists is written through, as a shell redirect would; one into a missing directory
// ends the run before the estimation, naming the file it links to, and leaves nothing behind.
TEST(WavflowRun, ResultLinksAreWrittenThroughOrRefusedWithoutALeftover) {
  cli::TempDir dir;
  writeParticles(dir, "p.pgm", 32, 32);
  for (const char* sub : {"res", "kept", "bad"}) fs::create_directory(dir / sub);
  fs::create_symlink("../kept/UV.motion", dir / "res" / "UV.motion");
  const cli::Result r = wavflow("-i0 p.pgm -i1 p.pgm -div0 0 -out res/", dir);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(fs::is_symlink(dir / "res" / "UV.motion"));
  EXPECT_TRUE(loadField(dir / "kept" / "UV.motion").is_sameXYZC(32, 32, 2, 1));

  fs::create_symlink("../gone/UV.inr", dir / "bad" / "UV.inr");
  const cli::Result b = wavflow("-i0 p.pgm -i1 p.pgm -div0 0 -out bad/", dir);
  EXPECT_EQ(b.status, 2);
  EXPECT_NE(b.err.find("wavflow: cannot write the result file 'bad/UV.inr': No such file or "
                       "directory (it is a symbolic link to 'bad/../gone/UV.inr')"),
            std::string::npos)
      << b.err;
  EXPECT_EQ(b.out.find("niveaux de decomposition"), std::string::npos);  // no estimation
  EXPECT_TRUE(fs::is_symlink(dir / "bad" / "UV.inr"));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "bad"), fs::directory_iterator()), 1);
  EXPECT_FALSE(fs::exists(dir / "gone"));
}

namespace {

// The contents of the files of one -fac run's result set under `prefix`.
std::vector<std::string> syntheticSet(const fs::path& prefix) {
  std::vector<std::string> contents;
  for (const char* name : kSynthesisFiles) contents.push_back(cli::slurp(prefix.string() + name));
  for (const char* name : {"UV.inr", "UV.motion"}) contents.push_back(cli::slurp(prefix.string() + name));
  return contents;
}

}  // namespace

// A -fac run's synthetic truth and its estimate are one set: two runs on one prefix, the first
// held in its estimation while the second runs from start to end, leave the second's set
// whole, and then the first's, never one run's truth beside the other's estimate. Each draw
// is fixed by the clock; runs of their own give the sets to compare with.
TEST(WavflowRun, RunsOnOnePrefixLeaveOneRunsSetWhole) {
  cli::TempDir dir;
  writeParticles(dir, "p.pgm", 64, 64);
  const std::string pair = "-i0 p.pgm -i1 p.pgm -fac 1 ";
  const auto clock = [](int second) {
    return "FIXED_CLOCK_SECONDS=" + std::to_string(second) + " LD_PRELOAD='" FIXED_CLOCK_LIB "' ";
  };
  for (const char* sub : {"a", "b", "res"}) fs::create_directory(dir / sub);
  ASSERT_EQ(wavflow(pair + "-out a/", dir, clock(1)).status, 0);
  ASSERT_EQ(wavflow(pair + "-out b/", dir, clock(2)).status, 0);
  const std::vector<std::string> setA = syntheticSet(dir / "a/"), setB = syntheticSet(dir / "b/");
  ASSERT_NE(setA[0], setB[0]);  // two draws

  // The first run writes its standard output into a pipe of 4 KiB that is read up to the line
  // that starts the estimation, and then not: the run blocks once the pipe and its own 4 KiB
  // buffer are full, well before its results, after the some 21 KB of progress lines this
  // draw prints.
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  ASSERT_EQ(fcntl(out[0], F_SETPIPE_SZ, 4096), 4096);
  const std::string coef = std::string(SOURCE_DIR) + "/vectorsNew/";
  const pid_t first = fork();
  if (first == 0) {
    close(out[0]);
    dup2(out[1], STDOUT_FILENO);
    const int err = open((dir / "first.err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(err, STDERR_FILENO);
    if (chdir(dir.path().c_str()) != 0) _exit(127);
    setenv("FIXED_CLOCK_SECONDS", "1", 1);
    setenv("LD_PRELOAD", FIXED_CLOCK_LIB, 1);
    execl(WAVFLOW_EXE, WAVFLOW_EXE, "-i0", "p.pgm", "-i1", "p.pgm", "-fac", "1", "-out", "res/",
          "-coef", coef.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  std::string firstOut;
  char c;
  while (firstOut.find("aniwavelets") == std::string::npos && read(out[0], &c, 1) == 1)
    firstOut += c;
  ASSERT_NE(firstOut.find("aniwavelets"), std::string::npos) << firstOut;

  const cli::Result second = wavflow(pair + "-out res/", dir, clock(2));
  EXPECT_EQ(second.status, 0) << second.err;
  int status = 0;
  ASSERT_EQ(waitpid(first, &status, WNOHANG), 0) << "the first run was not held: " << status;
  EXPECT_TRUE(syntheticSet(dir / "res/") == setB) << "the second run's set is not whole";

  while (read(out[0], &c, 1) == 1) firstOut += c;
  close(out[0]);
  waitpid(first, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << firstOut;
  EXPECT_TRUE(syntheticSet(dir / "res/") == setA) << "the first run's set is not whole";
}

// The lock of a -fac run's result set (as the call-log library sees it): every rename that puts
// one of the run's result files (UV.* and SynthesisFBM_*) in place comes while the run holds
// one lock, on the result directory, and all of them within that same hold. A second run on
// the prefix, which waits for the lock, can then never put its files between them.
TEST(WavflowRun, AFacRunPutsItsWholeSetInPlaceUnderOneLock) {
  cli::TempDir dir;
  writeParticles(dir, "p.pgm", 64, 64);
  fs::create_directory(dir / "res");
  const fs::path log = dir / "calls.log";
  const cli::Result r = wavflow("-i0 p.pgm -i1 p.pgm -fac 1 -out res/", dir,
                                "CALL_LOG_FILE='" + log.string() + "' LD_PRELOAD='" CALL_LOG_LIB
                                "' ");
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string resDir = fs::canonical(dir / "res").string();
  int holds = 0;       // locks taken so far
  int held = 0;        // the hold in progress (its number), 0 when none
  int heldFd = -1;
  std::string heldOn;  // what the lock in progress is on
  std::vector<int> holdOfRename;
  std::vector<std::string> renamed;
  std::istringstream lines(cli::slurp(log));
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string call;
    words >> call;
    if (call == "flock") {
      int fd = -1, op = 0, result = -1;
      std::string on;
      words >> fd >> op >> result >> on;
      if (result == 0 && (op & LOCK_EX)) {
        EXPECT_EQ(held, 0) << "a lock taken while another is held: " << line;
        held = ++holds;
        heldFd = fd;
        heldOn = on;
      } else if (result == 0 && (op & LOCK_UN) && fd == heldFd) {
        held = 0;
      }
    } else if (call == "close") {
      int fd = -1;
      words >> fd;
      if (fd == heldFd) held = 0;
    } else if (call == "rename") {
      std::string from, to;
      words >> from >> to;
      const std::string name = fs::path(to).filename().string();
      if (name.rfind("UV.", 0) != 0 && name.rfind("SynthesisFBM_", 0) != 0) continue;
      renamed.push_back(name);
      holdOfRename.push_back(held);
      if (held) {
        EXPECT_EQ(heldOn, resDir) << line;
      }
    }
  }
  std::vector<std::string> expected = {"UV.inr", "UV.motion"};
  for (const char* name : kSynthesisFiles) expected.push_back(name);
  std::sort(expected.begin(), expected.end());
  std::vector<std::string> sorted = renamed;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, expected);
  ASSERT_FALSE(holdOfRename.empty());
  EXPECT_NE(holdOfRename.front(), 0) << "a result file is put in place without the lock";
  for (std::size_t k = 0; k < holdOfRename.size(); ++k)
    EXPECT_EQ(holdOfRename[k], holdOfRename.front()) << renamed[k] << " is put in place outside "
                                                     << "the lock of the others";
}

// The example image made into a synthetic pair (-fac) with the clock, and so the field's
// draw, fixed at `second`: the comparison line's end-point and angular errors, and the RMS of
// the true field over the whole frame.
struct SyntheticRun {
  double epe = -1, angle = -1, fieldRms = -1;
};
SyntheticRun syntheticRun(cli::TempDir& dir, const std::string& fac, int second) {
  SyntheticRun s;
  const std::string image = std::string(SOURCE_DIR) + "/examples/particles.png";
  const cli::Result r =
      wavflow("-i0 '" + image + "' -i1 '" + image + "' -fac " + fac, dir,
              "FIXED_CLOCK_SECONDS=" + std::to_string(second) + " LD_PRELOAD='" FIXED_CLOCK_LIB "' ");
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  const std::size_t at = r.out.find("-->>> error: ");
  if (at == std::string::npos ||
      std::sscanf(r.out.c_str() + at, "-->>> error: %lf .. %lf", &s.epe, &s.angle) != 2) {
    ADD_FAILURE() << "no comparison line: " << r.out;
    return s;
  }
  const CImg<double> truth = loadField(dir / "SynthesisFBM_UVtrue.motion");
  s.fieldRms = std::sqrt(truth.get_sqr().sum() / (truth.width() * truth.height()));
  return s;
}

// The example image made into a synthetic pair: the default road recovers the motion. The
// field is drawn from a seed taken from the clock, and more than half of the draws hold motion
// too large for the coarsest levels to catch; the clock is therefore fixed at a second whose
// draw (RMS about 8 pixels) stands for the recoverable ones.
TEST(WavflowRun, RecoversTheSyntheticMotionOfTheExample) {
  cli::TempDir dir;
  const SyntheticRun s = syntheticRun(dir, "1", 8);
  EXPECT_GT(s.fieldRms, 5.0);
  EXPECT_LT(s.epe, 0.15 * s.fieldRms) << "field RMS " << s.fieldRms;
  EXPECT_LT(s.angle, 6.0);
}

// Draws of -fac 0.3 (no mean motion) on which a mean motion estimated alone at the coarsest
// level comes out some 2 pixels off: the texture-weighted average of a large field is not its
// mean. The run must not keep it, and recovers these draws as every other of this amplitude.
TEST(WavflowRun, AMeanMisledAtTheCoarsestLevelIsUndone) {
  for (const int second : {4, 28}) {
    cli::TempDir dir;
    const SyntheticRun s = syntheticRun(dir, "0.3", second);
    EXPECT_LT(s.epe, 0.1 * s.fieldRms) << "second " << second << ", field RMS " << s.fieldRms;
  }
}

}  // namespace
