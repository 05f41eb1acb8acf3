// Tessary_fieldOp: cubic-spline adjoints and sampling.
#include "Tessary_fieldOp.h"

#include <iostream>
#include <vector>

#include "bspline.h"

namespace {

// Adds the correction (Pᵀ − P)·s on the first and last 8 entries of a line of
// N (>= 16) cubic coefficients `line` = P·s, so that those entries become Pᵀ·s.
void correctLineEnds(std::vector<double>& line, const std::vector<double>& s,
                     const CImg<double>& D) {
  const int N = (int)line.size();
  for (int n = 0; n < N; ++n)
    for (int k = 0; k < 8; ++k) {
      line[k] += s[n] * D(n, k);
      line[N - 1 - k] += s[n] * D(n, N - 1 - k);
    }
}

}  // namespace

// Builds P column by column: column x is SamplesToCoefficients (degree 3) applied in place to the
// unit vector at x, so res(x, y) = P[y][x]. A width of 0 or less gives an empty image.
CImg<double> DforAdjointCubicSpline(int width) {
  if (width <= 0) return CImg<double>();
  CImg<double> res(width, width, 1, 1, 0.0), element(width, 1, 1, 1, 0.0);
  for (int x = 0; x < width; ++x) {
    element.fill(0.0);
    element(x) = 1;
    SamplesToCoefficients(element.data(), width, 1, 3);
    for (int y = 0; y < width; ++y) res(x, y) = element(y);  // res(x, y) = P[y][x]
  }
  // Entry (n, k) of the difference is P[n][k] − P[k][n], that is (Pᵀ − P)[k][n]. correctLineEnds
  // reads it as D(n, k) and sums s[n]·D(n, k) over n into entry k.
  return res.get_transpose() - res;
}

CImg<double> SamplesToCubicSplineCoefAdjoint(const CImg<double>& samples, const CImg<double>& D) {
  CImg<double> res(samples, false);
  const int W = res.width(), H = res.height();
  // Both refusals return an unchanged copy of the samples.
  if (W < 16 || H < 16) {
    std::cout << "Error: Adjoint cubic spline transform not defined for image of size smaller "
                 "than 16 x 16 pixels"
              << std::endl;
    return res;
  }
  // One correction image serves rows and columns: it must be built for the side.
  if (W != H || D.width() != W || D.height() != W) {
    std::cout << "Error: Adjoint cubic spline transform needs a square image and the correction "
                 "image of its size (image "
              << W << " x " << H << ", correction " << D.width() << " x " << D.height() << ")"
              << std::endl;
    return res;
  }
  const int N = W;
  std::vector<double> line(N), original(N);
  // For each slice and channel, every row is transformed first, and then every column of the
  // row-transformed result.
  cimg_forZC(res, z, c) {
    cimg_forY(res, y) {
      // `original` keeps the line before SamplesToCoefficients overwrites `line` in place, because
      // the end correction needs the untransformed samples.
      cimg_forX(res, x) original[x] = line[x] = res(x, y, z, c);
      SamplesToCoefficients(line.data(), N, 1, 3);
      correctLineEnds(line, original, D);
      cimg_forX(res, x) res(x, y, z, c) = line[x];
    }
    cimg_forX(res, x) {
      cimg_forY(res, y) original[y] = line[y] = res(x, y, z, c);
      SamplesToCoefficients(line.data(), N, 1, 3);
      correctLineEnds(line, original, D);
      cimg_forY(res, y) res(x, y, z, c) = line[y];
    }
  }
  return res;
}

CImg<double> coefficientsToSamples(const CImg<double>& coeff_, int SplineDegree) {
  const CImg<double> coeff(coeff_, false);
  CImg<double> samples(coeff);
  const int W = coeff.width(), H = coeff.height();
  for (int i = 0; i < H; ++i)
    for (int j = 0; j < W; ++j)
      samples(j, i) = InterpolatedValue(coeff.data(), W, H, j, i, SplineDegree);
  return samples;
}
