// Tessary_fieldOp: the Middlebury colour code of motion fields.
#include "Tessary_fieldOp.h"

#include <cmath>

using cimg_library::CImgArgumentException;

namespace {

// Six ramps of 15, 6, 4, 11, 13 and 6 colours; falling ramps are ⌊255·(n − i)/n⌋.
CImg<unsigned char> makeMiddleburyWheel() {
  const int RY = 15, YG = 6, GC = 4, CB = 11, BM = 13, MR = 6;
  CImg<unsigned char> wheel(RY + YG + GC + CB + BM + MR, 1, 1, 3, 0);
  int k = 0;
  auto put = [&](int r, int g, int b) {
    wheel(k, 0, 0, 0) = (unsigned char)r;
    wheel(k, 0, 0, 1) = (unsigned char)g;
    wheel(k, 0, 0, 2) = (unsigned char)b;
    ++k;
  };
  for (int i = 0; i < RY; ++i) put(255, 255 * i / RY, 0);
  for (int i = 0; i < YG; ++i) put(255 * (YG - i) / YG, 255, 0);
  for (int i = 0; i < GC; ++i) put(0, 255, 255 * i / GC);
  for (int i = 0; i < CB; ++i) put(0, 255 * (CB - i) / CB, 255);
  for (int i = 0; i < BM; ++i) put(255 * i / BM, 0, 255);
  for (int i = 0; i < MR; ++i) put(255, 0, 255 * (MR - i) / MR);
  return wheel;
}

}  // namespace

// Built once at static initialisation: one row of 55 RGB columns, the sum of the six ramp lengths.
const CImg<unsigned char> middlebury_wheel = makeMiddleburyWheel();

// Colours each vector by its direction through the wheel and by its length relative to the longest
// finite vector. Zero length gives white and the longest gives the pure wheel colour.
CImg<unsigned char> map2middlebury(const CImgList<double>& flow) {
  if (flow.size() < 2 || !flow[0].is_sameXY(flow[1]))
    throw CImgArgumentException(
        "map2middlebury(): needs two images U and V of the same width and height.");
  const CImg<double>&U = flow[0], &V = flow[1];
  const int ncols = middlebury_wheel.width();
  CImg<unsigned char> res(U.width(), U.height(), 1, 3, 0);
  CImg<float> rad(U.width(), U.height());
  float radMax = 0;
  cimg_forXY(rad, x, y) {
    rad(x, y) = (float)std::sqrt(U(x, y) * U(x, y) + V(x, y) * V(x, y));
    // Non-finite lengths are kept out of the maximum, so a single infinite vector cannot turn
    // every other pixel white.
    if (std::isfinite(rad(x, y)) && rad(x, y) > radMax) radMax = rad(x, y);
  }
  // An all-zero field keeps rad = 0 everywhere: white, with no division by zero.
  if (radMax > 0) rad /= radMax;
  cimg_forXY(res, x, y) {
    if (!std::isfinite(rad(x, y))) continue;  // a NaN or infinite vector stays black
    const float a = (float)(std::atan2(-V(x, y), -U(x, y)) / M_PI);
    // a lies in [−1, 1], so fk spans the wheel's 55 columns. For example, a = 0 gives fk = 27 and
    // a = 1 gives fk = 54, where k1 wraps to column 0.
    const float fk = (float)((a + 1.0) * (ncols - 1) / 2);
    const int k0 = (int)fk, k1 = (k0 + 1) % ncols;
    const float f = fk - k0;
    for (int c = 0; c < 3; ++c) {
      float col = (1 - f) * middlebury_wheel(k0, 0, 0, c) + f * middlebury_wheel(k1, 0, 0, c);
      // Blends towards white by the normalised length: col = 200 at rad = 0.5 becomes 255 − 0.5·55
      // = 227.5, stored as 227.
      col = 255 - rad(x, y) * (255 - col);
      res(x, y, 0, c) = (unsigned char)col;
    }
  }
  return res;
}
