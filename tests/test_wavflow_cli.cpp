// wavflow's command line and inputs: help lines, option values, images and fields.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "Tessary_io.h"
#include "cli_util.h"

namespace {

// Runs wavflow with `args` in `dir`.
cli::Result wavflow(const std::string& args, const cli::TempDir& dir) {
  return cli::run(std::string("'") + WAVFLOW_EXE + "' " + args, dir.path());
}

// A small grey image and a matching field in `dir`: a.pgm, the same image stored as RGB
// (a.ppm), f.motion.
void writeInputs(const cli::TempDir& dir) {
  CImg<unsigned char> im(16, 12, 1, 3);
  cimg_forXYC(im, x, y, c) im(x, y, 0, c) = static_cast<unsigned char>((7 * x + 13 * y) % 256);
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
       ").\n\t\t\t\t\t   Possible value in {3, -1, -1.02, -1.66667, -1.99, -2, -2.001, "
       "-2.33333, -2.98, -3, -3.66667, -3.99, -4} with -app 1 (-nM 10; fewer with fewer "
       "moments), any value without\n"},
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
  EXPECT_EQ(r.err, "");
  const std::string bar = "____________";
  // The help lines of each group follow its section line, all on standard output.
  const auto lines = [&options](int from, int to) {
    std::string text;
    for (int k = from; k < to; ++k) text += helpLine(options[k][0], options[k][1], options[k][2]);
    return text;
  };
  EXPECT_EQ(r.out,
            "INPUTS:\n (Minimal arguments are -i0 and -i1) \n" + lines(0, 8) +
            "OPTIONAL INPUTS: \n" + bar + "   ground truth filename  " + bar + "  \n" + lines(8, 10) +
            bar + "  regularization type  " + bar + "  \n" + lines(10, 11) +
            bar + "  cropping options  " + bar + "  \n" + lines(11, 15) +
            bar + "  initialisation  " + bar + "  \n" + lines(15, 18) +
            bar + "  fBm and image synthesis (put same image to deform in arguments -i0 and -i1) " +
            bar + "  \n" + lines(18, 20) +
            bar + "   optimization  " + bar + "  \n" + lines(20, 21) +
            bar + "   visualization  " + bar + "  \n" + lines(21, 22) +
            bar + "   others  " + bar + "  \n" + lines(22, 29) +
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
    EXPECT_TRUE(contains(g.out, line)) << line << g.out;
  EXPECT_TRUE(contains(g.out, "\nFourier decay exponent = 0.666667\nFractional derivative order = "
                              "-0.166667\nHurst exponent = -0.833333\n\nInput images:\n\ta.pgm\n\ta.ppm\n"))
      << g.out;
  EXPECT_TRUE(contains(wavflow("-help " + kImages + " -disp off", dir).out,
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

  // An integer beyond the range of int is refused as such, in one message: never as the value
  // the parser would wrap it round to (2147483648 as a negative -cropX).
  for (const char* option : {"-r", "-cropX", "-cropY", "-offX", "-offY", "-nI", "-nE", "-nM"})
    for (const auto& [word, why] :
         {std::pair{"2147483648", "large: an integer option holds at most 2147483647"},
          std::pair{"-2147483649", "small: an integer option holds at least -2147483648"},
          std::pair{"99999999999999999999", "large: an integer option holds at most 2147483647"}}) {
      const std::string args = std::string(" ") + option + " " + word;
      const cli::Result r = wavflow(kImages + args, dir);
      EXPECT_EQ(r.status, 2) << args;
      EXPECT_EQ(r.err, std::string("wavflow: ") + option + " (" + word + ") is too " + why + "\n")
          << args;
    }
}

// A crop window must meet the image (one outside holds only zeros), and no offset may take its
// last column or row beyond the largest int: the same edges whether the window is checked with
// the options or once the image's size is known.
TEST(WavflowCli, CropWindowMustMeetTheImage) {
  cli::TempDir dir;
  writeInputs(dir);  // 16 x 12
  const struct {
    const char* args;
    const char* refusal;  // null: the run succeeds
  } cases[] = {
      {" -cropX 4 -offX 15", nullptr},  // the window's first column is the image's last
      {" -cropX 4 -offX -3", nullptr},  // its last column is the image's first
      {" -cropY 4 -offY 11", nullptr},
      {" -cropY 4 -offY -3", nullptr},
      {" -cropX 4 -offX 16", "-offX (16) must be within -3 ... 15"},
      {" -cropX 4 -offX -4", "-offX (-4) must be within -3 ... 15"},
      {" -cropY 4 -offY 12", "-offY (12) must be within -3 ... 11"},
      {" -cropX 4 -offX 2147483644", "-offX (2147483644) must be within -3 ... 15"},
      {" -cropX 4 -offX 2147483645", "crop window (-offX + -cropX, -offY + -cropY) is too large"},
      {" -cropY 4 -offY 2147483645", "crop window (-offX + -cropX, -offY + -cropY) is too large"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const cli::Result r = wavflow(kImages + c.args, dir);
    EXPECT_EQ(r.status, c.refusal ? 2 : 0) << r.err;
    if (c.refusal) {
      EXPECT_TRUE(contains(r.err, c.refusal)) << r.err;
    }
  }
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
  // A .motion field that cannot be read ends the run, like an .inr one.
  cli::Result r = wavflow(kImages + " -uvt short.motion", dir);
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_TRUE(contains(r.out, "Impossible to load short.motion, empty field returned..."));
  EXPECT_TRUE(contains(r.err, "cannot read the ground-truth field (-uvt) 'short.motion'")) << r.err;
  // A readable one is read in full.
  r = wavflow(kImages + " -uvt f.motion", dir);
  EXPECT_TRUE(contains(r.out, "lecture fichier f.motion: dimensions ( 16x12 ) ;")) << r.out;
  EXPECT_TRUE(contains(r.out, ">> Done !")) << r.out;
  // An INRIMAGE field is read by the image library: its failure ends the run.
  r = wavflow(kImages + " -uv0 missing.inr", dir);
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(contains(r.err, "cannot read the first-guess field (-uv0) 'missing.inr'")) << r.err;
}

TEST(WavflowCli, CropAndMeanVelocityRunWithoutADisplay) {
  cli::TempDir dir;
  writeInputs(dir);
  // Windows out of the images, a constant first guess cropped with them, -disp without X.
  for (const std::string args :
       {"-cropX 8 -uMean 0.5 -uvt f.motion", "-cropY 40 -offY -5 -offX 3", "-cropX 4 -cropY 4 -offX 14"}) {
    const cli::Result r = cli::run(std::string("env -u DISPLAY '") + WAVFLOW_EXE + "' " + kImages +
                                       " " + args + " -disp 1",
                                   dir.path());
    EXPECT_EQ(r.status, 0) << args << r.err;
    EXPECT_TRUE(contains(r.out, "/!\\ No X display: -disp is ignored.")) << r.out;
  }
}

namespace {

void writeBytes(const std::filesystem::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

// An INRIMAGE file written byte by byte: the header lines padded to 256 bytes, then `data`.
void writeInr(const std::filesystem::path& p, const std::string& lines, const std::string& data) {
  std::string header = "#INRIMAGE-4#{\n" + lines;
  header += std::string(252 - header.size(), '\n') + "##}\n";
  writeBytes(p, header + data);
}

// The bad inputs of the table below, next to a.pgm, a.ppm and f.motion (16 x 12).
void writeBadInputs(const cli::TempDir& dir) {
  const std::string floats = "TYPE=float\nPIXSIZE=32 bits\nCPU=decm\n";
  writeInr(dir / "short.inr", "XDIM=16\nYDIM=12\n" + floats, std::string(100, '\0'));
  writeInr(dir / "shortUV.inr", "XDIM=16\nYDIM=12\nZDIM=2\n" + floats, std::string(700, '\0'));
  writeBytes(dir / "huge.inr",
             "#INRIMAGE-4#{\nXDIM=6000\nYDIM=6000\nTYPE=float\nPIXSIZE=32 bits\nCPU=decm\n##}\n");
  writeInr(dir / "pix7.inr", "XDIM=6000\nYDIM=6000\nZDIM=2\nTYPE=unsigned fixed\nPIXSIZE=7 bits\nCPU=decm\n",
           std::string(16, '\0'));
  // An image with one infinite pixel at (3, 2).
  CImg<float> inf(16, 12, 1, 1, 0.5f);
  inf(3, 2) = std::numeric_limits<float>::infinity();
  inf.save_inr((dir / "inf.inr").c_str());
  // Images that the joint mapping onto [0, 1] cannot serve: a texture of 0 ... 1 with one
  // pixel of 1e300 at (5, 7), moved by a pixel in the second image; a range wider than a
  // double holds. And two it serves: dots of 1e300 on a flat background (the dots are the
  // texture), a 16-bit texture of 0 ... 2 with one pixel at 65535.
  CImg<double> spike0(16, 12), spike1(16, 12), pm(16, 12), dots(16, 12, 1, 1, 0.0);
  cimg_forXY(spike0, x, y) {
    spike0(x, y) = pm(x, y) = ((7 * x + 3 * y) % 11) / 10.0;
    spike1(x, y) = ((7 * (x + 15) + 3 * y) % 11) / 10.0;
  }
  spike0(5, 7) = spike1(5, 7) = dots(5, 7) = dots(9, 2) = 1e300;
  pm(0, 0) = -1.7e308;
  pm(1, 0) = 1.7e308;
  spike0.save_inr((dir / "spike0.inr").c_str());
  spike1.save_inr((dir / "spike1.inr").c_str());
  pm.save_inr((dir / "pm.inr").c_str());
  dots.save_inr((dir / "dots.inr").c_str());
  CImg<unsigned short> hot16(16, 12);
  cimg_forXY(hot16, x, y) hot16(x, y) = static_cast<unsigned short>((x + y) % 3);
  hot16(4, 4) = 65535;
  hot16.save((dir / "hot16.pgm").c_str());
  // A field with "nan" for V at (5, 3).
  std::string nan = cli::slurp(dir / "f.motion");
  const std::string record = "3\t5\t0.250000\t0.250000\n";
  nan.replace(nan.find(record), record.size(), "3\t5\t0.250000\tnan\n");
  writeBytes(dir / "nan.motion", nan);
  // A field with "0x10" for U at (5, 0), and one with a record beyond its 16 x 12.
  std::string hex = cli::slurp(dir / "f.motion");
  const std::string sixth = "0\t5\t0.250000\t0.250000\n";
  hex.replace(hex.find(sixth), sixth.size(), "0\t5\t0x10\t0.250000\n");
  writeBytes(dir / "hex.motion", hex);
  writeBytes(dir / "extra.motion", cli::slurp(dir / "f.motion") + "0\t0\t0.250000\t0.250000\n");
  // A column line of three words, which puts every record a word out of step.
  std::string col3 = cli::slurp(dir / "f.motion");
  col3.replace(col3.find("#i\tj\tU\tV"), 8, "#i\tj\tU");
  writeBytes(dir / "col3.motion", col3);
  // A field with a NUL byte inside V at (5, 0): "-3.05<NUL>e-38" is no -3.05.
  std::string nul = cli::slurp(dir / "f.motion");
  nul.replace(nul.find(sixth), sixth.size(), std::string("0\t5\t0.250000\t-3.05\0e-38\n", 24));
  writeBytes(dir / "nul.motion", nul);
  writeInr(dir / "negative.inr", "XDIM=-16\nYDIM=12\nZDIM=2\n" + floats, std::string(1536, '\0'));
  CImg<float>(16, 12, 2, 1, 0.5f).save_inr((dir / "planes.inr").c_str());
  std::string above = "P5\n16 12\n15\n" + std::string(192, '\x07');
  above[above.size() - 192 + 6] = '\x10';
  writeBytes(dir / "above.pgm", above);
  // Fields moving beyond the bound: V = 1e300 at (3, 2); V at (4, 3) and, in a later record,
  // U at (5, 3); U at the bound itself at (0, 0); U = 1e30 at (2, 1) in an INRIMAGE field.
  const auto withRecord = [](int x, int y, const std::string& values, std::string text) {
    const std::string at = std::to_string(y) + "\t" + std::to_string(x) + "\t";
    const std::string old = at + "0.250000\t0.250000\n";
    return text.replace(text.find(old), old.size(), at + values + "\n");
  };
  const std::string f = cli::slurp(dir / "f.motion");
  writeBytes(dir / "far.motion", withRecord(3, 2, "0.25\t1e300", f));
  writeBytes(dir / "order.motion", withRecord(5, 3, "-1048577\t0", withRecord(4, 3, "0\t2e6", f)));
  writeBytes(dir / "bound.motion", withRecord(0, 0, "1048576\t-1048576", f));
  CImg<double> far(16, 12, 2, 1, 0.25);
  far(2, 1, 0) = 1e30;
  testing::internal::CaptureStdout();
  saveMotion((dir / "far.inr").c_str(), far);
  testing::internal::GetCapturedStdout();
  testing::internal::CaptureStdout();
  saveMotion((dir / "wide.motion").c_str(), CImg<double>(20, 12, 2, 1, 0.25));
  testing::internal::GetCapturedStdout();
  CImg<float>(16, 12, 1, 2, 0.5f).save_inr((dir / "vdim2.inr").c_str());
  CImg<unsigned char> wide(20, 12);
  cimg_forXY(wide, x, y) wide(x, y) = static_cast<unsigned char>((3 * x + 5 * y) % 256);
  wide.save((dir / "wide.pgm").c_str());
  writeBytes(dir / "zero.pgm", "P5\n0 0\n255\n");
  writeInr(dir / "zero.inr", "XDIM=0\nYDIM=0\n" + floats, "");
  // 2^40 columns, which the image library's reader would take for none.
  writeInr(dir / "wide.inr", "XDIM=1099511627776\nYDIM=12\n" + floats, std::string(768, '\0'));
  writeBytes(dir / "tall.pgm", "P5\n1 20000\n255\n" + std::string(20000, '\x40'));
  writeBytes(dir / "gif.png", "GIF89a\x01");
  writeBytes(dir / "short.pgm", "P5\n16 12\n255\n" + std::string(100, '\x40'));
  CImg<unsigned char>(16, 12, 1, 1, 7).save((dir / "flat.pgm").c_str());
  // Colour images: channels that differ; a grey RGBA image, opaque, and with one translucent
  // pixel at (3, 4).
  CImg<unsigned char> colour(16, 12, 1, 3);
  cimg_forXYC(colour, x, y, c) colour(x, y, 0, c) = static_cast<unsigned char>((7 * x + 13 * y + c) % 256);
  colour.save((dir / "colour.ppm").c_str());
  CImg<unsigned char> rgba = CImg<unsigned char>((dir / "a.ppm").c_str()).resize(16, 12, 1, 4, 0);
  rgba.get_shared_channel(3).fill(255);
  rgba.save_png((dir / "rgba.png").c_str());
  rgba(3, 4, 0, 3) = 128;
  rgba.save_png((dir / "translucent.png").c_str());
  ASSERT_EQ(mkfifo((dir / "fifo.pgm").c_str(), 0600), 0);
  std::filesystem::create_symlink("/dev/zero", dir / "devzero.inr");
  CImg<float>(16, 12, 1, 1, 0.5f).save_inr((dir / "plane.inr").c_str());
  std::filesystem::create_directory(dir / "res");
  // Connection coefficients of 2 vanishing moments (orders 0 to 2, 9 values each): a whole set,
  // and sets whose order-2 file is cut short, cut mid-number, or holds a bad value on line 4.
  const std::filesystem::path shipped = std::filesystem::path(SOURCE_DIR) / "vectorsNew";
  const std::string p2 = cli::slurp(shipped / "w1m2p2.txt");
  const auto lineStart = [&p2](int line) {
    std::size_t at = 0;
    for (int k = 1; k < line; ++k) at = p2.find('\n', at) + 1;
    return at;
  };
  const std::pair<const char*, std::string> sets[] = {
      {"coefGood", p2},
      {"coefShort", p2.substr(0, lineStart(9))},
      {"coefCut", p2.substr(0, p2.size() - 6)},
      {"coefNan", p2.substr(0, lineStart(4)) + "nan" + p2.substr(lineStart(5) - 1)},
      {"coefHuge", p2.substr(0, lineStart(4)) + "1e308" + p2.substr(lineStart(5) - 1)},
      {"coefHex", p2.substr(0, lineStart(4)) + "0x10" + p2.substr(lineStart(5) - 1)},
      {"coefNul", p2.substr(0, lineStart(4)) + std::string("-3.05\0e-38", 10) + p2.substr(lineStart(5) - 1)},
  };
  for (const auto& [name, order2] : sets) {
    std::filesystem::create_directory(dir / name);
    std::filesystem::copy_file(shipped / "w1m2p0.txt", dir / name / "w1m2p0.txt");
    writeBytes(dir / name / "w1m2p2.txt", order2);
  }
  // The diagnostic pictures cannot be written into the working directory.
  std::filesystem::create_directory(dir / "toBeErased_curlUV.png");
}

}  // namespace

// Bad inputs and outputs as a new user or a broken script gives them: none may end with
// status 0 and wrong or missing data, or allocate more than the input justifies.
TEST(WavflowCli, BadInputsNeverEndAsASuccess) {
  cli::TempDir dir;
  writeInputs(dir);
  writeBadInputs(dir);
  const struct {
    std::string args;
    int status;
    const char* message;  // on standard error; on standard output for status 0
  } cases[] = {
      // Images read from INRIMAGE files are checked against their header before any allocation.
      {"-i0 a.pgm -i1 short.inr", 2, "fewer samples than its header announces"},
      {"-i0 huge.inr -i1 a.pgm", 2, "first image (-i0) 'huge.inr'"},
      {kImages + " -uvt pix7.inr", 2, "cannot read the ground-truth field (-uvt) 'pix7.inr'"},
      // An .inr field that cannot be read ends the run before the estimation.
      {kImages + " -uvt shortUV.inr", 2, "cannot read the ground-truth field (-uvt) 'shortUV.inr'"},
      {kImages + " -uv0 shortUV.inr", 2, "cannot read the first-guess field (-uv0) 'shortUV.inr'"},
      // Values that are not finite numbers, with the first bad position.
      {"-i0 inf.inr -i1 a.pgm", 2, "'inf.inr' holds a value that is not a finite number (inf) at x=3, y=2"},
      {kImages + " -uvt nan.motion", 2, "'nan.motion' holds a value that is not a finite number (nan) at x=5, y=3 in its V component"},
      {kImages + " -uv0 nan.motion", 2, "first-guess field (-uv0) 'nan.motion'"},
      {kImages + " -uv0 col3.motion", 2, "Impossible to read file col3.motion: its column line (line 2) holds 3 words ('#i j U') where four are expected (#i j U V)"},
      // Mapped together onto [0, 1], a few extreme pixels would crush the texture of both
      // images to nothing, and a range beyond a double's to no number: refused.
      {"-i0 spike0.inr -i1 spike1.inr", 2, "the first image (-i0) 'spike0.inr' has no usable contrast: all but its highest and lowest 0.1 % of pixels lie within 0 ... 1, less than a millionth of the range 0 ... 1e+300 that the two images are mapped onto [0, 1] from (1e+300 at x=5, y=7 of the first image (-i0) 'spike0.inr'), so its texture would be lost; clip or remove such extreme values first\n"},
      {"-i0 a.pgm -i1 spike1.inr", 2, "the first image (-i0) 'a.pgm' has no usable contrast: all but its highest and lowest 0.1 % of pixels lie within 7 ... 241, less than a millionth of the range 0 ... 1e+300 that the two images are mapped onto [0, 1] from (1e+300 at x=5, y=7 of the second image (-i1) 'spike1.inr')"},
      {"-i0 pm.inr -i1 spike1.inr", 2, "the images hold -1.7e+308 (at x=0, y=0 of the first image (-i0) 'pm.inr') and 1.7e+308 (at x=1, y=0 of the first image (-i0) 'pm.inr'): the two are mapped together onto [0, 1], and a range that wide is more than a double holds, so they have no usable contrast; clip or remove such extreme values first\n"},
      {"-i0 dots.inr -i1 dots.inr", 0, "Input images:"},
      {"-i0 hot16.pgm -i1 hot16.pgm", 0, "Input images:"},
      // A ground truth of another size would make every comparison figure wrong.
      {kImages + " -uvt wide.motion", 2, "'wide.motion' is 20x12 but the first image (-i0) 'a.pgm' is 16x12"},
      {kImages + " -uvt wide.motion -cropX 8", 2, "is 20x12"},
      // Frames that cannot fit are refused before they are allocated.
      {"-i0 tall.pgm -i1 tall.pgm", 2, "'tall.pgm' is 1x20000, padded to 32768x32768"},
      {kImages + " -cropX 20000", 2, "crop window (-cropX, -cropY) is 20000x12, padded to 32768x32768"},
      // An output prefix that cannot take files ends the run before the estimation.
      {kImages + " -out nodir/run_", 2, "cannot write the result file 'nodir/run_UV.inr'"},
      {kImages + " -out a.pgm/run_", 2, "cannot write the result file 'a.pgm/run_UV.inr'"},
      // Option values that can only be mistakes.
      {kImages + " -s -0.5", 2, "-s (pre-smoothing) must not be negative"},
      {kImages + " -eps -1e-3", 2, "-eps (minimum decrease of the cost) must not be negative"},
      // Images without pixels.
      {"-i0 zero.pgm -i1 a.pgm", 2, "the image 'zero.pgm' holds no pixels"},
      {"-i0 a.pgm -i1 zero.inr", 2, "the image 'zero.inr' holds no pixels"},
      {"-i0 a.pgm -i1 wide.inr", 2, "its header gives XDIM=1099511627776: the size is too large"},
      // What the system defines runs, with a plain warning.
      {kImages + " -pwrMin 5 -pwrMax 2", 0, "/!\\ -pwrMin (5) is above -pwrMax (2): no scale band is selected"},
      {kImages + " -div0 0 -a 1", 0, "/!\\ -a 1 has no effect: -r 6 adds no prior"},
      {kImages + " -nE 0 -a 2", 0, "/!\\ -a 2 has no effect: -r 6 adds no prior"},
      {"-i0 a.pgm -i1 wide.pgm", 2, "the second image (-i1) 'wide.pgm' is 20x12 but the first image (-i0) 'a.pgm' is 16x12"},
      {kImages + " -uv0 wide.motion", 0, "/!\\ The first-guess field is 20x12"},
      {kImages + " -uvt vdim2.inr -out ./", 0, "Input images:"},
      {kImages + " -r 1 -s 0 -eps 0 -sigN 0", 0, "Input images:"},
      // Images are read by their own bytes, in the formats read here, and never through
      // another program or from the network.
      {"-i0 a.pgm -i1 gif.png", 2, "its format is not one read here; images are read from PNG"},
      {"-i0 http://localhost/a.png -i1 a.pgm", 2, "is a network address"},
      // Only regular files are read: a FIFO would hang, a device never end.
      {"-i0 fifo.pgm -i1 a.pgm", 2, "'fifo.pgm': it is not a regular file"},
      {kImages + " -uvt devzero.inr", 2, "cannot read the ground-truth field (-uvt) 'devzero.inr'"},
      // A header asking for more than the file holds is refused before any allocation.
      {"-i0 short.pgm -i1 a.pgm", 2, "192 bytes of data or more, but it holds only 100"},
      // Images without contrast give no motion to follow.
      {"-i0 a.pgm -i1 flat.pgm", 2, "second image (-i1) 'flat.pgm' holds the single value 7 everywhere"},
      {kImages + " -cropX 2 -cropY 2 -offX -1 -offY -1", 2, "'a.pgm' holds the single value 0 everywhere within the crop window"},
      // Values outside what the options can mean.
      {kImages + " -a -1", 2, "-a (regularisation weight) must not be negative"},
      {"-i0 a.pgm -i1 a.pgm -fac 1e300", 2, "-fac 1e+300 makes a synthetic field moving up to"},
      // The draw is seeded from the clock: -fac 1e6 moved 1.0e6 ... 2.2e6 pixels, around the
      // limit; 1e8 is beyond it on every draw.
      {"-i0 a.pgm -i1 a.pgm -fac 1e8", 2, "beyond the 1048576 a motion may reach"},
      {kImages + " -offX -2147483648 -cropY 5", 2, "-offX (-2147483648) must be within -15 ... 15"},
      {kImages + " -offY 12 -cropY 4", 2, "-offY (12) must be within -3 ... 11"},
      {kImages + " -uMean 1e300", 2, "-uMean (1e+300) must be within -1048576 ... 1048576 pixels"},
      {kImages + " -r 0", 2, "-r (0) must be within 1 ... 6: the regularisation types of the help"},
      {kImages + " -r 7", 2, "-r (7) must be within 1 ... 6"},
      {kImages + " -r 99", 2, "-r (99) must be within 1 ... 6"},
      {kImages + " -sigN -0.1", 2, "-sigN (noise of the synthetic images) must not be negative"},
      // Fields bounded as -uMean is, with the first record beyond (U before V, row by row).
      {kImages + " -uv0 far.motion", 2, "the first-guess field (-uv0) 'far.motion' holds a motion of 1e+300 pixels at x=3, y=2 in its V component: motions must be within -1048576 ... 1048576 pixels"},
      {kImages + " -uvt far.motion", 2, "the ground-truth field (-uvt) 'far.motion' holds a motion of 1e+300 pixels"},
      {kImages + " -uvt far.inr", 2, "'far.inr' holds a motion of 1e+30 pixels at x=2, y=1 in its U component"},
      {kImages + " -uv0 order.motion", 2, "holds a motion of 2e+06 pixels at x=4, y=3 in its V component"},
      {kImages + " -uvt bound.motion", 0, "-->>> error"},
      // Numbers are decimal, and each option is given once: the parser would read 0x10 as 16,
      // and use the first of two values.
      {kImages + " -a 0x10", 2, "-a expects a decimal number, got '0x10' (hexadecimal numbers are not read)"},
      {kImages + " -z 1/0X2", 2, "-z expects a decimal number, got '1/0X2'"},
      {kImages + " -nE -0x1", 2, "-nE expects a decimal integer, got '-0x1' (hexadecimal numbers are not read)"},
      {kImages + " -offX six", 2, "-offX expects an integer, got 'six'"},
      {kImages + " -a 1 -a -5", 2, "-a is given more than once ('1', then '-5'): give each option once"},
      {"-i0 a.pgm -i1 a.ppm -i0 a.ppm", 2, "-i0 is given more than once ('a.pgm', then 'a.ppm')"},
      {kImages + " -disp 0 -disp", 2, "-disp is given more than once ('0', then '-disp')"},
      // Images are grey: a colour one would be read by its first channel alone. Grey stored
      // as RGB (a.ppm), with a fully opaque alpha channel or without, is read.
      {"-i0 a.pgm -i1 colour.ppm", 2, "the second image (-i1) 'colour.ppm' is not grey: its channel 1 differs from channel 0 at x=0, y=0; convert it to grey first"},
      {"-i0 translucent.png -i1 a.pgm", 2, "the first image (-i0) 'translucent.png' is not grey: its alpha channel (channel 3) is not fully opaque at x=3, y=4"},
      {"-i0 rgba.png -i1 a.ppm", 0, "Input images:"},
      // Unknown options and stray words, with the nearest known name; values may start with '-'.
      {kImages + " -ouT res_ -alpha 0.5", 2, "unknown option '-ouT' (did you mean -out?)"},
      {kImages + " -ouT res_ -alpha 0.5", 2, "(did you mean -out?)\nwavflow: unknown option '-alpha' (did you mean -app?)\n"},
      {kImages + " -bogus -a 1/x", 2, "-a expects a number (or a fraction a/b), got '1/x'\nwavflow: unknown option '-bogus' (did you mean -out?)\n"},
      {kImages + " -nm 4", 2, "unknown option '-nm' (did you mean -nM?)"},
      {kImages + " stray", 2, "unexpected word 'stray' where an option name is expected"},
      {kImages + " -z -3 -offX -2 -cropX 8 -h", 0, "Input images:"},
      // Switches take 0/1, true/false (or on/off).
      {kImages + " -div0 no", 2, "-div0 expects 0 or 1 (or true/false), got 'no'"},
      {kImages + " -frac no", 2, "-frac expects 0 or 1"},
      {kImages + " -div0 0 -frac False -bc on -app 1 -disp off", 0, "standard aniwavelets"},
      // Fields that cannot be read, or hold one plane, are refused in every format.
      {kImages + " -uvt missing.motion", 2, "cannot read the ground-truth field (-uvt) 'missing.motion'"},
      {kImages + " -uv0 f.txt", 2, "cannot read the first-guess field (-uv0) 'f.txt'"},
      {kImages + " -uvt plane.inr", 2, "'plane.inr' holds 1 plane(s): a motion field needs two"},
      // Files the readers refuse give their reason on standard error too, naming the file.
      {kImages + " -uvt hex.motion", 2, "Impossible to read file hex.motion: record 6 holds '0x10' where a number is expected"},
      {kImages + " -uvt nul.motion", 2, "Impossible to read file nul.motion: record 6 holds '-3.05\\x00e-38' where a number is expected"},
      {kImages + " -uv0 extra.motion", 2, "Impossible to read file extra.motion: it holds more than the 192 records (16x12) its first line announces"},
      {kImages + " -uvt negative.inr", 2, "Impossible to read file negative.inr: its header gives XDIM=-16: a size cannot be negative"},
      {"-i0 a.pgm -i1 planes.inr", 2, "'planes.inr': its INRIMAGE header announces 2 planes (ZDIM=2)"},
      {"-i0 above.pgm -i1 a.pgm", 2, "'above.pgm': value 7 exceeds its maximum 15"},
      // Connection-coefficient files the chosen road reads, checked before the estimation.
      {kImages + " -r 1 -div0 0", 2, "file '../vectorsNew//w1m10p0.txt' cannot be used: No such file or directory (-coef DIR names the directory"},
      {kImages + " -r 1 -a 1 -nM 2 -coef coefGood/", 2, "'coefGood//w1m2p4.txt' cannot be used"},
      {kImages + " -r 6 -app 1 -a 1 -nM 2 -coef coefGood/", 2, "'coefGood//w1m2z3.000000p0_.txt' cannot be used"},
      {kImages + " -r 1 -div0 0 -nM 2 -coef coefShort", 2, "'coefShort/w1m2p2.txt' cannot be used: it holds 8 values where 9 are expected"},
      {kImages + " -r 1 -div0 0 -nM 2 -coef coefCut", 2, "'coefCut/w1m2p2.txt' cannot be used: line 9 has no line end"},
      {kImages + " -r 1 -div0 0 -nM 2 -coef coefNan", 2, "'coefNan/w1m2p2.txt' cannot be used: line 4: the value nan is not a finite number"},
      {kImages + " -r 1 -div0 0 -nM 2 -coef coefHuge", 2, "line 4: the value 1e308 is not a finite number of sensible size"},
      {kImages + " -r 1 -div0 0 -nM 2 -coef coefHex", 2, "'coefHex/w1m2p2.txt' cannot be used: line 4: '0x10' is not a number"},
      {kImages + " -r 1 -div0 0 -nM 2 -coef coefNul", 2, "'coefNul/w1m2p2.txt' cannot be used: line 4: '-3.05\\x00e-38' is not a number (-coef DIR"},
      {kImages + " -r 1 -div0 0 -nM 2 -coef coefGood", 0, "---------->loading coefGood/w1m2p2.txt"},
      {kImages + " -r 2 -div0 0 -nM 2 -coef coefGood -fac 0.2 -out refused_", 2, "'coefGood/w1m2p4.txt' cannot be used"},
      // A diagnostic picture that cannot be written is reported (on standard error: the run
      // goes on); the results are still written.
      {kImages + " -uvt f.motion -out res/", 0,
       "/!\\ Impossible to open file toBeErased_curlUV.png: Is a directory; it is not written.\n"},
      // An -out prefix naming a directory: the files go beside it, as it says.
      {kImages + " -out res", 0, "/!\\ -out 'res' is a directory: the result files go beside it, as 'resUV.motion'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const cli::Result r = wavflow(c.args, dir);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    // Messages of failures are on standard error, whatever the status; the others on
    // standard output.
    const bool onError = c.status != 0 || contains(c.message, "Impossible to open file");
    EXPECT_TRUE(contains(onError ? r.err : r.out, c.message)) << r.out << r.err;
    EXPECT_FALSE(contains(r.out, "Exit !")) << r.out;
    // Refused inputs never reach the estimator's set-up.
    EXPECT_EQ(contains(r.out, "niveaux de decomposition"), c.status == 0) << r.out;
    EXPECT_FALSE(contains(r.err, "Haaaa")) << r.err;
  }
  EXPECT_TRUE(std::filesystem::exists(dir / "res" / "UV.motion"));
  EXPECT_TRUE(std::filesystem::exists(dir / "resUV.motion"));
  // A refused run writes nothing, not even the synthetic pair.
  EXPECT_FALSE(std::filesystem::exists(dir / "refused_SynthesisFBM_UVtrue.motion"));
  // A VDIM=2 field is read as U and V, of the first image's size.
  EXPECT_FALSE(contains(wavflow(kImages + " -uvt vdim2.inr", dir).out, "ground-truth field is"));
}

// A result file that cannot be completed (a full disk; here files may hold 2 KiB only, which
// the 1792 bytes of UV.inr and the synthetic pair's images and spectrum fit) is named and gives
// status 2; the other result files are still written in full.
TEST(WavflowCli, FailedResultWritesAreNamedAndTheOthersWritten) {
  cli::TempDir dir;
  writeInputs(dir);
  const std::string exe = std::string("'") + WAVFLOW_EXE + "' ";
  cli::Result r = cli::runWithFileSizeLimit(2048, exe + kImages + " -out full_", dir.path());
  EXPECT_EQ(r.status, 2) << r.out << r.err;
  EXPECT_TRUE(contains(r.err, "cannot write the field file 'full_UV.motion'")) << r.err;
  EXPECT_TRUE(contains(r.err, "/!\\ Impossible to write file full_UV.motion: write error"))
      << r.err;
  EXPECT_TRUE(contains(r.err, "wavflow: 'full_UV.motion' could not be written: write error (File "
                              "too large)\n"))
      << r.err;
  EXPECT_FALSE(contains(r.out, "Impossible to write")) << r.out;
  EXPECT_FALSE(std::filesystem::exists(dir / "full_UV.motion"));
  testing::internal::CaptureStdout();
  const CImg<double> field = loadMotion((dir / "full_UV.inr").c_str());
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(field.width(), 16);
  EXPECT_EQ(field.height(), 12);

  // The synthetic pair's files: its field's cannot be written, the images and the spectrum are.
  r = cli::runWithFileSizeLimit(2048, exe + "-i0 a.pgm -i1 a.pgm -fac 0.2 -out syn_", dir.path());
  EXPECT_EQ(r.status, 2) << r.out << r.err;
  for (const char* name : {"UVtrue.motion", "UVtrue.inr"})
    EXPECT_TRUE(contains(r.err, std::string("cannot write the result file 'syn_SynthesisFBM_") +
                                    name + "'"))
        << r.err;
  EXPECT_TRUE(contains(r.err, "wavflow: 'syn_UV.motion' could not be written: write")) << r.err;
  EXPECT_FALSE(CImg<double>((dir / "syn_SynthesisFBM_Image0.png").c_str()).is_empty());
  EXPECT_FALSE(CImg<double>((dir / "syn_SynthesisFBM_Image1.png").c_str()).is_empty());
  EXPECT_TRUE(contains(cli::slurp(dir / "syn_SynthesisFBM_UVspectrum.txt"), "#kMax="));
}

namespace {

// The files of `dir` whose name holds `part`.
std::vector<std::string> filesNamed(const cli::TempDir& dir, const std::string& part) {
  std::vector<std::string> found;
  for (const auto& e : std::filesystem::directory_iterator(dir.path()))
    if (contains(e.path().filename().string(), part)) found.push_back(e.path().filename().string());
  return found;
}

}  // namespace

// A run that cannot write its results (a file-size limit, a result log that cannot take its
// line) says so with status 2 instead of dying or ending as a success, and the results of an
// earlier run under the same prefix stay whole.
TEST(WavflowCli, FailedWritesKeepEarlierResultsAndEndWithStatus2) {
  cli::TempDir dir;
  writeInputs(dir);
  ASSERT_EQ(wavflow(kImages + " -out r_", dir).status, 0);
  const std::string motion = cli::slurp(dir / "r_UV.motion"), inr = cli::slurp(dir / "r_UV.inr");
  ASSERT_GT(motion.size(), 1024u);
  ASSERT_GT(inr.size(), 1024u);

  // Files may grow to one block only (512 bytes or 1 KiB, by the shell; standard output is cut
  // too); the file-size signal is not ignored beforehand.
  const cli::Result r = cli::run("ulimit -f 1; '" + std::string(WAVFLOW_EXE) + "' " + kImages +
                                     " -uMean 0.5 -out r_",
                                 dir.path());
  EXPECT_EQ(r.status, 2) << r.out << r.err;
  EXPECT_TRUE(contains(r.err, "cannot write the field file 'r_UV.inr', 'r_UV.motion'")) << r.err;
  EXPECT_TRUE(contains(r.err, "'r_UV.motion' could not be written: write error (File too large)"))
      << r.err;
  EXPECT_EQ(cli::slurp(dir / "r_UV.motion"), motion);
  EXPECT_EQ(cli::slurp(dir / "r_UV.inr"), inr);
  EXPECT_EQ(filesNamed(dir, "partial"), std::vector<std::string>());

  // The comparison cannot be logged: the results are written, the status says what failed.
  std::filesystem::create_directory(dir / "logResults.txt");
  const cli::Result l = wavflow(kImages + " -uvt f.motion -out l_", dir);
  EXPECT_EQ(l.status, 2) << l.out << l.err;
  EXPECT_TRUE(contains(l.err, "/!\\ Impossible to append to logResults.txt")) << l.err;
  EXPECT_TRUE(contains(l.err, "cannot append the comparison to 'logResults.txt'")) << l.err;
  EXPECT_TRUE(contains(l.err, "wavflow: 'logResults.txt' could not be written: Is a directory\n"))
      << l.err;
  EXPECT_EQ(loadMotion((dir / "l_UV.motion").c_str()).width(), 16);
}

// Where no file can be made beside the earlier results (a directory that takes no new file, a
// prefix too long for a temporary name), they are rewritten in place. A run whose writes fail
// there (files may hold 1 KiB only, less than the earlier results) leaves them whole, says so
// and ends with status 2; a run whose writes complete leaves the new results, of their own
// length. Nothing else is made there.
TEST(WavflowCli, ResultsRewrittenInPlaceStayWholeWhenTheWriteFails) {
  cli::TempDir dir;
  writeInputs(dir);
  ASSERT_EQ(wavflow(kImages + " -out r_", dir).status, 0);
  const std::string motion = cli::slurp(dir / "r_UV.motion"), inr = cli::slurp(dir / "r_UV.inr");
  const std::string exe = std::string("'") + WAVFLOW_EXE + "' ";
  const std::vector<std::string> names = {"UV.inr", "UV.motion"};
  const std::string earlier(20000, 'e');
  for (const cli::InPlaceWay& way : cli::inPlaceWays(dir, exe, 9)) {
    SCOPED_TRACE(way.what);
    cli::writeEarlierResults(way, names, earlier);
    const std::vector<std::string> present = cli::namesIn(way);
    const std::string run = way.runAs + exe + kImages + " -out " + way.prefix;
    const cli::Result failed = cli::runWithFileSizeLimit(1024, run, dir.path());
    EXPECT_EQ(failed.status, 2) << failed.err;
    for (const std::string& name : names) {
      EXPECT_TRUE(contains(failed.err, "/!\\ Impossible to write file " + way.prefix + name +
                                           ": write error (File too large); its earlier content "
                                           "is put back.\n"))
          << failed.err;
      EXPECT_TRUE(cli::slurp(dir / (way.prefix + name)) == earlier) << name << " is not whole";
    }
    const cli::Result done = cli::run(run, dir.path());
    EXPECT_EQ(done.status, 0) << done.err;
    EXPECT_TRUE(cli::slurp(dir / (way.prefix + "UV.motion")) == motion);
    EXPECT_TRUE(cli::slurp(dir / (way.prefix + "UV.inr")) == inr);
    EXPECT_EQ(cli::namesIn(way), present);
    std::filesystem::permissions(way.home, std::filesystem::perms::all);
  }
}

// A number of vanishing moments without a Coiflet ends the run with status 1 inside the
// estimator, which says so on standard output; standard error says why too.
TEST(WavflowCli, UnsupportedMomentsSayWhyOnStandardError) {
  cli::TempDir dir;
  writeInputs(dir);
  for (const int moments : {3, 12}) {
    const std::string n = std::to_string(moments);
    const cli::Result r = wavflow(kImages + " -nM " + n, dir);
    EXPECT_EQ(r.status, 1) << n;
    EXPECT_EQ(r.err, "wavflow: -nM " + n + ": there is no Coiflet with " + n +
                         " vanishing moments (there are Coiflets with 2, 4, 6, 8 and 10)\n");
    EXPECT_TRUE(contains(r.out, "Non-implemented Coiflet (you asked " + n +
                                    " vanishing moments), crashing !\n"))
        << r.out;
  }
}

// Whatever address space a run is given (ulimit -v), it ends with the result of a run without
// a limit (status 0) or with status 2 and a line saying that memory ran out, and the results
// of an earlier run stay whole: never another status, a signal, a hang, or a result that the
// optimiser reached without its work vectors. The limits run from the smallest under which the
// program starts up to one under which the run completes. The Galerkin road's products need
// OpenBLAS's buffer of 129 MiB of address space, which OpenBLAS would wait for forever.
TEST(WavflowCli, RunningOutOfMemoryEndsWithStatus2OrTheFullResult) {
  if (cli::kAddressSanitizer) GTEST_SKIP() << "the sanitizer's shadow memory exceeds any limit";
  cli::TempDir dir;
  CImg<unsigned char> im(65, 64);
  cimg_forXY(im, x, y) im(x, y) = static_cast<unsigned char>((x * 37 + y * 91 + x * y) % 251);
  im.get_crop(0, 0, 63, 63).save((dir / "t0.pgm").c_str());
  im.get_crop(1, 0, 64, 63).save((dir / "t1.pgm").c_str());
  const std::string exe = "'" + std::string(WAVFLOW_EXE) + "'";
  const std::string run = exe + " -i0 t0.pgm -i1 t1.pgm -out r_";
  ASSERT_EQ(cli::run(run, dir.path()).status, 0);
  const std::string motion = cli::slurp(dir / "r_UV.motion"), inr = cli::slurp(dir / "r_UV.inr");
  const long long start = cli::smallestAddressSpace(exe + " -h", dir.path());
  ASSERT_GT(start, 0);
  int outOfMemory = 0;
  cli::runUnderRisingLimits(
      start, run, dir.path(),
      [&] {
        EXPECT_TRUE(cli::slurp(dir / "r_UV.motion") == motion) << "UV.motion differs";
        EXPECT_TRUE(cli::slurp(dir / "r_UV.inr") == inr) << "UV.inr differs";
        EXPECT_EQ(filesNamed(dir, "partial"), std::vector<std::string>());
      },
      outOfMemory);
  EXPECT_GT(outOfMemory, 0);

  const cli::Result g = cli::runWithin(start + (16 << 10), run + " -div0 0 -r 2 -a 1 -coef '" +
                                                               SOURCE_DIR + "/vectorsNew/'",
                                       dir.path());
  EXPECT_EQ(g.status, 2) << g.err;
  EXPECT_TRUE(contains(g.err, "out of memory")) << g.err;
}

// The memory check compares the padded frame with the memory available now, not with the
// machine's total: a 4097 x 3 image is padded to 8192 x 8192 and needs 64 GiB (1 KiB a pixel).
TEST(WavflowCli, FramesAreCheckedAgainstTheAvailableMemory) {
  long long availableKiB = -1;
  {
    std::ifstream meminfo("/proc/meminfo");
    for (std::string key; meminfo >> key;)
      if (key == "MemAvailable:") meminfo >> availableKiB;
  }
  if (availableKiB < 0) GTEST_SKIP() << "no MemAvailable in /proc/meminfo";
  cli::TempDir dir;
  writeInputs(dir);
  CImg<unsigned char> wide(4097, 3);
  cimg_forXY(wide, x, y) wide(x, y) = static_cast<unsigned char>(x + y);
  wide.save((dir / "wide4097.pgm").c_str());
  if (availableKiB * 1024.0 >= 1024.0 * 8192 * 8192)
    GTEST_SKIP() << "this machine has 64 GiB available";
  const cli::Result r = wavflow("-i0 wide4097.pgm -i1 wide4097.pgm -nE 0", dir);
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(contains(r.err, "padded to 8192x8192 for the estimation: its images would need "
                              "about 64.0 GiB"))
      << r.err;
}

// No program is ever started for an input, whatever its name or content: converters and
// downloaders placed first on the search path, beside the images, never run.
TEST(WavflowCli, NoProgramIsStartedForAnInput) {
  cli::TempDir dir;
  writeInputs(dir);
  for (const char* tool : {"convert", "gm", "magick", "curl", "wget"}) {
    const auto p = dir / tool;
    writeBytes(p, std::string("#!/bin/sh\ntouch '") + (dir / "ran").string() + "'\n");
    std::filesystem::permissions(p, std::filesystem::perms::owner_all);
  }
  writeBytes(dir / "junk.png", "GIF89a\x01");
  writeBytes(dir / "-write x.jpg", "\xff\xd8\xff\xe0 not read");
  const std::string run = "PATH=.:\"$PATH\" '" + std::string(WAVFLOW_EXE) + "' -i1 a.pgm -i0 ";
  for (const std::string image : {"junk.png", "'-write x.jpg'", "http://localhost/x.png"}) {
    SCOPED_TRACE(image);
    const cli::Result r = cli::run(run + image, dir.path());
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    EXPECT_TRUE(contains(r.err, "first image (-i0)")) << r.err;
  }
  const cli::Result z = cli::run("PATH=.:\"$PATH\" '" + std::string(ZOVUZEVOV_EXE) +
                                     "' -m 2 -uv junk.png",
                                 dir.path());
  EXPECT_EQ(z.status, 2) << z.err;
  EXPECT_FALSE(std::filesystem::exists(dir / "ran"));
}
