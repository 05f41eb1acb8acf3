// Tessary_io: motion-field, spectrum and image files.
#ifndef TESSARY_IO_H
#define TESSARY_IO_H

#include "cimg_config.h"

using cimg_library::CImg;
using cimg_library::CImgList;

// ---- field and spectrum files ----

// ---- end of field and spectrum files ----

// ---- legacy readers ----

// ---- end of legacy readers ----

#endif
