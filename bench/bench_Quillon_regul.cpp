// One evaluation of each regulariser of WavOpticalFlow on the finest level block of a
// D × D frame (D = 64, 128, 256), beside one D × D matrix product through CBLAS: every
// term of the quadratic forms costs two such products.
#include <benchmark/benchmark.h>
#include <cblas.h>

#include <iostream>
#include <memory>
#include <random>
#include <sstream>
#include <vector>

#include "Quillon.h"
#include "benchQuiet.h"

namespace {

using BenchFlow = WavOpticalFlow;

enum class Term { Regul, SeriesPrior, ExactPrior, BandRidge };

// An estimator on a D × D frame at its finest level with the matrices its term needs.
std::unique_ptr<BenchFlow> makeFlow(int D, bool divFree, int regul, double zIn, Term term) {
  const CImg<double> img(D, D, 1, 1, 0.0);
  // nD becomes the least n with 2^n >= D, so D = 64, 128 and 256 give 6, 7 and 8; it is passed
  // twice to the constructor and is the level prepared below.
  int nD = 0;
  while ((1 << nD) < D) ++nD;
  // zIn enters twice, as itself and as (zIn - 1) / 2 (-3 gives -2), and the flag after 0.0 is true
  // only for SeriesPrior, so SeriesPrior and ExactPrior instances differ only in that flag.
  auto f = std::make_unique<BenchFlow>(img, img, CImg<double>(D, D, 1, 1, 1.0), CImg<double>(),
                                       nD, nD, 0, 10, 1, 0.0, regul, 0.5, (zIn - 1) / 2, zIn,
                                       false, divFree, true, 0.0, 1e6, 1.0, 0.0,
                                       term == Term::SeriesPrior,
                                       std::string(SOURCE_DIR) + "/vectorsNew/");
  f->prepareLevel(nD);  // the level's weight and the matrices of its prior
  return f;
}

// Seed 1 gives every run and every size the same draws, so timings see identical input.
std::vector<double> randomBlock(std::size_t n) {
  std::mt19937 gen(1);
  std::normal_distribution<double> d(0.0, 1.0);
  std::vector<double> x(n);
  for (double& v : x) v = d(gen);
  return x;
}

void runTerm(benchmark::State& state, bool divFree, int regul, double zIn, Term term) {
  Quiet quiet;  // outlives the estimator, which prints on destruction
  const int D = static_cast<int>(state.range(0));
  auto flow = makeFlow(D, divFree, regul, zIn, term);
  // Regul without divFree and BandRidge take two D × D planes, the rest one: D = 128 gives 32768
  // values or 16384.
  const int planes = (term == Term::Regul && !divFree) || term == Term::BandRidge ? 2 : 1;
  const std::vector<double> x = randomBlock(static_cast<std::size_t>(planes) * D * D);
  // g is zeroed only here; every timed call writes into this same buffer.
  std::vector<double> g(x.size(), 0.0);
  // lvl is computed like nD in makeFlow, so BandRidge is evaluated on the level that was prepared.
  int lvl = 0;
  while ((1 << lvl) < D) ++lvl;
  for (auto _ : state) {
    double v = 0;
    switch (term) {
      case Term::Regul: v = flow->addHighOrderRegul(x.data(), g.data()); break;
      case Term::SeriesPrior:
      // Both prior terms call the same method; only the construction flag separates them.
      case Term::ExactPrior: v = flow->addFracGaussPrior_New(x.data(), g.data()); break;
      case Term::BandRidge: v = flow->addFracDivFreeRegul(lvl, x.data(), g.data()); break;
    }
    benchmark::DoNotOptimize(v);
    // ClobberMemory makes the writes into g count as observable, so the call is not dropped.
    benchmark::ClobberMemory();
  }
}

void BM_Dgemm(benchmark::State& state) {
  const int D = static_cast<int>(state.range(0));
  // B copies A, so the product multiplies a matrix by itself.
  const std::vector<double> A = randomBlock(static_cast<std::size_t>(D) * D), B = A;
  std::vector<double> C(A.size());
  // One BLAS thread, so the product is timed on a single core.
  openblas_set_num_threads(1);
  for (auto _ : state) {
    // Row-major C = 1·A·B + 0·C, so C is overwritten each iteration.
    cblas_dgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, D, D, D, 1.0, A.data(), D, B.data(), D,
                0.0, C.data(), D);
    benchmark::ClobberMemory();
  }
}

// Arguments are divFree, regul, zIn and term: Key1x leave divFree off with regul 1 to 5, Key21 and
// Key25 set it.
void BM_Key11(benchmark::State& s) { runTerm(s, false, 1, -3, Term::Regul); }
void BM_Key12(benchmark::State& s) { runTerm(s, false, 2, -3, Term::Regul); }
void BM_Key13(benchmark::State& s) { runTerm(s, false, 3, -3, Term::Regul); }
void BM_Key14(benchmark::State& s) { runTerm(s, false, 4, -3, Term::Regul); }
void BM_Key15(benchmark::State& s) { runTerm(s, false, 5, -3, Term::Regul); }
void BM_Key21(benchmark::State& s) { runTerm(s, true, 1, -3, Term::Regul); }
void BM_Key25(benchmark::State& s) { runTerm(s, true, 5, -3, Term::Regul); }
void BM_SeriesPrior_z3(benchmark::State& s) { runTerm(s, true, 6, -3, Term::SeriesPrior); }
void BM_SeriesPrior_z1_66667(benchmark::State& s) {
  runTerm(s, true, 6, -1.66667, Term::SeriesPrior);
}
void BM_ExactPrior_z3(benchmark::State& s) { runTerm(s, true, 6, -3, Term::ExactPrior); }
void BM_BandRidge(benchmark::State& s) { runTerm(s, false, 6, -3, Term::BandRidge); }

}  // namespace

// Each registration gets the frame sizes 64, 128 and 256 and reports in microseconds.
#define SIZES ->Arg(64)->Arg(128)->Arg(256)->Unit(benchmark::kMicrosecond)
BENCHMARK(BM_Dgemm) SIZES;
BENCHMARK(BM_Key11) SIZES;
BENCHMARK(BM_Key12) SIZES;
BENCHMARK(BM_Key13) SIZES;
BENCHMARK(BM_Key14) SIZES;
BENCHMARK(BM_Key15) SIZES;
BENCHMARK(BM_Key21) SIZES;
BENCHMARK(BM_Key25) SIZES;
BENCHMARK(BM_SeriesPrior_z3) SIZES;
BENCHMARK(BM_SeriesPrior_z1_66667) SIZES;
BENCHMARK(BM_ExactPrior_z3) SIZES;
BENCHMARK(BM_BandRidge) SIZES;
