// Daubechies: scaling functions and wavelets, interpolation, isotropic 2-D
// transforms and their views, wavelet leaders and structure functions.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "Daubechies.h"
#include "image_test_util.h"
#include "stdout_util.h"

using cimg_library::CImgArgumentException;

namespace {

using testutil::maxAbsDiff;
using testutil::randomNormalImage;
using testutil::stdoutOf;

const double kSqrt2 = 1.4142135623730951;

// Builds a one-row, single-channel image whose width is the vector's length, so the expectations
// below can be written as plain value lists.
CImg<double> row(const std::vector<double>& v) {
  CImg<double> r(static_cast<int>(v.size()), 1, 1, 1);
  for (size_t i = 0; i < v.size(); ++i) r[i] = v[i];
  return r;
}

// Fills the image in memory order, with x running fastest and then y. For example, image(2, 2, {1,
// 2, 3, 4}) gives a top row of 1, 2 and a bottom row of 3, 4. The vector must hold at least W*H
// values.
CImg<double> image(int W, int H, const std::vector<double>& v) {
  CImg<double> im(W, H, 1, 1);
  for (int i = 0; i < W * H; ++i) im[i] = v[i];
  return im;
}

// Sums a[i]*b[i] over every offset of a, so b must hold at least as many values as a. It serves
// both as an inner product and, with a == b, as a squared norm.
double dot(const CImg<double>& a, const CImg<double>& b) {
  double s = 0;
  cimg_foroff(a, i) s += a[i] * b[i];
  return s;
}

// P and type go straight to the Daubechies constructor. Only tol is read as a bound, and some
// loops leave it at 0 because they never use it.
struct Family {
  int P, type;
  double tol;  // round-trip tolerance the stored digits allow
};
// The families that the round-trip test walks through; the loosest bound is for P=10, type 1.
const std::vector<Family> kFamilies = {{1, 0, 1e-13}, {2, 0, 1e-10}, {3, 0, 1e-10},
                                       {12, 0, 1e-12}, {2, 1, 1e-10}, {10, 1, 1e-7}};

}  // namespace

// Each Haar row is scaled so that its squared samples add up to the sample count. On 8 samples at
// resolution 2, a function covers 2 samples of value 2, and 2²+2² = 8.
TEST(ScalingFunctions, HaarSamples) {
  const Daubechies haar(1, 0);
  const double r = kSqrt2;
  struct Case {
    const char* name;
    CImg<double> got, expected;
  };
  const std::vector<Case> cases = {
      {"phi(3,2,0)", haar.phi(3, 2, 0), row({2, 2, 0, 0, 0, 0, 0, 0})},
      {"psi(3,2,0)", haar.psi(3, 2, 0), row({-2, 2, 0, 0, 0, 0, 0, 0})},
      {"phi(3,2,3)", haar.phi(3, 2, 3), row({0, 0, 0, 0, 0, 0, 2, 2})},
      {"phi(3,0,0)", haar.phi(3, 0, 0), row({1, 1, 1, 1, 1, 1, 1, 1})},
      {"phi(2,2,1)", haar.phi(2, 2, 1), row({0, 2, 0, 0})},
  };
  for (const Case& c : cases) EXPECT_LT(maxAbsDiff(c.got, c.expected), 1e-14) << c.name;

  // off starts at 99 so the test can show that wFunc overwrites it; for Haar at level 1 it becomes
  // 0. func 2 is expected to give all zeros.
  for (int func : {0, 1, 2}) {
    int off = 99;
    const CImg<double> w = haar.wFunc(off, 1, func);
    const CImg<double> expected = func == 0 ? row({1, 1, 0, 0}) : func == 1 ? row({-1, 1, 0, 0}) : row({0, 0, 0, 0});
    EXPECT_EQ(off, 0) << "func " << func;
    EXPECT_LT(maxAbsDiff(w, expected), 1e-14) << "func " << func;
  }

  // The lists start with sizes 5 and 1; listWavelets is expected to resize both to exactly 2
  // entries.
  CImgList<double> Phi(5), Psi(1);
  haar.listWavelets(Phi, Psi, 2);
  ASSERT_EQ(Phi.size(), 2u);
  ASSERT_EQ(Psi.size(), 2u);
  EXPECT_LT(maxAbsDiff(Psi[0], row({-1, -1, 1, 1})), 1e-14);
  // At level 1 on 4 samples, each function covers 2 samples of ±√2, so its squared norm is 2+2 =
  // 4, the sample count.
  EXPECT_LT(maxAbsDiff(Psi[1], image(4, 2, {-r, r, 0, 0, 0, 0, -r, r})), 1e-14);
  EXPECT_LT(maxAbsDiff(Phi[0], row({1, 1, 1, 1})), 1e-14);
  EXPECT_LT(maxAbsDiff(Phi[1], image(4, 2, {r, r, 0, 0, 0, 0, r, r})), 1e-14);
}

// Checks every row of each table from listWavelets against the direct phi and psi calls, requiring
// exact equality. It also checks that each row's squared norm equals the sample count, within that
// count times tol.
TEST(ScalingFunctions, TablesHaveUnitNormRowsAndMatchPhiAndPsi) {
  for (const Family& f : {Family{2, 0, 1e-10}, Family{4, 1, 1e-9}}) {
    const Daubechies wav(f.P, f.type);
    const int nLevel = 5, dim = 1 << nLevel;
    CImgList<double> Phi, Psi;
    wav.listWavelets(Phi, Psi, nLevel);
    ASSERT_EQ(Phi.size(), 5u);
    for (int c = 0; c < nLevel; ++c) {
      ASSERT_EQ(Phi[c].width(), dim);
      ASSERT_EQ(Phi[c].height(), 1 << c);
      for (int k = 0; k < (1 << c); ++k) {
        // Row k of table c holds the k-th of the 2^c functions at resolution c, each sampled on
        // all 2^nLevel points.
        const CImg<double> ph = Phi[c].get_row(k), ps = Psi[c].get_row(k);
        EXPECT_NEAR(dot(ph, ph), dim, dim * f.tol) << "P=" << f.P << " c=" << c << " k=" << k;
        EXPECT_NEAR(dot(ps, ps), dim, dim * f.tol) << "P=" << f.P << " c=" << c << " k=" << k;
        EXPECT_EQ(maxAbsDiff(ph, wav.phi(nLevel, c, k)), 0.0);
        EXPECT_EQ(maxAbsDiff(ps, wav.psi(nLevel, c, k)), 0.0);
      }
      // Orthogonality of the wavelets of one scale to the scaling functions of that scale.
      EXPECT_NEAR(dot(Phi[c].get_row(0), Psi[c].get_row(0)), 0.0, dim * 1e-9) << "P=" << f.P << " c=" << c;
    }
  }
}

// wFunc reports the first sample's position through off; for P=2 at level 1 the test expects -2.
TEST(ScalingFunctions, CascadeSupportAndIntegrals) {
  const Daubechies d2(2, 0);
  int off = 0;
  const CImg<double> phi1 = d2.wFunc(off, 1, 0);
  EXPECT_EQ(off, -2);
  // Level 8: the scaling function integrates to 1, the wavelet to 0, both with unit norm.
  for (int func : {0, 1}) {
    // At level 8 the samples are 1/256 apart. A sum times the step therefore approximates an
    // integral, and the dot product times the step approximates the L2 norm.
    const int level = 8;
    const CImg<double> w = d2.wFunc(off, level, func);
    const double step = 1.0 / (1 << level);
    EXPECT_NEAR(w.sum() * step, func == 0 ? 1.0 : 0.0, 1e-9) << "func " << func;
    EXPECT_NEAR(dot(w, w) * step, 1.0, 1e-9) << "func " << func;
    // The sampled support is expected to end on a zero sample.
    EXPECT_EQ(w[w.width() - 1], 0.0);
  }
}

TEST(Interpolation, HaarCasesAndTheAdjointPair) {
  const Daubechies haar(1, 0);
  // The even samples copy the input and the odd ones average the two neighbours. The last odd
  // sample wraps around: (4 + 1) / 2 = 2.5.
  EXPECT_LT(maxAbsDiff(haar.interp1D(row({1, 2, 3, 4})), row({1, 1.5, 2, 2.5, 3, 3.5, 4, 2.5})), 1e-14);
  EXPECT_LT(maxAbsDiff(haar.interp2D(image(2, 2, {1, 2, 3, 4})),
                       image(4, 4, {1, 1.5, 2, 1.5, 2, 2.5, 3, 2.5, 3, 3.5, 4, 3.5, 2, 2.5, 3, 2.5})),
            1e-14);
  // Haar: average with the right, lower and lower-right neighbours (periodic),
  // the transposed form with the left, upper and upper-left ones.
  const CImg<double> im = randomNormalImage(5, 4, 1, 1);
  CImg<double> fwd(5, 4), bwd(5, 4);
  cimg_forXY(im, x, y) {
    // Adding 4 and 3 instead of subtracting 1 keeps the periodic indices non-negative before %,
    // because % of a negative number in C++ stays negative.
    const int xp = (x + 1) % 5, yp = (y + 1) % 4, xm = (x + 4) % 5, ym = (y + 3) % 4;
    fwd(x, y) = (im(x, y) + im(xp, y) + im(x, yp) + im(xp, yp)) / 4;
    bwd(x, y) = (im(x, y) + im(xm, y) + im(x, ym) + im(xm, ym)) / 4;
  }
  EXPECT_LT(maxAbsDiff(haar.diagInterp2D(im), fwd), 1e-14);
  EXPECT_LT(maxAbsDiff(haar.diagTranspInterp2D(im), bwd), 1e-14);

  // Only P and type are used here. The first check is the adjoint identity <D a, b> = <a, Dᵀ b> on
  // random images, tested to within 1e-12.
  for (const Family& f : {Family{3, 0, 0}, Family{6, 1, 0}}) {
    const Daubechies wav(f.P, f.type);
    const CImg<double> a = randomNormalImage(16, 8, 1, 2), b = randomNormalImage(16, 8, 1, 3);
    EXPECT_NEAR(dot(wav.diagInterp2D(a), b), dot(a, wav.diagTranspInterp2D(b)), 1e-12) << "P=" << f.P;
    // The even samples of the interpolation are the input's.
    const CImg<double> up = wav.interp2D(a);
    ASSERT_EQ(up.width(), 32);
    ASSERT_EQ(up.height(), 16);
    double worst = 0;
    // The even-even samples must match the input exactly, not just within a tolerance.
    cimg_forXY(a, x, y) worst = std::max(worst, std::abs(up(2 * x, 2 * y) - a(x, y)));
    EXPECT_EQ(worst, 0.0) << "P=" << f.P;
  }
}

TEST(Isotropic2D, HaarWorkedExamples) {
  const Daubechies haar(1, 0);
  // level is passed by reference because decompose2D may correct it.
  int level = 1;
  const CImgList<double> c2 = haar.decompose2D(image(2, 2, {1, 2, 3, 4}), level);
  ASSERT_EQ(c2.size(), 2u);
  // With the samples 1, 2, 3, 4, the coarse value is their sum over 2: 10 / 2 = 5.
  EXPECT_NEAR(c2[0](0, 0), 5, 1e-14);
  ASSERT_EQ(c2[1].depth(), 3);
  // The detail bands are stacked along z. Band 0 is (3 + 4 − 1 − 2) / 2 = 2, band 1 is (2 + 4 − 1
  // − 3) / 2 = 1, and band 2 is (1 − 2 − 3 + 4) / 2 = 0.
  EXPECT_NEAR(c2[1](0, 0, 0), 2, 1e-14);
  EXPECT_NEAR(c2[1](0, 0, 1), 1, 1e-14);
  EXPECT_NEAR(c2[1](0, 0, 2), 0, 1e-14);
  EXPECT_LT(maxAbsDiff(haar.iso2DWavSpectrum(c2), image(2, 2, {0, 1, 0, 2.5})), 1e-13);

  const CImgList<double> c4 = haar.decompose2D(image(4, 2, {1, 2, 3, 4, 5, 6, 7, 8}), level);
  ASSERT_EQ(c4.size(), 2u);
  // Each 2×2 block gives half its sum: (1 + 2 + 5 + 6) / 2 = 7 and (3 + 4 + 7 + 8) / 2 = 11.
  EXPECT_LT(maxAbsDiff(c4[0], image(2, 1, {7, 11})), 1e-14);
  // The detail image is 1 wide and 2 high, the transpose of the 2×1 coarse grid, with three bands
  // in depth. For example, (5 + 6 − 1 − 2) / 2 = 4 for the first block's first band.
  CImg<double> detail(1, 2, 3);
  const double bands[] = {4, 4, 1, 1, 0, 0};
  std::copy(bands, bands + 6, detail.data());
  EXPECT_LT(maxAbsDiff(c4[1], detail), 1e-14);
  // The mosaic lays the coarse values and then the three bands, in the order they appear in
  // memory, into one 4×2 image.
  EXPECT_LT(maxAbsDiff(Daubechies::regroupCoeffPyramid(c4), image(4, 2, {7, 11, 4, 4, 1, 1, 0, 0})), 1e-14);
  EXPECT_LT(maxAbsDiff(haar.compose2D(c4, 1), image(4, 2, {1, 2, 3, 4, 5, 6, 7, 8})), 1e-14);
  // A list of the coarse image alone sits in the top-left corner of a doubled mosaic.
  const CImg<double> one = Daubechies::regroupCoeffPyramid(CImgList<double>(image(2, 1, {7, 11})));
  EXPECT_EQ(maxAbsDiff(one, image(2, 4, {7, 11, 0, 0, 0, 0, 0, 0})), 0.0);
}

// The seed 10*L + W gives each level and width pair its own random image.
TEST(Isotropic2D, RoundTripsForEveryFamily) {
  for (const Family& f : kFamilies) {
    const Daubechies wav(f.P, f.type);
    for (int L : {1, 2, 3}) {
      for (int W : {16, 32}) {
        const CImg<double> x = randomNormalImage(W, 16, 1, 10 * L + W);
        int level = L;
        const CImgList<double> c = wav.decompose2D(x, level);
        ASSERT_EQ(c.size(), static_cast<unsigned>(L + 1));
        // Each level halves both sides, so the coarse image is W/2^L wide.
        EXPECT_EQ(c[0].width(), W >> L);
        EXPECT_EQ(c[1].width(), 16 >> L);  // details are stored transposed
        EXPECT_EQ(c[1].height(), W >> L);
        EXPECT_LT(maxAbsDiff(wav.compose2D(c, L), x), f.tol) << "P=" << f.P << " type=" << f.type << " L=" << L;
        // Orthonormal: the energy is kept.
        double e = 0;
        for (const CImg<double>& im : c) e += dot(im, im);
        EXPECT_NEAR(e, dot(x, x), dot(x, x) * f.tol) << "P=" << f.P << " L=" << L;

        // This checks the second coefficient layout the same way. coarseCoeff2image2D with all L
        // levels kept must rebuild the image just as coeff2image2D does.
        const CImgList<double> n = wav.image2coeff2D(x, L);
        EXPECT_LT(maxAbsDiff(wav.coeff2image2D(n, L), x), f.tol) << "P=" << f.P << " L=" << L;
        EXPECT_LT(maxAbsDiff(wav.coarseCoeff2image2D(n, L, L), x), f.tol) << "P=" << f.P << " L=" << L;
      }
    }
  }
}

TEST(Isotropic2D, CoarseSynthesisAndPartialRebuilds) {
  const Daubechies wav(3, 0);
  const CImg<double> x = randomNormalImage(16, 16, 1, 4);
  int L = 3;
  CImgList<double> c = wav.decompose2D(x, L);
  // coarseCompose2D is compose2D with zero details.
  CImgList<double> zeroDetails(c);
  // Index 0 is the coarse image, so only the entries from 1 on are zeroed.
  for (unsigned k = 1; k < zeroDetails.size(); ++k) zeroDetails[k].fill(0.0);
  EXPECT_LT(maxAbsDiff(wav.coarseCompose2D(c[0], 3), wav.compose2D(zeroDetails, 3)), 1e-12);
  // compose2D with fewer levels is the approximation at that resolution.
  int one = 1;
  // Composing 2 of the 3 levels stops one level short of full size. The result is the coarse image
  // of a one-level decomposition.
  EXPECT_LT(maxAbsDiff(wav.compose2D(c, 2), wav.decompose2D(x, one)[0]), 1e-10);
  // Rebuilding with the coarsest detail level only equals rebuilding the zeroed list.
  const CImgList<double> n = wav.image2coeff2D(x, 3);
  CImgList<double> kept(n);
  // Entries 0 and 1 are kept, which should match keeping 1 detail level in coarseCoeff2image2D.
  for (unsigned k = 2; k < kept.size(); ++k) kept[k].fill(0.0);
  EXPECT_LT(maxAbsDiff(wav.coarseCoeff2image2D(n, 3, 1), wav.coeff2image2D(kept, 3)), 1e-12);
}

TEST(Isotropic2D, LevelCorrectionMessages) {
  const Daubechies haar(1, 0);
  const CImg<double> x = randomNormalImage(8, 8, 1, 9);
  // An 8×8 image allows at most log2(8) = 3 levels, so 10 is clamped to 3 and written back through
  // the reference.
  int level = 10;
  std::string out = stdoutOf([&] { haar.decompose2D(x, level); });
  EXPECT_EQ(out, "\t /!\\ Too many decomposition requested (10), corrected to 3\n");
  EXPECT_EQ(level, 3);

  level = -2;
  CImgList<double> c;
  // A negative level becomes 0, which returns a one-entry list holding the input unchanged.
  out = stdoutOf([&] { c = haar.decompose2D(x, level); });
  EXPECT_EQ(out, "\t /!\\ Impossible decomposition requested (-2), corrected to 0\n");
  EXPECT_EQ(level, 0);
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(maxAbsDiff(c[0], x), 0.0);

  CImg<double> p;
  // This message ends with a period; the message for too many levels does not. The comparisons
  // below rely on that exact text.
  out = stdoutOf([&] { p = haar.projection2D(x, -1); });
  EXPECT_EQ(out, "\t /!\\ Impossible projection requested (-1), corrected to 0.\n");
  EXPECT_EQ(maxAbsDiff(p, x), 0.0);
  EXPECT_EQ(maxAbsDiff(haar.projection2D(x, 0), x), 0.0);
  out = stdoutOf([&] { p = haar.projection2D(x, 5); });
  EXPECT_EQ(out, "\t /!\\ Impossible projection requested (5), corrected to 3\n");
  // Projecting 8 samples by the clamped 3 levels leaves 8 >> 3 = 1 column.
  EXPECT_EQ(p.width(), 1);

  // The list form caps projection at the list's own depth, 2, rather than at the image's 3.
  const CImgList<double> n = haar.image2coeff2D(x, 2);
  out = stdoutOf([&] { haar.projection2D(n, -3); });
  EXPECT_EQ(out, "\t /!\\ Impossible projection requested (-3), corrected to 0\n");
  out = stdoutOf([&] { haar.projection2D(n, 4); });
  EXPECT_EQ(out, "\t /!\\ Impossible projection requested (4), corrected to 2\n");

  // niceView prints both corrections, first the decomposition's and then the projection's. A valid
  // level prints nothing.
  out = stdoutOf([&] { haar.niceView(x, 7); });
  EXPECT_EQ(out,
            "\t /!\\ Too many decomposition requested (7), corrected to 3\n"
            "\t /!\\ Impossible projection requested (7), corrected to 3\n");
  out = stdoutOf([&] { haar.niceView(x, -1); });
  EXPECT_EQ(out,
            "\t /!\\ Impossible decomposition requested (-1), corrected to 0\n"
            "\t /!\\ Impossible projection requested (-1), corrected to 0\n");
  EXPECT_EQ(stdoutOf([&] { haar.niceView(x, 2); }), "");
}

TEST(Projection, HaarMeansConstantsAndTheListForm) {
  const Daubechies haar(1, 0);
  const CImg<double> ramp = row({1, 2, 3, 4, 5, 6, 7, 8});
  // Each pair 1, 2 gives 0.75 = (1 + 2) / 4 in the coefficient list but 1.5 = (1 + 2) / 2 in the
  // projected samples.
  EXPECT_LT(maxAbsDiff(haar.image2coeff1D(ramp, 1)[0], row({0.75, 1.75, 2.75, 3.75})), 1e-14);
  EXPECT_LT(maxAbsDiff(haar.projection1D(ramp, 1), row({1.5, 3.5, 5.5, 7.5})), 1e-14);
  EXPECT_EQ(maxAbsDiff(haar.projection1D(ramp, 0), ramp), 0.0);

  for (const Family& f : {Family{3, 0, 1e-10}, Family{4, 1, 1e-9}}) {
    const Daubechies wav(f.P, f.type);
    // A constant projects onto the same constant, in 1-D and 2-D.
    EXPECT_LT(maxAbsDiff(wav.projection1D(CImg<double>(32, 1, 1, 1, 2.5), 2), CImg<double>(8, 1, 1, 1, 2.5)), f.tol);
    EXPECT_LT(maxAbsDiff(wav.projection2D(CImg<double>(32, 16, 1, 1, -1.5), 2), CImg<double>(8, 4, 1, 1, -1.5)),
              f.tol);
    // The list forms agree with the sample forms.
    const CImg<double> x = randomNormalImage(32, 1, 1, 21);
    const CImgList<double> c = wav.image2coeff1D(x, 3);
    EXPECT_LT(maxAbsDiff(wav.projection1D(c, 1), wav.projection1D(x, 1)), f.tol) << "P=" << f.P;
    EXPECT_LT(maxAbsDiff(wav.coeff2image1D(c, 3), x), f.tol) << "P=" << f.P;
    const CImg<double> y = randomNormalImage(16, 16, 1, 22);
    // The 2-D list form takes 3 levels of coefficients and projects by 2; it must match the direct
    // projection of the samples.
    EXPECT_LT(maxAbsDiff(wav.projection2D(wav.image2coeff2D(y, 3), 2), wav.projection2D(y, 2)), f.tol);
  }
}

TEST(Isotropic2D, NiceViewScalesEachImageToGreyLevels) {
  const Daubechies wav(2, 0);
  const CImg<double> x = randomNormalImage(16, 8, 1, 30);
  // With 2 levels on 16×8, the mosaic keeps the input size. The coarse block is 4×2 and the finest
  // detail blocks are 8×4 each.
  const CImg<double> v = wav.niceView(x, 2);
  ASSERT_EQ(v.width(), 16);
  ASSERT_EQ(v.height(), 8);
  EXPECT_GE(v.min(), 0.0);
  EXPECT_LE(v.max(), 255.0);
  // Coarse block (4 × 2) and the finest detail image (its three blocks) each span 0 … 255.
  const CImg<double> coarse = v.get_crop(0, 0, 3, 1);
  EXPECT_DOUBLE_EQ(coarse.min(), 0.0);
  EXPECT_DOUBLE_EQ(coarse.max(), 255.0);
  CImgList<double> c = wav.image2coeff2D(x, 2);
  c[0].normalize(0, 255);
  EXPECT_LT(maxAbsDiff(coarse, c[0]), 1e-12);
  // The three finest blocks, at top-right, bottom-left and bottom-right, are stacked along z and
  // checked together. They must span 0 to 255 as one set, so they are rescaled jointly rather than
  // one block at a time.
  const CImg<double> fine = CImgList<double>(v.get_crop(8, 0, 15, 3), v.get_crop(0, 4, 7, 7), v.get_crop(8, 4, 15, 7))
                                .get_append('z');
  EXPECT_DOUBLE_EQ(fine.min(), 0.0);
  EXPECT_DOUBLE_EQ(fine.max(), 255.0);
}

TEST(Leaders, OneDimensionalWorkedExample) {
  // [a, d2, d1]: the approximation does not fit the tree and is skipped by startLevel 1.
  const CImgList<double> coeffs(row({9, 9, 9, 9}), row({1, -2, 3, -4}), row({0.5, 1, -6, 2, 0, 0, 1, 1}));
  CImgList<double> map;
  CImgList<double> leaders;
  const std::string out = stdoutOf([&] { leaders = Daubechies::get_Leaders1D(coeffs, map, 1); });
  // With startLevel 1, scale 1 is the 4-entry list and scale 2 the 8-entry one. Each position at
  // scale 1 has two children at scale 2.
  EXPECT_EQ(out, "+++ scale 1\n+++ scale 2\n");
  ASSERT_EQ(leaders.size(), 2u);
  ASSERT_EQ(map.size(), 2u);
  // At scale 1, interior position 1 takes the maximum magnitude over positions 0–2 and their
  // children 0–5, which gives 6. Border positions 0 and 3 keep their own magnitudes, 1 and 4.
  EXPECT_EQ(maxAbsDiff(leaders[0], row({1, 6, 6, 4})), 0.0);
  // At the finest scale, the leader is the maximum of the three neighbours, for example max(2, 0,
  // 0) = 2 at position 4. The two border positions keep 0.5 and 1.
  EXPECT_EQ(maxAbsDiff(leaders[1], row({0.5, 6, 6, 6, 2, 1, 1, 1})), 0.0);
  EXPECT_EQ(maxAbsDiff(map[0], row({0, 1, 1, 0})), 0.0);
  // The map is 0 on the borders and at positions 4 and 5, whose coefficients are 0 with nothing
  // below them.
  EXPECT_EQ(maxAbsDiff(map[1], row({0, 1, 1, 1, 0, 0, 1, 0})), 0.0);

  // S[i][j] is the mean, over every position of scale j, of the map times the leader raised to the
  // power i − 2. For scale 1 at i = 0 that is (1/36 + 1/36) / 4 = 1/72. For scale 2 it is (3/36 +
  // 1) / 8 = 13/96.
  const Daubechies::StructFunc S = Daubechies::get_StructFunc1D(leaders, map, 2, 5);
  const double expected[5][2] = {{1.0 / 72, 13.0 / 96}, {1.0 / 12, 0.1875}, {0.5, 0.5}, {3, 2.375}, {18, 13.625}};
  ASSERT_EQ(S.size(), 5u);
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(S[i].size(), 2u);
    for (int j = 0; j < 2; ++j) EXPECT_NEAR(S[i][j], expected[i][j], 1e-15) << "q index " << i << " scale " << j;
  }

  // startLevel at the end of the list: nothing to do, nothing printed.
  EXPECT_EQ(stdoutOf([&] { leaders = Daubechies::get_Leaders1D(coeffs, map, 3); }), "");
  EXPECT_EQ(leaders.size(), 0u);
  EXPECT_EQ(map.size(), 0u);

  // The single-position operations on the magnitudes of the worked example.
  const CImgList<double> mags(row({1, 2, 3, 4}), row({0.5, 1, 6, 2, 0, 0, 1, 1}));
  // Only the children are searched, not the position itself. Position 1 of scale 0 has children 2
  // and 3 (magnitudes 6 and 2), which gives 6. Position 2 has children 4 and 5, both 0, so the
  // result is 0.
  EXPECT_EQ(Daubechies::lookBelow1D(mags, 0, 1), 6.0);
  EXPECT_EQ(Daubechies::lookBelow1D(mags, 0, 2), 0.0);
  CImgList<double> ones(row({1, 1, 1, 1}), row({1, 1, 1, 1, 1, 1, 1, 1}));
  // The neighbours 1–3 (magnitudes 2, 3, 4) and their descendants 2–7 give a leader of 6. The map
  // entry stays 1.
  EXPECT_EQ(Daubechies::findLeaders1D(mags, ones, 0, 2), 6.0);
  EXPECT_EQ(ones[0][2], 1.0);
  // An all-zero subtree below a zero coefficient vanishes even with a positive leader.
  EXPECT_EQ(Daubechies::findLeaders1D(mags, ones, 1, 4), 2.0);
  EXPECT_EQ(ones[1][4], 0.0);
}

TEST(Leaders, TwoDimensionalLeadersMatchTheirDefinition) {
  // Three detail scales of 2 × 2, 4 × 4 and 8 × 8 with three bands, some zero patches.
  CImgList<double> coeffs(CImg<double>(1, 1, 1, 1, 5.0), randomNormalImage(2, 2, 3, 1), randomNormalImage(4, 4, 3, 2),
                          randomNormalImage(8, 8, 3, 3));
  coeffs[2].get_shared_slice(1).fill(0.0);
  coeffs[3].get_shared_slice(1).fill(0.0);
  // This tiny value is below the 1e-15 zero threshold that the brute force applies. The test
  // expects its subtree to be mapped to 0 all the same.
  coeffs[3](2, 5, 1) = 1e-16;
  CImgList<double> map, leaders;
  const std::string out = stdoutOf([&] { leaders = Daubechies::get_Leaders2D(coeffs, map, 1); });
  // startLevel 1 skips the 1×1 approximation, leaving the detail scales 2×2, 4×4 and 8×8.
  EXPECT_EQ(out, "++++>> scales 1 / 2 / 3 / \n");
  ASSERT_EQ(leaders.size(), 3u);

  // Brute force: the largest magnitude over the 3 × 3 neighbourhood and everything below it.
  for (int k = 0; k < 3; ++k) {
    const CImg<double>& L = leaders[k];
    const int w = L.width(), h = L.height();
    cimg_forXYZ(L, p, q, z) {
      const double own = std::abs(coeffs[k + 1](p, q, z));
      const bool border = p == 0 || q == 0 || p == w - 1 || q == h - 1;
      double lead = 0, below = own;
      for (int d = 0; k + d < 3; ++d) {
        const CImg<double>& S = coeffs[k + 1 + d];
        cimg_forXY(S, pp, qq) {
          // Shifting right by d finds the ancestor at scale k, because each finer scale doubles
          // both sides.
          const int ap = pp >> d, aq = qq >> d;
          const double m = std::abs(S(pp, qq, z));
          if (std::abs(ap - p) <= 1 && std::abs(aq - q) <= 1) lead = std::max(lead, m);
          if (ap == p && aq == q) below = std::max(below, m);
        }
      }
      // Border positions keep their own magnitude, as in the 1-D case. Interior positions take the
      // maximum over the 3×3 neighbourhood and all of its descendants. below looks only at the
      // position's own subtree, and it decides the map.
      const double expectedLeader = border ? own : lead;
      const double expectedMap = border || below < 1e-15 ? 0 : 1;
      EXPECT_EQ(L(p, q, z), expectedLeader) << "scale " << k << " (" << p << ", " << q << ", " << z << ")";
      EXPECT_EQ(map[k](p, q, z), expectedMap) << "scale " << k << " (" << p << ", " << q << ", " << z << ")";
    }
  }

  // Structure functions of band 0 and band 1 (all of band 1 below scale 1 vanishes).
  for (int type : {0, 1}) {
    // type selects the band in depth. With nVal 3 the rows are the map-weighted means of the
    // leader to the powers −1, 0 and 1, as the checks below spell out.
    const Daubechies::StructFunc S = Daubechies::get_StructFunc2D(leaders, map, 1, 3, type);
    ASSERT_EQ(S.size(), 3u);
    for (int j = 0; j < 3; ++j) {
      double count = 0, sum = 0, inv = 0;
      const CImg<double>& L = leaders[j];
      cimg_forXY(L, x, y) if (map[j](x, y, type) != 0) {
        ++count;
        sum += L(x, y, type);
        inv += 1 / L(x, y, type);
      }
      // The divisor n counts every position of the scale, not only the mapped ones.
      const double n = L.width() * L.height();
      EXPECT_NEAR(S[0][j], inv / n, 1e-12) << "type " << type << " scale " << j;
      EXPECT_NEAR(S[1][j], count / n, 1e-15) << "type " << type << " scale " << j;
      EXPECT_NEAR(S[2][j], sum / n, 1e-12) << "type " << type << " scale " << j;
    }
  }
  // A startLevel equal to the list length prints only the header and returns an empty list.
  EXPECT_EQ(stdoutOf([&] { leaders = Daubechies::get_Leaders2D(coeffs, map, 4); }), "++++>> scales \n");
  EXPECT_EQ(leaders.size(), 0u);
}

TEST(Limits, CallsOutsideTheLimitsThrow) {
  const Daubechies haar(1, 0), d2(2, 0);
  // tree doubles its length from one scale to the next. flat does not, which makes the leader
  // functions reject it.
  const CImgList<double> tree(row({1, 2}), row({1, 2, 3, 4}));
  const CImgList<double> flat(row({1, 2}), row({1, 2}));
  CImgList<double> map(tree);
  struct Case {
    const char* name;
    std::function<void()> call;
  };
  // At resolution 2 only the indices 0–3 exist, and psi needs a resolution below the total level.
  // Haar's decomposition of 8 samples stops at 3 levels.
  const std::vector<Case> cases = {
      {"phi n too large", [&] { haar.phi(3, 2, 4); }},
      {"phi resLvl > totLvl", [&] { haar.phi(2, 3, 0); }},
      {"phi negative resLvl", [&] { haar.phi(3, -1, 0); }},
      {"psi resLvl = totLvl", [&] { haar.psi(3, 3, 0); }},
      {"wFunc level 0", [&] { int o; haar.wFunc(o, 0, 0); }},
      {"listWavelets 0", [&] { CImgList<double> a, b; haar.listWavelets(a, b, 0); }},
      {"compose2D too many levels", [&] { int l = 1; d2.compose2D(d2.decompose2D(CImg<double>(8, 8, 1, 1, 1.0), l), 2); }},
      {"compose2D mismatched detail", [&] { d2.compose2D(CImgList<double>(CImg<double>(2, 2), CImg<double>(3, 2, 3)), 1); }},
      {"decompose2D side not a multiple", [&] { int l = 3; d2.decompose2D(CImg<double>(12, 8, 1, 1, 0.0), l); }},
      {"coarseCompose2D negative", [&] { d2.coarseCompose2D(CImg<double>(2, 2, 1, 1, 0.0), -1); }},
      {"projection1D level too deep", [&] { haar.projection1D(CImg<double>(8, 1, 1, 1, 0.0), 4); }},
      {"projection1D list level", [&] { haar.projection1D(haar.image2coeff1D(CImg<double>(8, 1, 1, 1, 0.0), 2), 3); }},
      {"leaders: scales do not double", [&] { CImgList<double> m; Daubechies::get_Leaders1D(flat, m, 0); }},
      {"leaders: startLevel beyond the list", [&] { CImgList<double> m; Daubechies::get_Leaders1D(tree, m, 3); }},
      {"leaders 2-D: two bands", [&] { CImgList<double> m; Daubechies::get_Leaders2D(CImgList<double>(CImg<double>(2, 2, 2)), m, 0); }},
      {"lookBelow at the last scale", [&] { Daubechies::lookBelow1D(tree, 1, 0); }},
      {"lookBelow position outside", [&] { Daubechies::lookBelow1D(tree, 0, 2); }},
      {"findLeaders map of other shape", [&] { CImgList<double> m(row({1, 1})); Daubechies::findLeaders1D(tree, m, 0, 1); }},
      {"findLeaders2D band 3", [&] { CImgList<double> c(CImg<double>(2, 2, 3, 1, 1.0)), m(c); Daubechies::findLeaders2D(c, m, 0, 1, 1, 3); }},
      {"structure functions nVal 1", [&] { Daubechies::get_StructFunc1D(tree, map, 2, 1); }},
      {"structure functions band 3", [&] { CImgList<double> c(CImg<double>(2, 2, 3)); Daubechies::get_StructFunc2D(c, c, 2, 3, 3); }},
  };
  for (const Case& c : cases) {
    // stderr is captured and dropped so that the library's messages on each throw stay out of the
    // test log.
    testing::internal::CaptureStderr();
    EXPECT_THROW(c.call(), CImgArgumentException) << c.name;
    testing::internal::GetCapturedStderr();
  }
}
