#include "pairing4c.h"

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <utility>
#include <vector>

#include "grid_neighbours.h"
#include "locate4c.h"
#include "matchglobal4c.h"
#include "messages.h"

namespace pairing4c_detail {
namespace {

using Pair = std::pair<int, int>;  // (reference index, channel index)

// Most shift candidates examined: a grid's best displacement and its eight grid neighbours, and a
// few besides.
constexpr int kMostCandidates = 12;
// The strongest vote maxima, examined wherever they lie within the reach: on a grid that ends
// inside the field the true displacement scores best, one grid step off scores a row of beads
// less, and those may be several steps from no displacement.
constexpr int kStrongestCandidates = 9;
// A grid reaching this many spacings from every edge of the field fills it: every displacement by
// a grid step leaves the beads it would need beyond the field.
constexpr double kFilledEdgeSpacings = 2.0;
// Two displacements of a field-filling grid fit alike when each leaves at most this share of the
// beads of the overlap without partner.
constexpr double kAlikeMissShare = 0.25;
// Share of the spacing within which a landmark pairs about a bare shift: the rest of the
// channel's affine part (a magnification of a per cent moves the edge of a 1024 field by 5 px)
// must fit in it, and it must stay under half a spacing so that a landmark's neighbour never is.
constexpr double kShiftPairShare = 0.4;
// Displacements this far apart, in spacings, are different hypotheses.
constexpr double kDistinctShare = 0.5;
// Beads this far inside the field (in spacings, at least kMinMargin px) are seen by the location
// in every channel: one there without a partner is a miss of the hypothesis.
constexpr double kMarginShare = 0.25;
constexpr double kMinMargin = 5.0;
// A hypothesis a grid step from the best one is told apart only when it leaves at least this
// many more landmarks without partner (and 3 standard deviations of the best one's count).
constexpr double kMinExtraMisses = 4.0;
// Where two displacements fit alike, one under this share of the spacing is taken: the channels
// of an instrument are registered to a few pixels, and the other would need a displacement of at
// least the rest of the step.
constexpr double kAssumedShiftShare = 0.25;
constexpr int kFitRounds = 3;
// Pairs that scatter more than twice as much, and a tenth of a pixel more, about the smooth map
// of their neighbours than another hypothesis's pairs are not the same beads.
constexpr double kScatterFactor = 2.0;
constexpr double kScatterMargin = 0.1;
constexpr std::size_t kScatterSample = 256;
// Consistency: neighbours that predict a pair's residual, entries small enough for an exact
// leave-one-out fit, and the tolerance's bounds (px) and its multiple of the pairs' robust spread.
constexpr int kNeighbours = 12;
// Reference landmarks beyond those neighbours searched for pairs (some have no partner).
constexpr int kSpareNeighbours = 8;
constexpr int kExactLeaveOneOut = 12;
constexpr double kMinConsistency = 0.3;
constexpr double kMaxConsistency = 1.0;
constexpr double kConsistencySpread = 4.0;
constexpr int kMaxConsistencyRounds = 200;
// The most that the optics' smooth warp beyond its affine part is taken to change between a pair
// and its nearest other pair, as a share of their distance (2 px over 100 px): on a sparse slide
// the neighbours lie far apart, and a right pair differs from what they predict by more than the
// landmarks' precision. A wrong pair is off by the distance to another bead, many times more.
constexpr double kMostWarpChangeShare = 0.02;
constexpr int kMinPairs = 4;
// A pairing that leaves more than this share of the beads of the overlap without partner does not
// explain the slide.
constexpr double kMostMissShare = 0.5;
// Least spread, in px, of the pairs across the line through them.
constexpr double kMinSpreadAcross = 1.0;
// A second camera is turned by up to a few degrees and magnified by up to a few per cent against
// the first; the search reaches a little beyond.
constexpr double kMostTurnDeg = 4.0;
constexpr double kMostMagnification = 0.03;
// Bins of the neighbour vectors' directions (degrees) and of the logarithm of their lengths: a
// vector of a spacing, located to a twentieth of a pixel at each end, keeps its bin or the next.
constexpr double kTurnBinDeg = 0.25;
constexpr double kLogLengthBin = 0.0025;
// Vectors from each landmark to its nearest others, over at most this many landmarks.
constexpr int kVectorNeighbours = 4;
constexpr std::size_t kMostVectorLandmarks = 20000;
// Landmarks of the reference nearest to its centre that vote on the displacement: enough for a
// clear vote, few enough for its time to stay flat however many landmarks the field holds.
constexpr std::size_t kMostVotingLandmarks = 3000;
// Largest displacement searched, px (and at most a quarter of the field).
constexpr double kMostReach = 512.0;
// Within this many spacings of the field's centre, the turn and magnification found from the
// neighbour vectors put a landmark within the pairing distance of its partner; pairing starts
// there and spreads outwards as the fit improves.
constexpr double kTrustedSpacings = 60.0;

struct P {
  double x = 0, y = 0;
};

struct Affine {
  // q = M p + t
  double m11 = 1, m12 = 0, m21 = 0, m22 = 1, tx = 0, ty = 0;
  P apply(P p) const { return {m11 * p.x + m12 * p.y + tx, m21 * p.x + m22 * p.y + ty}; }
  bool invert(Affine& inv) const {
    const double det = m11 * m22 - m12 * m21;
    if (!(std::fabs(det) > 1e-12)) return false;
    inv.m11 = m22 / det;
    inv.m12 = -m12 / det;
    inv.m21 = -m21 / det;
    inv.m22 = m11 / det;
    inv.tx = -(inv.m11 * tx + inv.m12 * ty);
    inv.ty = -(inv.m21 * tx + inv.m22 * ty);
    return true;
  }
};

// The smallest box holding every point of a non-empty set.
struct Box {
  double x0, y0, x1, y1;
};

Box boundsOf(const std::vector<P>& pts) {
  Box b{pts[0].x, pts[0].y, pts[0].x, pts[0].y};
  for (const P& p : pts) {
    b.x0 = std::min(b.x0, p.x);
    b.x1 = std::max(b.x1, p.x);
    b.y0 = std::min(b.y0, p.y);
    b.y1 = std::max(b.y1, p.y);
  }
  return b;
}

std::vector<P> points(const math::MatrixD& T) {
  std::vector<P> out(static_cast<std::size_t>(T.rows()));
  for (Eigen::Index k = 0; k < T.rows(); ++k) out[static_cast<std::size_t>(k)] = {T(k, 0), T(k, 1)};
  return out;
}

std::vector<P> columns(const math::MatrixD& T) {
  std::vector<P> out(static_cast<std::size_t>(T.cols()));
  for (Eigen::Index k = 0; k < T.cols(); ++k) out[static_cast<std::size_t>(k)] = {T(0, k), T(1, k)};
  return out;
}

double median(std::vector<double> v) {
  if (v.empty()) return 0.0;
  const auto mid = v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2);
  std::nth_element(v.begin(), mid, v.end());
  return *mid;
}

// Keeps of `pts` the kMostVotingLandmarks nearest to c (all when there are no more).
void keepVoters(std::vector<P>& pts, P c) {
  if (pts.size() <= kMostVotingLandmarks) return;
  auto dist = [c](const P& p) { return std::hypot(p.x - c.x, p.y - c.y); };
  std::nth_element(pts.begin(), pts.begin() + static_cast<std::ptrdiff_t>(kMostVotingLandmarks),
                   pts.end(), [&](const P& a, const P& b) { return dist(a) < dist(b); });
  pts.resize(kMostVotingLandmarks);
}

// Points bucketed in square cells over their bounding box, for the nearest point within a
// distance of at most the cell size asked for. Cells are made larger where that size would make
// many more cells than points.
class PointHash {
 public:
  PointHash(const std::vector<P>& pts, double cell) : pts_(pts) {
    bool any = false;
    for (const P& p : pts) {
      if (!usable(p)) continue;
      if (!any) {
        x0_ = x1_ = p.x;
        y0_ = y1_ = p.y;
        any = true;
      }
      x0_ = std::min(x0_, p.x);
      x1_ = std::max(x1_, p.x);
      y0_ = std::min(y0_, p.y);
      y1_ = std::max(y1_, p.y);
    }
    if (!any) return;
    const double area = (x1_ - x0_ + cell) * (y1_ - y0_ + cell);
    cell_ = std::max(cell, std::sqrt(area / (2.0 * static_cast<double>(pts.size()) + 1.0)));
    nx_ = static_cast<std::int64_t>((x1_ - x0_) / cell_) + 1;
    ny_ = static_cast<std::int64_t>((y1_ - y0_) / cell_) + 1;
    start_.assign(static_cast<std::size_t>(nx_ * ny_) + 1, 0);
    std::vector<std::int64_t> cellOf(pts.size(), -1);
    for (std::size_t k = 0; k < pts.size(); ++k) {
      if (!usable(pts[k])) continue;
      cellOf[k] = index(column(pts[k].x), row(pts[k].y));
      ++start_[static_cast<std::size_t>(cellOf[k]) + 1];
    }
    for (std::size_t c = 1; c < start_.size(); ++c) start_[c] += start_[c - 1];
    order_.resize(static_cast<std::size_t>(start_.back()));
    std::vector<int> fill(start_.begin(), start_.end() - 1);
    // Each cell's points in ascending index, so a tie keeps the lower one.
    for (std::size_t k = 0; k < pts.size(); ++k)
      if (cellOf[k] >= 0)
        order_[static_cast<std::size_t>(fill[static_cast<std::size_t>(cellOf[k])]++)] =
            static_cast<int>(k);
  }
  // The nearest point within maxDist (<= the cell size asked for) of q, the lower index on a tie;
  // -1 when none.
  int nearest(P q, double maxDist) const {
    if (nx_ == 0 || !usable(q)) return -1;
    if (q.x < x0_ - cell_ || q.x > x1_ + cell_ || q.y < y0_ - cell_ || q.y > y1_ + cell_) return -1;
    const std::int64_t cx = static_cast<std::int64_t>(std::floor((q.x - x0_) / cell_));
    const std::int64_t cy = static_cast<std::int64_t>(std::floor((q.y - y0_) / cell_));
    int best = -1;
    double bestD = maxDist * maxDist;
    for (std::int64_t j = std::max<std::int64_t>(cy - 1, 0); j <= std::min(cy + 1, ny_ - 1); ++j) {
      for (std::int64_t i = std::max<std::int64_t>(cx - 1, 0); i <= std::min(cx + 1, nx_ - 1);
           ++i) {
        const std::size_t c = static_cast<std::size_t>(index(i, j));
        for (int o = start_[c]; o < start_[c + 1]; ++o) {
          const int k = order_[static_cast<std::size_t>(o)];
          const double dx = pts_[static_cast<std::size_t>(k)].x - q.x;
          const double dy = pts_[static_cast<std::size_t>(k)].y - q.y;
          const double d = dx * dx + dy * dy;
          if (d < bestD || (d == bestD && (best < 0 || k < best))) {
            bestD = d;
            best = k;
          }
        }
      }
    }
    return best;
  }

 private:
  // A point carried far off any field by a wild hypothesis pairs with nothing; bounding the
  // coordinates keeps the cell arithmetic finite.
  static bool usable(P p) { return std::fabs(p.x) <= 1e9 && std::fabs(p.y) <= 1e9; }
  std::int64_t column(double x) const {
    return std::min(nx_ - 1, static_cast<std::int64_t>((x - x0_) / cell_));
  }
  std::int64_t row(double y) const {
    return std::min(ny_ - 1, static_cast<std::int64_t>((y - y0_) / cell_));
  }
  std::int64_t index(std::int64_t i, std::int64_t j) const { return j * nx_ + i; }
  const std::vector<P>& pts_;
  double x0_ = 0, x1_ = 0, y0_ = 0, y1_ = 0, cell_ = 1;
  std::int64_t nx_ = 0, ny_ = 0;
  std::vector<int> start_, order_;
};

// Each reference landmark carried by T paired with the channel landmark nearest to it, when each
// is the other's nearest within tol; in increasing reference order. hw holds the channel's
// landmarks hashed for tol, once for every map tried.
std::vector<Pair> mutualPairs(const std::vector<P>& ref, const std::vector<P>& warped,
                              const PointHash& hw, const Affine& T, double tol) {
  std::vector<P> moved(ref.size());
  for (std::size_t j = 0; j < ref.size(); ++j) moved[j] = T.apply(ref[j]);
  const PointHash hr(moved, tol);
  std::vector<Pair> pairs;
  for (std::size_t j = 0; j < moved.size(); ++j) {
    const int k = hw.nearest(moved[j], tol);
    if (k < 0) continue;
    if (hr.nearest(warped[static_cast<std::size_t>(k)], tol) == static_cast<int>(j))
      pairs.emplace_back(static_cast<int>(j), k);
  }
  return pairs;
}

// Least-squares affine map of a[i] onto b[i] over the marked entries; false when they do not
// determine one.
bool fitAffine(const std::vector<P>& a, const std::vector<P>& b, const std::vector<char>& use,
               Affine& T) {
  Eigen::Index m = 0;
  for (char u : use) m += u ? 1 : 0;
  if (m < 3) return false;
  Eigen::MatrixXd A(m, 3), B(m, 2);
  Eigen::Index r = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!use[i]) continue;
    A.row(r) << a[i].x, a[i].y, 1.0;
    B.row(r) << b[i].x, b[i].y;
    ++r;
  }
  const Eigen::ColPivHouseholderQR<Eigen::MatrixXd> qr(A);
  if (qr.rank() < 3) return false;
  const Eigen::MatrixXd S = qr.solve(B);
  T.m11 = S(0, 0);
  T.m12 = S(1, 0);
  T.tx = S(2, 0);
  T.m21 = S(0, 1);
  T.m22 = S(1, 1);
  T.ty = S(2, 1);
  return true;
}

// An affine fit that a minority of wrong pairs cannot pull: pairs far off the fit (beyond tol and
// beyond the spread of the rest) take no part in the next one.
bool robustAffine(const std::vector<P>& a, const std::vector<P>& b, double tol, Affine& T) {
  std::vector<char> use(a.size(), 1);
  if (!fitAffine(a, b, use, T)) return false;
  for (int round = 0; round < 20; ++round) {
    std::vector<double> res(a.size()), kept;
    for (std::size_t i = 0; i < a.size(); ++i) {
      const P q = T.apply(a[i]);
      res[i] = std::hypot(q.x - b[i].x, q.y - b[i].y);
      if (use[i]) kept.push_back(res[i]);
    }
    const double med = median(kept);
    std::vector<double> dev;
    for (double r : kept) dev.push_back(std::fabs(r - med));
    const double limit = std::max(tol, med + 3.0 * 1.4826 * median(dev));
    std::vector<char> next(a.size());
    for (std::size_t i = 0; i < a.size(); ++i) next[i] = res[i] <= limit ? 1 : 0;
    if (next == use) break;
    Affine refit;
    if (!fitAffine(a, b, next, refit)) break;
    use.swap(next);
    T = refit;
  }
  return true;
}

// Spread of the points across the line through them: the root of the smaller eigenvalue of their
// covariance.
double spreadAcross(const std::vector<P>& pts) {
  if (pts.size() < 3) return 0.0;
  Eigen::MatrixXd X(static_cast<Eigen::Index>(pts.size()), 2);
  for (std::size_t k = 0; k < pts.size(); ++k)
    X.row(static_cast<Eigen::Index>(k)) << pts[k].x, pts[k].y;
  X.rowwise() -= X.colwise().mean();
  const Eigen::SelfAdjointEigenSolver<Eigen::Matrix2d> es(X.transpose() * X /
                                                          static_cast<double>(X.rows()));
  return std::sqrt(std::max(0.0, es.eigenvalues()(0)));
}

// One hypothesis of the channel's displacement: its pairs, the affine map they give, and the
// landmarks that should have a partner under it and have none.
struct Hypothesis {
  Affine T;
  std::vector<Pair> pairs;
  double expected = 0, misses = 0;
  P centreShift;
  // Median distance of a pair's residual from what its neighbouring pairs predict.
  double scatter = 0;
  double missShare() const { return expected > 0 ? misses / expected : 1.0; }
};

// The pairs about T of the reference landmarks within `radius` of c alone.
std::vector<Pair> pairsWithin(const std::vector<P>& ref, const std::vector<P>& warped,
                              const PointHash& hw, const Affine& T, double tol, P c,
                              double radius) {
  std::vector<P> near;
  std::vector<int> index;
  for (std::size_t j = 0; j < ref.size(); ++j) {
    if (std::hypot(ref[j].x - c.x, ref[j].y - c.y) > radius) continue;
    near.push_back(ref[j]);
    index.push_back(static_cast<int>(j));
  }
  std::vector<Pair> pairs = mutualPairs(near, warped, hw, T, tol);
  for (Pair& p : pairs) p.first = index[static_cast<std::size_t>(p.first)];
  return pairs;
}

Hypothesis evaluate(const std::vector<P>& ref, const std::vector<P>& warped, const Affine& start,
                    double spacing, double fieldSize) {
  Hypothesis h;
  h.T = start;
  const double pairTol = kShiftPairShare * spacing;
  const PointHash hwPair(warped, pairTol);
  // A start that holds about the centre only (a turn or magnification known roughly) is refined
  // from the pairs there before the whole field is paired.
  const P centre{0.5 * (fieldSize - 1), 0.5 * (fieldSize - 1)};
  const double whole = std::hypot(centre.x, centre.y) + spacing;
  for (double radius = kTrustedSpacings * spacing; radius < whole; radius *= 2) {
    const std::vector<Pair> inner = pairsWithin(ref, warped, hwPair, h.T, pairTol, centre, radius);
    if (inner.size() < static_cast<std::size_t>(kMinPairs)) break;
    std::vector<P> a, b;
    for (const Pair& p : inner) {
      a.push_back(ref[static_cast<std::size_t>(p.first)]);
      b.push_back(warped[static_cast<std::size_t>(p.second)]);
    }
    Affine T;
    if (!(spreadAcross(a) >= kMinSpreadAcross) || !robustAffine(a, b, pairTol, T)) break;
    h.T = T;
  }
  h.pairs = mutualPairs(ref, warped, hwPair, h.T, pairTol);
  const double fitTol = globalFitTolerance(spacing);
  const PointHash hwFit(warped, fitTol);
  for (int round = 0; round < kFitRounds && h.pairs.size() >= 3; ++round) {
    std::vector<P> a, b;
    for (const Pair& p : h.pairs) {
      a.push_back(ref[static_cast<std::size_t>(p.first)]);
      b.push_back(warped[static_cast<std::size_t>(p.second)]);
    }
    Affine T;
    if (!robustAffine(a, b, fitTol, T)) break;
    std::vector<Pair> next = mutualPairs(ref, warped, hwFit, T, fitTol);
    if (next.size() < 3) break;
    h.T = T;
    const bool settled = next == h.pairs;
    h.pairs.swap(next);
    if (settled) break;
  }
  Affine inv;
  if (!h.T.invert(inv)) {
    h.expected = 1;
    h.misses = 1;
    return h;
  }
  const double margin = std::max(kMinMargin, kMarginShare * spacing);
  auto inside = [&](P p) {
    return p.x >= margin && p.y >= margin && p.x <= fieldSize - 1 - margin &&
           p.y <= fieldSize - 1 - margin;
  };
  std::vector<char> pairedRef(ref.size(), 0), pairedWarped(warped.size(), 0);
  for (const Pair& p : h.pairs) {
    pairedRef[static_cast<std::size_t>(p.first)] = 1;
    pairedWarped[static_cast<std::size_t>(p.second)] = 1;
  }
  for (std::size_t j = 0; j < ref.size(); ++j) {
    if (!inside(h.T.apply(ref[j])) || !inside(ref[j])) continue;
    h.expected += 1;
    if (!pairedRef[j]) h.misses += 1;
  }
  for (std::size_t k = 0; k < warped.size(); ++k) {
    if (!inside(inv.apply(warped[k])) || !inside(warped[k])) continue;
    h.expected += 1;
    if (!pairedWarped[k]) h.misses += 1;
  }
  const double c = 0.5 * (fieldSize - 1);
  const P q = h.T.apply({c, c});
  h.centreShift = {q.x - c, q.y - c};
  return h;
}

// The starts worth refining: those that pair, about the field's centre, at least half as many of
// the landmarks there as the best start does. The rest are far off the channel's map. The starts
// marked `strongest`, examined beside the small displacements, must pair nearly as many as the
// best (three quarters): the strongest vote maxima of a pattern smeared by a turn are no
// displacement of it.
std::vector<Affine> screenStarts(const std::vector<P>& ref, const std::vector<P>& warped,
                                 const std::vector<Affine>& starts,
                                 const std::vector<char>& strongest, double spacing,
                                 double fieldSize) {
  const P c{0.5 * (fieldSize - 1), 0.5 * (fieldSize - 1)};
  std::vector<P> central = ref;
  keepVoters(central, c);
  auto dist = [c](const P& p) { return std::hypot(p.x - c.x, p.y - c.y); };
  central.erase(std::remove_if(central.begin(), central.end(),
                               [&](const P& p) { return dist(p) > kTrustedSpacings * spacing; }),
                central.end());
  std::vector<std::size_t> count(starts.size(), 0);
  std::size_t best = 0;
  // The channel's landmarks are hashed once for every start.
  const double tol = kShiftPairShare * spacing;
  const PointHash hw(warped, tol);
  for (std::size_t k = 0; k < starts.size(); ++k) {
    count[k] = mutualPairs(central, warped, hw, starts[k], tol).size();
    best = std::max(best, count[k]);
  }
  std::vector<Affine> out;
  for (std::size_t k = 0; k < starts.size(); ++k)
    if (strongest[k] ? 4 * count[k] >= 3 * best : 2 * count[k] >= best) out.push_back(starts[k]);
  return out;
}

// For every point, the k other points nearest to it (fewer when there are not so many), nearest
// first, the lower index on a tie.
std::vector<std::vector<std::size_t>> nearestOthers(const std::vector<P>& r, int k) {
  const std::size_t n = r.size();
  std::vector<std::vector<std::size_t>> out(n);
  const std::size_t want =
      std::min<std::size_t>(static_cast<std::size_t>(std::max(k, 0)), n ? n - 1 : 0);
  if (want == 0) return out;
  math::MatrixD M(static_cast<Eigen::Index>(n), 2);
  for (std::size_t p = 0; p < n; ++p) M.row(static_cast<Eigen::Index>(p)) << r[p].x, r[p].y;
  math::MatrixI idx;
  math::MatrixD dist;
  // The point itself is among its want + 1 nearest, at distance 0.
  nearestNeighbours(M, static_cast<int>(want) + 1, idx, dist);
  for (std::size_t p = 0; p < n; ++p) {
    for (Eigen::Index j = 0; j < idx.cols() && out[p].size() < want; ++j) {
      const std::size_t q = static_cast<std::size_t>(idx(static_cast<Eigen::Index>(p), j));
      if (q != p) out[p].push_back(q);
    }
  }
  return out;
}

// A neighbour vector in bins: direction (kTurnBinDeg, 0 to 360 degrees) and log-length.
struct VectorBin {
  int angle, length;
};

// The vectors from the landmarks (an even selection of at most kMostVectorLandmarks) to their
// kVectorNeighbours nearest others, those from 0.3 to 3 spacings long, binned with log-lengths
// counted from log(0.3 spacing).
std::vector<VectorBin> neighbourVectors(const std::vector<P>& pts, double spacing) {
  std::vector<VectorBin> out;
  const std::size_t n = pts.size();
  if (n < 2) return out;
  math::MatrixD M(static_cast<Eigen::Index>(n), 2);
  for (std::size_t p = 0; p < n; ++p) M.row(static_cast<Eigen::Index>(p)) << pts[p].x, pts[p].y;
  math::MatrixI idx;
  math::MatrixD dist;
  nearestNeighbours(M, kVectorNeighbours + 1, idx, dist);
  const std::size_t stride = std::max<std::size_t>(1, n / kMostVectorLandmarks);
  const double shortest = 0.3 * spacing, longest = 3.0 * spacing;
  const double pi = 3.14159265358979323846;
  for (std::size_t p = 0; p < n; p += stride) {
    for (Eigen::Index j = 0; j < idx.cols(); ++j) {
      const std::size_t q = static_cast<std::size_t>(idx(static_cast<Eigen::Index>(p), j));
      if (q == p || q >= n) continue;
      const double dx = pts[q].x - pts[p].x, dy = pts[q].y - pts[p].y;
      const double len = std::hypot(dx, dy);
      if (!(len >= shortest && len <= longest)) continue;
      double a = std::atan2(dy, dx) * 180.0 / pi;
      if (a < 0) a += 360.0;
      const int bins = static_cast<int>(std::lround(360.0 / kTurnBinDeg));
      const int ai = static_cast<int>(std::floor(a / kTurnBinDeg)) % bins;
      const int li = static_cast<int>(std::floor(std::log(len / shortest) / kLogLengthBin));
      out.push_back({ai, li});
    }
  }
  return out;
}

// Distance of a pair's residual after the global affine fit from the residual the other pairs
// predict for it, for every `stride`-th pair (NaN for the others); infinity where the others
// predict none. `neighbours` holds each pair's nearest other pairs, when there are more pairs than
// an exact leave-one-out fit takes.
std::vector<double> disagreement(const std::vector<P>& r, const std::vector<P>& w,
                                 const std::vector<std::vector<std::size_t>>& neighbours,
                                 std::size_t stride = 1) {
  const std::size_t n = r.size();
  const double inf = std::numeric_limits<double>::infinity();
  std::vector<double> d(n, std::numeric_limits<double>::quiet_NaN());
  for (std::size_t p = 0; p < n; p += stride) d[p] = inf;
  if (n <= static_cast<std::size_t>(kExactLeaveOneOut)) {
    for (std::size_t p = 0; p < n; p += stride) {
      std::vector<char> use(n, 1);
      use[p] = 0;
      Affine T;
      if (!fitAffine(r, w, use, T)) continue;
      const P q = T.apply(r[p]);
      d[p] = std::hypot(q.x - w[p].x, q.y - w[p].y);
    }
    return d;
  }
  Affine T;
  if (!fitAffine(r, w, std::vector<char>(n, 1), T)) return d;
  std::vector<P> e(n);
  for (std::size_t p = 0; p < n; ++p) {
    const P q = T.apply(r[p]);
    e[p] = {w[p].x - q.x, w[p].y - q.y};
  }
  for (std::size_t p = 0; p < n; p += stride) {
    const std::vector<std::size_t>& nb = neighbours[p];
    double scale = 0;
    for (std::size_t q : nb)
      scale = std::max(scale, std::max(std::fabs(r[q].x - r[p].x), std::fabs(r[q].y - r[p].y)));
    if (!(scale > 0)) continue;
    // The optics' residual is smooth: a quadratic surface through the neighbours' residuals where
    // they determine one, else a plane, else their mean.
    for (int terms : {6, 3, 1}) {
      if (static_cast<int>(nb.size()) < terms + (terms > 1 ? 2 : 0)) continue;
      Eigen::MatrixXd A(static_cast<Eigen::Index>(nb.size()), terms),
          B(static_cast<Eigen::Index>(nb.size()), 2);
      for (std::size_t i = 0; i < nb.size(); ++i) {
        const double u = (r[nb[i]].x - r[p].x) / scale, v = (r[nb[i]].y - r[p].y) / scale;
        const double row[6] = {1.0, u, v, u * u, u * v, v * v};
        for (int t = 0; t < terms; ++t) A(static_cast<Eigen::Index>(i), t) = row[t];
        B(static_cast<Eigen::Index>(i), 0) = e[nb[i]].x;
        B(static_cast<Eigen::Index>(i), 1) = e[nb[i]].y;
      }
      Eigen::ColPivHouseholderQR<Eigen::MatrixXd> qr(A);
      qr.setThreshold(1e-6);
      if (qr.rank() < terms) continue;
      const Eigen::MatrixXd S = qr.solve(B);
      d[p] = std::hypot(e[p].x - S(0, 0), e[p].y - S(0, 1));
      break;
    }
  }
  return d;
}

}  // namespace

Turn turnAndMagnification(const math::MatrixD& refT, const math::MatrixD& warpedT, double spacing) {
  Turn out;
  if (!(spacing > 0)) return out;
  const std::vector<VectorBin> rv = neighbourVectors(points(refT), spacing);
  const std::vector<VectorBin> wv = neighbourVectors(points(warpedT), spacing);
  if (rv.empty() || wv.empty()) return out;
  const int angles = static_cast<int>(std::lround(360.0 / kTurnBinDeg));
  const int turnReach = static_cast<int>(std::ceil(kMostTurnDeg / kTurnBinDeg));
  const int magReach =
      static_cast<int>(std::ceil(std::log(1.0 + kMostMagnification) / kLogLengthBin));
  const int lengths = static_cast<int>(std::ceil(std::log(10.0) / kLogLengthBin)) + 1;
  // The channel's vectors, each spread over its bin and the eight around it: a vector on a bin's
  // edge still meets its partner.
  std::vector<float> H(static_cast<std::size_t>(angles) * static_cast<std::size_t>(lengths), 0.0f);
  for (const VectorBin& v : wv) {
    for (int da = -1; da <= 1; ++da) {
      const int a = (v.angle + da + angles) % angles;
      for (int dl = -1; dl <= 1; ++dl) {
        const int l = v.length + dl;
        if (l < 0 || l >= lengths) continue;
        H[static_cast<std::size_t>(a) * static_cast<std::size_t>(lengths) +
          static_cast<std::size_t>(l)] += 1.0f;
      }
    }
  }
  const int na = 2 * turnReach + 1, nl = 2 * magReach + 1;
  std::vector<double> score(static_cast<std::size_t>(na) * static_cast<std::size_t>(nl), 0.0);
  for (const VectorBin& v : rv) {
    for (int ta = -turnReach; ta <= turnReach; ++ta) {
      const std::size_t row = static_cast<std::size_t>((v.angle + ta + angles) % angles) *
                              static_cast<std::size_t>(lengths);
      double* s = &score[static_cast<std::size_t>(ta + turnReach) * static_cast<std::size_t>(nl)];
      for (int tl = -magReach; tl <= magReach; ++tl) {
        const int l = v.length + tl;
        if (l < 0 || l >= lengths) continue;
        s[tl + magReach] += H[row + static_cast<std::size_t>(l)];
      }
    }
  }
  std::size_t best = 0;
  for (std::size_t k = 1; k < score.size(); ++k)
    if (score[k] > score[best]) best = k;
  if (!(score[best] > 0)) return out;
  const int ba = static_cast<int>(best) / nl, bl = static_cast<int>(best) % nl;
  // The peak's position between bins, from a parabola through it and its two neighbours.
  auto vertex = [](double m, double c, double p) {
    const double d = m - 2 * c + p;
    return d < 0 ? 0.5 * (m - p) / d : 0.0;
  };
  auto at = [&](int a, int l) {
    return score[static_cast<std::size_t>(a) * static_cast<std::size_t>(nl) +
                 static_cast<std::size_t>(l)];
  };
  const double fa =
      (ba > 0 && ba + 1 < na) ? vertex(at(ba - 1, bl), at(ba, bl), at(ba + 1, bl)) : 0;
  const double fl =
      (bl > 0 && bl + 1 < nl) ? vertex(at(ba, bl - 1), at(ba, bl), at(ba, bl + 1)) : 0;
  out.angleDeg = (ba - turnReach + fa) * kTurnBinDeg;
  out.scale = std::exp((bl - magReach + fl) * kLogLengthBin);
  out.found = true;
  return out;
}

std::vector<Shift> shiftCandidates(const math::MatrixD& refT, const math::MatrixD& warpedT,
                                   double spacing, double reach, int most, std::size_t* listed) {
  std::vector<P> ref = points(refT);
  if (ref.size() > kMostVotingLandmarks) {
    // Those nearest the centre of the reference's extent: a turn or magnification left in the
    // landmarks smears the votes of far landmarks least there.
    const Box b = boundsOf(ref);
    keepVoters(ref, {0.5 * (b.x0 + b.x1), 0.5 * (b.y0 + b.y1)});
  }
  std::vector<P> warped = points(warpedT);
  std::vector<Shift> out;
  if (listed) *listed = 0;
  if (ref.empty() || warped.empty() || !(spacing > 0) || !(reach > 0)) return out;
  const double h = std::max(1.0, 0.05 * spacing);
  const int half = static_cast<int>(std::ceil(reach / h));
  const int nb = 2 * half + 1;
  std::vector<int> votes(static_cast<std::size_t>(nb) * static_cast<std::size_t>(nb), 0);
  std::sort(warped.begin(), warped.end(), [](const P& a, const P& b) { return a.x < b.x; });
  for (const P& r : ref) {
    auto it = std::lower_bound(warped.begin(), warped.end(), r.x - reach,
                               [](const P& a, double v) { return a.x < v; });
    for (; it != warped.end() && it->x <= r.x + reach; ++it) {
      const double dx = it->x - r.x, dy = it->y - r.y;
      if (!(std::fabs(dy) <= reach)) continue;
      const int i = static_cast<int>(std::floor(dx / h + 0.5)) + half;
      const int j = static_cast<int>(std::floor(dy / h + 0.5)) + half;
      if (i < 0 || j < 0 || i >= nb || j >= nb) continue;
      ++votes[static_cast<std::size_t>(i) * static_cast<std::size_t>(nb) +
              static_cast<std::size_t>(j)];
    }
  }
  // Window sums through the summed-area table.
  std::vector<long long> sat(static_cast<std::size_t>(nb + 1) * static_cast<std::size_t>(nb + 1),
                             0);
  auto at = [nb](int i, int j) {
    return static_cast<std::size_t>(i) * static_cast<std::size_t>(nb + 1) +
           static_cast<std::size_t>(j);
  };
  for (int i = 0; i < nb; ++i)
    for (int j = 0; j < nb; ++j)
      sat[at(i + 1, j + 1)] = votes[static_cast<std::size_t>(i) * static_cast<std::size_t>(nb) +
                                    static_cast<std::size_t>(j)] +
                              sat[at(i, j + 1)] + sat[at(i + 1, j)] - sat[at(i, j)];
  const int w = std::max(1, static_cast<int>(std::lround(0.1 * spacing / h)));
  std::vector<std::pair<long long, int>> cells;
  for (int i = 0; i < nb; ++i) {
    for (int j = 0; j < nb; ++j) {
      const int i0 = std::max(0, i - w), i1 = std::min(nb, i + w + 1);
      const int j0 = std::max(0, j - w), j1 = std::min(nb, j + w + 1);
      const long long s = sat[at(i1, j1)] - sat[at(i0, j1)] - sat[at(i1, j0)] + sat[at(i0, j0)];
      if (s > 0) cells.emplace_back(s, i * nb + j);
    }
  }
  std::sort(cells.begin(), cells.end(), [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first > b.first : a.second < b.second;
  });
  if (cells.empty()) return out;
  // The local maxima, strongest first: a cell within `apart` of a stronger maximum is part of it.
  const double apart = kDistinctShare * spacing;
  const int r = static_cast<int>(std::ceil(apart / h));
  std::vector<char> taken(static_cast<std::size_t>(nb) * static_cast<std::size_t>(nb), 0);
  std::vector<std::pair<long long, Shift>> peaks;
  for (const auto& c : cells) {
    if (4 * c.first < cells.front().first) break;
    if (taken[static_cast<std::size_t>(c.second)]) continue;
    const int ci = c.second / nb, cj = c.second % nb;
    peaks.push_back({c.first, Shift{(ci - half) * h, (cj - half) * h}});
    for (int i = std::max(0, ci - r); i <= std::min(nb - 1, ci + r); ++i)
      for (int j = std::max(0, cj - r); j <= std::min(nb - 1, cj + r); ++j)
        if (std::hypot((i - ci) * h, (j - cj) * h) < apart)
          taken[static_cast<std::size_t>(i) * static_cast<std::size_t>(nb) +
                static_cast<std::size_t>(j)] = 1;
  }
  const std::vector<std::pair<long long, Shift>> strongest(
      peaks.begin(),
      peaks.begin() + static_cast<std::ptrdiff_t>(
                          std::min(peaks.size(), static_cast<std::size_t>(kStrongestCandidates))));
  // A grid gives a maximum at every grid step, all alike where the landmarks that vote see the
  // grid beyond every step: of those the smallest displacements come first, the rest by strength.
  const long long best = peaks.front().first;
  auto strong = [best](long long v) { return 4 * v >= 3 * best; };
  std::stable_sort(peaks.begin(), peaks.end(), [&](const auto& a, const auto& b) {
    if (strong(a.first) != strong(b.first)) return strong(a.first);
    if (strong(a.first))
      return std::hypot(a.second.x, a.second.y) < std::hypot(b.second.x, b.second.y);
    return a.first > b.first;
  });
  long long listedBest = 0;
  for (const auto& p : peaks) {
    if (static_cast<int>(out.size()) >= most) break;
    out.push_back(p.second);
    listedBest = std::max(listedBest, p.first);
  }
  if (listed) *listed = out.size();
  // The strongest that outscore every small displacement listed are examined too: where the
  // best of all is among those listed, the rest of the strongest fit no better than it.
  for (const auto& s : strongest)
    if (s.first > listedBest) out.push_back(s.second);
  return out;
}

namespace {

// Every pair's distance to its nearest other pair: the first of its neighbours where it has them,
// else the nearest of all.
std::vector<double> nearestPairDistances(const std::vector<P>& r,
                                         const std::vector<std::vector<std::size_t>>& nb) {
  std::vector<double> nearest(r.size(), std::numeric_limits<double>::infinity());
  for (std::size_t p = 0; p < r.size(); ++p) {
    if (!nb[p].empty()) {
      nearest[p] = std::hypot(r[nb[p][0]].x - r[p].x, r[nb[p][0]].y - r[p].y);
      continue;
    }
    for (std::size_t q = 0; q < r.size(); ++q)
      if (q != p) nearest[p] = std::min(nearest[p], std::hypot(r[q].x - r[p].x, r[q].y - r[p].y));
  }
  return nearest;
}

// How much the pairs' disagreements change per pixel of distance to the nearest other pair, as
// the tolerance is formed from the disagreements themselves, at most kMostWarpChangeShare.
double warpChange(const std::vector<double>& d, const std::vector<double>& nearest) {
  std::vector<double> perPixel;
  for (std::size_t p = 0; p < d.size(); ++p)
    if (std::isfinite(d[p]) && nearest[p] > 0 && std::isfinite(nearest[p]))
      perPixel.push_back(d[p] / nearest[p]);
  return std::min(kMostWarpChangeShare, kConsistencySpread * 1.4826 * median(perPixel));
}

double allowance(double tolerance, double change, double nearest) {
  return std::isfinite(nearest) ? std::max(tolerance, change * nearest) : tolerance;
}

}  // namespace

int rejectInconsistentPairs(WarpCorrection& c, double& tolerance) {
  std::vector<P> r = columns(c.refPoints), w = columns(c.warpedPoints);
  std::vector<std::size_t> keep(r.size());
  for (std::size_t p = 0; p < keep.size(); ++p) keep[p] = p;
  tolerance = kMinConsistency;
  for (int round = 0;
       round < kMaxConsistencyRounds && r.size() >= static_cast<std::size_t>(kMinPairs); ++round) {
    const std::vector<std::vector<std::size_t>> nb =
        r.size() > static_cast<std::size_t>(kExactLeaveOneOut)
            ? nearestOthers(r, kNeighbours)
            : std::vector<std::vector<std::size_t>>(r.size());
    const std::vector<double> d = disagreement(r, w, nb);
    std::vector<double> finite;
    for (double v : d)
      if (std::isfinite(v)) finite.push_back(v);
    tolerance = std::min(kMaxConsistency,
                         std::max(kMinConsistency, kConsistencySpread * 1.4826 * median(finite)));
    // A pair may differ from what the others predict by the tolerance, or by what the warp
    // changes over the distance to its nearest other pair, as the pairs show it.
    const std::vector<double> nearest = nearestPairDistances(r, nb);
    // A wrong pair spoils its neighbours' predictions too: drop, per round, only the pairs that
    // disagree most within their neighbourhood (the worst one while the entry is small).
    std::vector<char> drop(r.size(), 0);
    bool any = false;
    if (r.size() <= static_cast<std::size_t>(kExactLeaveOneOut)) {
      // In a small entry one wrong pair tilts every other pair's fit: a pair's room is judged from
      // the warp that the pairs without it show, and pairs that agree exactly leave it none.
      std::size_t worst = 0;
      double most = 0;
      for (std::size_t p = 0; p < r.size(); ++p) {
        if (!(d[p] > tolerance)) continue;
        std::vector<P> r2, w2;
        for (std::size_t q = 0; q < r.size(); ++q) {
          if (q == p) continue;
          r2.push_back(r[q]);
          w2.push_back(w[q]);
        }
        const std::vector<std::vector<std::size_t>> none(r2.size());
        const double rest = warpChange(disagreement(r2, w2, none), nearestPairDistances(r2, none));
        const double e = d[p] / allowance(tolerance, rest, nearest[p]);
        if (e > most) {
          most = e;
          worst = p;
        }
      }
      if (most > 1.0) drop[worst] = any = true;
    } else {
      const double change = warpChange(d, nearest);
      std::vector<double> excess(r.size());
      for (std::size_t p = 0; p < r.size(); ++p)
        excess[p] = d[p] / allowance(tolerance, change, nearest[p]);
      for (std::size_t p = 0; p < r.size(); ++p) {
        if (!(excess[p] > 1.0)) continue;
        bool worst = true;
        for (std::size_t q : nb[p])
          if (excess[q] > excess[p] || (excess[q] == excess[p] && q < p)) worst = false;
        if (worst) drop[p] = any = true;
      }
    }
    if (!any) break;
    std::vector<P> r2, w2;
    std::vector<std::size_t> k2;
    for (std::size_t p = 0; p < r.size(); ++p) {
      if (drop[p]) continue;
      r2.push_back(r[p]);
      w2.push_back(w[p]);
      k2.push_back(keep[p]);
    }
    r.swap(r2);
    w.swap(w2);
    keep.swap(k2);
  }
  const Eigen::Index n = c.refPoints.cols();
  const Eigen::Index kept = static_cast<Eigen::Index>(keep.size());
  for (Eigen::Index p = 0; p < kept; ++p) {
    const Eigen::Index from = static_cast<Eigen::Index>(keep[static_cast<std::size_t>(p)]);
    c.refPoints.col(p) = c.refPoints.col(from);
    c.warpedPoints.col(p) = c.warpedPoints.col(from);
  }
  c.refPoints.conservativeResize(2, kept);
  c.warpedPoints.conservativeResize(2, kept);
  return static_cast<int>(n - kept);
}

namespace {

// The typical distance between neighbouring landmarks: the median distance from each to its
// nearest other.
double typicalSpacing(const std::vector<P>& pts) {
  std::vector<double> nn;
  const std::vector<std::vector<std::size_t>> nearest = nearestOthers(pts, 1);
  for (std::size_t k = 0; k < pts.size(); ++k)
    nn.push_back(std::hypot(pts[nearest[k][0]].x - pts[k].x, pts[nearest[k][0]].y - pts[k].y));
  return median(nn);
}

// The turn and magnification of a second camera as a map about the field's centre c.
Affine turnAbout(const Turn& turn, double c) {
  const double a = turn.angleDeg * 3.14159265358979323846 / 180.0;
  Affine S;
  S.m11 = turn.scale * std::cos(a);
  S.m12 = -turn.scale * std::sin(a);
  S.m21 = turn.scale * std::sin(a);
  S.m22 = turn.scale * std::cos(a);
  S.tx = c - (S.m11 * c + S.m12 * c);
  S.ty = c - (S.m21 * c + S.m22 * c);
  return S;
}

// The starts of the search: displacements of the reference as it stands, and of the reference
// turned and magnified as the neighbour vectors say (a second camera), about the field's centre.
// `strongest` marks the starts of the strongest displacements beyond the small ones listed.
std::vector<Affine> mapStarts(const math::MatrixD& R, const math::MatrixD& W, double spacing,
                              int fieldSize, std::vector<char>& strongest) {
  const double reach = displacementReach(fieldSize);
  std::vector<Affine> starts;
  std::size_t listed = 0;
  const std::vector<Shift> plain = shiftCandidates(R, W, spacing, reach, kMostCandidates, &listed);
  for (std::size_t k = 0; k < plain.size(); ++k) {
    Affine T;
    T.tx = plain[k].x;
    T.ty = plain[k].y;
    starts.push_back(T);
    strongest.push_back(k >= listed ? 1 : 0);
  }
  // No displacement is always examined: among alike hypotheses it is the one taken.
  starts.push_back(Affine());
  strongest.push_back(0);
  const Turn turn = turnAndMagnification(R, W, spacing);
  if (corvane::diagnostic()) {
    std::printf("pairing: turn %.3f degrees, magnification %.5f%s\n", turn.angleDeg, turn.scale,
                turn.found ? "" : " (none found)");
    std::fflush(stdout);
  }
  if (!turn.found) return starts;
  const Affine S = turnAbout(turn, 0.5 * (fieldSize - 1));
  math::MatrixD turned(R.rows(), 2);
  for (Eigen::Index k = 0; k < R.rows(); ++k) {
    const P q = S.apply({R(k, 0), R(k, 1)});
    turned(k, 0) = q.x;
    turned(k, 1) = q.y;
  }
  const std::vector<Shift> shifts =
      shiftCandidates(turned, W, spacing, reach, kMostCandidates, &listed);
  for (std::size_t k = 0; k < shifts.size(); ++k) {
    Affine T = S;
    T.tx += shifts[k].x;
    T.ty += shifts[k].y;
    starts.push_back(T);
    strongest.push_back(k >= listed ? 1 : 0);
  }
  return starts;
}

// The median distance of a pair's residual from what its neighbouring pairs predict, over an even
// sample of the pairs of h (a median needs no more); a and b are the pairs' two sides. A pair's
// neighbours are the nearest paired ones among its reference landmark's nearest, which
// `refNearest` keeps across hypotheses once found.
double pairScatter(const Hypothesis& h, const std::vector<P>& a, const std::vector<P>& b,
                   const std::vector<P>& rp, double spacing,
                   std::vector<std::vector<std::size_t>>& refNearest) {
  const std::size_t stride = std::max<std::size_t>(1, a.size() / kScatterSample);
  std::vector<std::vector<std::size_t>> nb(a.size());
  if (a.size() > static_cast<std::size_t>(kExactLeaveOneOut)) {
    if (refNearest.empty()) refNearest = nearestOthers(rp, kNeighbours + kSpareNeighbours);
    std::vector<int> pairOf(rp.size(), -1);
    for (std::size_t p = 0; p < h.pairs.size(); ++p)
      pairOf[static_cast<std::size_t>(h.pairs[p].first)] = static_cast<int>(p);
    for (std::size_t p = 0; p < a.size(); p += stride) {
      for (std::size_t q : refNearest[static_cast<std::size_t>(h.pairs[p].first)]) {
        if (pairOf[q] < 0) continue;
        nb[p].push_back(static_cast<std::size_t>(pairOf[q]));
        if (nb[p].size() == static_cast<std::size_t>(kNeighbours)) break;
      }
    }
  }
  std::vector<double> sampled;
  for (double v : disagreement(a, b, nb, stride))
    if (!std::isnan(v)) sampled.push_back(std::isfinite(v) ? v : spacing);
  return median(sampled);
}

struct Hypotheses {
  std::vector<Hypothesis> distinct;  // strongest vote first
  // The most pairs of a hypothesis whose pairs all lie on one line (it is not among them).
  std::size_t mostOnLine = 0;
};

// The hypotheses the starts settle on, one per map: starts that settle on the same one are one
// hypothesis.
Hypotheses settleHypotheses(const std::vector<P>& rp, const std::vector<P>& wp,
                            const std::vector<Affine>& starts, const std::vector<char>& strongest,
                            double spacing, int fieldSize) {
  Hypotheses out;
  const double last = fieldSize - 1;
  const P probes[] = {{0, 0}, {0, last}, {last, 0}, {last, last}, {0.5 * last, 0.5 * last}};
  auto sameMap = [&](const Affine& a, const Affine& b) {
    for (const P& p : probes) {
      const P qa = a.apply(p), qb = b.apply(p);
      if (!(std::hypot(qa.x - qb.x, qa.y - qb.y) < kDistinctShare * spacing)) return false;
    }
    return true;
  };
  std::vector<std::vector<std::size_t>> refNearest;
  for (const Affine& s : screenStarts(rp, wp, starts, strongest, spacing, fieldSize)) {
    Hypothesis h = evaluate(rp, wp, s, spacing, fieldSize);
    if (static_cast<int>(h.pairs.size()) < kMinPairs) continue;
    std::vector<P> a, b;
    for (const Pair& p : h.pairs) {
      a.push_back(rp[static_cast<std::size_t>(p.first)]);
      b.push_back(wp[static_cast<std::size_t>(p.second)]);
    }
    // Pairs on one line determine no map, and no displacement along the line.
    if (!(spreadAcross(a) >= kMinSpreadAcross && spreadAcross(b) >= kMinSpreadAcross)) {
      out.mostOnLine = std::max(out.mostOnLine, h.pairs.size());
      continue;
    }
    bool seen = false;
    for (const Hypothesis& o : out.distinct)
      if (sameMap(o.T, h.T)) seen = true;
    if (seen) continue;
    h.scatter = pairScatter(h, a, b, rp, spacing, refNearest);
    if (corvane::diagnostic()) {
      std::printf(
          "pairing: hypothesis at (%.1f, %.1f): %d pairs, %.0f of %.0f without partner, "
          "scatter %.3f\n",
          h.centreShift.x, h.centreShift.y, static_cast<int>(h.pairs.size()), h.misses, h.expected,
          h.scatter);
      std::fflush(stdout);
    }
    out.distinct.push_back(std::move(h));
  }
  return out;
}

// A hypothesis b is told apart from another, a, when it leaves clearly more landmarks without a
// partner where both channels see the field, or when its pairs scatter clearly more about the
// smooth map of their neighbours (a grid step off, irregular beads pair with the wrong ones).
bool worse(const Hypothesis& b, const Hypothesis& a) {
  const double allowed =
      a.missShare() * b.expected + std::max(kMinExtraMisses, 3.0 * std::sqrt(a.misses + 1.0));
  return b.misses > allowed || b.scatter > kScatterFactor * a.scatter + kScatterMargin;
}

// Which of the (non-empty) hypotheses is taken: the one no other is told apart from, or among
// several alike the one whose displacement is small enough to be assumed. False when the picture
// leaves it open; `open` then holds the two strongest hypotheses it leaves open.
bool chooseHypothesis(const std::vector<Hypothesis>& hyps, double spacing, std::size_t& chosen,
                      std::size_t open[2]) {
  std::vector<std::size_t> alike;
  for (std::size_t k = 0; k < hyps.size(); ++k) {
    bool dominated = false;
    for (std::size_t j = 0; j < hyps.size() && !dominated; ++j)
      if (j != k && worse(hyps[k], hyps[j])) dominated = true;
    if (!dominated) alike.push_back(k);
  }
  chosen = alike.empty() ? 0 : alike.front();
  if (alike.size() == 1) return true;
  std::vector<std::size_t> small;
  for (std::size_t k : alike)
    if (std::hypot(hyps[k].centreShift.x, hyps[k].centreShift.y) <= kAssumedShiftShare * spacing)
      small.push_back(k);
  if (small.size() == 1) {
    chosen = small.front();
    return true;
  }
  // With none left alike, each was told apart from another: the two strongest of all (there are
  // two, or none would be worse).
  open[0] = alike.size() >= 2 ? alike[0] : 0;
  open[1] = alike.size() >= 2 ? alike[1] : 1;
  return false;
}

// Whether the landmarks reach within kFilledEdgeSpacings of every edge of the field.
bool fillsField(const std::vector<P>& pts, double spacing, int fieldSize) {
  if (pts.empty()) return false;
  const Box b = boundsOf(pts);
  const double edge = kFilledEdgeSpacings * spacing, last = fieldSize - 1;
  return b.x0 <= edge && b.y0 <= edge && b.x1 >= last - edge && b.y1 >= last - edge;
}

// The correction's pairs: the hypothesis's pairs at the landmarks' centres, in its order.
void fillPairs(WarpCorrection& c, const Hypothesis& h, const math::MatrixD& R,
               const math::MatrixD& W) {
  const Eigen::Index n = static_cast<Eigen::Index>(h.pairs.size());
  c.refPoints.resize(2, n);
  c.warpedPoints.resize(2, n);
  for (Eigen::Index p = 0; p < n; ++p) {
    const Pair& q = h.pairs[static_cast<std::size_t>(p)];
    c.refPoints(0, p) = R(q.first, 0);
    c.refPoints(1, p) = R(q.first, 1);
    c.warpedPoints(0, p) = W(q.second, 0);
    c.warpedPoints(1, p) = W(q.second, 1);
  }
}

std::string shiftText(const P& s) { return corvane::formatted("(%.1f, %.1f)", s.x, s.y); }

std::string oneDecimal(double v) { return corvane::formatted("%.1f", v); }

// Why bright beads of two channels agree on no pairing: the causes the picture cannot tell apart,
// with the limits of the search and of the location on this field.
std::string patternsDisagree(int fieldSize) {
  return "the beads are bright, but their patterns do not agree: the two channels show other "
         "beads, the channel is displaced beyond the " +
         std::to_string(static_cast<long>(displacementReach(fieldSize))) +
         " pixels searched either way along a row or column, or the beads stand closer than " +
         std::to_string(closestLocatedSpacing(fieldSize)) +
         " pixels, the closest spacing that is located on a field of " +
         std::to_string(fieldSize) + " pixels";
}

// Why a channel is refused, in words that name the channel and the reference channel.
class Refusal {
 public:
  Refusal(const std::string& channel, const std::string& reference, bool beadsBright,
          int fieldSize)
      : channel_(channel),
        reference_(reference),
        against_(" against the reference channel " + reference),
        bright_(beadsBright),
        // Beads that stand far out of the noise are located alike in both channels: a pairing
        // that fails then says that the patterns differ, not that the signal is short.
        why_(beadsBright ? patternsDisagree(fieldSize) : "too little bead signal for the noise") {}

  std::string tooFewBeads(Eigen::Index channelBeads, Eigen::Index refBeads) const {
    return channel_ + ": only " + std::to_string(channelBeads) +
           (channelBeads == 1 ? " bead" : " beads") + " found in it and " +
           std::to_string(refBeads) + " in the reference channel " + reference_ + ", at least " +
           std::to_string(kMinPairs) + " are needed" + (bright_ ? std::string() : ": " + why_);
  }
  template <typename Count>
  std::string onOneLine(Count pairs) const {
    return channel_ + ": all " + std::to_string(pairs) + " landmark pairs" + against_ +
           " lie on one line, at least " + std::to_string(kMinPairs) +
           " not on one line are needed";
  }
  std::string noDisplacement() const {
    return channel_ + ": no displacement" + against_ + " brings " + std::to_string(kMinPairs) +
           " or more beads of the two channels together: " +
           (bright_ ? why_ : why_ + ", or the channels do not show the same beads");
  }
  std::string noOneDisplacement(Eigen::Index channelBeads, Eigen::Index refBeads,
                                const Hypothesis& a, const Hypothesis& b) const {
    return channel_ + ": its " + std::to_string(channelBeads) + " beads and the " +
           std::to_string(refBeads) + " of the reference channel " + reference_ +
           " agree on no one displacement (at best " + std::to_string(a.pairs.size()) +
           " pairs, as well at " + shiftText(a.centreShift) + " as at " + shiftText(b.centreShift) +
           " pixels): " + why_;
  }
  std::string gridFillsField(const Hypothesis& a, const Hypothesis& b, double spacing) const {
    return channel_ + ": the bead grid fills the field, so its displacement" + against_ +
           " cannot be told from the picture: " + shiftText(a.centreShift) + " and " +
           shiftText(b.centreShift) + " pixels (row, column) fit alike at a grid spacing of " +
           oneDecimal(spacing) +
           " pixels; calibrate with a slide whose grid ends inside the field or whose beads are "
           "irregular";
  }
  std::string noOneTransform(Eigen::Index channelBeads, Eigen::Index refBeads,
                             const Hypothesis& h) const {
    return channel_ + ": its " + std::to_string(channelBeads) + " beads and the " +
           std::to_string(refBeads) + " of the reference channel " + reference_ +
           " agree on no one transform (at best " + std::to_string(h.pairs.size()) +
           " pairs, leaving " + std::to_string(static_cast<long>(h.misses)) + " of the " +
           std::to_string(static_cast<long>(h.expected)) +
           " beads where the two channels overlap without partner): " + why_;
  }
  std::string tooFewConsistent(Eigen::Index pairs) const {
    return channel_ + ": only " + std::to_string(pairs) + " landmark pairs" + against_ +
           " agree with each other, at least " + std::to_string(kMinPairs) +
           " not on one line are needed: " + why_;
  }

 private:
  const std::string channel_;
  const std::string reference_;
  const std::string against_;
  const bool bright_;
  const std::string why_;
};

}  // namespace
}  // namespace pairing4c_detail

double displacementReach(int fieldSize) {
  return std::min(0.25 * fieldSize, pairing4c_detail::kMostReach);
}

ChannelPairing pairChannel(const std::vector<PeakInfo>& warped, const std::vector<PeakInfo>& ref,
                           int planeRows, int fieldSize, double spacing,
                           const std::string& channelName, const std::string& referenceName,
                           bool beadsBright) {
  using namespace pairing4c_detail;
  ChannelPairing out;
  out.correction.planeRows = planeRows;
  out.correction.tag = 80;
  out.correction.refPoints.resize(2, 0);
  out.correction.warpedPoints.resize(2, 0);
  const Refusal refuse(channelName, referenceName, beadsBright, fieldSize);
  const math::MatrixD R = peakCentres(ref), W = peakCentres(warped);
  if (R.rows() < kMinPairs || W.rows() < kMinPairs) {
    out.refusal = refuse.tooFewBeads(W.rows(), R.rows());
    return out;
  }
  const std::vector<P> rp = points(R), wp = points(W);
  if (!(spacing > 0)) spacing = typicalSpacing(rp);
  spacing = std::max(spacing, 2.0);
  std::vector<char> strongest;
  const std::vector<Affine> starts = mapStarts(R, W, spacing, fieldSize, strongest);
  const Hypotheses found = settleHypotheses(rp, wp, starts, strongest, spacing, fieldSize);
  const std::vector<Hypothesis>& hyps = found.distinct;
  if (hyps.empty()) {
    out.refusal =
        found.mostOnLine > 0 ? refuse.onOneLine(found.mostOnLine) : refuse.noDisplacement();
    return out;
  }
  std::size_t chosen = 0, open[2] = {0, 0};
  if (!chooseHypothesis(hyps, spacing, chosen, open)) {
    const Hypothesis& a = hyps[open[0]];
    const Hypothesis& b = hyps[open[1]];
    const std::size_t fewer = static_cast<std::size_t>(std::min(R.rows(), W.rows()));
    // Only a grid that fills the field, seen alike in both channels, leaves its displacement to
    // the picture alone; beads located differently in the two (faint ones) agree nowhere well.
    const bool filled = fillsField(rp, spacing, fieldSize) && fillsField(wp, spacing, fieldSize);
    const bool alike = a.missShare() <= kAlikeMissShare && b.missShare() <= kAlikeMissShare;
    out.refusal = 2 * a.pairs.size() < fewer || !filled || !alike
                      ? refuse.noOneDisplacement(W.rows(), R.rows(), a, b)
                      : refuse.gridFillsField(a, b, spacing);
    return out;
  }
  const Hypothesis& h = hyps[chosen];
  // Pairs that leave most beads of the overlap without partner explain a part of the slide at
  // best: the rest would be mapped from beads that are not the same.
  if (h.misses > kMostMissShare * h.expected) {
    out.refusal = refuse.noOneTransform(W.rows(), R.rows(), h);
    return out;
  }
  out.shiftX = h.centreShift.x;
  out.shiftY = h.centreShift.y;
  WarpCorrection& c = out.correction;
  fillPairs(c, h, R, W);
  const int offGlobal = rejectOffGlobalFit(c, globalFitTolerance(spacing));
  double tolerance = 0;
  const int inconsistent = rejectInconsistentPairs(c, tolerance);
  if (corvane::diagnostic()) {
    std::printf(
        "pairing: %d pairs at spacing %.1f, %d off the global fit (%.1f px), %d inconsistent "
        "(%.2f px)\n",
        static_cast<int>(h.pairs.size()), spacing, offGlobal, globalFitTolerance(spacing),
        inconsistent, tolerance);
    std::fflush(stdout);
  }
  if (c.refPoints.cols() < kMinPairs) {
    out.refusal = refuse.tooFewConsistent(c.refPoints.cols());
    return out;
  }
  if (!(spreadAcross(columns(c.refPoints)) >= kMinSpreadAcross &&
        spreadAcross(columns(c.warpedPoints)) >= kMinSpreadAcross))
    out.refusal = refuse.onOneLine(c.refPoints.cols());
  return out;
}
