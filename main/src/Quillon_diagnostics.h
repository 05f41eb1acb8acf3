// Quillon_diagnostics: the diagnostic files of the estimator, written from
// Quillon_diagnostics.cpp only. Internal to the estimator unit (main/src).
#ifndef QUILLON_DIAGNOSTICS_H
#define QUILLON_DIAGNOSTICS_H

#include "Quillon.h"

// The diagnostic files of the estimator, written here only, into the working directory
// whatever -out says, and overwritten by every run ("toBeErased_" names). A file that cannot
// be written is reported and the run goes on.
namespace quillon::diagnostics {
void firstGuess(const CImg<double>& UV0);        // its spectrum: toBeErased_spectrumInit.txt
void levelField(const CImg<double>& UV);         // its spectrum: toBeErased_spectrum.txt
// Both vorticities side by side, stretched to 0 … 255 (toBeErased_curlUV.png), the spectrum
// of the truth (toBeErased_spectrumTruth.txt) and of the field (toBeErased_spectrum.txt).
void levelAgainstTruth(const CImg<double>& UV, const CImg<double>& truth);
void bandMask(const CImg<double>& Lambda);       // stretched to 0 … 255: toBeErased_Lambda.png
void syntheticField(const CImg<double>& field);  // toBeErased_SynthesisFBM_UVspectrum.txt
}  // namespace quillon::diagnostics

#endif
