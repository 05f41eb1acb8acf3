// Spectral field operators on square fields of the sizes the estimator works on.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "Tessary_fieldOp.h"

namespace {

CImg<double> randomField(int N) {
  std::srand(1);
  CImg<double> UV(N, N, 2, 1);
  cimg_for(UV, p, double) *p = std::rand() / (double)RAND_MAX;
  return UV;
}

void BM_isotropicPSD(benchmark::State& state) {
  const int N = static_cast<int>(state.range(0));
  const CImg<double> UV = randomField(N);
  for (auto _ : state) benchmark::DoNotOptimize(isotropicPSD(UV, 3, 6.283185307179586 / N, 0.1));
}
BENCHMARK(BM_isotropicPSD)->Arg(128)->Arg(256)->Arg(512)->Arg(1024)->Unit(benchmark::kMillisecond);

void BM_curlFFT(benchmark::State& state) {
  const int N = static_cast<int>(state.range(0));
  const CImg<double> UV = randomField(N);
  for (auto _ : state) benchmark::DoNotOptimize(curlFFT(UV));
}
BENCHMARK(BM_curlFFT)->Arg(256)->Arg(512)->Unit(benchmark::kMillisecond);

void BM_maj_vecteurs(benchmark::State& state) {
  const int N = static_cast<int>(state.range(0));
  const CImg<double> UV = randomField(N);
  CImg<double> X(N, N, 2, 1);
  for (auto _ : state) maj_vecteurs(X, UV, true);
}
BENCHMARK(BM_maj_vecteurs)->Arg(256)->Arg(512)->Unit(benchmark::kMillisecond);

// One forward transform of one slice through the image library: the floor under
// every operator above, which take two or three of them.
void BM_sliceFFT(benchmark::State& state) {
  const int N = static_cast<int>(state.range(0));
  const CImg<double> UV = randomField(N);
  for (auto _ : state) benchmark::DoNotOptimize(UV.get_shared_slice(0).get_FFT());
}
BENCHMARK(BM_sliceFFT)->Arg(256)->Arg(512)->Unit(benchmark::kMillisecond);

}  // namespace
