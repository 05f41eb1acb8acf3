#include "zovuZevov.h"
#include "optionReader.h"

#include <cmath>
#include <cstdio>
#include <iostream>
#include <new>
#include <string>

#include "Tessary_fieldOp.h"
#include "Tessary_io.h"
#include "exitStatus.h"

PowerLawFit powerLawFit(const CImg<double>& P) {
  // Sums over the columns 1 … n − 1, in increasing order.
  const double N = P.width() - 1.0;
  double Sx = 0, Sy = 0, Sxx = 0, Sxy = 0;
  for (int i = 1; i < P.width(); ++i) {
    const double x = std::log(P(i, 0)), y = std::log(P(i, 1));
    Sx += x;
    Sy += y;
    Sxx += x * x;
    Sxy += x * y;
  }
  const double det = N * Sxx - Sx * Sx;
  return {(N * Sxy - Sx * Sy) / det, (Sy * Sxx - Sxy * Sx) / det};
}

double power_LeastSquareEstimator(const CImg<double>& P) { return powerLawFit(P).slope; }

double beta_LeastSquareEstimator(const CImg<double>& P) { return std::exp(powerLawFit(P).intercept); }

double integratedGap(double da, double db, double X) {
  const double x0 = -db / da;  // where the two lines cross
  if (da != 0 && x0 > 0 && x0 < X)
    return -db * std::abs(db) / (2 * da) + (X + db / da) * std::abs(da * X + db) / 2;
  return std::abs(X * (db + da * X / 2));
}

CImg<double> treshold_minmax(const CImg<double>& img, double min, double max, double value) {
  CImg<double> out(img);
  cimg_for(out, p, double) if (!(*p > min && *p < max)) *p = value;
  return out;
}

CImg<double> vorticityGreys(const CImg<double>& w, double t) {
  // Vorticities of 1e10 or more are taken for not a number, like those at or below −t; a bound
  // t that large moves that limit out of its way.
  const double far = t < 1e10 ? 1e10 : HUGE_VAL;
  if (t == 0) {
    // Nothing lies strictly inside [−0, 0]: the sign alone, the limit of the stretch below.
    CImg<double> g(w);
    cimg_for(g, p, double) *p = (*p > 0 && *p < far) ? 255 : *p == 0 ? 127.5 : 0;
    return g;
  }
  CImg<double> g = treshold_minmax(w, -t, far, -t);
  g = treshold_minmax(g, -far, t, t);
  // (1 + w/t)/2 lies in [0, 1] and is exactly 0, 1/2 and 1 at −t, 0 and t; for t = 0.25 every
  // step is the one of (w + t)·2·255, rounding included, so that picture keeps its bytes.
  cimg_for(g, p, double) *p = (1 + *p / t) * 0.5 * 255;
  return g;
}

// ---------------------------------------------------------------------------
// The zovuzevov run.

namespace {

const double kTwoPi = 6.283185307179586;
const double kTimeStep = 0.1;  // the dt every spectrum of the system is taken with

// The spectra are smoothed by the recursive Gaussian filter, whose coefficients lose their
// accuracy as it widens: a constant is kept to 1e-8 at 10000 columns, to 0.5 % at 1e7, and
// becomes "nan" from about 1e9. No spectrum needs a smoothing wider than this bound.
constexpr double kMaxSmooth = 10000;
const char* const kSmoothTooLarge =
    "-smooth (spectrum smoothing) must be within 0 ... 10000 columns: a wider Gaussian filter "
    "loses its accuracy, and from about 1e9 gives no number at all";

// A power law fitted to the spectrum of `field`: false, after a message naming the file, when
// there is none (a field without variation, or too small, has a spectrum with no energy at some
// wavenumber, and its fit is not a number).
bool fitsAPowerLaw(const PowerLawFit& fit, const char* option, const std::string& name) {
  if (std::isfinite(fit.slope) && std::isfinite(fit.intercept)) return true;
  std::cerr << "zovuzevov: the " << option << " file '" << name
            << "' has no power law to fit: its spectrum has no energy at some wavenumber (a "
               "field without variation, or too small)"
            << std::endl;
  return false;
}

// Values that can only be mistakes: -m names one of the three readers of its help, a clipping
// bound and a smoothing width are never negative (nor wider than the smoothing filter can
// serve), and the gap band cannot start below wavenumber 0.
bool optionRangesOk(int kind, double t, int kmin, double smooth) {
  bool ok = true;
  const auto refuse = [&ok](const std::string& what) {
    std::cerr << "zovuzevov: " << what << std::endl;
    ok = false;
  };
  if (kind != kReadMotionText && kind != kReadMotion && kind != kReadGreyImage)
    refuse("-m (" + std::to_string(kind) +
           ") must be 0, 1 or 2: 0 a .motion text file, 1 a .motion or .inr field (by its "
           "extension), 2 a grey image (PNG, PNM or INRIMAGE)");
  if (t < 0) refuse("-tresh (vorticity bound) must not be negative");
  if (kmin < 0) refuse("-kmin (lowest wavenumber of the gap) must not be negative");
  if (smooth < 0) refuse("-smooth (spectrum smoothing) must not be negative");
  if (smooth > kMaxSmooth) refuse(kSmoothTooLarge);
  return ok;
}

// The gap is measured over the rings of the true spectrum Pt from -kmin to its last one: at
// least two must lie there, or the band is empty or reversed and the gap meaningless.
bool kminLeavesTwoRings(const CImg<double>& Pt, int kmin) {
  const int n = Pt.width();
  if (n < 3 || Pt(n - 2, 0) >= kmin) return true;
  std::cerr << "zovuzevov: -kmin " << kmin << " leaves fewer than two rings of the true spectrum "
            << "to measure the gap over: its wavenumbers run from " << Pt(1, 0) << " to "
            << Pt(n - 1, 0) << ", so -kmin may be at most "
            << static_cast<long long>(std::floor(Pt(n - 2, 0))) << std::endl;
  return false;
}

}  // namespace

bool readField(const char* name, const char* option, int kind, CImg<double>& field) {
  if (name[0] == '\0') {
    std::cerr << "zovuzevov: no field file given with " << option << std::endl;
    return false;
  }
  bool noPixels = false;
  try {
    if (kind == kReadMotion) {
      field = loadMotion(name);
    } else if (kind <= kReadMotionText) {
      int code = 0;
      field = read_MotionFile(name, code);
    } else {
      const CImg<double> im = loadIm(name);
      field.assign();
      noPixels = im.is_empty();
      // A colour image would be read by its first channel alone: refused, as in wavflow.
      if (const std::string why = notGrey(im); !why.empty()) {
        std::cerr << "zovuzevov: the " << option << " file '" << name << "' is not grey: " << why
                  << "; convert it to grey first (equal colour channels, and a fully opaque "
                     "alpha channel, are read as grey)"
                  << std::endl;
        return false;
      }
      if (!im.is_empty()) {
        // A volume image gives its first slice; the first channel is the grey level.
        const CImg<double> plane = im.get_shared_slice(0, 0);
        field.assign(im.width(), im.height(), 2, 1, 0.0);
        field.get_shared_slice(0) = plane;
        field.get_shared_slice(1) = plane;
      }
    }
  } catch (const cimg_library::CImgException& e) {
    // The image library has printed its own report on standard error. A field that does not
    // fit in memory is no unreadable file: the run ends as on any lack of memory.
    if (isOutOfMemory(e)) throw std::bad_alloc();
    field.assign();
    noPixels = false;
  }
  if (noPixels) {
    std::cerr << "zovuzevov: the " << option << " file '" << name << "' holds no pixels"
              << std::endl;
    return false;
  }
  if (field.is_empty()) {
    std::cerr << "zovuzevov: cannot read the " << option << " file '" << name << "'" << std::endl;
    return false;
  }
  if (field.depth() < 2) {
    std::cerr << "zovuzevov: the " << option << " file '" << name
              << "' holds a single plane, not a motion field (U and V); read it with -m 2"
              << std::endl;
    return false;
  }
  // One value that is not a finite number makes every spectrum and fit "nan".
  int x, y, z, c;
  if (findNonFinite(field, x, y, z, c)) {
    std::cerr << "zovuzevov: the " << option << " file '" << name
              << "' holds a value that is not a finite number (" << field(x, y, z, c)
              << ") at x=" << x << ", y=" << y;
    if (kind < 2) std::cerr << " in its " << (z == 0 ? "U" : "V") << " component";
    std::cerr << std::endl;
    field.assign();
    return false;
  }
  return true;
}

namespace {

// The isotropic spectra need a square field with an even side. wavflow writes a field of its
// input's size: a crop window of such a side gives one, and says so.
bool spectrumSizeOk(const CImg<double>& field, const char* option, const char* name) {
  if (field.width() == field.height() && field.width() % 2 == 0) return true;
  std::cerr << "zovuzevov: the " << option << " file '" << name << "' is " << field.width() << "x"
            << field.height() << "; the spectra need a square field with an even side: "
            << "wavflow estimates one with -cropX N -cropY N (N even; -offX and -offY place the "
               "window on the images, 0 0 by default), and the field's coordinates then start "
               "at the window's corner (x = 0 is column -offX of the images)"
            << std::endl;
  return false;
}

// The vorticity of UV as an 8-bit grey picture (vorticityGreys), saved as PNG. Returns false
// after a message on failure.
bool writeVorticity(const CImg<double>& UV, double t, const std::string& name) {
  const CImg<double> w = vorticityGreys(curlSpline(UV, 0), t);
  // PNG through libpng, into a stream that is checked after it is closed: the library itself
  // only warns when the file cannot be completed.
  if (checkedWrite(name.c_str(), [&w](std::FILE* f) { w.save_png(f); }) != 0) {
    std::cerr << "zovuzevov: cannot write '" << name << "'" << std::endl;
    return false;
  }
  return true;
}

bool writeSpectrum(const CImg<double>& UV, double smooth, const std::string& name) {
  const int err = writeFieldSpectrum(name.c_str(), UV, smooth);
  if (err != 0) std::cerr << "zovuzevov: cannot write '" << name << "'" << std::endl;
  return err == 0;
}

// A step's result when the run goes on (its other results are exit statuses).
constexpr int kGoOn = -1;

// The settings of one run, as read from the command line.
struct SlopeOptions {
  std::string uvFile;   // estimated field (-uv)
  int kind;             // reader of the field files (-m)
  std::string uvtFile;  // true field (-uvt), empty when not given
  std::string out;      // prefix of every output file name
  double t;             // vorticity bound of the images
  int kmin;             // lowest wavenumber of the gap between the fits
  double smooth;        // smoothing of the written spectra
};

// Reads the options in the order the help lists them.
SlopeOptions readSlopeOptions(OptionReader& cmd) {
  SlopeOptions o;
  o.uvFile = cmd.word("-uv", "", "input file (scalar or vector)");
  o.kind = cmd.integer("-m", 1,
                       "type de fichier en entree (0: .motion, 1: other motion file, 2: png "
                       "or other scalar files)");
  o.uvtFile = cmd.word("-uvt", "", "true file (scalar or vector)");
  o.out = cmd.word("-out", "", "output directory");
  cmd.flag("-vort", false, "vorticity visulaization");  // the images are always written
  o.t = cmd.real("-tresh", 0.25, "vorticity absolute treshold");
  o.kmin = cmd.integer("-kmin", 10, "low frequency bound for MPSE calculus");
  o.smooth = cmd.real("-smooth", 3.0, "spectrum smoothing factor");
  cmd.endOfOptions();
  return o;
}

// Reads the estimated field and the true one (when given) and checks that the spectra can
// serve them. Every input is read and checked before anything is written. Returns kGoOn or
// the exit status.
int readFields(const SlopeOptions& o, CImg<double>& UV, CImg<double>& UVT) {
  std::cout << o.uvFile << std::endl;
  if (!readField(o.uvFile.c_str(), "-uv", o.kind, UV)) return kExitInputOutput;
  const bool withTruth = !o.uvtFile.empty();
  if (withTruth) {
    std::cout << o.uvtFile << std::endl;
    if (!readField(o.uvtFile.c_str(), "-uvt", o.kind, UVT)) return kExitInputOutput;
  }
  if (!spectrumSizeOk(UV, "-uv", o.uvFile.c_str())) return kExitCannotServe;
  if (withTruth && (UVT.width() != UV.width() || UVT.height() != UV.height())) {
    std::cerr << "zovuzevov: the true field '" << o.uvtFile << "' is " << UVT.width() << "x"
              << UVT.height() << " and the estimated field '" << o.uvFile << "' is "
              << UV.width() << "x" << UV.height() << "; they must have the same size"
              << std::endl;
    return kExitCannotServe;
  }
  return kGoOn;
}

// The fit of the estimate and its gap to the fit of the truth.
struct SlopeResult {
  double a = 0, b = 0;  // slope and log-factor of the estimate's power law
  double intDiff = 0;   // mean gap between the two fitted lines, 0 without a truth
};

// Fits E(k) ≈ e^b·k^a to the unsmoothed spectrum of the estimate and, with a truth, measures
// the mean absolute gap between the two fitted lines over ln kmin … ln kmax. Returns kGoOn or
// the exit status.
int fitAndMeasureGap(const SlopeOptions& o, const CImg<double>& UV, const CImg<double>& UVT,
                     SlopeResult& r) {
  const int W = UV.width();
  const PowerLawFit fit = powerLawFit(isotropicPSD(UV, 0, kTwoPi / W, kTimeStep));
  if (!fitsAPowerLaw(fit, "-uv", o.uvFile)) return kExitCannotServe;
  r.a = fit.slope;
  r.b = std::log(std::exp(fit.intercept));
  if (o.uvtFile.empty()) return kGoOn;

  const CImg<double> Pt = isotropicPSD(UVT, 0, kTwoPi / W, kTimeStep);
  if (!kminLeavesTwoRings(Pt, o.kmin)) return kExitInputOutput;
  const PowerLawFit fitT = powerLawFit(Pt);
  if (!fitsAPowerLaw(fitT, "-uvt", o.uvtFile)) return kExitCannotServe;
  const double da = r.a - fitT.slope, db = r.b - std::log(std::exp(fitT.intercept));
  const double L = std::log(Pt(Pt.width() - 1, 0));
  const double lk = std::log(static_cast<double>(o.kmin));
  const double FL = integratedGap(da, db, L);
  double G = FL;
  if (lk > 0) {
    const double Flk = integratedGap(da, db, lk);
    G = FL - Flk;
    if (G < 0 || std::isnan(G))
      std::cout << "!!!!!!!!!!!!!!!!!!!!!!!!!!!" << FL << "-" << Flk << std::endl;
  }
  r.intDiff = G / (L - lk);
  return kGoOn;
}

// The output files of a run: how many were tried, and how many of them could not be written.
struct OutputCount {
  int tried = 0;
  int failed = 0;
};

// Writes the vorticity images, the fit and the spectra (of the truth and of the error too,
// when a truth is given); tries every file, naming each one that could not be written.
// The files written replace the earlier ones together, at the end.
OutputCount writeOutputs(const SlopeOptions& o, const CImg<double>& UV, const CImg<double>& UVT,
                         const SlopeResult& r) {
  const bool withTruth = !o.uvtFile.empty();
  ResultFileSet set;
  OutputCount n;
  const auto count = [&n](bool written) {
    ++n.tried;
    if (!written) ++n.failed;
  };
  count(writeVorticity(UV, o.t, o.out + "vortEstim.png"));
  if (withTruth) count(writeVorticity(UVT, o.t, o.out + "vortTrue.png"));

  const std::string fitName = o.out + "spectrumSlopeFactor.txt";
  // Default notation, six significant digits.
  const bool fitWritten = checkedWrite(fitName.c_str(), [&](std::FILE* f) {
                            std::fprintf(f, "slope .. factor .. intDiff: %g .. %g .. %g\n", r.a,
                                         r.b, r.intDiff);
                          }) == 0;
  if (!fitWritten) std::cerr << "zovuzevov: cannot write '" << fitName << "'" << std::endl;
  count(fitWritten);

  count(writeSpectrum(UV, o.smooth, o.out + "spectrum_UVestim.txt"));
  if (withTruth) {
    const int W = UV.width(), Wt = UVT.width();
    const CImg<double> error = UVT.get_crop(0, 0, 0, 0, Wt - 1, UVT.height() - 1, 1, 0) -
                               UV.get_crop(0, 0, 0, 0, W - 1, UV.height() - 1, 1, 0);
    count(writeSpectrum(UVT, o.smooth, o.out + "spectrum_UVtrue.txt"));
    count(writeSpectrum(error, o.smooth, o.out + "spectrum_UVerror.txt"));
  }
  // A file complete under its temporary name that cannot take its place is not written either.
  for (const std::string& name : set.commit()) {
    std::cerr << "zovuzevov: cannot write '" << name << "'" << std::endl;
    ++n.failed;
  }
  return n;
}

}  // namespace

int runZovuZevov(int argc, char** argv) {
  cimg_library::cimg::option(0, 0, 0, 0, 0, true);  // look for -h afresh on every run
  OptionReader cmd(argc, argv);
  const SlopeOptions o = readSlopeOptions(cmd);

  for (const std::string& e : cmd.errors()) std::cerr << "zovuzevov: " << e << std::endl;
  if (!optionRangesOk(o.kind, o.t, o.kmin, o.smooth) || !cmd.errors().empty())
    return kExitInputOutput;

  // Asked-for help without a field to analyse is the whole request.
  if (cmd.helpAsked() && o.uvFile.empty()) return kExitSuccess;

  CImg<double> UV, UVT;
  int status = readFields(o, UV, UVT);
  if (status != kGoOn) return status;
  SlopeResult r;
  status = fitAndMeasureGap(o, UV, UVT, r);
  if (status != kGoOn) return status;
  const OutputCount n = writeOutputs(o, UV, UVT, r);
  if (n.failed == 0) return kExitSuccess;
  // The reason the writer gave (a full disk, ...) said again last, for the last file that failed.
  const WriteFailure& failure = lastWriteFailure();
  if (!failure.why.empty())
    std::cerr << "zovuzevov: '" << failure.file << "' could not be written: " << failure.why
              << std::endl;
  // What the run did instead of stopping at the first failure.
  std::cerr << "zovuzevov: " << n.failed << " of the " << n.tried
            << " output files could not be written";
  if (n.failed < n.tried) std::cerr << "; the other " << n.tried - n.failed << " are written";
  std::cerr << "; exit status " << kExitInputOutput << std::endl;
  return kExitInputOutput;
}
