// Tessary_visu: colour tables and colour codes of scalar and motion fields.
//
// Colour tables are 1×256×1×3 images: row i (y = i) holds the red, green and
// blue values of level i in channels 0, 1 and 2. Colour images are W×H×1×3,
// values in 0…255, stored unrounded.
#ifndef TESSARY_VISU_H
#define TESSARY_VISU_H

#include "cimg_config.h"

using cimg_library::CImg;
using cimg_library::CImgList;

// The jet table: dark blue, blue, cyan, yellow, red, dark red, in five bands of
// 32, 64, 64, 64 and 32 rows with the step 255/63.
CImg<double> jet_LUT256();

// A linear ramp from the first colour (row 0) to the last (row 255).
CImg<double> gradient2_LUT256(int r1, int g1, int b1,   // first colour, 0…255
                              int r2, int g2, int b2);  // last colour, 0…255

// Two linear ramps: first → middle on rows 0…127, middle → last on rows
// 128…255; rows 127 and 128 both hold the middle colour.
CImg<double> gradient3_LUT256(int r1, int g1, int b1,   // first colour
                              int r2, int g2, int b2,   // middle colour
                              int r3, int g3, int b3);  // last colour

// "Hard light" blend of a colour image over a grey mask, per pixel and channel
// with mask value m and colour value c:
//   m > 128: 255 − (255 − 2(m − 128))·(255 − c)/256,  otherwise m·c/128.
// So m = 128 keeps the colour, m = 0 gives black, m = 255 nearly white.
// Images whose width or height differ get a message and an all-zero result.
CImg<double> hardLight(CImg<double> image,  // W×H×1×3 colour image (a grey one is used for all channels)
                       CImg<double> mask);  // W×H grey image 0…255, channel 0 used

// HSV colour code of a motion field: hue = direction of (U, V) in degrees
// (0 right, 90 down), saturation = magnitude / normalisation, value 1.
// Prints the largest magnitude and the normalisation used.
CImg<double> motionColorCode(const CImg<double>& field,  // W×H×2: U in slice 0, V in slice 1, pixels
                             double normalization);      // magnitude of full saturation; 0: the largest one

#endif
