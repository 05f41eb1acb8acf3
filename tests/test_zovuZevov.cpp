// zovuZevov: power-law fits, the gap integral, the clipping of vorticity images,
// and the zovuzevov program from its command line.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "Tessary_fieldOp.h"
#include "Tessary_io.h"
#include "cli_util.h"
#include "image_test_util.h"
#include "zovuZevov.h"

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// An n-column spectrum whose columns 1 … n − 1 follow E = c·k^a exactly.
CImg<double> powerLawSpectrum(int n, double a, double c) {
  CImg<double> P(n, 2, 1, 1, 0.0);
  for (int i = 1; i < n; ++i) {
    P(i, 0) = std::sqrt((double)i);
    P(i, 1) = c * std::pow(P(i, 0), a);
  }
  return P;
}

}  // namespace

TEST(PowerLawFit, RecoversAnExactPowerLaw) {
  const struct {
    double a, c;
  } laws[] = {{-3, 2.5}, {-5.0 / 3, 1e-4}, {1.5, 7.0}};
  for (const auto& law : laws) {
    const CImg<double> P = powerLawSpectrum(40, law.a, law.c);
    EXPECT_NEAR(power_LeastSquareEstimator(P), law.a, 1e-12) << law.a;
    EXPECT_NEAR(beta_LeastSquareEstimator(P), law.c, 1e-11 * law.c) << law.a;
    EXPECT_NEAR(powerLawFit(P).intercept, std::log(law.c), 1e-12) << law.a;
  }
}

TEST(PowerLawFit, IgnoresColumnZeroAndGivesNaNWithoutEnoughPoints) {
  CImg<double> P = powerLawSpectrum(10, -2, 3);
  P(0, 1) = 123;  // column 0 is never read
  EXPECT_NEAR(power_LeastSquareEstimator(P), -2, 1e-12);
  for (int n : {1, 2}) {
    const CImg<double> Q = powerLawSpectrum(n, -2, 3);
    EXPECT_TRUE(std::isnan(power_LeastSquareEstimator(Q))) << n;
    EXPECT_TRUE(std::isnan(beta_LeastSquareEstimator(Q))) << n;
  }
}

TEST(IntegratedGap, MatchesNumericalIntegration) {
  const struct {
    double da, db, X;
  } cases[] = {
      {0, 0.5, 5},     // parallel lines
      {0, -0.5, 5},    // parallel, the other way round
      {1, -1, 3},      // crossing inside: two triangles add up
      {-2, 3, 4},      // crossing inside, decreasing
      {1, 1, 3},       // crossing before 0
      {1, -5, 3},      // crossing after X
      {0, 0, 4},       // identical lines
      {0.7, -0.2, 2.302585092994046},
  };
  for (const auto& c : cases) {
    const int steps = 200000;
    double sum = 0;
    for (int i = 0; i < steps; ++i) {
      const double x = (i + 0.5) * c.X / steps;
      sum += std::abs(c.da * x + c.db) * c.X / steps;
    }
    EXPECT_NEAR(integratedGap(c.da, c.db, c.X), sum, 1e-8) << c.da << " " << c.db << " " << c.X;
  }
  EXPECT_DOUBLE_EQ(integratedGap(0, 0.5, 5) - integratedGap(0, 0.5, std::log(10.0)),
                   0.5 * (5 - std::log(10.0)));
  EXPECT_TRUE(std::isnan(integratedGap(kNaN, 1, 2)));
}

TEST(TresholdMinmax, ReplacesEveryValueNotStrictlyInside) {
  const double in[] = {-2, -1, -0.5, 0, 0.5, 1, 2, kNaN};
  const double out[] = {9, 9, -0.5, 0, 0.5, 9, 9, 9};
  CImg<double> img(4, 2);
  for (int i = 0; i < 8; ++i) img[i] = in[i];
  const CImg<double> r = treshold_minmax(img, -1, 1, 9);
  ASSERT_TRUE(r.is_sameXYZC(img));
  for (int i = 0; i < 8; ++i) EXPECT_EQ(r[i], out[i]) << "value " << in[i];
  EXPECT_TRUE(std::isnan(img[7]));  // the input is left alone
}

TEST(TresholdMinmax, CoversImagesWiderOrTallerThan32767) {
  for (const auto& size : {std::pair<int, int>{40000, 2}, std::pair<int, int>{2, 40000}}) {
    const CImg<double> img(size.first, size.second, 1, 1, 5.0);
    const CImg<double> r = treshold_minmax(img, -1, 1, 0.25);
    EXPECT_EQ(r.min(), 0.25);
    EXPECT_EQ(r.max(), 0.25);
  }
}

TEST(VorticityGreys, StretchesTheBandOntoEightBits) {
  const double kInf = std::numeric_limits<double>::infinity();
  const struct {
    double t, w, grey;
  } cases[] = {
      {0.25, -0.25, 0},     {0.25, 0, 127.5},  {0.25, 0.25, 255},   {0.25, 0.1, 178.5},
      {0.25, -1, 0},        {0.25, 3, 255},    {0.25, kNaN, 0},     {0.25, 1e10, 0},
      {1, -1, 0},           {1, 0, 127.5},     {1, 1, 255},         {1, 0.5, 191.25},
      {1, -7, 0},           {1, 7, 255},       {0.1, 0.1, 255},     {0.1, -0.1, 0},
      {0.1, 0, 127.5},      {64, 64, 255},     {1e300, 1, 127.5},   {1e300, -1e300, 0},
      {1e300, 1e300, 255},  {1e12, 5e10, 127.5 * 1.05}, {1e12, -5e10, 127.5 * 0.95},
      // t = 0: the sign alone.
      {0, -1e-300, 0},      {0, 0, 127.5},     {0, -0.0, 127.5},    {0, 1e-300, 255},
      {0, 5, 255},          {0, kNaN, 0},      {0, kInf, 0},
  };
  for (const auto& c : cases) {
    const CImg<double> g = vorticityGreys(CImg<double>(1, 1, 1, 1, c.w), c.t);
    EXPECT_NEAR(g[0], c.grey, 1e-12 * 255) << "t=" << c.t << " w=" << c.w;
  }
  // At the default bound every grey is the one of (w + t)·2·255, bit for bit, so the default
  // picture keeps its bytes.
  const CImg<double> w = testutil::randomUniformImage(64, 64, 1, 7, -0.4, 0.4);
  CImg<double> old = treshold_minmax(treshold_minmax(w, -0.25, 1e10, -0.25), -1e10, 0.25, 0.25);
  old += 0.25;
  old *= 2.0;
  old *= 255.0;
  const CImg<double> g = vorticityGreys(w, 0.25);
  for (std::size_t i = 0; i < w.size(); ++i) ASSERT_EQ(g[i], old[i]) << "w=" << w[i];
  // Every grey of any bound is an 8-bit level.
  for (const double t : {0.0, 1e-3, 0.25, 1.0, 100.0}) {
    const CImg<double> h = vorticityGreys(w * 3, t);
    EXPECT_GE(h.min(), 0.0) << t;
    EXPECT_LE(h.max(), 255.0) << t;
  }
}

// ---------------------------------------------------------------------------
// The program from its command line.

namespace {

const double kPi = 3.14159265358979323846;

// A real N×N field (U only, V = 0) whose isotropic spectrum column of wavenumber k
// is exactly s²·(25/N²)·k^a: every frequency of the ring of key z = kx² + ky²
// gets |FFT U|² = s²·k^(a−1)/r(z), r(z) the ring's number of frequencies, with
// random phases that keep the spectrum Hermitian.
CImg<double> powerLawField(int N, double a, double s, unsigned seed) {
  std::srand(seed);
  auto wave = [N](int j) { return j <= N / 2 ? j : j - N; };
  std::vector<int> ringSize(2 * (N / 2) * (N / 2) + 1, 0);
  for (int y = 0; y < N; ++y)
    for (int x = 0; x < N; ++x) ++ringSize[wave(x) * wave(x) + wave(y) * wave(y)];
  CImgList<double> F(2, N, N, 1, 1, 0.0);
  for (int y = 0; y < N; ++y)
    for (int x = 0; x < N; ++x) {
      const int z = wave(x) * wave(x) + wave(y) * wave(y);
      if (z == 0) continue;
      const double m = s * std::sqrt(std::pow(std::sqrt((double)z), a - 1) / ringSize[z]);
      const int px = (N - x) % N, py = (N - y) % N;
      if (px == x && py == y) {
        F[0](x, y) = std::rand() % 2 ? m : -m;
      } else if (py * N + px < y * N + x) {
        F[0](x, y) = F[0](px, py);
        F[1](x, y) = -F[1](px, py);
      } else {
        const double phase = 2 * kPi * std::rand() / (double)RAND_MAX;
        F[0](x, y) = m * std::cos(phase);
        F[1](x, y) = m * std::sin(phase);
      }
    }
  F.FFT(true);
  CImg<double> UV(N, N, 2, 1, 0.0);
  UV.get_shared_slice(0) = F[0];
  return UV;
}

// Intercept b of that field's spectrum: ln(s²·25/N²).
double powerLawIntercept(int N, double s) { return std::log(s * s * 25.0 / (N * N)); }

struct FitLine {
  double a = 0, b = 0, intDiff = 0;
};

// Parses "slope .. factor .. intDiff: a .. b .. intDiff".
FitLine readFitLine(const std::filesystem::path& file) {
  std::istringstream in(cli::slurp(file));
  std::string w[5];
  FitLine f;
  std::string sa, sb, sd;
  in >> w[0] >> w[1] >> w[2] >> w[3] >> w[4] >> sa >> w[0] >> sb >> w[0] >> sd;
  EXPECT_EQ(w[4], "intDiff:") << file;
  f.a = std::strtod(sa.c_str(), nullptr);
  f.b = std::strtod(sb.c_str(), nullptr);
  f.intDiff = std::strtod(sd.c_str(), nullptr);
  return f;
}

// Mean of |da·x + db| over [lo, hi], by the midpoint rule.
double meanGap(double da, double db, double lo, double hi) {
  const int steps = 200000;
  double sum = 0;
  for (int i = 0; i < steps; ++i) sum += std::abs(da * (lo + (i + 0.5) * (hi - lo) / steps) + db);
  return sum / steps;
}

std::string exe() { return std::string("'") + ZOVUZEVOV_EXE + "'"; }

void save(const cli::TempDir& dir, const std::string& name, const CImg<double>& field) {
  ASSERT_EQ(saveMotion((dir / name).c_str(), field), 0) << name;
}

// The wavenumbers of the columns of a spectrum text file, and their energies.
void readSpectrumFile(const std::filesystem::path& file, std::vector<double>& k,
                      std::vector<double>& E) {
  std::istringstream in(cli::slurp(file));
  std::string header, columns;
  std::getline(in, header);
  std::getline(in, columns);
  EXPECT_EQ(columns, "#k\tE(k)");
  double kk, ee;
  while (in >> kk >> ee) {
    k.push_back(kk);
    E.push_back(ee);
  }
  EXPECT_EQ(header, "#kMax=" + std::to_string(k.size()));
}

const int kN = 64;  // side of the generated fields

}  // namespace

TEST(ZovuzevovRun, RecoversSlopesAndGapOfPowerLawFields) {
  const double kmaxLog = std::log(std::sqrt(2.0) * kN / 2);
  const struct {
    const char* name;
    double aEst, sEst, aTrue, sTrue;
    int kmin;
  } cases[] = {
      // Lines crossing at ln k = 3, inside ln 10 … ln kmax: the two triangles add up.
      {"crossing", -2, 3000 * std::exp(-1.5), -3, 3000, 10},
      // Same slope, intercepts 0.5 apart: the mean gap is 0.5 whatever the band.
      {"parallel", -5.0 / 3, 300 * std::exp(0.25), -5.0 / 3, 300, 10},
      {"parallel from k=1", -5.0 / 3, 300 * std::exp(0.25), -5.0 / 3, 300, 1},
      {"identical", -3, 3000, -3, 3000, 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cli::TempDir dir;
    save(dir, "UV.inr", powerLawField(kN, c.aEst, c.sEst, 1));
    save(dir, "UVtrue.inr", powerLawField(kN, c.aTrue, c.sTrue, 2));
    const cli::Result r = cli::run(exe() + " -uv UV.inr -uvt UVtrue.inr -out res_ -kmin " +
                                       std::to_string(c.kmin),
                                   dir.path());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out.rfind("UV.inr\nUVtrue.inr\n", 0), 0u) << r.out;
    EXPECT_EQ(r.out.find("!!!"), std::string::npos) << r.out;
    const FitLine f = readFitLine(dir / "res_spectrumSlopeFactor.txt");
    EXPECT_NEAR(f.a, c.aEst, 1e-4);
    EXPECT_NEAR(f.b, powerLawIntercept(kN, c.sEst), 1e-4);
    const double da = c.aEst - c.aTrue;
    const double db = powerLawIntercept(kN, c.sEst) - powerLawIntercept(kN, c.sTrue);
    EXPECT_NEAR(f.intDiff, meanGap(da, db, std::log((double)c.kmin), kmaxLog), 1e-4);
    for (const char* file : {"vortEstim.png", "vortTrue.png", "spectrumSlopeFactor.txt",
                             "spectrum_UVestim.txt", "spectrum_UVtrue.txt", "spectrum_UVerror.txt"})
      EXPECT_TRUE(std::filesystem::exists(dir / (std::string("res_") + file))) << file;
  }
}

TEST(ZovuzevovRun, SpectrumFilesHoldTheSmoothedSpectra) {
  cli::TempDir dir;
  const CImg<double> est = powerLawField(kN, -3, 3000, 3), truth = powerLawField(kN, -2, 500, 4);
  save(dir, "est.inr", est);
  save(dir, "true.inr", truth);
  // The fields went through single precision in the .inr files.
  const CImg<double> e = CImg<float>(est), t = CImg<float>(truth);
  const struct {
    const char* file;
    CImg<double> field;
  } spectra[] = {{"spectrum_UVestim.txt", e}, {"spectrum_UVtrue.txt", t}, {"spectrum_UVerror.txt", t - e}};
  // Up to the widest smoothing accepted, where the spectra are still numbers.
  for (const double smooth : {2.0, 10000.0}) {
    SCOPED_TRACE(smooth);
    ASSERT_EQ(cli::run(exe() + " -uv est.inr -uvt true.inr -smooth " + std::to_string(smooth),
                       dir.path())
                  .status,
              0);
    for (const auto& s : spectra) {
      std::vector<double> k, E;
      readSpectrumFile(dir / s.file, k, E);
      const CImg<double> P = isotropicPSD(s.field, smooth, 2 * kPi / kN, 0.1);
      ASSERT_EQ((int)k.size(), P.width()) << s.file;
      for (int i = 0; i < P.width(); ++i) {
        EXPECT_NEAR(k[i], P(i, 0), 1e-12 * kN) << s.file << " " << i;
        EXPECT_NEAR(E[i], P(i, 1), 1e-12 * P.get_row(1).max()) << s.file << " " << i;
      }
    }
  }
}

TEST(ZovuzevovRun, ReadersChosenByKind) {
  cli::TempDir dir;
  // A grey image of integers, exact in PNG and in single precision.
  CImg<double> grey(32, 32);
  std::srand(9);
  cimg_forXY(grey, x, y) grey(x, y) = std::rand() % 256;
  grey.save((dir / "grey.png").c_str());
  // The same grey stored as RGB with a fully opaque alpha channel.
  CImg<double> rgba = grey.get_resize(32, 32, 1, 4, 1);
  rgba.get_shared_channel(3).fill(255);
  rgba.save_png((dir / "greyRGBA.png").c_str());
  CImg<double> field(32, 32, 2, 1, 0.0);
  field.get_shared_slice(0) = grey;
  save(dir, "field.inr", field);
  save(dir, "field.motion", field);

  const struct {
    const char* args;
    double bShift;  // the scalar image sits in both planes: twice the energy
  } runs[] = {{"-uv field.inr", 0}, {"-uv field.motion -m 0", 0}, {"-uv field.motion -m 1", 0},
              {"-uv grey.png -m 2", std::log(2.0)},
              {"-uv greyRGBA.png -m 2", std::log(2.0)}};
  std::vector<double> kRef, ERef;
  FitLine ref;
  for (const auto& run : runs) {
    SCOPED_TRACE(run.args);
    const cli::Result r = cli::run(exe() + " " + run.args + " -smooth 0", dir.path());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const FitLine f = readFitLine(dir / "spectrumSlopeFactor.txt");
    std::vector<double> k, E;
    readSpectrumFile(dir / "spectrum_UVestim.txt", k, E);
    if (kRef.empty()) {
      ref = f;
      kRef = k;
      ERef = E;
      continue;
    }
    EXPECT_NEAR(f.a, ref.a, 1e-5);
    EXPECT_NEAR(f.b, ref.b + run.bShift, 1e-4);  // six significant digits
    ASSERT_EQ(k.size(), kRef.size());
    const double factor = std::exp(run.bShift);
    for (size_t i = 0; i < k.size(); ++i) EXPECT_NEAR(E[i], factor * ERef[i], 1e-9 * ERef.back() + 1e-9 * E[i]);
  }
}

TEST(ZovuzevovRun, GapBandFromKmin) {
  const double L = std::log(std::sqrt(2.0) * kN / 2);
  const double da = 1, db = -3;  // the crossing lines of the slope test
  const struct {
    int kmin;
    double intDiff;  // NaN: not a number
    bool warning;
  } cases[] = {
      {1, meanGap(da, db, 0, L), false},
      {0, 0.0, false},
      {44, meanGap(da, db, std::log(44.0), L), false},  // the band's last two rings
  };
  cli::TempDir dir;
  save(dir, "UV.inr", powerLawField(kN, -2, 3000 * std::exp(-1.5), 1));
  save(dir, "UVtrue.inr", powerLawField(kN, -3, 3000, 2));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kmin);
    const cli::Result r =
        cli::run(exe() + " -uv UV.inr -uvt UVtrue.inr -kmin " + std::to_string(c.kmin), dir.path());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const FitLine f = readFitLine(dir / "spectrumSlopeFactor.txt");
    if (std::isnan(c.intDiff))
      EXPECT_TRUE(std::isnan(f.intDiff)) << f.intDiff;
    else
      EXPECT_NEAR(f.intDiff, c.intDiff, 1e-4);
    const size_t at = r.out.find('!');
    EXPECT_EQ(at != std::string::npos, c.warning) << r.out;
    if (at == std::string::npos || !c.warning) continue;
    // 27 marks, then F(ln kmax) and F(ln kmin) joined by "-", without blanks.
    const std::string line = r.out.substr(at, r.out.find('\n', at) - at);
    ASSERT_EQ(line.find_first_not_of('!'), 27u) << line;
    EXPECT_EQ(line.find(' '), std::string::npos) << line;
    std::istringstream in(line.substr(27));
    double FL = 0, Flk = 0;
    char dash = 0;
    in >> FL >> dash >> Flk;
    EXPECT_EQ(dash, '-') << line;
    EXPECT_NEAR(FL, integratedGap(da, db, L), 1e-4) << line;
    EXPECT_NEAR(Flk, integratedGap(da, db, std::log((double)c.kmin)), 1e-4) << line;
  }
}

TEST(ZovuzevovRun, VorticityImagesClippedAndStretched) {
  // A rotation U = −s·(y − c), V = s·(x − c) has the vorticity 2s.
  const struct {
    double s, tresh;
    double expected;  // decoded value at the centre
  } cases[] = {
      {0.05, 0.25, (0.1 + 0.25) * 510},      // inside the band
      {0.5, 0.25, 255},                      // clipped to +t
      {-0.5, 0.25, 0},                       // clipped to −t
      {0.05, 0.5, (0.1 + 0.5) / 1.0 * 255},  // any t spans the same 0 … 255
      {0.05, 1, (0.1 + 1) / 2.0 * 255},
      {-0.05, 0.1, 0},                       // −t itself is black
      {0.05, 0.1, 255},                      // and +t white
      {0.05, 1e300, 127},                    // no vorticity reaches such a bound: mid-grey
      {0.05, 0, 255},                        // t = 0: the sign of the vorticity
      {-0.05, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.s) + " -tresh " + std::to_string(c.tresh));
    cli::TempDir dir;
    // The rotation alone has energy on the two frequency axes only, so no power law to fit; a
    // faint noise gives every ring some.
    CImg<double> UV(32, 32, 2, 1);
    std::srand(5);
    cimg_forXY(UV, x, y) {
      UV(x, y, 0) = -c.s * (y - 15.5) + 1e-6 * std::rand() / RAND_MAX;
      UV(x, y, 1) = c.s * (x - 15.5) + 1e-6 * std::rand() / RAND_MAX;
    }
    save(dir, "rot.inr", UV);
    const cli::Result r = cli::run(exe() + " -uv rot.inr -uvt rot.inr -vort false -out res -tresh " +
                                       std::to_string(c.tresh),
                                   dir.path());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    for (const char* name : {"resvortEstim.png", "resvortTrue.png"}) {
      const CImg<double> png((dir / name).c_str());
      ASSERT_FALSE(png.is_empty()) << name;
      EXPECT_NEAR(png(16, 16), c.expected, 1.0) << name;
      EXPECT_GE(png.min(), 0.0) << name;
      // The bit depth, byte 24 of the file (in its IHDR chunk): 8 bits whatever t is.
      EXPECT_EQ(static_cast<int>(cli::slurp(dir / name).at(24)), 8) << name;
    }
  }
}

TEST(ZovuzevovRun, BadInputsEndWithAMessageAndNoOutput) {
  cli::TempDir dir;
  save(dir, "UV.inr", powerLawField(16, -3, 100, 1));
  save(dir, "wide.inr", CImg<double>(16, 8, 2, 1, 0.5));
  save(dir, "odd.inr", CImg<double>(9, 9, 2, 1, 0.5));
  save(dir, "big.inr", CImg<double>(32, 32, 2, 1, 0.5));
  CImg<float>(16, 16, 1, 1, 0.5f).save_inr((dir / "plane.inr").c_str());
  { std::ofstream((dir / "garbage.inr").string()) << "not an inrimage\n"; }
  // Values that are not finite numbers: V at (5, 3) of a field, a pixel at (2, 7) of an image.
  CImg<double> nan = powerLawField(16, -3, 100, 1);
  nan(5, 3, 1) = std::numeric_limits<double>::quiet_NaN();
  save(dir, "nan.inr", nan);
  CImg<float> inf(16, 16, 1, 1, 0.5f);
  inf(2, 7) = -std::numeric_limits<float>::infinity();
  inf.save_inr((dir / "inf.inr").c_str());
  // Text fields of 16 x 16 records: "-Infinity" for U at (2, 7) (a word read as the value it
  // names), and "0x10" (hexadecimal, refused as no number) in the first record.
  const auto motion = [&dir](const char* name, int at, const char* u,
                             const char* columns = "#i\tj\tU\tV") {
    std::string text = std::string("16 16\n") + columns + "\n";
    for (int k = 0; k < 256; ++k)
      text += std::to_string(k / 16) + "\t" + std::to_string(k % 16) + "\t" +
              (k == at ? u : "0.5") + "\t0.25\n";
    std::ofstream((dir / name).string(), std::ios::binary) << text;
  };
  motion("word.motion", 2 + 16 * 7, "-Infinity");
  motion("hex.motion", 0, "0x10");
  // A column line of three words: each record would be read a word out of step.
  motion("col3.motion", -1, "", "#i\tj\tU");
  // "-3.05<NUL>e-38" for U at (3, 0), which strtod alone would read as -3.05.
  motion("nul.motion", 3, "-3.05");
  {
    std::string text = cli::slurp(dir / "nul.motion");
    text.insert(text.find("-3.05") + 5, std::string("\0e-38", 5));
    std::ofstream((dir / "nul.motion").string(), std::ios::binary) << text;
  }
  // INRIMAGE headers that announce more than the file holds, or samples below 8 bits.
  const auto inr = [&dir](const char* name, const std::string& lines, std::size_t dataBytes) {
    std::string header = "#INRIMAGE-4#{\n" + lines;
    header += std::string(252 - header.size(), '\n') + "##}\n";
    std::ofstream((dir / name).string(), std::ios::binary) << header << std::string(dataBytes, '\0');
  };
  inr("short.inr", "XDIM=16\nYDIM=16\nTYPE=float\nPIXSIZE=32 bits\nCPU=decm\n", 100);
  inr("pix7.inr", "XDIM=6000\nYDIM=6000\nZDIM=2\nTYPE=unsigned fixed\nPIXSIZE=7 bits\nCPU=decm\n", 16);
  // 2^40 columns, which the image library's reader would take for none.
  inr("wide2.inr", "XDIM=1099511627776\nYDIM=16\nTYPE=float\nPIXSIZE=32 bits\nCPU=decm\n", 1024);
  { std::ofstream((dir / "zero.pgm").string(), std::ios::binary) << "P5\n0 0\n255\n"; }
  { std::ofstream((dir / "gif.png").string(), std::ios::binary) << "GIF89a\x01"; }
  ASSERT_EQ(mkfifo((dir / "fifo.motion").c_str(), 0600), 0);
  std::filesystem::create_symlink("/dev/zero", dir / "devzero.motion");
  // Fields with no power law to fit: no energy at all, or none beside the mean.
  save(dir, "still.inr", CImg<double>(16, 16, 2, 1, 0.0));
  save(dir, "flat.inr", CImg<double>(16, 16, 2, 1, 0.75));
  // A colour image whose blue differs from its red at (1, 0).
  CImg<unsigned char> colour(16, 16, 1, 3, 9);
  colour(1, 0, 0, 2) = 10;
  colour.save((dir / "colour.ppm").c_str());
  const std::set<std::string> inputs = {"UV.inr",  "wide.inr", "odd.inr",   "big.inr",
                                        "plane.inr", "garbage.inr", "nan.inr", "inf.inr",
                                        "short.inr", "pix7.inr", "zero.pgm", "gif.png",
                                        "fifo.motion", "devzero.motion", "still.inr",
                                        "flat.inr", "word.motion", "hex.motion", "colour.ppm",
                                        "nul.motion", "wide2.inr", "col3.motion"};
  const struct {
    const char* args;
    int status;
    const char* message;  // expected on standard error
  } cases[] = {
      {"", 2, "-uv"},
      {"-uv missing.motion", 2, "missing.motion"},
      {"-uv missing.motion -m 0", 2, "missing.motion"},
      {"-uv missing.inr", 2, "missing.inr"},
      {"-uv garbage.inr", 2, "garbage.inr"},
      {"-uv missing.png -m 2", 2, "missing.png"},
      {"-uv UV.txt", 2, "UV.txt"},
      {"-uv plane.inr", 2, "plane.inr"},
      {"-uv UV.inr -uvt missing.motion", 2, "missing.motion"},
      // How to get a square field of even side: wavflow's crop window.
      {"-uv wide.inr", 1, "the -uv file 'wide.inr' is 16x8; the spectra need a square field with an even side: wavflow estimates one with -cropX N -cropY N (N even; -offX and -offY place the window on the images, 0 0 by default), and the field's coordinates then start at the window's corner"},
      {"-uv odd.inr", 1, "odd.inr"},
      {"-uv UV.inr -uvt big.inr", 1, "big.inr"},
      {"-uv UV.inr -kmin ten", 2, "-kmin"},
      {"-uv UV.inr -m 1.5", 2, "-m"},
      {"-uv UV.inr -tresh 1/x", 2, "-tresh"},
      {"-uv UV.inr -smooth fast", 2, "-smooth"},
      {"-uv nan.inr", 2, "'nan.inr' holds a value that is not a finite number (nan) at x=5, y=3 in its V component"},
      {"-uv UV.inr -uvt nan.inr", 2, "-uvt file 'nan.inr' holds a value that is not a finite number"},
      {"-uv inf.inr -m 2", 2, "'inf.inr' holds a value that is not a finite number (-inf) at x=2, y=7"},
      {"-uv word.motion -m 0", 2, "'word.motion' holds a value that is not a finite number (-inf) at x=2, y=7 in its U component"},
      {"-uv hex.motion", 2, "Impossible to read file hex.motion: record 1 holds '0x10' where a number is expected"},
      {"-uv nul.motion", 2, "Impossible to read file nul.motion: record 4 holds '-3.05\\x00e-38' where a number is expected"},
      {"-uv nul.motion -m 0", 2, "record 4 holds '-3.05\\x00e-38'"},
      {"-uv col3.motion", 2, "Impossible to read file col3.motion: its column line (line 2) holds 3 words ('#i j U') where four are expected (#i j U V)"},
      {"-uv col3.motion -m 0", 2, "Impossible to read file col3.motion: its column line (line 2) holds 3 words"},
      {"-uv wide2.inr -m 2", 2, "its header gives XDIM=1099511627776: the size is too large (at most 2147483647)"},
      {"-uv short.inr -m 2", 2, "fewer samples than its header announces"},
      {"-uv pix7.inr", 2, "cannot read the -uv file 'pix7.inr'"},
      {"-uv zero.pgm -m 2", 2, "the -uv file 'zero.pgm' holds no pixels"},
      {"-uv UV.inr -tresh -0.25", 2, "-tresh (vorticity bound) must not be negative"},
      {"-uv UV.inr -kmin -1", 2, "-kmin (lowest wavenumber of the gap) must not be negative"},
      {"-uv UV.inr -smooth -3", 2, "-smooth (spectrum smoothing) must not be negative"},
      // Images are read in the formats read here, from local regular files only.
      {"-uv gif.png -m 2", 2, "its format is not one read here; images are read from PNG"},
      {"-uv http://localhost/x.png -m 2", 2, "is a network address"},
      {"-uv fifo.motion -m 0", 2, "cannot read the -uv file 'fifo.motion'"},
      {"-uv devzero.motion", 2, "cannot read the -uv file 'devzero.motion'"},
      // A field without energy has no spectrum slope; nor has a truth without it.
      {"-uv still.inr", 1, "the -uv file 'still.inr' has no power law to fit"},
      {"-uv flat.inr", 1, "the -uv file 'flat.inr' has no power law to fit"},
      {"-uv UV.inr -uvt flat.inr", 1, "the -uvt file 'flat.inr' has no power law to fit"},
      {"-uv UV.inr -bogus 1", 2, "unknown option '-bogus' (did you mean -"},
      {"-uv UV.inr -Kmin 3", 2, "unknown option '-Kmin' (did you mean -kmin?)"},
      {"-uv UV.inr -uvt UV.inr -kmin 1000", 2, "-kmin 1000 leaves fewer than two rings of the true spectrum to measure the gap over: its wavenumbers run from 1 to 11.3137, so -kmin may be at most 10"},
      {"-uv UV.inr -uvt UV.inr -kmin 11", 2, "-kmin may be at most 10"},
      // Switches take 0/1, true/false (or on/off), numbers are decimal, each option is given
      // once, and the smoothing stays where its filter gives numbers.
      {"-uv UV.inr -vort maybe", 2, "-vort expects 0 or 1 (or true/false), got 'maybe'"},
      {"-uv UV.inr -tresh 0x1", 2, "-tresh expects a decimal number, got '0x1' (hexadecimal numbers are not read)"},
      {"-uv UV.inr -m 0x2", 2, "-m expects a decimal integer, got '0x2'"},
      {"-uv UV.inr -kmin 3 -kmin 4", 2, "-kmin is given more than once ('3', then '4'): give each option once"},
      {"-uv UV.inr -smooth 1e9", 2, "-smooth (spectrum smoothing) must be within 0 ... 10000 columns"},
      {"-uv UV.inr -smooth 10000.5", 2, "-smooth (spectrum smoothing) must be within 0 ... 10000 columns"},
      // An image read with -m 2 is grey, as in wavflow.
      {"-uv colour.ppm -m 2", 2, "the -uv file 'colour.ppm' is not grey: its channel 2 differs from channel 0 at x=1, y=0; convert it to grey first"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const cli::Result r = cli::run(exe() + " " + c.args, dir.path());
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
      EXPECT_TRUE(inputs.count(entry.path().filename().string())) << entry.path();
  }
}

// Each option value that is refused gets one message, which says what is wrong with it, and
// the run ends with status 2 before reading anything.
TEST(ZovuzevovRun, RefusedOptionValuesGetOneMessage) {
  cli::TempDir dir;
  const std::string readers =
      "must be 0, 1 or 2: 0 a .motion text file, 1 a .motion or .inr field (by its extension), "
      "2 a grey image (PNG, PNM or INRIMAGE)";
  const struct {
    const char* args;
    std::string message;
  } cases[] = {
      {"-m 3", "-m (3) " + readers},
      {"-m -1", "-m (-1) " + readers},
      {"-m 4294967298", "-m (4294967298) is too large: an integer option holds at most 2147483647"},
      {"-kmin 2147483648",
       "-kmin (2147483648) is too large: an integer option holds at most 2147483647"},
      {"-kmin -2147483649",
       "-kmin (-2147483649) is too small: an integer option holds at least -2147483648"},
      {"-kmin 1e3", "-kmin expects an integer, got '1e3'"},
      {"-smooth -1e999",
       "-smooth (-1e999) is out of range: a number option holds a finite number, at most "
       "1.79769e+308 in size"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const cli::Result r = cli::run(exe() + " -uv UV.inr " + c.args, dir.path());
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "zovuzevov: " + c.message + "\n");
    EXPECT_EQ(r.out, "");
  }
}

// An output that cannot be opened is not written: said on standard error, with what the run
// does instead (the others are written, the status is 2); nothing claims an exit that does
// not happen.
TEST(ZovuzevovRun, UnwritableOutputIsReported) {
  cli::TempDir dir;
  save(dir, "UV.inr", powerLawField(16, -3, 100, 1));
  const cli::Result r = cli::run(exe() + " -uv UV.inr -out nodir/", dir.path());
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out.find("Exit"), std::string::npos) << r.out;
  for (const char* name : {"vortEstim.png", "spectrumSlopeFactor.txt", "spectrum_UVestim.txt"})
    EXPECT_NE(r.err.find(std::string("/!\\ Impossible to open file nodir/") + name +
                         ": No such file or directory; it is not written.\nzovuzevov: cannot "
                         "write 'nodir/" + name + "'\n"),
              std::string::npos)
        << name << "\n" << r.err;
  EXPECT_NE(r.err.find("zovuzevov: 3 of the 3 output files could not be written; exit status 2\n"),
            std::string::npos)
      << r.err;
  // One of them blocked: the other outputs are written, and the run says so.
  std::filesystem::create_directory(dir / "some");
  std::filesystem::create_directory(dir / "some" / "vortTrue.png");
  const cli::Result some = cli::run(exe() + " -uv UV.inr -uvt UV.inr -out some/", dir.path());
  EXPECT_EQ(some.status, 2);
  EXPECT_NE(some.err.find("/!\\ Impossible to open file some/vortTrue.png: Is a directory; it "
                          "is not written.\n"),
            std::string::npos)
      << some.err;
  EXPECT_NE(some.err.find("zovuzevov: 1 of the 6 output files could not be written; the other 5 "
                          "are written; exit status 2\n"),
            std::string::npos)
      << some.err;
  for (const char* name : {"vortEstim.png", "spectrumSlopeFactor.txt", "spectrum_UVestim.txt",
                           "spectrum_UVtrue.txt", "spectrum_UVerror.txt"})
    EXPECT_TRUE(std::filesystem::is_regular_file(dir / "some" / name)) << name;
}

// A file that cannot be completed (a full disk; here files may hold 1 KiB only) is a failure
// naming the file, with status 2; the other outputs are still written in full.
TEST(ZovuzevovRun, FailedWritesAreReportedAndTheOtherOutputsWritten) {
  cli::TempDir dir;
  save(dir, "UV.inr", powerLawField(64, -3, 100, 1));
  // The vorticity images and the spectra (about 2 KiB each) are cut, the fit line is not.
  const cli::Result r = cli::runWithFileSizeLimit(
      1024, exe() + " -uv UV.inr -uvt UV.inr -out cut_", dir.path());
  EXPECT_EQ(r.status, 2) << r.err;
  for (const char* name : {"vortEstim.png", "vortTrue.png", "spectrum_UVestim.txt",
                           "spectrum_UVtrue.txt", "spectrum_UVerror.txt"}) {
    EXPECT_NE(r.err.find(std::string("/!\\ Impossible to write file cut_") + name +
                         ": write error (File too large).\nzovuzevov: cannot write 'cut_" + name +
                         "'\n"),
              std::string::npos)
        << name << "\n" << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir / (std::string("cut_") + name))) << name;
  }
  EXPECT_EQ(r.out.find("Impossible"), std::string::npos) << r.out;
  EXPECT_EQ(r.err.find("spectrumSlopeFactor.txt"), std::string::npos) << r.err;
  EXPECT_EQ(cli::slurp(dir / "cut_spectrumSlopeFactor.txt").rfind("slope .. factor", 0), 0u);
  // The reason, for the last file that failed, said again last.
  EXPECT_NE(r.err.find("zovuzevov: 'cut_spectrum_UVerror.txt' could not be written: write "
                       "error (File too large)\nzovuzevov: 5 of the 6 output files could not be "
                       "written"),
            std::string::npos)
      << r.err;
}

// Where no file can be made beside the earlier outputs (a directory that takes no new file, a
// prefix too long for a temporary name), they are rewritten in place. A run whose writes fail
// there (files may hold 1 KiB only, less than the earlier outputs) leaves them whole and ends
// with status 2, the fit line that fits written; a run whose writes complete leaves the new
// outputs, of their own length. Nothing else is made there.
TEST(ZovuzevovRun, OutputsRewrittenInPlaceStayWholeWhenTheWriteFails) {
  cli::TempDir dir;
  save(dir, "UV.inr", powerLawField(64, -3, 100, 1));
  ASSERT_EQ(cli::run(exe() + " -uv UV.inr -out r_", dir.path()).status, 0);
  const std::vector<std::string> names = {"vortEstim.png", "spectrumSlopeFactor.txt",
                                          "spectrum_UVestim.txt"};
  std::vector<std::string> expected;
  for (const std::string& name : names) expected.push_back(cli::slurp(dir / ("r_" + name)));
  const std::string earlier(20000, 'e');
  for (const cli::InPlaceWay& way : cli::inPlaceWays(dir, exe(), 23)) {
    SCOPED_TRACE(way.what);
    cli::writeEarlierResults(way, names, earlier);
    const std::vector<std::string> present = cli::namesIn(way);
    const std::string run = way.runAs + exe() + " -uv UV.inr -out " + way.prefix;
    const cli::Result failed = cli::runWithFileSizeLimit(1024, run, dir.path());
    EXPECT_EQ(failed.status, 2) << failed.err;
    for (const std::string& name : {names[0], names[2]}) {
      EXPECT_NE(failed.err.find("/!\\ Impossible to write file " + way.prefix + name +
                                ": write error (File too large); its earlier content is put "
                                "back.\n"),
                std::string::npos)
          << failed.err;
      EXPECT_TRUE(cli::slurp(dir / (way.prefix + name)) == earlier) << name << " is not whole";
    }
    EXPECT_EQ(cli::slurp(dir / (way.prefix + names[1])), expected[1]);
    const cli::Result done = cli::run(run, dir.path());
    EXPECT_EQ(done.status, 0) << done.err;
    for (std::size_t k = 0; k < names.size(); ++k)
      EXPECT_TRUE(cli::slurp(dir / (way.prefix + names[k])) == expected[k]) << names[k];
    EXPECT_EQ(cli::namesIn(way), present);
    std::filesystem::permissions(way.home, std::filesystem::perms::all);
  }
}

// Whatever address space a run is given (ulimit -v), it ends with the outputs of a run without
// a limit (status 0) or with status 2 and a line saying that memory ran out, and the outputs of
// an earlier run stay whole: never status 1 or an abort (the Fourier transforms once ended
// so), nor a file that could not be read for want of memory reported as unreadable.
TEST(ZovuzevovRun, RunningOutOfMemoryEndsWithStatus2OrTheFullOutputs) {
  if (cli::kAddressSanitizer) GTEST_SKIP() << "the sanitizer's shadow memory exceeds any limit";
  cli::TempDir dir;
  save(dir, "UV.inr", powerLawField(128, -3, 100, 1));
  save(dir, "UVtrue.inr", powerLawField(128, -2, 100, 2));
  const std::string run = exe() + " -uv UV.inr -uvt UVtrue.inr -out r_";
  ASSERT_EQ(cli::run(run, dir.path()).status, 0);
  const char* const outputs[] = {"vortEstim.png",          "vortTrue.png",
                                 "spectrumSlopeFactor.txt", "spectrum_UVestim.txt",
                                 "spectrum_UVtrue.txt",     "spectrum_UVerror.txt"};
  std::vector<std::string> written;
  for (const char* name : outputs) written.push_back(cli::slurp(dir / (std::string("r_") + name)));
  const long long start = cli::smallestAddressSpace(exe() + " --help", dir.path());
  ASSERT_GT(start, 0);
  int outOfMemory = 0;
  cli::runUnderRisingLimits(
      start, run, dir.path(),
      [&] {
        for (std::size_t k = 0; k < written.size(); ++k)
          EXPECT_TRUE(cli::slurp(dir / (std::string("r_") + outputs[k])) == written[k])
              << outputs[k];
        for (const auto& e : std::filesystem::directory_iterator(dir.path()))
          EXPECT_EQ(e.path().filename().string().find("partial"), std::string::npos) << e.path();
      },
      outOfMemory);
  EXPECT_GT(outOfMemory, 0);
}

TEST(ZovuzevovRun, HelpListsTheOptionsAndTheRunGoesOn) {
  cli::TempDir dir;
  save(dir, "UV.inr", powerLawField(16, -3, 100, 1));
  const cli::Result r = cli::run(exe() + " -uv UV.inr -h -tresh 1/8", dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  const char* expected =
      "    -uv              UV.inr                   input file (scalar or vector)\n"
      "    -m               1                        type de fichier en entree (0: .motion, 1: "
      "other motion file, 2: png or other scalar files)\n"
      "    -uvt                                      true file (scalar or vector)\n"
      "    -out                                      output directory\n"
      "    -vort            false                    vorticity visulaization\n"
      "    -tresh           0.125                    vorticity absolute treshold\n"
      "    -kmin            10                       low frequency bound for MPSE calculus\n"
      "    -smooth          3                        spectrum smoothing factor\n";
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out.find(expected), 0u) << r.out;  // on standard output, before the run's lines
  EXPECT_TRUE(std::filesystem::exists(dir / "vortEstim.png"));
  // The help alone, without a field: the whole request, status 0.
  const cli::Result alone = cli::run(exe() + " --help", dir.path());
  EXPECT_EQ(alone.status, 0) << alone.err;
  EXPECT_EQ(alone.err, "");
  EXPECT_TRUE(alone.out.find("    -kmin            10 ") != std::string::npos) << alone.out;
}
