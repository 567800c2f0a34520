// Landmark pairs that would fold an alignment warp.
#include "map_fold_check.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

#include "grid_neighbours.h"

namespace {

// Neighbours a pair is compared with: the ring of a grid bead and its diagonals.
constexpr int kNeighbours = 8;
// A displacement this far (as a share of the neighbours' median distance) off the neighbours'
// median displacement is no smooth warp.
constexpr double kFoldShare = 0.25;
constexpr int kListed = 8;

double median(std::vector<double>& v) {
  const size_t h = v.size() / 2;
  std::nth_element(v.begin(), v.begin() + static_cast<long>(h), v.end());
  const double upper = v[h];
  if (v.size() % 2 == 1) return upper;
  const double lower = *std::max_element(v.begin(), v.begin() + static_cast<long>(h));
  return 0.5 * (lower + upper);
}

}  // namespace

std::vector<FoldingPair> foldingPairs(const math::MatrixD& ref, const math::MatrixD& warped) {
  std::vector<FoldingPair> found;
  if (ref.rows() < 2 || warped.rows() < 2) return found;
  const Eigen::Index m = std::min(ref.cols(), warped.cols());
  std::vector<Eigen::Index> use;
  for (Eigen::Index k = 0; k < m; ++k)
    if (std::isfinite(ref(0, k)) && std::isfinite(ref(1, k)) && std::isfinite(warped(0, k)) &&
        std::isfinite(warped(1, k)))
      use.push_back(k);
  const Eigen::Index n = static_cast<Eigen::Index>(use.size());
  if (n < 4) return found;

  // Displacements less their least-squares affine part: what is left is the smooth warp, noise and
  // wrong pairs. Without it a large scale difference between the channels would show as a
  // difference between a pair and neighbours that lie on one side of it (at the grid's edge).
  Eigen::MatrixXd A(n, 3), D(n, 2);
  for (Eigen::Index i = 0; i < n; ++i) {
    const Eigen::Index k = use[static_cast<size_t>(i)];
    A(i, 0) = ref(0, k);
    A(i, 1) = ref(1, k);
    A(i, 2) = 1.0;
    D(i, 0) = warped(0, k) - ref(0, k);
    D(i, 1) = warped(1, k) - ref(1, k);
  }
  const Eigen::MatrixXd coef = A.colPivHouseholderQr().solve(D);
  Eigen::MatrixXd R = D - A * coef;
  if (!R.allFinite()) R = D;

  // The neighbours of every pair at once, from cells of the plane: a search of every pair against
  // every other would take minutes for the largest maps.
  const int kn = static_cast<int>(std::min<Eigen::Index>(kNeighbours, n - 1));
  math::MatrixD P(n, 2);
  P.col(0) = A.col(0);
  P.col(1) = A.col(1);
  math::MatrixI near;
  math::MatrixD nearDist;
  nearestNeighbours(P, kn + 1, near, nearDist);
  std::vector<double> dr(static_cast<size_t>(kn)), dc(static_cast<size_t>(kn)),
      dd(static_cast<size_t>(kn));
  for (Eigen::Index i = 0; i < n; ++i) {
    // The pair itself is among its nearest, first unless others lie on it too; it is no neighbour.
    int q = 0;
    for (int c = 0; c <= kn && q < kn; ++c) {
      const Eigen::Index j = near(i, c);
      if (j == i) continue;
      dr[static_cast<size_t>(q)] = R(j, 0);
      dc[static_cast<size_t>(q)] = R(j, 1);
      dd[static_cast<size_t>(q)] = nearDist(i, c);
      ++q;
    }
    const double spacing = median(dd);
    if (!(spacing > 0.0)) continue;  // pairs stacked on one another: no scale to judge by
    const double offRow = R(i, 0) - median(dr), offCol = R(i, 1) - median(dc);
    if (std::hypot(offRow, offCol) > kFoldShare * spacing) {
      FoldingPair p;
      p.index = use[static_cast<size_t>(i)];
      p.refRow = A(i, 0);
      p.refCol = A(i, 1);
      p.offRow = offRow;
      p.offCol = offCol;
      found.push_back(p);
    }
  }
  return found;
}

std::string describeFoldingPairs(const std::vector<FoldingPair>& pairs) {
  std::string text;
  char item[160];
  for (size_t k = 0; k < pairs.size() && k < static_cast<size_t>(kListed); ++k) {
    const FoldingPair& p = pairs[k];
    std::snprintf(item, sizeof item, "%spair %ld at (%.1f, %.1f) off by (%.1f, %.1f)",
                  k == 0 ? "" : ", ", static_cast<long>(p.index), p.refRow, p.refCol, p.offRow,
                  p.offCol);
    text += item;
  }
  if (pairs.size() > static_cast<size_t>(kListed))
    text += " and " + std::to_string(pairs.size() - static_cast<size_t>(kListed)) + " more";
  return text;
}
