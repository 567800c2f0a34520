/*
 * Pairs a channel's landmarks with the reference's by mutual nearest neighbour, then prunes pairs
 * that stray from a robust global affine fit. matchGlobal4c takes the pairs from nearestBothWays,
 * which tabulates both lists' centres through peakCentres and searches each list against the
 * other, and writes them into a WarpCorrection as 2 x n columns. rejectOffGlobalFit refits an
 * affine map over a shrinking set of pairs through affineResiduals and median, then compacts the
 * correction's columns in place, keeping their order. pairsSpanPlane uses spreadAcross to check
 * that both sides lie far enough off one line for such a fit.
 */
#include "matchglobal4c.h"

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "knnsearch.h"
#include "messages.h"

namespace {
constexpr int kCorrectionTag = 80;
// If the kept set has not settled after this many rounds, the last fit's residuals decide.
constexpr int kMaxRefits = 20;
constexpr double kMinGlobalFitTolerance = 3.0;
// With a spacing of 20 the share gives 5 px, above the 3 px floor; with a spacing of 8 it gives 2
// px, so the 3 px floor stands.
constexpr double kGlobalFitSpacingShare = 0.25;
// A pair whose residual exceeds this many times the typical residual of the kept pairs (robust
// deviation from the median) takes no part in the next fit.
constexpr double kOutlierFactor = 3.0;
// Least spread, in pixels, across the line through the landmarks.
constexpr double kMinSpread = 0.5;

// Distance of every pair's channel landmark from the affine image of its reference landmark,
// fitted over the pairs marked in `use`. False when those pairs do not determine a fit.
bool affineResiduals(const WarpCorrection& c, const std::vector<char>& use,
                     std::vector<double>& residual) {
  const Eigen::Index n = c.refPoints.cols();
  Eigen::Index m = 0;
  for (char u : use) m += u ? 1 : 0;
  // Fewer than 3 marked pairs cannot fix the six affine unknowns.
  if (m < 3) return false;
  // Each row of A is (x, y, 1) of a reference landmark and each row of b the channel landmark, so
  // T solves A T = b: column 0 gives x, column 1 gives y.
  Eigen::MatrixXd A(m, 3), b(m, 2);
  for (Eigen::Index p = 0, k = 0; p < n; ++p) {
    if (!use[static_cast<std::size_t>(p)]) continue;
    A.row(k) << c.refPoints(0, p), c.refPoints(1, p), 1.0;
    b.row(k) << c.warpedPoints(0, p), c.warpedPoints(1, p);
    ++k;
  }
  const Eigen::ColPivHouseholderQR<Eigen::MatrixXd> qr(A);
  // A rank below 3 means the marked reference landmarks lie on one line, where the least-squares
  // map is not unique.
  if (qr.rank() < 3) return false;
  const Eigen::MatrixXd T = qr.solve(b);  // 3 x 2
  // Residuals cover every pair, including those left out of the fit, so an excluded pair can
  // return in the next round.
  residual.assign(static_cast<std::size_t>(n), 0.0);
  for (Eigen::Index p = 0; p < n; ++p) {
    const double x = c.refPoints(0, p), y = c.refPoints(1, p);
    const double fx = T(0, 0) * x + T(1, 0) * y + T(2, 0);
    const double fy = T(0, 1) * x + T(1, 1) * y + T(2, 1);
    residual[static_cast<std::size_t>(p)] =
        std::hypot(fx - c.warpedPoints(0, p), fy - c.warpedPoints(1, p));
  }
  return true;
}

double median(std::vector<double> v) {
  // Upper median of a non-empty vector: for an even count, the higher middle value.
  // rejectOffGlobalFit calls it only after a fit over at least 3 kept pairs.
  const auto mid = v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2);
  std::nth_element(v.begin(), mid, v.end());
  return *mid;
}

// Spread of the points across their principal line: the root of the smaller eigenvalue of their
// covariance.
double spreadAcross(const math::MatrixD& P) {
  const Eigen::Index n = P.cols();
  if (n < 3) return 0.0;
  double mx = 0, my = 0;
  for (Eigen::Index p = 0; p < n; ++p) {
    mx += P(0, p);
    my += P(1, p);
  }
  mx /= static_cast<double>(n);
  my /= static_cast<double>(n);
  double sxx = 0, syy = 0, sxy = 0;
  for (Eigen::Index p = 0; p < n; ++p) {
    const double dx = P(0, p) - mx, dy = P(1, p) - my;
    sxx += dx * dx;
    syy += dy * dy;
    sxy += dx * dy;
  }
  sxx /= static_cast<double>(n);
  syy /= static_cast<double>(n);
  sxy /= static_cast<double>(n);
  const double half = 0.5 * (sxx + syy);
  const double disc = std::sqrt(std::max(0.0, 0.25 * (sxx - syy) * (sxx - syy) + sxy * sxy));
  // The covariance eigenvalues are half ± disc. Points on the x axis give syy = sxy = 0 and disc =
  // sxx/2, so the smaller eigenvalue is 0 and the spread is 0. The clamps stop rounding from
  // producing a NaN root.
  return std::sqrt(std::max(0.0, half - disc));
}

}  // namespace

double globalFitTolerance(double spacing) {
  return std::max(kMinGlobalFitTolerance, kGlobalFitSpacingShare * spacing);
}

int rejectOffGlobalFit(WarpCorrection& c, double tolerance) {
  const Eigen::Index n = c.refPoints.cols();
  // Three pairs fit exactly and leave no residual to judge.
  if (n < 4) return 0;
  std::vector<char> use(static_cast<std::size_t>(n), 1);
  std::vector<double> residual;
  for (int round = 0; round < kMaxRefits; ++round) {
    // A degenerate set ends the rounds: residual keeps the previous round's values, or stays empty
    // if the first fit failed.
    if (!affineResiduals(c, use, residual)) break;
    std::vector<double> kept;
    for (Eigen::Index p = 0; p < n; ++p)
      if (use[static_cast<std::size_t>(p)]) kept.push_back(residual[static_cast<std::size_t>(p)]);
    const double med = median(kept);
    std::vector<double> dev;
    for (double r : kept) dev.push_back(std::fabs(r - med));
    // The median plus 3 robust deviations, never below tolerance. Kept residuals 1, 1, 2, 2, 9
    // give median 2 and deviations 1, 1, 0, 0, 7 with median 1, so the limit is 2 + 4.45 = 6.45
    // and the 9 px pair leaves the next fit.
    const double limit = std::max(tolerance, med + kOutlierFactor * 1.4826 * median(dev));
    std::vector<char> next(use.size());
    for (std::size_t p = 0; p < use.size(); ++p) next[p] = residual[p] <= limit ? 1 : 0;
    // Unchanged membership means the fit has settled.
    if (next == use) break;
    use.swap(next);
  }
  // The final word is the tolerance against the fit of the pairs that settled.
  if (!residual.empty()) {
    // Whatever the rounds allowed, tolerance against the last fit decides; if no fit succeeded,
    // every pair is kept.
    for (std::size_t p = 0; p < use.size(); ++p) use[p] = residual[p] <= tolerance ? 1 : 0;
  }
  Eigen::Index kept = 0;
  // Kept columns move to the front in order; kept never exceeds p, so each column is read before
  // it is overwritten.
  for (Eigen::Index p = 0; p < n; ++p) {
    if (!use[static_cast<std::size_t>(p)]) continue;
    c.refPoints.col(kept) = c.refPoints.col(p);
    c.warpedPoints.col(kept) = c.warpedPoints.col(p);
    ++kept;
  }
  c.refPoints.conservativeResize(2, kept);
  c.warpedPoints.conservativeResize(2, kept);
  return static_cast<int>(n - kept);
}

bool pairsSpanPlane(const math::MatrixD& ref, const math::MatrixD& warped) {
  // spreadAcross returns 0 for fewer than 3 columns, so a channel side that short also fails.
  return ref.cols() >= 3 && spreadAcross(ref) >= kMinSpread && spreadAcross(warped) >= kMinSpread;
}

bool pairsSpanPlane(const WarpCorrection& c) { return pairsSpanPlane(c.refPoints, c.warpedPoints); }

math::MatrixD peakCentres(const std::vector<PeakInfo>& peaks) {
  math::MatrixD T(static_cast<Eigen::Index>(peaks.size()), 2);
  for (std::size_t k = 0; k < peaks.size(); ++k) {
    T(static_cast<Eigen::Index>(k), 0) = peaks[k].x;
    T(static_cast<Eigen::Index>(k), 1) = peaks[k].y;
  }
  return T;
}

NearestBothWays nearestBothWays(const std::vector<PeakInfo>& warped,
                                const std::vector<PeakInfo>& ref) {
  NearestBothWays nb;
  nb.ref = peakCentres(ref);
  nb.warped = peakCentres(warped);
  // The swapped search below fills nearestRef, one row per channel centre.
  math::knnsearch(nb.warped, nb.ref, "", nb.nearestWarped);
  math::knnsearch(nb.ref, nb.warped, "", nb.nearestRef);
  return nb;
}

int matchGlobal4c(const std::vector<PeakInfo>& warped, const std::vector<PeakInfo>& ref,
                  int planeRows, WarpCorrection& correction) {
  corvane::verboseLine(
      "matchGlobal_4C: matching reference and warped image landmarks and performing global "
      "alignment.");
  const NearestBothWays nb = nearestBothWays(warped, ref);
  const math::MatrixD& R = nb.ref;
  const math::MatrixD& W = nb.warped;
  const math::MatrixI& nearestW = nb.nearestWarped;
  const math::MatrixI& nearestR = nb.nearestRef;

  std::vector<Eigen::Index> refIdx, warpIdx;
  // Against an empty channel list the search yields only its sentinel index: no candidate.
  if (W.rows() > 0) {
    for (Eigen::Index j = 0; j < R.rows(); ++j) {
      const Eigen::Index k = nearestW(j, 0);
      // Reference A is paired with channel X only if X's nearest is A again; if X's nearest is B,
      // A gets no pair. k is range-checked against W.
      if (k >= 0 && k < W.rows() && nearestR(k, 0) == j) {
        refIdx.push_back(j);
        warpIdx.push_back(k);
      }
    }
  }
  const Eigen::Index n = static_cast<Eigen::Index>(refIdx.size());
  // n may be 0, leaving 2 x 0 landmark matrices.
  correction.planeRows = planeRows;
  correction.tag = kCorrectionTag;
  correction.refPoints.resize(2, n);
  correction.warpedPoints.resize(2, n);
  for (Eigen::Index p = 0; p < n; ++p) {
    // refIdx follows j, so pairs come in increasing reference row.
    correction.refPoints(0, p) = R(refIdx[p], 0);
    correction.refPoints(1, p) = R(refIdx[p], 1);
    correction.warpedPoints(0, p) = W(warpIdx[p], 0);
    correction.warpedPoints(1, p) = W(warpIdx[p], 1);
  }
  return 0;
}
