// Speed of the anisotropic 2-D wavelet transforms, as the estimator runs them: the
// default Coiflet filter of 10 moments, full depth, on square power-of-two planes.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>

#include "Daubechies.h"

namespace {

CImg<double> randomPlane(int n) {
  // A fixed seed gives every run and every size the same data, uniform in [−1, 1].
  std::mt19937 gen(1);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  CImg<double> r(n, n, 1, 1);
  for (double& x : r) x = u(gen);
  return r;
}

// Decomposition followed by composition, the pair that one cost evaluation runs.
void BM_AnisRoundTripCoif10(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  // Built once outside the timed loop, so only the transforms themselves are measured.
  const Daubechies wav(10, 1);
  const CImg<double> plane = randomPlane(n);
  // Full depth: 8 levels for 256 and 9 levels for 512.
  int level = static_cast<int>(std::log2(n));
  for (auto _ : state) {
    CImg<double> c = wav.anisDecompose2D(plane, level);
    CImg<double> back = wav.anisCompose2D(c, level);
    // Marks the result as used so that the compiler keeps the round trip.
    benchmark::DoNotOptimize(back.data());
  }
  // Counts n² pixels per iteration, so the report also gives pixels per second; at 512 that is
  // 262144 per round trip.
  state.SetItemsProcessed(state.iterations() * n * n);
}
BENCHMARK(BM_AnisRoundTripCoif10)->Arg(256)->Arg(512)->Unit(benchmark::kMillisecond);

// Decomposition alone, to separate its share of the round trip's time.
void BM_AnisDecomposeCoif10(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const Daubechies wav(10, 1);
  const CImg<double> plane = randomPlane(n);
  int level = static_cast<int>(std::log2(n));
  for (auto _ : state) {
    CImg<double> c = wav.anisDecompose2D(plane, level);
    benchmark::DoNotOptimize(c.data());
  }
}
BENCHMARK(BM_AnisDecomposeCoif10)->Arg(256)->Arg(512)->Unit(benchmark::kMillisecond);

void BM_AnisComposeCoif10(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const Daubechies wav(10, 1);
  // Any plane serves as coefficients here, since only the time of composition is measured.
  const CImg<double> coeffs = randomPlane(n);
  int level = static_cast<int>(std::log2(n));
  for (auto _ : state) {
    CImg<double> p = wav.anisCompose2D(coeffs, level);
    benchmark::DoNotOptimize(p.data());
  }
}
BENCHMARK(BM_AnisComposeCoif10)->Arg(256)->Arg(512)->Unit(benchmark::kMillisecond);

// The fractional pair of the fractional estimation road.
void BM_AnisFracRoundTripCoif10(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const Daubechies wav(10, 1);
  const CImg<double> plane = randomPlane(n);
  int level = static_cast<int>(std::log2(n));
  // The same fractional order is passed to both directions; this pair is timed only at 256.
  double zeta = 0.5;
  for (auto _ : state) {
    CImg<double> c = wav.anisDecompose2DFracNormalize(plane, level, zeta);
    CImg<double> back = wav.anisCompose2DFracNormalize(c, level, zeta);
    benchmark::DoNotOptimize(back.data());
  }
}
BENCHMARK(BM_AnisFracRoundTripCoif10)->Arg(256)->Unit(benchmark::kMillisecond);

}  // namespace
