// Calibration of two-camera rigs: pairing a channel's landmarks with the reference's when the
// second camera is 30 px off, turned by 1 degree and magnified by 1.5% (grids of 20,000 to
// 300,000 landmarks: the time must grow about linearly), and the whole calibration of a 4096 x
// 4096 slide (both planes located, then paired).
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "common.h"
#include "locate4c.h"
#include "pairing4c.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

struct Camera {
  double shiftX = 30, shiftY = 4, turnDeg = 1.0, mag = 0.015;
  // Where the channel shows the reference's point (x, y) of a field of side n.
  void apply(double n, double x, double y, double& wx, double& wy) const {
    const double c = 0.5 * (n - 1), a = turnDeg * kPi / 180.0, s = 1.0 + mag;
    wx = c + s * (std::cos(a) * (x - c) - std::sin(a) * (y - c)) + shiftX;
    wy = c + s * (std::sin(a) * (x - c) + std::cos(a) * (y - c)) + shiftY;
  }
};

PeakInfo landmark(double x, double y) {
  PeakInfo p(static_cast<int>(x), static_cast<int>(y), 1.0, 1.0);
  p.x = x;
  p.y = y;
  return p;
}

// A grid of `spacing` turned by 0.7 degrees over 90% of a field of side n, as located in the
// reference and in the second camera (centroid noise 0.05 px).
void gridLandmarks(int n, double spacing, std::vector<PeakInfo>& ref,
                   std::vector<PeakInfo>& warped) {
  std::mt19937_64 rng(7);
  std::normal_distribution<double> noise(0.0, 0.05);
  const Camera cam;
  const double c = 0.5 * (n - 1), a = 0.7 * kPi / 180.0;
  const int half = static_cast<int>(0.45 * n / spacing);
  for (int i = -half; i <= half; ++i) {
    for (int j = -half; j <= half; ++j) {
      const double x = c + spacing * (i * std::cos(a) - j * std::sin(a)) + 0.3;
      const double y = c + spacing * (i * std::sin(a) + j * std::cos(a)) + 0.6;
      double wx, wy;
      cam.apply(n, x, y, wx, wy);
      if (x > 6 && y > 6 && x < n - 6 && y < n - 6)
        ref.push_back(landmark(x + noise(rng), y + noise(rng)));
      if (wx > 6 && wy > 6 && wx < n - 6 && wy < n - 6)
        warped.push_back(landmark(wx + noise(rng), wy + noise(rng)));
    }
  }
}

// Pairing of about state.range(0) landmarks a side, 30 px apart.
void BM_pairChannel(benchmark::State& state) {
  const double spacing = 30.0;
  const int n = static_cast<int>(std::sqrt(static_cast<double>(state.range(0))) * spacing / 0.9);
  std::vector<PeakInfo> ref, warped;
  gridLandmarks(n, spacing, ref, warped);
  long pairs = 0;
  for (auto _ : state) {
    const ChannelPairing p = pairChannel(warped, ref, n, n, spacing, "Channel 600", "500", true);
    if (!p.refusal.empty()) state.SkipWithError(p.refusal.c_str());
    pairs = static_cast<long>(p.correction.refPoints.cols());
  }
  state.counters["landmarks"] = static_cast<double>(ref.size());
  state.counters["pairs"] = static_cast<double>(pairs);
}
BENCHMARK(BM_pairChannel)
    ->Arg(20000)
    ->Arg(75000)
    ->Arg(300000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

// A plane of side n with Gaussian beads (sigma 1.5, 3000 photons) at the given centres on a
// background of 10 with Poisson noise.
math::MatrixD beadPlane(int n, const std::vector<std::pair<double, double>>& centres,
                        std::uint32_t seed) {
  math::MatrixD P = math::MatrixD::Constant(n, n, 10.0);
  const double s = 1.5, amp = 3000.0 / (2 * kPi * s * s);
  for (const auto& c : centres) {
    const int r0 = static_cast<int>(c.first), c0 = static_cast<int>(c.second);
    for (int y = std::max(0, r0 - 7); y <= std::min(n - 1, r0 + 7); ++y)
      for (int x = std::max(0, c0 - 7); x <= std::min(n - 1, c0 + 7); ++x)
        P(y, x) +=
            amp *
            std::exp(-0.5 * ((y - c.first) * (y - c.first) + (x - c.second) * (x - c.second)) /
                     (s * s));
  }
  std::mt19937_64 rng(seed);
  for (Eigen::Index k = 0; k < P.size(); ++k) {
    std::poisson_distribution<int> poisson(P.data()[k]);
    P.data()[k] = poisson(rng);
  }
  return P;
}

// The calibration of a 4096 x 4096 slide of beads 30 px apart on a grid over 90% of the field,
// seen by a second camera: both planes located, then paired.
void BM_calibrate4096(benchmark::State& state) {
  const int n = 4096;
  const double spacing = 30.0;
  std::vector<std::pair<double, double>> ref, warped;
  const Camera cam;
  const double c = 0.5 * (n - 1), half = 0.45 * n;
  for (double u = -half; u <= half; u += spacing) {
    for (double v = -half; v <= half; v += spacing) {
      double wx, wy;
      cam.apply(n, c + u + 0.3, c + v + 0.6, wx, wy);
      ref.emplace_back(c + u + 0.3, c + v + 0.6);
      if (wx > 8 && wy > 8 && wx < n - 8 && wy < n - 8) warped.emplace_back(wx, wy);
    }
  }
  const math::MatrixD refPlane = beadPlane(n, ref, 1), channelPlane = beadPlane(n, warped, 2);
  long pairs = 0;
  for (auto _ : state) {
    std::vector<PeakInfo> refPeaks, channelPeaks;
    locate4c(refPlane, 3, refPeaks);
    locate4c(channelPlane, 3, channelPeaks);
    const ChannelPairing p = pairChannel(channelPeaks, refPeaks, n, n, pickSpacing(refPeaks),
                                         "Channel 600", "500", true);
    if (!p.refusal.empty()) state.SkipWithError(p.refusal.c_str());
    pairs = static_cast<long>(p.correction.refPoints.cols());
  }
  state.counters["beads"] = static_cast<double>(ref.size());
  state.counters["pairs"] = static_cast<double>(pairs);
}
BENCHMARK(BM_calibrate4096)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
