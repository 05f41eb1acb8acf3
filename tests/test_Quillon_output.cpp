// WavOpticalFlow results: the field written in the input frame and the comparison with a
// ground truth (errors, the printed line, the result log).
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "Quillon.h"
#include "estimator_test_util.h"
#include "cli_util.h"
#include "image_test_util.h"
#include "Tessary_io.h"

namespace {

// Opens the protected members to the tests.
class Probe : public WavOpticalFlow {
 public:
  using WavOpticalFlow::WavOpticalFlow;
  void putField(const CImg<double>& uv) { UV = uv; }
  const CImg<double>& mask() const { return Mask; }
  const CImg<double>& endPointErrors() const { return errEndPoint; }
  const CImg<double>& angularErrors() const { return errBarron; }
};

// A full-constructor object on a D×D pair whose mask is 1 on the w×w frame at (o, o) and 0
// elsewhere (all ones, and so dropped, when w = D).
std::unique_ptr<Probe> estimator(int D, int w, int o) {
  CImg<double> mask(D, D, 1, 1, 0.0);
  mask.draw_rectangle(o, o, o + w - 1, o + w - 1, std::vector<double>{1.0}.data());
  testutil::EstimatorSpec s;
  s.I0 = s.I1 = CImg<double>(D, D, 1, 1, 0.0);
  s.mask = mask;
  s.coefDir = "";
  return std::unique_ptr<Probe>(s.build<Probe>());
}

// A D×D×2 field holding (u, v) everywhere.
CImg<double> uniform(int D, double u, double v) {
  CImg<double> f(D, D, 2, 1);
  f.get_shared_slice(0).fill(u);
  f.get_shared_slice(1).fill(v);
  return f;
}

// Every test runs in its own temporary working directory, where the result log is written.
class Results : public cli::InTempDir {};

std::string compareAndCapture(Probe& flow, CImg<double> truth) {
  testing::internal::CaptureStdout();
  flow.compare(truth, false);
  return testing::internal::GetCapturedStdout();
}

TEST_F(Results, ComparisonAveragesOverTheMaskOrTheFrameLessItsMargin) {
  // Angle between (0.5, 0, 1) and (0, 0, 1).
  const double angle = std::atan(0.5) * 180 / M_PI;
  // Two space-time vectors that coincide but whose cosine rounds to just above 1.
  const double u = 1.219679746949602, v = 1.312400360028498;
  const struct {
    const char* what;
    int D, w, o;  // frame, masked window and its offset
    CImg<double> est, truth;
    double rmsEpe, meanAngle;
    int kept;  // side of the error images the object keeps
  } cases[] = {
      {"equal zero fields", 64, 64, 0, uniform(64, 0, 0), uniform(64, 0, 0), 0, 0, 4},
      // Unpadded 256×256 pair: the mask is dropped, a margin of 30 pixels is left out.
      {"no mask", 256, 256, 0, uniform(256, 0.5, 0), uniform(256, 0, 0), 0.5, angle, 196},
      // 200×200 input padded to 256×256: only the mask's pixels count.
      {"mask", 256, 200, 28, uniform(256, 0.5, 0), uniform(256, 0, 0), 0.5, angle, 256},
      // No pixel between the margins: the whole frame counts.
      {"small frame", 32, 32, 0, uniform(32, 0, 0.5), uniform(32, 0, 0), 0.5, angle, 32},
      {"cosine past 1", 64, 64, 0, uniform(64, u, v), uniform(64, u, v), 0, 0, 4},
  };
  for (const auto& c : cases) {
    auto flow = estimator(c.D, c.w, c.o);
    flow->putField(c.est);
    const std::string out = compareAndCapture(*flow, c.truth);
    EXPECT_EQ(out.rfind("*******************\n  Comparison !\n*******************\n-->>> error: ",
                        0),
              0u)
        << c.what << "\n" << out;
    if (c.rmsEpe == 0) {
      EXPECT_NE(out.find("-->>> error: 0 .. 0\n"), std::string::npos) << out;
    }
    double epe = -1, ang = -1;
    ASSERT_EQ(std::sscanf(out.c_str() + out.find("error: "), "error: %lf .. %lf", &epe, &ang), 2)
        << c.what << "\n" << out;
    EXPECT_NEAR(epe, c.rmsEpe, 1e-5) << c.what;
    EXPECT_NEAR(ang, c.meanAngle, 1e-4) << c.what;
    // Kept as magnitudes, restricted to the region (zero outside the mask).
    EXPECT_TRUE(flow->endPointErrors().is_sameXY(c.kept, c.kept)) << c.what;
    EXPECT_TRUE(flow->angularErrors().is_sameXY(c.kept, c.kept)) << c.what;
    EXPECT_NEAR(flow->endPointErrors().max(), c.rmsEpe, 1e-12) << c.what;
    if (c.w < c.D) {
      EXPECT_EQ(flow->endPointErrors()(0, 0), 0.0) << c.what;
    }
    EXPECT_FALSE(std::isnan(flow->angularErrors().sum())) << c.what;
  }
}

TEST_F(Results, EachComparisonAppendsOneLineToTheLog) {
  auto flow = estimator(256, 256, 0);
  flow->putField(uniform(256, 0.5, 0));
  compareAndCapture(*flow, uniform(256, 0, 0));
  compareAndCapture(*flow, uniform(256, 0, 0));
  // Moments, levels, estimated levels, sigma, type, weight, RMS end-point error, angle.
  EXPECT_EQ(cli::slurp("logResults.txt"),
            "10\t8\t8\t0\t6\t0\t0.5\t26.5651\n"
            "10\t8\t8\t0\t6\t0\t0.5\t26.5651\n");
}

// A log that cannot take the line is a failed output: the figures are printed, then the
// failure is the image library's kind of error, which ends the run with status 2.
TEST_F(Results, LogThatCannotBeOpenedIsReportedAndTheFiguresStillPrinted) {
  std::filesystem::create_directory("logResults.txt");
  auto flow = estimator(64, 64, 0);
  flow->putField(uniform(64, 0.5, 0));
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  std::string message;
  CImg<double> truth = uniform(64, 0, 0);
  try {
    flow->compare(truth, false);
  } catch (const cimg_library::CImgIOException& e) {
    message = e.what();
  }
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(out.find("-->>> error: 0.5 .. 26.5651\n"), std::string::npos) << out;
  EXPECT_NE(err.find("Impossible to append to logResults.txt"), std::string::npos) << err;
  EXPECT_NE(message.find("cannot append the comparison to 'logResults.txt'"), std::string::npos)
      << message;
}

TEST_F(Results, OutputWritesTheInputFrameOfTheEstimate) {
  auto flow = estimator(64, 40, 12);
  CImg<double> uv(64, 64, 2, 1);
  cimg_forXYZ(uv, x, y, z) uv(x, y, z) = x + 100 * y + 0.5 * z;
  flow->putField(uv);
  testing::internal::CaptureStdout();
  flow->output("res_", 12, 12, 40, 30);
  const CImg<double> inr = loadMotion("res_UV.inr"), txt = loadMotion("res_UV.motion");
  testing::internal::GetCapturedStdout();
  const CImg<double> expected = uv.get_crop(12, 12, 0, 0, 51, 41, 1, 0);
  EXPECT_EQ(testutil::maxAbsDiff(inr, expected), 0.0);
  EXPECT_LT(testutil::maxAbsDiff(txt, expected), 1e-6);
}

TEST_F(Results, OutputThatCannotBeWrittenStopsWithTheFileName) {
  auto flow = estimator(32, 32, 0);
  flow->putField(uniform(32, 1, 2));
  std::filesystem::create_directory("taken_UV.motion");  // a directory where the file goes
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  std::string message;
  try {
    flow->output("taken_", 0, 0, 32, 32);
  } catch (const cimg_library::CImgIOException& e) {
    message = e.what();
  }
  testing::internal::GetCapturedStdout();
  testing::internal::GetCapturedStderr();
  EXPECT_NE(message.find("taken_UV.motion"), std::string::npos) << message;
  EXPECT_TRUE(loadMotion("taken_UV.inr").is_sameXYZC(32, 32, 2, 1));
}

}  // namespace
