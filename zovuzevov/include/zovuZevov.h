// zovuZevov: power-law fits of isotropic spectra (the zovuzevov program).
#ifndef ZOVUZEVOV_H
#define ZOVUZEVOV_H

#include "cimg_config.h"

using cimg_library::CImg;
using cimg_library::CImgList;

// Least-squares line y = a·x + β through the points (ln k, ln E) of the columns
// 1 … n − 1 of an isotropic power spectrum P (n × 2: row 0 wavenumbers, row 1
// energies); column 0 (wavenumber 0) is never used. Fewer than two usable
// columns give 0/0, that is not a number.
struct PowerLawFit {
  double slope;      // a
  double intercept;  // β
};
PowerLawFit powerLawFit(const CImg<double>& P);

// Slope a of the power law E(k) ≈ e^β·k^a fitted to P.
double power_LeastSquareEstimator(const CImg<double>& P);
// Factor exp(β) of the same fit.
double beta_LeastSquareEstimator(const CImg<double>& P);

// ∫ from 0 to X of |da·x + db| dx in closed form: the gap between two fitted
// lines in log-log coordinates, the two triangles adding up when the lines
// cross inside (0, X).
double integratedGap(double da, double db, double X);

// A copy of img in which every value v that is not strictly between min and
// max (v <= min, v >= max, or not a number) is replaced by value; every value of
// the image is visited, whatever its size.
CImg<double> treshold_minmax(const CImg<double>& img, double min, double max, double value);

// The grey levels of the vorticity picture for the clipping bound t >= 0: [−t, t] stretched
// onto 0 … 255 by (1 + w/t)/2·255, so −t is 0, no rotation 127.5 (mid-grey, stored as 127) and
// +t 255; values beyond ±t are clipped, and a value that is not a number (or one of 1e10 or
// more, for t below that) is black as −t. For t = 0.25 this is (w + t)·2·255 bit for bit. For
// t = 0 the picture is the sign: 0 below zero, 127.5 at zero, 255 above. Every level lies in
// 0 … 255, so the picture is written with 8-bit samples.
CImg<double> vorticityGreys(const CImg<double>& w, double t);

// The readers of the field files, by their numbers for -m: the motion text reader, the motion
// reader chosen by the extension (.motion or .inr), a grey image placed in both slices.
constexpr int kReadMotionText = 0;
constexpr int kReadMotion = 1;
constexpr int kReadGreyImage = 2;

// Reads a field file for zovuzevov by the kind given with -m: 1 the motion reader chosen by the
// extension, 0 (or below) the motion text reader, 2 (or above) a scalar image placed in both
// slices; the program itself takes 0, 1 and 2 only.
// Returns false, after a message on standard error naming the file and `option`, when nothing
// usable comes out of it: no file, an unreadable file, an image without pixels, an image whose
// channels differ (not grey; a fully opaque alpha channel aside), a single plane read as a
// field, or a value that is not a finite number (the first one's position is given). A field
// that memory cannot hold throws std::bad_alloc.
bool readField(const char* name, const char* option, int kind, CImg<double>& field);

// The whole zovuzevov run from its command line: reads the estimated field (and
// the true one), fits power laws to their spectra, measures the gap between the
// fits, and writes the vorticity images, the fit and the spectra. Returns the
// exit status: 0 done, 1 a field size the spectra cannot serve, 2 an input that
// cannot be read or an output that cannot be written. Memory that runs out throws
// std::bad_alloc (or the image library's exception), which the program's main reports.
int runZovuZevov(int argc, char** argv);

#endif
