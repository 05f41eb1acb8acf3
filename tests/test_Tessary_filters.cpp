// Spectral gradients, Fourier-domain filters and resampling, and the dense
// matrix product of the Tessary unit.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "Tessary.h"
#include "image_test_util.h"

namespace {

using testutil::makePlane;
using testutil::maxAbsDiff;
using testutil::randomNormalImage;

const double kPi = 3.141592653589793;

// Keeps only the wavenumbers with |kx| <= maxKx and |ky| <= maxKy (both below the
// Nyquist index), so the image is band-limited well inside its grid.
CImg<double> bandLimited(const CImg<double>& im, int maxKx, int maxKy) {
  CImgList<double> F = im.get_FFT();
  const int W = im.width(), H = im.height();
  for (int c = 0; c < 2; ++c)
    cimg_forXY(F[c], x, y) {
      const int kx = x <= W / 2 ? x : x - W, ky = y <= H / 2 ? y : y - H;
      if (std::abs(kx) > maxKx || std::abs(ky) > maxKy) F[c](x, y) = 0;
    }
  F.FFT(true);
  return F[0];
}

double maxAbs(const CImg<double>& a) { return a.is_empty() ? 0 : a.get_abs().max(); }

}  // namespace

TEST(GradFourier, PlaneWavesConstantsAndNyquistPatterns) {
  struct Case {
    const char* name;
    int W, H;
    std::function<double(int, int)> f, dx, dy;
  };
  const int W = 16, H = 8;
  const std::vector<Case> cases = {
      {"sin along x", W, H, [](int x, int) { return std::sin(2 * kPi * 3 * x / W); },
       [](int x, int) { return 2 * kPi * 3 / W * std::cos(2 * kPi * 3 * x / W); }, [](int, int) { return 0.0; }},
      {"cos along y", W, H, [](int, int y) { return std::cos(2 * kPi * 1 * y / H); }, [](int, int) { return 0.0; },
       [](int, int y) { return -2 * kPi * 1 / H * std::sin(2 * kPi * 1 * y / H); }},
      {"constant", W, H, [](int, int) { return 3.5; }, [](int, int) { return 0.0; }, [](int, int) { return 0.0; }},
      // Only the Nyquist column (or row, or corner): the real part of i·π·F drops out.
      {"(-1)^x", W, H, [](int x, int) { return x % 2 ? -1.0 : 1.0; }, [](int, int) { return 0.0; },
       [](int, int) { return 0.0; }},
      {"(-1)^y cos(2 pi x/W)", W, H, [](int x, int y) { return (y % 2 ? -1.0 : 1.0) * std::cos(2 * kPi * x / W); },
       [](int x, int y) { return -(y % 2 ? -1.0 : 1.0) * 2 * kPi / W * std::sin(2 * kPi * x / W); },
       [](int, int) { return 0.0; }},
      {"(-1)^(x+y)", W, H, [](int x, int y) { return (x + y) % 2 ? -1.0 : 1.0; }, [](int, int) { return 0.0; },
       [](int, int) { return 0.0; }},
  };
  for (const Case& c : cases) {
    const CImg<double> G = gradFourier(makePlane(c.W, c.H, c.f));
    ASSERT_EQ(G.depth(), 2) << c.name;
    EXPECT_LT(maxAbsDiff(G.get_slice(0), makePlane(c.W, c.H, c.dx)), 1e-12) << c.name;
    EXPECT_LT(maxAbsDiff(G.get_slice(1), makePlane(c.W, c.H, c.dy)), 1e-12) << c.name;
  }
}

TEST(CurlAndGrad, HalvesAreTheCurlAndTheGradient) {
  const CImg<double> im = randomNormalImage(16, 8, 1, 3);
  const CImg<double> G = gradFourier(im);
  for (double zeta : {0.0, 0.7, -1.3}) {
    const CImg<double> R = fracDerivOrInt_CurlAndGrad(im, zeta);
    ASSERT_EQ(R.depth(), 4);
    EXPECT_LT(maxAbsDiff(R.get_slices(0, 1), fracDerivOrInt_Curl(im, zeta)), 1e-12) << "zeta=" << zeta;
    EXPECT_LT(maxAbsDiff(R.get_slices(2, 3), G), 1e-12) << "zeta=" << zeta;
  }
  // Plain curl of ψ = Im: (dIm/dy, −dIm/dx).
  const CImg<double> R0 = fracDerivOrInt_CurlAndGrad(im, 0.0);
  EXPECT_LT(maxAbsDiff(R0.get_slice(0), R0.get_slice(3)), 1e-12);
  EXPECT_LT(maxAbsDiff(R0.get_slice(1), -R0.get_slice(2)), 1e-12);
  // A NaN exponent skips the fractional step.
  EXPECT_LT(maxAbsDiff(fracDerivOrInt_CurlAndGrad(im, std::nan("")), R0), 1e-15);
  EXPECT_LT(maxAbs(fracDerivOrInt_CurlAndGrad(makePlane(8, 8, [](int, int) { return 2.0; }), 0.5)), 1e-13);
}

TEST(Butterworth, GainAtTheCutOffPassAllAndOrderZero) {
  const int W = 32, H = 16;
  const CImg<double> im = randomNormalImage(W, H, 1, 5);
  EXPECT_LT(maxAbsDiff(butterworth(im, 4.0, 1.0, 3), im), 1e-12);
  EXPECT_LT(maxAbsDiff(butterworth(im, 4.0, 0.36, 0), im * 0.6), 1e-12);
  // A plane wave of 6 cycles per image width at a cut-off k0 = 6: squared gain ratioSpec.
  for (bool alongY : {false, true}) {
    const CImg<double> wave = makePlane(W, H, [&](int x, int y) {
      return alongY ? std::cos(2 * kPi * 3 * y / H) : std::cos(2 * kPi * 6 * x / W) + 0.25;
    });
    // Along y, 3 cycles per height are 3/H = 6/W cycles per pixel: 6 cycles per width too.
    const CImg<double> out = butterworth(wave, 6.0, 0.5, 4);
    const CImg<double> expected = alongY ? wave * std::sqrt(0.5)
                                         : makePlane(W, H, [&](int x, int) {
                                             return std::sqrt(0.5) * std::cos(2 * kPi * 6 * x / W) + 0.25;
                                           });
    EXPECT_LT(maxAbsDiff(out, expected), 1e-12) << "alongY=" << alongY;
  }
  // Far beyond the cut-off the wave is nearly gone; the mean stays.
  const CImg<double> high = makePlane(W, H, [&](int x, int) { return 1.0 + std::cos(2 * kPi * 12 * x / W); });
  const CImg<double> out = butterworth(high, 2.0, 0.5, 6);
  EXPECT_LT(maxAbsDiff(out, CImg<double>(W, H, 1, 1, 1.0)), 1e-4);
}

TEST(LowPassDoor, CopyMeanAndNyquistLines) {
  const int N = 16;
  const CImg<double> im = randomNormalImage(N, N, 1, 7);
  EXPECT_EQ(maxAbsDiff(LowPassDoor(im, N / 2), im), 0.0);
  EXPECT_EQ(maxAbsDiff(LowPassDoor(im, 100.0, 1), im), 0.0);
  EXPECT_EQ(maxAbsDiff(LowPassDoor(im, std::nan("")), im), 0.0);
  EXPECT_LT(maxAbsDiff(LowPassDoor(im, 0.0), CImg<double>(N, N, 1, 1, im.mean())), 1e-13);

  // cutOff between N/2 − 1 and N/2: the band passes; the Nyquist lines come back
  // with their real parts doubled and their imaginary parts cleared.
  auto sgn = [](int v) { return v % 2 ? -1.0 : 1.0; };
  const CImg<double> band = bandLimited(im, N / 2 - 1, N / 2 - 1);
  const CImg<double> nyqReal = makePlane(N, N, [&](int x, int y) {
    return sgn(x) * (1.0 + std::cos(2 * kPi * 2 * y / N)) + 0.5 * sgn(y) * std::cos(2 * kPi * 3 * x / N) +
           0.25 * sgn(x + y);
  });
  const CImg<double> nyqImag = makePlane(N, N, [&](int x, int y) {
    return sgn(x) * std::sin(2 * kPi * 5 * y / N) + sgn(y) * std::sin(2 * kPi * x / N);
  });
  EXPECT_LT(maxAbsDiff(LowPassDoor(band + nyqReal + nyqImag, N / 2 - 0.5), band + nyqReal * 2.0), 1e-12);
  // A square door: a wave at (kx, ky) = (3, 5) is cut by cutOff 4, (3, 4) passes.
  const CImg<double> w35 = makePlane(N, N, [&](int x, int y) { return std::cos(2 * kPi * (3 * x + 5 * y) / N); });
  const CImg<double> w34 = makePlane(N, N, [&](int x, int y) { return std::sin(2 * kPi * (3 * x - 4 * y) / N); });
  EXPECT_LT(maxAbsDiff(LowPassDoor(w35 + w34, 4.0), w34), 1e-12);
}

TEST(LowPassDoor, DecimationSamplesABandLimitedImage) {
  for (int factor : {2, 4}) {
    const int N = 32, n = N / factor;
    const CImg<double> im = bandLimited(randomNormalImage(N, N, 1, 11), n / 2 - 1, n / 2 - 1);
    const CImg<double> out = LowPassDoor(im, n / 2, factor);
    const CImg<double> expected = makePlane(n, n, [&](int x, int y) { return im(factor * x, factor * y); });
    EXPECT_LT(maxAbsDiff(out, expected), 1e-12) << "factor=" << factor;
  }
  // Non-square: 32 × 16 decimated by 2 gives 16 × 8.
  const CImg<double> im = bandLimited(randomNormalImage(32, 16, 1, 12), 7, 3);
  const CImg<double> out = LowPassDoor(im, 100.0, 2);
  EXPECT_LT(maxAbsDiff(out, makePlane(16, 8, [&](int x, int y) { return im(2 * x, 2 * y); })), 1e-12);
}

TEST(InterpSinc, CopiesAndBandLimitedUpsampling) {
  const CImg<double> im = randomNormalImage(8, 6, 1, 13);
  for (int factor : {-2, 0, 1}) EXPECT_EQ(maxAbsDiff(interpSinc(im, factor), im), 0.0) << factor;
  for (int factor : {2, 3}) {
    const CImg<double> up = interpSinc(im, factor);
    ASSERT_EQ(up.width(), 8 * factor);
    ASSERT_EQ(up.height(), 6 * factor);
    double worst = 0;
    cimg_forXY(im, x, y) worst = std::max(worst, std::abs(up(factor * x, factor * y) - im(x, y)));
    EXPECT_LT(worst, 1e-12) << "factor=" << factor;
  }
  // A band-limited wave is reproduced between the samples too.
  const int W = 16, H = 8;
  const CImg<double> wave =
      makePlane(W, H, [&](int x, int y) { return std::cos(2 * kPi * (3.0 * x / W + 2.0 * y / H) + 0.4); });
  const CImg<double> fine =
      makePlane(2 * W, 2 * H, [&](int x, int y) { return std::cos(2 * kPi * (3.0 * x / (2 * W) + 2.0 * y / (2 * H)) + 0.4); });
  EXPECT_LT(maxAbsDiff(interpSinc(wave, 2), fine), 1e-12);
  // The Nyquist column splits evenly: (−1)^x becomes cos(π·x'/2) on the doubled grid.
  const CImg<double> nyq = makePlane(W, H, [](int x, int) { return x % 2 ? -1.0 : 1.0; });
  EXPECT_LT(maxAbsDiff(interpSinc(nyq, 2), makePlane(2 * W, 2 * H, [](int x, int) { return std::cos(kPi * x / 2); })),
            1e-12);
}

TEST(ProductInFourier, ProductsInsideAndOutsideTheBand) {
  const int N = 16;
  const CImg<double> im = bandLimited(randomNormalImage(N, N, 1, 17), N / 2 - 1, N / 2 - 1);
  EXPECT_LT(maxAbsDiff(productInFourier(im, CImg<double>(N, N, 1, 1, 2.5)), im * 2.5), 1e-12);
  // cos(a)·cos(b) = (cos(a − b) + cos(a + b))/2: the sum frequency 9 lies beyond
  // the band (|k| <= 8) and is cut instead of folding back onto 7.
  auto c = [&](int k) { return makePlane(N, N, [=](int x, int) { return std::cos(2 * kPi * k * x / N); }); };
  EXPECT_LT(maxAbsDiff(productInFourier(c(5), c(4)), c(1) * 0.5), 1e-12);
  EXPECT_LT(maxAbsDiff(productInFourier(c(3), c(2)), (c(1) + c(5)) * 0.5), 1e-12);
  // Taller than wide: the door's cut-off comes from the width (8 × 16 keeps |ky| <= 4).
  const int W = 8, H = 16;
  const CImg<double> cy = makePlane(W, H, [&](int, int y) { return std::cos(2 * kPi * 3 * y / H); });
  EXPECT_LT(maxAbsDiff(productInFourier(cy, cy), CImg<double>(W, H, 1, 1, 0.5)), 1e-12);
}

TEST(LowPassDoorWithAdd, LowPassPlusUpsampledSmallImage) {
  const int N = 16;
  const CImg<double> in = makePlane(N, N, [&](int x, int) {
    return std::cos(2 * kPi * 2 * x / N) + std::cos(2 * kPi * 7 * x / N);
  });
  const CImg<double> small = makePlane(N / 2, N / 2, [&](int, int y) { return std::sin(2 * kPi * y / (N / 2)); });
  const CImg<double> expected = makePlane(N, N, [&](int x, int y) {
    return std::cos(2 * kPi * 2 * x / N) + std::sin(2 * kPi * y / N);
  });
  EXPECT_LT(maxAbsDiff(LowPassDoorWithAddBandLimitedSignal(in, small), expected), 1e-12);
  // Same size: the door covers everything, the sum is plain.
  const CImg<double> a = randomNormalImage(8, 8, 1, 1), b = randomNormalImage(8, 8, 1, 2);
  EXPECT_LT(maxAbsDiff(LowPassDoorWithAddBandLimitedSignal(a, b), a + b), 1e-15);
}

TEST(SpectralFilters, OutOfRangeCallsGiveAnEmptyImage) {
  const CImg<double> im = randomNormalImage(16, 16, 1, 19);
  struct Case {
    const char* name;
    std::function<CImg<double>()> call;
  };
  const std::vector<Case> cases = {
      {"butterworth k0 = 0", [&] { return butterworth(im, 0.0, 0.5, 2); }},
      {"butterworth k0 < 0", [&] { return butterworth(im, -3.0, 0.5, 2); }},
      {"butterworth ratioSpec > 1", [&] { return butterworth(im, 3.0, 1.5, 2); }},
      {"butterworth ratioSpec = 0", [&] { return butterworth(im, 3.0, 0.0, 2); }},
      {"LowPassDoor factor 0", [&] { return LowPassDoor(im, 3.0, 0); }},
      {"LowPassDoor factor -2", [&] { return LowPassDoor(im, 3.0, -2); }},
      {"LowPassDoor odd decimated size", [&] { return LowPassDoor(im, 3.0, 3); }},
      {"LowPassDoor decimated to nothing", [&] { return LowPassDoor(im, 3.0, 40); }},
      {"productInFourier sizes differ", [&] { return productInFourier(im, randomNormalImage(8, 16, 1, 1)); }},
      {"add: not one integer factor", [&] { return LowPassDoorWithAddBandLimitedSignal(im, randomNormalImage(8, 4, 1, 1)); }},
      {"add: not a divisor", [&] { return LowPassDoorWithAddBandLimitedSignal(im, randomNormalImage(6, 6, 1, 1)); }},
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStderr();
    const CImg<double> out = c.call();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(out.is_empty()) << c.name;
    EXPECT_NE(err.find("returning an empty image"), std::string::npos) << c.name << ": " << err;
  }
}

TEST(SpectralFiltersDeathTest, OddSizesEndTheProcess) {
  EXPECT_EXIT(gradFourier(CImg<double>(5, 4, 1, 1, 0.0)), testing::ExitedWithCode(1), "even");
  EXPECT_EXIT(interpSinc(CImg<double>(4, 7, 1, 1, 0.0), 2), testing::ExitedWithCode(1), "even");
}

TEST(MatrixProduct, SmallAndRandomProducts) {
  // A: 2 rows × 3 columns (width 3, height 2); B: 3 × 4.
  CImg<double> A(3, 2), B(4, 3);
  const double a[] = {1, 2, 3, 4, 5, 6};
  const double b[] = {1, 0, 2, -1, 0, 1, 1, 2, 3, -2, 0, 1};
  std::copy(a, a + 6, A.data());
  std::copy(b, b + 12, B.data());
  const CImg<double> C = A * B;
  ASSERT_EQ(C.width(), 4);
  ASSERT_EQ(C.height(), 2);
  const double expected[] = {10, -4, 4, 6, 22, -7, 13, 12};
  for (int i = 0; i < 8; ++i) EXPECT_DOUBLE_EQ(C[i], expected[i]) << "index " << i;

  const CImg<double> P = randomNormalImage(7, 5, 1, 1), Q = randomNormalImage(3, 7, 1, 2);
  const CImg<double> R = P * Q;
  ASSERT_EQ(R.width(), 3);
  ASSERT_EQ(R.height(), 5);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 3; ++x) {
      double s = 0;
      for (int k = 0; k < 7; ++k) s += P(k, y) * Q(x, k);
      EXPECT_NEAR(R(x, y), s, 1e-13) << "row " << y << " column " << x;
    }
  EXPECT_TRUE((CImg<double>() * CImg<double>()).is_empty());
}

// The programs compute on one thread: the BLAS they link starts no worker threads, neither
// when it is loaded nor for a product large enough to be split.
TEST(MatrixProduct, RunsOnTheCallingThreadAlone) {
  const CImg<double> P = randomNormalImage(256, 256, 1, 3), Q = randomNormalImage(256, 256, 1, 4);
  EXPECT_EQ((P * Q).width(), 256);
  int threads = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    (void)entry;
    ++threads;
  }
  EXPECT_EQ(threads, 1);
}

TEST(MatrixProductDeathTest, MismatchedSizesExitWithStatus3) {
  const CImg<double> A(3, 2, 1, 1, 1.0), B(3, 2, 1, 1, 1.0);
  // The message goes to standard output; send it where the death test reads.
  EXPECT_EXIT(
      {
        dup2(2, 1);
        A* B;
      },
      testing::ExitedWithCode(3),
      "Incompatible dimensions for matrix-matrix product: A.width\\(\\)=3, B.height\\(\\)=2; crashing !");
}
