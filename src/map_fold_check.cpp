// Landmark pairs that would fold an alignment warp.
#include "map_fold_check.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "align_fit.h"
#include "grid_neighbours.h"
#include "matchglobal4c.h"

namespace {

// Neighbours a pair is compared with: the ring of a grid bead and its diagonals.
constexpr int kNeighbours = 8;
// A displacement this far (as a share of the neighbours' median distance) off the neighbours'
// median displacement is no smooth warp.
constexpr double kFoldShare = 0.25;
constexpr int kListed = 8;
// A residual difference between neighbouring pairs straying from their neighbourhood's affine trend
// by more than this share of their distance (or of a pixel, for pairs closer than one) may turn
// cells over nearby. Turning a cell over takes a
// difference across it of about 0.4 of its side. The natural-neighbour interpolation between
// pairs can be a few times steeper than the pairs themselves (residuals differing by a fifth of
// their distance in random directions turn a cell over now and then): a twentieth leaves room.
constexpr double kSteepShare = 0.05;
// A neighbourhood whose residual follows an affine trend steeper than this (Frobenius norm of its
// gradient) may turn cells over with the strays from it: turning over takes a gradient of about
// 0.4 in all.
constexpr double kSteepTrend = 0.15;
// A cell whose corrected positions span less than this share of its area has collapsed onto a
// point: as lost as one turned over, and unlike an exact zero not at the mercy of rounding.
constexpr double kCollapsed = 1e-6;
// Cells are computed in square tiles of this many a side around the steep pairs.
constexpr long kTile = 32;
// At most this many tiles are computed (the cells of a kMostCheckedField-pixel field, tens of
// seconds): pairs steep over more are no calibration's, and are not judged cell by cell.
constexpr size_t kMostTiles =
    static_cast<size_t>(kMostCheckedField / kTile) * static_cast<size_t>(kMostCheckedField / kTile);
static_assert(kMostCheckedField % kTile == 0, "the checked field is a whole number of tiles");
// Cells that turn over listed at most (a map turning over more is told by their count).
constexpr size_t kMostListedCells = size_t{1} << 20;
// Lattice coordinates beyond this are no image's pixels (and would overrun a tile's number).
constexpr double kFarthest = 1e9;
// Tiles computed at once: bounds the memory of the corrected positions.
constexpr size_t kTilesABatch = 256;

double median(std::vector<double>& v) {
  const size_t h = v.size() / 2;
  std::nth_element(v.begin(), v.begin() + static_cast<long>(h), v.end());
  const double upper = v[h];
  if (v.size() % 2 == 1) return upper;
  const double lower = *std::max_element(v.begin(), v.begin() + static_cast<long>(h));
  return 0.5 * (lower + upper);
}

// A pair's displacement set against its nearest neighbours': near and dist as nearestNeighbours
// gives them for kn + 1 (the pair itself is among its nearest, first unless others lie on it too;
// it is no neighbour of its own).
class NeighbourMedians {
 public:
  struct Offset {
    double row, col;  // the pair's displacement less its neighbours' median
    double spacing;   // the median distance to them
  };

  NeighbourMedians(const math::MatrixI& near, const math::MatrixD& dist, int kn)
      : near_(near), dist_(dist), kn_(kn), dr_(static_cast<size_t>(kn)),
        dc_(static_cast<size_t>(kn)), dd_(static_cast<size_t>(kn)) {}

  // Pair i's offset, disp(j, d) being pair j's displacement along row (d = 0) or column (d = 1).
  template <class Disp>
  Offset of(Eigen::Index i, Disp disp) {
    int q = 0;
    for (int c = 0; c <= kn_ && q < kn_; ++c) {
      const Eigen::Index j = near_(i, c);
      if (j == i) continue;
      dr_[static_cast<size_t>(q)] = disp(j, 0);
      dc_[static_cast<size_t>(q)] = disp(j, 1);
      dd_[static_cast<size_t>(q)] = dist_(i, c);
      ++q;
    }
    return {disp(i, 0) - median(dr_), disp(i, 1) - median(dc_), median(dd_)};
  }

 private:
  const math::MatrixI& near_;
  const math::MatrixD& dist_;
  int kn_;
  std::vector<double> dr_, dc_, dd_;
};

long floorDiv(long a, long b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

// The usable pairs: both landmarks finite, as columns of ref and warped.
std::vector<Eigen::Index> finitePairs(const math::MatrixD& ref, const math::MatrixD& warped) {
  std::vector<Eigen::Index> use;
  if (ref.rows() < 2 || warped.rows() < 2) return use;
  const Eigen::Index m = std::min(ref.cols(), warped.cols());
  for (Eigen::Index k = 0; k < m; ++k)
    if (std::isfinite(ref(0, k)) && std::isfinite(ref(1, k)) && std::isfinite(warped(0, k)) &&
        std::isfinite(warped(1, k)))
      use.push_back(k);
  return use;
}

// Tile row in the upper half, column in the lower, both as 32-bit two's complement.
std::int64_t tileKey(long tr, long tc) {
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(tr) << 32) |
                                   static_cast<std::uint32_t>(tc));
}
long tileRow(std::int64_t key) {
  return static_cast<long>(static_cast<std::int32_t>(static_cast<std::uint64_t>(key) >> 32));
}
long tileCol(std::int64_t key) {
  return static_cast<long>(static_cast<std::int32_t>(static_cast<std::uint64_t>(key) & 0xffffffffu));
}

// The lattice rows and columns whose points G carries into the square of half side h around s.
struct LatticeBox {
  long r0, r1, c0, c1;
};

LatticeBox boxAround(const Eigen::Matrix2d& inv, const Eigen::Vector2d& t, double sr, double sc,
                     double h) {
  const Eigen::Vector2d p = inv * (Eigen::Vector2d(sr, sc) - t);
  const double er = h * (std::abs(inv(0, 0)) + std::abs(inv(0, 1)));
  const double ec = h * (std::abs(inv(1, 0)) + std::abs(inv(1, 1)));
  return {static_cast<long>(std::floor(p(0) - er)), static_cast<long>(std::ceil(p(0) + er)),
          static_cast<long>(std::floor(p(1) - ec)), static_cast<long>(std::ceil(p(1) + ec))};
}

}  // namespace

WarpFold warpFolds(const math::MatrixD& ref, const math::MatrixD& warped, long field) {
  WarpFold fold;
  // Cells of the field have all four corners on its pixels.
  auto inField = [field](long a) { return field <= 0 || (a >= 0 && a + 1 < field); };
  const std::vector<Eigen::Index> use = finitePairs(ref, warped);
  const Eigen::Index n = static_cast<Eigen::Index>(use.size());
  if (n < 3) return fold;
  math::MatrixD R(2, n), W(2, n);
  for (Eigen::Index i = 0; i < n; ++i) {
    R.col(i) = ref.col(use[static_cast<size_t>(i)]).head(2);
    W.col(i) = warped.col(use[static_cast<size_t>(i)]).head(2);
  }
  if (!pairsSpanPlane(R, W)) return fold;

  // The residual interpolation is built only when some pair is steep: for a calibration's map the
  // global fit and the neighbours settle it.
  GlobalFit global = fitGlobal(R, W);
  const math::MatrixD G = global.G;
  const Eigen::Matrix2d lin = G.topLeftCorner(2, 2);
  const Eigen::Vector2d shift = G.topRightCorner(2, 1);
  const double det = lin.determinant();
  const math::MatrixD S = global.carried;
  const math::MatrixD D = global.residual;
  if (!G.allFinite() || !(std::abs(det) > 0.0) || !S.allFinite() || !D.allFinite()) return fold;
  const Eigen::Matrix2d inv = lin.inverse();
  // A mirrored channel keeps its mirror: cells turn over against the global map's orientation.
  const double orientation = det > 0.0 ? 1.0 : -1.0;

  // Steep pairs among the nearest neighbours of every carried landmark, found by cells of the
  // plane in linear time. The interpolation reproduces an affine residual exactly, and a smooth
  // residual is affine over a neighbourhood: a pair is steep where its difference strays from the
  // neighbourhood's affine trend, and a neighbourhood is steep where that trend itself is. A
  // steep pair's cells reach as far as its neighbourhood, the pair's own distance and the
  // difference of their displacements.
  const int kn = static_cast<int>(std::min<Eigen::Index>(kNeighbours, n - 1));
  math::MatrixD P(n, 2);
  P.col(0) = S.row(0).transpose();
  P.col(1) = S.row(1).transpose();
  math::MatrixI near;
  math::MatrixD nearDist;
  nearestNeighbours(P, kn + 1, near, nearDist);
  std::vector<double> spread(static_cast<size_t>(n), 0.0), reach(static_cast<size_t>(n), -1.0),
      steepest(static_cast<size_t>(n), 0.0);
  // Fixed-size for a neighbourhood: the trend is fitted once per landmark.
  Eigen::Matrix<double, Eigen::Dynamic, 3, 0, kNeighbours + 1, 3> A(kn + 1, 3);
  Eigen::Matrix<double, Eigen::Dynamic, 2, 0, kNeighbours + 1, 2> B(kn + 1, 2);
  for (Eigen::Index i = 0; i < n; ++i) {
    const size_t si = static_cast<size_t>(i);
    for (int c = 0; c <= kn; ++c) {
      const Eigen::Index j = near(i, c);
      A(c, 0) = 1.0;
      A(c, 1) = S(0, j) - S(0, i);
      A(c, 2) = S(1, j) - S(1, i);
      B(c, 0) = D(0, j) - D(0, i);
      B(c, 1) = D(1, j) - D(1, i);
      if (j != i) spread[si] = std::max(spread[si], nearDist(i, c));
    }
    // The trend of the neighbourhood; none where its landmarks stand on one line.
    Eigen::Matrix2d J = Eigen::Matrix2d::Zero();
    const Eigen::FullPivLU<Eigen::Matrix3d> lu(A.transpose() * A);
    if (lu.rank() == 3) {
      const Eigen::Matrix<double, 3, 2> coef = lu.solve(A.transpose() * B);
      if (coef.allFinite()) J = coef.bottomRows(2).transpose();
    }
    const bool steepTrend = J.norm() > kSteepTrend;
    for (int c = 0; c <= kn; ++c) {
      const Eigen::Index j = near(i, c);
      if (j == i) continue;
      const double d = nearDist(i, c);
      const double dr = B.row(c).norm();
      const Eigen::Vector2d stray = B.row(c).transpose() - J * A.row(c).tail(2).transpose();
      if (!steepTrend && !(stray.norm() > kSteepShare * std::max(d, 1.0))) continue;
      for (const Eigen::Index k : {i, j}) {
        reach[static_cast<size_t>(k)] = std::max(reach[static_cast<size_t>(k)], d + dr);
        steepest[static_cast<size_t>(k)] = std::max(steepest[static_cast<size_t>(k)], dr);
      }
    }
  }
  std::vector<Eigen::Index> steep;
  std::vector<LatticeBox> boxes;
  std::vector<double> halfSide;
  std::unordered_set<std::int64_t> marked;
  for (Eigen::Index i = 0; i < n; ++i) {
    const size_t si = static_cast<size_t>(i);
    if (reach[si] < 0.0) continue;
    const double h = reach[si] + spread[si] + 2.0;
    const Eigen::Vector2d centre = inv * (S.col(i) - shift);
    if (!(std::abs(centre(0)) + h * inv.cwiseAbs().sum() < kFarthest) ||
        !(std::abs(centre(1)) + h * inv.cwiseAbs().sum() < kFarthest)) {
      fold.unjudged = true;
      return fold;
    }
    LatticeBox b = boxAround(inv, shift, S(0, i), S(1, i), h);
    if (field > 0) {
      b = {std::max(b.r0, 0L), std::min(b.r1, field - 1), std::max(b.c0, 0L),
           std::min(b.c1, field - 1)};
      if (b.r0 > b.r1 || b.c0 > b.c1) continue;
    }
    steep.push_back(i);
    boxes.push_back(b);
    halfSide.push_back(h);
    for (long tr = floorDiv(b.r0, kTile); tr <= floorDiv(b.r1, kTile); ++tr)
      for (long tc = floorDiv(b.c0, kTile); tc <= floorDiv(b.c1, kTile); ++tc)
        if (marked.insert(tileKey(tr, tc)).second && marked.size() > kMostTiles) {
          fold.unjudged = true;
          return fold;
        }
  }
  if (steep.empty()) return fold;
  const ChannelWarp warp(std::move(global));
  std::vector<std::int64_t> keys(marked.begin(), marked.end());
  std::sort(keys.begin(), keys.end());

  // The corrected positions of every lattice point of the tiles, a batch of tiles at a time, and
  // the signed area of every cell: its corners in row, column order, (r, c), (r, c + 1),
  // (r + 1, c + 1), (r + 1, c), run clockwise in the (row, column) plane.
  constexpr long side = kTile + 1;
  for (size_t first = 0; first < keys.size(); first += kTilesABatch) {
    const size_t count = std::min(kTilesABatch, keys.size() - first);
    math::MatrixD U(3, static_cast<Eigen::Index>(count * side * side));
    Eigen::Index q = 0;
    for (size_t t = 0; t < count; ++t) {
      const long r0 = tileRow(keys[first + t]) * kTile, c0 = tileCol(keys[first + t]) * kTile;
      for (long a = 0; a < side; ++a)
        for (long b = 0; b < side; ++b, ++q) {
          U(0, q) = static_cast<double>(r0 + a);
          U(1, q) = static_cast<double>(c0 + b);
          U(2, q) = 1.0;
        }
    }
    math::MatrixD X, Y;
    warp.correct(U, X, Y);
    for (size_t t = 0; t < count; ++t) {
      const long r0 = tileRow(keys[first + t]) * kTile, c0 = tileCol(keys[first + t]) * kTile;
      const Eigen::Index base = static_cast<Eigen::Index>(t * side * side);
      for (long a = 0; a < kTile; ++a)
        for (long b = 0; b < kTile; ++b) {
          const Eigen::Index k00 = base + a * side + b, k01 = k00 + 1, k10 = k00 + side,
                             k11 = k10 + 1;
          const Eigen::Index ring[4] = {k00, k01, k11, k10};
          double twice = 0.0;
          for (int e = 0; e < 4; ++e) {
            const Eigen::Index u = ring[e], v = ring[(e + 1) % 4];
            twice += X(u) * Y(v) - X(v) * Y(u);
          }
          // The unwarped cell runs clockwise: its twice signed area is -2.
          if (!(-0.5 * twice * orientation > kCollapsed) && inField(r0 + a) && inField(c0 + b)) {
            ++fold.cells;
            if (fold.at.size() < kMostListedCells) fold.at.emplace_back(r0 + a, c0 + b);
          }
        }
    }
  }
  std::sort(fold.at.begin(), fold.at.end());
  if (fold.at.empty()) return fold;

  // The pairs beside the cells that turn over, by tile; of them those whose own displacement is
  // off their neighbours' (not the neighbours of an odd pair, whose own agree) are named.
  std::unordered_map<std::int64_t, std::vector<size_t>> foldedByTile;
  for (size_t f = 0; f < fold.at.size(); ++f)
    foldedByTile[tileKey(floorDiv(fold.at[f].first, kTile), floorDiv(fold.at[f].second, kTile))]
        .push_back(f);
  std::vector<Eigen::Index> beside;
  for (size_t s = 0; s < steep.size(); ++s) {
    const Eigen::Index i = steep[s];
    const LatticeBox& b = boxes[s];
    bool touches = false;
    for (long tr = floorDiv(b.r0, kTile); tr <= floorDiv(b.r1, kTile) && !touches; ++tr)
      for (long tc = floorDiv(b.c0, kTile); tc <= floorDiv(b.c1, kTile) && !touches; ++tc) {
        const auto it = foldedByTile.find(tileKey(tr, tc));
        if (it == foldedByTile.end()) continue;
        for (const size_t f : it->second) {
          const Eigen::Vector2d centre(static_cast<double>(fold.at[f].first) + 0.5,
                                       static_cast<double>(fold.at[f].second) + 0.5);
          const Eigen::Vector2d carried = lin * centre + shift;
          if (std::abs(carried(0) - S(0, i)) <= halfSide[s] &&
              std::abs(carried(1) - S(1, i)) <= halfSide[s]) {
            touches = true;
            break;
          }
        }
      }
    if (touches) beside.push_back(i);
  }
  NeighbourMedians medians(near, nearDist, kn);
  std::vector<FoldingPair> all;
  for (const Eigen::Index i : beside) {
    const NeighbourMedians::Offset off =
        medians.of(i, [&D](Eigen::Index j, int d) { return D(d, j); });
    FoldingPair p;
    p.index = use[static_cast<size_t>(i)];
    p.refRow = R(0, i);
    p.refCol = R(1, i);
    p.offRow = off.row;
    p.offCol = off.col;
    all.push_back(p);
    if (std::hypot(p.offRow, p.offCol) >= 0.5 * steepest[static_cast<size_t>(i)])
      fold.pairs.push_back(p);
  }
  if (fold.pairs.empty()) fold.pairs = all;
  return fold;
}

std::vector<FoldingPair> foldingPairs(const math::MatrixD& ref, const math::MatrixD& warped) {
  std::vector<FoldingPair> found;
  const std::vector<Eigen::Index> use = finitePairs(ref, warped);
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
  NeighbourMedians medians(near, nearDist, kn);
  for (Eigen::Index i = 0; i < n; ++i) {
    const NeighbourMedians::Offset off =
        medians.of(i, [&R](Eigen::Index j, int d) { return R(j, d); });
    if (!(off.spacing > 0.0)) continue;  // pairs stacked on one another: no scale to judge by
    if (std::hypot(off.row, off.col) > kFoldShare * off.spacing) {
      FoldingPair p;
      p.index = use[static_cast<size_t>(i)];
      p.refRow = A(i, 0);
      p.refCol = A(i, 1);
      p.offRow = off.row;
      p.offCol = off.col;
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
