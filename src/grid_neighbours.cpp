#include "grid_neighbours.h"

#include <algorithm>
#include <cassert>
#include <cfloat>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "knnsearch.h"

namespace {

// Below this many points the direct search costs less than sorting them into cells.
constexpr Eigen::Index kDirectSearch = 256;
// Points per cell on average.
constexpr double kPointsPerCell = 2.0;

}  // namespace

void nearestNeighbours(const math::MatrixD& P, int k, math::MatrixI& idx, math::MatrixD& dist) {
  assert(P.cols() == 2 && k > 0 && "nearestNeighbours: points of two coordinates, k > 0");
  const Eigen::Index n = P.rows();
  if (n < kDirectSearch || n <= k || !P.allFinite()) {
    math::knnsearch(P, P, "k," + std::to_string(k), idx, dist);
    return;
  }
  const double x0 = P.col(0).minCoeff(), y0 = P.col(1).minCoeff();
  const double w = P.col(0).maxCoeff() - x0, h = P.col(1).maxCoeff() - y0;
  // Cells of about kPointsPerCell points over the bounding box; a degenerate box (points on one
  // line) still gets cells of positive size along it.
  double cell = std::sqrt(std::max(w * h, 0.0) * kPointsPerCell / static_cast<double>(n));
  if (!(cell > 0.0)) cell = std::max(w, h) * kPointsPerCell / static_cast<double>(n);
  if (!(cell > 0.0)) {
    math::knnsearch(P, P, "k," + std::to_string(k), idx, dist);
    return;
  }
  const int nx = static_cast<int>(w / cell) + 1, ny = static_cast<int>(h / cell) + 1;
  auto cellX = [&](double x) { return std::min(nx - 1, static_cast<int>((x - x0) / cell)); };
  auto cellY = [&](double y) { return std::min(ny - 1, static_cast<int>((y - y0) / cell)); };
  // Points by cell, each cell's in ascending index (counting sort).
  std::vector<int> start(static_cast<std::size_t>(nx) * ny + 1, 0);
  std::vector<int> cellOf(static_cast<std::size_t>(n));
  for (Eigen::Index r = 0; r < n; ++r) {
    const int c = cellY(P(r, 1)) * nx + cellX(P(r, 0));
    cellOf[static_cast<std::size_t>(r)] = c;
    ++start[static_cast<std::size_t>(c) + 1];
  }
  for (std::size_t c = 1; c < start.size(); ++c) start[c] += start[c - 1];
  std::vector<int> order(static_cast<std::size_t>(n));
  std::vector<int> fill(start.begin(), start.end() - 1);
  for (Eigen::Index r = 0; r < n; ++r)
    order[static_cast<std::size_t>(fill[static_cast<std::size_t>(cellOf[static_cast<std::size_t>(r)])]++)] =
        static_cast<int>(r);

  idx.resize(n, k);
  dist.resize(n, k);
  std::vector<std::pair<double, int>> found;
  const std::size_t kk = static_cast<std::size_t>(k);
  for (Eigen::Index q = 0; q < n; ++q) {
    const double qx = P(q, 0), qy = P(q, 1);
    const int cx = cellX(qx), cy = cellY(qy);
    found.clear();
    for (int ring = 0;; ++ring) {
      const int xa = cx - ring, xb = cx + ring, ya = cy - ring, yb = cy + ring;
      for (int gy = std::max(ya, 0); gy <= std::min(yb, ny - 1); ++gy) {
        for (int gx = std::max(xa, 0); gx <= std::min(xb, nx - 1); ++gx) {
          if (gx != xa && gx != xb && gy != ya && gy != yb) continue;  // inside: seen already
          const int c = gy * nx + gx;
          for (int e = start[static_cast<std::size_t>(c)]; e < start[static_cast<std::size_t>(c) + 1];
               ++e) {
            const int r = order[static_cast<std::size_t>(e)];
            // Formed as the direct search forms it, so the distances are the same bit for bit.
            double s = 0.0;
            const double d0 = P(r, 0) - qx;
            s += d0 * d0;
            const double d1 = P(r, 1) - qy;
            s += d1 * d1;
            found.emplace_back(std::sqrt(s), r);
          }
        }
      }
      const bool all = xa <= 0 && ya <= 0 && xb >= nx - 1 && yb >= ny - 1;
      if (found.size() >= kk) {
        std::nth_element(found.begin(), found.begin() + static_cast<std::ptrdiff_t>(kk - 1),
                         found.end());
        // Every point outside the searched block lies at least this far.
        const double reach = std::min(std::min(qx - (x0 + xa * cell), x0 + (xb + 1) * cell - qx),
                                      std::min(qy - (y0 + ya * cell), y0 + (yb + 1) * cell - qy));
        // The margin covers the rounding of the cell bounds.
        if (all || found[kk - 1].first < reach - 1e-9 * cell) break;
      } else if (all) {
        break;
      }
    }
    // Ascending distance, the lower index first among equals.
    std::partial_sort(found.begin(), found.begin() + static_cast<std::ptrdiff_t>(kk), found.end());
    for (int j = 0; j < k; ++j) {
      idx(q, j) = found[static_cast<std::size_t>(j)].second;
      dist(q, j) = found[static_cast<std::size_t>(j)].first;
    }
  }
}
