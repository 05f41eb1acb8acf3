// Tessary_fieldOp: operators on images and two-component motion fields.
// A motion field is a W×H×2 CImg<double>: U in slice 0, V in slice 1, pixels.
#ifndef TESSARY_FIELDOP_H
#define TESSARY_FIELDOP_H

#include "cimg_config.h"

using cimg_library::CImg;
using cimg_library::CImgList;

// ---- spline warp and spline derivatives ----

// ---- end of spline warp and spline derivatives ----

// ---- cubic-spline adjoints and sampling ----

// ---- end of cubic-spline adjoints and sampling ----

// ---- finite differences and resampling ----

// ---- end of finite differences and resampling ----

// ---- spectral field operators ----

// ---- end of spectral field operators ----

// ---- Middlebury colour code ----

// ---- end of Middlebury colour code ----

#endif
