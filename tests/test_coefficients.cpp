// The shipped connection-coefficient files (vectorsNew/): what must hold whatever computed them,
// and that the generator under tools/ still writes them from the current Coiflet rows.
#include "cli_util.h"
#include "cimg_config.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

const fs::path kCoefDir = fs::path(SOURCE_DIR) / "vectorsNew";

// Integer orders shipped per number of vanishing moments: those below twice the Sobolev
// exponent of the scaling function (1.23, 1.84, 2.49, 3.05, 3.57 for P = 2 ... 10).
const std::map<int, std::vector<int>> kIntegerOrders = {
    {2, {0, 1, 2}}, {4, {0, 1, 2, 3}}, {6, {0, 1, 2, 3, 4}},
    {8, {0, 1, 2, 3, 4, 6}}, {10, {0, 1, 2, 3, 4, 6}}};

// Decay exponents Z (file-name form) of the fractional series shipped per P: those whose
// highest order 3 + Z stays below twice the Sobolev exponent, and Z = -3 (order 0) for every P.
const std::vector<std::string> kZ8 = {"-3.000000", "1.000000", "1.020000", "1.666670", "1.990000", "2.000000",
                                      "2.001000", "2.333330", "2.980000", "3.000000"};
std::map<int, std::vector<std::string>> seriesZ() {
  std::vector<std::string> z10 = kZ8;
  for (const char* z : {"3.666670", "3.990000", "4.000000"}) z10.push_back(z);
  return {{2, {"-3.000000"}},
          {4, {"-3.000000"}},
          {6, {"-3.000000", "1.000000", "1.020000", "1.666670"}},
          {8, kZ8},
          {10, z10}};
}

std::vector<double> readValues(const fs::path& p) {
  std::ifstream f(p);
  std::vector<double> v;
  double x;
  while (f >> x) v.push_back(x);
  EXPECT_TRUE(f.eof()) << p << ": unreadable value after " << v.size() << " values";
  return v;
}

std::string integerName(int P, int k) {
  return "w1m" + std::to_string(P) + "p" + std::to_string(k) + ".txt";
}
std::string seriesName(int P, const std::string& Z, int order, bool secondForm) {
  return "w1m" + std::to_string(P) + "z" + Z + (secondForm ? "_p" : "p") + std::to_string(order) +
         "_.txt";
}

int seriesTerms(double Z) { return static_cast<int>(std::trunc((Z - 1) / 2)) + 2; }  // K
bool integerAlpha(const std::string& Z) { return std::fmod(std::stod(Z) + 3, 2.0) == 0; }

double factorial(int n) { return n <= 1 ? 1.0 : n * factorial(n - 1); }

// c(beta): the Fourier transform of |w|^beta is c(beta) |s|^(-1-beta) away from s = 0.
double tailConstant(double beta) {
  return -std::tgamma(beta + 1) * std::sin(M_PI * beta / 2) / M_PI;
}

}  // namespace

TEST(Coefficients, ShippedSetIsExactlyTheServableOne) {
  std::set<std::string> expected, found;
  for (const auto& [P, orders] : kIntegerOrders)
    for (int k : orders) expected.insert(integerName(P, k));
  for (const auto& [P, zs] : seriesZ())
    for (const std::string& Z : zs)
      for (int k = 0; k <= seriesTerms(std::stod(Z)); ++k) {
        expected.insert(seriesName(P, Z, 2 * k, false));
        expected.insert(seriesName(P, Z, 2 * k, true));
      }
  ASSERT_TRUE(fs::is_directory(kCoefDir)) << kCoefDir;
  for (const auto& e : fs::directory_iterator(kCoefDir)) found.insert(e.path().filename().string());
  EXPECT_EQ(expected.size(), 188u);
  EXPECT_EQ(found, expected);  // no file of an order the scaling function cannot serve
}

// The estimator names the series files after the -z value as typed: Z = -z in single precision
// with 6 decimals, terms k = 0 ... trunc(-1 - (z - 1)/2) + 2 in both forms. The values of the -z
// help find their whole set for 10 moments; those whose highest order 3 + Z reaches twice the
// Sobolev exponent do not, and -5/3 names decimals that are not shipped.
TEST(Coefficients, TypedZValuesNameTheShippedFiles) {
  const struct {
    double z;
    bool shipped;
  } cases[] = {{3, true},         {-1, true},      {-1.02, true}, {-1.66667, true}, {-1.99, true},
               {-2, true},        {-2.001, true},  {-2.33333, true}, {-2.98, true},  {-3, true},
               {-3.66667, true},  {-3.99, true},   {-4, true},    {-4.98, false},   {-5, false},
               {-7, false},       {-5.0 / 3, false}};
  for (const auto& c : cases) {
    std::ostringstream Z;
    Z << std::fixed << std::setprecision(6) << static_cast<float>(-c.z);
    const double zeta = (c.z - 1) * 0.5, H = -1 - zeta;
    const int e = static_cast<int>(std::trunc(H)) + 2;
    for (int k = 0; k <= e; ++k)
      for (bool second : {false, true})
        EXPECT_EQ(fs::exists(kCoefDir / seriesName(10, Z.str(), 2 * k, second)), c.shipped)
            << "-z " << c.z << ": " << seriesName(10, Z.str(), 2 * k, second);
    EXPECT_FALSE(fs::exists(kCoefDir / seriesName(10, Z.str(), 2 * e + 2, false))) << c.z;
  }
}

// The -z values wavflow's help lists are exactly those whose series are shipped for its default
// 10 vanishing moments, each given with its sign as typed on the command line.
TEST(Coefficients, ZHelpListsTheShippedSeries) {
  cli::TempDir dir;
  const cli::Result r = cli::run(std::string("'") + WAVFLOW_EXE + "' -h", dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string opening = "Possible value in {";
  const std::size_t from = r.out.find(opening), to = r.out.find('}', from);
  ASSERT_NE(from, std::string::npos) << r.out;
  ASSERT_NE(to, std::string::npos) << r.out;
  std::istringstream list(r.out.substr(from + opening.size(), to - from - opening.size()));
  std::set<std::string> listed;
  for (std::string word; std::getline(list, word, ',');) {
    const double z = std::stod(word);
    std::ostringstream Z;  // the file-name form of -z as the estimator builds it
    Z << std::fixed << std::setprecision(6) << static_cast<float>(-z);
    EXPECT_TRUE(listed.insert(Z.str()).second) << "listed twice: " << word;
  }
  const std::vector<std::string> shipped = seriesZ()[10];
  EXPECT_EQ(listed, std::set<std::string>(shipped.begin(), shipped.end())) << r.out;
}

// Lengths, parity, sum rules and, for even orders, a non-negative symbol (a Gram matrix).
TEST(Coefficients, IntegerOrdersAreConnectionCoefficients) {
  for (const auto& [P, orders] : kIntegerOrders)
    for (int k : orders) {
      const std::string name = integerName(P, k);
      const std::vector<double> v = readValues(kCoefDir / name);
      const int L = static_cast<int>(v.size()), mid = (L - 1) / 2;
      ASSERT_EQ(L, 6 * P - 3) << name;
      const double sign = k % 2 ? -1.0 : 1.0;
      for (int s = 1; s <= mid; ++s) EXPECT_EQ(v[mid - s], sign * v[mid + s]) << name << " s=" << s;
      if (k % 2) {
        EXPECT_EQ(v[mid], 0.0) << name;
      }

      // sum_s s^j v_s = 0 for j < 2P, j != k, and (-1)^floor(k/2) k! for j = k; the filter rows
      // are orthonormal only to their digits, hence the tolerance (scaled by j!).
      const double tol = k == 6 ? 5e-7 : 2e-9;
      for (int j = 0; j < 2 * P; ++j) {
        double m = 0;
        for (int s = -mid; s <= mid; ++s) m += std::pow(double(s), j) * v[mid + s];
        const double target = j == k ? (k / 2 % 2 ? -1 : 1) * factorial(k) : 0.0;
        EXPECT_NEAR(m, target, tol * factorial(j)) << name << " moment " << j;
      }

      if (k % 2 == 0) {
        double size = 0;
        for (double x : v) size += std::abs(x);
        for (int i = 0; i <= 2000; ++i) {
          const double w = M_PI * i / 2000;
          double symbol = v[mid];
          for (int s = 1; s <= mid; ++s) symbol += 2 * v[mid + s] * std::cos(w * s);
          ASSERT_GE(symbol, -1e-12 * size) << name << " w=" << w;
        }
      }
    }
}

TEST(Coefficients, TenMomentReferenceValues) {
  // v^(k)_s for s = 0 ... 3, twelve significant digits, computed independently.
  const std::map<int, std::vector<double>> ref = {
      {0, {1.0000000001, -8.654e-11, 9.193e-11, -8.779e-11}},
      {1, {0, 0.912077313576, -0.345709174531, 0.144844304139}},
      {2, {3.47662969278, -2.16245217015, 0.60264619049, -0.25852635182}},
      {3, {0, 2.94252983756, -2.57356428019, 1.12761200511}},
      {4, {23.4750543747, -18.9301503188, 10.5022727019, -4.79050341246}},
      {6, {231.683810042, -200.627145378, 130.989521335, -65.1051672692}}};
  for (const auto& [k, r] : ref) {
    const std::vector<double> v = readValues(kCoefDir / integerName(10, k));
    ASSERT_EQ(v.size(), 57u);
    for (int s = 0; s < 4; ++s)
      EXPECT_NEAR(v[28 + s], r[s], std::max(1e-9 * std::abs(r[s]), 5e-14)) << "p" << k << " s=" << s;
  }
}

// The "p" form of every series term repeats the integer file; for integer alpha = (3 + Z)/2 the
// "_p" form is binom(alpha, k) v^(2 alpha - 2k), so the series symbol is (wx^2 + wy^2)^alpha.
TEST(Coefficients, SeriesFilesOfIntegerOrderRepeatTheIntegerFiles) {
  for (const auto& [P, zs] : seriesZ())
    for (const std::string& Z : zs) {
      const double z = std::stod(Z);
      const int K = seriesTerms(z);
      for (int k = 0; k <= K; ++k) {
        EXPECT_EQ(readValues(kCoefDir / seriesName(P, Z, 2 * k, false)),
                  readValues(kCoefDir / integerName(P, 2 * k)))
            << "P=" << P << " Z=" << Z << " k=" << k;
        if (!integerAlpha(Z)) continue;
        const int alpha = static_cast<int>(z + 3) / 2;
        const double binom = std::tgamma(alpha + 1) / std::tgamma(k + 1) / std::tgamma(alpha - k + 1);
        const std::vector<double> a = readValues(kCoefDir / seriesName(P, Z, 2 * k, true));
        const std::vector<double> b = readValues(kCoefDir / integerName(P, 2 * (alpha - k)));
        ASSERT_EQ(a.size(), b.size());
        for (size_t i = 0; i < a.size(); ++i)
          EXPECT_NEAR(a[i], binom * b[i], 1e-15 * std::abs(binom * b[i])) << Z << " k=" << k;
      }
    }
}

// Fractional terms w_k v^[beta] (beta = 2(alpha - k) not an even integer) have infinite support:
// 4097 symmetric values whose tail follows w_k c(beta) |s|^(-1-beta). The weights read back from
// the tails keep the separable series within 2 % of (wx^2 + wy^2)^alpha on the unit circle, 0.3 %
// in the mean square (the binomial weights are off by half along the axes).
TEST(Coefficients, FractionalTermsFollowTheirTailAndWeights) {
  for (const auto& [P, zs] : seriesZ())
    for (const std::string& Z : zs) {
      if (integerAlpha(Z)) continue;
      const double alpha = (3 + std::stod(Z)) / 2;
      const int K = seriesTerms(std::stod(Z));
      std::vector<double> w(K + 1);
      for (int k = 0; k <= K; ++k) {
        const std::string name = seriesName(P, Z, 2 * k, true);
        const double beta = 2 * (alpha - k);
        const std::vector<double> v = readValues(kCoefDir / name);
        ASSERT_EQ(v.size(), 4097u) << name;
        for (int s = 1; s <= 2048; ++s) ASSERT_EQ(v[2048 - s], v[2048 + s]) << name << " s=" << s;
        const auto amplitude = [&](int s) {
          return v[2048 + s] / (tailConstant(beta) * std::pow(double(s), -1 - beta));
        };
        w[k] = amplitude(2048);
        EXPECT_GT(w[k], 0) << name;
        EXPECT_NEAR(amplitude(1024), w[k], 1e-9 * w[k]) << name;
      }
      double squares = 0;
      for (int i = 0; i <= 200; ++i) {
        const double th = M_PI / 4 * i / 200, c = std::cos(th), s = std::sin(th);
        double series = 0;
        for (int k = 0; k <= K; ++k)
          series += w[k] * (std::pow(c, 2 * k) * std::pow(s, 2 * (alpha - k)) +
                            std::pow(s, 2 * k) * std::pow(c, 2 * (alpha - k))) / 2;
        EXPECT_NEAR(series, 1.0, 0.02) << "P=" << P << " Z=" << Z << " theta=" << th;
        squares += (series - 1) * (series - 1);
      }
      EXPECT_LT(std::sqrt(squares / 201), 0.003) << "P=" << P << " Z=" << Z;
      if (Z == "1.666670") {  // least-squares weights, against the binomial (1, 2.333, 1.556)
        EXPECT_NEAR(w[0], 1.979, 1e-3);
        EXPECT_NEAR(w[1], 2.895, 1e-3);
        EXPECT_NEAR(w[2], 0.176, 1e-3);
      }
    }
}

// The program reads the files with the image library's text loader: it must see the same values.
TEST(Coefficients, ImageLibraryLoaderReadsTheSameValues) {
  for (const std::string& name : {integerName(10, 6), integerName(2, 1),
                                 seriesName(10, "1.666670", 0, true)}) {
    const std::vector<double> v = readValues(kCoefDir / name);
    const cimg_library::CImg<double> img((kCoefDir / name).c_str());
    ASSERT_EQ(img.size(), v.size()) << name;
    for (size_t i = 0; i < v.size(); ++i) EXPECT_EQ(img[i], v[i]) << name << " value " << i;
  }
}

namespace {

bool pythonReady() {
  const std::string py = PYTHON3_EXE;
  if (py.empty()) return false;
  cli::TempDir dir;
  return cli::run("'" + py + "' -c 'import numpy, mpmath'", dir.path()).status == 0;
}

const std::string kGenerator = (fs::path(SOURCE_DIR) / "tools/gen_connection_coefficients.py").string();

}  // namespace

// The shipped files are what the generator writes from the Coiflet rows as stored now.
TEST(CoefficientGenerator, ReproducesShippedFilesFromStoredRows) {
  if (!pythonReady()) GTEST_SKIP() << "python3 with numpy and mpmath not available";
  cli::TempDir dir;
  const cli::Result r = cli::run("'" + std::string(PYTHON3_EXE) + "' '" + kGenerator +
                                     "' --moments 4 --out out", dir.path());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  int files = 0;
  for (const auto& e : fs::directory_iterator(dir / "out")) {
    const std::string name = e.path().filename().string();
    EXPECT_EQ(readValues(e.path()), readValues(kCoefDir / name)) << name;
    ++files;
  }
  EXPECT_EQ(files, 6);  // p0 ... p3 and the -z 3 pair: order 4 does not exist for 4 moments
  EXPECT_NE(r.out.find("p4: not written"), std::string::npos) << r.out;
}

TEST(CoefficientGenerator, RejectsMalformedFilterFile) {
  if (!pythonReady()) GTEST_SKIP() << "python3 with numpy and mpmath not available";
  cli::TempDir dir;
  std::ofstream(dir / "rows.cpp") << "static const double coif2[6] = { 0.1, 0.2, 0.3 };\n";
  const cli::Result r = cli::run("'" + std::string(PYTHON3_EXE) + "' '" + kGenerator +
                                     "' --filters rows.cpp --out out", dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("rows.cpp: coif2 must hold 6 values"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(dir / "out"));
}
