// zovuZevov: power-law fits of isotropic spectra (the zovuzevov program).
#ifndef ZOVUZEVOV_H
#define ZOVUZEVOV_H

#include "cimg_config.h"

using cimg_library::CImg;
using cimg_library::CImgList;

#endif
