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

double isolatedRatio(const math::MatrixD& plane, const BackgroundLevel& bg,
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
    const double level = bg.at(i, j);
    ratios.push_back((v - level) / std::max(second - level, 1e-300));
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
  const std::size_t cols = static_cast<std::size_t>(plane.cols());
  std::vector<double> v, d;
  v.reserve(all / step + 1);
  d.reserve(all / step + 1);
  const double* px = plane.data();
  for (std::size_t k = 0; k < all; k += step) {
    v.push_back(px[k]);
    // The pixel and its neighbour along the row (the one before it at the row's end).
    if (cols < 2) continue;
    const std::size_t other = (k % cols + 1 < cols) ? k + 1 : k - 1;
    const double diff = px[other] - px[k];
    if (std::isfinite(diff)) d.push_back(diff);
  }
  const std::size_t n = v.size();
  const auto mid = v.begin() + static_cast<std::ptrdiff_t>(n / 2);
  std::nth_element(v.begin(), mid, v.end());
  bg.level = *mid;
  if (d.empty()) {
    // A single column: the spread of the values themselves.
    d = v;
    for (double& e : d) e -= bg.level;
  } else {
    // The difference of two pixels holds the noise of both.
    for (double& e : d) e *= 0.70710678118654752;
  }
  for (double& e : d) e = std::fabs(e);
  const auto dmid = d.begin() + static_cast<std::ptrdiff_t>(d.size() / 2);
  std::nth_element(d.begin(), dmid, d.end());
  if (*dmid > 0.0) {
    bg.noise = 1.4826 * *dmid;
    return bg;
  }
  // More than half the plane at one value (a dark, quantised background): the mean deviation.
  double sum = 0.0;
  for (double e : d) sum += e;
  bg.noise = 1.2533 * sum / static_cast<double>(d.size());
  return bg;
}

BackgroundLevel::BackgroundLevel(const math::MatrixD& plane)
    : planeRows_(plane.rows()), planeCols_(plane.cols()) {
  // Blocks of a sixteenth of the plane's side, 16 to 64 pixels: small enough to follow vignetting,
  // large enough that the landmarks in one leave most of it to the background.
  const Eigen::Index longest = std::max(planeRows_, planeCols_);
  side_ = static_cast<int>(std::min<Eigen::Index>(64, std::max<Eigen::Index>(16, longest / 16)));
  rows_ = static_cast<int>((planeRows_ + side_ - 1) / side_);
  cols_ = static_cast<int>((planeCols_ + side_ - 1) / side_);
  median_.assign(static_cast<std::size_t>(rows_) * static_cast<std::size_t>(cols_), 0.0);
  // A few hundred pixels of a block give its median to a tenth of the noise; an odd step keeps
  // the sample from following the rows and columns of a grid.
  const int step = (side_ / 16) | 1;
  std::vector<double> v;
  v.reserve(static_cast<std::size_t>(side_) * static_cast<std::size_t>(side_));
  for (int bi = 0; bi < rows_; ++bi) {
    for (int bj = 0; bj < cols_; ++bj) {
      v.clear();
      const Eigen::Index i1 = std::min<Eigen::Index>(planeRows_, (bi + 1) * side_);
      const Eigen::Index j1 = std::min<Eigen::Index>(planeCols_, (bj + 1) * side_);
      for (Eigen::Index i = static_cast<Eigen::Index>(bi) * side_; i < i1; i += step)
        for (Eigen::Index j = static_cast<Eigen::Index>(bj) * side_; j < j1; j += step)
          if (!std::isnan(plane(i, j))) v.push_back(plane(i, j));
      double m = 0.0;
      if (!v.empty()) {
        const auto mid = v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2);
        std::nth_element(v.begin(), mid, v.end());
        m = *mid;
      }
      median_[static_cast<std::size_t>(bi) * static_cast<std::size_t>(cols_) +
              static_cast<std::size_t>(bj)] = m;
    }
  }
}

double BackgroundLevel::lowest() const {
  if (median_.empty()) return 0.0;
  auto lines = [this](int blocks, Eigen::Index size) {
    std::vector<Eigen::Index> at{0, size - 1};
    for (int b = 0; b < blocks; ++b) {
      const double c = centre(b, size);
      at.push_back(static_cast<Eigen::Index>(std::floor(c)));
      at.push_back(static_cast<Eigen::Index>(std::ceil(c)));
    }
    return at;
  };
  double low = INFINITY;
  for (const Eigen::Index i : lines(rows_, planeRows_))
    for (const Eigen::Index j : lines(cols_, planeCols_)) low = std::min(low, at(i, j));
  return low;
}

double BackgroundLevel::centre(int block, Eigen::Index size) const {
  const double first = static_cast<double>(block) * side_;
  const double end = std::min(static_cast<double>(size), first + side_);
  return 0.5 * (first + end - 1.0);
}

void BackgroundLevel::locate(double pos, int blocks, Eigen::Index size, int& block,
                             double& weight) const {
  if (blocks < 2) {
    block = 0;
    weight = 0.0;
    return;
  }
  block = std::min(std::max(static_cast<int>(std::floor((pos - centre(0, size)) / side_)), 0),
                   blocks - 2);
  const double c0 = centre(block, size), c1 = centre(block + 1, size);
  weight = (pos - c0) / (c1 - c0);
}

double BackgroundLevel::at(Eigen::Index row, Eigen::Index col) const {
  if (median_.empty()) return 0.0;
  int bi, bj;
  double wi, wj;
  locate(static_cast<double>(row), rows_, planeRows_, bi, wi);
  locate(static_cast<double>(col), cols_, planeCols_, bj, wj);
  auto m = [&](int i, int j) {
    return median_[static_cast<std::size_t>(std::min(i, rows_ - 1)) *
                       static_cast<std::size_t>(cols_) +
                   static_cast<std::size_t>(std::min(j, cols_ - 1))];
  };
  const double top = (1.0 - wj) * m(bi, bj) + wj * m(bi, bj + 1);
  const double bottom = (1.0 - wj) * m(bi + 1, bj) + wj * m(bi + 1, bj + 1);
  return (1.0 - wi) * top + wi * bottom;
}

CleanedPlane removeIsolatedPixels(const math::MatrixD& plane) {
  CleanedPlane out;
  out.plane = plane;
  const double margin = kIsolatedMargin * planeBackground(plane).noise;
  const BackgroundLevel bg(plane);
  // Only a pixel this far above the background around it can be isolated: the neighbourhoods are
  // looked at for the few.
  const Eigen::Index cols = plane.cols();
  std::vector<Eigen::Index> candidates;
  // The background pixels fail the first test without an interpolation.
  const double floor = bg.lowest() + margin;
  for (Eigen::Index k = 0; k < plane.size(); ++k) {
    const double v = plane.data()[k];
    if (v > floor && v > bg.at(k / cols, k % cols) + margin) candidates.push_back(k);
  }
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
      const double level = bg.at(i, j);
      if (plane(i, j) - level > out.ratio * std::max(neighbour - level, 0.0) + margin)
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
