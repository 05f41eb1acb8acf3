/*
 * Builds colour lookup tables as 1×256 images with three channels (row r holds the colour of index
 * r), blends an image with a mask by the hard-light rule, and codes a two-slice motion field as
 * colours through HSV. The functions share no state; both gradient tables rely on the ramp helper.
 */
#include "Tessary_visu.h"

#include <cmath>
#include <iostream>

namespace {

// One row of a linear ramp: first + (last − first)·step·i, the difference taken in integers.
inline double ramp(int first, int last, double step, int i) {
  return first + (last - first) * step * i;
}

}  // namespace

CImg<double> jet_LUT256() {
  // s = 255/63 ≈ 4.048 lets each 64-row band span 0 to 255: blue is 32·s ≈ 129.5 on row 0 and 255
  // on row 31, green reaches 255 on row 95, and red reaches 255 on row 159.
  const double s = 255.0 / 63;
  CImg<double> lut(1, 256, 1, 3, 0.0);
  for (int r = 0; r < 256; ++r) {
    double red, green, blue;
    if (r < 32) {
      red = 0; green = 0; blue = (r + 32) * s;
    } else if (r < 96) {
      red = 0; green = (r - 32) * s; blue = 255;
    } else if (r < 160) {
      red = (r - 96) * s; green = 255; blue = 255 - (r - 96) * s;
    } else if (r < 224) {
      red = 255; green = 255 - (r - 160) * s; blue = 0;
    } else {
      red = 255 - (r - 224) * s; green = 0; blue = 0;
    }
    lut(0, r, 0, 0) = red;
    lut(0, r, 0, 1) = green;
    lut(0, r, 0, 2) = blue;
  }
  return lut;
}

CImg<double> gradient2_LUT256(int r1, int g1, int b1, int r2, int g2, int b2) {
  const int first[3] = {r1, g1, b1}, last[3] = {r2, g2, b2};
  CImg<double> lut(1, 256, 1, 3);
  for (int c = 0; c < 3; ++c)
    for (int i = 0; i < 256; ++i) lut(0, i, 0, c) = ramp(first[c], last[c], 1.0 / 255, i);
  return lut;
}

CImg<double> gradient3_LUT256(int r1, int g1, int b1, int r2, int g2, int b2, int r3, int g3,
                              int b3) {
  const int first[3] = {r1, g1, b1}, middle[3] = {r2, g2, b2}, last[3] = {r3, g3, b3};
  CImg<double> lut(1, 256, 1, 3);
  for (int c = 0; c < 3; ++c) {
    // Both halves use step 1/127 over 128 rows, so rows 127 and 128 both hold the middle colour.
    for (int i = 0; i < 128; ++i) lut(0, i, 0, c) = ramp(first[c], middle[c], 1.0 / 127, i);
    for (int i = 128; i < 256; ++i) lut(0, i, 0, c) = ramp(middle[c], last[c], 1.0 / 127, i - 128);
  }
  return lut;
}

CImg<double> hardLight(CImg<double> image, CImg<double> mask) {
  CImg<double> res(image.width(), image.height(), 1, 3, 0.0);
  if (image.width() != mask.width() || image.height() != mask.height()) {
    std::cout << "Image and Mask (x,y) dimensions are not the same ! 0-filled image returned :(."
              << std::endl;
    return res;
  }
  // An image with no pixels or no channels has nothing to blend, and a spectrum of 0 would make
  // lastChannel −1 below.
  if (image.is_empty()) return res;
  const int lastChannel = image.spectrum() - 1;
  cimg_forXY(res, x, y) {
    const double m = mask(x, y, 0, 0);
    for (int c = 0; c < 3; ++c) {
      // Channels past the image's last repeat it, so a one-channel image gives grey; only channel
      // 0 of the mask counts. A mask of 128 leaves v unchanged (128·v/128), higher values lighten
      // and lower ones darken.
      const double v = image(x, y, 0, c < lastChannel ? c : lastChannel);
      res(x, y, 0, c) = m > 128 ? 255 - (255 - 2 * (m - 128)) * (255 - v) / 256 : m * v / 128;
    }
  }
  return res;
}

CImg<double> motionColorCode(const CImg<double>& field, double normalization) {
  // Shared views throw the image library's argument exception on a field without a V slice.
  const CImg<double> U = field.get_shared_slice(0), V = field.get_shared_slice(1);
  CImg<double> hsv(field.width(), field.height(), 1, 3);
  double maxNorm = 0;
  cimg_forXY(hsv, x, y) {
    double hue = std::atan2(V(x, y), U(x, y));
    if (hue < 0) hue += 2 * M_PI;
    // Hue in degrees within [0, 360): U = 0, V = 1 gives atan2 = π/2, so 90.
    hsv(x, y, 0, 0) = hue / (2 * M_PI / 360);
    const double norm = std::sqrt(U(x, y) * U(x, y) + V(x, y) * V(x, y));
    hsv(x, y, 0, 1) = norm;
    hsv(x, y, 0, 2) = 1;
    if (norm > maxNorm) maxNorm = norm;
  }
  // A normalization of 0 takes the largest norm, so the fastest pixel is fully saturated.
  const double n = normalization != 0 ? normalization : maxNorm;
  std::cout << "Max velocity norm: " << maxNorm << std::endl;
  std::cout << "Normalization value: " << n << std::endl;
  // An all-zero field with automatic normalisation stays unsaturated (white).
  if (n != 0) hsv.get_shared_channel(1) /= n;
  return hsv.HSVtoRGB().cut(0, 255);
}
