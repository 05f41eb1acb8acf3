// Synthetic test data: random fBm motion fields drawn on the anisotropic wavelet basis and
// image pairs made by warping one image by such a field, so that the estimator can be run on
// a pair whose answer is known.
#include "Quillon.h"

#include "Quillon_diagnostics.h"
#include "Quillon_sizes.h"
#include "gasdev.h"
#include "Tessary.h"
#include "Tessary_fieldOp.h"

#include <cmath>
#include <cstdlib>
#include <ctime>

// ---- synthetic fields and image pairs ----

namespace {

// Seeds the system generator from the clock (seconds) and turns one of its values r into the
// seed handed to gasdev: −(int)(r·10000/2^31) in single precision, a value in (−10000, 0],
// which restarts gasdev's uniform source.
long clockSeed() {
  std::srand(static_cast<unsigned>(std::time(nullptr)));
  const float r = static_cast<float>(std::rand());
  return -static_cast<long>(static_cast<int>(r * 10000.0f / 2147483648.0f));
}

// Which scales the generator keeps: all of them, or the band pairs whose half-length (the norm
// of the scales their wavelets span, quillon::BandLength::Half) lies in [minS, maxS] (pixels).
struct Band {
  bool limited = false;
  double minS = 0, maxS = 0;
};

// What the generator reads of the estimator.
struct FieldModel {
  const CImg<double>& UV;  // W×H×2 size model of the field (and its initial content)
  const CImg<double>& cU;  // H×W coefficient image: its size
  const Daubechies& wav;   // the filter bank of the synthesis
  int nDecomp;             // decomposition levels
  int n0w, n0h;            // log2 W, log2 H
  bool divFree;            // project the field onto divergence-free fields
};

// Standard normal coefficients of both field components in the coefficient layout (H wide,
// W high, 2 planes), drawn from gasdev(seed) plane by plane in storage order; outside the band
// they are 0, and the first one (the coarsest approximation: the mean motion) is 0.
CImg<double> drawCoefficients(const FieldModel& m, Band band, long* seed) {
  CImg<double> cUV(m.cU.width(), m.cU.height(), 2, 1, 0.0);
  for (double& v : cUV) v = static_cast<double>(gasdev(seed));
  if (band.limited) {
    // Column i runs along the field's y axis, row j along its x axis.
    cimg_forXYZ(cUV, i, j, p) {
      const int sx = quillon::bandOfIndex(j), sy = quillon::bandOfIndex(i);
      if (!quillon::bandSelected(m.n0w, m.n0h, sx, sy, quillon::BandLength::Half, band.minS,
                                 band.maxS))
        cUV(i, j, p) = 0;
    }
  }
  cUV(0, 0, 0) = cUV(0, 0, 1) = 0;
  return cUV;
}

// The field of the coefficients cUV: each plane synthesised (orthonormal synthesis times
// W·H), both given the spectral slope of the fractional order zetaGen (and projected when
// divergence-free), scaled by cc/(W·H). Also leaves the coefficients, scaled the same way,
// in thetaReal (its top-left block, as many planes as it has).
CImg<double> fieldOfCoefficients(const FieldModel& m, const CImg<double>& cUV, double zetaGen,
                                 double cc, CImg<double>& thetaReal) {
  const int W = m.UV.width(), H = m.UV.height();
  const double WH = static_cast<double>(W) * H;
  CImg<double> field(m.UV);
  for (int p = 0; p < 2; ++p) {
    int level = m.nDecomp;
    const CImg<double> plane =
        m.wav.anisCompose2D(cUV.get_shared_slice(p), level, true) * std::sqrt(WH);
    field.draw_image(0, 0, p, 0, plane);
  }
  field = fracDerivOrInt(field, zetaGen, m.divFree);
  field *= cc / WH;

  cimg_forXYZ(thetaReal, x, y, p) {
    if (x < cUV.width() && y < cUV.height() && p < cUV.depth())
      thetaReal(x, y, p) = cUV(x, y, p) / (H * static_cast<double>(W)) * cc;
  }

  return field;
}

CImg<double> generateField(const FieldModel& m, Band band, double zetaGen, double cc,
                           long* seed, CImg<double>& thetaReal) {
  const CImg<double> cUV = drawCoefficients(m, band, seed);
  return fieldOfCoefficients(m, cUV, zetaGen, cc, thetaReal);
}

}  // namespace

CImg<double> WavOpticalFlow::generatorUVFracDivFree(double zetaGen, double cc, double minS,
                                                     double maxS) {
  long seed = clockSeed();
  const FieldModel m{UV, cU, wav, nDecomp, n0w, n0h, divFree};
  const CImg<double> field =
      generateField(m, Band{true, minS, maxS}, zetaGen, cc, &seed, thetaReal);
  quillon::diagnostics::syntheticField(field);
  return field;
}

CImg<double> WavOpticalFlow::generatorUVFracDivFree(double zetaGen, double cc) {
  long seed = clockSeed();
  const FieldModel m{UV, cU, wav, nDecomp, n0w, n0h, divFree};
  const CImg<double> field = generateField(m, Band{}, zetaGen, cc, &seed, thetaReal);
  quillon::diagnostics::syntheticField(field);
  return field;
}

CImg<double> WavOpticalFlow::generatorUVFracDivFree(double zetaGen) {
  return generatorUVFracDivFree(zetaGen, c);
}

CImg<double> WavOpticalFlow::generatorUVFracDivFree() { return generatorUVFracDivFree(zeta, c); }

CImgList<double> WavOpticalFlow::deformAndReturnImByUVFracDivFree(bool fourier, double zetaGen,
                                                                  double cc, double minS,
                                                                  double maxS,
                                                                  double sigNoise) {
  // One seeding for the whole deformation: the image noise continues the stream that drew the
  // field, so it never repeats the field's deviates (two seedings in the same clock second
  // would restart the same sequence and tie the noise to the motion).
  long seed = clockSeed();
  CImg<double> tmpUV;
  if (fourier) {
    // The Fourier sampler draws from a fixed seed of its own; the noise stream then starts at
    // the clock seed.
    tmpUV.assign(I1.width(), I1.height(), 2, 1, 0.0);
    fourierBrownianSampling(tmpUV, zetaGen, minS, maxS, divFree);
    tmpUV *= cc;
  } else {
    const FieldModel m{UV, cU, wav, nDecomp, n0w, n0h, divFree};
    const Band band = maxS != 0 ? Band{true, minS, maxS} : Band{};
    tmpUV = generateField(m, band, zetaGen, cc, &seed, thetaReal);
  }
  UVreal = tmpUV;

  // I0(x, y) = I1(x + U, y + V): the relation the estimator inverts; positions clamped.
  constexpr int kCubic = 3, kClamp = 0;
  Recal_spline(I0, I1, tmpUV, kCubic, kClamp);

  // Each image gets half the noise variance, so that their difference has stdev sigNoise.
  const double facNoise = sigNoise / std::sqrt(2.0);
  for (int y = 0; y < I1.height(); ++y)
    for (int x = 0; x < I1.width(); ++x) {
      I0(x, y) += static_cast<double>(gasdev(&seed)) * facNoise;
      I1(x, y) += static_cast<double>(gasdev(&seed)) * facNoise;
    }
  return CImgList<double>(tmpUV, I0, I1);
}

CImg<double> WavOpticalFlow::deformImByUVFracDivFree(bool fourier, double zetaGen, double cc,
                                                     double minS, double maxS) {
  return deformAndReturnImByUVFracDivFree(fourier, zetaGen, cc, minS, maxS, 0)[0];
}

CImg<double> WavOpticalFlow::deformImByUVFracDivFree(double zetaGen, double cc) {
  return deformImByUVFracDivFree(false, zetaGen, cc, 0, 0);
}

CImg<double> WavOpticalFlow::deformImByUVFracDivFree(double zetaGen) {
  return deformImByUVFracDivFree(false, zetaGen, c, 0, 0);
}

CImg<double> WavOpticalFlow::deformImByUVFracDivFree() {
  return deformImByUVFracDivFree(false, zeta, c, 0, 0);
}

// ---- end of synthetic fields and image pairs ----
