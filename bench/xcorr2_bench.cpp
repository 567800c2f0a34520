// Cross-correlation timings on calibration-sized planes with the landmark template.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>

#include "normxcorr2.h"
#include "xcorr2.h"

namespace {

// Fills an n×n plane with values drawn uniformly from [0, 4095) by a Mersenne Twister seeded with
// `seed`, so every run times identical input; the flat `data()` walk touches each coefficient once
// regardless of storage order.
math::MatrixD randomPlane(int n, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> u(0.0, 4095.0);
  math::MatrixD A(n, n);
  for (Eigen::Index i = 0; i < A.size(); ++i) A.data()[i] = u(gen);
  return A;
}

math::MatrixD gaussianTemplate(int n, double sigma) {
  math::MatrixD T(n, n);
  // The centre sits midway between the outer pixels, so for n = 17 and sigma 2 the peak of 1 is at
  // (8, 8) and each corner gets exp(-(64+64)/8) = exp(-16).
  const double c = (n - 1) / 2.0;
  for (int r = 0; r < n; ++r)
    for (int k = 0; k < n; ++k)
      T(r, k) = std::exp(-((r - c) * (r - c) + (k - c) * (k - c)) / (2 * sigma * sigma));
  return T;
}

// Arguments are {plane side, template side}; plane and template are built once outside the timed
// loop and C is reused, so only the correlation is measured.
void BM_xcorr2(benchmark::State& state) {
  const math::MatrixD A = randomPlane(static_cast<int>(state.range(0)), 1);
  const math::MatrixD T = gaussianTemplate(static_cast<int>(state.range(1)), 2.0);
  math::MatrixD C;
  for (auto _ : state) {
    math::xcorr2(A, T, C);
    // Keeps the result observable so the optimiser cannot drop the timed call.
    benchmark::DoNotOptimize(C.data());
  }
}

void BM_normxcorr2(benchmark::State& state) {
  const math::MatrixD A = randomPlane(static_cast<int>(state.range(0)), 2);
  const math::MatrixD T = gaussianTemplate(static_cast<int>(state.range(1)), 2.0);
  math::MatrixD C;
  for (auto _ : state) {
    // Template comes first here, the reverse of the `xcorr2` call above.
    math::normxcorr2(T, A, C);
    benchmark::DoNotOptimize(C.data());
  }
}

}  // namespace

// Wall-clock time in milliseconds is reported, since the correlation routines may use several
// threads.
BENCHMARK(BM_xcorr2)->Args({1024, 17})->Args({2048, 17})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_normxcorr2)
    ->Args({1024, 9})
    ->Args({1024, 17})
    ->Args({2048, 17})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK_MAIN();
