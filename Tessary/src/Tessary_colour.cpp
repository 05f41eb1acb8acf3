// Tessary: colour images of the norm and curl of fields.
#include "Tessary.h"

#include <cmath>
#include <iostream>

#include "Tessary_fieldOp.h"
#include "Tessary_fourierGrid.h"
#include "Tessary_visu.h"

using namespace tessary;

namespace {

// Multiplies `values` by the sign of channel 0 of a non-empty mask: each mask
// value over its magnitude taken in single precision, 0 staying 0.
void applyMaskSign(CImg<double>& values, const CImg<double>& mask) {
  if (mask.is_empty()) return;
  if (!mask.is_sameXY(values))
    throw cimg_library::CImgArgumentException(
        "mask of %d×%d for a field of %d×%d: they must have the same width and height.",
        mask.width(), mask.height(), values.width(), values.height());
  cimg_forXY(values, x, y) {
    const double m = mask(x, y, 0, 0);
    values(x, y) *= m == 0 ? 0.0 : m / (double)(float)std::fabs(m);
  }
}

// Stretches `values` onto [0, 255] and looks every value up in the palette.
CImg<double> paint(CImg<double> values, const CImg<double>& palette) {
  values.normalize(0, 255);
  CImg<double> res(values.width(), values.height(), 1, 3);
  cimg_forXY(values, x, y) {
    const double v = values(x, y);
    const int row = v >= 255 ? 255 : (v >= 0 ? (int)v : 0);  // NaN → row 0
    for (int c = 0; c < 3; ++c) res(x, y, 0, c) = palette(0, row, 0, c);
  }
  return res;
}

// Masks the values, prints their range as "<label> values: [min;max] ", clamps
// them to [0, bound] (or [−bound, bound] when `symmetric`) when bound is not 0,
// and paints them with the palette.
CImg<double> scalarImage(CImg<double> values, const CImg<double>& mask, const char* label,
                         double bound, bool symmetric, const CImg<double>& palette) {
  applyMaskSign(values, mask);
  double low, high = values.max_min(low);
  std::cout << label << " values: [" << low << ";" << high << "] ";
  if (bound != 0) {
    if (symmetric) {
      values.cut(-bound, bound);
      std::cout << "restricted to [-" << bound << ";" << bound << "]";
    } else {
      values.cut(0.0, bound);
      std::cout << "restricted to [0;" << bound << "]";
    }
  }
  std::cout << "." << std::endl;
  return paint(values, palette);
}

// Channel 0 of the background stretched onto [(int)(darkshift·255), 255].
CImg<double> stretchedBackground(const CImg<double>& background, double darkshift) {
  return background.get_channel(0).normalize((double)(int)(darkshift * 255), 255.0);
}

}  // namespace

CImg<double> normImage(const CImg<double>& uv, const CImg<double>& mask, double normbound) {
  const CImg<double> U = uv.get_shared_slice(0), V = uv.get_shared_slice(1);
  CImg<double> norm(uv.width(), uv.height());
  cimg_forXY(norm, x, y) norm(x, y) = std::sqrt(U(x, y) * U(x, y) + V(x, y) * V(x, y));
  return scalarImage(norm, mask, "Norm", normbound, false,
                     gradient3_LUT256(17, 148, 255, 255, 236, 17, 255, 17, 83));
}

CImg<double> curlImage(const CImg<double>& uv, const CImg<double>& mask, double curlbound,
                       double sigma) {
  return scalarImage(curlSpline(uv, sigma), mask, "Curl", curlbound, true, jet_LUT256());
}

CImg<double> normPaint(const CImg<double>& uv, const CImg<double>& background,
                       const CImg<double>& mask, double normbound, double darkshift) {
  return hardLight(normImage(uv, mask, normbound), stretchedBackground(background, darkshift));
}

CImg<double> curlPaint(const CImg<double>& uv, const CImg<double>& background,
                       const CImg<double>& mask, double curlbound, double darkshift, double sigma) {
  return hardLight(curlImage(uv, mask, curlbound, sigma), stretchedBackground(background, darkshift));
}
