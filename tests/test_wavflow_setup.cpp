// wavflow's estimator set-up: padding, levels, the constructor per basis and the summary.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Tessary_io.h"
#include "cli_util.h"

namespace {

// The run goes on to the estimation: the standard road's regularisers read their connection
// coefficients from the source tree.
cli::Result wavflow(const std::string& args, const cli::TempDir& dir) {
  // The executable and coefficient paths are wrapped in single quotes so the shell passes them
  // through as single words, and -coef is appended after the caller's options. The command runs
  // inside dir, so bare names such as a.pgm resolve there.
  return cli::run(std::string("'") + WAVFLOW_EXE + "' " + args + " -coef '" + SOURCE_DIR +
                      "/vectorsNew/'",
                  dir.path());
}

// A w×h grey image with values from 10 to about 200.
void writeImage(const cli::TempDir& dir, const char* name, int w, int h, int phase = 0) {
  CImg<unsigned char> im(w, h);
  // The modulo keeps each grey within 10 … 199, and phase shifts the pattern so that b.pgm differs
  // from a.pgm. For example, x=1, y=2, phase=7 gives 10 + 18 % 190 = 28.
  cimg_forXY(im, x, y) im(x, y) = static_cast<unsigned char>(10 + (5 * x + 3 * y + phase) % 190);
  im.save((dir / name).c_str());
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

}  // namespace

// The 40×24 inputs are expected to be reported as 64x64 with 6 levels (2^6 = 64). A 32×32 crop
// likewise gives 5 levels.
TEST(WavflowSetup, PadsLevelsAndBuildsTheEstimatorOfTheChosenBasis) {
  cli::TempDir dir;
  writeImage(dir, "a.pgm", 40, 24);
  writeImage(dir, "b.pgm", 40, 24, 7);
  {
    CImg<unsigned char> flat(40, 24, 1, 1, 90);
    flat.save((dir / "flat.pgm").c_str());
  }
  // saveMotion's printing is captured so it stays out of the test log, and the capture is ended at
  // once so it cannot clash with a later capture.
  testing::internal::CaptureStdout();
  // The 8×8 field is deliberately smaller than the 40×24 images, which triggers the first-guess
  // size warning checked in the -uv0 case.
  saveMotion((dir / "t.motion").c_str(), CImg<double>(8, 8, 2, 1, 0.5));
  testing::internal::GetCapturedStdout();

  const std::string pair = "-i0 a.pgm -i1 b.pgm ";
  // absent defaults to empty, so most cases list only the text that must appear.
  const struct {
    std::string args;
    std::vector<std::string> shown;   // in standard output
    std::vector<std::string> absent = {};  // not in standard output
  } cases[] = {
      {pair,
       {"dimensions: 64x64\nniveaux d'approximation original:6x6\nniveaux de decomposition: 6\n"
        "niveaux estimes: 6\nsigma: 0\nwavelet: Coiflet, 10 vanishing moments.\n"
        "divergence-free basis: 1\nregularisation: fractional regularization\ngamma: 0\n"
        "border condition: periodic\n----------------------------------\n"},
       {"/!\\", "Haaa"}},
      {pair + "-nE 20",
       {"\t /!\\ Impossible estimation requested (20), corrected to 6(full resolution "
        "estimation)\n",
        "niveaux estimes: 6\n"}},
      {pair + "-nE -2",
       {"\t /!\\ Impossible estimation requested (-2 levels), corrected to 0(coarse only)\n",
        "niveaux estimes: 0\n"}},
      {pair + "-nE 3 -nI 5",
       {"initialisation requested (5 levels), corrected to 3", "niveaux estimes: 3\n"}},
      {pair + "-nM 4 -s 0.5 -bc 0",
       {"sigma: 0.5\nwavelet: Coiflet, 4 vanishing moments.\n", "border condition: Neumann-0\n"}},
      // Standard basis: the short constructor, which also takes the border.
      {pair + "-div0 0 -r 1 -a 1/4 -bc off",
       {"divergence-free basis: 0\nregularisation: order 1 regularization\ngamma: 0.25\n"
        "border condition: Neumann-0\n"}},
      {pair + "-div0 0 -frac 1", {"divergence-free basis: 0\n"}},
      {"-i0 a.pgm -i1 a.pgm -uv0 t.motion",
       {"Haaaaaaaaaaaaaaaa UV0 !!!\n\t/!\\ The first-guess field is 8x8 but the first image is "
        "40x24",
        "dimensions: 64x64\n"}},
      {pair + "-cropX 32 -cropY 32 -offX 4", {"dimensions: 32x32\n", "niveaux estimes: 5\n"}},
  };
  // Every case must exit 0 and print each expected fragment. No forbidden fragment may appear,
  // including the estimator's destruction message.
  for (const auto& c : cases) {
    const cli::Result r = wavflow(c.args, dir);
    EXPECT_EQ(r.status, 0) << c.args << "\n" << r.err;
    for (const std::string& s : c.shown)
      EXPECT_TRUE(contains(r.out, s)) << c.args << "\n" << s << "\n" << r.out;
    for (const std::string& s : c.absent) EXPECT_FALSE(contains(r.out, s)) << c.args << "\n" << s;
    EXPECT_FALSE(contains(r.out, "object killed")) << c.args;  // the estimator lives to the end
  }
}

// Only 4 and 10 vanishing moments are accepted above, while 3, 12 and 0 must stop the run with
// status 1.
TEST(WavflowSetup, UnsupportedMomentsEndWithStatus1) {
  cli::TempDir dir;
  writeImage(dir, "a.pgm", 40, 24);
  for (const char* nM : {"3", "12", "0"}) {
    const cli::Result r = wavflow(std::string("-i0 a.pgm -i1 a.pgm -nM ") + nM, dir);
    EXPECT_EQ(r.status, 1) << nM;
    EXPECT_TRUE(contains(r.out, std::string("Non-implemented Coiflet (you asked ") + nM +
                                    " vanishing moments), crashing !\n"))
        << r.out;
    // The summary must not have started, which shows the run stops before any dimensions are
    // printed.
    EXPECT_FALSE(contains(r.out, "dimensions:")) << nM;
  }
}
