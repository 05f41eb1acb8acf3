// One cost evaluation of WavOpticalFlow (the data term of the standard road, of the
// default divergence-free road and of the fractional road with the Leray projection, at
// the finest level, no regulariser) at 128² to 1024²,
// beside the sum of the kernels it calls, timed in the same iterations. The reported
// time is the evaluation's; the counters give the kernels' sum and the ratio.
#include <benchmark/benchmark.h>

#include <chrono>
#include <iostream>
#include <memory>
#include <random>
#include <sstream>
#include <vector>

#include "Quillon.h"
#include "benchQuiet.h"
#include "Tessary.h"
#include "Tessary_fieldOp.h"

namespace {

class BenchFlow : public WavOpticalFlow {
 public:
  using WavOpticalFlow::WavOpticalFlow;
  void setLevel(int l) { prepareLevel(l); }
};

CImg<double> randomImage(int W, int H, int D, unsigned seed, double amp) {
  std::mt19937 gen(seed);
  std::normal_distribution<double> n(0.0, amp);
  CImg<double> p(W, H, D, 1);
  for (double& v : p) v = n(gen);
  return p;
}

// A smooth texture pair: I0 and I0 warped by a smooth field of about 1 px.
struct Pair {
  CImg<double> I0, I1;
};
Pair makePair(int N) {
  Pair p;
  p.I1 = randomImage(N, N, 1, 3, 1.0).blur(2.0f, 1u, true).normalize(0, 1);
  CImg<double> uv = randomImage(N, N, 2, 4, 1.0);
  uv.get_shared_slice(0).blur(N / 16.0f, 1u, true);
  uv.get_shared_slice(1).blur(N / 16.0f, 1u, true);
  uv *= 1.0 / std::sqrt(uv.get_sqr().mean() + 1e-30);
  Recal_spline(p.I0, p.I1, uv, 3, 1);
  return p;
}

int log2of(int N) {
  int l = 0;
  while ((1 << l) < N) ++l;
  return l;
}

double seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

// The kernels of one evaluation on their own, on work images of their own.
struct Kernels {
  Daubechies wav{10, 1};
  CImg<double> coeff, I1spline, UV, psi, Ir, Ix, Iy, E, psiGrad, G;
  int nD = 0;
  Kernels(const Pair& p, const std::vector<double>& x) {
    const int N = p.I0.width();
    nD = log2of(N);
    coeff.assign(N, N, 1, 1, 0.0);
    std::copy(x.begin(), x.begin() + static_cast<long>(N) * N, coeff.data());
    splineCoefficients(I1spline, p.I1);
    UV.assign(N, N, 2, 1, 0.0);
    E = randomImage(N, N, 2, 5, 1e-3);
  }
  void standard() {
    CImg<double> U = UV.get_shared_slice(0), V = UV.get_shared_slice(1);
    wav.anisCompose2D(coeff, nD, true, U);
    wav.anisCompose2D(coeff, nD, true, V);
    Recal_splineFromCoefficients(Ir, I1spline, UV, 1);
    gradSpline_XandY(Ir, 0.0, false, Ix, Iy);
    wav.anisDecompose2D(E.get_shared_slice(0), nD, false, G);
    wav.anisDecompose2D(E.get_shared_slice(1), nD, false, G);
  }
  void divFree() {
    wav.anisCompose2D(coeff, nD, true, psi);
    fracDerivOrInt_Curl(psi, 0.0, UV);
    Recal_splineFromCoefficients(Ir, I1spline, UV, 1);
    gradSpline_XandY(Ir, 0.0, true, Ix, Iy);
    fracDerivOrInt_CurlAdjoint(E, 0.0, psiGrad);
    wav.anisDecompose2D(psiGrad, nD, false, G);
  }
  void fractional() {
    CImg<double> U = UV.get_shared_slice(0), V = UV.get_shared_slice(1);
    wav.anisCompose2D(coeff, nD, true, U);
    wav.anisCompose2D(coeff, nD, true, V);
    fracDerivOrInt(UV, -2.0, true, UV);
    Recal_splineFromCoefficients(Ir, I1spline, UV, 1);
    gradSpline_XandY(Ir, 0.0, true, Ix, Iy);
    fracDerivOrInt(E, -2.0, true, E);
    wav.anisDecompose2D(E.get_shared_slice(0), nD, false, G);
    wav.anisDecompose2D(E.get_shared_slice(1), nD, false, G);
  }
};

enum class Road { Standard, DivFree, FractionalLeray };

void runCost(benchmark::State& state, Road road) {
  const bool divFree = road == Road::DivFree, frac = road == Road::FractionalLeray;
  Quiet quiet;  // outlives the estimator, which prints on destruction
  const int N = static_cast<int>(state.range(0));
  const int nD = log2of(N);
  const Pair p = makePair(N);
  const CImg<double> ones(N, N, 1, 1, 1.0);
  std::unique_ptr<BenchFlow> flow;
  if (road != Road::Standard)
    flow = std::make_unique<BenchFlow>(p.I0, p.I1, ones, CImg<double>(), nD, nD, 0, 10, 1, 0.0,
                                       0, 0.0, -2.0, -3.0, frac, true, true, 0.0, 1e6, 1.0,
                                       0.0, false, "");
  else
    flow = std::make_unique<BenchFlow>(p.I0, p.I1, ones, nD, nD, 0, 10, 1, 0.0, 0, 0.0, true, "");
  flow->setLevel(nD);
  // The level block, then the mean motion where the road estimates one.
  const int n = flow->levelVariables(nD);
  const CImg<double> start = randomImage(n, 1, 1, 6, 1e-5);
  const std::vector<double> x(start.begin(), start.end());
  std::vector<double> g(n);
  Kernels k(p, x);
  auto eval = [&] {
    return road != Road::Standard ? flow->lbfgs_eval_CostFunctionFracDivFree(x.data(), g.data())
                                  : flow->lbfgs_eval_CostFunction(x.data(), g.data());
  };
  auto kernels = [&] { divFree ? k.divFree() : frac ? k.fractional() : k.standard(); };
  eval();  // the first evaluation sizes the work images
  kernels();
  double costTime = 0, kernelTime = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(eval());
    const auto t1 = std::chrono::steady_clock::now();
    kernels();
    benchmark::ClobberMemory();
    const auto t2 = std::chrono::steady_clock::now();
    costTime += seconds(t0, t1);
    kernelTime += seconds(t1, t2);
    state.SetIterationTime(seconds(t0, t1));
  }
  const double it = static_cast<double>(state.iterations());
  state.counters["kernels_ms"] = 1e3 * kernelTime / it;
  state.counters["ratio"] = costTime / kernelTime;
}

void BM_CostStandard(benchmark::State& s) { runCost(s, Road::Standard); }
void BM_CostDivFree(benchmark::State& s) { runCost(s, Road::DivFree); }
void BM_CostFractionalLeray(benchmark::State& s) { runCost(s, Road::FractionalLeray); }

}  // namespace

#define SIZES \
  ->Arg(128)->Arg(256)->Arg(512)->Arg(1024)->UseManualTime()->Unit(benchmark::kMillisecond)
BENCHMARK(BM_CostStandard) SIZES;
BENCHMARK(BM_CostDivFree) SIZES;
BENCHMARK(BM_CostFractionalLeray) SIZES;
