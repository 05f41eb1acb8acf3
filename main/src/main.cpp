// wavflow: wavelet-based estimation of the motion field between two images.
//
// main runs three stages: the command line and the inputs, the set-up of the estimator, and
// the estimation run with its outputs.
#include "Quillon.h"
#include "Quillon_diagnostics.h"
#include "Quillon_regulTypes.h"
#include "Quillon_sizes.h"
#include "optionReader.h"
#include "Tessary_fieldOp.h"
#include "Tessary_io.h"
#include "allocatorSettings.h"
#include "availableMemory.h"
#include "exitStatus.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <unistd.h>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <iterator>
#include <new>
#include <string>
#include <sys/stat.h>
#include <sys/time.h>
#include <utility>
#include <vector>

namespace {

// A stage's result when the run goes on (its other results are exit statuses).
constexpr int kGoOn = -1;

// What the program is doing, for the one line that follows an error report of the image
// library (which has already printed its own report on standard error).
std::string currentStep = "starting";

// ---- command line and inputs ----

// Option defaults.
const char* const kNoFile = "";
const char* const kDefaultOut = "./";
const char* const kDefaultCoefDir = "../vectorsNew/";
constexpr bool kDefaultFrac = false;
constexpr double kDefaultAlpha = 0.0;
constexpr bool kDefaultApprox = false;
constexpr double kDefaultZeta = -3.0;
constexpr int kDefaultRegType = 6;
constexpr int kFirstRegType = 1, kLastRegType = 6;  // the types -r's help lists
constexpr int kDefaultCrop = 0;  // size 0: the image's own size
constexpr int kDefaultOffset = 0;
constexpr double kDefaultMeanVelocity = 0.0;
constexpr int kDefaultInitScales = 0;
constexpr double kDefaultSynthesisFactor = 0.0;  // 0: no synthesis
constexpr double kDefaultSynthesisNoise = 0.0;
constexpr double kDefaultEps = 1e-4;
constexpr bool kDefaultDisplay = false;
constexpr int kDefaultEstimScales = -1;  // -1: every level
constexpr int kDefaultMoments = 10;
constexpr bool kDefaultDivFree = true;
constexpr double kDefaultPwrMin = 0.0;
constexpr double kDefaultPwrMax = 1e6;
constexpr bool kDefaultPeriodic = true;
constexpr double kDefaultSigma = 0.0;

// The settings of one run, as read from the command line.
struct Options {
  std::string i0, i1;    // image files
  std::string out;       // prefix of every result file name
  std::string coefDir;   // connection-coefficient directory
  bool frac;             // fractional (true) or divergence-free (false) basis
  double alpha;          // regularisation weight
  bool app;              // approximate connection coefficients
  double zeta;           // decay exponent of the isotropic spectrum (-z)
  std::string uvt, uv0;  // ground-truth and first-guess field files
  int reg;               // regularisation type, 1..6
  int cropX, cropY;      // crop size, 0: the image's own
  int offX, offY;        // crop offset
  double uMean, vMean;   // constant first guess, pixels
  int nI;                // initialised scales
  double fac;            // synthesis energy factor, 0: no synthesis
  double sigN;           // noise stdev of the synthetic images
  double eps;            // minimum relative decrease of the cost (L-BFGS delta)
  bool disp;             // show inputs and results in windows
  int nE;                // estimated scales, -1: all
  int nM;                // vanishing moments of the Coiflet
  bool div0;             // divergence-free basis
  double pwrMin, pwrMax; // scales where the fBm prior begins and ends
  bool periodic;         // periodic (true) or Neumann (false) border
  double sigma;          // image pre-smoothing
  double fracOrder;      // (zeta - 1) / 2, the fractional order of the basis
  bool help;             // -h, -help or --help was given
};

// The images and fields that the command line names, loaded and cropped; each field is
// W×H×2 (U in slice 0, V in slice 1, pixels) or empty when not given.
struct Inputs {
  Options opt;
  CImg<double> I0, I1;  // first and second image, channel 0
  CImg<double> UVT;     // ground truth
  CImg<double> UV0;     // first guess
};

// The first section of the help: the images, the output, the coefficients and the basis.
void readMainOptions(OptionReader& cmd, Options& o) {
  std::cout << "INPUTS:\n (Minimal arguments are -i0 and -i1) " << std::endl;
  o.i0 = cmd.word("-i0", kNoFile, "nom Image 0.");
  o.i1 = cmd.word("-i1", kNoFile, "nom Image 1.");
  o.out = cmd.word("-out", kDefaultOut, "output directory (and pattern).");
  o.coefDir = cmd.word("-coef", kDefaultCoefDir, "input connection coeficient file directory.");
  o.frac = cmd.flag("-frac", kDefaultFrac, "fractional (true) or divergence-free (false) wavelet basis.");
  o.alpha = cmd.real("-a", kDefaultAlpha, "alpha value (regularization parameter).");
  o.app = cmd.flag("-app", kDefaultApprox, "connection coef approx for regularization");
  o.zeta = cmd.real("-z", kDefaultZeta,
                    "power law exponent (zeta) for isotropic spectrum decay (Hurst exponent = "
                    "-0.5*(zeta +1) ).\n\t\t\t\t\t   Possible value in {3, -1, -1.02, -1.66667, "
                    "-1.99, -2, -2.001, -2.33333, -2.98, -3, -3.66667, -3.99, -4} with -app 1 "
                    "(-nM 10; fewer with fewer moments), any value without\n");
}

// The optional inputs: fields, regularisation type, crop window, first guess and synthesis.
void readOptionalInputs(OptionReader& cmd, Options& o) {
  std::cout << "OPTIONAL INPUTS: " << std::endl;
  std::cout << "____________   ground truth filename  ____________  " << std::endl;
  o.uvt = cmd.word("-uvt", kNoFile, "ground truth UV field filename (.motion/.inr).");
  o.uv0 = cmd.word("-uv0", kNoFile, "initialization UV field filename (.motion/.inr).");

  std::cout << "____________  regularization type  ____________  " << std::endl;
  o.reg = cmd.integer("-r", kDefaultRegType,
                      "type of regularization (1: grad u, 2: 2nd order, 3: laplacian, 4: div, 5: "
                      "grad curl, 6: div-free fBM prior).");

  std::cout << "____________  cropping options  ____________  " << std::endl;
  o.cropX = cmd.integer("-cropX", kDefaultCrop, "Width of cropped area (0 = use original width).");
  o.cropY = cmd.integer("-cropY", kDefaultCrop, "Height of cropped area (0 = use original height).");
  o.offX = cmd.integer("-offX", kDefaultOffset, "Horizontal offset of cropped area.");
  o.offY = cmd.integer("-offY", kDefaultOffset, "Vertical offset of cropped area.");

  std::cout << "____________  initialisation  ____________  " << std::endl;
  o.uMean = cmd.real("-uMean", kDefaultMeanVelocity,
                     "Mean horizontal velocity (positive = rightward). Implicit -uv0.");
  o.vMean = cmd.real("-vMean", kDefaultMeanVelocity,
                     "Mean vertical velocity (positive = downward). Implicit -uv0.");
  o.nI = cmd.integer("-nI", kDefaultInitScales,
                     " number of initialized scales (0: coarse, >0: coarse + details). Only with "
                     "-uv0 specified.");

  std::cout << "____________  fBm and image synthesis (put same image to deform in arguments "
               "-i0 and -i1) ____________  "
            << std::endl;
  o.fac = cmd.real("-fac", kDefaultSynthesisFactor,
                   "if !=0 then energy factor for synthetic image generation by fBm process.");
  o.sigN = cmd.real("-sigN", kDefaultSynthesisNoise,
                    "additive Gaussian noise stdev on generated synthetic images.");
}

// The settings of the solver, the windows, the basis and the data term.
void readRunSettings(OptionReader& cmd, Options& o) {
  std::cout << "____________   optimization  ____________  " << std::endl;
  o.eps = cmd.real("-eps", kDefaultEps, "minimum decrease of objective function for lbfgs.");

  std::cout << "____________   visualization  ____________  " << std::endl;
  o.disp = cmd.flag("-disp", kDefaultDisplay,
                    "display input (I0, I1, Mask) & output (U, V) images.");

  std::cout << "____________   others  ____________  " << std::endl;
  o.nE = cmd.integer("-nE", kDefaultEstimScales,
                     "number of estimated scales (0: coarse, >0: coarse + details).");
  o.nM = cmd.integer("-nM", kDefaultMoments,
                     "number of vanishing moments (must be EVEN, because of coiflets !!).");
  o.div0 = cmd.flag("-div0", kDefaultDivFree, "Divergence free constraint.");
  o.pwrMin = cmd.real("-pwrMin", kDefaultPwrMin,
                      "scale where fBm regularization begins (1 <= pwrMin <= nEstim).");
  o.pwrMax = cmd.real("-pwrMax", kDefaultPwrMax,
                      "scale where fBm regularization end (pwrMin <= pwrMax <= nEstim).");
  o.periodic = cmd.flag("-bc", kDefaultPeriodic, "boundary condition : 0 = Neumann, 1 = periodic.");
  o.sigma = cmd.real("-s", kDefaultSigma, "image data pre-smoothing parameter value.");
}

// The 29 options in the order the help lists them, with their section headers.
Options readOptions(OptionReader& cmd) {
  Options o;
  readMainOptions(cmd, o);
  readOptionalInputs(cmd, o);
  readRunSettings(cmd, o);
  cmd.endOfOptions();
  o.help = cmd.helpAsked();
  o.fracOrder = (o.zeta - 1) * 0.5;
  return o;
}

// True when an X display can be opened (windows of -disp need one).
bool displayAvailable() {
  const char* name = std::getenv("DISPLAY");
  if (!name || !*name) return false;
  Display* d = XOpenDisplay(name);
  if (!d) return false;
  XCloseDisplay(d);
  return true;
}

// Loads an image with all its channels; `what` names it in error reports. An INRIMAGE file
// that holds fewer samples than its header announces is refused before anything is allocated
// (the toolkit's loader checks it). An image without pixels is returned empty.
CImg<double> loadImage(const std::string& file, const char* what) {
  currentStep = std::string("loading the ") + what + " '" + file + "'";
  return loadIm(file.c_str());
}

// The estimator follows one grey level: a colour image would be read by its first channel
// alone, and a texture moving in another channel lost without a word. Refuses an image whose
// channels differ (a fully opaque alpha channel aside), naming it and the first such pixel.
bool isGrey(const CImg<double>& im, const std::string& file, const char* what) {
  const std::string why = notGrey(im);
  if (why.empty()) return true;
  std::fprintf(stderr,
               "wavflow: the %s '%s' is not grey: %s; convert it to grey first (equal colour "
               "channels, and a fully opaque alpha channel, are read as grey)\n",
               what, file.c_str(), why.c_str());
  return false;
}

// Refuses an input holding a value that is not a finite number: one such value blanks the
// normalised image or poisons every cost. Prints the file and the first bad position.
bool allFinite(const CImg<double>& im, const std::string& file, const char* what) {
  int x, y, z, c;
  if (!findNonFinite(im, x, y, z, c)) return true;
  std::fprintf(stderr,
               "wavflow: the %s '%s' holds a value that is not a finite number (%g) at x=%d, y=%d",
               what, file.c_str(), im(x, y, z, c), x, y);
  if (im.depth() == 2)
    std::fprintf(stderr, " in its %s component", z == 0 ? "U" : "V");
  std::fprintf(stderr, "\n");
  return false;
}

// The estimator works on a square power-of-two frame D×D that holds the input frame. The peak
// resident memory of a run, measured on every road by bench/memory.sh, stays under
// kFramePlanes planes of D² doubles (1 KiB a pixel) from D = 256 up; below, the program and its
// libraries (about 11 MiB) outweigh the frame. The padded side may not exceed kMaxPaddedSide
// (2^14: D² still indexes as an int), and the planes must fit in the memory available.
constexpr long long kMaxPaddedSide = 1LL << 14;
constexpr long long kFramePlanes = 128;

// True when a w×h input frame, padded to its square power-of-two frame, fits; else prints why,
// naming `what` (the input or the crop window) and suggesting a crop.
bool frameFits(long long w, long long h, const std::string& what) {
  const long long D = std::max(quillon::nextPow2(w), quillon::nextPow2(h));
  const long double memory = availableMemory();
  const long double needed = (long double)kFramePlanes * sizeof(double) * D * D;
  if (D <= kMaxPaddedSide && (memory == 0 || needed <= memory)) return true;
  std::fprintf(stderr,
               "wavflow: %s is %lldx%lld, padded to %lldx%lld for the estimation: its images would "
               "need about %.1f GiB, more than this machine can hold (padded side at most %lld and "
               "%d frames of doubles within the %.1f GiB of memory available); crop it with "
               "-cropX, -cropY, -offX and -offY\n",
               what.c_str(), w, h, D, D, (double)(needed / (1024.0L * 1024 * 1024)), kMaxPaddedSide,
               (int)kFramePlanes, (double)(memory / (1024.0L * 1024 * 1024)));
  return false;
}

// A crop window from `off` over `size` pixels along one axis ends at off + size − 1, the last
// column or row the crop reads: it must be an int. (A size of 0 stands for the image's own
// and cannot overflow.)
bool cropWindowEndFits(int off, int size) { return (long long)off + size - 1 <= INT_MAX; }

const char* const kCropWindowTooLarge =
    "the crop window (-offX + -cropX, -offY + -cropY) is too large";

// A motion beyond this many pixels means nothing on any frame the estimator takes (its side is
// at most kMaxPaddedSide); the warp turns positions into ints, and the comparison squares
// differences of motions.
constexpr double kMaxMotion = 1 << 20;

// Option values outside what the options can mean, each naming the option and its range.
std::vector<std::string> optionRangeErrors(const Options& o) {
  std::vector<std::string> errors;
  if (o.alpha < 0) errors.push_back("-a (regularisation weight) must not be negative");
  if (o.sigN < 0) errors.push_back("-sigN (noise of the synthetic images) must not be negative");
  if (o.reg < kFirstRegType || o.reg > kLastRegType) {
    char e[160];
    std::snprintf(e, sizeof e, "-r (%d) must be within %d ... %d: the regularisation types of the help",
                  o.reg, kFirstRegType, kLastRegType);
    errors.push_back(e);
  }
  for (const auto& [value, name] : {std::pair{o.uMean, "-uMean"}, std::pair{o.vMean, "-vMean"}})
    if (std::abs(value) > kMaxMotion) {
      char e[160];
      std::snprintf(e, sizeof e, "%s (%g) must be within -%.0f ... %.0f pixels", name, value,
                    kMaxMotion, kMaxMotion);
      errors.push_back(e);
    }
  return errors;
}

// Along one axis the crop window [off, off + size − 1] must meet the image [0, imageSize − 1]:
// a window wholly outside holds only zeros, and offsets farther out overflow the crop's
// arithmetic. Prints why and returns false otherwise.
bool cropOffsetFits(long long off, long long size, long long imageSize, const char* offOption,
                    const char* sizeOption) {
  const long long lowest = 1 - size, highest = imageSize - 1;
  if (off >= lowest && off <= highest) return true;
  std::fprintf(stderr,
               "wavflow: %s (%lld) must be within %lld ... %lld, so that the crop window (%s %lld) "
               "meets the image (%lld pixels across)\n",
               offOption, off, lowest, highest, sizeOption, size, imageSize);
  return false;
}

// An image of one single value holds no motion to see: refuses it, naming `what` and `file`.
bool hasContrast(const CImg<double>& im, const std::string& file, const char* what,
                 bool cropped) {
  if (im.min() != im.max()) return true;
  std::fprintf(stderr, "wavflow: the %s '%s' holds the single value %g everywhere%s: it has no "
                       "contrast to follow a motion by\n",
               what, file.c_str(), im.min(), cropped ? " within the crop window" : "");
  return false;
}

// Both images are mapped together, linearly, onto [0, 1] from the lowest to the highest value
// of the two. A few extreme pixels far from the rest (a value of 1e300 beside a texture of
// 0 … 1) crush the texture to a sliver of that interval, where its differences, and the data
// term built on their squares, are nothing to the optimiser: the run ends with status 0 and a
// zero field. A range wider than a double holds (−1.7e308 … 1.7e308) gives no number at all.
// The texture of an image is taken as the span of its values with its kOutlierShare most
// extreme pixels on either side left out; a texture spanning less than kLeastContrast of the
// joint range is refused. That bound is below any step of a 16-bit sample (1/65535), so no
// 8- or 16-bit image is refused; an image whose values are a single one but for a few pixels
// (dots on a flat background) is kept: the dots are its texture.
constexpr double kOutlierShare = 1e-3;
constexpr double kLeastContrast = 1e-6;

// The span [lo, hi] of the values of `im` with its max(1, kOutlierShare·N) lowest and highest
// values left out (its whole span for an image of two pixels or fewer).
std::pair<double, double> innerSpan(const CImg<double>& im) {
  std::vector<double> v(im.begin(), im.end());
  const std::size_t n = v.size();
  const std::size_t k = std::max<std::size_t>(1, static_cast<std::size_t>(kOutlierShare * n));
  if (n <= 2 * k) return {im.min(), im.max()};
  std::nth_element(v.begin(), v.begin() + k, v.end());
  const double lo = v[k];
  std::nth_element(v.begin(), v.begin() + (n - 1 - k), v.end());
  return {lo, v[n - 1 - k]};
}

// Where an image holds `value` first, as "at x=X, y=Y of the first image (-i0) 'name'".
std::string whereValue(const CImg<double>& im, double value, const std::string& file,
                       const char* what) {
  cimg_forXY(im, x, y) if (im(x, y) == value) {
    char at[64];
    std::snprintf(at, sizeof at, "at x=%d, y=%d of the ", x, y);
    return at + std::string(what) + " '" + file + "'";
  }
  return "";
}

// Refuses a pair that the mapping onto [0, 1] cannot serve: a range wider than a double holds,
// or an image whose texture the few extreme pixels of either image would crush.
bool contrastSurvivesTheMapping(const Inputs& in) {
  const Options& o = in.opt;
  const char* const names[2] = {"first image (-i0)", "second image (-i1)"};
  const CImg<double>* ims[2] = {&in.I0, &in.I1};
  const std::string* files[2] = {&o.i0, &o.i1};
  const double lowest = std::min(in.I0.min(), in.I1.min());
  const double highest = std::max(in.I0.max(), in.I1.max());
  const auto where = [&](double value) {
    for (int k = 0; k < 2; ++k) {
      const std::string at = whereValue(*ims[k], value, *files[k], names[k]);
      if (!at.empty()) return at;
    }
    return std::string();
  };
  if (!std::isfinite(highest - lowest)) {
    std::fprintf(stderr,
                 "wavflow: the images hold %g (%s) and %g (%s): the two are mapped together "
                 "onto [0, 1], and a range that wide is more than a double holds, so they have "
                 "no usable contrast; clip or remove such extreme values first\n",
                 lowest, where(lowest).c_str(), highest, where(highest).c_str());
    return false;
  }
  for (int i = 0; i < 2; ++i) {
    const auto [lo, hi] = innerSpan(*ims[i]);
    if (hi == lo || hi - lo >= kLeastContrast * (highest - lowest)) continue;
    // The extreme farther from the texture sets the range.
    const double extreme = highest - hi >= lo - lowest ? highest : lowest;
    std::fprintf(stderr,
                 "wavflow: the %s '%s' has no usable contrast: all but its highest and lowest "
                 "%g %% of pixels lie within %g ... %g, less than a millionth of the range "
                 "%g ... %g that the two images are mapped onto [0, 1] from (%g %s), so its "
                 "texture would be lost; clip or remove such extreme values first\n",
                 names[i], files[i]->c_str(), kOutlierShare * 100, lo, hi, lowest, highest,
                 extreme, where(extreme).c_str());
    return false;
  }
  return true;
}

// A motion field holds U and V as two planes; a one-plane file would be read with V = 0.
bool hasTwoPlanes(const CImg<double>& field, const std::string& file, const char* what) {
  if (field.depth() == 2) return true;
  std::fprintf(stderr,
               "wavflow: the %s '%s' holds %d plane(s): a motion field needs two (U and V)\n",
               what, file.c_str(), field.depth());
  return false;
}

// The two images must have one size: the second would otherwise be zero-filled to the
// first's frame. A crop window applies to both, so they are compared as loaded.
bool sameSizes(const CImg<double>& I0, const CImg<double>& I1, const Options& o) {
  if (I0.is_sameXY(I1)) return true;
  std::fprintf(stderr,
               "wavflow: the second image (-i1) '%s' is %dx%d but the first image (-i0) '%s' is "
               "%dx%d: the two images must have the same size\n",
               o.i1.c_str(), I1.width(), I1.height(), o.i0.c_str(), I0.width(), I0.height());
  return false;
}

// -out is a prefix joined to every result name as it stands: an existing directory given
// without a final '/' gets the files beside it, which is seldom meant. Says so in one line.
void warnIfOutIsADirectory(const std::string& out) {
  struct stat st;
  if (out.empty() || out.back() == '/' || ::stat(out.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return;
  std::cout << "\t/!\\ -out '" << out << "' is a directory: the result files go beside it, as '"
            << out << "UV.motion' and so on; end it with '/' to write them inside it."
            << std::endl;
}

// The option values that cannot be meant, after those the reader refused; prints each and
// returns false when there is any.
bool optionValuesOk(const OptionReader& cmd, const Options& o) {
  std::vector<std::string> errors = cmd.errors();
  if (o.cropX < 0 || o.cropY < 0)
    errors.push_back("the crop size (-cropX, -cropY) must not be negative");
  else if (!cropWindowEndFits(o.offX, o.cropX) || !cropWindowEndFits(o.offY, o.cropY))
    errors.push_back(kCropWindowTooLarge);
  // Values that can only be mistakes: a smoothing width and a relative decrease are never
  // negative.
  if (o.sigma < 0) errors.push_back("-s (pre-smoothing) must not be negative");
  if (o.eps < 0) errors.push_back("-eps (minimum decrease of the cost) must not be negative");
  for (const std::string& e : optionRangeErrors(o)) errors.push_back(e);
  for (const std::string& e : errors) std::fprintf(stderr, "wavflow: %s\n", e.c_str());
  return errors.empty();
}

// Warns of settings that are valid but seldom meant, and drops -disp when no X display can
// show its windows.
void warnAboutSettings(Options& o) {
  warnIfOutIsADirectory(o.out);
  if (o.pwrMin > o.pwrMax)
    std::cout << "\t/!\\ -pwrMin (" << o.pwrMin << ") is above -pwrMax (" << o.pwrMax
              << "): no scale band is selected, so the band term penalises no coefficient."
              << std::endl;

  if (o.disp && !displayAvailable()) {
    std::cout << "\t/!\\ No X display: -disp is ignored." << std::endl;
    o.disp = false;
  }
}

// The exponents derived from -z, for the runs that use them (the fractional basis, the fBm
// prior and the synthesis).
void printExponents(const Options& o) {
  if (o.frac || o.reg == 6 || o.fac != 0) {
    std::cout << "\nFourier decay exponent = " << o.zeta << std::endl;
    std::cout << "Fractional derivative order = " << o.fracOrder << std::endl;
    std::cout << "Hurst exponent = " << -1 - o.fracOrder << "\n" << std::endl;
  }
}

// Loads the two images and checks each (pixels, finite values) and their sizes. Returns
// kGoOn, or the exit status when the run ends here (a request for the help alone succeeds).
int loadImages(Inputs& in) {
  const Options& o = in.opt;
  if (o.i0.empty() || o.i1.empty()) {
    if (o.help) return kExitSuccess;  // a request for the help alone
    if (o.i0.empty()) std::fprintf(stderr, "wavflow: no first image: give its file with -i0\n");
    if (o.i1.empty()) std::fprintf(stderr, "wavflow: no second image: give its file with -i1\n");
    return kExitInputOutput;
  }
  std::cout << "Input images:" << std::endl;
  std::cout << "\t" << o.i0 << std::endl;
  std::cout << "\t" << o.i1 << std::endl;
  in.I0 = loadImage(o.i0, "first image (-i0)");
  in.I1 = loadImage(o.i1, "second image (-i1)");
  for (const auto& [im, name] : {std::pair{&in.I0, &o.i0}, std::pair{&in.I1, &o.i1}}) {
    if (im->is_empty()) {
      std::fprintf(stderr, "wavflow: the image '%s' holds no pixels\n", name->c_str());
      return kExitInputOutput;
    }
    const char* what = im == &in.I0 ? "first image (-i0)" : "second image (-i1)";
    if (!allFinite(*im, *name, what) || !isGrey(*im, *name, what)) return kExitInputOutput;
    im->channel(0);
  }

  if (!sameSizes(in.I0, in.I1, o)) return kExitInputOutput;
  return kGoOn;
}

// A field moving beyond kMaxMotion pixels, as a -uMean beyond it: a first guess that large is
// returned unchanged as the estimate, a truth that large overflows the comparison. Refuses it,
// naming the file and the first such record (pixel and component, in the order of the records
// of a .motion file: row by row, U before V).
bool motionsWithinBound(const CImg<double>& field, const std::string& file, const char* what) {
  cimg_forXY(field, x, y) for (int z = 0; z < field.depth(); ++z) {
    if (std::abs(field(x, y, z)) <= kMaxMotion) continue;
    std::fprintf(stderr,
                 "wavflow: the %s '%s' holds a motion of %g pixels at x=%d, y=%d in its %s "
                 "component: motions must be within -%.0f ... %.0f pixels\n",
                 what, file.c_str(), field(x, y, z), x, y, z == 0 ? "U" : "V", kMaxMotion,
                 kMaxMotion);
    return false;
  }
  return true;
}

// Loads one optional field into `field` (nothing when `file` is empty); false, with the
// reason printed, when it cannot be read or is no finite two-plane field within the motion
// bound.
bool loadField(const std::string& file, const char* what, CImg<double>& field) {
  if (file.empty()) return true;
  currentStep = std::string("loading the ") + what + " '" + file + "'";
  const auto cannotRead = [&] {
    std::fprintf(stderr, "wavflow: cannot read the %s '%s' (a .motion or .inr field)\n", what,
                 file.c_str());
  };
  try {
    field = loadMotion(file.c_str());
  } catch (const cimg_library::CImgIOException&) {
    // The INRIMAGE reader's report is above; main ends the run.
    cannotRead();
    throw;
  }
  if (field.is_empty()) {
    cannotRead();
    return false;
  }
  return hasTwoPlanes(field, file, what) && allFinite(field, file, what) &&
         motionsWithinBound(field, file, what);
}

// Loads the ground truth and the first guess, checks the truth against the first image's
// frame, and makes the constant first guess of -uMean, -vMean. A field that cannot be read
// ends the run, before any estimation: returns false then.
bool loadFields(Inputs& in) {
  const Options& o = in.opt;
  if (!loadField(o.uvt, "ground-truth field (-uvt)", in.UVT) ||
      !loadField(o.uv0, "first-guess field (-uv0)", in.UV0))
    return false;
  // Every comparison figure is taken pixel by pixel against the first image's frame.
  if (!in.UVT.is_empty() &&
      (in.UVT.width() != in.I0.width() || in.UVT.height() != in.I0.height())) {
    std::fprintf(stderr,
                 "wavflow: the ground-truth field (-uvt) '%s' is %dx%d but the first image "
                 "(-i0) '%s' is %dx%d: they must have the same size\n",
                 o.uvt.c_str(), in.UVT.width(), in.UVT.height(), o.i0.c_str(), in.I0.width(),
                 in.I0.height());
    return false;
  }
  if (o.uMean != 0 || o.vMean != 0) {
    in.UV0.assign(in.I0.width(), in.I0.height(), 2, 1);
    in.UV0.get_shared_slice(0).fill(o.uMean);
    in.UV0.get_shared_slice(1).fill(o.vMean);
  }
  return true;
}

// Crops the images and fields to the window of -cropX, -cropY, -offX, -offY (when one is
// given) after checking that the frame fits, then refuses an image without contrast. False,
// with the reason printed, when the run ends here.
bool cropInputs(Inputs& in) {
  const Options& o = in.opt;
  if (o.cropX == 0 && o.cropY == 0 &&
      !frameFits(in.I0.width(), in.I0.height(), "the first image (-i0) '" + o.i0 + "'"))
    return false;
  if (o.cropX != 0 || o.cropY != 0) {
    currentStep = "cropping the inputs";
    const int w = o.cropX ? o.cropX : in.I0.width();
    const int h = o.cropY ? o.cropY : in.I0.height();
    // The window is the input frame: refuse it before the crop allocates it.
    if (!frameFits(w, h, "the crop window (-cropX, -cropY)")) return false;
    // A crop size of 0 stands for the image's own size, known only now: the last column and
    // row of the window must still be ints.
    if (!cropWindowEndFits(o.offX, w) || !cropWindowEndFits(o.offY, h)) {
      std::fprintf(stderr, "wavflow: %s\n", kCropWindowTooLarge);
      return false;
    }
    if (!cropOffsetFits(o.offX, w, in.I0.width(), "-offX", "-cropX") ||
        !cropOffsetFits(o.offY, h, in.I0.height(), "-offY", "-cropY"))
      return false;
    // Pixels of the window outside an image become 0.
    const auto crop = [&](CImg<double>& im) {
      if (!im.is_empty())
        // offX + (w − 1): the last column may be INT_MAX itself, offX + w would overflow.
        im.crop(o.offX, o.offY, 0, 0, o.offX + (w - 1), o.offY + (h - 1), im.depth() - 1,
                im.spectrum() - 1, 0);
    };
    crop(in.I0);
    crop(in.I1);
    crop(in.UV0);
    crop(in.UVT);
  }
  const bool cropped = o.cropX != 0 || o.cropY != 0;
  return hasContrast(in.I0, o.i0, "first image (-i0)", cropped) &&
         hasContrast(in.I1, o.i1, "second image (-i1)", cropped) &&
         contrastSurvivesTheMapping(in);
}

// Stage 1: reads the options, prints the exponents derived from -z, loads the images and the
// optional fields, and crops them. Returns kGoOn, or the exit status when the run ends here.
int readCommandLineAndInputs(int argc, char** argv, Inputs& in) {
  currentStep = "reading the command line";
  OptionReader cmd(argc, argv);
  Options& o = in.opt;
  o = readOptions(cmd);
  if (!optionValuesOk(cmd, o)) return kExitInputOutput;
  warnAboutSettings(o);
  printExponents(o);
  const int status = loadImages(in);
  if (status != kGoOn) return status;
  if (!loadFields(in) || !cropInputs(in)) return kExitInputOutput;
  return kGoOn;
}

// ---- end of command line and inputs ----

// ---- estimator set-up ----

// The inputs in the padded square frame and the estimator built on them; both are kept
// until the process ends.
struct Setup {
  CImg<double> I0, I1;    // D×D images, intensities jointly mapped onto [0, 1]
  CImg<double> Mask;      // D×D: 1 on the input frame, 0 in the padding
  CImg<double> UV0, UVT;  // D×D×2 first guess and ground truth, or empty
  int Ox = 0, Oy = 0;     // offset of the input frame in the padded frame
  int nDecomp = 0;        // wavelet decomposition levels
  int nEstim = 0;         // estimated levels as requested (the estimator clamps them)
  WavOpticalFlow* flow = nullptr;  // never destroyed: it lives as long as the process
};

// The vanishing moments of the Coiflet filters the wavelet class holds (CoifletFilters.cpp).
constexpr int kCoifletMoments[] = {2, 4, 6, 8, 10};

// Stage 2: pads and normalises the inputs, derives the levels and builds the estimator
// with the constructor of the chosen basis. An unsupported -nM ends the process with
// status 1 inside the constructor, after its line on standard output; the reason goes to
// standard error first, naming the option.
void setUpEstimator(const Inputs& in, Setup& s) {
  const Options& o = in.opt;
  if (std::find(std::begin(kCoifletMoments), std::end(kCoifletMoments), o.nM) ==
      std::end(kCoifletMoments))
    std::fprintf(stderr,
                 "wavflow: -nM %d: there is no Coiflet with %d vanishing moments (there are "
                 "Coiflets with 2, 4, 6, 8 and 10)\n",
                 o.nM, o.nM);
  currentStep = "preparing the inputs";
  const CImg<double> background, mask;  // none: nothing subtracted, the whole frame weighted
  WavOpticalFlow::prepareInputImg(in.I0, in.I1, background, mask, in.UV0, in.UVT, s.I0, s.I1,
                                  s.Mask, s.UV0, s.UVT, s.Ox, s.Oy);

  s.nDecomp = quillon::log2Floor(s.I0.width());
  s.nEstim = o.nE == -1 ? s.nDecomp : o.nE;

  currentStep = "building the estimator";
  constexpr int kCoiflet = 1;
  if (o.div0 || o.frac) {
    constexpr double kFieldFactor = 1.0;
    constexpr double kTau = 0.0;
    s.flow = new WavOpticalFlow(s.I0, s.I1, s.Mask, s.UVT, s.nDecomp, s.nEstim, o.nI, o.nM,
                                kCoiflet, o.sigma, o.reg, o.alpha, o.fracOrder, o.zeta, o.frac,
                                o.div0, o.periodic, o.pwrMin, o.pwrMax, kFieldFactor, kTau,
                                o.app, o.coefDir);
  } else {
    // The standard basis also warps with the chosen border and reads its connection
    // coefficients from -coef; the ground truth reaches only the comparison.
    s.flow = new WavOpticalFlow(s.I0, s.I1, s.Mask, s.nDecomp, s.nEstim, o.nI, o.nM, kCoiflet,
                                o.sigma, o.reg, o.alpha, o.periodic, o.coefDir);
  }
  // A weight that no estimated level of this road and type uses: each -a would give the same
  // field, without a word.
  if (quillon::weighs(o.alpha) && !s.flow->priorActsOnSomeLevel())
    std::cout << "\t/!\\ -a " << o.alpha << " has no effect: -r " << o.reg
              << " adds no prior on the levels this road estimates (the standard road, -div0 0,"
                 " weighs -r 1 to 5; the divergence-free road -r 1, 5 and 6, on its last four"
                 " levels)."
              << std::endl;
}

// Checks every connection-coefficient file the run will read before anything is estimated:
// the estimator would otherwise stop on a missing file only after its set-up, or use a
// damaged one without notice. Each refusal names the file and the -coef directory.
bool coefficientFilesOk(const Options& o, WavOpticalFlow& flow) {
  const auto [file, fault] = flow.loadCoefficientFiles();
  if (fault.empty()) return true;
  std::fprintf(stderr,
               "wavflow: the connection-coefficient file '%s' cannot be used: %s (-coef DIR "
               "names the directory of these files; it is '%s')\n",
               file.c_str(), fault.c_str(), o.coefDir.c_str());
  return false;
}

// ---- end of estimator set-up ----

// ---- estimation run and outputs ----

// Synthetic pair (-fac): the scale band of the field, in pixels.
constexpr double kSynthesisMinScale = 0.0;
constexpr double kSynthesisMaxScale = 1000.0;

// Names of the result files under the -out prefix, in the order they are written.
const char* const kSynthesisFiles[] = {"SynthesisFBM_UVtrue.motion", "SynthesisFBM_UVtrue.inr",
                                       "SynthesisFBM_Image1.png", "SynthesisFBM_Image0.png",
                                       "SynthesisFBM_UVspectrum.txt"};
const char* const kEstimateFiles[] = {"UV.inr", "UV.motion"};

std::vector<std::string> resultFiles(const Options& o) {
  std::vector<std::string> files;
  if (o.fac != 0)
    for (const char* name : kSynthesisFiles) files.push_back(o.out + name);
  for (const char* name : kEstimateFiles) files.push_back(o.out + name);
  return files;
}

// The first of `files` that cannot be written, with why in `why`, or "" when every one can.
// Nothing changes: an existing file is opened for appending, a new one (at the end of a
// dangling link too) made and removed again, under the lock that result sets are put in place
// with, so that the removal never takes a result another run has just put there. Run before
// the estimation, so that a bad -out fails at once.
std::string firstUnwritable(const std::vector<std::string>& files, std::string& why) {
  const DirectoryLock lock(files.front());
  for (const std::string& f : files) {
    why = writeProblem(f);
    if (!why.empty()) return f;
  }
  return "";
}

// Wall clock in whole milliseconds.
long long wallClockMs() {
  timeval tv;
  gettimeofday(&tv, nullptr);
  return static_cast<long long>(tv.tv_sec) * 1000 + tv.tv_usec / 1000;
}

// A result file that could not be written: the message names it.
int unwritable(const std::string& file) {
  std::fprintf(stderr, "wavflow: cannot write the result file '%s'\n", file.c_str());
  return kExitInputOutput;
}

// When a failed write ends the run: the reason the writer gave (a full disk, a file-size limit,
// ...) is said again last, in the program's words, for the last file that failed.
void reportWriteFailure() {
  const WriteFailure& failure = lastWriteFailure();
  if (!failure.why.empty())
    std::fprintf(stderr, "wavflow: '%s' could not be written: %s\n", failure.file.c_str(),
                 failure.why.c_str());
}

// A synthetic pair whose field or images are not finite numbers, or whose field moves beyond
// kMaxMotion pixels (its files hold single precision, and the comparison overflows): nothing
// of it is written. The field is the energy -fac given the spectrum of -z; the images are
// finite where the field is, but for their noise, -sigN. Each refusal names what to change.
bool finiteSynthesis(const Options& o, const Setup& s) {
  int x, y, z, c;
  if (findNonFinite(s.UVT, x, y, z, c)) {
    std::fprintf(stderr,
                 "wavflow: -fac %g with -z %g makes a synthetic field holding a value that is "
                 "not a finite number (at x=%d, y=%d): give a smaller -fac, or a -z nearer 0 "
                 "(the help lists exponents within -4 ... 3)\n",
                 o.fac, o.zeta, x, y);
    return false;
  }
  for (const CImg<double>* im : {&s.I0, &s.I1})
    if (findNonFinite(*im, x, y, z, c)) {
      std::fprintf(stderr,
                   "wavflow: -sigN %g makes a synthetic image holding a value that is not a "
                   "finite number (at x=%d, y=%d): give a smaller -sigN (the noise's standard "
                   "deviation on the [0, 1] intensity scale)\n",
                   o.sigN, x, y);
      return false;
    }
  const double largest = std::max(s.UVT.max(), -s.UVT.min());
  if (largest <= kMaxMotion) return true;
  std::fprintf(stderr,
               "wavflow: -fac %g makes a synthetic field moving up to %g pixels, beyond the "
               "%.0f a motion may reach: give a smaller -fac\n",
               o.fac, largest, kMaxMotion);
  return false;
}

// Replaces the inputs by a synthetic pair: a random fBm field warps the second image into the
// first, both get noise, and the field becomes the ground truth. Returns kGoOn, or the exit
// status when the pair is no usable data. Its files are written with the estimate
// (writeResults).
int synthesisePair(const Options& o, Setup& s) {
  currentStep = "making the synthetic pair";
  const CImgList<double> pair = s.flow->deformAndReturnImByUVFracDivFree(
      false, o.fracOrder, o.fac, kSynthesisMinScale, kSynthesisMaxScale, o.sigN);
  s.UVT = pair[0];
  s.I0 = pair[1];
  s.I1 = pair[2];
  if (!finiteSynthesis(o, s)) return kExitInputOutput;
  // The field's spectrum diagnostic, only for a pair the run goes on with: a refused one
  // leaves no file behind.
  quillon::diagnostics::syntheticField(s.UVT);
  return kGoOn;
}

// Writes the synthetic pair's files into the open result set: the field, the two images and
// the field's spectrum. Every file is tried even when one fails; returns those that failed.
std::vector<std::string> writeSynthesisFiles(const Options& o, const Setup& s) {
  const std::string truthMotion = o.out + kSynthesisFiles[0], truthInr = o.out + kSynthesisFiles[1];
  const std::string image1 = o.out + kSynthesisFiles[2], image0 = o.out + kSynthesisFiles[3];
  const std::string spectrum = o.out + kSynthesisFiles[4];
  std::vector<std::string> failed;
  for (const std::string& f : {truthMotion, truthInr}) {
    currentStep = "writing '" + f + "'";
    if (saveMotion(f.c_str(), s.UVT) != 0) failed.push_back(f);
  }
  for (const auto& [f, im] : {std::pair{&image1, &s.I1}, std::pair{&image0, &s.I0}}) {
    currentStep = "writing '" + *f + "'";
    const CImg<double> shown = im->get_normalize(0, 255);
    if (checkedWrite(f->c_str(), [&shown](std::FILE* out) { shown.save_png(out); }) != 0)
      failed.push_back(*f);
  }
  currentStep = "writing '" + spectrum + "'";
  if (writeFieldSpectrum(spectrum.c_str(), s.UVT) != 0) failed.push_back(spectrum);
  return failed;
}

// Writes the run's results as one set: with -fac the synthetic pair's files, and the estimate
// cut back to the input frame. Every file is tried even when one fails, each failure named,
// and the files written replace the earlier ones together: two runs on one prefix never leave
// one run's synthetic truth beside the other's estimate; the later set wins whole. Returns
// kGoOn, or status 2 when a file could not be written; the image library's exception of a
// field file that could not be written goes on to main, after the others are in place.
int writeResults(const Inputs& in, const Setup& s) {
  const Options& o = in.opt;
  ResultFileSet results;
  std::vector<std::string> failed;
  if (o.fac != 0) failed = writeSynthesisFiles(o, s);
  const auto putInPlace = [&] {
    for (const std::string& f : results.commit()) failed.push_back(f);
    for (const std::string& f : failed) unwritable(f);
  };
  try {
    currentStep = "writing the estimated field under the prefix '" + o.out + "'";
    s.flow->output(o.out, s.Ox, s.Oy, in.I0.width(), in.I0.height());
  } catch (const cimg_library::CImgIOException&) {
    putInPlace();
    reportWriteFailure();
    throw;
  }
  putInPlace();
  if (failed.empty()) return kGoOn;
  reportWriteFailure();
  return kExitInputOutput;
}

// The window of -disp before the run: the two images and, when known, the true field and its
// vorticity.
void showData(const Setup& s) {
  currentStep = "showing the data";
  CImgList<double> shown(s.I0, s.I1);
  if (!s.UVT.is_empty())
    shown.push_back(s.UVT.get_shared_slice(0))
        .push_back(s.UVT.get_shared_slice(1))
        .push_back(curlFFT(s.UVT));
  shown.display("Data");
}

// Runs the driver that -div0 and -frac choose; with -disp, shows the estimate and its
// vorticity.
CImg<double> estimateMotion(const Options& o, Setup& s) {
  currentStep = "estimating the motion";
  CImg<double> UV;
  if (o.div0 || o.frac) {
    std::cout << "div free / leray-projected fractional aniwavelets \n\n" << std::endl;
    UV = s.flow->solveFracDivFree(o.eps, s.UV0);
  } else {
    std::cout << "standard aniwavelets\n\n" << std::endl;
    UV = s.flow->solve(o.eps, s.UV0, false, false);
  }
  if (o.disp) {
    currentStep = "showing the estimate";
    CImgList<double>(UV.get_shared_slice(0), UV.get_shared_slice(1)).display();
    curlSpline(UV, o.sigma).display("Vorticity");
  }
  return UV;
}

// The largest distance sqrt((U − U0)² + (V − V0)²) between the field UV and the reference
// field UV0 (no motion when UV0 is empty) over the input frame, a w×h window at (Ox, Oy) of
// the padded frame.
double largestDistance(const CImg<double>& UV, const CImg<double>& UV0, int Ox, int Oy, int w,
                       int h) {
  double largest = 0;
  for (int y = Oy; y < Oy + h && y < UV.height(); ++y)
    for (int x = Ox; x < Ox + w && x < UV.width(); ++x) {
      const double u0 = UV0.is_empty() ? 0.0 : UV0(x, y, 0);
      const double v0 = UV0.is_empty() ? 0.0 : UV0(x, y, 1);
      largest = std::max(largest, std::hypot(UV(x, y, 0) - u0, UV(x, y, 1) - v0));
    }
  return largest;
}

// Two images share too little beyond a displacement of a quarter of their frame for the run
// to follow the motion that far from where it starts: a field that far from its start is a
// run gone astray (on particle images, a shift beyond a particle's size costs about as much
// as none), not a result. The start is the first guess when there is one (a first guess is how
// a motion beyond the reach of a run from no motion is found), else no motion. Says so on
// standard error; the field is written all the same.
void reportFieldBeyondReach(const CImg<double>& UV, const Setup& s, int w, int h) {
  const double largest = largestDistance(UV, s.UV0, s.Ox, s.Oy, w, h);
  if (largest <= 0.25 * std::min(w, h)) return;
  if (s.UV0.is_empty())
    std::fprintf(stderr,
                 "wavflow: /!\\ the estimate moves pixels by up to %.1f pixels, more than a "
                 "quarter of the %dx%d frame: it cannot be right (a run gone astray); give a "
                 "first guess of the motion (-uMean and -vMean, or -uv0)\n",
                 largest, w, h);
  else
    std::fprintf(stderr,
                 "wavflow: /!\\ the estimate moves pixels by up to %.1f pixels away from the "
                 "first guess, more than a quarter of the %dx%d frame: it cannot be right (the "
                 "first guess, -uMean and -vMean or -uv0, is far off, or the run went astray "
                 "from it)\n",
                 largest, w, h);
}

// Stage 3: the optional synthetic pair, the chosen driver, the results and the comparison
// with a ground truth, and the run time. Returns the exit status.
int runEstimation(const Inputs& in, Setup& s) {
  const Options& o = in.opt;
  std::string why;
  const std::string bad = firstUnwritable(resultFiles(o), why);
  if (!bad.empty()) {
    std::fprintf(stderr, "wavflow: cannot write the result file '%s': %s\n", bad.c_str(),
                 why.c_str());
    return kExitInputOutput;
  }

  if (o.fac != 0) {
    const int status = synthesisePair(o, s);
    if (status != kGoOn) return status;
  }
  if (o.disp) showData(s);

  // Timed: the settings, the estimation, the result windows, the output and the comparison.
  const long long start = wallClockMs();
  s.flow->info(false);
  const CImg<double> UV = estimateMotion(o, s);

  // An estimate that is not finite is no result: nothing is written, no comparison logged.
  int x, y, z, c;
  if (findNonFinite(UV, x, y, z, c)) {
    std::fprintf(stderr,
                 "wavflow: the estimate holds a value that is not a finite number (%g at x=%d, "
                 "y=%d in its %s component): nothing is written\n",
                 UV(x, y, z, c), x, y, z == 0 ? "U" : "V");
    return kExitCannotServe;
  }
  const int written = writeResults(in, s);
  if (written != kGoOn) return written;
  if (!s.UVT.is_empty()) {
    try {
      currentStep = "comparing with the ground truth";
      s.flow->compare(s.UVT, o.disp);
    } catch (const cimg_library::CImgIOException&) {
      // The result log could not take its line: main reports the rest.
      reportWriteFailure();
      throw;
    }
  }
  reportFieldBeyondReach(UV, s, in.I0.width(), in.I0.height());
  const long long end = wallClockMs();
  std::cout << "Total execution time : " << (end - start) * 0.001 << " s." << std::endl;
  std::cout << "****************************************************" << std::endl << std::endl;
  return kExitSuccess;
}

// ---- end of estimation run and outputs ----

}  // namespace

int main(int argc, char** argv) {
  keepFreedImagesInProcess();
  // Under a file-size limit a write fails instead of killing the process: the checked writes
  // then name the file.
  std::signal(SIGXFSZ, SIG_IGN);
  try {
    Inputs in;
    const int status = readCommandLineAndInputs(argc, argv, in);
    if (status != kGoOn) return status;
    Setup setup;
    setUpEstimator(in, setup);
    if (!coefficientFilesOk(in.opt, *setup.flow)) return kExitInputOutput;
    return runEstimation(in, setup);
  } catch (const cimg_library::CImgException& e) {
    // The image library has already printed its report on standard error; a failed
    // allocation is named as such.
    const bool memory = isOutOfMemory(e);
    std::fprintf(stderr, "wavflow: %s while %s\n", memory ? "out of memory" : "stopped",
                 currentStep.c_str());
    return memory ? kExitOutOfMemory : kExitInputOutput;
  } catch (const std::bad_alloc&) {
    // How the other units report a failed allocation: the Fourier transforms, the spline
    // prefilters, the optimiser's work vectors, the matrix products' buffer.
    std::fprintf(stderr, "wavflow: out of memory while %s\n", currentStep.c_str());
    return kExitOutOfMemory;
  }
}
