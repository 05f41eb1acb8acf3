// Quillon_inputs: the checks of what an estimation is given, shared by the start of every
// road (WavOpticalFlow::startEstimation) and the drivers' first guess. Defined in
// Quillon_levels.cpp. Internal to the estimator unit (main/src).
#ifndef QUILLON_INPUTS_H
#define QUILLON_INPUTS_H

#include "Quillon.h"

namespace quillon {

// What an estimation needs of the object: square padded images (W = H), a second image
// and a mask (when given) of their size. Anything else is refused with a message on
// standard error naming the operation `who`, and false. A first guess that is not a
// W×H×2 field is reported too; usableFirstGuess says whether to take it.
bool checkEstimationInputs(const char* who, const CImg<double>& I0, const CImg<double>& I1,
                           const CImg<double>& Mask, const CImg<double>& UV0);
bool usableFirstGuess(const CImg<double>& UV0, const CImg<double>& I0);

}  // namespace quillon

#endif
