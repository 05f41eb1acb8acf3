// Cost of the spline work of one estimator cost evaluation: the cubic warp of
// an image by a smooth field (periodic positions) and its two spline
// derivatives, and of each step on its own.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>

#include "Tessary_fieldOp.h"

namespace {

CImg<double> texture(int N) {
  std::mt19937 gen(1);
  std::uniform_real_distribution<double> dist(0.0, 1.0);
  CImg<double> im(N, N);
  cimg_forXY(im, x, y) im(x, y) = dist(gen);
  return im.blur(1.0f, 1u, false);
}

// A smooth swirl of a few pixels, as the estimator meets at its finer levels.
CImg<double> swirl(int N) {
  CImg<double> uv(N, N, 2);
  const double k = 2.0 * M_PI / N;
  cimg_forXY(uv, x, y) {
    uv(x, y, 0) = 3.0 * std::sin(k * y);
    uv(x, y, 1) = -3.0 * std::sin(k * x);
  }
  return uv;
}

void BM_WarpAndGradients(benchmark::State& state) {
  const int N = static_cast<int>(state.range(0));
  const CImg<double> I1 = texture(N), UV = swirl(N);
  CImg<double> Ir;
  for (auto _ : state) {
    Recal_spline(Ir, I1, UV, 3, 1);
    CImg<double> Ix = gradSpline_X(Ir, 0, true);
    CImg<double> Iy = gradSpline_Y(Ir, 0, true);
    benchmark::DoNotOptimize(Ix.data());
    benchmark::DoNotOptimize(Iy.data());
  }
  state.SetItemsProcessed(state.iterations() * N * N);
}
BENCHMARK(BM_WarpAndGradients)->Arg(256)->Arg(512)->Unit(benchmark::kMillisecond);

void BM_Warp(benchmark::State& state) {
  const int N = static_cast<int>(state.range(0));
  const CImg<double> I1 = texture(N), UV = swirl(N);
  CImg<double> Ir;
  for (auto _ : state) {
    Recal_spline(Ir, I1, UV, 3, 1);
    benchmark::DoNotOptimize(Ir.data());
  }
  state.SetItemsProcessed(state.iterations() * N * N);
}
BENCHMARK(BM_Warp)->Arg(256)->Arg(512)->Unit(benchmark::kMillisecond);

void BM_GradientX(benchmark::State& state) {
  const int N = static_cast<int>(state.range(0));
  const CImg<double> I1 = texture(N);
  for (auto _ : state) {
    CImg<double> Ix = gradSpline_X(I1, 0, true);
    benchmark::DoNotOptimize(Ix.data());
  }
  state.SetItemsProcessed(state.iterations() * N * N);
}
BENCHMARK(BM_GradientX)->Arg(256)->Arg(512)->Unit(benchmark::kMillisecond);

void BM_GradientY(benchmark::State& state) {
  const int N = static_cast<int>(state.range(0));
  const CImg<double> I1 = texture(N);
  for (auto _ : state) {
    CImg<double> Iy = gradSpline_Y(I1, 0, true);
    benchmark::DoNotOptimize(Iy.data());
  }
  state.SetItemsProcessed(state.iterations() * N * N);
}
BENCHMARK(BM_GradientY)->Arg(256)->Arg(512)->Unit(benchmark::kMillisecond);

// Both spline derivatives of one image, as one cost evaluation takes them.
void BM_GradientPair(benchmark::State& state) {
  const int N = static_cast<int>(state.range(0));
  const CImg<double> I1 = texture(N);
  for (auto _ : state) {
    CImg<double> Ix = gradSpline_X(I1, 0, true);
    CImg<double> Iy = gradSpline_Y(I1, 0, true);
    benchmark::DoNotOptimize(Ix.data());
    benchmark::DoNotOptimize(Iy.data());
  }
  state.SetItemsProcessed(state.iterations() * N * N);
}
BENCHMARK(BM_GradientPair)->Arg(256)->Arg(512)->Unit(benchmark::kMillisecond);

}  // namespace
