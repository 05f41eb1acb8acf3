// WavOpticalFlow: input preparation, construction, level clamps and the settings summary.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "Quillon.h"
#include "estimator_test_util.h"

namespace {

// Opens the protected members to the tests.
class Probe : public WavOpticalFlow {
 public:
  using WavOpticalFlow::WavOpticalFlow;
  // Each accessor returns a protected member of WavOpticalFlow by reference, without copying it.
  const CImg<double>& mask() const { return Mask; }
  const CImg<double>& uvReal() const { return UVreal; }
  const CImg<double>& uv() const { return UV; }
  const CImg<double>& coeffU() const { return cU; }
  const CImg<double>& coeffV() const { return cV; }
  const CImg<double>& coeffs() const { return theta; }
  const CImg<double>& coeffsReal() const { return thetaReal; }
  int levels() const { return nDecomp; }
  int estimated() const { return nEstim; }
  int initialised() const { return nInit; }
  int minLevel() const { return n0; }
  int widthLevel() const { return n0w; }
  int heightLevel() const { return n0h; }
  int totalCoeffs() const { return nTotCoeff; }
  bool isPeriodic() const { return periodic; }
  bool isDivFree() const { return divFree; }
  bool isFractional() const { return fraction; }
  // The Leray projection counts as on only when road is FractionalLeray; StoresFollowTheBasis
  // expects this for the fractional, divergence-free case.
  bool projects() const { return road == Road::FractionalLeray; }
  double weight() const { return gamma; }
  double order() const { return zeta; }
  const std::string& coefDir() const { return coeffDir; }
  int moments() const { return wav.get_nMoments(); }
};

// The padded outputs of prepareInputImg and what it printed.
struct Prepared {
  CImg<double> I0, I1, Mask, UV0, UVT;
  // −1 is a sentinel, so any offset that prepareInputImg leaves unwritten shows up.
  int Ox = -1, Oy = -1;
  std::string out;
};

// Captures everything prepareInputImg prints. In the call, background comes before mask, unlike
// the order in this helper's parameters.
Prepared prepare(const CImg<double>& I0, const CImg<double>& I1,
                 const CImg<double>& mask = CImg<double>(),
                 const CImg<double>& UV0 = CImg<double>(),
                 const CImg<double>& UVT = CImg<double>(),
                 const CImg<double>& background = CImg<double>()) {
  Prepared p;
  testing::internal::CaptureStdout();
  WavOpticalFlow::prepareInputImg(I0, I1, background, mask, UV0, UVT, p.I0, p.I1, p.Mask, p.UV0,
                                  p.UVT, p.Ox, p.Oy);
  p.out = testing::internal::GetCapturedStdout();
  return p;
}

// An image whose values run from lo to hi over its pixels.
CImg<double> ramp(int w, int h, double lo, double hi) {
  CImg<double> im(w, h, 1, 1);
  // Dividing by max(1, w*h − 1) puts lo on the first pixel and hi on the last without dividing by
  // 0 for a 1×1 image. For example, ramp(2, 2, 0, 1) gives 0, 1/3, 2/3 and 1.
  const double n = std::max(1, w * h - 1);
  cimg_forXY(im, x, y) im(x, y) = lo + (hi - lo) * (x + w * y) / n;
  return im;
}

// True when im is 1 exactly on the w×h frame at (ox, oy) and 0 elsewhere.
bool marksFrame(const CImg<double>& im, int ox, int oy, int w, int h) {
  cimg_forXY(im, x, y) {
    const bool inside = x >= ox && x < ox + w && y >= oy && y < oy + h;
    if (im(x, y) != (inside ? 1.0 : 0.0)) return false;
  }
  return true;
}

// A full-constructor object on a D×D pair with the given mask and levels.
Probe* full(int D, const CImg<double>& mask, int nD, int nE, int nI = 0, bool frac = false,
            bool div0 = true, std::string* out = nullptr) {
  testutil::EstimatorSpec s;
  s.I0 = ramp(D, D, 0, 1);
  s.I1 = ramp(D, D, 1, 0);
  s.mask = mask;
  s.levels = nD;
  s.estimated = nE;
  s.initialised = nI;
  s.sigma = 0.5;
  s.weight = 0.25;
  s.fractional = frac;
  s.divFree = div0;
  s.coefDir = "coefs/";
  return s.build<Probe>(out);
}

std::string infoOf(WavOpticalFlow& flow) {
  testing::internal::CaptureStdout();
  // Captures the summary that info(false) prints to stdout.
  flow.info(false);
  return testing::internal::GetCapturedStdout();
}

}  // namespace

TEST(PrepareInputImg, PadsToASquarePowerOfTwoCentred) {
  const struct {
    int w, h;      // input frame
    int D;         // padded side
    int Ox, Oy;
  } cases[] = {
      {256, 256, 256, 0, 0}, {200, 200, 256, 28, 28}, {255, 255, 256, 0, 0},
      {40, 24, 64, 12, 20},  // unequal padded sides: both take the larger
      {24, 40, 64, 20, 12},   {5, 3, 8, 1, 2},        {1, 1, 1, 0, 0},
  };
  for (const auto& c : cases) {
    const Prepared p = prepare(ramp(c.w, c.h, 0, 1), ramp(c.w, c.h, 1, 0));
    const std::string name = std::to_string(c.w) + "x" + std::to_string(c.h);
    EXPECT_EQ(p.Ox, c.Ox) << name;
    EXPECT_EQ(p.Oy, c.Oy) << name;
    for (const CImg<double>* im : {&p.I0, &p.I1, &p.Mask}) {
      EXPECT_EQ(im->width(), c.D) << name;
      EXPECT_EQ(im->height(), c.D) << name;
      EXPECT_EQ(im->depth(), 1) << name;
    }
    EXPECT_TRUE(marksFrame(p.Mask, c.Ox, c.Oy, c.w, c.h)) << name;
    // The first pixel of the frame holds the joint minimum, the padding 0.
    if (c.w * c.h > 1) {
      // The ramps already span 0 to 1 together, so the joint mapping leaves the last pixels at 0
      // and 1 unchanged.
      EXPECT_EQ(p.I1(c.Ox + c.w - 1, c.Oy + c.h - 1), 0.0) << name;
      EXPECT_EQ(p.I0(c.Ox + c.w - 1, c.Oy + c.h - 1), 1.0) << name;
    }
    // The padding is 0, so the frame's sum must equal the sum of the whole padded image.
    EXPECT_EQ(p.I0.get_crop(c.Ox, c.Oy, c.Ox + c.w - 1, c.Oy + c.h - 1).sum(), p.I0.sum()) << name;
    EXPECT_TRUE(p.UV0.is_empty() && p.UVT.is_empty()) << name;
    EXPECT_EQ(p.out, "") << name;
  }
}

TEST(PrepareInputImg, MapsBothImagesJointlyOntoTheUnitRange) {
  CImg<double> I0(3, 2, 1, 1, 100.0), I1(3, 2, 1, 1, 100.0);
  I0(0, 0) = 50;
  I1(2, 1) = 150;
  // The joint range is 50 to 150, so 100 maps to 0.5. The 3×2 frame sits in a 4×4 square at Ox =
  // 0, Oy = 1, so I0(0, 0) moves to (0, 1).
  const Prepared p = prepare(I0, I1);
  EXPECT_EQ(p.Ox, 0);
  EXPECT_EQ(p.Oy, 1);
  EXPECT_DOUBLE_EQ(p.I0(0, 1), 0.0);
  EXPECT_DOUBLE_EQ(p.I0(1, 1), 0.5);
  EXPECT_DOUBLE_EQ(p.I1(0, 1), 0.5);
  EXPECT_DOUBLE_EQ(p.I1(2, 2), 1.0);
  EXPECT_EQ(p.I0(3, 1), 0.0);
  EXPECT_EQ(p.I1(0, 0), 0.0);
  EXPECT_EQ(p.I1(0, 3), 0.0);

  // A background is subtracted before the mapping.
  CImg<double> bg(3, 2, 1, 1, 0.0);
  bg(1, 1) = 50;  // 100 - 50 meets the minimum
  const Prepared q = prepare(I0, I1, CImg<double>(), CImg<double>(), CImg<double>(), bg);
  EXPECT_DOUBLE_EQ(q.I0(1, 2), 0.0);
  EXPECT_DOUBLE_EQ(q.I0(0, 1), 0.0);
  EXPECT_DOUBLE_EQ(q.I0(1, 1), 0.5);
}

TEST(PrepareInputImg, ConstantImagesAreShiftedNotDividedByZero) {
  const Prepared p = prepare(CImg<double>(4, 4, 1, 1, 7.0), CImg<double>(4, 4, 1, 1, 7.0));
  EXPECT_NE(p.out.find("/!\\"), std::string::npos) << p.out;
  cimg_forXY(p.I0, x, y) {
    EXPECT_EQ(p.I0(x, y), 0.0);
    EXPECT_EQ(p.I1(x, y), 0.0);
  }
  EXPECT_TRUE(marksFrame(p.Mask, 0, 0, 4, 4));
  // One value in both images, but not everywhere: the mapping is the usual one.
  CImg<double> I1(4, 4, 1, 1, 7.0);
  I1(2, 2) = 9;
  const Prepared q = prepare(CImg<double>(4, 4, 1, 1, 7.0), I1);
  EXPECT_EQ(q.out, "");
  EXPECT_DOUBLE_EQ(q.I1(2, 2), 1.0);
}

TEST(PrepareInputImg, MaskedRangeAndUnitMask) {
  // Outside the mask (and where it is negative) values take part as masked products.
  const CImg<double> I0(2, 1, 1, 1, 10.0, 1000.0), I1(2, 1, 1, 1, 20.0, 30.0);
  // A mask of 2 behaves like a mask of 1 because the mask is first rescaled. The products are {10,
  // 0} and {20, 0}, so the range is [0, 20] and I0(0, 0) = 10 / 20.
  for (const double m : {1.0, 2.0}) {
    const Prepared p = prepare(I0, I1, CImg<double>(2, 1, 1, 1, m, 0.0));
    EXPECT_EQ(p.I0.width(), 2);
    EXPECT_DOUBLE_EQ(p.I0(0, 0), 0.5) << m;   // range [0, 20] of the products
    EXPECT_DOUBLE_EQ(p.I0(1, 0), 50.0) << m;  // outside the mask: mapped, not clipped
    EXPECT_DOUBLE_EQ(p.I1(1, 0), 1.5) << m;
    EXPECT_EQ(p.Mask(0, 0), 1.0) << m;        // divided by its length
    EXPECT_EQ(p.Mask(1, 0), 0.0) << m;
    // A 2×1 input pads to 2×2 with Oy = (2 − 1) / 2 = 0, so row 1 is padding.
    EXPECT_EQ(p.Mask(0, 1), 0.0) << m;
  }
  // A mask of −3 rescales to −1, making the products −10 and −20 and the range [−20, 0]. The
  // original value 10 then maps to (10 + 20) / 20 = 1.5.
  const Prepared n = prepare(I0, I1, CImg<double>(2, 1, 1, 1, -3.0, 0.0));
  EXPECT_EQ(n.Mask(0, 0), -1.0);
  EXPECT_DOUBLE_EQ(n.I0(0, 0), (10.0 + 20.0) / 20.0);  // range [-20, 0]
}

TEST(PrepareInputImg, FieldsArePaddedNotScaled) {
  CImg<double> uv(6, 5, 2, 1);
  cimg_forXYZ(uv, x, y, z) uv(x, y, z) = z == 0 ? x + 0.5 : -y - 0.25;
  // 6×5 pads to 8×8 with Ox = Oy = 1. The fields are only placed in the frame; their values are
  // not remapped.
  const Prepared p = prepare(ramp(6, 5, 0, 9), ramp(6, 5, 9, 0), CImg<double>(), uv, uv * 2);
  ASSERT_EQ(p.UV0.width(), 8);
  ASSERT_EQ(p.UV0.height(), 8);
  ASSERT_EQ(p.UV0.depth(), 2);
  ASSERT_EQ(p.UVT.depth(), 2);
  EXPECT_EQ(p.Ox, 1);
  EXPECT_EQ(p.Oy, 1);
  cimg_forXYZ(p.UV0, x, y, z) {
    const bool inside = x >= 1 && x < 7 && y >= 1 && y < 6;
    const double want = inside ? uv(x - 1, y - 1, z) : 0.0;
    EXPECT_EQ(p.UV0(x, y, z), want) << x << "," << y << "," << z;
    EXPECT_EQ(p.UVT(x, y, z), 2 * want) << x << "," << y << "," << z;
  }
}

TEST(PrepareInputImg, MismatchedSizesAreReportedAndReadWithinBounds) {
  const CImg<double> I0 = ramp(4, 4, 0, 15), none;
  const struct {
    CImg<double> I1, mask, UV0, UVT;
    const char* message;
  } cases[] = {
      {ramp(4, 3, 0, 15), none, none, none,
       "Haaaaaaaaaaaaaaaa I !!!\n\t/!\\ The second image is 4x3 but the first image is 4x4: it "
       "is read within the first image's frame from the top-left corner, its pixels outside "
       "that frame are left out and the missing ones are 0.\n"},
      {ramp(6, 6, 0, 15), none, none, none,
       "Haaaaaaaaaaaaaaaa I !!!\n\t/!\\ The second image is 6x6 but the first image is 4x4"},
      {I0, CImg<double>(2, 2, 1, 1, 1.0), none, none,
       "Haaaaaaaaaaaaaaaa M !!!\n\t/!\\ The mask is 2x2 but the first image is 4x4"},
      {I0, none, CImg<double>(3, 4, 2, 1, 1.0), none,
       "Haaaaaaaaaaaaaaaa UV0 !!!\n\t/!\\ The first-guess field is 3x4 but the first image is "
       "4x4: it is read within the first image's frame from the top-left corner, its vectors"},
      {I0, none, none, CImg<double>(4, 2, 1, 1, 1.0),
       "Haaaaaaaaaaaaaaaa UVtrue !!!\n\t/!\\ The ground-truth field is 4x2 but the first image "
       "is 4x4"},
  };
  for (const auto& c : cases) {
    const Prepared p = prepare(I0, c.I1, c.mask, c.UV0, c.UVT);
    // The image library's line, then one line saying which input differs and how it is read.
    EXPECT_EQ(p.out.rfind(c.message, 0), 0u) << p.out;
    EXPECT_EQ(std::count(p.out.begin(), p.out.end(), '\n'), 2) << p.out;
    // What an input lacks stays 0 in the padded frame.
    ASSERT_EQ(p.I1.width(), 4) << c.message;
    if (c.I1.height() == 3) {
      EXPECT_EQ(p.I1.get_row(3).sum(), 0.0);
    }
    if (!c.mask.is_empty()) {
      EXPECT_TRUE(marksFrame(p.Mask, 0, 0, 2, 2)) << p.Mask.sum();
    }
    if (!c.UV0.is_empty()) {
      // A 3×4 field of ones with two planes is copied as is, which sums to 24. The rest of the 4×4
      // frame is 0.
      EXPECT_EQ(p.UV0.sum(), 3 * 4 * 2);
    }
    if (!c.UVT.is_empty()) {
      EXPECT_EQ(p.UVT.sum(), 4 * 2);  // one plane of two rows
    }
  }
  // All four at once.
  const Prepared all = prepare(I0, ramp(2, 2, 0, 1), CImg<double>(3, 3, 1, 1, 1.0),
                               CImg<double>(1, 1, 2, 1, 0.5), CImg<double>(5, 5, 2, 1, 0.5));
  // Each search starts where the last one matched, so the four messages must appear in this order.
  std::size_t at = 0;
  for (const char* line :
       {"Haaaaaaaaaaaaaaaa I !!!\n\t/!\\ The second image is 2x2",
        "Haaaaaaaaaaaaaaaa M !!!\n\t/!\\ The mask is 3x3",
        "Haaaaaaaaaaaaaaaa UV0 !!!\n\t/!\\ The first-guess field is 1x1",
        "Haaaaaaaaaaaaaaaa UVtrue !!!\n\t/!\\ The ground-truth field is 5x5"}) {
    at = all.out.find(line, at);
    ASSERT_NE(at, std::string::npos) << line << "\n" << all.out;
  }
}

TEST(WavOpticalFlowConstruction, MaskOfOnesIsDroppedPaddingMaskKept) {
  for (const int w : {256, 200}) {
    const Prepared p = prepare(ramp(w, w, 0, 1), ramp(w, w, 1, 0));
    std::string out;
    // A 256 frame needs no padding, so its all-ones mask is dropped. A 200 frame's mask marks the
    // padding and is kept. On 256×256, 8 = log2(256) levels are expected for both the
    // decomposition and the minimum levels.
    Probe* flow = full(256, p.Mask, 8, 8, 0, false, true, &out);
    EXPECT_EQ(out, "") << w;
    EXPECT_EQ(flow->mask().is_empty(), w == 256) << w;
    EXPECT_EQ(flow->levels(), 8);
    EXPECT_EQ(flow->minLevel(), 8);
    EXPECT_EQ(flow->widthLevel(), 8);
    EXPECT_EQ(flow->heightLevel(), 8);
    delete flow;
  }
  // An empty mask already means no weighting: it is kept empty, not an error.
  Probe* flow = full(8, CImg<double>(), 3, 3);
  EXPECT_TRUE(flow->mask().is_empty());
  delete flow;
}

TEST(WavOpticalFlowConstruction, StoresFollowTheBasis) {
  const CImg<double> ones(16, 16, 1, 1, 1.0);
  const CImg<double> truth(16, 16, 2, 1, 0.5);
  const struct {
    bool shortForm, frac, div0;
    int planes;       // coefficient planes of theta
    bool hasCV;       // second coefficient image allocated
    bool projects;
  } cases[] = {
      {false, false, true, 1, false, false},  // divergence-free: one stream-function plane
      {false, true, false, 2, true, false},
      {false, true, true, 2, true, true},
      {true, false, false, 2, true, false},
  };
  // Every case has 16×16 images, 4 levels and 2 estimated levels. This gives a 4×4 coefficient
  // block per plane, 16 coefficients in all, all starting at 0.
  for (const auto& c : cases) {
    testutil::EstimatorSpec s;
    s.I0 = ramp(16, 16, 0, 1);
    s.I1 = ones;
    s.mask = ones;
    s.truth = truth;
    s.levels = 4;
    s.estimated = 2;
    s.moments = 4;
    // regul 6 is used for the full form; the short form gets 1.
    s.regul = c.shortForm ? 1 : 6;
    s.weight = 0.125;
    s.fractional = c.frac;
    s.divFree = c.div0;
    s.periodic = false;
    s.pwrMin = 1.0;
    s.pwrMax = 9.0;
    s.approx = true;
    s.coefDir = "dir/";
    s.shortForm = c.shortForm;
    Probe* flow = s.build<Probe>();
    const std::string name = std::string(c.shortForm ? "short" : "full") + " frac=" +
                             std::to_string(c.frac) + " div0=" + std::to_string(c.div0);
    // Level 2 of 4 on 16×16: a 4×4 block per plane.
    EXPECT_EQ(flow->coeffs().width(), 4) << name;
    EXPECT_EQ(flow->coeffs().height(), 4) << name;
    EXPECT_EQ(flow->coeffs().depth(), c.planes) << name;
    EXPECT_EQ(flow->coeffs().sum(), 0.0) << name;
    EXPECT_EQ(flow->totalCoeffs(), 16) << name;
    EXPECT_EQ(flow->coeffsReal().is_empty(), c.shortForm) << name;
    if (!c.shortForm) {
      EXPECT_EQ(flow->coeffsReal().depth(), c.planes) << name;
    }
    EXPECT_EQ(flow->uvReal().is_empty(), c.shortForm) << name;
    EXPECT_EQ(flow->uv().depth(), 2) << name;
    EXPECT_EQ(flow->uv().sum(), 0.0) << name;
    EXPECT_EQ(flow->coeffU().width(), 16) << name;
    EXPECT_EQ(flow->coeffV().is_empty(), !c.hasCV) << name;
    EXPECT_EQ(flow->projects(), c.projects) << name;
    EXPECT_EQ(flow->isFractional(), c.frac) << name;
    EXPECT_EQ(flow->isDivFree(), c.div0) << name;
    EXPECT_FALSE(flow->isPeriodic()) << name;  // the border reaches both forms
    EXPECT_EQ(flow->coefDir(), "dir/") << name;
    EXPECT_EQ(flow->moments(), 4) << name;
    EXPECT_EQ(flow->weight(), 0.125) << name;
    EXPECT_TRUE(flow->mask().is_empty()) << name;
    delete flow;
  }
}

TEST(WavOpticalFlowConstruction, ImpossibleLevelsAreCorrected) {
  const CImg<double> ones(256, 256, 1, 1, 1.0);
  const struct {
    int nE, nI;
    int estimated, initialised;
    const char* message;
  } cases[] = {
      {9, 0, 8, 0,
       "\t /!\\ Impossible estimation requested (9), corrected to 8(full resolution estimation)\n"},
      {-3, 0, 0, 0,
       "\t /!\\ Impossible estimation requested (-3 levels), corrected to 0(coarse only)\n"},
      {8, 8, 8, 8, ""},
      {0, 0, 0, 0, ""},
      {5, 6, 5, 5,
       "\t /!\\ Impossible initialisation requested (6 levels), corrected to 5(estimated levels)\n"},
      {20, 9, 8, 8,
       "\t /!\\ Impossible estimation requested (20), corrected to 8(full resolution estimation)\n"
       "\t /!\\ Impossible initialisation requested (9 levels), corrected to 8(estimated levels)\n"},
      {3, -1, 3, 0,
       "\t /!\\ Impossible initialisation requested (-1 levels), corrected to 0(coarse only)\n"},
  };
  // With 8 levels, the estimated count is clamped to [0, 8] and then the initialised count to [0,
  // estimated]. For example, 20 becomes 8 and then 9 becomes 8, each with its own message. The
  // coefficient width is 2^estimated.
  for (const auto& c : cases) {
    std::string out;
    Probe* flow = full(256, ones, 8, c.nE, c.nI, false, true, &out);
    EXPECT_EQ(out, c.message) << c.nE << " " << c.nI;
    EXPECT_EQ(flow->estimated(), c.estimated);
    EXPECT_EQ(flow->initialised(), c.initialised);
    EXPECT_EQ(flow->coeffs().width(), 1 << c.estimated);
    delete flow;
  }
}

TEST(WavOpticalFlowConstruction, UnsupportedMomentsEndTheProcess) {
  const CImg<double> ones(8, 8, 1, 1, 1.0);
  // The process is expected to exit with code 1 when the constructor is given 3 moments.
  // EXPECT_EXIT runs the construction in a child process, so the exit does not end the test run.
  EXPECT_EXIT(WavOpticalFlow(ones, ones, ones, 3, 3, 0, 3, 1, 0.0, 1, 0.0),
              testing::ExitedWithCode(1), "");
}

TEST(WavOpticalFlowInfo, SummaryPerRegularisationType) {
  // The constructor's own output is captured and dropped, so only the text that info prints is
  // compared.
  testing::internal::CaptureStdout();
  WavOpticalFlow flow(ramp(16, 16, 0, 1), ramp(16, 16, 1, 0), CImg<double>(16, 16, 1, 1, 1.0),
                      CImg<double>(), 4, -1, 0, 10, 1, 0.0, 6, 0.0, -2.0, -3.0, false, true, true,
                      0.0, 1e6, 1.0, 0.0, false, "../vectorsNew/");
  testing::internal::GetCapturedStdout();
  const std::string dashes = "----------------------------------\n";
  // An estimation level of −1 is reported as 0 estimated levels, and regularisation 10 prints
  // "fractional regularization".
  EXPECT_EQ(infoOf(flow), dashes +
                              "dimensions: 16x16\n"
                              "niveaux d'approximation original:4x4\n"
                              "niveaux de decomposition: 4\n"
                              "niveaux estimes: 0\n"
                              "sigma: 0\n"
                              "wavelet: Coiflet, 10 vanishing moments.\n"
                              "divergence-free basis: 1\n"
                              "regularisation: fractional regularization\n"
                              "gamma: 0\n"
                              "border condition: periodic\n" +
                              dashes);

  const struct {
    int reg;
    bool periodic;
    const char* lines;  // from the regularisation line to the border line
  } cases[] = {
      {0, false, "regularisation: \nborder condition: Neumann-0\n"},
      {12, true, "regularisation: gamma: 0.5\nborder condition: periodic\n"},
      {-1, true, "regularisation: none\nborder condition: periodic\n"},
      {3, true,
       "regularisation: laplacian regularization\ngamma: 0.5\nborder condition: periodic\n"},
      {-7, true, "regularisation: border condition: periodic\n"},
  };
  for (const auto& c : cases) {
    testing::internal::CaptureStdout();
    WavOpticalFlow shortForm(ramp(8, 8, 0, 1), ramp(8, 8, 1, 0), CImg<double>(8, 8, 1, 1, 1.0), 3,
                             2, 0, 4, 1, 1.5, c.reg, 0.5, c.periodic, "");
    testing::internal::GetCapturedStdout();
    const std::string text = infoOf(shortForm);
    EXPECT_NE(text.find("sigma: 1.5\nwavelet: Coiflet, 4 vanishing moments.\n"
                        "divergence-free basis: 0\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find(std::string(c.lines) + dashes), std::string::npos) << c.reg << "\n" << text;
  }
}

TEST(WavOpticalFlowInfo, DestructorSaysSo) {
  // The message is printed when flow leaves the inner block, so it must be captured before the
  // capture ends.
  testing::internal::CaptureStdout();
  {
    const CImg<double> ones(4, 4, 1, 1, 1.0);
    WavOpticalFlow flow(ones, ones, ones, 2, 2, 0, 2, 1, 0.0, 0, 0.0);
  }
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "=> WavOpticalFlow object killed ...\n");
}
