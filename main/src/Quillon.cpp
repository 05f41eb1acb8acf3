#include "Quillon.h"

#include "Quillon_evalWork.h"
#include "Quillon_regulTypes.h"
#include "Quillon_sizes.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <limits>
#include <utility>

// ---- object, input preparation and settings summary ----

namespace {

using quillon::nextPow2;
using quillon::pow2;

// Value (x, y, z, c) of im, or 0 where im has no such value: inputs of another size than
// the first image are never read outside their own bounds.
double valueOrZero(const CImg<double>& im, int x, int y, int z = 0, int c = 0) {
  return (x < im.width() && y < im.height() && z < im.depth() && c < im.spectrum())
             ? im(x, y, z, c)
             : 0.0;
}

// The mask with every pixel's vector of channel values divided by its length (0 stays 0):
// a one-channel mask becomes +1 where positive, −1 where negative, 0 elsewhere.
CImg<double> unitMask(const CImg<double>& mask) {
  CImg<double> unit(mask);
  cimg_forXYZ(unit, x, y, z) {
    double norm2 = 0;
    cimg_forC(unit, c) norm2 += unit(x, y, z, c) * unit(x, y, z, c);
    if (norm2 > 0) {
      const double norm = std::sqrt(norm2);
      cimg_forC(unit, c) unit(x, y, z, c) /= norm;
    }
  }
  return unit;
}

// Smallest and largest value of im (times mask, value by value, when weighted); values
// the mask lacks count as 0.
std::pair<double, double> weightedRange(const CImg<double>& im, const CImg<double>* mask) {
  double lo = std::numeric_limits<double>::infinity();
  double hi = -lo;
  cimg_forXYZC(im, x, y, z, c) {
    const double v = mask ? im(x, y, z, c) * valueOrZero(*mask, x, y, z, c) : im(x, y, z, c);
    lo = std::min(lo, v);
    hi = std::max(hi, v);
  }
  return {lo, hi};
}

}  // namespace

void WavOpticalFlow::setUp(int nD, int nE, int nI, int planes, bool withThetaReal) {
  dimW = I0.width();
  dimH = I0.height();
  nDecomp = nD;
  nEstim = nE;
  nInit = nI;
  currentLvl = 0;

  UV.assign(dimW, dimH, 2, 1, 0.0);
  cU.assign(dimH, dimW, 1, 1, 0.0);  // transposed: H wide, W high
  if (planes == 2) cV.assign(dimH, dimW, 1, 1, 0.0);

  if (nEstim > nDecomp) {
    std::cout << "\t /!\\ Impossible estimation requested (" << nEstim << "), corrected to "
              << nDecomp << "(full resolution estimation)" << std::endl;
    nEstim = nDecomp;
  } else if (nEstim < 0) {
    std::cout << "\t /!\\ Impossible estimation requested (" << nEstim
              << " levels), corrected to " << 0 << "(coarse only)" << std::endl;
    nEstim = 0;
  }
  // The first guess fills theta up to level nInit: it cannot go beyond the estimated
  // levels, whose coefficients are all that theta holds.
  if (nInit > nEstim) {
    std::cout << "\t /!\\ Impossible initialisation requested (" << nInit
              << " levels), corrected to " << nEstim << "(estimated levels)" << std::endl;
    nInit = nEstim;
  } else if (nInit < 0) {
    std::cout << "\t /!\\ Impossible initialisation requested (" << nInit
              << " levels), corrected to " << 0 << "(coarse only)" << std::endl;
    nInit = 0;
  }

  // A mask of ones weights nothing; an empty mask already means no weighting.
  if (!Mask.is_empty() && Mask.min() == 1 && Mask.max() == 1) Mask.assign();

  n0w = quillon::log2Floor(dimW);
  n0h = quillon::log2Floor(dimH);
  n0 = std::min(n0w, n0h);
  nTotCoeff = pow2(n0h + n0w + 2 * (nEstim - nDecomp));

  theta.assign(pow2(n0h + nEstim - nDecomp), pow2(n0w + nEstim - nDecomp), planes, 1, 0.0);
  if (withThetaReal) thetaReal.assign(theta.width(), theta.height(), planes, 1, 0.0);
  work = std::make_unique<EvalWork>();
}

WavOpticalFlow::WavOpticalFlow(CImg<double> Im0, CImg<double> Im1, CImg<double> ImMask,
                               CImg<double> ImUVreal, int nD, int nE, int nI, int nM, int wT,
                               double sig, int reg, double g, double z, double zIn, bool frac,
                               bool div0, bool per, double minPwr, double maxPwr,
                               double c_stdev, double t, bool app, std::string coeffDir_)
    : I0(std::move(Im0)),
      I1(std::move(Im1)),
      UVreal(std::move(ImUVreal)),
      Mask(std::move(ImMask)),
      wav(nM, wT),
      regul(reg),
      gamma(g),
      MaxPwrRange(maxPwr),
      MinPwrRange(minPwr),
      sigma(sig),
      zeta(z),
      zetaIn(zIn),
      divFree(div0),
      periodic(per),
      fraction(frac),
      c(c_stdev),
      tau(t),
      approx(app),
      coeffDir(std::move(coeffDir_)),
      road(frac ? (div0 ? Road::FractionalLeray : Road::Fractional)
                : (div0 ? Road::DivergenceFree : Road::Standard)) {
  alpha = g;
  setUp(nD, nE, nI, frac ? 2 : 1, true);
}

WavOpticalFlow::WavOpticalFlow(CImg<double> Im0, CImg<double> Im1, CImg<double> ImMask,
                               int nD, int nE, int nI, int nM, int wT, double sig, int reg,
                               double a, bool per, std::string coeffDir_)
    : I0(std::move(Im0)),
      I1(std::move(Im1)),
      Mask(std::move(ImMask)),
      wav(nM, wT),
      regul(reg),
      gamma(a),
      sigma(sig),
      divFree(false),
      periodic(per),
      fraction(false),
      coeffDir(std::move(coeffDir_)) {
  alpha = a;
  setUp(nD, nE, nI, 2, false);
}

WavOpticalFlow::~WavOpticalFlow() {
  std::cout << "=> WavOpticalFlow object killed ..." << std::endl;
}

void WavOpticalFlow::info(bool disp) {
  const char* const dashes = "----------------------------------";
  std::cout << dashes << std::endl;
  std::cout << "dimensions: " << dimW << "x" << dimH << std::endl;
  std::cout << "niveaux d'approximation original:" << n0w << "x" << n0h << std::endl;
  std::cout << "niveaux de decomposition: " << nDecomp << std::endl;
  std::cout << "niveaux estimes: " << nEstim << std::endl;
  std::cout << "sigma: " << sigma << std::endl;
  std::cout << "wavelet: ";
  wav.info(false);
  std::cout << "divergence-free basis: " << (divFree ? 1 : 0) << std::endl;
  std::cout << "regularisation: ";
  if (const quillon::RegulariserType* type = quillon::regulariserType(regul))
    std::cout << type->label << std::endl;
  else if (regul == -1)
    std::cout << "none" << std::endl;
  else if (regul == 0)
    std::cout << std::endl;
  // Other types have no label: the next item continues the line.
  // Types without a label (above 6) still show their weight, on the regularisation line.
  if (regul >= 1) std::cout << "gamma: " << gamma << std::endl;
  std::cout << "border condition: " << (periodic ? "periodic" : "Neumann-0") << std::endl;
  std::cout << dashes << std::endl;
  if (disp) {
    CImgList<double> shown(I0, I1, I1 - I0);
    shown.display();
  }
}

void WavOpticalFlow::prepareInputImg(CImg<double> I0in, CImg<double> I1in,
                                     const CImg<double>& Bgin, const CImg<double>& Maskin,
                                     const CImg<double>& UV0in, const CImg<double>& UVTin,
                                     CImg<double>& I0out, CImg<double>& I1out,
                                     CImg<double>& Maskout, CImg<double>& UV0out,
                                     CImg<double>& UVTout, int& Ox, int& Oy) {
  const int w = I0in.width(), h = I0in.height();
  // Every later step needs one square frame: both axes take the larger power of two.
  const int D = static_cast<int>(std::max(nextPow2(w), nextPow2(h)));
  Ox = (D - w) / 2;  // an odd difference leaves the extra column on the right
  Oy = (D - h) / 2;  // and the extra row at the bottom

  const unsigned long n = I0in.size();
  // Says in plain words how an input of another size than the first image is read.
  const auto explain = [w, h](const CImg<double>& im, const char* what, const char* values) {
    if (im.width() == w && im.height() == h) return;
    std::cout << "\t/!\\ The " << what << " is " << im.width() << "x" << im.height()
              << " but the first image is " << w << "x" << h << ": it is read within the first "
              << "image's frame from the top-left corner, its " << values
              << " outside that frame are left out and the missing ones are 0." << std::endl;
  };
  if (I1in.size() != n) std::cout << "Haaaaaaaaaaaaaaaa I !!!" << std::endl;
  explain(I1in, "second image", "pixels");
  if (!Maskin.is_empty() && Maskin.size() != n)
    std::cout << "Haaaaaaaaaaaaaaaa M !!!" << std::endl;
  if (!Maskin.is_empty()) explain(Maskin, "mask", "pixels");
  if (!UV0in.is_empty() && (unsigned long)UV0in.width() * UV0in.height() != n)
    std::cout << "Haaaaaaaaaaaaaaaa UV0 !!!" << std::endl;
  if (!UV0in.is_empty()) explain(UV0in, "first-guess field", "vectors");
  if (!UVTin.is_empty() && (unsigned long)UVTin.width() * UVTin.height() != n)
    std::cout << "Haaaaaaaaaaaaaaaa UVtrue !!!" << std::endl;
  if (!UVTin.is_empty()) explain(UVTin, "ground-truth field", "vectors");

  I0out.assign(D, D, 1, 1, 0.0);
  I1out.assign(D, D, 1, 1, 0.0);
  Maskout.assign(D, D, 1, 1, 0.0);
  if (!UV0in.is_empty()) UV0out.assign(D, D, 2, 1, 0.0);
  if (!UVTin.is_empty()) UVTout.assign(D, D, 2, 1, 0.0);

  if (!Bgin.is_empty()) {
    cimg_forXYZC(I0in, x, y, z, ch) I0in(x, y, z, ch) -= valueOrZero(Bgin, x, y, z, ch);
    cimg_forXYZC(I1in, x, y, z, ch) I1in(x, y, z, ch) -= valueOrZero(Bgin, x, y, z, ch);
  }

  // Joint intensity range of the two images, over the mask when there is one (pixels
  // outside it take part as zeros).
  const CImg<double> tempMask = Maskin.is_empty() ? CImg<double>() : unitMask(Maskin);
  const CImg<double>* weight = Maskin.is_empty() ? nullptr : &tempMask;
  const auto r0 = weightedRange(I0in, weight);
  const auto r1 = weightedRange(I1in, weight);
  double minVal = std::min(r0.first, r1.first);
  double maxVal = std::max(r0.second, r1.second);
  if (!(minVal <= maxVal)) minVal = maxVal = 0;  // no values at all
  double s = 1;
  if (maxVal != minVal) {
    s = 1 / (maxVal - minVal);
  } else {
    // Nothing to stretch: shift to 0 and keep the scale rather than divide by zero.
    std::cout << "\t /!\\ Both images hold the single value " << minVal
              << ": shifted to 0 and not scaled." << std::endl;
  }

  // What an input lacks within the first image's frame stays 0, like the padding.
  const bool withUV0 = !UV0in.is_empty(), withUVT = !UVTin.is_empty();
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int X = Ox + x, Y = Oy + y;
      I0out(X, Y) = (I0in(x, y) - minVal) * s;
      if (x < I1in.width() && y < I1in.height()) I1out(X, Y) = (I1in(x, y) - minVal) * s;
      Maskout(X, Y) = weight ? valueOrZero(tempMask, x, y) : 1.0;
      for (int z = 0; z < 2; ++z) {
        if (withUV0) UV0out(X, Y, z) = valueOrZero(UV0in, x, y, z);
        if (withUVT) UVTout(X, Y, z) = valueOrZero(UVTin, x, y, z);
      }
    }
}

// ---- end of object, input preparation and settings summary ----
