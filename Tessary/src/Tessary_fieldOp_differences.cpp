// Tessary_fieldOp: finite differences and resampling.
#include "Tessary_fieldOp.h"

#include <climits>
#include <cstring>
#include <iostream>

#include "Tessary_fieldOp_shared.h"
#include "bspline.h"

using fieldop_shared::blurPlane;
using fieldop_shared::fourthOrderDifference;
using fieldop_shared::wrapIndex;
using cimg_library::CImgArgumentException;

namespace {

// Clamped border:  … 0 0 | 0 1 2 3 | 3 3 …
inline int clampIndex(int i, int n) { return i < 0 ? 0 : (i >= n ? n - 1 : i); }

// A copy of `in` smoothed plane by plane with blurPlane (sigma 0: unsmoothed).
CImg<double> smoothedCopy(const CImg<double>& in, double sigma) {
  // Passing false makes a non-shared copy, so blurring never writes through to `in` even when `in`
  // is a view.
  CImg<double> out(in, false);
  if (sigma != 0)
    cimg_forZC(out, z, c) {
      // The slice is shared, so blurPlane smooths `out` in place.
      CImg<double> plane = out.get_shared_slice(z, c);
      blurPlane(plane, sigma);
    }
  return out;
}

// Correlation of every plane of b with plane 0 of the kernel; tap (t, u) weighs
// the offset (t − kw/2, u − kh/2), rows of the kernel outer, columns inner.
CImg<double> correlate(const CImg<double>& b, const CImg<double>& filtre, bool periodic) {
  CImg<double> out(b.width(), b.height(), b.depth(), b.spectrum(), 0.0);
  // An empty image or an empty kernel yields the zero-filled, same-sized result.
  if (b.is_empty() || filtre.is_empty()) return out;
  const int W = b.width(), H = b.height(), kw = filtre.width(), kh = filtre.height();
  // For a 3-wide kernel hw = 1, so tap t = 0 reads x − 1, t = 1 reads x and t = 2 reads x + 1. An
  // even width such as 4 reads offsets −2 … 1, one more tap before the centre than after it.
  const int hw = kw / 2, hh = kh / 2;
  // Both helpers decay to the same function-pointer type, so the border rule is chosen once,
  // outside the loops.
  const auto index = periodic ? wrapIndex : clampIndex;
  cimg_forZC(b, z, c) cimg_forXY(out, x, y) {
    double sum = 0;
    for (int u = 0; u < kh; ++u) {
      const int yy = index(y + u - hh, H);
      for (int t = 0; t < kw; ++t) sum += b(index(x + t - hw, W), yy, z, c) * filtre(t, u);
    }
    out(x, y, z, c) = sum;
  }
  return out;
}

inline CImg<double> rowKernel(double a, double b, double c) { return CImg<double>(3, 1, 1, 1, a, b, c); }
inline CImg<double> columnKernel(double a, double b, double c) { return CImg<double>(1, 3, 1, 1, a, b, c); }

// Fourth-order central difference of the n (>= 4) samples f(0 … n−1) into g(0 … n−1).
// Periodic border: indices wrap. Mirror border: the two end samples get 0 and their
// neighbours use f(−1) = f(1) and f(n) = f(n − 2).
template <class Get, class Set>
void fd4Line(int n, bool periodic, Get f, Set g) {
  // Interior samples need only in-range neighbours, so the border rule matters only for the first
  // two and the last two samples. With n = 4 this loop is empty and the border code writes all
  // four.
  for (int x = 2; x <= n - 3; ++x) g(x, fourthOrderDifference(x, f));
  if (periodic) {
    const auto wrapped = [&](int i) { return f(wrapIndex(i, n)); };
    for (int x : {0, 1, n - 2, n - 1}) g(x, fourthOrderDifference(x, wrapped));
  } else {
    // Reflects about the end samples without repeating them: i = −1 reads f(1) and i = n reads f(n
    // − 2).
    const auto mirrored = [&](int i) { return f(i < 0 ? -i : (i >= n ? 2 * (n - 1) - i : i)); };
    g(0, 0.0);
    g(n - 1, 0.0);
    for (int x : {1, n - 2}) g(x, fourthOrderDifference(x, mirrored));
  }
}

// Sixth-order periodic derivative along one line of n samples spaced h apart:
// (1.5/(2h))(f₁ − f₋₁) + (−0.6/(4h))(f₂ − f₋₂) + (0.1/(6h))(f₃ − f₋₃).
template <class Get, class Set>
void fd6Line(int n, double h, Get f, Set g) {
  // These are 3/4, −3/20 and 1/60 divided by h; with h = 1/256, a1 = 192.
  const double a1 = 1.5 / (2 * h), a2 = -0.6 / (4 * h), a3 = 0.1 / (6 * h);
  for (int x = 0; x < n; ++x)
    g(x, a1 * (f(wrapIndex(x + 1, n)) - f(wrapIndex(x - 1, n))) +
             a2 * (f(wrapIndex(x + 2, n)) - f(wrapIndex(x - 2, n))) +
             a3 * (f(wrapIndex(x + 3, n)) - f(wrapIndex(x - 3, n))));
}

}  // namespace

CImg<double> Filtre_2D(const CImg<double>& b, const CImg<double>& filtre) {
  return correlate(b, filtre, false);
}

CImg<double> Filtre_2D(const CImg<double>& b, const CImg<double>& filtre, bool periodic) {
  return correlate(b, filtre, periodic);
}

// Backward difference: the row (−1, 1, 0) centred on x gives f(x) − f(x − 1). With a clamped
// border, column 0 is 0.
CImg<double> gradFD1_X(const CImg<double>& in, bool periodic) {
  return Filtre_2D(in, rowKernel(-1, 1, 0), periodic);
}

CImg<double> gradFD1_Y(const CImg<double>& in, bool periodic) {
  return Filtre_2D(in, columnKernel(-1, 1, 0), periodic);
}

// Central difference (f(x + 1) − f(x − 1))/2. With a clamped border, column 0 gives (f(1) −
// f(0))/2.
CImg<double> gradFD2_X(const CImg<double>& in, bool periodic) {
  return Filtre_2D(in, rowKernel(-0.5, 0, 0.5), periodic);
}

CImg<double> gradFD2_Y(const CImg<double>& in, bool periodic) {
  return Filtre_2D(in, columnKernel(-0.5, 0, 0.5), periodic);
}

// Smooths a copy first, so `in` is unchanged; sigma 0 differentiates the samples as they are.
CImg<double> gradFD2_X(const CImg<double>& in, double sigma, bool periodic) {
  return gradFD2_X(smoothedCopy(in, sigma), periodic);
}

CImg<double> gradFD2_Y(const CImg<double>& in, double sigma, bool periodic) {
  return gradFD2_Y(smoothedCopy(in, sigma), periodic);
}

CImg<double> gradFD4_X(const CImg<double>& in, double sigma, bool periodic) {
  if (in.width() < 4)
    throw CImgArgumentException("gradFD4_X(): the image is %d pixels wide; at least 4 are needed.",
                                in.width());
  const CImg<double> f = smoothedCopy(in, sigma);
  // Left uninitialised because, for n >= 4, fd4Line writes every sample of every line.
  CImg<double> out(in.width(), in.height(), in.depth(), in.spectrum());
  cimg_forYZC(f, y, z, c)
      fd4Line(f.width(), periodic, [&](int x) { return f(x, y, z, c); },
              [&](int x, double v) { out(x, y, z, c) = v; });
  return out;
}

CImg<double> gradFD4_Y(const CImg<double>& in, double sigma, bool periodic) {
  if (in.height() < 4)
    throw CImgArgumentException("gradFD4_Y(): the image is %d pixels high; at least 4 are needed.",
                                in.height());
  const CImg<double> f = smoothedCopy(in, sigma);
  CImg<double> out(in.width(), in.height(), in.depth(), in.spectrum());
  cimg_forXZC(f, x, z, c)
      fd4Line(f.height(), periodic, [&](int y) { return f(x, y, z, c); },
              [&](int y, double v) { out(x, y, z, c) = v; });
  return out;
}

// Each selected axis is differentiated in turn on the result of the previous pass. X and Y
// together give the mixed second derivative, and neither flag returns a copy of `in`. The borders
// are always periodic.
CImg<double> grad_5thOrder(const CImg<double>& in, bool X, bool Y) {
  CImg<double> res(in);
  if (in.is_empty()) return res;
  // A spacing of 1/width treats the image as one unit wide, and the same h is used along y even
  // when the height differs.
  const double h = 1.0 / in.width();  // one step for both axes
  if (X) {
    cimg_forYZC(in, y, z, c)
        fd6Line(in.width(), h, [&](int x) { return in(x, y, z, c); },
                [&](int x, double v) { res(x, y, z, c) = v; });
  }
  if (Y) {
    // The x-pass result is copied because fd6Line reads neighbours that the y pass would otherwise
    // already have overwritten in res.
    const CImg<double> f(res);
    cimg_forXZC(f, x, z, c)
        fd6Line(f.height(), h, [&](int y) { return f(x, y, z, c); },
                [&](int y, double v) { res(x, y, z, c) = v; });
  }
  return res;
}

CImg<double> gradFD1_X_Adj(const CImg<double>& in, bool periodic) {
  const int W = in.width();
  // With fewer than 2 columns the result is an all-zero image of the same size.
  if (W < 2) return CImg<double>(in.width(), in.height(), in.depth(), in.spectrum(), 0.0);
  // Interior x gets f(x) − f(x + 1). The two end columns are then overwritten in both border
  // modes, so [a, b, c] becomes [−b, b − c, c].
  CImg<double> res = Filtre_2D(in, rowKernel(0, 1, -1), periodic);
  cimg_forYZC(res, y, z, c) {
    res(0, y, z, c) = -in(1, y, z, c);
    res(W - 1, y, z, c) = in(W - 1, y, z, c);
  }
  return res;
}

CImg<double> gradFD1_Y_Adj(const CImg<double>& in, bool periodic) {
  const int H = in.height();
  if (H < 2) return CImg<double>(in.width(), in.height(), in.depth(), in.spectrum(), 0.0);
  CImg<double> res = Filtre_2D(in, columnKernel(0, 1, -1), periodic);
  cimg_forXZC(res, x, z, c) {
    res(x, 0, z, c) = -in(x, 1, z, c);
    res(x, H - 1, z, c) = in(x, H - 1, z, c);
  }
  return res;
}

CImg<double> Filtre1DSymSize5_Im2D_Adj(const CImg<double>& b, const CImg<double>& filtre) {
  const bool isRow = filtre.width() == 5 && filtre.height() == 1;
  const bool isColumn = filtre.width() == 1 && filtre.height() == 5;
  // Any other kernel shape prints a message and falls back to the plain clamped correlation.
  if (!isRow && !isColumn) {
    std::cout << "Error : Adj filter not implemented !" << std::endl;
    return Filtre_2D(b, filtre);
  }
  // Only the outer tap f0 enters the corrections: each end sample gains f0 times its neighbour,
  // and that neighbour loses f0 times the end sample.
  const double f0 = filtre[0];
  const int W = b.width(), H = b.height();
  CImg<double> res = Filtre_2D(b, filtre);
  // The kernel being symmetric, the adjoint differs from the correlation only
  // on the two end samples of each line (lines of 2 and 3 samples included,
  // where the corrections overlap or cancel). A single sample needs none.
  if (isRow && W >= 2) {
    cimg_forYZC(b, y, z, c) {
      res(0, y, z, c) += b(1, y, z, c) * f0;
      res(1, y, z, c) += -b(0, y, z, c) * f0;
      res(W - 1, y, z, c) += b(W - 2, y, z, c) * f0;
      res(W - 2, y, z, c) += -b(W - 1, y, z, c) * f0;
    }
  } else if (isColumn && H >= 2) {
    cimg_forXZC(b, x, z, c) {
      res(x, 0, z, c) += b(x, 1, z, c) * f0;
      res(x, 1, z, c) += -b(x, 0, z, c) * f0;
      res(x, H - 1, z, c) += b(x, H - 2, z, c) * f0;
      res(x, H - 2, z, c) += -b(x, H - 1, z, c) * f0;
    }
  }
  return res;
}

CImg<double> grad_t(const CImg<double>& in, const CImg<double>& indt, double sigma) {
  if (!in.is_sameXYZC(indt))
    throw CImgArgumentException("grad_t(): images of different sizes (%d×%d×%d×%d and %d×%d×%d×%d).",
                                in.width(), in.height(), in.depth(), in.spectrum(), indt.width(),
                                indt.height(), indt.depth(), indt.spectrum());
  // The temporal difference indt − in, smoothed with the same blur as the spatial derivatives.
  return smoothedCopy(indt - in, sigma);
}

CImg<double> decimate(const CImg<double>& in, int fac) {
  if (fac < 1) throw CImgArgumentException("decimate(): factor %d; it must be 1 or more.", fac);
  // Sizes round down and samples are kept at multiples of fac from 0. For example, W = 7 and fac =
  // 2 keep columns 0, 2 and 4.
  CImg<double> out((int)(in.width() / (double)fac), (int)(in.height() / (double)fac), in.depth(),
                   in.spectrum());
  cimg_forXYZC(out, x, y, z, c) out(x, y, z, c) = in(fac * x, fac * y, z, c);
  return out;
}

CImg<double> zeroPadSampling(const CImg<double>& in, int fac) {
  if (fac < 1)
    throw CImgArgumentException("zeroPadSampling(): factor %d; it must be 1 or more.", fac);
  // The enlarged sizes must fit an int: a wrapped product would give a small
  // image that the loop below writes far beyond.
  const long long outW = (long long)fac * in.width(), outH = (long long)fac * in.height();
  if (outW > INT_MAX || outH > INT_MAX)
    throw CImgArgumentException("zeroPadSampling(): factor %d on a %d×%d image is too large.", fac,
                                in.width(), in.height());
  // Zero-filled, so only positions at multiples of fac carry samples: fac = 2 puts in(1, 0) at (2,
  // 0) and leaves zeros at (1, 0) and (3, 0).
  CImg<double> out((int)outW, (int)outH, in.depth(), in.spectrum(), 0.0);
  cimg_forXYZC(in, x, y, z, c) out(fac * x, fac * y, z, c) = in(x, y, z, c);
  return out;
}

void projectionUV(CImg<double>& UVproj, const CImg<double>& UV, int SplineDegree) {
  const CImg<double> U = UV.get_shared_slice(0), V = UV.get_shared_slice(1);
  const int W = UV.width(), H = UV.height();
  // The output has two slices, U then V, each twice the input width and height.
  UVproj.assign(2 * W, 2 * H, 2, 1, 0.0);
  const CImg<double>* slices[2] = {&U, &V};
  for (int z = 0; z < 2; ++z) {
    // A non-shared copy, because the prefilter turns the samples into coefficients in place.
    CImg<double> coeff(*slices[z], false);
    // An unsupported degree has printed its message; the slice stays 0.
    if (SamplesToCoefficients(coeff.data(), W, H, SplineDegree) != 0) continue;
    for (int Y = 0; Y < 2 * H; ++Y)
      for (int X = 0; X < 2 * W; ++X)
        UVproj(X, Y, z) = InterpolatedValue(coeff.data(), W, H, X / 2.0, Y / 2.0, SplineDegree);
  }
}

float* CImg2float(const CImg<double>& in) {
  // Only the first W×H plane is converted; the caller owns the buffer and must free it with
  // delete[].
  const size_t n = (size_t)in.width() * in.height();
  float* out = new float[n];
  for (size_t i = 0; i < n; ++i) out[i] = (float)in[i];
  return out;
}

double* CImg2double(const CImg<double>& in) {
  const size_t n = (size_t)in.width() * in.height();
  double* out = new double[n];
  std::memcpy(out, in.data(), n * sizeof(double));
  return out;
}

CImg<double> float2CImg(int dx, int dy, const float* in) {
  CImg<double> out(dx, dy);
  // Reads dx·dy floats from `in`.
  cimg_foroff(out, i) out[i] = in[i];
  return out;
}

CImg<double> double2CImg(int dx, int dy, const double* in) { return CImg<double>(in, dx, dy); }

void Copy_f(float* im1, const float* im2, int nb_col, int nb_line) {
  // Non-positive sizes copy nothing; the two buffers must not overlap.
  if (nb_col > 0 && nb_line > 0) std::memcpy(im1, im2, (size_t)nb_col * nb_line * sizeof(float));
}

void Copy_d(double* im1, const double* im2, int nb_col, int nb_line) {
  if (nb_col > 0 && nb_line > 0) std::memcpy(im1, im2, (size_t)nb_col * nb_line * sizeof(double));
}
