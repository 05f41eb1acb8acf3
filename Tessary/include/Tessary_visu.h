// Tessary_visu: colour tables and colour codes of scalar and motion fields.
#ifndef TESSARY_VISU_H
#define TESSARY_VISU_H

#include "cimg_config.h"

using cimg_library::CImg;
using cimg_library::CImgList;

#endif
