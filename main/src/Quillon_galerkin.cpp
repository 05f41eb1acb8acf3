// Galerkin matrices of WavOpticalFlow: connection-coefficient files, the periodic
// circulant built from them, its transform into the wavelet basis of a level, the
// matrices each regularisation key needs, the fractional series and the band mask.
#include "Quillon.h"

#include "Quillon_diagnostics.h"
#include "Quillon_regulTypes.h"
#include "Quillon_sizes.h"
#include "Tessary_io.h"
#include "decimalNumber.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iomanip>
#include <iostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

// ---- Galerkin matrices ----

namespace {

using cimg_library::CImgIOException;

// Integer-order file: dir + "/w" + family + "m" + moments + "p" + order + ".txt".
std::string integerCoeffName(const std::string& dir, int family, int moments, int order) {
  return dir + "/w" + std::to_string(family) + "m" + std::to_string(moments) + "p" +
         std::to_string(order) + ".txt";
}

// Fractional-series file: dir + "/w" + family + "m" + moments + "z" + Z + ("p" or "_p")
// + order + "_.txt", Z the negated decay exponent in single precision with 6 decimals
// (-z −1.66667 gives "1.666670").
std::string fractionalCoeffName(const std::string& dir, int family, int moments,
                                float minusZeta, int order, bool firstForm) {
  std::ostringstream z;
  z << std::fixed << std::setprecision(6) << minusZeta;
  return dir + "/w" + std::to_string(family) + "m" + std::to_string(moments) + "z" + z.str() +
         (firstForm ? "p" : "_p") + std::to_string(order) + "_.txt";
}

// No connection coefficient at unit spacing comes near this magnitude (the shipped ones stay
// below 1e4); a larger value is a damaged file and would overflow the quadratic forms.
constexpr double kLargestCoefficient = 1e12;

// Reads the decimal values of a coefficient file into v, in reading order, whatever their
// spread over lines. Returns what is wrong with it, or "" when nothing is: every word a
// finite number of sensible size (the first bad one is given with its line), a line end
// after the last value (a file cut mid-number lacks it), and at least one value.
std::string parseCoefficients(std::FILE* f, std::vector<double>& v) {
  v.clear();
  long line = 1;
  std::string word;
  int ch = 0, last = '\n';
  const auto takeWord = [&]() -> std::string {
    if (word.empty()) return "";
    char* end = nullptr;
    const double value = std::strtod(word.c_str(), &end);
    std::string fault;
    // Decimal notation only: strtod would also take "0x10" for 16, and end a word at a NUL
    // byte ("-3.05\0e-38" for -3.05). "inf" and "nan" pass here and are refused below as
    // values. The word is shown escaped: a damaged file's bytes never reach the message raw.
    if (*end != '\0' || !(isDecimalReal(word) || isNonFiniteWord(word)))
      fault = "'" + shownWord(word) + "' is not a number";
    else if (!std::isfinite(value) || std::fabs(value) > kLargestCoefficient)
      fault = "the value " + word + " is not a finite number of sensible size";
    v.push_back(value);
    word.clear();
    return fault.empty() ? fault : "line " + std::to_string(line) + ": " + fault;
  };
  while ((ch = std::fgetc(f)) != EOF) {
    if (std::isspace(ch)) {
      const std::string fault = takeWord();
      if (!fault.empty()) return fault;
      if (ch == '\n') ++line;
    } else {
      word += static_cast<char>(ch);
    }
    last = ch;
  }
  if (std::ferror(f)) return std::string("a read error: ") + std::strerror(errno);
  if (last != '\n') {
    const std::string fault = takeWord();
    return !fault.empty() ? fault
                          : "line " + std::to_string(line) + " has no line end: the file is cut short";
  }
  return v.empty() ? "it holds no value" : "";
}

// The values of a coefficient file. A file that cannot be opened or whose content is
// refused by parseCoefficients raises the image library's input/output exception naming the
// file: a silent zero matrix would make a regulariser vanish without notice.
std::vector<double> readCoefficients(const std::string& name) {
  std::cout << "---------->loading " << name << std::endl;
  std::FILE* f = cimg_library::cimg::fopen(name.c_str(), "r");  // throws, naming the file
  std::vector<double> v;
  const std::string fault = parseCoefficients(f, v);
  cimg_library::cimg::fclose(f);
  if (!fault.empty())
    throw CImgIOException("Connection coefficients: file '%s': %s.", name.c_str(),
                          fault.c_str());
  return v;
}

// The D × D Galerkin matrix on a periodic grid of D points from the values v of shifts
// s = j − (L − 1)/2: row i holds the value of shift s at column (i + s) mod D. Shifts
// that differ by a multiple of D fall on the same column and add up, so a file longer
// than D still gives the exact periodic matrix (its symbol sampled at the D frequencies).
//
//   D = 4, shifts −2 … 2 holding a b c d e (c at shift 0; shifts 2 and −2 share a column):
//     row 0:  c    d    a+e  b
//     row 1:  b    c    d    a+e
//     row 2:  a+e  b    c    d
//     row 3:  d    a+e  b    c
CImg<double> periodicCirculant(const std::vector<double>& v, int D) {
  const long L = static_cast<long>(v.size());
  const long mid = (L - 1) / 2;
  std::vector<double> folded(D, 0.0);  // folded[c]: sum of the values of shifts ≡ c (mod D)
  for (long j = 0; j < L; ++j) {
    const long c = ((j - mid) % D + D) % D;
    folded[c] += v[j];
  }
  CImg<double> M(D, D, 1, 1, 0.0);
  for (int i = 0; i < D; ++i)
    for (int c = 0; c < D; ++c) M((i + c) % D, i) = folded[c];
  return M;
}

// Terms of the fractional series for the fractional order zeta: H = −1 − zeta,
// e = trunc(H) + 2, e + 1 terms when e ≥ 0, else none.
int seriesTerms(double zeta) {
  const double H = -1 - zeta;
  const int e = static_cast<int>(H) + 2;  // truncated towards zero
  return e >= 0 ? e + 1 : 0;
}

// Values a coefficient file holds: shifts −(L_f − 2) … L_f − 2 for a filter of L_f taps
// (3·moments for the Coiflets, 2·moments for the Daubechies), that is 2·L_f − 3 values; the
// fractional terms of a non-even order have an infinite tail, stored over |s| ≤ 2048.
constexpr long kFractionalTailValues = 2 * 2048 + 1;

}  // namespace

std::vector<std::pair<std::string, std::vector<long>>> WavOpticalFlow::coefficientFiles() const {
  const int family = wav.get_type(), moments = wav.get_nMoments();
  const long compact = 2L * (family == 1 ? 3 * moments : 2 * moments) - 3;
  std::vector<std::pair<std::string, std::vector<long>>> files;
  const auto add = [&files](std::string name, std::vector<long> counts) {
    for (const auto& f : files)
      if (f.first == name) return;
    files.push_back({std::move(name), std::move(counts)});
  };
  // What prepareLevel loads at each level the run estimates, each file once.
  for (int l = quillon::firstEstimatedLevel(road); l <= nEstim; ++l) {
    switch (quillon::levelPlan(road, regul, approx, levelWeight(l), l, nDecomp).matrices) {
      case quillon::LevelMatrices::None:
        break;
      case quillon::LevelMatrices::Galerkin:
        for (int k :
             quillon::integerOrdersOfKey(quillon::regularisationKey(fraction, divFree, regul)))
          add(integerCoeffName(coeffDir, family, moments, k), {compact});
        break;
      case quillon::LevelMatrices::FractionalSeries: {
        const float minusZeta = static_cast<float>(-zetaIn);
        for (int k = 0; k < seriesTerms(zeta); ++k) {
          add(fractionalCoeffName(coeffDir, family, moments, minusZeta, 2 * k, true), {compact});
          add(fractionalCoeffName(coeffDir, family, moments, minusZeta, 2 * k, false),
              {compact, kFractionalTailValues});
        }
        break;
      }
    }
  }
  return files;
}

std::pair<std::string, std::string> WavOpticalFlow::loadCoefficientFiles() {
  for (const auto& [file, counts] : coefficientFiles()) {
    std::string fault;
    std::vector<double> v;
    if (std::FILE* f = openRegularFile(file.c_str(), fault)) {
      std::cout << "---------->loading " << file << std::endl;
      fault = parseCoefficients(f, v);
      std::fclose(f);
      if (fault.empty() && std::find(counts.begin(), counts.end(), v.size()) == counts.end()) {
        std::string expected;
        for (long c : counts) expected += (expected.empty() ? "" : " or ") + std::to_string(c);
        fault = "it holds " + std::to_string(v.size()) + " values where " + expected +
                " are expected (one per shift)";
      }
    }
    if (!fault.empty()) return {file, fault};
    coefficientValues[file] = std::move(v);
  }
  return {};
}

const std::vector<double>& WavOpticalFlow::coefficientsOf(const std::string& name) {
  auto at = coefficientValues.find(name);
  if (at == coefficientValues.end()) at = coefficientValues.emplace(name, readCoefficients(name)).first;
  return at->second;
}

CImg<double> WavOpticalFlow::massMat(int order, int nLevel) {
  std::vector<double> v =
      coefficientsOf(integerCoeffName(coeffDir, wav.get_type(), wav.get_nMoments(), order));
  // The files hold unit-spacing values: an order-k derivative on a grid 2^(n0w − nLevel)
  // times coarser than the pixels scales by that factor to the power −k (exact in binary).
  for (double& x : v) x = std::ldexp(x, order * (nLevel - n0w));
  const int D = quillon::pow2(nLevel);
  int level = currentLvl;
  CImg<double> M = wav.anisDecompose2D(periodicCirculant(v, D), level);
  // The normalised transform divides by D; the orthonormal basis change keeps it whole.
  M *= D;
  return M;
}

CImg<double> WavOpticalFlow::stiffFracMat_New(float minusZeta, int nLevel, int p, bool b) {
  std::vector<double> v = coefficientsOf(
      fractionalCoeffName(coeffDir, wav.get_type(), wav.get_nMoments(), minusZeta, p, b));
  double mx = 0;
  for (double x : v)
    if (std::isfinite(x)) mx = std::max(mx, std::abs(x));
  for (double& x : v)
    if (!(std::abs(x / mx) >= 1e-15)) x = 0;  // negligible or not a number
  // Every value is kept and folded periodically: the slowly decaying tails of the
  // fractional orders belong to the shifts that wrap around the level grid.
  const int D = quillon::pow2(nLevel);
  int level = currentLvl;
  return wav.anisDecompose2D(periodicCirculant(v, D), level);
}

void WavOpticalFlow::setMatrices() {
  evenMass.assign(4);
  oddMass.assign(4);
  const int nLevel = n0w - nDecomp + currentLvl;
  const int key = quillon::regularisationKey(fraction, divFree, regul);
  for (int k : quillon::integerOrdersOfKey(key)) {
    CImg<double> M = massMat(k, nLevel);
    if (k % 2 == 0) {
      evenMass[k / 2] = M;  // M0, M2, M4, M6 in slots 0 to 3
    } else {
      oddMass[k] = M.get_transpose();  // M1, M3 and their transposes in slots 0 to 3
      oddMass[k - 1] = std::move(M);
    }
  }
}

void WavOpticalFlow::setFracMatrices_New() {
  const double H = -1 - zeta;
  const int nb = seriesTerms(zeta);
  std::cout << "H=" << H << ", nb=" << nb << std::endl;
  pStiffW.assign(nb + 1);
  pStiffH.assign(nb + 1);
  a_pStiffW.assign(nb + 1);
  a_pStiffH.assign(nb + 1);
  const int nLevel = n0w - nDecomp + currentLvl;
  const float minusZeta = static_cast<float>(-zetaIn);
  for (int k = 0; k < nb; ++k) {
    pStiffW[k] = stiffFracMat_New(minusZeta, nLevel, 2 * k, true);
    pStiffH[k] = pStiffW[k].get_transpose();
    a_pStiffW[k] = stiffFracMat_New(minusZeta, nLevel, 2 * k, false);
    a_pStiffH[k] = a_pStiffW[k].get_transpose();
  }
  setLambda();
}

void WavOpticalFlow::setLambda() {
  Lambda.assign(dimW, dimH, 1, 1, 0.0);
  const int nx = quillon::log2Floor(dimW), ny = quillon::log2Floor(dimH);
  for (int sx = 0; sx < nx; ++sx)
    for (int sy = 0; sy < ny; ++sy)
      if (quillon::bandSelected(n0w, n0h, sx, sy, quillon::BandLength::Full, MinPwrRange,
                                MaxPwrRange))
        for (int y = quillon::bandStart(sy); y < quillon::pow2(sy + 1); ++y)
          for (int x = quillon::bandStart(sx); x < quillon::pow2(sx + 1); ++x) Lambda(x, y) = 1;
  quillon::diagnostics::bandMask(Lambda);
}

// ---- end of Galerkin matrices ----
