// Fourier-domain operators on the estimator's hot path: the curl of the stream
// function and its adjoint run once per cost evaluation.
#include <benchmark/benchmark.h>

#include <random>

#include "Tessary.h"

namespace {

CImg<double> randomImage(int N, int D) {
  std::mt19937 gen(1);
  std::normal_distribution<double> n(0.0, 1.0);
  CImg<double> p(N, N, D, 1);
  cimg_for(p, ptr, double) * ptr = n(gen);
  return p;
}

void BM_Curl(benchmark::State& state) {
  const CImg<double> psi = randomImage(static_cast<int>(state.range(0)), 1);
  for (auto _ : state) benchmark::DoNotOptimize(fracDerivOrInt_Curl(psi, 0.0));
}

void BM_CurlAdjoint(benchmark::State& state) {
  const CImg<double> uv = randomImage(static_cast<int>(state.range(0)), 2);
  for (auto _ : state) benchmark::DoNotOptimize(fracDerivOrInt_CurlAdjoint(uv, 0.0));
}

void BM_FracDerivOrIntLeray(benchmark::State& state) {
  const CImg<double> uv = randomImage(static_cast<int>(state.range(0)), 2);
  for (auto _ : state) benchmark::DoNotOptimize(fracDerivOrInt(uv, -0.75, true));
}

// The curl of a stream function and its adjoint, as one cost evaluation runs them.
void BM_CurlAndAdjoint(benchmark::State& state) {
  const CImg<double> psi = randomImage(static_cast<int>(state.range(0)), 1);
  for (auto _ : state) {
    CImg<double> uv = fracDerivOrInt_Curl(psi, 0.0);
    benchmark::DoNotOptimize(fracDerivOrInt_CurlAdjoint(uv, 0.0));
  }
  state.SetItemsProcessed(state.iterations() * state.range(0) * state.range(0));
}

void BM_FracDerivOrInt1Band(benchmark::State& state) {
  const CImg<double> p = randomImage(static_cast<int>(state.range(0)), 1);
  for (auto _ : state) benchmark::DoNotOptimize(fracDerivOrInt_1Band(p, -0.5));
}

// One FFT of a plane alone, for scale.
void BM_OneFFT(benchmark::State& state) {
  const CImg<double> p = randomImage(static_cast<int>(state.range(0)), 1);
  for (auto _ : state) benchmark::DoNotOptimize(p.get_FFT());
}

BENCHMARK(BM_Curl)->Arg(128)->Arg(256)->Arg(512)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CurlAdjoint)->Arg(128)->Arg(256)->Arg(512)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FracDerivOrIntLeray)->RangeMultiplier(2)->Range(128, 1024)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CurlAndAdjoint)->RangeMultiplier(2)->Range(128, 1024)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FracDerivOrInt1Band)->RangeMultiplier(2)->Range(128, 1024)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OneFFT)->Arg(128)->Arg(256)->Arg(512)->Unit(benchmark::kMicrosecond);

}  // namespace
