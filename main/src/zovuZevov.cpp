/*
 * Fits a power law y = beta·x^slope by least squares on logarithms, integrates the absolute
 * difference of two lines, and replaces image values lying outside an open interval.
 */
#include "zovuZevov.h"

#include <cmath>

// Row 0 holds x and row 1 holds y; column 0 is skipped, so every used entry must be positive.
PowerLawFit powerLawFit(const CImg<double>& P) {
  // Sums over the columns 1 … n − 1, in increasing order.
  const double N = P.width() - 1.0;
  double Sx = 0, Sy = 0, Sxx = 0, Sxy = 0;
  for (int i = 1; i < P.width(); ++i) {
    const double x = std::log(P(i, 0)), y = std::log(P(i, 1));
    Sx += x;
    Sy += y;
    Sxx += x * x;
    Sxy += x * y;
  }
  const double det = N * Sxx - Sx * Sx;
  return {(N * Sxy - Sx * Sy) / det, (Sy * Sxx - Sxy * Sx) / det};
}

double power_LeastSquareEstimator(const CImg<double>& P) { return powerLawFit(P).slope; }

double beta_LeastSquareEstimator(const CImg<double>& P) { return std::exp(powerLawFit(P).intercept); }

double integratedGap(double da, double db, double X) {
  const double x0 = -db / da;  // where the two lines cross
  // A crossing inside (0, X) splits the integral of |da·x + db| into two triangles.
  if (da != 0 && x0 > 0 && x0 < X)
    return -db * std::abs(db) / (2 * da) + (X + db / da) * std::abs(da * X + db) / 2;
  return std::abs(X * (db + da * X / 2));
}

CImg<double> treshold_minmax(const CImg<double>& img, double min, double max, double value) {
  CImg<double> out(img);
  // Values equal to min or max are replaced too.
  cimg_for(out, p, double) if (!(*p > min && *p < max)) *p = value;
  return out;
}
