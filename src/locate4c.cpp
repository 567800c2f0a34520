#include "locate4c.h"

#include <algorithm>
#include <cassert>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <utility>

#include "creategaussian.h"
#include "findminmaxbin.h"
#include "grid_neighbours.h"
#include "hist.h"
#include "isolated_pixels.h"
#include "messages.h"
#include "normxcorr2.h"
#include "optim.h"
#include "peakfitfcn_4c.h"
#include "sum.h"

using corvane::hist;
using corvane::maxIndex;
using corvane::norm;

namespace {

constexpr int kStartExpected = 400;  // pass 1 pick budget before the grid spacing is known
constexpr double kSpacingTol = 2.0;  // pixels, for stability and perfect-grid tests
constexpr int kStreakNeeded = 4;     // a streak must be above this to latch or detect
constexpr double kPerfectGap = 5.0;  // minD this far below the grid distance ends a perfect run
constexpr int kBorderLow = 4;        // rows/cols below this are border picks
constexpr int kBorderHigh = 3;       // rows/cols above N - this are border picks
constexpr double kDistTol = 2.0;     // pass 2 grid-distance band, pixels
constexpr double kAngleTol = 2.0;    // pass 2 direction band, degrees
constexpr double kRightAngle = 90.0;
constexpr int kNeighbours = 9;
// Fewest peaks whose share along the grid directions tells a grid from scattered beads.
constexpr int kLeastJudged = 10;
constexpr double kPi = 3.14159265358979323846;
// The sub-lattices of a square grid are at least sqrt(2) times coarser than the grid.
constexpr double kSubLatticeRatio = 1.3;
// A pick scoring at least this fraction of the typical pick at the latch is a landmark like
// those: identical beads differ in score only by their sub-pixel phase, noise scores far lower.
constexpr double kLandmarkScore = 0.5;
// Picks in a row without a landmark's light after which no landmark of the grid is left: beads
// pass the light test but for a few faint ones, noise fails it but for a few.
constexpr int kNoiseRun = 100;

struct TemplateSet {
  int n;
  double mu;
  double sigma;
  int r;
  // The closest spacing of a lattice of beads of sigma 1.5 pixels that is located whole: with the
  // 17 x 17 template one more than the clearing radius, as a pick clears the neighbours within
  // it; with the 9 x 9 template 7, where the light of beads closer than 4.5 sigma runs together
  // (6.5 apart a few are lost in Poisson noise, 6 apart the channels are refused).
  int closest;
};

TemplateSet templateFor(Eigen::Index N) {
  if (N > 512) return {17, 9.0, 1.0, 8, 9};
  return {9, 5.0, 0.5, 4, 7};
}

double medianScore(const std::vector<PeakInfo>& peaks) {
  std::vector<double> s;
  s.reserve(peaks.size());
  for (const PeakInfo& p : peaks) s.push_back(p.score);
  if (s.empty()) return 0.0;
  std::nth_element(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(s.size() / 2), s.end());
  return s[s.size() / 2];
}

}  // namespace

int closestLocatedSpacing(Eigen::Index N) { return templateFor(N).closest; }

double corvane::norm(double a, double b) { return std::sqrt(a * a + b * b); }

double findMaxValue(const math::MatrixD& M, double& value, int& row, int& col) {
  row = 0;
  col = 0;
  value = M(0, 0);
  for (Eigen::Index i = 0; i < M.rows(); ++i) {
    for (Eigen::Index j = 0; j < M.cols(); ++j) {
      if (M(i, j) > value) {
        value = M(i, j);
        row = static_cast<int>(i);
        col = static_cast<int>(j);
      }
    }
  }
  return value;
}

math::VectorD& genRange(math::VectorD& v, double start, double step, double stop) {
  const double q = (stop - start) / step;
  // A quotient beyond the signed range converts as unsigned, as the count has always done.
  const Eigen::Index sz = (q >= 9223372036854775808.0)
                              ? static_cast<Eigen::Index>(static_cast<std::uint64_t>(q))
                              : static_cast<Eigen::Index>(q);
  if (sz >= 0) assert(sz > 0);
  v.resize(sz);
  v[0] = start;
  for (Eigen::Index i = 1; i < sz; ++i) v[i] = v[i - 1] + step;
  return v;
}

void centroidStats(std::vector<PeakInfo>& peaks, double& meanAmplitude, double& stdAmplitude,
                   double& meanSigma, double& stdSigma, double& meanBackground,
                   double& stdBackground) {
  const double n = static_cast<double>(peaks.size());
  double sa = 0.0, ss = 0.0, sb = 0.0;
  for (const PeakInfo& p : peaks) {
    sa += p.amplitude;
    ss += p.sigma;
    sb += p.background;
  }
  meanAmplitude = sa / n;
  meanSigma = ss / n;
  meanBackground = sb / n;
  double va = 0.0, vs = 0.0, vb = 0.0;
  for (const PeakInfo& p : peaks) {
    va += (p.amplitude - meanAmplitude) * (p.amplitude - meanAmplitude);
    vs += (p.sigma - meanSigma) * (p.sigma - meanSigma);
    vb += (p.background - meanBackground) * (p.background - meanBackground);
  }
  stdAmplitude = std::sqrt(va / n);
  stdSigma = std::sqrt(vs / n);
  stdBackground = std::sqrt(vb / n);
}

math::MatrixD centroidxy(std::vector<PeakInfo>& peaks) {
  math::MatrixD C(static_cast<Eigen::Index>(peaks.size()), 2);
  for (std::size_t k = 0; k < peaks.size(); ++k) {
    C(static_cast<Eigen::Index>(k), 0) = peaks[k].x;
    C(static_cast<Eigen::Index>(k), 1) = peaks[k].y;
  }
  return C;
}

void corvane::hist(bool positive, const math::MatrixD& M, const math::VectorD& centres,
                   math::VectorI& counts) {
  math::VectorD values(M.size());
  Eigen::Index k = 0;
  for (Eigen::Index i = 0; i < M.rows(); ++i) {
    for (Eigen::Index j = 0; j < M.cols(); ++j) {
      const double a = M(i, j);
      if (positive ? (a >= 0.0) : (a < 0.0)) values[k++] = a;
    }
  }
  values.conservativeResize(k);
  math::hist(values, centres, counts);
}

int corvane::maxIndex(math::VectorI& v) {
  int best = 0;
  for (Eigen::Index i = 1; i < v.size(); ++i) {
    if (v[i] > v[best]) best = static_cast<int>(i);
  }
  return best;
}

void addAngleMask(math::MatrixD& M, const math::MatrixD& A, double a1, double a2, double tol) {
  for (Eigen::Index i = 0; i < M.rows(); ++i) {
    for (Eigen::Index j = 0; j < M.cols(); ++j) {
      if (std::isnan(M(i, j))) continue;
      // Angles are directions of lines: a grid direction near the column axis shows as +90 from
      // one end of a pair and -90 from the other, and both are that direction.
      const double a = A(i, j);
      const bool near1 = std::fabs(std::remainder(a - a1, 180.0)) <= tol;
      const bool near2 = std::fabs(std::remainder(a - a2, 180.0)) <= tol;
      if (!near1 && !near2) M(i, j) = NAN;
    }
  }
}

namespace locate4c_detail {

MaxTracker::MaxTracker(const math::MatrixD& M)
    : rowMax_(static_cast<std::size_t>(M.rows())), rowArg_(static_cast<std::size_t>(M.rows())) {
  for (Eigen::Index i = 0; i < M.rows(); ++i) refreshRow(M, static_cast<int>(i));
}

void MaxTracker::refreshRow(const math::MatrixD& M, int i) {
  // Strictly-larger replacement from -inf: the row's first maximum, NaN never.
  double best = -INFINITY;
  int arg = -1;
  const double* p = M.data() + static_cast<Eigen::Index>(i) * M.cols();
  const int cols = static_cast<int>(M.cols());
  for (int j = 0; j < cols; ++j) {
    if (p[j] > best) {
      best = p[j];
      arg = j;
    }
  }
  rowMax_[static_cast<std::size_t>(i)] = best;
  rowArg_[static_cast<std::size_t>(i)] = arg;
}

void MaxTracker::refreshRows(const math::MatrixD& M, int first, int last) {
  for (int i = first; i <= last; ++i) refreshRow(M, i);
}

void MaxTracker::clearedRows(const math::MatrixD& M, int first, int last, int colFirst,
                             int colLast) {
  for (int i = first; i <= last; ++i) {
    const std::size_t k = static_cast<std::size_t>(i);
    // Entries before the first maximum were below it, and a cleared one holds 0: still below a
    // positive maximum.
    if (rowMax_[k] > 0.0 && (rowArg_[k] < colFirst || rowArg_[k] > colLast)) continue;
    refreshRow(M, i);
  }
}

double MaxTracker::find(const math::MatrixD& M, double& value, int& row, int& col) const {
  // The row-major scan from M(0, 0) moves to row i exactly when that row's first maximum is
  // strictly above everything before it.
  row = 0;
  col = 0;
  value = M(0, 0);
  for (std::size_t i = 0; i < rowMax_.size(); ++i) {
    if (rowMax_[i] > value) {
      value = rowMax_[i];
      row = static_cast<int>(i);
      col = rowArg_[i];
    }
  }
  return value;
}

void NearestDistances::add(double row, double col) {
  const Eigen::Index n = d_.size();
  d_.conservativeResize(n + 1);
  // Formed as the search forms it, (a - b)^2 summed over the columns from 0, so the values
  // are the same bit for bit.
  double best = DBL_MAX;
  for (Eigen::Index k = 0; k < n; ++k) {
    const double a = rows_[static_cast<std::size_t>(k)] - row;
    const double b = cols_[static_cast<std::size_t>(k)] - col;
    const double dist = std::sqrt(0.0 + a * a + b * b);
    if (dist < best) best = dist;
    if (dist < d_[k]) d_[k] = dist;
  }
  d_[n] = best;
  rows_.push_back(row);
  cols_.push_back(col);
}

}  // namespace locate4c_detail

void removeUnusableCentres(std::vector<PeakInfo>& peaks) {
  // Peaks left unfitted still hold x = 0 and go too. A centre that is not finite would carry NaN
  // into the grid filter, the map and the alignment.
  peaks.erase(std::remove_if(peaks.begin(), peaks.end(),
                             [](const PeakInfo& p) {
                               return !(p.x > 0.0) || !std::isfinite(p.x) || !std::isfinite(p.y);
                             }),
              peaks.end());
}

double backgroundNoise(const math::MatrixD& plane) { return planeBackground(plane).noise; }

namespace {

// The light of the 3 x 3 pixels at the pick (those inside the plane) above `level`, and how many
// pixels it sums.
struct PickLight {
  double sum = 0.0;
  int pixels = 0;
};

PickLight pickLight(const math::MatrixD& plane, const PeakInfo& p, double level) {
  const int rows = static_cast<int>(plane.rows()), cols = static_cast<int>(plane.cols());
  PickLight l;
  for (int i = std::max(p.row - 1, 0); i <= std::min(p.row + 1, rows - 1); ++i) {
    for (int j = std::max(p.col - 1, 0); j <= std::min(p.col + 1, cols - 1); ++j) {
      l.sum += plane(i, j) - level;
      ++l.pixels;
    }
  }
  return l;
}

// Whether the light at the pick above `level` stands out as a landmark's, against `noise` per
// pixel: kLandmarkSnr noise deviations of such a sum.
bool landmarkLight(const math::MatrixD& plane, const PeakInfo& p, double level, double noise) {
  const PickLight l = pickLight(plane, p, level);
  return l.sum > 0.0 && l.sum >= kLandmarkSnr * std::sqrt(static_cast<double>(l.pixels)) * noise;
}

}  // namespace

double landmarkSnr(const math::MatrixD& plane, const std::vector<PeakInfo>& peaks) {
  const double noise = backgroundNoise(plane);
  if (peaks.empty() || !(noise > 0.0)) return 0.0;
  std::vector<double> snr;
  snr.reserve(peaks.size());
  for (const PeakInfo& p : peaks) {
    const PickLight l = pickLight(plane, p, p.background);
    snr.push_back(l.pixels > 0 ? l.sum / (std::sqrt(static_cast<double>(l.pixels)) * noise) : 0.0);
  }
  const auto mid = snr.begin() + static_cast<std::ptrdiff_t>(snr.size() / 2);
  std::nth_element(snr.begin(), mid, snr.end());
  return *mid;
}

double brightestSpotSnr(const math::MatrixD& plane) {
  if (plane.rows() < 3 || plane.cols() < 3) return 0.0;
  const CleanedPlane cleaned = removeIsolatedPixels(plane);
  const double noise = backgroundNoise(cleaned.plane);
  if (!(noise > 0.0)) return 0.0;
  // Each spot against the background around it: the bright side of a vignetted or stray-lit
  // field is no landmark.
  const BackgroundLevel level(cleaned.plane);
  double best = -INFINITY;
  for (Eigen::Index i = 1; i + 1 < plane.rows(); ++i) {
    for (Eigen::Index j = 1; j + 1 < plane.cols(); ++j)
      best = std::max(best, cleaned.plane.block(i - 1, j - 1, 3, 3).sum() - 9.0 * level.at(i, j));
  }
  return best / (3.0 * noise);
}

void removeNoisePicks(std::vector<PeakInfo>& peaks, const math::MatrixD& plane, int r) {
  const double sd = backgroundNoise(plane);
  // The light at the pick above the fitted background: a fit on noise, or on a faint hot pixel,
  // carries little light. (A bright hot pixel is taken out of the plane before the location
  // picks.)
  auto isLandmark = [&](const PeakInfo& p) {
    if (!(std::fabs(p.x - p.row) <= r && std::fabs(p.y - p.col) <= r)) return false;
    return landmarkLight(plane, p, p.background, sd);
  };
  peaks.erase(std::remove_if(peaks.begin(), peaks.end(),
                             [&](const PeakInfo& p) { return !isLandmark(p); }),
              peaks.end());
}

namespace {

// The histogram of nearest-neighbour distances d in bins of one pixel: its most populated bin
// (mode) and the smallest and largest populated ones.
void spacingHistogram(const math::VectorD& d, math::VectorD& centres, math::VectorI& counts, double& minD,
                      double& maxD, double& mode) {
  genRange(centres, 1.0, 1.0, std::ceil(d.maxCoeff()));
  math::hist(d, centres, counts);
  findMinMaxBin(counts, centres, minD, maxD, mode);
}

}  // namespace

double pickSpacing(const std::vector<PeakInfo>& peaks) {
  if (peaks.size() < 2) return 0.0;
  math::MatrixD P(static_cast<Eigen::Index>(peaks.size()), 2);
  for (std::size_t k = 0; k < peaks.size(); ++k) {
    P(static_cast<Eigen::Index>(k), 0) = peaks[k].row;
    P(static_cast<Eigen::Index>(k), 1) = peaks[k].col;
  }
  math::MatrixI idx;
  math::MatrixD D;
  nearestNeighbours(P, 2, idx, D);
  const math::VectorD d = D.col(1);
  if (!(d.maxCoeff() > 1.0)) return 0.0;
  math::VectorD centres;
  math::VectorI counts;
  double minD, maxD, mode = 0.0;
  spacingHistogram(d, centres, counts, minD, maxD, mode);
  return mode;
}

int gridFilter4c(std::vector<PeakInfo>& peaks, double g) {
  corvane::verboseLine("locate4c: pass 2 cross-correlation peak locator");
  std::printf("locate4c: grid distance: %.0f\n", g);
  std::fflush(stdout);

  const math::MatrixD C = centroidxy(peaks);
  const Eigen::Index n = C.rows();
  math::MatrixI idx;
  math::MatrixD dist;
  nearestNeighbours(C, kNeighbours + 1, idx, dist);

  math::MatrixD M(n, kNeighbours);
  math::MatrixD A(n, kNeighbours);
  for (Eigen::Index i = 0; i < n; ++i) {
    for (int j = 0; j < kNeighbours; ++j) {
      const double d = dist(i, j + 1);
      M(i, j) = (d >= g - kDistTol && d <= g + kDistTol) ? 1.0 : NAN;
      const Eigen::Index m = idx(i, j + 1);
      double dx, dy;
      // Each pair is oriented from the smaller to the larger x, so angles lie in [-90, 90].
      if (C(i, 0) >= C(m, 0)) {
        dx = C(i, 0) - C(m, 0);
        dy = C(i, 1) - C(m, 1);
      } else {
        dx = C(m, 0) - C(i, 0);
        dy = C(m, 1) - C(i, 1);
      }
      A(i, j) = std::atan(dy / dx) / kPi * 180.0;
    }
  }
  const math::MatrixD G = M.cwiseProduct(A);

  math::VectorD c1, c2;
  genRange(c1, 0.0, 0.25, 90.0);
  genRange(c2, -90.0, 0.25, 0.0);
  math::VectorI h1, h2;
  hist(true, G, c1, h1);
  const double a1 = c1[maxIndex(h1)];
  hist(false, G, c2, h2);
  const double a2 = c2[maxIndex(h2)];
  if (corvane::diagnostic()) {
    std::printf("locate4c: grid angles: %.2f, %.2f\n", a1, a2);
    std::fflush(stdout);
  }

  if (std::fabs(a1 - a2 - kRightAngle) >= kAngleTol) {
    if (corvane::verbose()) {
      std::printf("locate4c: grid angles are not 90 degrees apart: %f %f\n", a1, a2);
      std::fflush(stdout);
    }
    return 0;
  }

  addAngleMask(M, A, a1, a2, kAngleTol);
  const math::VectorD s = math::nansum(M, 1);
  Eigen::Index kept = 0;
  for (Eigen::Index i = 0; i < n; ++i) kept += s[i] > 1.0 ? 1 : 0;
  // Random or irregular beads can show two angle maxima 90 degrees apart by chance, and then
  // hardly any of them has two neighbours along those directions: such a plane holds no grid to
  // be consistent with, and its beads are kept as located.
  if (n >= kLeastJudged && 2 * kept < n) {
    if (corvane::verbose()) {
      std::printf(
          "locate4c: the grid directions hold %d of %d peaks: no grid, filter not applied\n",
          static_cast<int>(kept), static_cast<int>(n));
      std::fflush(stdout);
    }
    return 0;
  }
  for (Eigen::Index i = n - 1; i >= 0; --i) {
    if (s[i] <= 1.0) peaks.erase(peaks.begin() + i);
  }
  std::printf("locate4c: found %d peaks\n", static_cast<int>(peaks.size()));
  std::fflush(stdout);
  return 1;
}

namespace {

// Pass 1's counters and flags, advanced pick by pick.
struct Pass1 {
  int pickCount = 0;
  // The pick budget: 400 until the grid spacing tells how many landmarks the plane holds.
  int expected = kStartExpected;
  int estimate = 0;
  int borderCount = 0;
  double gridDistance = 0.0;
  // Picks in a row with the grid distance at the largest populated spacing; a long enough
  // streak latches the spacing at pick latchCount, and only from then on does the estimate
  // lower the budget.
  int stableStreak = 0;
  bool latched = false;
  int latchCount = kStartExpected;
  // Identical beads score by their sub-pixel phase, which repeats every few beads across the
  // grid: the first picks can form a sub-lattice whose spacing is stable long enough to latch.
  // The latched spacing and the typical score of the picks that made it let a later, finer
  // spacing of picks of the same kind replace it.
  double latchDistance = 0.0;
  double latchScore = 0.0;
  // A perfect grid: the first perfectCount picks, after which only noise is left.
  int perfectStreak = 0;
  bool perfect = false;
  int perfectCount = -1;
};

// The plane weighted by its correlation with a Gaussian bead, the same size as the plane.
math::MatrixD scoreMap(const math::MatrixD& plane, const TemplateSet& ts) {
  const Eigen::Index N = plane.cols();
  math::MatrixD T;
  createGaussian(T, ts.n, ts.mu, ts.sigma);
  math::MatrixD Cfull;
  math::normxcorr2(T, plane, Cfull);
  const int o = (ts.n - 1) / 2;
  math::MatrixD W(N, N);
  for (Eigen::Index i = 0; i < N; ++i) {
    for (Eigen::Index j = 0; j < N; ++j) W(i, j) = plane(i, j) * Cfull(i + o, j + o);
  }
  return W;
}

// Takes picks from the score map, best first, each clearing its disc of radius r.
class Picker {
 public:
  enum class Pick { Exhausted, Border, Accepted };

  Picker(math::MatrixD W, const math::MatrixD& plane, int r)
      : W_(std::move(W)), tracker_(W_), plane_(plane), r_(r), n_(static_cast<int>(W_.cols())) {}

  // One pick: the best remaining score, its disc cleared. Exhausted when no positive score is
  // left (every further pick would be a cleared or negative entry, picked again and again; a NaN
  // can only be W(0, 0) and is cleared as a border pick); a border pick is counted, not
  // appended to peaks.
  Pick take(std::vector<PeakInfo>& peaks, int& borderCount, double& v, int& row, int& col) {
    tracker_.find(W_, v, row, col);
    if (v <= 0.0) return Pick::Exhausted;
    const int i0 = std::max(row - r_, 0), i1 = std::min(row + r_, n_ - 1);
    const int j0 = std::max(col - r_, 0), j1 = std::min(col + r_, n_ - 1);
    for (int i = i0; i <= i1; ++i) {
      for (int j = j0; j <= j1; ++j) {
        if (norm(static_cast<double>(i - row), static_cast<double>(j - col)) <= r_) W_(i, j) = 0.0;
      }
    }
    tracker_.clearedRows(W_, i0, i1, j0, j1);
    if (row < kBorderLow || row > n_ - kBorderHigh || col < kBorderLow || col > n_ - kBorderHigh) {
      ++borderCount;
      return Pick::Border;
    }
    peaks.emplace_back(row, col, v, plane_(row, col));
    return Pick::Accepted;
  }

  // The score of the pick that would come next.
  double nextScore() const {
    double v;
    int row, col;
    tracker_.find(W_, v, row, col);
    return v;
  }

  int size() const { return n_; }

 private:
  math::MatrixD W_;
  locate4c_detail::MaxTracker tracker_;
  const math::MatrixD& plane_;
  int r_;
  int n_;
};

// The most populated nearest-neighbour distance of the picks so far is the grid distance; minD
// and maxD are the smallest and largest populated distances.
void analyseSpacing(Pass1& s, const math::VectorD& d, math::VectorD& centres, math::VectorI& counts,
                    double& minD, double& maxD) {
  spacingHistogram(d, centres, counts, minD, maxD, s.gridDistance);
  if (corvane::diagnostic()) {
    std::printf("%4.4d: minD %.0f maxD %.0f maxP %.0f\n", s.pickCount, minD, maxD, s.gridDistance);
    std::fflush(stdout);
  }
}

// Latches the spacing once it has been stable for a streak of picks.
void updateLatch(Pass1& s, double maxD, const std::vector<PeakInfo>& peaks) {
  if (std::fabs(s.gridDistance - maxD) <= kSpacingTol) {
    ++s.stableStreak;
    if (s.stableStreak > kStreakNeeded && !s.latched) {
      if (corvane::diagnostic()) {
        std::printf("locate4c: unlatch peak: %d\n", s.pickCount);
        std::fflush(stdout);
      }
      s.latched = true;
      s.latchCount = s.pickCount;
      s.latchDistance = s.gridDistance;
      s.latchScore = medianScore(peaks);
    }
  } else {
    s.stableStreak = 0;
  }
}

// Sets the pick budget from the number of landmarks the grid distance lets the plane hold.
void updateBudget(Pass1& s, int N, double v) {
  // Grid distance >= 1 here, so k <= N; the square is formed in 64 bits and capped.
  const long long k = static_cast<long long>(static_cast<double>(N) / s.gridDistance + 0.5);
  s.estimate = static_cast<int>(std::min<long long>(k * k + k, INT_MAX));
  if (s.latched && s.gridDistance * kSubLatticeRatio <= s.latchDistance &&
      v >= kLandmarkScore * s.latchScore) {
    // The latched spacing was a sub-lattice of the grid: picks like the first ones now sit
    // closer. Count for the finer grid again; a pattern seen on the sub-lattice was none.
    s.latchDistance = s.gridDistance;
    s.expected = std::max(s.expected, std::min(s.estimate, kStartExpected));
    s.perfect = false;
    s.perfectCount = -1;
    s.perfectStreak = 0;
    if (corvane::diagnostic()) {
      std::printf("locate4c: grid finer than latched, expected maximum peak number: %d\n",
                  s.expected);
      std::fflush(stdout);
    }
  }
  // An estimate from a spacing coarser than the latched one would count a sub-lattice again.
  if (s.pickCount >= s.latchCount && s.estimate < s.expected - 10 &&
      (!s.latched || s.gridDistance < s.latchDistance * kSubLatticeRatio)) {
    s.expected = s.estimate;
    if (corvane::diagnostic()) {
      std::printf("locate4c: updated expected maximum peak number: %d\n", s.expected);
      std::fflush(stdout);
    }
  }
}

// A perfect grid: after a streak of picks all at the grid distance, a pick far closer to
// another one is noise.
void detectPerfectGrid(Pass1& s, double minD, double maxD) {
  const double d1 = std::fabs(s.gridDistance - maxD);
  const double d2 = std::fabs(s.gridDistance - minD);
  if (s.perfectStreak > kStreakNeeded && d2 >= kPerfectGap && minD >= kPerfectGap) {
    s.perfect = true;
    s.perfectCount = s.pickCount - 1;
    if (corvane::verbose()) {
      std::printf("locate4c: perfect pattern peaks detected : %d\n", s.perfectCount);
      std::fflush(stdout);
    }
  }
  s.perfectStreak = (d1 <= kSpacingTol && d2 <= kSpacingTol) ? s.perfectStreak + 1 : 0;
}

// Picks until the budget is spent; a budget cut below 400 by a latched spacing is extended
// while the picks still score like those that made the latch.
void pickWithinBudget(Picker& picker, Pass1& s, std::vector<PeakInfo>& peaks) {
  locate4c_detail::NearestDistances nearest;
  math::VectorD centres;
  math::VectorI counts;
  do {
    ++s.pickCount;
    double v;
    int row, col;
    const Picker::Pick pick = picker.take(peaks, s.borderCount, v, row, col);
    if (pick == Picker::Pick::Exhausted) {
      --s.pickCount;
      break;
    }
    if (pick == Picker::Pick::Border) {
      --s.pickCount;
      continue;
    }

    nearest.add(row, col);
    if (s.pickCount == 1) continue;

    double minD, maxD;
    analyseSpacing(s, nearest.distances(), centres, counts, minD, maxD);
    updateLatch(s, maxD, peaks);
    updateBudget(s, picker.size(), v);
    detectPerfectGrid(s, minD, maxD);
  } while (s.pickCount < s.expected ||
           (s.expected < kStartExpected && s.latched && s.pickCount < kStartExpected &&
            picker.nextScore() >= kLandmarkScore * s.latchScore));
}

// Whether the light of the 3 x 3 pixels at a pick stands out of the background around it as a
// landmark's does: the test of removeNoisePicks against the plane's smooth background, before any
// fit.
class LightTest {
 public:
  explicit LightTest(const math::MatrixD& plane)
      : plane_(plane), level_(plane), noise_(backgroundNoise(plane)) {}
  bool landmark(const PeakInfo& p) const {
    return landmarkLight(plane_, p, level_.at(p.row, p.col), noise_);
  }

 private:
  const math::MatrixD& plane_;
  BackgroundLevel level_;
  double noise_;
};

// A grid of more landmarks than the first picks: those are the beads of the best sub-pixel phase,
// a different selection in every channel, scattered in bands over the field. Every landmark is
// picked instead, so that the map spans the grid and every channel locates the same beads.
void pickWholeGrid(Picker& picker, const math::MatrixD& plane, Pass1& s,
                   std::vector<PeakInfo>& peaks) {
  if (s.pickCount < kStartExpected) return;
  // First picks that are mostly noise (a dark channel, a slide of few faint beads) show no grid
  // beyond them: picking on would fit thousands of noise peaks.
  const LightTest light(plane);
  std::size_t landmarks = 0;
  for (const PeakInfo& p : peaks) landmarks += light.landmark(p) ? 1 : 0;
  if (2 * landmarks < peaks.size()) return;
  // Picks of noise are dropped as they come; a long run of them ends the grid. The score alone
  // cannot end it: picks come brightest first, and beads of a slide differ in brightness and
  // sub-pixel phase far more than a bead differs from the next.
  int noiseRun = 0;
  const std::size_t first = peaks.size();
  while (noiseRun < kNoiseRun) {
    double v;
    int row, col;
    const Picker::Pick pick = picker.take(peaks, s.borderCount, v, row, col);
    if (pick == Picker::Pick::Exhausted) break;
    if (pick == Picker::Pick::Border) continue;
    if (light.landmark(peaks.back())) {
      noiseRun = 0;
    } else {
      peaks.pop_back();
      ++noiseRun;
    }
  }
  // Only noise after the first picks: they were the whole slide, as pass 1 saw it.
  if (peaks.size() == first) return;
  s.gridDistance = pickSpacing(peaks);
  s.perfect = false;
  s.perfectCount = -1;
  if (corvane::diagnostic()) {
    std::printf("locate4c: more landmarks than the first picks, picked all %d\n",
                static_cast<int>(peaks.size()));
    std::fflush(stdout);
  }
}

// Pass 1 on the score map: the picks in peaks, the counters returned.
Pass1 pass1(const math::MatrixD& plane, const TemplateSet& ts, std::vector<PeakInfo>& peaks) {
  Picker picker(scoreMap(plane, ts), plane, ts.r);
  Pass1 s;
  pickWithinBudget(picker, s, peaks);
  pickWholeGrid(picker, plane, s, peaks);
  return s;
}

// Fits a Gaussian on a flat background to the first `count` peaks.
void fitPeaks(const math::MatrixD& plane, const std::vector<unsigned char>& isolated,
              const TemplateSet& ts, std::size_t count, std::vector<PeakInfo>& peaks) {
  corvane::verboseLine("locate4c: fitting located peaks to Gaussian + flat background profile");
  const Eigen::Index N = plane.cols();
  double planeMax = plane(0, 0);
  for (Eigen::Index i = 0; i < plane.rows(); ++i) {
    for (Eigen::Index j = 0; j < plane.cols(); ++j) {
      if (plane(i, j) > planeMax) planeMax = plane(i, j);
    }
  }
  const math::OptionMap options = math::optimoptions("lsqcurvefit", "TolFun", "1e-6", "Display",
                                                     "off", static_cast<const char*>(nullptr));
  math::VectorD lb(5), ub(5), p0(5);
  lb << 0.0, 0.0, 1.0, 1.0, 0.1;
  ub << planeMax, planeMax, static_cast<double>(N), static_cast<double>(N), 10.0 * ts.sigma;
  for (std::size_t k = 0; k < count && k < peaks.size(); ++k) {
    PeakInfo& pk = peaks[k];
    p0 << 100.0, plane(pk.row, pk.col), pk.row, pk.col, ts.sigma;
    const math::VectorD fit =
        peakfitfcn_4C(plane, static_cast<double>(ts.r), p0, lb, ub, options, &isolated);
    pk.background = fit[0];
    pk.amplitude = fit[1];
    pk.x = fit[2];
    pk.y = fit[3];
    pk.sigma = fit[4];
  }
}

// Drops the peaks without a usable fit and the noise picks.
void filterNoise(const math::MatrixD& plane, int r, Pass1& s, std::vector<PeakInfo>& peaks) {
  removeUnusableCentres(peaks);
  const std::size_t fitted = peaks.size();
  removeNoisePicks(peaks, plane, r);
  // Noise picks can outnumber the landmarks of a grid that covers part of the field and carry
  // the spacing analysis: the grid filter gets the spacing of the landmarks alone.
  if (peaks.size() != fitted) s.gridDistance = pickSpacing(peaks);
}

void printStatistics(std::vector<PeakInfo>& peaks, const Pass1& s) {
  double ma, sa, ms, ss, mb, sb;
  centroidStats(peaks, ma, sa, ms, ss, mb, sb);
  std::printf("locate4c: mean & std centroid peaks:  %.3f %.3f\n", ma, sa);
  std::printf("locate4c: mean & std centroid sigma:  %.3f %.3f\n", ms, ss);
  std::printf("locate4c: mean & std centroid background:  %.3f %.3f\n", mb, sb);
  std::printf("locate4c: maximum number of expected peaks:  %d\n", s.expected);
  std::printf("locate4c: estimated number of peaks:  %d\n", s.estimate);
  std::printf("locate4c: number of located peaks:  %d\n", static_cast<int>(peaks.size()));
  std::printf("locate4c: number of border peaks:  %d\n", s.borderCount);
  std::printf("locate4c: peak separation distance:  %.2f\n", s.gridDistance);
  std::fflush(stdout);
}

}  // namespace

int locate4c(const math::MatrixD& plane, int kind, std::vector<PeakInfo>& peaks) {
  if (kind == 1) corvane::printLine("locate4c: locating landmark centroids in reference image");
  if (kind == 2) corvane::printLine("locate4c: locating landmark centroids in warped image");
  assert(plane.rows() == plane.cols() && "locate4c: square plane");

  const TemplateSet ts = templateFor(plane.cols());
  corvane::verboseLine("locate4c pass 1 cross-correlation peak locator");
  if (corvane::diagnostic()) {
    std::printf("locate4c: expected maximum peak number: %d\n", kStartExpected);
    std::printf("locate4c: template peak sigma: %f\n", ts.sigma);
    std::fflush(stdout);
  }

  // A hot pixel or a cosmic-ray hit would score as a landmark and pull the fit of a bead beside
  // it, and a dead pixel or column would push it away: landmarks are picked on the plane without
  // such pixels and fitted without them.
  const CleanedPlane cleaned = removeIsolatedPixels(plane);
  if (corvane::diagnostic()) {
    std::printf("locate4c: isolated bright pixels left out: %d\n", static_cast<int>(cleaned.count));
    std::printf("locate4c: dead pixels left out: %d (%d whole columns)\n",
                static_cast<int>(cleaned.dead), static_cast<int>(cleaned.deadColumns));
    std::fflush(stdout);
  }
  Pass1 s = pass1(cleaned.plane, ts, peaks);
  // A perfect grid is fitted up to its last landmark: the picks after it are noise, left
  // unfitted and so dropped with the unusable centres.
  fitPeaks(cleaned.plane, cleaned.isolated, ts,
           s.perfect ? static_cast<std::size_t>(s.perfectCount) : peaks.size(), peaks);
  filterNoise(cleaned.plane, ts.r, s, peaks);
  if (corvane::verbose()) printStatistics(peaks, s);

  if (s.perfect) {
    corvane::verboseLine("locate4c: perfect grid detected - skipping pass 2");
    return 0;
  }
  return gridFilter4c(peaks, s.gridDistance);
}
