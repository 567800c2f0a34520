#include "isolated_pixels.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr std::size_t kBackgroundSamples = 65536;

// Median of the 3 x 3 neighbourhood of (i, j) that lies inside the plane.
double median3x3(const math::MatrixD& plane, Eigen::Index i, Eigen::Index j) {
  double v[9];
  int n = 0;
  const Eigen::Index rows = plane.rows(), cols = plane.cols();
  for (Eigen::Index a = std::max<Eigen::Index>(i - 1, 0); a <= std::min(i + 1, rows - 1); ++a) {
    for (Eigen::Index b = std::max<Eigen::Index>(j - 1, 0); b <= std::min(j + 1, cols - 1); ++b)
      v[n++] = plane(a, b);
  }
  std::nth_element(v, v + n / 2, v + n);
  return v[n / 2];
}

// The second brightest of the 8 neighbours of (i, j) inside the plane that are not flagged yet
// (every neighbour counts when `flags` is null), or -inf when fewer than two are left.
double secondBrightestNeighbour(const math::MatrixD& plane, const unsigned char* flags,
                                Eigen::Index i, Eigen::Index j) {
  double first = -INFINITY, second = -INFINITY;
  const Eigen::Index rows = plane.rows(), cols = plane.cols();
  for (Eigen::Index a = std::max<Eigen::Index>(i - 1, 0); a <= std::min(i + 1, rows - 1); ++a) {
    for (Eigen::Index b = std::max<Eigen::Index>(j - 1, 0); b <= std::min(j + 1, cols - 1); ++b) {
      if ((a == i && b == j) || (flags && flags[a * cols + b])) continue;
      const double v = plane(a, b);
      if (v > first) {
        second = first;
        first = v;
      } else if (v > second) {
        second = v;
      }
    }
  }
  return second;
}

// The brightest of the 8 neighbours of (i, j) inside the plane.
double maxNeighbour(const math::MatrixD& plane, Eigen::Index i, Eigen::Index j) {
  double best = -INFINITY;
  const Eigen::Index rows = plane.rows(), cols = plane.cols();
  for (Eigen::Index a = std::max<Eigen::Index>(i - 1, 0); a <= std::min(i + 1, rows - 1); ++a) {
    for (Eigen::Index b = std::max<Eigen::Index>(j - 1, 0); b <= std::min(j + 1, cols - 1); ++b)
      if (a != i || b != j) best = std::max(best, plane(a, b));
  }
  return best;
}

double isolatedRatio(const math::MatrixD& plane, const PlaneBackground& bg,
                     const std::vector<Eigen::Index>& candidates) {
  // The peaks of the plane's landmarks against their second brightest neighbours: the sharpest of
  // them, leaving out the most extreme tenth (hot pixels among them, noise on faint ones), tells
  // how sharp the landmarks are.
  const Eigen::Index cols = plane.cols();
  std::vector<double> ratios;
  for (const Eigen::Index k : candidates) {
    const Eigen::Index i = k / cols, j = k % cols;
    const double v = plane(i, j);
    const double second = secondBrightestNeighbour(plane, nullptr, i, j);
    if (!(second > -INFINITY) || v < maxNeighbour(plane, i, j)) continue;
    ratios.push_back((v - bg.level) / std::max(second - bg.level, 1e-300));
  }
  if (ratios.size() < kIsolatedRatioSample) return kIsolatedRatioMax;
  const auto at = ratios.begin() + static_cast<std::ptrdiff_t>(0.9 * (ratios.size() - 1));
  std::nth_element(ratios.begin(), at, ratios.end());
  return std::min(kIsolatedRatioMax, std::max(kIsolatedRatioMin, kIsolatedRatioFactor * *at));
}

}  // namespace

PlaneBackground planeBackground(const math::MatrixD& plane) {
  PlaneBackground bg;
  const std::size_t all = static_cast<std::size_t>(plane.size());
  if (all == 0) return bg;
  // Some 65536 pixels estimate the deviation well; an odd step keeps the sample from following
  // the columns of the grid.
  const std::size_t step = (all / kBackgroundSamples) | 1u;
  std::vector<double> v;
  v.reserve(all / step + 1);
  for (std::size_t k = 0; k < all; k += step) v.push_back(plane.data()[k]);
  const std::size_t n = v.size();
  const auto mid = v.begin() + static_cast<std::ptrdiff_t>(n / 2);
  std::nth_element(v.begin(), mid, v.end());
  bg.level = *mid;
  for (double& e : v) e = std::fabs(e - bg.level);
  std::nth_element(v.begin(), mid, v.end());
  if (*mid > 0.0) {
    bg.noise = 1.4826 * *mid;
    return bg;
  }
  // More than half the plane at one value (a dark, quantised background): the mean deviation.
  double sum = 0.0;
  for (double e : v) sum += e;
  bg.noise = 1.2533 * sum / static_cast<double>(n);
  return bg;
}

CleanedPlane removeIsolatedPixels(const math::MatrixD& plane) {
  CleanedPlane out;
  out.plane = plane;
  const PlaneBackground bg = planeBackground(plane);
  const double margin = kIsolatedMargin * bg.noise;
  // Only a pixel this far above the background can be isolated: the neighbourhoods are looked at
  // for the few.
  const double floor = bg.level + margin;
  const Eigen::Index cols = plane.cols();
  std::vector<Eigen::Index> candidates;
  for (Eigen::Index k = 0; k < plane.size(); ++k)
    if (plane.data()[k] > floor) candidates.push_back(k);
  if (candidates.empty()) return out;
  out.ratio = isolatedRatio(plane, bg, candidates);
  std::vector<unsigned char> flags(static_cast<std::size_t>(plane.size()), 0);
  // A pixel is judged against the light of its neighbours without the ones found already: a
  // cosmic-ray track of several pixels is taken off from its ends inwards.
  for (int round = 0; round < kIsolatedRounds; ++round) {
    std::vector<Eigen::Index> found;
    for (const Eigen::Index k : candidates) {
      if (flags[static_cast<std::size_t>(k)]) continue;
      const Eigen::Index i = k / cols, j = k % cols;
      const double neighbour = secondBrightestNeighbour(plane, flags.data(), i, j);
      if (plane(i, j) - bg.level > out.ratio * std::max(neighbour - bg.level, 0.0) + margin)
        found.push_back(k);
    }
    if (found.empty()) break;
    for (const Eigen::Index k : found) flags[static_cast<std::size_t>(k)] = 1;
    out.count += found.size();
  }
  if (out.count == 0) return out;
  for (Eigen::Index k = 0; k < plane.size(); ++k) {
    if (flags[static_cast<std::size_t>(k)])
      out.plane.data()[k] = median3x3(plane, k / cols, k % cols);
  }
  out.isolated.swap(flags);
  return out;
}
