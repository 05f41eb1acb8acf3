// Spectral operators of Tessary_fieldOp: isotropic power spectra, spectral
// divergence and curl, and the rebuild of a field from its divergence and curl.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <new>
#include <set>
#include <string>

#include "Tessary_fieldOp.h"
#include "cli_util.h"
#include "image_test_util.h"

namespace {

using testutil::maxAbsDiff;

const double kPi = 3.14159265358979323846;

// A W×H×2 field from two functions of (x, y).
template <typename FU, typename FV>
CImg<double> makeField(int W, int H, FU u, FV v) {
  CImg<double> UV(W, H, 2, 1, 0.0);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      UV(x, y, 0) = u(x, y);
      UV(x, y, 1) = v(x, y);
    }
  return UV;
}

CImg<double> randomField(int W, int H, unsigned seed) {
  std::srand(seed);
  CImg<double> UV(W, H, 2, 1);
  cimg_forXYZ(UV, x, y, z) UV(x, y, z) = std::rand() / (double)RAND_MAX - 0.3;
  return UV;
}

// A random field without content on the Nyquist row and column, where the real part
// of a spectral derivative is not the derivative of a real field.
CImg<double> randomSmoothField(int N, unsigned seed) {
  CImg<double> UV = randomField(N, N, seed);
  for (int z = 0; z < 2; ++z) {
    CImgList<double> F = UV.get_shared_slice(z).get_FFT();
    for (int j = 0; j < N; ++j)
      for (int c = 0; c < 2; ++c) F[c](N / 2, j) = F[c](j, N / 2) = 0;
    F.FFT(true);
    UV.get_shared_slice(z) = F[0];
  }
  return UV;
}

double maxAbs(const CImg<double>& a) { return std::max(std::abs(a.min()), std::abs(a.max())); }

}  // namespace

TEST(IsotropicPSD, CosineEnergyFallsInItsRing) {
  const int N = 64;
  const CImg<double> UV = makeField(
      N, N, [&](int x, int) { return std::cos(2 * kPi * 3 * x / N); }, [](int, int) { return 0.0; });
  const CImg<double> P = isotropicPSD(UV, 0, 2 * kPi / N, 0.1);
  ASSERT_EQ(P.height(), 2);
  int hits = 0;
  for (int i = 0; i < P.width(); ++i) {
    if (std::abs(P(i, 0) - 3) < 1e-9) {
      ++hits;
      EXPECT_NEAR(P(i, 1), 153600.0, 153600.0 * 1e-10);
    } else {
      EXPECT_NEAR(P(i, 1), 0.0, 1e-6) << "column " << i << " k=" << P(i, 0);
    }
  }
  EXPECT_EQ(hits, 1);
  // The two-argument form is the unsmoothed spectrum.
  EXPECT_EQ(maxAbsDiff(isotropicPSD(UV, 2 * kPi / N, 0.1), P), 0.0);
}

// Row 0 is the radius times 2π/(N·dx), or 2π when dx is exactly 1; row 1 is row 0 times
// (dx/dt)²/(16π²) times the ring sum. U = cos(2πx/8) puts N⁴/2 = 2048 in the ring of radius 1.
TEST(IsotropicPSD, ScaleFactorsFollowDxAndDt) {
  const int N = 8;
  const CImg<double> UV = makeField(
      N, N, [&](int x, int) { return std::cos(2 * kPi * x / N); }, [](int, int) { return 0.0; });
  const struct {
    double dx, dt, k1, E1;
  } cases[] = {
      {2 * kPi / N, 0.1, 1.0, 800.0},  // the callers' choice: 25/N² · 2048
      {1.0, 0.5, 2 * kPi, 1024 / kPi},  // dx exactly 1: the radius times 2π
      {0.5, 1.0, kPi / 2, 16 / kPi},
  };
  for (const auto& c : cases) {
    const CImg<double> P = isotropicPSD(UV, 0, c.dx, c.dt);
    ASSERT_EQ(P.width(), 15) << c.dx;  // the keys kx² + ky² of an 8×8 grid
    EXPECT_NEAR(P(1, 0), c.k1, 1e-12 * c.k1) << c.dx;
    EXPECT_NEAR(P(1, 1), c.E1, 1e-10 * c.E1) << c.dx;
    EXPECT_NEAR(P(2, 0), std::sqrt(2.0) * c.k1, 1e-12 * c.k1) << c.dx;
  }
}

TEST(IsotropicPSD, ListsEveryRingRadiusOnceInIncreasingOrder) {
  const int N = 16;
  std::set<int> keys;  // every kx² + ky² on the grid, kx and ky in −N/2+1 … N/2
  for (int a = -N / 2 + 1; a <= N / 2; ++a)
    for (int b = -N / 2 + 1; b <= N / 2; ++b) keys.insert(a * a + b * b);
  const CImg<double> P = isotropicPSD(randomField(N, N, 3), 0, 2 * kPi / N, 0.1);
  ASSERT_EQ(P.width(), (int)keys.size());
  int i = 0;
  for (int key : keys) EXPECT_NEAR(P(i++, 0), std::sqrt((double)key), 1e-12);
  const double start[] = {0, 1, std::sqrt(2.0), 2, std::sqrt(5.0), std::sqrt(8.0), 3};
  for (int j = 0; j < 7; ++j) EXPECT_NEAR(P(j, 0), start[j], 1e-12) << j;
  EXPECT_EQ(P(0, 1), 0.0);  // wavenumber 0 carries no energy
}

TEST(IsotropicPSD, ConstantFieldHasNoEnergy) {
  const CImg<double> P = isotropicPSD(CImg<double>(8, 8, 2, 1, 1.5), 0, 2 * kPi / 8, 0.1);
  ASSERT_FALSE(P.is_empty());
  EXPECT_LT(maxAbs(P.get_row(1)), 1e-20);
}

TEST(IsotropicPSD, SmoothingTouchesOnlyTheEnergyRow) {
  const int N = 32;
  const CImg<double> UV = randomField(N, N, 7);
  const CImg<double> raw = isotropicPSD(UV, 0, 2 * kPi / N, 0.1);
  const CImg<double> smooth = isotropicPSD(UV, 3, 2 * kPi / N, 0.1);
  EXPECT_EQ(maxAbsDiff(raw.get_row(0), smooth.get_row(0)), 0.0);
  const CImg<double> expected = raw.get_row(1).get_blur(3.0f, 1u, false);
  EXPECT_LT(maxAbsDiff(smooth.get_row(1), expected), 1e-12 * maxAbs(expected));
  EXPECT_GT(maxAbsDiff(smooth.get_row(1), raw.get_row(1)), 0.0);
}

TEST(IsotropicPSD, ScalarFormDoublesTheEnergy) {
  const int N = 16;
  const CImg<double> UV = randomField(N, N, 11);
  const CImg<double> im = UV.get_slice(0);
  CImg<double> alone(N, N, 2, 1, 0.0);
  alone.draw_image(0, 0, 0, 0, im);
  for (double blur : {0.0, 2.0}) {
    const CImg<double> Ps = isotropicPSD_Scalar(im, blur, 2 * kPi / N, 0.1);
    const CImg<double> P1 = isotropicPSD(alone, blur, 2 * kPi / N, 0.1);
    EXPECT_EQ(maxAbsDiff(Ps.get_row(0), P1.get_row(0)), 0.0);
    EXPECT_LT(maxAbsDiff(Ps.get_row(1), 2 * P1.get_row(1)), 1e-12 * maxAbs(Ps)) << blur;
  }
}

TEST(IsotropicPSD, RefusesFieldsThatAreNotSquareWithAnEvenSide) {
  const struct {
    int W, H;
  } shapes[] = {{16, 8}, {8, 16}, {9, 9}, {1, 1}, {0, 0}};
  for (const auto& s : shapes) {
    const CImg<double> UV = s.W ? CImg<double>(s.W, s.H, 2, 1, 1.0) : CImg<double>();
    testing::internal::CaptureStdout();
    const CImg<double> P = isotropicPSD(UV, 0, 1.0, 0.1);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(P.is_empty()) << s.W << "x" << s.H;
    EXPECT_NE(out.find("square field with an even side"), std::string::npos) << out;
  }
}

TEST(SpectralDerivatives, SineFields) {
  const int N = 32;
  const double w = 2 * kPi / N;
  const CImg<double> rot = makeField(
      N, N, [&](int, int y) { return -std::sin(w * y); }, [&](int x, int) { return std::sin(w * x); });
  CImg<double> expectedCurl(N, N);
  cimg_forXY(expectedCurl, x, y) expectedCurl(x, y) = w * (std::cos(w * x) + std::cos(w * y));
  EXPECT_LT(maxAbsDiff(curlFFT(rot), expectedCurl), 1e-12);
  EXPECT_LT(maxAbs(divFFT(rot)), 1e-12);

  const CImg<double> shear = makeField(
      N, N, [&](int x, int) { return std::sin(w * x); }, [](int, int) { return 0.0; });
  CImg<double> expectedDiv(N, N);
  cimg_forXY(expectedDiv, x, y) expectedDiv(x, y) = w * std::cos(w * x);
  EXPECT_LT(maxAbsDiff(divFFT(shear), expectedDiv), 1e-12);
  EXPECT_LT(maxAbs(curlFFT(shear)), 1e-12);
}

TEST(SpectralDerivatives, NonSquareFieldUsesEachAxisLength) {
  const int W = 16, H = 8;
  const CImg<double> UV = makeField(
      W, H, [&](int x, int) { return std::sin(2 * kPi * x / W); },
      [&](int, int y) { return std::sin(2 * kPi * y / H); });
  CImg<double> expected(W, H);
  cimg_forXY(expected, x, y) expected(x, y) =
      2 * kPi / W * std::cos(2 * kPi * x / W) + 2 * kPi / H * std::cos(2 * kPi * y / H);
  EXPECT_LT(maxAbsDiff(divFFT(UV), expected), 1e-12);
  EXPECT_LT(maxAbs(curlFFT(UV)), 1e-12);
}

TEST(SpectralDerivatives, NyquistOnlyFieldHasNoDerivative) {
  const CImg<double> UV = makeField(
      16, 16, [](int x, int) { return x % 2 ? -1.0 : 1.0; }, [](int, int) { return 0.0; });
  EXPECT_LT(maxAbs(divFFT(UV)), 1e-12);
  EXPECT_LT(maxAbs(curlFFT(UV)), 1e-12);
}

TEST(MajVecteurs, KeepsOnlyTheDivergenceFreePartOnRequest) {
  const int N = 16;
  const double w = 2 * kPi / N;
  const CImg<double> curlFree = makeField(
      N, N, [&](int x, int) { return std::sin(w * x); }, [](int, int) { return 0.0; });
  const CImg<double> divFree = makeField(
      N, N, [&](int, int y) { return std::sin(w * y); }, [](int, int) { return 0.0; });
  CImg<double> X(N, N, 2, 1, 9.0);
  maj_vecteurs(X, curlFree, true);
  EXPECT_LT(maxAbs(X), 1e-12);
  maj_vecteurs(X, divFree, true);
  EXPECT_LT(maxAbsDiff(X, divFree), 1e-12);
}

TEST(MajVecteurs, RandomFieldRebuiltLessItsMean) {
  const int N = 16;
  const CImg<double> in = randomField(N, N, 5);
  CImg<double> expected = in;
  for (int z = 0; z < 2; ++z) expected.get_shared_slice(z) -= in.get_slice(z).mean();
  CImg<double> X(N, N, 3, 1, 7.0);  // a third slice that must stay as it is
  maj_vecteurs(X, in, false);
  EXPECT_LT(maxAbsDiff(X.get_slices(0, 1), expected), 1e-12);
  EXPECT_EQ(X.get_slice(2).min(), 7.0);
  EXPECT_EQ(X.get_slice(2).max(), 7.0);

  // The divergence-free part has no divergence, keeps the curl and is a projection.
  const CImg<double> smooth = randomSmoothField(N, 6);
  maj_vecteurs(X, smooth, true);
  const CImg<double> P = X.get_slices(0, 1);
  EXPECT_LT(maxAbs(divFFT(P)), 1e-12);
  EXPECT_LT(maxAbsDiff(curlFFT(P), curlFFT(smooth)), 1e-12);
  CImg<double> PP(N, N, 2, 1);
  maj_vecteurs(PP, P, true);
  EXPECT_LT(maxAbsDiff(PP, P), 1e-12);
}

TEST(MajVecteurs, RefusesATargetOfAnotherSize) {
  CImg<double> X(8, 8, 2, 1, 0.0);
  EXPECT_THROW(maj_vecteurs(X, randomField(16, 16, 1), false), cimg_library::CImgArgumentException);
}

namespace {

// The address space this process holds, in bytes (VmSize of /proc/self/status), or 0.
long long addressSpaceHeld() {
  std::ifstream status("/proc/self/status");
  for (std::string key; status >> key;)
    if (key == "VmSize:") {
      long long kib = 0;
      status >> kib;
      return kib * 1024;
    }
  return 0;
}

}  // namespace

// Memory that runs out in the Fourier transforms, in their own buffers or in FFTW's (which FFTW
// reports only by aborting), is said on standard error and ends the operation with
// std::bad_alloc or the process with status 2; never with another status or an abort. Each
// child process gets a little more address space above what it holds, until the curl of a
// field of a size no other test plans for completes.
TEST(SpectralDerivatives, RunningOutOfMemoryEndsWithStatus2) {
  if (cli::kAddressSanitizer) GTEST_SKIP() << "the sanitizer's shadow memory exceeds any limit";
  const CImg<double> UV = randomField(250, 250, 4);
  const cli::TempDir dir;
  const std::string errors = (dir / "stderr").string();
  constexpr int kThrown = 6;  // the child caught the lack of memory
  int outOfMemory = 0;
  for (long long margin = 0; margin < (16LL << 20); margin += 64 << 10) {
    SCOPED_TRACE(margin);
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
      if (!std::freopen(errors.c_str(), "w", stderr)) _exit(5);
      const rlim_t limit = addressSpaceHeld() + margin;
      const struct rlimit r = {limit, limit};
      setrlimit(RLIMIT_AS, &r);
      try {
        const CImg<double> curl = curlFFT(UV);
        _exit(0);
      } catch (const std::bad_alloc&) {
        _exit(kThrown);
      } catch (const cimg_library::CImgException& e) {
        _exit(isOutOfMemory(e) ? kThrown : 4);  // an image of the operator's own
      }
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status) << ": "
                                   << cli::slurp(errors);
    const int code = WEXITSTATUS(status);
    ASSERT_TRUE(code == 0 || code == kThrown || code == 2) << code << ": " << cli::slurp(errors);
    if (code == 2) {  // ended by the library: it must have said why
      EXPECT_NE(cli::slurp(errors).find("Fourier transforms: out of memory"), std::string::npos)
          << cli::slurp(errors);
    }
    if (code != 0) ++outOfMemory;
    if (code == 0) break;
  }
  EXPECT_GT(outOfMemory, 0);
}
