// Colour tables, blends, colour codes of motion fields and colour images of
// field magnitudes.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "Tessary.h"
#include "Tessary_fieldOp.h"
#include "Tessary_visu.h"

namespace {

// One row-to-row step of the jet table, 255/63 ≈ 4.048; 32 steps make row 0's blue ≈ 129.52.
const double kStep = 255.0 / 63;

// Compares the three channels of one pixel within tol, naming the pixel on failure.
void expectColour(const CImg<double>& im, int x, int y, double r, double g, double b,
                  double tol = 1e-9) {
  EXPECT_NEAR(im(x, y, 0, 0), r, tol) << "at " << x << "," << y;
  EXPECT_NEAR(im(x, y, 0, 1), g, tol) << "at " << x << "," << y;
  EXPECT_NEAR(im(x, y, 0, 2), b, tol) << "at " << x << "," << y;
}

// Compares byte channels exactly, with no tolerance.
void expectBytes(const CImg<unsigned char>& im, int x, int y, int r, int g, int b) {
  EXPECT_EQ(im(x, y, 0, 0), r) << "at " << x << "," << y;
  EXPECT_EQ(im(x, y, 0, 1), g) << "at " << x << "," << y;
  EXPECT_EQ(im(x, y, 0, 2), b) << "at " << x << "," << y;
}

// A W×H×2 field filled with the vectors given for each pixel in raster order.
CImg<double> field(int W, int H, std::initializer_list<std::pair<double, double>> vectors) {
  // Slice 0 takes U and slice 1 takes V. Vector i goes to pixel (i % W, i / W), and pixels left
  // without a vector stay 0.
  CImg<double> uv(W, H, 2, 1, 0.0);
  int i = 0;
  for (auto [u, v] : vectors) {
    uv(i % W, i / W, 0) = u;
    uv(i % W, i / W, 1) = v;
    ++i;
  }
  return uv;
}

}  // namespace

TEST(ColourTables, JetHasFiveBands) {
  // The table is one column of 256 rows with three channels.
  const CImg<double> jet = jet_LUT256();
  ASSERT_TRUE(jet.is_sameXYZC(1, 256, 1, 3));
  struct Row {
    int r;
    double red, green, blue;
  } rows[] = {
      {0, 0, 0, 32 * kStep},    {31, 0, 0, 255},          {32, 0, 0, 255},
      {95, 0, 255, 255},        {96, 0, 255, 255},        {128, 32 * kStep, 255, 255 - 32 * kStep},
      {159, 255, 255, 0},       {160, 255, 255, 0},       {223, 255, 0, 0},
      {224, 255, 0, 0},         {255, 255 - 31 * kStep, 0, 0},
  };
  // Checks both sides of each band border and the table's two ends.
  for (const Row& row : rows) expectColour(jet, 0, row.r, row.red, row.green, row.blue);
  EXPECT_NEAR(jet(0, 0, 0, 2), 129.5238095, 1e-6);
  // Within the table exactly one channel moves, by one step, from row to row,
  // except at the four band borders, where the table holds still.
  for (int r = 1; r < 256; ++r) {
    // Counts the channels that change between row r − 1 and row r.
    int moving = 0;
    for (int c = 0; c < 3; ++c) {
      const double d = std::fabs(jet(0, r, 0, c) - jet(0, r - 1, 0, c));
      if (d > 1e-9) {
        ++moving;
        EXPECT_NEAR(d, kStep, 1e-9) << "row " << r;
      }
    }
    // These are the rows equal to the row before.
    const bool border = r == 32 || r == 96 || r == 160 || r == 224;
    // Between rows 96 and 160 red rises while blue falls, so two channels move. Row 128 = (32k,
    // 255, 255 − 32k) shows this.
    EXPECT_EQ(moving, border ? 0 : (r > 96 && r < 160 ? 2 : 1)) << "row " << r;
  }
}

TEST(ColourTables, GradientsRunBetweenTheirColours) {
  // Arguments are the start colour, then the end colour. Row 51 is 51/255 = 0.2 of the way: red 51
  // and green 255 − 51 = 204, with blue fixed at 10.
  const CImg<double> g2 = gradient2_LUT256(0, 255, 10, 255, 0, 10);
  ASSERT_TRUE(g2.is_sameXYZC(1, 256, 1, 3));
  expectColour(g2, 0, 0, 0, 255, 10);
  expectColour(g2, 0, 51, 51, 204, 10);
  expectColour(g2, 0, 255, 255, 0, 10);

  // Three colours are spread over rows 0, 127 and 255, with rows 127 and 128 both holding the
  // middle. Row 1 is 1/127 of the way to the middle (1, 2, 100/127). Row 129 is 1/127 onward (128,
  // 252, 100).
  const CImg<double> g3 = gradient3_LUT256(0, 0, 0, 127, 254, 100, 254, 0, 100);
  ASSERT_TRUE(g3.is_sameXYZC(1, 256, 1, 3));
  expectColour(g3, 0, 0, 0, 0, 0);
  expectColour(g3, 0, 1, 1, 2, 100.0 / 127);
  expectColour(g3, 0, 127, 127, 254, 100);
  expectColour(g3, 0, 128, 127, 254, 100);
  expectColour(g3, 0, 129, 128, 252, 100);
  expectColour(g3, 0, 255, 254, 0, 100);

  // Three equal colours must give a table that matches exactly, with tolerance 0.
  const CImg<double> flat = gradient3_LUT256(17, 148, 255, 17, 148, 255, 17, 148, 255);
  for (int r = 0; r < 256; ++r) expectColour(flat, 0, r, 17, 148, 255, 0);
}

TEST(HardLight, BlendsByMaskValue) {
  CImg<double> colour(4, 1, 1, 3);
  const double c[3] = {0, 100, 255};
  cimg_forXC(colour, x, k) colour(x, 0, 0, k) = c[k];
  // One mask value per pixel: 128, 255, 0 and 200.
  const CImg<double> mask(4, 1, 1, 1, 128.0, 255.0, 0.0, 200.0);
  const CImg<double> res = hardLight(colour, mask);
  ASSERT_TRUE(res.is_sameXYZC(4, 1, 1, 3));
  // The expectations fit c·m/128 for a mask m up to 128, and 255 − (255 − (2m − 256))(255 − c)/256
  // above it. For m = 200, 2m − 256 = 144.
  for (int k = 0; k < 3; ++k) {
    EXPECT_DOUBLE_EQ(res(0, 0, 0, k), c[k]);                                 // 128: unchanged
    EXPECT_DOUBLE_EQ(res(1, 0, 0, k), 255 - (255 - c[k]) / 256);              // 255: nearly white
    EXPECT_DOUBLE_EQ(res(2, 0, 0, k), 0);                                     // 0: black
    EXPECT_DOUBLE_EQ(res(3, 0, 0, k), 255 - (255 - 144) * (255 - c[k]) / 256);  // above 128
  }
  // A grey image is blended into all three channels.
  const CImg<double> grey = hardLight(CImg<double>(1, 1, 1, 1, 64.0), CImg<double>(1, 1, 1, 1, 64.0));
  // A mask of 64 falls in the lower branch: 64·64/128 = 32 in each channel.
  expectColour(grey, 0, 0, 32, 32, 32);
}

TEST(HardLight, SizeMismatchGivesZerosAndMessage) {
  testing::internal::CaptureStdout();
  // The image is 3×2 and the mask is 2×3, so the x and y sizes differ.
  const CImg<double> res = hardLight(CImg<double>(3, 2, 1, 3, 50.0), CImg<double>(2, 3, 1, 1, 50.0));
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Image and Mask (x,y) dimensions are not the same ! 0-filled image returned :(.\n");
  // The zero result keeps the colour image's size and three channels.
  ASSERT_TRUE(res.is_sameXYZC(3, 2, 1, 3));
  EXPECT_EQ(res.max(), 0);
  EXPECT_EQ(res.min(), 0);
}

TEST(MotionColorCode, HueFromDirectionSaturationFromMagnitude) {
  // right (longest), down, right at half length, zero
  const CImg<double> uv = field(4, 1, {{2, 0}, {0, 1.5}, {1, 0}, {0, 0}});
  testing::internal::CaptureStdout();
  // With 0, the printed normalisation equals the largest norm, 2.
  const CImg<double> rgb = motionColorCode(uv, 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Max velocity norm: 2\nNormalization value: 2\n");
  ASSERT_TRUE(rgb.is_sameXYZC(4, 1, 1, 3));
  // The expectations fit 255 − s·(255 − h) per channel, where s is norm over normalisation and h
  // is the hue colour. Pixel 2 has s = 0.5 and h = (255, 0, 0), giving (255, 127.5, 127.5).
  expectColour(rgb, 0, 0, 255, 0, 0);        // hue 0, full saturation
  expectColour(rgb, 1, 0, 127.5 + 0.25 * 127.5, 255, 0.25 * 255);  // hue 90, saturation 0.75
  expectColour(rgb, 2, 0, 255, 127.5, 127.5);  // half saturation
  expectColour(rgb, 3, 0, 255, 255, 255);      // white

  testing::internal::CaptureStdout();
  // A bound of 3 with a single vector of norm 3 gives s = 1, which is the pure hue colour.
  const CImg<double> fixed = motionColorCode(field(1, 1, {{0, 3}}), 3);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Max velocity norm: 3\nNormalization value: 3\n");
  expectColour(fixed, 0, 0, 127.5, 255, 0);  // straight down: hue 90
}

TEST(MotionColorCode, AllZeroFieldIsWhite) {
  testing::internal::CaptureStdout();
  // A 3×2 field with two slices and no motion.
  const CImg<double> rgb = motionColorCode(CImg<double>(3, 2, 2, 1, 0.0), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Max velocity norm: 0\nNormalization value: 0\n");
  // With zero norms every pixel is exactly white.
  cimg_forXY(rgb, x, y) expectColour(rgb, x, y, 255, 255, 255, 0);
}

TEST(Middlebury, WheelEntries) {
  // The wheel is a shared table of 55 colours laid along x.
  ASSERT_TRUE(middlebury_wheel.is_sameXYZC(55, 1, 1, 3));
  const CImg<unsigned char>& w = middlebury_wheel;
  struct Entry {
    int k, r, g, b;
  } entries[] = {{0, 255, 0, 0},   {14, 255, 238, 0}, {15, 255, 255, 0}, {16, 212, 255, 0},
                 {21, 0, 255, 0},  {24, 0, 255, 191}, {25, 0, 255, 255}, {26, 0, 231, 255},
                 {27, 0, 208, 255}, {36, 0, 0, 255},  {48, 235, 0, 255}, {49, 255, 0, 255},
                 {54, 255, 0, 42}};
  // Checks selected entries as exact bytes.
  for (const Entry& e : entries) {
    EXPECT_EQ(w(e.k, 0, 0, 0), e.r) << "entry " << e.k;
    EXPECT_EQ(w(e.k, 0, 0, 1), e.g) << "entry " << e.k;
    EXPECT_EQ(w(e.k, 0, 0, 2), e.b) << "entry " << e.k;
  }
}

TEST(Middlebury, DirectionAndMagnitude) {
  // right (longest), zero, left (longest), right at half length
  CImgList<double> flow(CImg<double>(4, 1, 1, 1, 3.0, 0.0, -3.0, 1.5),
                        CImg<double>(4, 1, 1, 1, 0.0, 0.0, 0.0, 0.0));
  // The list's first image is taken as U and its second as V.
  const CImg<unsigned char> col = map2middlebury(flow);
  ASSERT_TRUE(col.is_sameXYZC(4, 1, 1, 3));
  expectBytes(col, 0, 0, 255, 0, 0);
  // Zero motion gives white.
  expectBytes(col, 1, 0, 255, 255, 255);
  // Longest leftward motion equals wheel entry 27's colour.
  expectBytes(col, 2, 0, 0, 208, 255);
  expectBytes(col, 3, 0, 255, 127, 127);  // 255 − 0.5·255 = 127.5, truncated
}

TEST(Middlebury, AllZeroFieldIsWhite) {
  const CImgList<double> flow(CImg<double>(3, 2, 1, 1, 0.0), CImg<double>(3, 2, 1, 1, 0.0));
  const CImg<unsigned char> col = map2middlebury(flow);
  ASSERT_TRUE(col.is_sameXYZC(3, 2, 1, 3));
  // A minimum of 255 means every byte of every pixel is white.
  EXPECT_EQ(col.min(), 255);
}

TEST(Middlebury, RefusesFlowsItCannotRead) {
  // A list with one image and a list with two images of different size are both refused with an
  // argument exception.
  EXPECT_THROW(map2middlebury(CImgList<double>(CImg<double>(2, 2, 1, 1, 0.0))),
               cimg_library::CImgArgumentException);
  EXPECT_THROW(map2middlebury(CImgList<double>(CImg<double>(2, 2, 1, 1, 0.0),
                                               CImg<double>(3, 2, 1, 1, 0.0))),
               cimg_library::CImgArgumentException);
}

TEST(NormImage, ConsoleLineAndPalette) {
  // The norms are 0, 3.5 and 1.
  const CImg<double> uv = field(3, 1, {{0, 0}, {3.5, 0}, {0, -1}});
  testing::internal::CaptureStdout();
  // Called with an empty mask and a bound of 2. Norm 1 is half the bound, 0.5·255 = 127.5, giving
  // row 127.
  const CImg<double> im = normImage(uv, CImg<double>(), 2);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Norm values: [0;3.5] restricted to [0;2].\n");
  ASSERT_TRUE(im.is_sameXYZC(3, 1, 1, 3));
  expectColour(im, 0, 0, 17, 148, 255);             // row 0: blue
  expectColour(im, 1, 0, 255, 17, 83, 1e-9);        // clamped to the bound: row 255, pink
  expectColour(im, 2, 0, 255, 236, 17, 1e-9);       // half of the bound: row 127, yellow

  testing::internal::CaptureStdout();
  // A bound of 0 drops the "restricted to" part of the line.
  normImage(uv, CImg<double>(), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Norm values: [0;3.5] .\n");
}

TEST(NormImage, EqualNormsAndMask) {
  const CImg<double> uv = field(2, 2, {{3, 4}, {-5, 0}, {0, 5}, {4, -3}});
  testing::internal::CaptureStdout();
  // All four norms are 5, and equal norms map to palette row 0.
  const CImg<double> flat = normImage(uv, CImg<double>(), 0);
  // A mask of 0 removes a pixel, a negative value flips its sign.
  const CImg<double> masked = normImage(uv, CImg<double>(2, 2, 1, 1, 1.0, 0.0, 2.0, -1.0), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Norm values: [5;5] .\nNorm values: [-5;5] .\n");
  cimg_forXY(flat, x, y) expectColour(flat, x, y, 17, 148, 255);
  expectColour(masked, 0, 0, 255, 17, 83, 1e-9);   // 5: top
  expectColour(masked, 1, 0, 255, 236, 17, 1e-9);  // 0: middle
  expectColour(masked, 1, 1, 17, 148, 255);        // −5: bottom
  // A mask whose size differs from the field is refused with an argument exception.
  EXPECT_THROW(normImage(uv, CImg<double>(3, 2, 1, 1, 1.0), 0), cimg_library::CImgArgumentException);
}

TEST(NormPaint, BlendsOverStretchedBackground) {
  // Both norms are 1, so every pixel takes row 0, (17, 148, 255).
  const CImg<double> uv = field(2, 1, {{1, 0}, {1, 0}});  // equal norms: palette row 0
  // Stretched onto [127, 255], 10 becomes 127 and 20 becomes 255, and these act as the blend
  // masks.
  const CImg<double> background(2, 1, 1, 1, 10.0, 20.0);
  testing::internal::CaptureStdout();
  const CImg<double> res = normPaint(uv, background, CImg<double>(), 0, 0.5);
  // The background is stretched onto [127, 255]: 127·c/128 and 255 − (255 − 254)(255 − c)/256.
  const double c[3] = {17, 148, 255};
  for (int k = 0; k < 3; ++k) {
    EXPECT_DOUBLE_EQ(res(0, 0, 0, k), 127 * c[k] / 128);
    EXPECT_DOUBLE_EQ(res(1, 0, 0, k), 255 - (255 - 254) * (255 - c[k]) / 256);
  }
  // A 3×1 background against a 2×1 field gives a zero image and the blend's size message.
  const CImg<double> mismatch = normPaint(uv, CImg<double>(3, 1, 1, 1, 1.0), CImg<double>(), 0, 0);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Image and Mask (x,y) dimensions are not the same !"), std::string::npos);
  EXPECT_EQ(mismatch.max(), 0);
}

TEST(CurlImage, VorticityOnTheJetPalette) {
  const int N = 24;
  // With c = 11.5 the field is a rotation about the grid centre: ∂v/∂x − ∂u/∂y = 1 − (−1) = 2.
  const double c = (N - 1) / 2.0;
  CImg<double> uv(N, N, 2, 1);
  cimg_forXY(uv, x, y) {
    uv(x, y, 0) = -(y - c);
    uv(x, y, 1) = x - c;
  }
  testing::internal::CaptureStdout();
  // Called with an empty mask and a bound of 1.5. The colours fit rows running from curl 0 up to
  // 1.5: 1/1.5·255 = 170.
  const CImg<double> im = curlImage(uv, CImg<double>(), 1.5, 0);
  const std::string out = testing::internal::GetCapturedStdout();
  // Checks that the line starts with this prefix. The computed values in between are not pinned.
  EXPECT_EQ(out.rfind("Curl values: [", 0), 0u) << out;
  EXPECT_NE(out.find("] restricted to [-1.5;1.5].\n"), std::string::npos) << out;
  ASSERT_TRUE(im.is_sameXYZC(N, N, 1, 3));
  // The curl is 2 inside (clamped to 1.5, the top of the stretch), 1 on the
  // border lines and 0 at the corners (the bottom).
  const CImg<double> jet = jet_LUT256();
  expectColour(im, N / 2, N / 2, jet(0, 255, 0, 0), jet(0, 255, 0, 1), jet(0, 255, 0, 2));
  expectColour(im, 0, 0, jet(0, 0, 0, 0), jet(0, 0, 0, 1), jet(0, 0, 0, 2));
  expectColour(im, 0, N / 2, jet(0, 170, 0, 0), jet(0, 170, 0, 1), jet(0, 170, 0, 2));

  testing::internal::CaptureStdout();
  // A zero field with bound 0 has one value, so every pixel takes jet row 0.
  const CImg<double> zero = curlImage(CImg<double>(8, 8, 2, 1, 0.0), CImg<double>(), 0, 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Curl values: [0;0] .\n");
  cimg_forXY(zero, x, y) expectColour(zero, x, y, jet(0, 0, 0, 0), jet(0, 0, 0, 1), jet(0, 0, 0, 2));
}

TEST(CurlPaint, BlendsOrRefusesTheBackground) {
  const CImg<double> uv(8, 8, 2, 1, 0.0);
  testing::internal::CaptureStdout();
  // Called with a blend weight of 0.5 on an 8×8 constant background.
  const CImg<double> res = curlPaint(uv, CImg<double>(8, 8, 1, 1, 0.0), CImg<double>(), 0, 0.5, 0);
  // An 8×7 background does not match the 8×8 field.
  const CImg<double> bad = curlPaint(uv, CImg<double>(8, 7, 1, 1, 0.0), CImg<double>(), 0, 0.5, 0);
  const std::string out = testing::internal::GetCapturedStdout();
  // A constant background becomes the dark shift 127: 127·c/128 of jet row 0.
  cimg_forXY(res, x, y) expectColour(res, x, y, 0, 0, 127 * (32 * kStep) / 128);
  EXPECT_NE(out.find("Image and Mask (x,y) dimensions are not the same !"), std::string::npos);
  // The mismatch yields an all-zero image.
  EXPECT_EQ(bad.max(), 0);
}

TEST(FieldImages, FieldWithoutVSliceIsRefused) {
  // A single slice, so the field has no V.
  const CImg<double> plane(4, 4, 1, 1, 1.0);
  testing::internal::CaptureStderr();  // the image library reports what it throws
  EXPECT_THROW(motionColorCode(plane, 0), cimg_library::CImgArgumentException);
  EXPECT_THROW(normImage(plane, CImg<double>(), 0), cimg_library::CImgArgumentException);
  // The empty output image is passed in and left to the call.
  CImg<double> proj;
  EXPECT_THROW(projectionUV(proj, plane, 3), cimg_library::CImgArgumentException);
  testing::internal::GetCapturedStderr();
}
