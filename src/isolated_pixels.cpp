#include "isolated_pixels.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace {

constexpr std::size_t kBackgroundSamples = 65536;

// The median of the pixels within `reach` (at most 2) of (i, j) inside the plane that are not
// flagged (every one counts when `flags` is null); NaN when there are none.
double liveMedian(const math::MatrixD& plane, const unsigned char* flags, Eigen::Index i,
                  Eigen::Index j, int reach) {
  double v[25];
  int n = 0;
  const Eigen::Index rows = plane.rows(), cols = plane.cols();
  for (Eigen::Index a = std::max<Eigen::Index>(i - reach, 0); a <= std::min(i + reach, rows - 1);
       ++a) {
    for (Eigen::Index b = std::max<Eigen::Index>(j - reach, 0); b <= std::min(j + reach, cols - 1);
         ++b)
      if (!flags || !flags[a * cols + b]) v[n++] = plane(a, b);
  }
  if (n == 0) return NAN;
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

// The standard deviation of a noise from a non-empty sample of its deviations (made absolute
// here), robust to the few far out: from their median, or from their mean where more than half
// are 0 (a dark, quantised background).
double deviationOf(std::vector<double>& d) {
  for (double& e : d) e = std::fabs(e);
  const auto dmid = d.begin() + static_cast<std::ptrdiff_t>(d.size() / 2);
  std::nth_element(d.begin(), dmid, d.end());
  if (*dmid > 0.0) return 1.4826 * *dmid;
  double sum = 0.0;
  for (double e : d) sum += e;
  return 1.2533 * sum / static_cast<double>(d.size());
}

// The step between the pixels of an even sample of some kBackgroundSamples of the plane: odd, so
// that the sample does not follow the columns of a grid.
std::size_t sampleStep(const math::MatrixD& plane) {
  return (static_cast<std::size_t>(plane.size()) / kBackgroundSamples) | 1u;
}

// Calls visit(k, other) for every pixel k of that sample with its neighbour along the row (the one
// before it at the row's end; k itself in a plane of one column).
template <typename Visit>
void forSampledPairs(const math::MatrixD& plane, Visit visit) {
  const std::size_t all = static_cast<std::size_t>(plane.size());
  const std::size_t cols = static_cast<std::size_t>(plane.cols());
  const std::size_t step = sampleStep(plane);
  for (std::size_t k = 0; k < all; k += step)
    visit(k, cols < 2 ? k : (k % cols + 1 < cols) ? k + 1 : k - 1);
}

}  // namespace

PlaneBackground planeBackground(const math::MatrixD& plane) {
  PlaneBackground bg;
  const std::size_t all = static_cast<std::size_t>(plane.size());
  if (all == 0) return bg;
  // Some 65536 pixels estimate the deviation well.
  std::vector<double> v, d;
  v.reserve(all / sampleStep(plane) + 1);
  d.reserve(all / sampleStep(plane) + 1);
  const double* px = plane.data();
  forSampledPairs(plane, [&](std::size_t k, std::size_t other) {
    v.push_back(px[k]);
    if (other == k) return;
    const double diff = px[other] - px[k];
    if (std::isfinite(diff)) d.push_back(diff);
  });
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
  bg.noise = deviationOf(d);
  return bg;
}

BackgroundLevel::BackgroundLevel(const math::MatrixD& plane, double quantile)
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
        const std::size_t at = std::min(
            v.size() - 1, static_cast<std::size_t>(quantile * static_cast<double>(v.size())));
        const auto q = v.begin() + static_cast<std::ptrdiff_t>(at);
        std::nth_element(v.begin(), q, v.end());
        m = *q;
      }
      median_[static_cast<std::size_t>(bi) * static_cast<std::size_t>(cols_) +
              static_cast<std::size_t>(bj)] = m;
    }
  }
  // Every pixel of the plane is looked up far more often than there are rows and columns.
  rowAt_.resize(static_cast<std::size_t>(planeRows_));
  for (Eigen::Index i = 0; i < planeRows_; ++i) {
    Place& p = rowAt_[static_cast<std::size_t>(i)];
    locate(static_cast<double>(i), rows_, planeRows_, p.block, p.weight);
  }
  colAt_.resize(static_cast<std::size_t>(planeCols_));
  for (Eigen::Index j = 0; j < planeCols_; ++j) {
    Place& p = colAt_[static_cast<std::size_t>(j)];
    locate(static_cast<double>(j), cols_, planeCols_, p.block, p.weight);
  }
}

double BackgroundLevel::lowest() const {
  return extreme([](double a, double b) { return a < b; });
}

double BackgroundLevel::highest() const {
  return extreme([](double a, double b) { return a > b; });
}

template <typename Better>
double BackgroundLevel::extreme(Better better) const {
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
  double best = NAN;
  for (const Eigen::Index i : lines(rows_, planeRows_)) {
    for (const Eigen::Index j : lines(cols_, planeCols_)) {
      const double v = at(i, j);
      if (std::isnan(best) || better(v, best)) best = v;
    }
  }
  return best;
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
  if (row >= 0 && row < planeRows_) {
    bi = rowAt_[static_cast<std::size_t>(row)].block;
    wi = rowAt_[static_cast<std::size_t>(row)].weight;
  } else {
    locate(static_cast<double>(row), rows_, planeRows_, bi, wi);
  }
  if (col >= 0 && col < planeCols_) {
    bj = colAt_[static_cast<std::size_t>(col)].block;
    wj = colAt_[static_cast<std::size_t>(col)].weight;
  } else {
    locate(static_cast<double>(col), cols_, planeCols_, bj, wj);
  }
  auto m = [&](int i, int j) {
    return median_[static_cast<std::size_t>(std::min(i, rows_ - 1)) *
                       static_cast<std::size_t>(cols_) +
                   static_cast<std::size_t>(std::min(j, cols_ - 1))];
  };
  const double top = (1.0 - wj) * m(bi, bj) + wj * m(bi, bj + 1);
  const double bottom = (1.0 - wj) * m(bi + 1, bj) + wj * m(bi + 1, bj + 1);
  return (1.0 - wi) * top + wi * bottom;
}

namespace {

// The columns that read one value in nearly all their pixels, no more than the median of the
// nearest column on either side that is not stuck at that value or lower, which reads that value
// in few of its pixels.
std::vector<Eigen::Index> deadColumns(const math::MatrixD& plane) {
  const Eigen::Index rows = plane.rows(), cols = plane.cols();
  std::vector<Eigen::Index> dead;
  if (rows < 2 || cols < 2) return dead;
  std::vector<double> v(static_cast<std::size_t>(rows));
  auto medianOf = [&](Eigen::Index j) {
    for (Eigen::Index i = 0; i < rows; ++i) v[static_cast<std::size_t>(i)] = plane(i, j);
    const auto mid = v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2);
    std::nth_element(v.begin(), mid, v.end());
    return *mid;
  };
  auto share = [&](Eigen::Index j, double value) {
    Eigen::Index n = 0;
    for (Eigen::Index i = 0; i < rows; ++i) n += plane(i, j) == value ? 1 : 0;
    return static_cast<double>(n) / static_cast<double>(rows);
  };
  // The value a column is stuck at, or NaN. A few rows spread over the column tell a column of
  // many values at once: one that reads a value in 90% of its pixels reads it in fewer than 8 of
  // 17 such rows by a chance of 1e-6.
  const Eigen::Index sampled = std::min<Eigen::Index>(rows, kStuckColumnSample);
  std::vector<double> few(static_cast<std::size_t>(sampled));
  std::vector<double> stuckAt(static_cast<std::size_t>(cols), NAN);
  for (Eigen::Index j = 0; j < cols; ++j) {
    for (Eigen::Index k = 0; k < sampled; ++k)
      few[static_cast<std::size_t>(k)] =
          plane(k * (rows - 1) / std::max<Eigen::Index>(sampled - 1, 1), j);
    const auto fewMid = few.begin() + static_cast<std::ptrdiff_t>(few.size() / 2);
    std::nth_element(few.begin(), fewMid, few.end());
    if (static_cast<double>(std::count(few.begin(), few.end(), *fewMid)) <
        kStuckColumnGate * static_cast<double>(sampled))
      continue;
    const double m = medianOf(j);
    if (share(j, m) >= kStuckColumnShare) stuckAt[static_cast<std::size_t>(j)] = m;
  }
  for (Eigen::Index j = 0; j < cols; ++j) {
    const double value = stuckAt[static_cast<std::size_t>(j)];
    if (std::isnan(value)) continue;
    int live = 0;
    bool dark = true;
    for (const int side : {-1, 1}) {
      for (int d = 1; d <= kStuckNeighbourReach; ++d) {
        const Eigen::Index n = j + side * d;
        if (n < 0 || n >= cols) break;
        // A column stuck no higher is dead beside it, or the plane has no noise at all.
        if (stuckAt[static_cast<std::size_t>(n)] <= value) continue;
        ++live;
        dark = dark && value <= medianOf(n) && share(n, value) < kStuckNeighbourShare;
        break;
      }
    }
    if (live > 0 && dark) dead.push_back(j);
  }
  return dead;
}

// Whether, in every direction through (i, j), the mean of the two opposite neighbours that are
// not flagged (the one left when the other is) lies above `floor`; false when fewer than two
// directions have such a neighbour.
bool pairsAbove(const math::MatrixD& plane, const unsigned char* flags, Eigen::Index i,
                Eigen::Index j, double floor) {
  static const int dirs[4][2] = {{0, 1}, {1, 0}, {1, 1}, {1, -1}};
  const Eigen::Index rows = plane.rows(), cols = plane.cols();
  int judged = 0;
  for (const auto& d : dirs) {
    double sum = 0.0;
    int n = 0;
    for (const int sign : {-1, 1}) {
      const Eigen::Index a = i + sign * d[0], b = j + sign * d[1];
      if (a < 0 || a >= rows || b < 0 || b >= cols || flags[a * cols + b]) continue;
      sum += plane(a, b);
      ++n;
    }
    if (n == 0) continue;
    if (!(sum / n > floor)) return false;
    ++judged;
  }
  return judged >= 2;
}

// The plane with its dead pixels replaced by the light of the live ones around them.
math::MatrixD withoutDead(const math::MatrixD& plane, const DeadPixels& dead,
                          const BackgroundLevel& low) {
  math::MatrixD out = plane;
  const Eigen::Index cols = plane.cols();
  for (Eigen::Index k = 0; k < plane.size(); ++k) {
    if (!dead.flags[static_cast<std::size_t>(k)]) continue;
    const Eigen::Index i = k / cols, j = k % cols;
    double v = liveMedian(plane, dead.flags.data(), i, j, 1);
    if (std::isnan(v)) v = liveMedian(plane, dead.flags.data(), i, j, 2);
    out.data()[k] = std::isnan(v) ? low.at(i, j) : v;
  }
  return out;
}

// The pixel noise of the background, from the differences of horizontally neighbouring pixels
// whose mean lies at or below the background's median level around them, over an even sample of
// some 65536 pixels; pairs with a flagged pixel are left out. Landmarks that stand close leave
// little background between them, and the slopes of their light would count as noise; the
// difference of two pixels of one noise does not depend on their mean.
double darkNoise(const math::MatrixD& plane, const std::vector<unsigned char>& flags,
                 const BackgroundLevel& median) {
  const std::size_t cols = static_cast<std::size_t>(plane.cols());
  if (cols < 2) return planeBackground(plane).noise;
  const double* px = plane.data();
  std::vector<double> d;
  d.reserve(static_cast<std::size_t>(plane.size()) / sampleStep(plane) + 1);
  forSampledPairs(plane, [&](std::size_t k, std::size_t other) {
    if (flags[k] || flags[other]) return;
    const double diff = px[other] - px[k];
    const double mean = 0.5 * (px[other] + px[k]);
    if (std::isfinite(diff) &&
        mean <= median.at(static_cast<Eigen::Index>(k / cols), static_cast<Eigen::Index>(k % cols)))
      d.push_back(diff * 0.70710678118654752);
  });
  return d.empty() ? planeBackground(plane).noise : deviationOf(d);
}

// The levels of the background that the dead pixels were judged against: its darker part and its
// median, both without the dead columns. Empty for an empty plane.
struct DeadLevels {
  std::optional<BackgroundLevel> low, median;
};

DeadPixels findDeadPixels(const math::MatrixD& plane, DeadLevels& levels) {
  DeadPixels dead;
  const Eigen::Index cols = plane.cols();
  if (plane.size() == 0) return dead;
  std::vector<unsigned char> flags(static_cast<std::size_t>(plane.size()), 0);
  const std::vector<Eigen::Index> columns = deadColumns(plane);
  for (const Eigen::Index j : columns)
    for (Eigen::Index i = 0; i < plane.rows(); ++i)
      flags[static_cast<std::size_t>(i * cols + j)] = 1;
  dead.columns = columns.size();
  dead.count = columns.size() * static_cast<std::size_t>(plane.rows());
  // The background is judged without the dead columns, which would fill the darkest tenth of a
  // block they cross.
  math::MatrixD masked;
  if (!columns.empty()) {
    masked = plane;
    for (const Eigen::Index j : columns) masked.col(j).setConstant(NAN);
  }
  const math::MatrixD& live = columns.empty() ? plane : masked;
  const BackgroundLevel& low = levels.low.emplace(live, kDeadLowQuantile);
  // The tests against the highest level of the plane pass over nearly every live pixel without an
  // interpolation.
  const double top = low.highest();
  // A plane without noise (one rendered, not imaged) still carries its values to a precision,
  // which the bilinear level does not follow through vignetting.
  dead.noise = std::max(darkNoise(plane, flags, levels.median.emplace(live)),
                        kLeastNoiseShare * std::fabs(top));
  const double margin = kDeadMargin * dead.noise;
  // Both tests need the pixel below the level: the pixels above the highest level are passed over
  // first, the neighbours are looked at for the few below their own level.
  auto deadAt = [&](Eigen::Index i, Eigen::Index j) {
    const double v = plane(i, j);
    if (!(v < top)) return false;
    const double level = low.at(i, j);
    if (!(v < level)) return false;
    if (v < level - margin) return true;
    // v - level < kDeadShare * (pair - level) - margin for the lowest pair.
    return pairsAbove(plane, flags.data(), i, j, level + (v - level + margin) / kDeadShare);
  };
  std::vector<Eigen::Index> judge;
  // Dead neighbours darken the pairs of a dead pixel beside them: once found they are left out
  // and the pixels around them judged again.
  for (int round = 0; round < kIsolatedRounds; ++round) {
    std::vector<Eigen::Index> found;
    if (round == 0) {
      for (Eigen::Index i = 0; i < plane.rows(); ++i) {
        const double* row = plane.data() + i * cols;
        for (Eigen::Index j = 0; j < cols; ++j) {
          const Eigen::Index k = i * cols + j;
          if (row[j] < top && !flags[static_cast<std::size_t>(k)] && deadAt(i, j))
            found.push_back(k);
        }
      }
    } else {
      for (const Eigen::Index k : judge)
        if (!flags[static_cast<std::size_t>(k)] && deadAt(k / cols, k % cols)) found.push_back(k);
    }
    if (found.empty()) break;
    for (const Eigen::Index k : found) flags[static_cast<std::size_t>(k)] = 1;
    dead.count += found.size();
    judge.clear();
    for (const Eigen::Index k : found) {
      const Eigen::Index i = k / cols, j = k % cols;
      for (Eigen::Index a = std::max<Eigen::Index>(i - 1, 0);
           a <= std::min<Eigen::Index>(i + 1, plane.rows() - 1); ++a)
        for (Eigen::Index b = std::max<Eigen::Index>(j - 1, 0); b <= std::min(j + 1, cols - 1); ++b)
          if (!flags[static_cast<std::size_t>(a * cols + b)]) judge.push_back(a * cols + b);
    }
    std::sort(judge.begin(), judge.end());
    judge.erase(std::unique(judge.begin(), judge.end()), judge.end());
  }
  if (dead.count > 0) dead.flags.swap(flags);
  return dead;
}

}  // namespace

DeadPixels findDeadPixels(const math::MatrixD& plane) {
  DeadLevels levels;
  return findDeadPixels(plane, levels);
}

CleanedPlane removeIsolatedPixels(const math::MatrixD& input) {
  CleanedPlane out;
  DeadLevels levels;
  const DeadPixels dead = findDeadPixels(input, levels);
  out.dead = dead.count;
  out.deadColumns = dead.columns;
  // Bright pixels are judged on the plane without the dead ones.
  math::MatrixD live;
  if (dead.count > 0) live = withoutDead(input, dead, *levels.low);
  const math::MatrixD& plane = dead.count > 0 ? live : input;
  out.plane = plane;
  const double margin = kIsolatedMargin * planeBackground(plane).noise;
  // Without dead pixels the plane is the one they were looked for in, whose median level is built.
  if (dead.count > 0 || !levels.median) levels.median.emplace(plane);
  const BackgroundLevel& bg = *levels.median;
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
  std::vector<unsigned char> flags(static_cast<std::size_t>(plane.size()), 0);
  if (!candidates.empty()) {
    out.ratio = isolatedRatio(plane, bg, candidates);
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
  }
  if (out.count == 0 && dead.count == 0) return out;
  for (Eigen::Index k = 0; k < plane.size(); ++k) {
    if (flags[static_cast<std::size_t>(k)])
      out.plane.data()[k] = liveMedian(plane, nullptr, k / cols, k % cols, 1);
    else if (dead.count > 0 && dead.flags[static_cast<std::size_t>(k)])
      flags[static_cast<std::size_t>(k)] = 1;
  }
  out.isolated.swap(flags);
  return out;
}
