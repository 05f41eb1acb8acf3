// Tessary: the whole frame's cross-correlation peak of an image pair, the displacement that
// carries most of the first image onto the second.
#include <algorithm>
#include <cmath>
#include <vector>

#include "Tessary.h"
#include "fftPlans.h"

namespace {

const double kTwoPi = 6.283185307179586;

// Hann taper of a run of n samples, positive on every one of them (the frame's edge samples
// are kept, faintly) and 1 in the middle.
std::vector<double> hann(int n) {
  std::vector<double> w(n);
  for (int i = 0; i < n; ++i) w[i] = 0.5 - 0.5 * std::cos(kTwoPi * (i + 0.5) / n);
  return w;
}

// Offset of the peak from the middle sample of three values, by the Gaussian through them
// (exact for a Gaussian peak, the shape of a particle's correlation), or by the parabola
// when one of them is not positive. Within (−1, 1) when the middle one is the largest.
double subSample(double left, double mid, double right) {
  if (left > 0 && mid > 0 && right > 0) {
    const double a = std::log(left), b = std::log(mid), c = std::log(right);
    const double d = a - 2 * b + c;
    if (d < 0) return std::clamp(0.5 * (a - c) / d, -1.0, 1.0);
  }
  const double d = left - 2 * mid + right;
  return d < 0 ? std::clamp(0.5 * (left - right) / d, -1.0, 1.0) : 0.0;
}

}  // namespace

CorrelationPeak crossCorrelationPeak(const CImg<double>& I0, const CImg<double>& I1,
                                     const CImg<double>& mask, double smoothing, double apart) {
  CorrelationPeak peak;
  const int W = I0.width(), H = I0.height();
  if (I0.is_empty() || !I1.is_sameXY(I0) || (!mask.is_empty() && !mask.is_sameXY(I0)) ||
      W % 2 || H % 2)
    return peak;
  // The frame: the bounding box of the pixels of weight (the padding has none).
  int x0 = W, y0 = H, x1 = -1, y1 = -1;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x)
      if (mask.is_empty() || mask(x, y) != 0) {
        x0 = std::min(x0, x);
        x1 = std::max(x1, x);
        y0 = std::min(y0, y);
        y1 = std::max(y1, y);
      }
  const int w = x1 - x0 + 1, h = y1 - y0 + 1;
  if (w < 8 || h < 8) return peak;
  // Each image, less its weighted mean, times a Hann taper over the frame: the correlation of
  // a frame that is not periodic is then not decided by its edges meeting across the border,
  // and the padding adds nothing.
  const std::vector<double> wx = hann(w), wy = hann(h);
  CImg<double> taper(W, H, 1, 1, 0.0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      taper(x0 + x, y0 + y) = wx[x] * wy[y] * (mask.is_empty() ? 1.0 : mask(x0 + x, y0 + y));
  const double weight = taper.sum();
  tessary::RealFFT& t = tessary::RealFFT::forSize(W, H);
  const CImg<double>* images[2] = {&I0, &I1};
  CImg<double> plane(W, H, 1, 1);
  for (int k = 0; k < 2; ++k) {
    const CImg<double>& im = *images[k];
    double mean = 0;
    cimg_forXY(plane, x, y) mean += taper(x, y) * im(x, y);
    mean /= weight;
    cimg_forXY(plane, x, y) plane(x, y) = taper(x, y) * (im(x, y) - mean);
    t.forward(plane.data(), k);
  }
  // The cross-power spectrum conj(F0)·F1 whitened to its phase (every frequency counts alike,
  // so a translation gives one sharp peak whatever the texture's spectrum), times a Gaussian
  // of `smoothing` pixels, which gives the peak a width that the sub-pixel fit can read and
  // keeps single noisy frequencies from deciding it.
  const int Wc = t.halfWidth();
  double* const A = t.spectrum(0);
  const double* const B = t.spectrum(1);
  const double g = 2 * M_PI * M_PI * smoothing * smoothing;
  for (int y = 0; y < H; ++y) {
    const double ky = static_cast<double>(y <= H / 2 ? y : y - H) / H;
    for (int x = 0; x < Wc; ++x) {
      const double kx = static_cast<double>(x) / W;
      double* a = A + 2 * (static_cast<long>(x) + static_cast<long>(Wc) * y);
      const double* b = B + 2 * (static_cast<long>(x) + static_cast<long>(Wc) * y);
      const double re = a[0] * b[0] + a[1] * b[1], im = a[0] * b[1] - a[1] * b[0];
      const double m = std::hypot(re, im);
      const double f = m > 0 ? std::exp(-g * (kx * kx + ky * ky)) / m : 0.0;
      a[0] = re * f;
      a[1] = im * f;
    }
  }
  // c(s) = Σ a(x)·b(x + s) at index s (mod W, H): I1 at x + s matches I0 at x.
  CImg<double> c(W, H, 1, 1);
  t.inverse(0, c.data(), 1.0 / (static_cast<double>(W) * H));
  // Displacements up to a quarter of the frame: beyond, the images share too little.
  const int rx = w / 4, ry = h / 4;
  auto at = [&](int sx, int sy) { return c((sx + W) % W, (sy + H) % H); };
  auto isLocalMax = [&](int sx, int sy) {
    const double v = at(sx, sy);
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx)
        if ((dx || dy) && at(sx + dx, sy + dy) > v) return false;
    return true;
  };
  double best = 0;
  int bx = 0, by = 0;
  for (int sy = -ry; sy <= ry; ++sy)
    for (int sx = -rx; sx <= rx; ++sx)
      if (at(sx, sy) > best && isLocalMax(sx, sy)) {
        best = at(sx, sy);
        bx = sx;
        by = sy;
      }
  // The next peak: the highest local maximum farther than `apart` from it. Nearer ones belong
  // to the same motion (the two sides of a shear layer, the spread of a vortex).
  double next = 0;
  for (int sy = -ry; sy <= ry; ++sy)
    for (int sx = -rx; sx <= rx; ++sx)
      if ((sx - bx) * (sx - bx) + (sy - by) * (sy - by) > apart * apart && at(sx, sy) > next &&
          isLocalMax(sx, sy))
        next = at(sx, sy);
  if (best <= 0) return peak;
  peak.found = true;
  peak.u = bx + subSample(at(bx - 1, by), best, at(bx + 1, by));
  peak.v = by + subSample(at(bx, by - 1), best, at(bx, by + 1));
  peak.ratio = next > 0 ? best / next : HUGE_VAL;
  // The centre of the peak's spread: the centroid of what stands above the rival within
  // `apart` of the current centre, from the peak, a few times while it still moves by more
  // than a twentieth of a pixel, held within `apart` of the peak.
  const double floorHeight = std::max(next, 0.0);
  double cu = peak.u, cv = peak.v;
  const int reach = static_cast<int>(std::ceil(apart));
  for (int pass = 0; pass < 3; ++pass) {
    double mass = 0, su = 0, sv = 0;
    const int ix = static_cast<int>(std::lround(cu)), iy = static_cast<int>(std::lround(cv));
    for (int sy = iy - reach; sy <= iy + reach; ++sy)
      for (int sx = ix - reach; sx <= ix + reach; ++sx) {
        if (std::abs(sx) > rx || std::abs(sy) > ry) continue;
        if ((sx - cu) * (sx - cu) + (sy - cv) * (sy - cv) > apart * apart) continue;
        const double excess = at(sx, sy) - floorHeight;
        if (excess <= 0) continue;
        mass += excess;
        su += excess * sx;
        sv += excess * sy;
      }
    if (mass <= 0) break;
    double nu = su / mass, nv = sv / mass;
    const double off = std::hypot(nu - peak.u, nv - peak.v);
    if (off > apart) {
      nu = peak.u + (nu - peak.u) * apart / off;
      nv = peak.v + (nv - peak.v) * apart / off;
    }
    const double moved = std::hypot(nu - cu, nv - cv);
    cu = nu;
    cv = nv;
    if (moved < 0.05) break;
  }
  peak.centreU = cu;
  peak.centreV = cv;
  return peak;
}
