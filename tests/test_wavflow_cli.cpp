// wavflow's command line and inputs: help lines, option values, images and fields.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "Tessary_io.h"
#include "cli_util.h"

namespace {

// Runs wavflow with `args` in `dir`.
cli::Result wavflow(const std::string& args, const cli::TempDir& dir) {
  return cli::run(std::string("'") + WAVFLOW_EXE + "' " + args, dir.path());
}

// A small grey image and a matching field in `dir`: a.pgm, f.motion.
void writeInputs(const cli::TempDir& dir) {
  CImg<unsigned char> im(16, 12, 1, 3);
  cimg_forXYC(im, x, y, c) im(x, y, 0, c) = static_cast<unsigned char>((7 * x + 13 * y + c) % 256);
  im.save((dir / "a.ppm").c_str());
  im.get_channel(0).save((dir / "a.pgm").c_str());
  testing::internal::CaptureStdout();
  saveMotion((dir / "f.motion").c_str(), CImg<double>(16, 12, 2, 1, 0.25));
  testing::internal::GetCapturedStdout();
}

const std::string kImages = "-i0 a.pgm -i1 a.ppm";

std::string helpLine(const char* name, const char* value, const char* help) {
  char line[512];
  std::snprintf(line, sizeof line, "    %-16s %-24s %s\n", name, value, help);
  return line;
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

}  // namespace

TEST(WavflowCli, HelpListsEveryOptionWithItsDefaultAndGoesOn) {
  const char* const options[][3] = {
      {"-i0", "", "nom Image 0."},
      {"-i1", "", "nom Image 1."},
      {"-out", "./", "output directory (and pattern)."},
      {"-coef", "../vectorsNew/", "input connection coeficient file directory."},
      {"-frac", "false", "fractional (true) or divergence-free (false) wavelet basis."},
      {"-a", "0", "alpha value (regularization parameter)."},
      {"-app", "false", "connection coef approx for regularization"},
      {"-z", "-3",
       "power law exponent (zeta) for isotropic spectrum decay (Hurst exponent = -0.5*(zeta +1) "
       ").\n\t\t\t\t\t   Possible value in {1, 1.02, 1.66667, 1.99, 2, 2.001, 2.33333, 2.98, 3, "
       "3.66667, 3.99, 4, 4.98, 5, 7}\n"},
      {"-uvt", "", "ground truth UV field filename (.motion/.inr)."},
      {"-uv0", "", "initialization UV field filename (.motion/.inr)."},
      {"-r", "6",
       "type of regularization (1: grad u, 2: 2nd order, 3: laplacian, 4: div, 5: grad curl, 6: "
       "div-free fBM prior)."},
      {"-cropX", "0", "Width of cropped area (0 = use original width)."},
      {"-cropY", "0", "Height of cropped area (0 = use original height)."},
      {"-offX", "0", "Horizontal offset of cropped area."},
      {"-offY", "0", "Vertical offset of cropped area."},
      {"-uMean", "0", "Mean horizontal velocity (positive = rightward). Implicit -uv0."},
      {"-vMean", "0", "Mean vertical velocity (positive = downward). Implicit -uv0."},
      {"-nI", "0",
       " number of initialized scales (0: coarse, >0: coarse + details). Only with -uv0 "
       "specified."},
      {"-fac", "0", "if !=0 then energy factor for synthetic image generation by fBm process."},
      {"-sigN", "0", "additive Gaussian noise stdev on generated synthetic images."},
      {"-eps", "0.0001", "minimum decrease of objective function for lbfgs."},
      {"-disp", "false", "display input (I0, I1, Mask) & output (U, V) images."},
      {"-nE", "-1", "number of estimated scales (0: coarse, >0: coarse + details)."},
      {"-nM", "10", "number of vanishing moments (must be EVEN, because of coiflets !!)."},
      {"-div0", "true", "Divergence free constraint."},
      {"-pwrMin", "0", "scale where fBm regularization begins (1 <= pwrMin <= nEstim)."},
      {"-pwrMax", "1e+06", "scale where fBm regularization end (pwrMin <= pwrMax <= nEstim)."},
      {"-bc", "true", "boundary condition : 0 = Neumann, 1 = periodic."},
      {"-s", "0", "image data pre-smoothing parameter value."},
  };
  std::string help;
  for (const auto& o : options) help += helpLine(o[0], o[1], o[2]);

  cli::TempDir dir;
  const cli::Result r = wavflow("-h", dir);
  EXPECT_EQ(r.status, 0);  // help alone: nothing to load
  EXPECT_EQ(r.err, help);
  const std::string bar = "____________";
  EXPECT_EQ(r.out,
            "INPUTS:\n (Minimal arguments are -i0 and -i1) \n"
            "OPTIONAL INPUTS: \n" + bar + "   ground truth filename  " + bar + "  \n" +
            bar + "  regularization type  " + bar + "  \n" +
            bar + "  cropping options  " + bar + "  \n" +
            bar + "  initialisation  " + bar + "  \n" +
            bar + "  fBm and image synthesis (put same image to deform in arguments -i0 and -i1) " +
            bar + "  \n" +
            bar + "   optimization  " + bar + "  \n" +
            bar + "   visualization  " + bar + "  \n" +
            bar + "   others  " + bar + "  \n"
            "\nFourier decay exponent = -3\nFractional derivative order = -2\nHurst exponent = 1\n\n");

  // With images, the help shows the given values and the run goes on to load them.
  writeInputs(dir);
  std::filesystem::create_directory(dir / "res");
  const cli::Result g =
      wavflow("--help " + kImages + " -a 1e-3 -z 2/3 -nE 3 -out res/ -uMean 1/4 -disp", dir);
  EXPECT_EQ(g.status, 0) << g.err;
  for (const std::string& line :
       {helpLine("-a", "0.001", "alpha value (regularization parameter)."),
        helpLine("-out", "res/", "output directory (and pattern)."),
        helpLine("-i0", "a.pgm", "nom Image 0."), helpLine("-nE", "3", options[22][2]),
        helpLine("-uMean", "0.25", options[15][2]),
        helpLine("-disp", "true", options[21][2])})  // last word: its own name, true
    EXPECT_TRUE(contains(g.err, line)) << line << g.err;
  EXPECT_TRUE(contains(g.out, "\nFourier decay exponent = 0.666667\nFractional derivative order = "
                              "-0.166667\nHurst exponent = -0.833333\n\nInput images:\n\ta.pgm\n\ta.ppm\n"))
      << g.out;
  EXPECT_TRUE(contains(wavflow("-help " + kImages + " -disp off", dir).err,
                       helpLine("-disp", "false", options[21][2])));
}

TEST(WavflowCli, ExponentBlockOnlyForFractionalOrFbmRuns) {
  cli::TempDir dir;
  writeInputs(dir);
  const struct {
    const char* args;
    bool block;
  } cases[] = {
      {"", true},                        // -r 6 by default
      {"-r 1", false},                   // -frac false, -fac 0
      {"-r 1 -frac true", true},
      {"-r 1 -fac 0.5", true},
      {"-r 2 -frac off -fac 0", false},
  };
  for (const auto& c : cases) {
    const cli::Result r = wavflow(kImages + " " + c.args, dir);
    EXPECT_EQ(r.status, 0) << c.args << r.err;
    EXPECT_EQ(contains(r.out, "Fourier decay exponent = -3\n"), c.block) << c.args;
  }
}

TEST(WavflowCli, BadOptionValuesAreRefusedWithTheirName) {
  cli::TempDir dir;
  writeInputs(dir);
  const struct {
    const char* args;
    const char* option;
  } cases[] = {
      {"-a abc", "-a"},        {"-nE 2.5", "-nE"},     {"-z 1/x", "-z"},
      {"-cropX ten", "-cropX"}, {"-a -z 3", "-a"},      {"-eps 1e-3x", "-eps"},
      {"-r 1e9999", "-r"},     {"-s 1/0", "-s"},       {"-cropX -4", "-cropX"},
  };
  for (const auto& c : cases) {
    const cli::Result r = wavflow(kImages + " " + c.args, dir);
    EXPECT_EQ(r.status, 2) << c.args;
    EXPECT_TRUE(contains(r.err, c.option)) << c.args << "\n" << r.err;
    EXPECT_FALSE(contains(r.out, "Input images:")) << c.args;
  }
  // A crop size of 0 takes the image's own: that window, too, must end within an int.
  for (const char* args : {" -cropY 5 -offX 2147483647", " -cropX 5 -offY 2147483640"}) {
    const cli::Result r = wavflow(kImages + args, dir);
    EXPECT_EQ(r.status, 2) << args;
    EXPECT_TRUE(contains(r.err, "crop window (-offX + -cropX, -offY + -cropY) is too large"))
        << args << "\n" << r.err;
  }
  // A number given as the last word of the command line is 0, as the parser reads it.
  EXPECT_EQ(wavflow(kImages + " -a", dir).status, 0);
}

TEST(WavflowCli, UnreadableImagesEndTheRunWithStatus2AndTheFileName) {
  cli::TempDir dir;
  writeInputs(dir);
  cli::Result r = wavflow("-i0 a.pgm", dir);
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(contains(r.err, "-i1")) << r.err;

  std::FILE* f = std::fopen((dir / "text.png").c_str(), "w");
  std::fputs("not an image\n", f);
  std::fclose(f);
  std::fclose(std::fopen((dir / "empty.pgm").c_str(), "w"));
  for (const std::string bad : {"missing.png", "text.png", "empty.pgm"}) {
    r = wavflow("-i0 a.pgm -i1 " + bad, dir);
    EXPECT_EQ(r.status, 2) << bad;
    EXPECT_TRUE(contains(r.err, "second image (-i1) '" + bad + "'")) << bad << "\n" << r.err;
  }
}

TEST(WavflowCli, FieldFilesThatCannotBeReadAreReported) {
  cli::TempDir dir;
  writeInputs(dir);
  std::FILE* f = std::fopen((dir / "short.motion").c_str(), "w");
  std::fputs("16 12\n#i\tj\tU\tV\n0\t0\t1.0\t1.0\n", f);
  std::fclose(f);
  // A .motion field that cannot be read leaves the field empty: the run goes on.
  cli::Result r = wavflow(kImages + " -uvt short.motion -uv0 f.txt", dir);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(contains(r.out, "Impossible to load short.motion, empty field returned..."));
  EXPECT_TRUE(contains(r.out, "Unknown extension in file f.txt"));
  // A readable one is read in full.
  r = wavflow(kImages + " -uvt f.motion", dir);
  EXPECT_TRUE(contains(r.out, "lecture fichier f.motion: dimensions ( 16x12 ) ;")) << r.out;
  EXPECT_TRUE(contains(r.out, ">> Done !")) << r.out;
  // An INRIMAGE field is read by the image library: its failure ends the run.
  r = wavflow(kImages + " -uv0 missing.inr", dir);
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(contains(r.err, "first-guess field (-uv0) 'missing.inr'")) << r.err;
}

TEST(WavflowCli, CropAndMeanVelocityRunWithoutADisplay) {
  cli::TempDir dir;
  writeInputs(dir);
  // Windows out of the images, a constant first guess cropped with them, -disp without X.
  for (const std::string args :
       {"-cropX 8 -uMean 0.5 -uvt f.motion", "-cropY 40 -offY -5 -offX 3", "-cropX 4 -cropY 4 -offX 100"}) {
    const cli::Result r = cli::run(std::string("env -u DISPLAY '") + WAVFLOW_EXE + "' " + kImages +
                                       " " + args + " -disp 1",
                                   dir.path());
    EXPECT_EQ(r.status, 0) << args << r.err;
    EXPECT_TRUE(contains(r.out, "/!\\ No X display: -disp is ignored.")) << r.out;
  }
}
