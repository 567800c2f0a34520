#include "scatteredInterpolant.h"

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cassert>
#include <climits>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <cstdint>
#include <functional>
#include <iostream>
#include <iterator>
#include <memory>
#include <parallel/algorithm>
#include <type_traits>
#include <vector>

#include "nn.h"
#include "numeric_rules.h"
#include "parallel.h"
#include "point2d.h"

namespace math {

namespace {

// One evaluation's own search state and interpolator, released on every exit path.
struct Evaluation {
  explicit Evaluation(delaunay* d) : work(delaunaywork_create(d)), nn(nnpi_create(d, work)) {}
  ~Evaluation() {
    nnpi_destroy(nn);
    delaunaywork_destroy(work);
  }
  Evaluation(const Evaluation&) = delete;
  Evaluation& operator=(const Evaluation&) = delete;

  delaunaywork* work;
  nnpi* nn;
};

bool insideHull(const point* p, const std::vector<int>& hullStrict, double qx, double qy);
bool boxClearlyInside(const point* p, const std::vector<int>& hullStrict, double x0, double x1, double y0,
                      double y1);
std::vector<int> strictHull(const point* p, const std::vector<int>& hull);
point nearestOnHull(const point* p, const std::vector<int>& hull, double qx, double qy,
                    SIFunc::SIFuncData::CornerSource* source);

// HoldHull weights of q, as (sample index, weight) in the order of the Sibson weights they come
// from. False where the value is NaN whatever the sample values. inside: q is known to be inside
// the hull (as insideHull would find it).
bool holdWeights(const SIFunc::SIFuncData& data, nnpi* nn, const point& q, std::vector<int>& sites,
                 std::vector<double>& weights, bool inside = false) {
  sites.clear();
  weights.clear();
  if (!std::isfinite(q.x) || !std::isfinite(q.y)) return false;
  // Beyond the hull the value is held at the hull's nearest point: continuous across the hull, and
  // never beyond the range of the sample values.
  const point* p = data.triangulation->points;
  point at = inside || insideHull(p, data.hullStrict, q.x, q.y)
                 ? q
                 : nearestOnHull(p, data.hull, q.x, q.y, nullptr);
  if (!std::isfinite(at.x) || !std::isfinite(at.y)) return false;
  nnpi_calculate_weights(nn, &at);
  const long nv = nn->nvertices;
  if (nv == 0) return false;
  bool corner = false;
  for (long i = 0; i < nv; ++i) {
    if (!std::isfinite(nn->weights[i])) return false;
    corner = corner || nn->vertices[i] < 4;
  }
  for (long i = 0; i < nv; ++i) {
    const int v = nn->vertices[i];
    if (v >= 4 || !corner) {
      sites.push_back(v - 4);
      weights.push_back(nn->weights[i]);
      continue;
    }
    // A corner's weight goes to the samples its value is held from.
    const SIFunc::SIFuncData::CornerSource& c = data.corners[v];
    for (int j = 0; j < c.count; ++j) {
      sites.push_back(c.site[j]);
      weights.push_back(nn->weights[i] * c.weight[j]);
    }
  }
  return true;
}

VectorD evaluate(const SIFunc::SIFuncData& data, const MatrixD& xq, const MatrixD& yq,
                 const MatrixD* vq) {
  delaunay* d = data.triangulation;
  const Eigen::Index n = std::min(xq.size(), yq.size());
  VectorD result(n);
  Evaluation e(d);
  if (vq != nullptr) delaunay_replace_z(d, e.work, vq->data(), static_cast<long>(vq->size()));
  const double* x = xq.data();
  const double* y = yq.data();
  if (data.extension == SIExtension::HoldHull) {
    const double* values = vq != nullptr ? e.work->z : nullptr;
    std::vector<int> sites;
    std::vector<double> weights;
    for (Eigen::Index i = 0; i < n; ++i) {
      if (!holdWeights(data, e.nn, point{x[i], y[i], NAN}, sites, weights)) {
        result[i] = NAN;
        continue;
      }
      // Summed like the Sibson value of the interpolator, so that where no corner takes part the
      // two are the same to the last bit.
      double z = 0.0;
      for (size_t k = 0; k < sites.size(); ++k)
        z = weights[k] * (values != nullptr ? values[4 + sites[k]] : d->points[4 + sites[k]].z) + z;
      result[i] = z;
    }
    return result;
  }
  for (Eigen::Index i = 0; i < n; ++i) {
    point q = {x[i], y[i], NAN};
    nnpi_interpolate_point(e.nn, &q);
    result[i] = std::isnan(q.z) ? delaunay_extrapolate(d, e.nn, &q) : q.z;
  }
  return result;
}

// Queries per block of a weight computation: small enough to balance the threads, large enough
// that each block's search starts near the previous query (raster order). Tiles handed over in
// parts go in runs of rows of at least as many.
constexpr Eigen::Index kBlockQueries = 2048;

// One thread's state for computing the weights of queries: its own search data, plus a slot per
// triangulation point for merging the two Sibson sets of an extrapolation.
class WeightBuilder {
 public:
  // siteIds, when given, maps the triangulation's sample i to the sample number stored in the
  // weights (a tile's samples are a selection of the whole set).
  explicit WeightBuilder(const SIFunc::SIFuncData& data, const int* siteIds = nullptr)
      : data(data), d(data.triangulation), e(d), slot(static_cast<size_t>(d->npoints), 0),
        hold(data.extension == SIExtension::HoldHull), siteIds(siteIds) {}

  // A one-block weight set for callers that apply each block at once and drop it.
  SIWeights scratch;

  void fill(const double* x, const double* y, Eigen::Index first, Eigen::Index count,
            SIWeights::Block& b) {
    b.first = first;
    b.offsets.clear();
    b.sites.clear();
    b.weights.clear();
    b.offsets.push_back(0);
    for (Eigen::Index i = first; i < first + count; ++i) {
      // Runs of queries (neighbours on a grid) whose box is inside the hull spare each query its
      // own test against it.
      if (hold && (i - first) % kInsideRun == 0) runWithin(x, y, i, std::min(first + count, i + kInsideRun));
      query(point{x[i], y[i], NAN}, b);
      if (b.sites.size() > UINT_MAX) throw Exception("SIFunc: too many weights in one block of queries");
      b.offsets.push_back(static_cast<unsigned>(b.sites.size()));
    }
    inside = false;
  }

 private:
  // Sibson weights at p into the interpolator; false where the value would be NaN whatever the
  // sample values (no natural neighbour, or a weight that is not finite).
  bool sibson(point p) {
    nnpi_calculate_weights(e.nn, &p);
    if (e.nn->nvertices == 0) return false;
    for (long i = 0; i < e.nn->nvertices; ++i)
      if (!std::isfinite(e.nn->weights[i])) return false;
    return true;
  }

  // Corners hold 0 and a zero weight adds nothing: neither is stored.
  void push(SIWeights::Block& b, int vertex, double w) {
    if (vertex < 4 || w == 0.0) return;
    b.sites.push_back(siteIds != nullptr ? siteIds[vertex - 4] : vertex - 4);
    b.weights.push_back(w);
  }

  void pushSibson(SIWeights::Block& b) {
    for (long i = 0; i < e.nn->nvertices; ++i) push(b, e.nn->vertices[i], e.nn->weights[i]);
  }

  static void pushNaN(SIWeights::Block& b) {
    b.sites.push_back(0);
    b.weights.push_back(NAN);
  }


 public:
  // The search work data (for tracing the triangles a query depends on).
  delaunaywork* work() { return e.work; }

  // Whether the queries to come lie in the box x0..x1, y0..y1 (bounds included), where that box
  // lies clearly inside the samples' hull: their test against the hull is then spared.
  void queriesWithin(double x0, double x1, double y0, double y1) {
    inside = hold && boxClearlyInside(d->points, data.hullStrict, x0, x1, y0, y1);
  }

 private:
  static constexpr Eigen::Index kInsideRun = 64;

  // queriesWithin the box of the finite queries from..to-1.
  void runWithin(const double* x, const double* y, Eigen::Index from, Eigen::Index to) {
    double x0 = INFINITY, x1 = -INFINITY, y0 = INFINITY, y1 = -INFINITY;
    for (Eigen::Index i = from; i < to; ++i) {
      if (!std::isfinite(x[i]) || !std::isfinite(y[i])) continue;
      x0 = std::min(x0, x[i]);
      x1 = std::max(x1, x[i]);
      y0 = std::min(y0, y[i]);
      y1 = std::max(y1, y[i]);
    }
    queriesWithin(x0, x1, y0, y1);
  }

 public:
  // Mirrors evaluate(): HoldHull's weights; else the Sibson value, else delaunay_extrapolate's
  // r = z0 + (z0 - z1) k, which is z0 alone when r would be NaN for every value set (z1 missing or
  // k not finite).
  void query(const point& q, SIWeights::Block& b) {
    if (hold) {
      if (!holdWeights(data, e.nn, q, v0, w0, inside)) {
        pushNaN(b);
        return;
      }
      for (size_t i = 0; i < v0.size(); ++i) push(b, v0[i] + 4, w0[i]);
      return;
    }
    if (sibson(q)) {
      pushSibson(b);
      return;
    }
    point base;
    if (!delaunay_extrapolate_base(d, &q, &base) || !sibson(base)) {
      pushNaN(b);
      return;
    }
    v0.assign(e.nn->vertices, e.nn->vertices + e.nn->nvertices);
    w0.assign(e.nn->weights, e.nn->weights + e.nn->nvertices);
    const point inner = delaunay_extrapolate_inner(base, q);
    const double k = hypot(base.x - q.x, base.y - q.y) / hypot(base.x - inner.x, base.y - inner.y);
    if (!std::isfinite(k) || !sibson(inner)) {
      for (size_t i = 0; i < v0.size(); ++i) push(b, v0[i], w0[i]);
      return;
    }
    merged.clear();
    mergedW.clear();
    for (size_t i = 0; i < v0.size(); ++i) {
      slot[static_cast<size_t>(v0[i])] = static_cast<int>(merged.size()) + 1;
      merged.push_back(v0[i]);
      mergedW.push_back((1.0 + k) * w0[i]);
    }
    for (long i = 0; i < e.nn->nvertices; ++i) {
      const int v = e.nn->vertices[i];
      const double w = -k * e.nn->weights[i];
      int& s = slot[static_cast<size_t>(v)];
      if (s > 0) {
        mergedW[static_cast<size_t>(s - 1)] += w;
      } else {
        s = static_cast<int>(merged.size()) + 1;
        merged.push_back(v);
        mergedW.push_back(w);
      }
    }
    for (size_t i = 0; i < merged.size(); ++i) {
      slot[static_cast<size_t>(merged[i])] = 0;
      push(b, merged[i], mergedW[i]);
    }
  }

 private:
  const SIFunc::SIFuncData& data;
  delaunay* d;
  Evaluation e;
  std::vector<int> slot;
  bool hold;
  std::vector<int> v0, merged;
  std::vector<double> w0, mergedW;
  const int* siteIds;
  bool inside = false;
};

// Runs body(*state, i) for every i in [0, n), spread dynamically over the OpenMP threads, each
// thread with its own state from make() (a std::unique_ptr); after its share every thread hands
// its state to done(state pointer), one thread at a time, null where make() failed. An exception
// may not leave an omp for (the run time terminates), and a thread that skips the loop leaves the
// others waiting at its barrier: so every thread enters the loop, each iteration catches its own
// failure, and after the first one (also of a thread whose state could not be made) the remaining
// items are skipped. The first exception is rethrown once all threads are past the region.
template <typename Make, typename Body, typename Done>
void parallelEach(Eigen::Index n, Make make, Body body, Done done) {
  std::exception_ptr failure;
  std::atomic<bool> failed{false};
  auto record = [&] {
#pragma omp critical(SIWeightsFailure)
    if (!failure) failure = std::current_exception();
    failed.store(true, std::memory_order_relaxed);
  };
#pragma omp parallel if (n > 1)
  {
    decltype(make()) state;
    try {
      state = make();
    } catch (...) {
      record();
    }
#pragma omp for schedule(dynamic)
    for (Eigen::Index i = 0; i < n; ++i) {
      if (!state || failed.load(std::memory_order_relaxed)) continue;
      try {
        body(*state, i);
      } catch (...) {
        record();
      }
    }
#pragma omp critical(SIWeightsFailure)
    done(state.get());
  }
  if (failure) std::rethrow_exception(failure);
}

// Runs body(builder, block index, queries in the block) for every block of n queries, each thread
// with its own builder.
template <typename Body>
void forEachBlock(const SIFunc::SIFuncData& d, Eigen::Index n, Body body) {
  parallelEach(
      (n + kBlockQueries - 1) / kBlockQueries, [&] { return std::make_unique<WeightBuilder>(d); },
      [&](WeightBuilder& builder, Eigen::Index bi) {
        body(builder, bi, std::min(kBlockQueries, n - bi * kBlockQueries));
      },
      [](WeightBuilder*) {});
}

// An axis-parallel rectangle [v[0], v[1]] x [v[2], v[3]] (bounds may be infinite).
struct Rect {
  double v[4];
};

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

// The sample positions bucketed in square cells, for finding the samples of a region without
// looking at all of them.
class SiteIndex {
 public:
  SiteIndex(const double* x, const double* y, long n, const double bounds[4])
      : x(x), y(y), x0(bounds[0]), y0(bounds[2]), x1(bounds[1]), y1(bounds[3]) {
    const double w = x1 - x0, h = y1 - y0;
    // About four samples a cell, at most 65536 cells a side.
    side = std::sqrt(std::max(w, 1e-300) * std::max(h, 1e-300) * 4.0 / static_cast<double>(std::max(n, 1L)));
    side = std::max({side, w / 65536.0, h / 65536.0, 1e-300});
    nx = std::min(65536L, static_cast<long>(w / side) + 1);
    ny = std::min(65536L, static_cast<long>(h / side) + 1);
    while (static_cast<double>(nx) * static_cast<double>(ny) > 4.0 * static_cast<double>(n) + 16.0) {
      side *= 1.5;
      nx = std::min(65536L, static_cast<long>(w / side) + 1);
      ny = std::min(65536L, static_cast<long>(h / side) + 1);
    }
    // The buckets hold their samples in sample order: the samples are cut into contiguous shares,
    // each share counts its samples per cell, and a share's samples of a cell come after those of
    // the shares before it. Every step runs on a thread a share; the shares are few, as each holds
    // a count for every cell (together at most two per sample).
    const size_t cells = static_cast<size_t>(nx) * static_cast<size_t>(ny);
    const long shares =
        n > 65536 ? std::min<long>({8L, static_cast<long>(shortLoopThreads()),
                                    std::max(1L, static_cast<long>(2 * static_cast<size_t>(n) / cells))})
                  : 1;
    // Not zeroed: every share fills its parts on its own thread (zeroing them first would be a
    // serial pass over as much memory as the samples' positions).
    const std::unique_ptr<long[]> cell(new long[static_cast<size_t>(n)]);  // -1: not finite
    const std::unique_ptr<long[]> slot(new long[static_cast<size_t>(shares) * cells]);
    const std::unique_ptr<double[]> edges(new double[static_cast<size_t>(shares) * 2 * static_cast<size_t>(nx + ny)]);
    auto shareBegin = [&](long k) { return n * k / shares; };
#pragma omp parallel for num_threads(static_cast<int>(shares)) schedule(static, 1) if (shares > 1)
    for (long k = 0; k < shares; ++k) {
      long* count = slot.get() + static_cast<size_t>(k) * cells;
      std::fill(count, count + cells, 0L);
      // The outline of the share's samples seen from each side: per row of cells the smallest and
      // the largest x, per column the smallest and the largest y.
      double* e = edges.get() + static_cast<size_t>(k) * 2 * static_cast<size_t>(nx + ny);
      double* e0 = e;
      double* e1 = e0 + ny;
      double* e2 = e1 + ny;
      double* e3 = e2 + nx;
      std::fill(e0, e0 + ny, INFINITY);
      std::fill(e1, e1 + ny, -INFINITY);
      std::fill(e2, e2 + nx, INFINITY);
      std::fill(e3, e3 + nx, -INFINITY);
      for (long i = shareBegin(k); i < shareBegin(k + 1); ++i) {
        if (!std::isfinite(x[i]) || !std::isfinite(y[i])) {
          cell[static_cast<size_t>(i)] = -1;
          continue;
        }
        const long cx = clampX(x[i]), cy = clampY(y[i]);
        const size_t c = static_cast<size_t>(cx) * static_cast<size_t>(ny) + static_cast<size_t>(cy);
        cell[static_cast<size_t>(i)] = static_cast<long>(c);
        ++count[c];
        e0[cy] = std::min(e0[cy], x[i]);
        e1[cy] = std::max(e1[cy], x[i]);
        e2[cx] = std::min(e2[cx], y[i]);
        e3[cx] = std::max(e3[cx], y[i]);
      }
    }
    // Counts become first slots: cell by cell, share by share. The cells go in as many blocks as
    // there are shares, one a thread; each block's total first, then its slots from the totals of
    // the blocks before it.
    start.assign(cells + 1, 0);
    std::vector<long> blockStart(static_cast<size_t>(shares) + 1, 0);
    auto cellBegin = [&](long b) {
      return b == shares ? cells : cells / static_cast<size_t>(shares) * static_cast<size_t>(b);
    };
#pragma omp parallel for num_threads(static_cast<int>(shares)) schedule(static, 1) if (shares > 1)
    for (long b = 0; b < shares; ++b) {
      long total = 0;
      for (size_t c = cellBegin(b); c < cellBegin(b + 1); ++c)
        for (long k = 0; k < shares; ++k) total += slot[static_cast<size_t>(k) * cells + c];
      blockStart[static_cast<size_t>(b) + 1] = total;
    }
    for (long b = 0; b < shares; ++b) blockStart[static_cast<size_t>(b) + 1] += blockStart[static_cast<size_t>(b)];
#pragma omp parallel for num_threads(static_cast<int>(shares)) schedule(static, 1) if (shares > 1)
    for (long b = 0; b < shares; ++b) {
      long next = blockStart[static_cast<size_t>(b)];
      for (size_t c = cellBegin(b); c < cellBegin(b + 1); ++c) {
        start[c] = next;
        for (long k = 0; k < shares; ++k) {
          long& v = slot[static_cast<size_t>(k) * cells + c];
          const long here = v;
          v = next;
          next += here;
        }
      }
    }
    start[cells] = blockStart[static_cast<size_t>(shares)];
    ids.resize(static_cast<size_t>(start[cells]));
#pragma omp parallel for num_threads(static_cast<int>(shares)) schedule(static, 1) if (shares > 1)
    for (long k = 0; k < shares; ++k) {
      long* next = slot.get() + static_cast<size_t>(k) * cells;
      for (long i = shareBegin(k); i < shareBegin(k + 1); ++i)
        if (cell[static_cast<size_t>(i)] >= 0)
          ids[static_cast<size_t>(next[static_cast<size_t>(cell[static_cast<size_t>(i)])]++)] = static_cast<int>(i);
    }
    // The whole outline: the shares' outlines merged.
    edge[0].assign(static_cast<size_t>(ny), INFINITY);
    edge[1].assign(static_cast<size_t>(ny), -INFINITY);
    edge[2].assign(static_cast<size_t>(nx), INFINITY);
    edge[3].assign(static_cast<size_t>(nx), -INFINITY);
    for (long k = 0; k < shares; ++k) {
      const double* e = edges.get() + static_cast<size_t>(k) * 2 * static_cast<size_t>(nx + ny);
      for (long c = 0; c < ny; ++c) {
        edge[0][static_cast<size_t>(c)] = std::min(edge[0][static_cast<size_t>(c)], e[c]);
        edge[1][static_cast<size_t>(c)] = std::max(edge[1][static_cast<size_t>(c)], e[ny + c]);
      }
      for (long c = 0; c < nx; ++c) {
        edge[2][static_cast<size_t>(c)] = std::min(edge[2][static_cast<size_t>(c)], e[2 * ny + c]);
        edge[3][static_cast<size_t>(c)] = std::max(edge[3][static_cast<size_t>(c)], e[2 * ny + nx + c]);
      }
    }
  }

  // The outline's point furthest inwards on one side (the largest of the low-x outline, ...)
  // over the rows (sides 0, 1: y in [lo, hi]) or columns (sides 2, 3: x in [lo, hi]) of cells.
  double innermost(int side, double lo, double hi) const {
    const bool alongY = side < 2;
    const long a = (alongY ? clampY(lo) : clampX(lo)) - 1, b = (alongY ? clampY(hi) : clampX(hi)) + 1;
    const std::vector<double>& e = edge[side];
    double v = side % 2 == 0 ? -INFINITY : INFINITY;
    for (long c = std::max(a, 0L); c <= std::min(b, static_cast<long>(e.size()) - 1); ++c) {
      const double o = e[static_cast<size_t>(c)];
      if (std::isfinite(o)) v = side % 2 == 0 ? std::max(v, o) : std::min(v, o);
    }
    return v;
  }

  // The band of samples within depth of the outline on one side (0: low x, 1: high x, 2: low y,
  // 3: high y): those whose coordinate across that side is within depth of the outermost sample
  // of their row (sides 0, 1) or column (2, 3) of cells or of the rows or columns next to it.
  bool inBand(int side, double depth, double px, double py) const {
    const bool alongY = side < 2;  // sides 0 and 1 are outlined per row of cells (along y)
    const long c = alongY ? clampY(py) : clampX(px);
    const double v = alongY ? px : py;
    return side % 2 == 0 ? v <= bandLimit(side, c) + depth : v >= bandLimit(side, c) - depth;
  }

  // Every sample of a band, once.
  template <typename F>
  void forEachInBand(int side, double depth, F f) const {
    const bool alongY = side < 2;
    const long count = alongY ? ny : nx;
    for (long c = 0; c < count; ++c) {
      const double limit = side % 2 == 0 ? bandLimit(side, c) + depth : bandLimit(side, c) - depth;
      if (!std::isfinite(limit)) continue;
      // Cells across the band: those that can hold a coordinate on the band's side of limit.
      const long other = alongY ? nx : ny;
      const long k = alongY ? clampX(limit) : clampY(limit);
      const long from = side % 2 == 0 ? 0 : std::max(k - 1, 0L);
      const long to = side % 2 == 0 ? std::min(k + 1, other - 1) : other - 1;
      for (long o = from; o <= to; ++o) {
        const long cell = alongY ? o * ny + c : c * ny + o;
        for (long j = start[static_cast<size_t>(cell)]; j < start[static_cast<size_t>(cell) + 1]; ++j) {
          const int id = ids[static_cast<size_t>(j)];
          if (inBand(side, depth, x[id], y[id])) f(id);
        }
      }
    }
  }

  // A cell (by its rectangle, with a rounding margin) wholly inside a band.
  bool cellInBand(int side, double depth, long cx, long cy, double lx, double hx, double ly, double hy) const {
    switch (side) {
      case 0: return hx <= bandLimit(0, cy) + depth;
      case 1: return lx >= bandLimit(1, cy) - depth;
      case 2: return hy <= bandLimit(2, cx) + depth;
      default: return ly >= bandLimit(3, cx) - depth;
    }
  }

  // f(id) for every finite sample in [ax, bx] x [ay, by], and possibly a few near it, until f
  // returns false (then false). A cell that lies wholly inside one of the nskip rectangles skip
  // (with a rounding margin) is passed over.
  template <typename F>
  bool forEach(double ax, double bx, double ay, double by, const std::vector<Rect>* skip,
               F f) const {
    return forEach(ax, bx, ay, by, skip, [](long, long, double, double, double, double) { return false; }, f);
  }
  template <typename Skip, typename F>
  bool forEach(double ax, double bx, double ay, double by, const std::vector<Rect>* skip,
               Skip skipCell, F f) const {
    const long cx0 = clampX(ax) - 1, cx1 = clampX(bx) + 1, cy0 = clampY(ay) - 1, cy1 = clampY(by) + 1;
    for (long cx = std::max(cx0, 0L); cx <= std::min(cx1, nx - 1); ++cx) {
      for (long cy = std::max(cy0, 0L); cy <= std::min(cy1, ny - 1); ++cy) {
        bool inside = false;
        for (size_t r = 0; skip != nullptr && r < skip->size() && !inside; ++r) {
          const double m = side * 1e-6;
          const double lx = cx == 0 ? -INFINITY : x0 + static_cast<double>(cx) * side - m;
          const double hx = cx == nx - 1 ? INFINITY : x0 + static_cast<double>(cx + 1) * side + m;
          const double ly = cy == 0 ? -INFINITY : y0 + static_cast<double>(cy) * side - m;
          const double hy = cy == ny - 1 ? INFINITY : y0 + static_cast<double>(cy + 1) * side + m;
          const double* q = (*skip)[r].v;
          inside = lx >= q[0] && hx <= q[1] && ly >= q[2] && hy <= q[3];
        }
        if (!inside && skip != nullptr) {
          const double m = side * 1e-6;
          inside = skipCell(cx, cy, x0 + static_cast<double>(cx) * side - m,
                            x0 + static_cast<double>(cx + 1) * side + m,
                            y0 + static_cast<double>(cy) * side - m,
                            y0 + static_cast<double>(cy + 1) * side + m);
        }
        if (inside) continue;
        const long c = cx * ny + cy;
        for (long k = start[static_cast<size_t>(c)]; k < start[static_cast<size_t>(c) + 1]; ++k)
          if (!f(ids[static_cast<size_t>(k)])) return false;
      }
    }
    return true;
  }

  const double* x;
  const double* y;

 private:
  long clampX(double v) const { return clampCell((v - x0) / side, nx); }
  long clampY(double v) const { return clampCell((v - y0) / side, ny); }
  static long clampCell(double c, long n) {
    if (!(c >= 0.0)) return 0;
    if (c >= static_cast<double>(n - 1)) return n - 1;
    return static_cast<long>(c);
  }

  // The outline at row or column c, from it and its neighbours with samples, taken on the inner
  // side (so the band is, if anything, deeper); infinite beyond the samples (no band there).
  double bandLimit(int side, long c) const {
    const std::vector<double>& e = edge[side];
    const long count = static_cast<long>(e.size());
    double limit = side % 2 == 0 ? -INFINITY : INFINITY;
    bool any = false;
    for (long k = std::max(c - 1, 0L); k <= std::min(c + 1, count - 1); ++k) {
      if (!std::isfinite(e[static_cast<size_t>(k)])) continue;
      limit = any ? (side % 2 == 0 ? std::max(limit, e[static_cast<size_t>(k)])
                                   : std::min(limit, e[static_cast<size_t>(k)]))
                  : e[static_cast<size_t>(k)];
      any = true;
    }
    return any ? limit : (side % 2 == 0 ? -INFINITY : INFINITY);
  }

  std::vector<double> edge[4];

  double x0, y0, x1, y1;
  double side = 1.0;
  long nx = 1, ny = 1;
  std::vector<long> start;
  std::vector<int> ids;
};

// Interpolant data over a triangulation that stays its owner's.
struct BorrowedData {
  explicit BorrowedData(delaunay* d) { data.triangulation = d; }
  ~BorrowedData() { data.triangulation = nullptr; }
  BorrowedData(const BorrowedData&) = delete;
  BorrowedData& operator=(const BorrowedData&) = delete;
  SIFunc::SIFuncData data;
};

// HoldHull for tiles: the hull of all the samples and the corner sites' sources, as the
// interpolant over all of them finds them (point ids: 4 + sample index).
struct GlobalHull {
  bool hold = false;
  std::vector<int> hull, hullStrict;
  std::vector<int> samples;  // the hull's sample numbers, ascending
  SIFunc::SIFuncData::CornerSource corners[4];
};

// Orders point ids by x, then y, then id: the order the hull's monotone chain walks them in. The
// order is total, so a parallel sort (for the whole set's million samples, by far the largest part
// of finding its hull) gives the same sequence on any number of threads.
void sortByPosition(const point* p, std::vector<int>& ids) {
  auto before = [p](int a, int b) {
    return p[a].x < p[b].x || (p[a].x == p[b].x && (p[a].y < p[b].y || (p[a].y == p[b].y && a < b)));
  };
  if (ids.size() >= 65536)
    __gnu_parallel::sort(ids.begin(), ids.end(), before);
  else
    std::sort(ids.begin(), ids.end(), before);
}

// The convex hull of points ids sorted by sortByPosition, none repeated, collinear points kept,
// counter-clockwise (fewer than 3 ids are returned as they are).
std::vector<int> hullOfSorted(const point* p, const std::vector<int>& cand) {
  if (cand.size() < 3) return cand;
  auto cross = [p](int o, int a, int b) {
    return (p[a].x - p[o].x) * (p[b].y - p[o].y) - (p[a].y - p[o].y) * (p[b].x - p[o].x);
  };
  std::vector<int> h(2 * cand.size());
  size_t k = 0;
  for (size_t i = 0; i < cand.size(); ++i) {
    while (k >= 2 && cross(h[k - 2], h[k - 1], cand[i]) < 0) --k;
    h[k++] = cand[i];
  }
  for (size_t i = cand.size() - 1, t = k + 1; i > 0; --i) {
    while (k >= t && cross(h[k - 2], h[k - 1], cand[i - 1]) < 0) --k;
    h[k++] = cand[i - 1];
  }
  h.resize(k - 1);
  return h;
}

// The finite samples that may lie on their convex hull, as point ids (4 + sample index), in no
// particular order. Samples clearly inside the polygon of the extreme samples in eight directions
// cannot (Akl and Toussaint's filter): on a warped pixel grid that leaves the few thousand samples
// near its outline to be sorted instead of all of them. "Clearly" is by a margin far above the
// rounding of the hull's own turn tests, so the hull comes out as from every sample.
std::vector<int> hullCandidates(const double* px, const double* py, long n) {
  // Directions in counter-clockwise order: -y, (1,-1), x, (1,1), y, (-1,1), -x, (-1,-1).
  constexpr int kDirs = 8;
  const double dx[kDirs] = {0, 1, 1, 1, 0, -1, -1, -1};
  const double dy[kDirs] = {-1, -1, 0, 1, 1, 1, 0, -1};
  // The first sample of greatest value in each direction: the samples in contiguous shares, each
  // share's first greatest found on a thread, the shares then taken in order, so that the pick is
  // that of one pass in sample order.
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
        const double v = dx[k] * px[i] + dy[k] * py[i];
        if (v > e.value[k]) {
          e.value[k] = v;
          e.at[k] = i;
        }
      }
    }
  }
  long best[kDirs];
  double bestValue[kDirs];
  for (int k = 0; k < kDirs; ++k) {
    best[k] = -1;
    bestValue[k] = -INFINITY;
    for (const Extremes& e : share)
      if (e.value[k] > bestValue[k]) {
        bestValue[k] = e.value[k];
        best[k] = e.at[k];
      }
  }
  std::vector<long> poly;
  for (int k = 0; k < kDirs; ++k) {
    if (best[k] < 0) continue;
    const long i = best[k];
    if (!poly.empty() && px[poly.back()] == px[i] && py[poly.back()] == py[i]) continue;
    if (!poly.empty() && px[poly.front()] == px[i] && py[poly.front()] == py[i]) continue;
    poly.push_back(i);
  }
  const size_t m = poly.size();
  std::vector<int> cand;
  // Each edge of the polygon: its start and its direction.
  struct Edge {
    double ax, ay, dx, dy;
  };
  Edge edges[kDirs];
  for (size_t e = 0; e < m; ++e) {
    const long a = poly[e], b = poly[(e + 1) % m];
    edges[e] = Edge{px[a], py[a], px[b] - px[a], py[b] - py[a]};
  }
  auto clearlyInside = [&](double qx, double qy) {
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
  };
#pragma omp parallel num_threads(shortLoopThreads()) if (n > 65536)
  {
    std::vector<int> mine;
#pragma omp for schedule(dynamic, 16384) nowait
    for (long i = 0; i < n; ++i)
      if (std::isfinite(px[i]) && std::isfinite(py[i]) && !clearlyInside(px[i], py[i]))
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

// One tile of a grid weight computation: its queries (rows i0..i1-1, columns j0..j1-1 of the
// grid) and the selection rectangle of its samples.
class TileWeights {
 public:
  TileWeights(const SiteIndex& index, const double bounds[4], Eigen::Index rows, Eigen::Index cols,
              const GlobalHull& hull)
      : index(index), bounds(bounds), rows(rows), cols(cols), global(hull) {}

  // Fills b with the weights of the tile; margin is the width of the band of samples around the
  // tile's queries (infinite: every sample). Returns false when a query depended on a triangle
  // that the whole set's triangulation need not have; b is then incomplete.
  bool compute(Eigen::Index i0, Eigen::Index i1, Eigen::Index j0, Eigen::Index j1, double margin,
               SIWeights::Block& b, long& duplicates, bool& whole,
               const std::function<void(long, SIWeights::Block&)>* partUse = nullptr, long tileNo = 0,
               Eigen::Index partQueries = 0) {
    // The samples around the tile's queries; and, for a tile on an edge of the grid, the band of
    // samples along that whole edge of the set: a query beyond the samples' hull takes its value
    // from the long thin triangles between a corner point and the samples along the edge.
    sel.clear();
    failedBoxes.clear();
    addRect(i0 == 0 ? -INFINITY : static_cast<double>(i0) - margin,
            i1 == rows ? INFINITY : static_cast<double>(i1 - 1) + margin,
            j0 == 0 ? -INFINITY : static_cast<double>(j0) - margin,
            j1 == cols ? INFINITY : static_cast<double>(j1 - 1) + margin);
    whole = sel[0].v[0] <= bounds[0] && sel[0].v[1] >= bounds[1] && sel[0].v[2] <= bounds[2] &&
            sel[0].v[3] >= bounds[3];
    nbands = 0;
    bandDepth = margin;
    if (!whole) {
      // Every tile that reaches beyond the innermost point of an outline, not only the tiles on
      // the grid's edges: the samples may stop well short of the grid's edge.
      const double xa = static_cast<double>(i0) - margin, xb = static_cast<double>(i1 - 1) + margin;
      const double ya = static_cast<double>(j0) - margin, yb = static_cast<double>(j1 - 1) + margin;
      if (i0 == 0 || xa <= index.innermost(0, ya, yb)) bands[nbands++] = 0;
      if (i1 == rows || xb >= index.innermost(1, ya, yb)) bands[nbands++] = 1;
      if (j0 == 0 || ya <= index.innermost(2, xa, xb)) bands[nbands++] = 2;
      if (j1 == cols || yb >= index.innermost(3, xa, xb)) bands[nbands++] = 3;
      sel.insert(sel.end(), extra.begin(), extra.end());
    }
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
    std::unique_ptr<delaunay, void (*)(delaunay*)> d(
        delaunay_build_within(static_cast<long>(samples.size()), samples.data(), bounds[0], bounds[1],
                              bounds[2], bounds[3]),
        delaunay_destroy);
    BorrowedData borrowed(d.get());
    if (global.hold) {
      // The whole set's hull and corner sources, in the tile's own numbering.
      auto local = [&](int sample) {
        return static_cast<int>(std::lower_bound(siteIds.begin(), siteIds.end(), sample) - siteIds.begin());
      };
      SIFunc::SIFuncData& t = borrowed.data;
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
    WeightBuilder builder(borrowed.data, siteIds.data());
    builder.queriesWithin(static_cast<double>(i0), static_cast<double>(i1 - 1), static_cast<double>(j0),
                          static_cast<double>(j1 - 1));
    std::unique_ptr<istack, void (*)(istack*)> trace(whole ? nullptr : istack_create(), istack_destroy);
    builder.work()->trace = trace.get();
    verdict.assign(static_cast<size_t>(std::max(d->ntriangles, 0L)), 0);

    b.first = i0 * cols + j0;
    b.width = j1 - j0;
    b.stride = cols;
    b.offsets.clear();
    b.sites.clear();
    b.weights.clear();
    b.offsets.push_back(0);
    for (Eigen::Index i = i0; i < i1; ++i) {
      for (Eigen::Index j = j0; j < j1; ++j) {
        builder.query(point{static_cast<double>(i), static_cast<double>(j), NAN}, b);
        if (b.sites.size() > UINT_MAX) throw Exception("SIFunc: too many weights in one tile of queries");
        b.offsets.push_back(static_cast<unsigned>(b.sites.size()));
        if (!whole) {
          certified(d.get(), trace.get());
          istack_reset(trace.get());
        }
      }
      // Whole rows of the tile handed over as they are done, so that a tile of queries with
      // hundreds of neighbours each (beyond the samples' hull) is never held whole.
      if (partUse != nullptr && i + 1 < i1 &&
          static_cast<Eigen::Index>(b.offsets.size()) - 1 >= partQueries) {
        (*partUse)(tileNo, b);
        b.first = (i + 1) * cols + j0;
        b.offsets.clear();
        b.sites.clear();
        b.weights.clear();
        b.offsets.push_back(0);
      }
    }
    builder.work()->trace = nullptr;
    if (!failedBoxes.empty()) {
      addExtras();
      return false;
    }
    // Refused duplicates: each counted by the one tile whose share of the plane holds it.
    for (size_t k = 0; k < siteIds.size(); ++k) {
      const double px = samples[k].x, py = samples[k].y;
      if (d->n_point_triangles == nullptr || d->n_point_triangles[4 + k] == 0) {
        const bool mine = (i0 == 0 || px >= static_cast<double>(i0) - 0.5) &&
                          (i1 == rows || px < static_cast<double>(i1) - 0.5) &&
                          (j0 == 0 || py >= static_cast<double>(j0) - 0.5) &&
                          (j1 == cols || py < static_cast<double>(j1) - 0.5);
        if (mine) ++duplicates;
      }
    }
    return true;
  }

  // A new tile: no rectangles from the last one's failures.
  void start() { extra.clear(); }
  // The samples the last pass triangulated.
  long sampleCount() const { return static_cast<long>(samples.size()); }

 private:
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
    const double ax = box.v[0], bx = box.v[1], ay = box.v[2], by = box.v[3];
    for (const Rect& k : sel)
      if (ax >= k.v[0] && bx <= k.v[1] && ay >= k.v[2] && by <= k.v[3]) return true;
    const double r2 = r * r;
    auto cellInBands = [&](long cx, long cy, double lx, double hx, double ly, double hy) {
      for (int k = 0; k < nbands; ++k)
        if (index.cellInBand(bands[k], bandDepth, cx, cy, lx, hx, ly, hy)) return true;
      return false;
    };
    // The distance first: a circle's box (a long lens along an edge for a triangle with a corner
    // point) holds far more samples than the circle does.
    return index.forEach(ax, bx, ay, by, &sel, cellInBands, [&](int id) {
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

delaunay* triangulate(const MatrixD& x, const MatrixD& y, const double* v, Eigen::Index nv) {
  const Eigen::Index n = std::min({x.size(), y.size(), nv});
  if (n == 0) throw Exception("scatteredInterpolant: no samples");
  std::vector<point> samples(static_cast<size_t>(n));
  const double* px = x.data();
  const double* py = y.data();
  bool anyFinite = false;
  for (Eigen::Index i = 0; i < n; ++i) {
    samples[static_cast<size_t>(i)] = point{px[i], py[i], v[i]};
    anyFinite = anyFinite || (std::isfinite(px[i]) && std::isfinite(py[i]));
  }
  if (!anyFinite) throw Exception("scatteredInterpolant: no sample has finite coordinates");
  return delaunay_build(static_cast<long>(n), samples.data(), 0, nullptr, 0, nullptr);
}

// The samples on the convex hull are among those that share a triangle with a corner site (a
// triangle of three samples lies inside their hull, so the triangles around a hull sample that reach
// outside it have a corner). Their hull, with collinear samples kept, counter-clockwise.
std::vector<int> sampleHull(const delaunay* d) {
  std::vector<int> cand;
  for (int k = 0; k < 4; ++k) {
    if (d->point_triangles == nullptr || d->point_triangles[k] == nullptr) continue;
    for (int i = 0; i < d->n_point_triangles[k]; ++i) {
      const long* v = d->triangles[d->point_triangles[k][i]].vids;
      for (int j = 0; j < 3; ++j)
        if (v[j] >= 4) cand.push_back(static_cast<int>(v[j]));
    }
  }
  const point* p = d->points;
  sortByPosition(p, cand);
  cand.erase(std::unique(cand.begin(), cand.end()), cand.end());
  return hullOfSorted(p, cand);
}

// The point of the samples' hull (ids into p, as sampleHull gives it) nearest to q, and the
// samples a value held there comes from (ids less 4): on a hull edge the linear interpolation
// between its two samples, at a hull sample that sample alone.
point nearestOnHull(const point* p, const std::vector<int>& hull, double qx, double qy,
                    SIFunc::SIFuncData::CornerSource* source) {
  point best = {NAN, NAN, NAN};
  double bestDist = INFINITY;
  // The square of the best distance, to pass over the edges clearly farther without the cost of
  // hypot: a square more than its rounding above the best's is of a point whose hypot is larger
  // too, so the point chosen is the same as when every edge's hypot is compared. Squares below the
  // normal range carry no such bound on their rounding and decide nothing.
  double bestSquare = INFINITY;
  constexpr double kClearlyFarther = 1.0 + 1e-10;
  for (size_t i = 0; i < hull.size(); ++i) {
    const int a = hull[i], b = hull[(i + 1) % hull.size()];
    const double ex = p[b].x - p[a].x, ey = p[b].y - p[a].y;
    const double len2 = ex * ex + ey * ey;
    double t = len2 > 0.0 ? ((qx - p[a].x) * ex + (qy - p[a].y) * ey) / len2 : 0.0;
    t = std::min(1.0, std::max(0.0, t));
    // The ends exactly at their samples: a query there takes the sample's value.
    const point at = t == 0.0 ? p[a] : (t == 1.0 ? p[b] : point{p[a].x + t * ex, p[a].y + t * ey, NAN});
    const double dx = at.x - qx, dy = at.y - qy;
    const double square = dx * dx + dy * dy;
    if (bestSquare >= DBL_MIN && square > bestSquare * kClearlyFarther) continue;
    const double dist = std::hypot(dx, dy);
    if (!(dist < bestDist)) continue;
    bestDist = dist;
    bestSquare = square;
    best = at;
    if (source == nullptr) continue;
    if (t == 0.0 || t == 1.0) {
      *source = SIFunc::SIFuncData::CornerSource{1, {(t == 0.0 ? a : b) - 4, 0}, {1.0, 0.0}};
    } else {
      *source = SIFunc::SIFuncData::CornerSource{2, {a - 4, b - 4}, {1.0 - t, t}};
    }
  }
  return best;
}

// Strictly convex hull (collinear samples dropped) for the inside test.
std::vector<int> strictHull(const point* p, const std::vector<int>& hull) {
  std::vector<int> h;
  const size_t m = hull.size();
  for (size_t i = 0; i < m && m >= 3; ++i) {
    const point& a = p[hull[(i + m - 1) % m]];
    const point& b = p[hull[i]];
    const point& c = p[hull[(i + 1) % m]];
    if ((b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x) > 0) h.push_back(hull[i]);
  }
  return h;
}

// Each corner site takes the value held from the hull at the hull's point nearest to it, instead of
// 0: near the hull the Sibson values then blend with values of the field, not with zeros.
void holdCorners(SIFunc::SIFuncData& data) {
  data.hull = sampleHull(data.triangulation);
  data.hullStrict = strictHull(data.triangulation->points, data.hull);
  for (int k = 0; k < 4; ++k) {
    const point& q = data.triangulation->points[k];
    data.corners[k] = SIFunc::SIFuncData::CornerSource();
    nearestOnHull(data.triangulation->points, data.hull, q.x, q.y, &data.corners[k]);
  }
}

// Whether every point of the box x0..x1, y0..y1 lies inside the convex hull h (strictly convex,
// counter-clockwise) so far from each edge's line that insideHull finds it inside: its turn tests
// against the hull's edges, whatever point of the edge's line they start from, round by far less
// than the margin (a billionth of the coordinates' size for an edge of unit length). A turn test is
// linear in the point: over the box it is least at a corner.
bool boxClearlyInside(const point* p, const std::vector<int>& h, double x0, double x1, double y0,
                      double y1) {
  const size_t m = h.size();
  if (m < 3 || !(x0 <= x1) || !(y0 <= y1)) return false;
  double size = std::max({std::fabs(x0), std::fabs(x1), std::fabs(y0), std::fabs(y1)});
  for (int id : h) size = std::max({size, std::fabs(p[id].x), std::fabs(p[id].y)});
  if (!std::isfinite(size)) return false;
  const double cx[4] = {x0, x1, x1, x0}, cy[4] = {y0, y0, y1, y1};
  for (size_t i = 0; i < m; ++i) {
    const point& a = p[h[i]];
    const point& b = p[h[(i + 1) % m]];
    const double ex = b.x - a.x, ey = b.y - a.y;
    const double margin = 1e-9 * (std::fabs(ex) + std::fabs(ey)) * size;
    for (int k = 0; k < 4; ++k)
      if (!(ex * (cy[k] - a.y) - ey * (cx[k] - a.x) > margin)) return false;
  }
  return true;
}

// Whether q lies in the samples' convex hull h (ids into p, strictly convex as strictHull gives
// it; boundary included): a binary search over the fan of the hull from its first vertex. A hull of
// fewer than three corners holds no point.
bool insideHull(const point* p, const std::vector<int>& h, double qx, double qy) {
  const size_t m = h.size();
  if (m < 3) return false;
  auto cross = [&](int o, int a) {
    return (p[a].x - p[o].x) * (qy - p[o].y) - (p[a].y - p[o].y) * (qx - p[o].x);
  };
  const int o = h[0];
  if (cross(o, h[1]) < 0 || cross(o, h[m - 1]) > 0) return false;
  size_t l = 1, r = m - 1;
  while (r - l > 1) {
    const size_t mid = (l + r) / 2;
    if (cross(o, h[mid]) >= 0) l = mid; else r = mid;
  }
  return cross(h[l], h[l + 1]) >= 0;
}

}  // namespace

SIFunc::SIFuncData::SIFuncData() : triangulation(nullptr), work(nullptr), interpolator(nullptr) {}

SIFunc::SIFuncData::~SIFuncData() {
  if (interpolator != nullptr) nnpi_destroy(interpolator);
  if (triangulation != nullptr) delaunay_destroy(triangulation);
  if (work != nullptr) delaunaywork_destroy(work);
  interpolator = nullptr;
  triangulation = nullptr;
  work = nullptr;
}

SIFunc::SIFunc(SIFuncData* d) : data(d) {}

SIFunc::~SIFunc() {
  delete data;
  data = nullptr;
}

SIFunc::SIFunc(SIFunc&& other) noexcept : data(other.data) { other.data = nullptr; }

SIFunc& SIFunc::operator=(SIFunc&& other) noexcept {
  if (this != &other) {
    delete data;
    data = other.data;
    other.data = nullptr;
  }
  return *this;
}

VectorD SIFunc::operator()(const MatrixD& xq, const MatrixD& yq) const {
  if (data == nullptr || data->triangulation == nullptr) throw Exception("SIFunc: no interpolant");
  return evaluate(*data, xq, yq, nullptr);
}

VectorD SIFunc::operator()(const MatrixD& xq, const MatrixD& yq, const MatrixD& vq) const {
  if (data == nullptr || data->triangulation == nullptr) throw Exception("SIFunc: no interpolant");
  return evaluate(*data, xq, yq, &vq);
}

SIWeights SIFunc::weights(const MatrixD& xq, const MatrixD& yq) const {
  if (data == nullptr || data->triangulation == nullptr) throw Exception("SIFunc: no interpolant");
  const Eigen::Index n = std::min(xq.size(), yq.size());
  SIWeights result;
  result.nq = n;
  result.nsamples = numSamples();
  result.blocks.resize(static_cast<size_t>((n + kBlockQueries - 1) / kBlockQueries));
  const double* x = xq.data();
  const double* y = yq.data();
  forEachBlock(*data, n, [&](WeightBuilder& builder, Eigen::Index bi, Eigen::Index count) {
    SIWeights::Block& b = result.blocks[static_cast<size_t>(bi)];
    builder.fill(x, y, bi * kBlockQueries, count, b);
    // The vectors grew by doubling; give back the slack, which would otherwise stay for the
    // weights' whole life.
    b.sites.shrink_to_fit();
    b.weights.shrink_to_fit();
  });
  return result;
}

namespace {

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

// use gets each tile whole, or (parts) in runs of whole rows of at least that many queries; a
// tile computed again then hands over all its rows again.
void computeTiles(const MatrixD& x, const MatrixD& y, const GridLayout& g,
                  const std::function<void(long, SIWeights::Block&)>& use, GridWeightsReport* report,
                  SIExtension extension, Eigen::Index parts = 0) {
  const Eigen::Index n = std::min(x.size(), y.size());
  if (n == 0) throw Exception("scatteredInterpolant: no samples");
  if (n > INT_MAX - 4) throw Exception("scatteredInterpolant: too many samples");
  // The bounds of the finite samples, found as the untiled triangulation finds them.
  double x0 = DBL_MAX, x1 = -DBL_MAX, y0 = DBL_MAX, y1 = -DBL_MAX;
  const double* px = x.data();
  const double* py = y.data();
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
  double bounds[4] = {x0, x1, y0, y1};
  if (!anyFinite) throw Exception("scatteredInterpolant: no sample has finite coordinates");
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
  // A thread's tile, its counts, and the block its tiles' weights are made in.
  struct Worker {
    Worker(const SiteIndex& index, const double* bounds, const GridLayout& g, const GlobalHull& hull)
        : tile(index, bounds, g.rows, g.cols, hull) {}
    TileWeights tile;
    GridWeightsReport mine;
    SIWeights::Block b;
  };
  parallelEach(
      ntiles, [&] { return std::make_unique<Worker>(index, bounds, g, hull); },
      [&](Worker& w, long t) {
        TileWeights& tile = w.tile;
        GridWeightsReport& mine = w.mine;
        SIWeights::Block& b = w.b;
        const Eigen::Index i0 = (t / g.tilesAcross) * g.tileSide;
        const Eigen::Index j0 = (t % g.tilesAcross) * g.tileSide;
        const Eigen::Index i1 = std::min(g.rows, i0 + g.tileSide);
        const Eigen::Index j1 = std::min(g.cols, j0 + g.tileSide);
        ++mine.tiles;
        // Natural neighbourhoods of evenly spread samples reach a spacing or two (a query's
        // triangles and the ones next to them); where the samples leave holes (a folded or torn
        // warp) the margin grows until every triangle a query uses is one of the whole set's. A
        // wider first margin only adds samples to triangulate: each unit costs about 2 / side of
        // the tile's time, and no tile of a smooth warp is widened at 4.
        double margin = kFirstMargin;
        bool whole = false;
        tile.start();
        for (int pass = 1; !tile.compute(i0, i1, j0, j1, margin, b, mine.duplicates, whole,
                                         parts > 0 ? &use : nullptr, t, parts);
             ++pass) {
          ++mine.widened;
          mine.largestTile = std::max(mine.largestTile, tile.sampleCount());
          if (margin < kWideMargin) {
            // Where the warp folds, the circles that fail at the first margin are many: their
            // bounding box would take in much of the plane (and its memory). The tile starts
            // over at the wider margin instead.
            margin = kWideMargin;
            tile.start();
            continue;
          }
          // The failed circles are added to the selection; should that not settle it, the
          // margin grows as well.
          if (pass >= 4) margin *= 4.0;
        }
        if (whole) ++mine.whole;
        mine.largestTile = std::max(mine.largestTile, tile.sampleCount());
        use(t, b);
      },
      [&](const Worker* w) {
        if (w == nullptr) return;
        total.tiles += w->mine.tiles;
        total.widened += w->mine.widened;
        total.whole += w->mine.whole;
        total.duplicates += w->mine.duplicates;
        total.largestTile = std::max(total.largestTile, w->mine.largestTile);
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

std::vector<VectorD> SIFunc::evaluateSets(const MatrixD& xq, const MatrixD& yq,
                                          const std::vector<const MatrixD*>& vq) const {
  if (data == nullptr || data->triangulation == nullptr) throw Exception("SIFunc: no interpolant");
  const long ns = numSamples();
  for (const MatrixD* v : vq)
    if (v == nullptr || v->size() < ns) throw Exception("SIFunc: fewer values than samples");
  const Eigen::Index n = std::min(xq.size(), yq.size());
  std::vector<VectorD> out(vq.size(), VectorD(n));
  const double* x = xq.data();
  const double* y = yq.data();
  forEachBlock(*data, n, [&](WeightBuilder& builder, Eigen::Index bi, Eigen::Index count) {
    SIWeights& one = builder.scratch;
    one.blocks.resize(1);
    one.nq = count;
    one.nsamples = ns;
    SIWeights::Block& b = one.blocks[0];
    builder.fill(x, y, bi * kBlockQueries, count, b);
    b.first = 0;
    for (size_t s = 0; s < vq.size(); ++s) one.apply(vq[s]->data(), out[s].data() + bi * kBlockQueries);
  });
  return out;
}

std::size_t SIWeights::numEntries() const {
  std::size_t n = 0;
  for (const Block& b : blocks) n += b.sites.size();
  return n;
}

std::size_t SIWeights::bytes() const {
  std::size_t n = sizeof(SIWeights) + blocks.capacity() * sizeof(Block);
  for (const Block& b : blocks)
    n += b.offsets.capacity() * sizeof(unsigned) + b.sites.capacity() * sizeof(int) +
         b.weights.capacity() * sizeof(double);
  return n;
}

namespace {

// The weighted sum of the values v[site] at the sites of every query of a block, handed in the
// block's order to put(position in the output, sum).
template <typename Values, typename Put>
void blockSums(const SIWeights::Block& b, Values v, Put put) {
  const int* site = b.sites.data();
  const double* weight = b.weights.data();
  const Eigen::Index count = static_cast<Eigen::Index>(b.offsets.size()) - 1;
  const Eigen::Index width = b.width > 0 ? b.width : std::max<Eigen::Index>(count, 1);
  for (Eigen::Index i = 0; i < count; ++i) {
    double sum = 0.0;
    for (unsigned k = b.offsets[static_cast<size_t>(i)]; k < b.offsets[static_cast<size_t>(i) + 1]; ++k)
      sum = weight[k] * static_cast<double>(v[site[k]]) + sum;
    put(b.first + (i / width) * b.stride + i % width, sum);
  }
}

}  // namespace

template <typename T>
void SIWeights::applyT(const T* v, double* out) const {
  for (const Block& b : blocks)
    blockSums(b, v, [out](Eigen::Index at, double sum) { out[at] = sum; });
}

namespace {

// applyBlock of N planes (all of them when N is 0: nplanes of them, up to kAtOnce). A fixed count
// lets the sums stay in registers. store(plane, o, sum) puts a query's value in place.
constexpr int kAtOnce = 8;

template <int N, typename Out, typename Store>
void applyPlanes(const SIWeights::Block& b, const float* const* v, Out const* out, int nplanes,
                 Store store) {
  const int np = N > 0 ? N : nplanes;
  const int* site = b.sites.data();
  const double* weight = b.weights.data();
  const unsigned* offsets = b.offsets.data();
  const Eigen::Index count = static_cast<Eigen::Index>(b.offsets.size()) - 1;
  const Eigen::Index width = b.width > 0 ? b.width : std::max<Eigen::Index>(count, 1);
  const float* in[kAtOnce];
  Out to[kAtOnce];
  for (int p = 0; p < np; ++p) {
    in[p] = v[p];
    to[p] = out[p];
  }
  double sum[kAtOnce];
  // Query i of the block lands at first + row * stride + column, row and column counted along.
  Eigen::Index row = 0, column = 0;
  for (Eigen::Index i = 0; i < count; ++i) {
#pragma GCC unroll 8
    for (int p = 0; p < np; ++p) sum[p] = 0.0;
    for (unsigned k = offsets[i]; k < offsets[i + 1]; ++k) {
      const double w = weight[k];
      const int s = site[k];
#pragma GCC unroll 8
      for (int p = 0; p < np; ++p) sum[p] = w * static_cast<double>(in[p][s]) + sum[p];
    }
    const Eigen::Index o = b.first + row * b.stride + column;
    for (int p = 0; p < np; ++p) store(to[p], o, sum[p]);
    if (++column == width) {
      column = 0;
      ++row;
    }
  }
}

template <typename Out, typename Store>
void applyAll(const SIWeights::Block& b, const float* const* v, Out const* out, int nplanes,
              Store store) {
  for (int p = 0; p < nplanes; p += kAtOnce) {
    const int n = std::min(kAtOnce, nplanes - p);
    if (n == kAtOnce)
      applyPlanes<kAtOnce>(b, v + p, out + p, n, store);
    else
      applyPlanes<0>(b, v + p, out + p, n, store);
  }
}

void applyFloats(const SIWeights::Block& b, const float* const* v, float* const* out, int nplanes,
                 bool integer) {
  if (integer)
    applyAll(b, v, out, nplanes, [](float* plane, Eigen::Index o, double sum) {
      plane[o] = static_cast<float>(numeric::round_nearest(sum));
    });
  else
    applyAll(b, v, out, nplanes,
             [](float* plane, Eigen::Index o, double sum) { plane[o] = static_cast<float>(sum); });
}

// Pixels of type T into the storage of planes of that type, kAtOnce planes at a time: a float is
// the value rounded to float, an integer pixel the value rounded to nearest and to float, then
// clamped as the image library clamps a float.
template <typename T>
void applyTyped(const SIWeights::Block& b, const float* const* v, PlaneBuffer* const* out,
                int nplanes) {
  for (int p = 0; p < nplanes; p += kAtOnce) {
    const int n = std::min(kAtOnce, nplanes - p);
    if constexpr (std::is_same_v<T, float>) {
      float* to[kAtOnce];
      for (int k = 0; k < n; ++k) to[k] = out[p + k]->floats();
      applyFloats(b, v + p, to, n, false);
    } else {
      unsigned char* to[kAtOnce];
      for (int k = 0; k < n; ++k) to[k] = static_cast<unsigned char*>(out[p + k]->data());
      applyAll(b, v + p, to, n, [](unsigned char* plane, Eigen::Index o, double sum) {
        const T pixel = numeric::saturate_pixel<T>(static_cast<float>(numeric::round_nearest(sum)));
        std::memcpy(plane + static_cast<size_t>(o) * sizeof(T), &pixel, sizeof pixel);
      });
    }
  }
}

}  // namespace

void SIWeights::applyBlock(const Block& b, const float* const* v, float* const* out, int nplanes,
                           bool integer) {
  applyFloats(b, v, out, nplanes, integer);
}

void SIWeights::applyBlock(const Block& b, const float* v, float* out, bool integer) {
  applyBlock(b, &v, &out, 1, integer);
}

void SIWeights::applyBlock(const Block& b, const float* const* v, PlaneBuffer* const* out,
                           int nplanes) {
  if (nplanes <= 0) return;
  const PixelType type = out[0]->type();
  for (int p = 0; p < nplanes; ++p)
    assert(out[p]->type() == type && "SIWeights::applyBlock: planes of one pixel type");
  switch (type) {
    case PixelType::U8:
      applyTyped<uint8_t>(b, v, out, nplanes);
      return;
    case PixelType::I16:
      applyTyped<int16_t>(b, v, out, nplanes);
      return;
    case PixelType::U16:
      applyTyped<uint16_t>(b, v, out, nplanes);
      return;
    case PixelType::I32:
      applyTyped<int32_t>(b, v, out, nplanes);
      return;
    case PixelType::F32:
      applyTyped<float>(b, v, out, nplanes);
      return;
    case PixelType::F64:
      break;
  }
  assert(false && "SIWeights::applyBlock: planes of 8-byte reals are resampled from double values");
}

namespace {

// The pixels of a plane of type T as values (copied out: the storage's words are floats).
template <typename T>
struct PixelValues {
  const unsigned char* bytes;
  T operator[](int i) const {
    T v;
    std::memcpy(&v, bytes + static_cast<size_t>(i) * sizeof(T), sizeof v);
    return v;
  }
};

}  // namespace

void SIWeights::applyBlock(const Block& b, const PlaneBuffer& in, PlaneBuffer& out) {
  assert(in.type() == out.type() && "SIWeights::applyBlock: planes of one pixel type");
  const unsigned char* bytes = static_cast<const unsigned char*>(in.data());
  switch (in.type()) {
    case PixelType::I32:
      blockSums(b, PixelValues<int32_t>{bytes}, [&out](Eigen::Index at, double sum) {
        out.set<int32_t>(static_cast<size_t>(at),
                         numeric::trunc_toward_zero(numeric::round_nearest(sum)));
      });
      return;
    case PixelType::F64:
      blockSums(b, PixelValues<double>{bytes}, [&out](Eigen::Index at, double sum) {
        out.set<double>(static_cast<size_t>(at), sum);
      });
      return;
    case PixelType::U8:
    case PixelType::I16:
    case PixelType::U16:
    case PixelType::F32:
      break;
  }
  assert(false && "SIWeights::applyBlock: planes a float holds are resampled from float values");
}

void SIWeights::apply(const double* v, double* out) const { applyT(v, out); }
void SIWeights::apply(const float* v, float* out, bool integer) const {
  for (const Block& b : blocks) applyBlock(b, v, out, integer);
}
void SIWeights::apply(const float* v, double* out) const { applyT(v, out); }

VectorD SIWeights::apply(const MatrixD& v) const {
  if (v.size() < nsamples) throw Exception("SIWeights: fewer values than samples");
  VectorD out(nq);
  applyT(v.data(), out.data());
  return out;
}

void SIWeights::entries(Eigen::Index query, std::vector<int>& sites, std::vector<double>& weights) const {
  sites.clear();
  weights.clear();
  if (query < 0 || query >= nq) return;
  size_t i;
  const Block* pb;
  if (tileSide > 0) {
    const Eigen::Index qi = query / gridCols, qj = query % gridCols;
    pb = &blocks[static_cast<size_t>((qi / tileSide) * tilesAcross + qj / tileSide)];
    i = static_cast<size_t>((qi - pb->first / pb->stride) * pb->width + (qj - pb->first % pb->stride));
  } else {
    pb = &blocks[static_cast<size_t>(query / kBlockQueries)];
    i = static_cast<size_t>(query - pb->first);
  }
  const Block& b = *pb;
  for (unsigned k = b.offsets[i]; k < b.offsets[i + 1]; ++k) {
    sites.push_back(b.sites[k]);
    weights.push_back(b.weights[k]);
  }
}

SIExtension SIFunc::extension() const {
  return data == nullptr ? SIExtension::Linear : data->extension;
}

long SIFunc::numSamples() const {
  return (data == nullptr || data->triangulation == nullptr) ? 0 : data->triangulation->npoints - 4;
}

SIFunc scatteredInterpolant(const MatrixD& x, const MatrixD& y, const MatrixD& v, const char* method,
                            const char* extrapolation) {
  return scatteredInterpolant(x, y, v, method, extrapolation, -1e-6);
}

// The method, extrapolation and weight bound are not examined: natural-neighbour interpolation with
// linear extrapolation is the one kind this interpolant has.
SIFunc scatteredInterpolant(const MatrixD& x, const MatrixD& y, const MatrixD& v, const char*,
                            const char*, double) {
  auto data = std::make_unique<SIFunc::SIFuncData>();
  data->triangulation = triangulate(x, y, v.data(), v.size());
  return SIFunc(data.release());
}

SIFunc scatteredInterpolant(const MatrixD& x, const MatrixD& y, const MatrixD& v, const char*,
                            const char*, SIExtension extension) {
  auto data = std::make_unique<SIFunc::SIFuncData>();
  data->triangulation = triangulate(x, y, v.data(), v.size());
  data->extension = extension;
  if (extension == SIExtension::HoldHull) holdCorners(*data);
  return SIFunc(data.release());
}

SIFunc scatteredInterpolantF(const MatrixD& x, const MatrixD& y, const MatrixF& v, const char*,
                             const char*) {
  const MatrixD vd = v.cast<double>();
  auto data = std::make_unique<SIFunc::SIFuncData>();
  data->triangulation = triangulate(x, y, vd.data(), vd.size());
  data->work = delaunaywork_create(data->triangulation);
  data->interpolator = nnpi_create(data->triangulation, data->work);
  return SIFunc(data.release());
}

}  // namespace math
