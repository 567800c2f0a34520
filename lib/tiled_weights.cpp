#include "tiled_weights.h"

#include <omp.h>

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <functional>
#include <iostream>
#include <iterator>
#include <memory>
#include <vector>

#include "nn.h"
#include "parallel.h"
#include "point2d.h"
#include "scattered_internal.h"
#include "site_index.h"

namespace math {

namespace {

using detail::CornerSource;
using detail::hullOfSorted;
using detail::kBlockQueries;
using detail::nearestOnHull;
using detail::parallelEach;
using detail::Rect;
using detail::SIFuncData;
using detail::SiteIndex;
using detail::sortByPosition;
using detail::startBlock;
using detail::strictHull;
using detail::WeightBuilder;

// A box around the part of the disk (cx, cy, r) inside the rectangle b; false when they do not
// meet. For a huge circle through a corner point that part is a thin lens along an edge, and so is
// the box.
bool diskBox(double cx, double cy, double r, const double* b, Rect& box) {
  const double xs = std::min(std::max(cx, b[0]), b[1]);
  const double ys = std::min(std::max(cy, b[2]), b[3]);
  const double hx = r * r - (ys - cy) * (ys - cy);  // half chord along x, squared, at y = ys
  const double hy = r * r - (xs - cx) * (xs - cx);
  if (!(hx >= 0.0) || !(hy >= 0.0)) return false;
  const double ex = std::sqrt(hx) * (1.0 + 1e-12) + 1e-9, ey = std::sqrt(hy) * (1.0 + 1e-12) + 1e-9;
  box.v[0] = std::max(cx - ex, b[0]);
  box.v[1] = std::min(cx + ex, b[1]);
  box.v[2] = std::max(cy - ey, b[2]);
  box.v[3] = std::min(cy + ey, b[3]);
  return box.v[0] <= box.v[1] && box.v[2] <= box.v[3];
}

// HoldHull for tiles: the hull of all the samples and the corner sites' sources, as the
// interpolant over all of them finds them (point ids: 4 + sample index).
struct GlobalHull {
  bool hold = false;
  std::vector<int> hull, hullStrict;
  std::vector<int> samples;  // the hull's sample numbers, ascending
  CornerSource corners[4];
};

// Directions in counter-clockwise order: -y, (1,-1), x, (1,1), y, (-1,1), -x, (-1,-1).
constexpr int kDirs = 8;
constexpr double kDirX[kDirs] = {0, 1, 1, 1, 0, -1, -1, -1};
constexpr double kDirY[kDirs] = {-1, -1, 0, 1, 1, 1, 0, -1};

// The first finite sample of greatest value in each direction (-1: none): the samples in
// contiguous shares, each share's first greatest found on a thread, the shares then taken in
// order, so that the pick is that of one pass in sample order.
void extremeSamples(const double* px, const double* py, long n, long best[kDirs]) {
  struct Extremes {
    long at[kDirs];
    double value[kDirs];
  };
  const long shares = n > 65536 ? 4L * shortLoopThreads() : 1;
  std::vector<Extremes> share(static_cast<size_t>(shares));
#pragma omp parallel for num_threads(shortLoopThreads()) schedule(dynamic, 1) if (shares > 1)
  for (long c = 0; c < shares; ++c) {
    Extremes& e = share[static_cast<size_t>(c)];
    for (int k = 0; k < kDirs; ++k) {
      e.at[k] = -1;
      e.value[k] = -INFINITY;
    }
    for (long i = n * c / shares; i < n * (c + 1) / shares; ++i) {
      if (!std::isfinite(px[i]) || !std::isfinite(py[i])) continue;
      for (int k = 0; k < kDirs; ++k) {
        const double v = kDirX[k] * px[i] + kDirY[k] * py[i];
        if (v > e.value[k]) {
          e.value[k] = v;
          e.at[k] = i;
        }
      }
    }
  }
  for (int k = 0; k < kDirs; ++k) {
    best[k] = -1;
    double bestValue = -INFINITY;
    for (const Extremes& e : share)
      if (e.value[k] > bestValue) {
        bestValue = e.value[k];
        best[k] = e.at[k];
      }
  }
}

// Akl and Toussaint's filter: the polygon of the extreme samples, and whether a point lies so
// clearly inside it that it cannot be on the samples' hull.
class ExtremePolygon {
 public:
  ExtremePolygon(const double* px, const double* py, const long best[kDirs]) {
    long poly[kDirs];
    for (int k = 0; k < kDirs; ++k) {
      if (best[k] < 0) continue;
      const long i = best[k];
      if (m > 0 && px[poly[m - 1]] == px[i] && py[poly[m - 1]] == py[i]) continue;
      if (m > 0 && px[poly[0]] == px[i] && py[poly[0]] == py[i]) continue;
      poly[m++] = i;
    }
    for (size_t e = 0; e < m; ++e) {
      const long a = poly[e], b = poly[(e + 1) % m];
      edges[e] = Edge{px[a], py[a], px[b] - px[a], py[b] - py[a]};
    }
  }

  // "Clearly" is by a margin far above the rounding of the hull's own turn tests, so the hull
  // comes out as from every sample.
  bool clearlyInside(double qx, double qy) const {
    if (m < 3) return false;
    for (size_t e = 0; e < m; ++e) {
      const Edge& d = edges[e];
      const double left = d.dx * (qy - d.ay);
      const double right = d.dy * (qx - d.ax);
      if (!(left - right > 1e-9 * (std::fabs(left) + std::fabs(right)))) return false;
    }
    // A sample within the duplicate tolerance of a corner of the polygon may be the one the
    // triangulation keeps of the two, and so be on the hull. Squared distances, to twice the
    // tolerance and with a little to spare for their rounding: a sample too many among the
    // candidates costs nothing but time.
    constexpr double kNear2 =
        (2.0 * kDuplicateTolerance) * (2.0 * kDuplicateTolerance) * (1.0 + 2.5e-8);
    for (size_t e = 0; e < m; ++e) {
      const double ex = qx - edges[e].ax, ey = qy - edges[e].ay;
      if (ex * ex + ey * ey <= kNear2) return false;
    }
    return true;
  }

 private:
  // Each edge of the polygon: its start and its direction.
  struct Edge {
    double ax, ay, dx, dy;
  };
  Edge edges[kDirs];
  size_t m = 0;
};

// The finite samples that may lie on their convex hull, as point ids (4 + sample index), in no
// particular order. Samples clearly inside the polygon of the extreme samples in eight directions
// cannot: on a warped pixel grid that leaves the few thousand samples near its outline to be
// sorted instead of all of them.
std::vector<int> hullCandidates(const double* px, const double* py, long n) {
  long best[kDirs];
  extremeSamples(px, py, n, best);
  const ExtremePolygon polygon(px, py, best);
  std::vector<int> cand;
#pragma omp parallel num_threads(shortLoopThreads()) if (n > 65536)
  {
    std::vector<int> mine;
#pragma omp for schedule(dynamic, 16384) nowait
    for (long i = 0; i < n; ++i)
      if (std::isfinite(px[i]) && std::isfinite(py[i]) && !polygon.clearlyInside(px[i], py[i]))
        mine.push_back(static_cast<int>(i) + 4);
#pragma omp critical(HullCandidates)
    cand.insert(cand.end(), mine.begin(), mine.end());
  }
  return cand;
}

// Whether the triangulation refuses sample i: it keeps, of samples equal as its points (within
// kDuplicateTolerance of one another), the first one in id order that is not itself refused.
bool refusedAsDuplicate(const SiteIndex& index, long i, std::vector<signed char>& known) {
  signed char& k = known[static_cast<size_t>(i)];
  if (k != 0) return k > 0;
  const double x = index.x[i], y = index.y[i];
  const Point2d site{x, y};
  bool refused = false;
  const double t = kDuplicateTolerance;
  index.forEach(x - t, x + t, y - t, y + t, nullptr, [&](int j) {
    // The new site against one already inserted, as the triangulation tests it.
    if (j < i && site == Point2d{index.x[j], index.y[j]} && !refusedAsDuplicate(index, j, known))
      refused = true;
    return !refused;
  });
  k = refused ? 1 : -1;
  return refused;
}

GlobalHull globalHull(const SiteIndex& index, const double* px, const double* py, long n,
                      const double bounds[4]) {
  GlobalHull g;
  g.hold = true;
  // A sample within the duplicate tolerance of an earlier one is refused by the triangulation: it
  // is on no hull the triangulation has.
  std::vector<int> cand = hullCandidates(px, py, n);
  std::vector<signed char> known(static_cast<size_t>(n), 0);
  cand.erase(std::remove_if(cand.begin(), cand.end(),
                            [&](int id) { return refusedAsDuplicate(index, id - 4, known); }),
             cand.end());
  // The corner sites and the candidates alone, numbered in the order of their ids (so that ties in
  // the hull's sort fall as among all samples): a copy of every sample would cost as much memory
  // as the tiles at work.
  std::sort(cand.begin(), cand.end());
  std::vector<point> pts(cand.size() + 4);
  delaunay_corners(bounds, pts.data());
  std::vector<int> local(cand.size());
  for (size_t k = 0; k < cand.size(); ++k) {
    pts[k + 4] = point{px[cand[k] - 4], py[cand[k] - 4], 0.0};
    local[k] = static_cast<int>(k) + 4;
  }
  const point* p = pts.data();
  sortByPosition(p, local);
  g.hull = hullOfSorted(p, local);
  g.hullStrict = strictHull(p, g.hull);
  for (int k = 0; k < 4; ++k) {
    nearestOnHull(p, g.hull, p[k].x, p[k].y, &g.corners[k]);
    for (int j = 0; j < g.corners[k].count; ++j)
      g.corners[k].site[j] = cand[static_cast<size_t>(g.corners[k].site[j])] - 4;
  }
  auto global = [&](std::vector<int>& ids) {
    for (int& id : ids) id = cand[static_cast<size_t>(id - 4)];
  };
  global(g.hull);
  global(g.hullStrict);
  for (int id : g.hull) g.samples.push_back(id - 4);
  std::sort(g.samples.begin(), g.samples.end());
  g.samples.erase(std::unique(g.samples.begin(), g.samples.end()), g.samples.end());
  return g;
}

// The queries of one tile: rows i0..i1-1, columns j0..j1-1 of the grid.
struct TileSpan {
  Eigen::Index i0, i1, j0, j1;
};

// Where the rows of a tile go as they are done: to (*use)(tile, block) in runs of whole rows of
// at least queries queries, or (use null) all together in the block.
struct TileParts {
  const std::function<void(long, SIWeights::Block&)>* use = nullptr;
  long tile = 0;
  Eigen::Index queries = 0;
};

// One tile of a grid weight computation: its queries and the selection of its samples.
class TileWeights {
 public:
  TileWeights(const SiteIndex& index, const double bounds[4], Eigen::Index rows, Eigen::Index cols,
              const GlobalHull& hull)
      : index(index), bounds(bounds), rows(rows), cols(cols), global(hull) {}

  // Fills b with the weights of the tile; margin is the width of the band of samples around the
  // tile's queries (infinite: every sample). Returns false when a query depended on a triangle
  // that the whole set's triangulation need not have; b is then incomplete.
  bool compute(const TileSpan& s, double margin, SIWeights::Block& b, long& duplicates, bool& whole,
               const TileParts& parts) {
    whole = select(s, margin);
    gatherSamples();
    // The tile's own interpolant data, owner of its triangulation.
    SIFuncData t;
    t.triangulation.reset(delaunay_build_within(static_cast<long>(samples.size()), samples.data(),
                                                bounds[0], bounds[1], bounds[2], bounds[3]));
    const delaunay* d = t.triangulation.get();
    if (global.hold) holdFromGlobal(t);
    WeightBuilder builder(t, siteIds.data());
    builder.queriesWithin(static_cast<double>(s.i0), static_cast<double>(s.i1 - 1), static_cast<double>(s.j0),
                          static_cast<double>(s.j1 - 1));
    std::unique_ptr<istack, void (*)(istack*)> trace(whole ? nullptr : istack_create(), istack_destroy);
    builder.work()->trace = trace.get();
    verdict.assign(static_cast<size_t>(std::max(d->ntriangles, 0L)), 0);
    queryRows(s, d, builder, trace.get(), b, parts);
    builder.work()->trace = nullptr;
    if (!failedBoxes.empty()) {
      addExtras();
      return false;
    }
    duplicates += refusedHere(s, d);
    return true;
  }

  // A new tile: no rectangles from the last one's failures.
  void start() { extra.clear(); }
  // The samples the last pass triangulated.
  long sampleCount() const { return static_cast<long>(samples.size()); }

 private:
  // The samples around the tile's queries; and, for a tile on an edge of the grid, the band of
  // samples along that whole edge of the set: a query beyond the samples' hull takes its value
  // from the long thin triangles between a corner point and the samples along the edge. True when
  // the selection takes every sample.
  bool select(const TileSpan& s, double margin) {
    sel.clear();
    failedBoxes.clear();
    addRect(s.i0 == 0 ? -INFINITY : static_cast<double>(s.i0) - margin,
            s.i1 == rows ? INFINITY : static_cast<double>(s.i1 - 1) + margin,
            s.j0 == 0 ? -INFINITY : static_cast<double>(s.j0) - margin,
            s.j1 == cols ? INFINITY : static_cast<double>(s.j1 - 1) + margin);
    const bool whole = sel[0].v[0] <= bounds[0] && sel[0].v[1] >= bounds[1] &&
                       sel[0].v[2] <= bounds[2] && sel[0].v[3] >= bounds[3];
    nbands = 0;
    bandDepth = margin;
    if (whole) return true;
    // Every tile that reaches beyond the innermost point of an outline, not only the tiles on the
    // grid's edges: the samples may stop well short of the grid's edge.
    const double xa = static_cast<double>(s.i0) - margin, xb = static_cast<double>(s.i1 - 1) + margin;
    const double ya = static_cast<double>(s.j0) - margin, yb = static_cast<double>(s.j1 - 1) + margin;
    if (s.i0 == 0 || xa <= index.innermost(0, ya, yb)) bands[nbands++] = 0;
    if (s.i1 == rows || xb >= index.innermost(1, ya, yb)) bands[nbands++] = 1;
    if (s.j0 == 0 || ya <= index.innermost(2, xa, xb)) bands[nbands++] = 2;
    if (s.j1 == cols || yb >= index.innermost(3, xa, xb)) bands[nbands++] = 3;
    sel.insert(sel.end(), extra.begin(), extra.end());
    return false;
  }

  // The selected samples (siteIds) and their positions (samples).
  void gatherSamples() {
    siteIds.clear();
    for (const Rect& r : sel) {
      const double* q = r.v;
      index.forEach(std::max(q[0], bounds[0]), std::min(q[1], bounds[1]), std::max(q[2], bounds[2]),
                    std::min(q[3], bounds[3]), nullptr, [&](int id) {
                      if (inRect(q, index.x[id], index.y[id])) siteIds.push_back(id);
                      return true;
                    });
    }
    for (int k = 0; k < nbands; ++k)
      index.forEachInBand(bands[k], bandDepth, [&](int id) { siteIds.push_back(id); });
    // Inserted in the order of the whole set, as the untiled triangulation inserts them. Values
    // held from the hull come from its samples: every tile has them all.
    ascendingOnce(siteIds, global.hold ? &global.samples : nullptr);
    samples.resize(siteIds.size());
    for (size_t k = 0; k < siteIds.size(); ++k)
      samples[k] = point{index.x[siteIds[k]], index.y[siteIds[k]], 0.0};
  }

  // The whole set's hull and corner sources, in the tile's own numbering.
  void holdFromGlobal(SIFuncData& t) const {
    auto local = [&](int sample) {
      return static_cast<int>(std::lower_bound(siteIds.begin(), siteIds.end(), sample) - siteIds.begin());
    };
    t.extension = SIExtension::HoldHull;
    t.hull.clear();
    t.hullStrict.clear();
    for (int id : global.hull) t.hull.push_back(4 + local(id - 4));
    for (int id : global.hullStrict) t.hullStrict.push_back(4 + local(id - 4));
    for (int k = 0; k < 4; ++k) {
      t.corners[k] = global.corners[k];
      for (int j = 0; j < t.corners[k].count; ++j) t.corners[k].site[j] = local(t.corners[k].site[j]);
    }
  }

  // The weights of the tile's queries in raster order, each query's triangles certified as it
  // goes (trace null: the tile took every sample, nothing to certify).
  void queryRows(const TileSpan& s, const delaunay* d, WeightBuilder& builder, istack* trace,
                 SIWeights::Block& b, const TileParts& parts) {
    startBlock(b, s.i0 * cols + s.j0);
    b.width = s.j1 - s.j0;
    b.stride = cols;
    for (Eigen::Index i = s.i0; i < s.i1; ++i) {
      for (Eigen::Index j = s.j0; j < s.j1; ++j) {
        builder.query(point{static_cast<double>(i), static_cast<double>(j), NAN}, b);
        if (b.sites.size() > UINT_MAX) throw Exception("SIFunc: too many weights in one tile of queries");
        b.offsets.push_back(static_cast<unsigned>(b.sites.size()));
        if (trace != nullptr) {
          certified(d, trace);
          istack_reset(trace);
        }
      }
      // Whole rows of the tile handed over as they are done, so that a tile of queries with
      // hundreds of neighbours each (beyond the samples' hull) is never held whole.
      if (parts.use != nullptr && i + 1 < s.i1 &&
          static_cast<Eigen::Index>(b.offsets.size()) - 1 >= parts.queries) {
        (*parts.use)(parts.tile, b);
        startBlock(b, (i + 1) * cols + s.j0);
      }
    }
  }

  // Refused duplicates: each counted by the one tile whose share of the plane holds it.
  long refusedHere(const TileSpan& s, const delaunay* d) const {
    long refused = 0;
    for (size_t k = 0; k < siteIds.size(); ++k) {
      const double px = samples[k].x, py = samples[k].y;
      if (d->n_point_triangles == nullptr || d->n_point_triangles[4 + k] == 0) {
        const bool mine = (s.i0 == 0 || px >= static_cast<double>(s.i0) - 0.5) &&
                          (s.i1 == rows || px < static_cast<double>(s.i1) - 0.5) &&
                          (s.j0 == 0 || py >= static_cast<double>(s.j0) - 0.5) &&
                          (s.j1 == cols || py < static_cast<double>(s.j1) - 0.5);
        if (mine) ++refused;
      }
    }
    return refused;
  }

  void addRect(double ax, double bx, double ay, double by) {
    sel.push_back(Rect{{ax, bx, ay, by}});
  }
  static bool inRect(const double* q, double px, double py) {
    return px >= q[0] && px <= q[1] && py >= q[2] && py <= q[3];
  }
  bool inSelection(double px, double py) const {
    for (const Rect& r : sel)
      if (inRect(r.v, px, py)) return true;
    for (int k = 0; k < nbands; ++k)
      if (index.inBand(bands[k], bandDepth, px, py)) return true;
    return false;
  }

  // Every triangle the query depended on, and every triangle next to one, must have no sample
  // outside the selection within its circumcircle; the box of each circle that fails is noted.
  void certified(const delaunay* d, const istack* trace) {
    for (int k = 0; k < trace->nentries; ++k) {
      const int t = trace->entries[k];
      emptyOfOthers(d, t);
      for (int e = 0; e < 3; ++e) {
        const long n = d->neighbours[t].tids[e];
        if (n >= 0) emptyOfOthers(d, static_cast<int>(n));
      }
    }
  }

  void emptyOfOthers(const delaunay* d, int t) {
    signed char& v = verdict[static_cast<size_t>(t)];
    if (v != 0) return;
    const circle& c = d->circles[t];
    v = checkCircle(c) ? 1 : -1;
    if (v > 0) return;
    if (!std::isfinite(c.x) || !std::isfinite(c.y) || !std::isfinite(c.r)) {
      // No circle to go by: the next pass takes every sample.
      failedBoxes.push_back(Rect{{-INFINITY, INFINITY, -INFINITY, INFINITY}});
      return;
    }
    // The samples of the circle and a margin around it, so that the triangles next to its
    // triangle come out as the whole set's too.
    const double pad = 8.0;
    Rect box;
    if (!diskBox(c.x, c.y, c.r * (1.0 + 1e-9) + kCircleMargin, bounds, box)) return;
    failedBoxes.push_back(Rect{{box.v[0] - pad, box.v[1] + pad, box.v[2] - pad, box.v[3] + pad}});
  }

  // Added to a circle's radius (beyond its relative rounding margin): a few times the distance at
  // which a refused duplicate may lie from the sample it duplicates.
  static constexpr double kCircleMargin = 4.0 * kDuplicateTolerance;

  static bool contains(const Rect& a, const Rect& b) {
    return a.v[0] <= b.v[0] && a.v[1] >= b.v[1] && a.v[2] <= b.v[2] && a.v[3] >= b.v[3];
  }

  // Adds the boxes of the failed circles to the selection of the next pass, leaving out those
  // inside another; beyond a few dozen, their bounding box stands for them all.
  void addExtras() {
    for (const Rect& f : failedBoxes) {
      bool inside = false;
      for (const Rect& e : extra) inside = inside || contains(e, f);
      if (inside) continue;
      extra.erase(std::remove_if(extra.begin(), extra.end(), [&](const Rect& e) { return contains(f, e); }),
                  extra.end());
      extra.push_back(f);
    }
    if (extra.size() > 32) {
      Rect all = extra[0];
      for (const Rect& e : extra) {
        all.v[0] = std::min(all.v[0], e.v[0]);
        all.v[1] = std::max(all.v[1], e.v[1]);
        all.v[2] = std::min(all.v[2], e.v[2]);
        all.v[3] = std::max(all.v[3], e.v[3]);
      }
      extra.assign(1, all);
    }
  }

  // True when no sample outside the selection lies in or near the circle (on it counts as in: a
  // cocircular sample may change the triangulation). Samples refused as duplicates of a selected
  // sample lie within kDuplicateTolerance of it, within the margin added to the radius.
  bool checkCircle(const circle& c) const {
    if (!std::isfinite(c.x) || !std::isfinite(c.y) || !std::isfinite(c.r)) return false;
    const double r = c.r * (1.0 + 1e-9) + kCircleMargin;
    Rect box;
    if (!diskBox(c.x, c.y, r, bounds, box)) return true;
    for (const Rect& k : sel)
      if (contains(k, box)) return true;
    const double r2 = r * r;
    auto cellInBands = [&](long cx, long cy, double lx, double hx, double ly, double hy) {
      for (int k = 0; k < nbands; ++k)
        if (index.cellInBand(bands[k], bandDepth, cx, cy, lx, hx, ly, hy)) return true;
      return false;
    };
    // The distance first: a circle's box (a long lens along an edge for a triangle with a corner
    // point) holds far more samples than the circle does.
    return index.forEach(box.v[0], box.v[1], box.v[2], box.v[3], &sel, cellInBands, [&](int id) {
      const double px = index.x[id], py = index.y[id];
      const double dx = px - c.x, dy = py - c.y;
      return dx * dx + dy * dy > r2 || inSelection(px, py);
    });
  }

  const SiteIndex& index;
  const double* bounds;
  Eigen::Index rows, cols;
  const GlobalHull& global;
  std::vector<Rect> sel;
  int bands[4] = {0, 0, 0, 0};  // the sides whose outline bands are selected
  int nbands = 0;
  double bandDepth = 0.0;
  // Rectangles added after failed passes: around the circles that held samples outside the
  // selection. Kept over the tile's retries, cleared for the next tile.
  std::vector<Rect> extra;
  std::vector<Rect> failedBoxes;
  std::vector<int> siteIds;
  std::vector<point> samples;
  std::vector<signed char> verdict;
  std::vector<uint64_t> seen;  // one bit a sample, all clear between tiles
  std::vector<int> ordered;

  // ids in ascending order, each once, together with those of also (ascending, each once). The
  // buckets give a tile's ids in interleaved ascending runs, on which a sort degrades to its
  // slowest; a bit for each sample, read back over the ids' range, orders them in one pass.
  void ascendingOnce(std::vector<int>& ids, const std::vector<int>* also) {
    ordered.clear();
    if (!ids.empty()) {
      const int lo = *std::min_element(ids.begin(), ids.end());
      const int hi = *std::max_element(ids.begin(), ids.end());
      const size_t words = static_cast<size_t>(hi) / 64 + 1;
      if (seen.size() < words) seen.resize(words, 0);
      for (int id : ids) seen[static_cast<size_t>(id) / 64] |= uint64_t{1} << (id % 64);
      for (size_t w = static_cast<size_t>(lo) / 64; w < words; ++w) {
        for (uint64_t bits = seen[w]; bits != 0; bits &= bits - 1)
          ordered.push_back(static_cast<int>(w * 64 + static_cast<size_t>(__builtin_ctzll(bits))));
        seen[w] = 0;
      }
    }
    if (also == nullptr) {
      ids.swap(ordered);
      return;
    }
    ids.clear();
    std::set_union(ordered.begin(), ordered.end(), also->begin(), also->end(), std::back_inserter(ids));
  }
};

// The tiles' first margin, and the one a tile starts over with when that was too tight.
constexpr double kFirstMargin = 4.0;
constexpr double kWideMargin = 8.0;

struct GridLayout {
  Eigen::Index rows = 0, cols = 0, tileSide = 0, tilesAcross = 0, tilesDown = 0;
};

GridLayout layoutOf(Eigen::Index rows, Eigen::Index cols, Eigen::Index tileSide) {
  GridLayout g;
  g.rows = std::max<Eigen::Index>(rows, 0);
  g.cols = std::max<Eigen::Index>(cols, 0);
  g.tileSide = tileSide >= 1 ? tileSide : std::max<Eigen::Index>(std::max(g.rows, g.cols), 1);
  g.tilesAcross = (g.cols + g.tileSide - 1) / g.tileSide;
  g.tilesDown = (g.rows + g.tileSide - 1) / g.tileSide;
  return g;
}

// The bounds {x0, x1, y0, y1} of the finite samples, found as the untiled triangulation finds
// them; false when no sample is finite.
bool finiteBounds(const double* px, const double* py, Eigen::Index n, double bounds[4]) {
  double x0 = DBL_MAX, x1 = -DBL_MAX, y0 = DBL_MAX, y1 = -DBL_MAX;
  bool anyFinite = false;
  // min and max are the same in any order (but for the sign of a zero, which no use of the bounds
  // tells apart).
#pragma omp parallel for num_threads(shortLoopThreads()) schedule(dynamic, 16384) if (n > 65536) \
    reduction(min : x0, y0) \
    reduction(max : x1, y1) reduction(|| : anyFinite)
  for (Eigen::Index i = 0; i < n; ++i) {
    if (!std::isfinite(px[i]) || !std::isfinite(py[i])) continue;
    anyFinite = true;
    if (px[i] < x0) x0 = px[i];
    if (px[i] > x1) x1 = px[i];
    if (py[i] < y0) y0 = py[i];
    if (py[i] > y1) y1 = py[i];
  }
  bounds[0] = x0;
  bounds[1] = x1;
  bounds[2] = y0;
  bounds[3] = y1;
  return anyFinite;
}

// A thread's tile, its counts, and the block its tiles' weights are made in.
struct Worker {
  Worker(const SiteIndex& index, const double* bounds, const GridLayout& g, const GlobalHull& hull)
      : tile(index, bounds, g.rows, g.cols, hull) {}
  TileWeights tile;
  GridWeightsReport mine;
  SIWeights::Block b;
};

// Tile t computed in w, at wider margins until its triangles are certified, and handed to use.
void computeTile(Worker& w, long t, const GridLayout& g, const TileParts& parts,
                 const std::function<void(long, SIWeights::Block&)>& use) {
  TileWeights& tile = w.tile;
  GridWeightsReport& mine = w.mine;
  TileSpan s;
  s.i0 = (t / g.tilesAcross) * g.tileSide;
  s.j0 = (t % g.tilesAcross) * g.tileSide;
  s.i1 = std::min(g.rows, s.i0 + g.tileSide);
  s.j1 = std::min(g.cols, s.j0 + g.tileSide);
  ++mine.tiles;
  // Natural neighbourhoods of evenly spread samples reach a spacing or two (a query's triangles
  // and the ones next to them); where the samples leave holes (a folded or torn warp) the margin
  // grows until every triangle a query uses is one of the whole set's. A wider first margin only
  // adds samples to triangulate: each unit costs about 2 / side of the tile's time, and no tile of
  // a smooth warp is widened at 4.
  double margin = kFirstMargin;
  bool whole = false;
  tile.start();
  for (int pass = 1; !tile.compute(s, margin, w.b, mine.duplicates, whole, parts); ++pass) {
    ++mine.widened;
    mine.largestTile = std::max(mine.largestTile, tile.sampleCount());
    if (margin < kWideMargin) {
      // Where the warp folds, the circles that fail at the first margin are many: their bounding
      // box would take in much of the plane (and its memory). The tile starts over at the wider
      // margin instead.
      margin = kWideMargin;
      tile.start();
      continue;
    }
    // The failed circles are added to the selection; should that not settle it, the margin grows
    // as well.
    if (pass >= 4) margin *= 4.0;
  }
  if (whole) ++mine.whole;
  mine.largestTile = std::max(mine.largestTile, tile.sampleCount());
  use(t, w.b);
}

void addCounts(GridWeightsReport& total, const GridWeightsReport& mine) {
  total.tiles += mine.tiles;
  total.widened += mine.widened;
  total.whole += mine.whole;
  total.duplicates += mine.duplicates;
  total.largestTile = std::max(total.largestTile, mine.largestTile);
}

// use gets each tile whole, or (parts) in runs of whole rows of at least that many queries; a
// tile computed again then hands over all its rows again.
void computeTiles(const MatrixD& x, const MatrixD& y, const GridLayout& g,
                  const std::function<void(long, SIWeights::Block&)>& use, GridWeightsReport* report,
                  SIExtension extension, Eigen::Index parts = 0) {
  const Eigen::Index n = std::min(x.size(), y.size());
  if (n == 0) throw Exception("scatteredInterpolant: no samples");
  if (n > INT_MAX - 4) throw Exception("scatteredInterpolant: too many samples");
  const double* px = x.data();
  const double* py = y.data();
  double bounds[4];
  if (!finiteBounds(px, py, n, bounds))
    throw Exception("scatteredInterpolant: no sample has finite coordinates");
  GridWeightsReport total;
  const long ntiles = static_cast<long>(g.tilesDown * g.tilesAcross);
  if (ntiles == 0) {
    if (report != nullptr) *report = total;
    return;
  }

  const SiteIndex index(px, py, static_cast<long>(n), bounds);
  const GlobalHull hull = extension == SIExtension::HoldHull
                              ? globalHull(index, px, py, static_cast<long>(n), bounds)
                              : GlobalHull();
  parallelEach(
      ntiles, [&] { return std::make_unique<Worker>(index, bounds, g, hull); },
      [&](Worker& w, long t) { computeTile(w, t, g, TileParts{parts > 0 ? &use : nullptr, t, parts}, use); },
      [&](const Worker* w) {
        if (w != nullptr) addCounts(total, w->mine);
      });
  for (long k = 0; k < total.duplicates; ++k) std::cerr << "Duplicate point\n";
  if (report != nullptr) *report = total;
}

}  // namespace

void gridTiles(const MatrixD& x, const MatrixD& y, Eigen::Index rows, Eigen::Index cols,
               Eigen::Index tileSide, const std::function<void(long, SIWeights::Block&)>& use,
               GridWeightsReport* report, SIExtension extension) {
  computeTiles(x, y, layoutOf(rows, cols, tileSide), use, report, extension, kBlockQueries);
}

SIWeights gridWeights(const MatrixD& x, const MatrixD& y, Eigen::Index rows, Eigen::Index cols,
                      Eigen::Index tileSide, GridWeightsReport* report, SIExtension extension) {
  const GridLayout g = layoutOf(rows, cols, tileSide);
  SIWeights result;
  result.nq = g.rows * g.cols;
  result.nsamples = static_cast<long>(std::min(x.size(), y.size()));
  result.gridCols = g.cols;
  result.tileSide = g.tileSide;
  result.tilesAcross = g.tilesAcross;
  result.blocks.resize(static_cast<size_t>(g.tilesDown * g.tilesAcross));
  computeTiles(x, y, g, [&](long t, SIWeights::Block& b) {
    SIWeights::Block& kept = result.blocks[static_cast<size_t>(t)];
    kept.first = b.first;
    kept.width = b.width;
    kept.stride = b.stride;
    kept.offsets.assign(b.offsets.begin(), b.offsets.end());
    kept.sites.assign(b.sites.begin(), b.sites.end());
    kept.weights.assign(b.weights.begin(), b.weights.end());
  }, report, extension);
  return result;
}

}  // namespace math
