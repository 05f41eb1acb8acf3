// Tessary: Fourier-domain operators on images and motion fields.
#ifndef TESSARY_H
#define TESSARY_H

#include "cimg_config.h"

using cimg_library::CImg;
using cimg_library::CImgList;

// ---- Leray projection, fractional operators, curl and adjoints ----

// ---- end of Leray projection, fractional operators, curl and adjoints ----

// ---- fBm sampling ----

// ---- end of fBm sampling ----

// ---- colour images of fields ----

// ---- end of colour images of fields ----

// ---- spectral gradients, filters and matrix product ----

// ---- end of spectral gradients, filters and matrix product ----

#endif
