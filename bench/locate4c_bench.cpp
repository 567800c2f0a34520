// Landmark localisation on a calibration-sized plane: 1024 x 1024 with a 19 x 19 bead grid, and
// its stages (score map, pass 1 + fit + filter as a whole, fit alone).
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "common.h"
#include "creategaussian.h"
#include "locate4c.h"
#include "normxcorr2.h"
#include "optim.h"
#include "peakfitfcn_4c.h"

namespace {

// 19 x 19 beads 54 px apart, rotated 1.5 degrees, sigma 1.6, peak 1050..1950, on background 200
// with noise 6. Equal peaks would make the pick order follow the sub-pixel phase, unlike real
// beads.
math::MatrixD beadPlane(std::vector<std::pair<double, double>>* centres) {
  // Bead rows reach 511.3 + 486·(cos+sin of 1.5°) ≈ 1010 and the stamp adds 10 more, so every
  // stamped pixel stays inside the 1024 side.
  const int N = 1024;
  const double spacing = 54.0, a = 1.5 * 3.14159265358979323846 / 180.0;
  const double amp = 1500.0, s = 1.6;
  math::MatrixD P = math::MatrixD::Constant(N, N, 200.0);
  // A fixed seed gives every run the same noise and peak heights, so timings and landmark counts
  // stay comparable.
  std::mt19937 rng(3);
  std::normal_distribution<double> noise(0.0, 6.0);
  for (Eigen::Index k = 0; k < P.size(); ++k) P.data()[k] += noise(rng);
  std::uniform_real_distribution<double> spread(0.7, 1.3);
  for (int i = 0; i < 19; ++i) {
    for (int j = 0; j < 19; ++j) {
      const double peak = amp * spread(rng);
      const double u = (i - 9) * spacing, v = (j - 9) * spacing;
      const double r = 511.3 + u * std::cos(a) - v * std::sin(a);
      const double c = 511.8 + u * std::sin(a) + v * std::cos(a);
      if (centres) centres->push_back({r, c});
      // A ±10 px window is over six sigmas (10 / 1.6 ≈ 6.3), so cutting each Gaussian there
      // changes almost nothing.
      for (int y = int(r) - 10; y <= int(r) + 10; ++y)
        for (int x = int(c) - 10; x <= int(c) + 10; ++x)
          P(y, x) += peak * std::exp(-0.5 * ((y - r) * (y - r) + (x - c) * (x - c)) / (s * s));
    }
  }
  return P;
}

void BM_locate4c_1024_19x19(benchmark::State& state) {
  // The plane is built once, outside the timed loop, so only locate4c is measured.
  const math::MatrixD plane = beadPlane(nullptr);
  std::size_t found = 0;
  for (auto _ : state) {
    std::vector<PeakInfo> peaks;
    locate4c(plane, 3, peaks);
    found = peaks.size();
    benchmark::DoNotOptimize(peaks.data());
  }
  // The counter reports the landmark count of the last iteration.
  state.counters["landmarks"] = static_cast<double>(found);
}
BENCHMARK(BM_locate4c_1024_19x19)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_scoreMap_1024(benchmark::State& state) {
  const math::MatrixD plane = beadPlane(nullptr);
  math::MatrixD T, C;
  // This is the same template that stages_bench's locate uses for planes wider than 512.
  createGaussian(T, 17, 9.0, 1.0);
  for (auto _ : state) {
    math::normxcorr2(T, plane, C);
    benchmark::DoNotOptimize(C.data());
  }
}
BENCHMARK(BM_scoreMap_1024)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_fit361_R8(benchmark::State& state) {
  std::vector<std::pair<double, double>> centres;
  const math::MatrixD plane = beadPlane(&centres);
  const math::OptionMap options =
      math::optimoptions("lsqcurvefit", "TolFun", "1e-6", "Display", "off", nullptr);
  math::VectorD lb(5), ub(5), p0(5);
  // The five parameters start as background 100, the peak pixel, row, column and sigma 1.0;
  // positions are bounded to 1..1024 and sigma to 0.1..10.
  lb << 0, 0, 1, 1, 0.1;
  ub << 4000, 4000, 1024, 1024, 10;
  for (auto _ : state) {
    for (const auto& c : centres) {
      // Rounding the true centres to whole pixels starts each fit from a picked pixel.
      const int r = int(std::lround(c.first)), k = int(std::lround(c.second));
      p0 << 100, plane(r, k), r, k, 1.0;
      // Each iteration fits all 19 × 19 = 361 beads with radius 8.
      benchmark::DoNotOptimize(peakfitfcn_4C(plane, 8.0, p0, lb, ub, options));
    }
  }
}
BENCHMARK(BM_fit361_R8)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
