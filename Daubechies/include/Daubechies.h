// Daubechies: periodic orthonormal wavelet bases (Daubechies and Coiflet filters).
#ifndef DAUBECHIES_H
#define DAUBECHIES_H

#include "cimg_config.h"

using cimg_library::CImg;
using cimg_library::CImgList;

class Daubechies {
 public:
  // ---- filter bank, 1-D and anisotropic 2-D transforms ----

  // ---- end of filter bank, 1-D and anisotropic 2-D transforms ----

  // ---- scaling functions, isotropic 2-D transforms, leaders ----

  // ---- end of scaling functions, isotropic 2-D transforms, leaders ----
 private:
};

#endif
