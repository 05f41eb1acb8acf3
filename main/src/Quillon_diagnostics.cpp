// Quillon_diagnostics: every diagnostic file of the estimator, written from here alone.
#include "Quillon_diagnostics.h"
#include "Tessary_fieldOp.h"
#include "Tessary_io.h"

#include <cstdio>

namespace quillon::diagnostics {

namespace {

// A picture stretched linearly to 0 … 255 and saved as PNG through the checked write.
void stretchedPicture(const char* name, const CImg<double>& im) {
  const CImg<double> shown = im.get_normalize(0, 255);
  checkedWrite(name, [&shown](std::FILE* f) { shown.save_png(f); });
}

}  // namespace

void firstGuess(const CImg<double>& UV0) { writeFieldSpectrum("toBeErased_spectrumInit.txt", UV0); }

void levelField(const CImg<double>& UV) { writeFieldSpectrum("toBeErased_spectrum.txt", UV); }

void levelAgainstTruth(const CImg<double>& UV, const CImg<double>& truth) {
  const int W = UV.width();
  CImg<double> curls(2 * W, UV.height(), 1, 1, 0.0);
  curls.draw_image(0, 0, curlFFT(UV)).draw_image(W, 0, curlFFT(truth));
  stretchedPicture("toBeErased_curlUV.png", curls);
  writeFieldSpectrum("toBeErased_spectrumTruth.txt", truth);
  levelField(UV);
}

void bandMask(const CImg<double>& Lambda) { stretchedPicture("toBeErased_Lambda.png", Lambda); }

void syntheticField(const CImg<double>& field) {
  writeFieldSpectrum("toBeErased_SynthesisFBM_UVspectrum.txt", field);
}

}  // namespace quillon::diagnostics
