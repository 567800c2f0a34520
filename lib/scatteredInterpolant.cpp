#include "scatteredInterpolant.h"

#include <omp.h>

#include <algorithm>
#include <cassert>
#include <climits>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <parallel/algorithm>
#include <vector>

#include "nn.h"
#include "scattered_internal.h"

namespace math {

using detail::CornerSource;
using detail::Evaluation;
using detail::hullOfSorted;
using detail::kBlockQueries;
using detail::nearestOnHull;
using detail::parallelEach;
using detail::SIFuncData;
using detail::sortByPosition;
using detail::strictHull;
using detail::WeightBuilder;

namespace {

bool insideHull(const point* p, const std::vector<int>& hullStrict, double qx, double qy);
bool boxClearlyInside(const point* p, const std::vector<int>& hullStrict, double x0, double x1, double y0,
                      double y1);

// HoldHull weights of q, as (sample index, weight) in the order of the Sibson weights they come
// from. False where the value is NaN whatever the sample values. inside: q is known to be inside
// the hull (as insideHull would find it).
bool holdWeights(const SIFuncData& data, nnpi* nn, const point& q, std::vector<int>& sites,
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
    const CornerSource& c = data.corners[v];
    for (int j = 0; j < c.count; ++j) {
      sites.push_back(c.site[j]);
      weights.push_back(nn->weights[i] * c.weight[j]);
    }
  }
  return true;
}

VectorD evaluate(const SIFuncData& data, const MatrixD& xq, const MatrixD& yq,
                 const MatrixD* vq) {
  delaunay* d = data.triangulation.get();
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

}  // namespace

namespace detail {

void sortByPosition(const point* p, std::vector<int>& ids) {
  auto before = [p](int a, int b) {
    return p[a].x < p[b].x || (p[a].x == p[b].x && (p[a].y < p[b].y || (p[a].y == p[b].y && a < b)));
  };
  if (ids.size() >= 65536)
    __gnu_parallel::sort(ids.begin(), ids.end(), before);
  else
    std::sort(ids.begin(), ids.end(), before);
}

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

point nearestOnHull(const point* p, const std::vector<int>& hull, double qx, double qy,
                    CornerSource* source) {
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
      *source = CornerSource{1, {(t == 0.0 ? a : b) - 4, 0}, {1.0, 0.0}};
    } else {
      *source = CornerSource{2, {a - 4, b - 4}, {1.0 - t, t}};
    }
  }
  return best;
}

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

WeightBuilder::WeightBuilder(const SIFuncData& data, const int* siteIds)
    : data(data), d(data.triangulation.get()), e(d), slot(static_cast<size_t>(d->npoints), 0),
      hold(data.extension == SIExtension::HoldHull), siteIds(siteIds) {}

void WeightBuilder::fill(const double* x, const double* y, Eigen::Index first, Eigen::Index count,
                         SIWeights::Block& b) {
  startBlock(b, first);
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

void WeightBuilder::queriesWithin(double x0, double x1, double y0, double y1) {
  inside = hold && boxClearlyInside(d->points, data.hullStrict, x0, x1, y0, y1);
}

// queriesWithin the box of the finite queries from..to-1.
void WeightBuilder::runWithin(const double* x, const double* y, Eigen::Index from, Eigen::Index to) {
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

void WeightBuilder::query(const point& q, SIWeights::Block& b) {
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
  pushExtrapolation(q, base, b);
}

// The weights (1 + k) w0 - k w1 of the extrapolation from the Sibson weights w0 at base (in the
// interpolator) and w1 at the inner point, each site once; w0 alone where k is not finite or the
// inner point has no value.
void WeightBuilder::pushExtrapolation(const point& q, const point& base, SIWeights::Block& b) {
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

}  // namespace detail

namespace {

// Runs body(builder, block index, queries in the block) for every block of n queries, each thread
// with its own builder.
template <typename Body>
void forEachBlock(const SIFuncData& d, Eigen::Index n, Body body) {
  parallelEach(
      (n + kBlockQueries - 1) / kBlockQueries, [&] { return std::make_unique<WeightBuilder>(d); },
      [&](WeightBuilder& builder, Eigen::Index bi) {
        body(builder, bi, std::min(kBlockQueries, n - bi * kBlockQueries));
      },
      [](WeightBuilder*) {});
}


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

// Each corner site takes the value held from the hull at the hull's point nearest to it, instead of
// 0: near the hull the Sibson values then blend with values of the field, not with zeros.
void holdCorners(SIFuncData& data) {
  data.hull = sampleHull(data.triangulation.get());
  data.hullStrict = strictHull(data.triangulation->points, data.hull);
  for (int k = 0; k < 4; ++k) {
    const point& q = data.triangulation->points[k];
    data.corners[k] = CornerSource();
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

// The interpolator first: it refers to the triangulation and the work data.
SIFunc::SIFuncData::~SIFuncData() {
  interpolator.reset();
  triangulation.reset();
  work.reset();
}

SIFunc::SIFunc(SIFuncData* d) : data(d) {}

SIFunc::~SIFunc() = default;
SIFunc::SIFunc(SIFunc&& other) noexcept = default;
SIFunc& SIFunc::operator=(SIFunc&& other) noexcept = default;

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
  data->triangulation.reset(triangulate(x, y, v.data(), v.size()));
  return SIFunc(data.release());
}

SIFunc scatteredInterpolant(const MatrixD& x, const MatrixD& y, const MatrixD& v, const char*,
                            const char*, SIExtension extension) {
  auto data = std::make_unique<SIFunc::SIFuncData>();
  data->triangulation.reset(triangulate(x, y, v.data(), v.size()));
  data->extension = extension;
  if (extension == SIExtension::HoldHull) holdCorners(*data);
  return SIFunc(data.release());
}

SIFunc scatteredInterpolantF(const MatrixD& x, const MatrixD& y, const MatrixF& v, const char*,
                             const char*) {
  const MatrixD vd = v.cast<double>();
  auto data = std::make_unique<SIFunc::SIFuncData>();
  data->triangulation.reset(triangulate(x, y, vd.data(), vd.size()));
  data->work.reset(delaunaywork_create(data->triangulation.get()));
  data->interpolator.reset(nnpi_create(data->triangulation.get(), data->work.get()));
  return SIFunc(data.release());
}

}  // namespace math
