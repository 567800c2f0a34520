#include "scatteredInterpolant.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <memory>
#include <vector>

#include "nn.h"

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

bool insideHull(const SIFunc::SIFuncData& data, double qx, double qy);
point nearestOnHull(const SIFunc::SIFuncData& data, double qx, double qy,
                    SIFunc::SIFuncData::CornerSource* source);

// HoldHull weights of q, as (sample index, weight) in the order of the Sibson weights they come
// from. False where the value is NaN whatever the sample values.
bool holdWeights(const SIFunc::SIFuncData& data, nnpi* nn, const point& q, std::vector<int>& sites,
                 std::vector<double>& weights) {
  sites.clear();
  weights.clear();
  if (!std::isfinite(q.x) || !std::isfinite(q.y)) return false;
  // Beyond the hull the value is held at the hull's nearest point: continuous across the hull, and
  // never beyond the range of the sample values.
  point at = insideHull(data, q.x, q.y) ? q : nearestOnHull(data, q.x, q.y, nullptr);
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
// that each block's search starts near the previous query (raster order).
constexpr Eigen::Index kBlockQueries = 2048;

// One thread's state for computing the weights of queries: its own search data, plus a slot per
// triangulation point for merging the two Sibson sets of an extrapolation.
class WeightBuilder {
 public:
  explicit WeightBuilder(const SIFunc::SIFuncData& data)
      : data(data), d(data.triangulation), e(d), slot(static_cast<size_t>(d->npoints), 0),
        hold(data.extension == SIExtension::HoldHull) {}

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
      query(point{x[i], y[i], NAN}, b);
      if (b.sites.size() > UINT_MAX) throw Exception("SIFunc: too many weights in one block of queries");
      b.offsets.push_back(static_cast<unsigned>(b.sites.size()));
    }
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
  static void push(SIWeights::Block& b, int vertex, double w) {
    if (vertex < 4 || w == 0.0) return;
    b.sites.push_back(vertex - 4);
    b.weights.push_back(w);
  }

  void pushSibson(SIWeights::Block& b) {
    for (long i = 0; i < e.nn->nvertices; ++i) push(b, e.nn->vertices[i], e.nn->weights[i]);
  }

  static void pushNaN(SIWeights::Block& b) {
    b.sites.push_back(0);
    b.weights.push_back(NAN);
  }

  // Mirrors evaluate(): HoldHull's weights; else the Sibson value, else delaunay_extrapolate's
  // r = z0 + (z0 - z1) k, which is z0 alone when r would be NaN for every value set (z1 missing or
  // k not finite).
  void query(const point& q, SIWeights::Block& b) {
    if (hold) {
      if (!holdWeights(data, e.nn, q, v0, w0)) {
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

  const SIFunc::SIFuncData& data;
  delaunay* d;
  Evaluation e;
  std::vector<int> slot;
  bool hold;
  std::vector<int> v0, merged;
  std::vector<double> w0, mergedW;
};

// Runs body(builder, block index) for every block of n queries, blocks spread dynamically over the
// OpenMP threads, each thread with its own builder. An exception may not leave an omp for (the run
// time terminates), and a thread that skips the loop leaves the others waiting at its barrier: so
// every thread enters the loop, each iteration catches its own failure, and after the first one
// (also of a thread whose builder could not be made) the remaining blocks are skipped. The first
// exception is rethrown once all threads are past the region.
template <typename Body>
void forEachBlock(const SIFunc::SIFuncData& d, Eigen::Index n, Body body) {
  const Eigen::Index nblocks = (n + kBlockQueries - 1) / kBlockQueries;
  std::exception_ptr failure;
  std::atomic<bool> failed{false};
  auto record = [&] {
#pragma omp critical(SIWeightsFailure)
    if (!failure) failure = std::current_exception();
    failed.store(true, std::memory_order_relaxed);
  };
#pragma omp parallel if (nblocks > 1)
  {
    std::unique_ptr<WeightBuilder> builder;
    try {
      builder = std::make_unique<WeightBuilder>(d);
    } catch (...) {
      record();
    }
#pragma omp for schedule(dynamic)
    for (Eigen::Index bi = 0; bi < nblocks; ++bi) {
      if (!builder || failed.load(std::memory_order_relaxed)) continue;
      try {
        body(*builder, bi, std::min(kBlockQueries, n - bi * kBlockQueries));
      } catch (...) {
        record();
      }
    }
  }
  if (failure) std::rethrow_exception(failure);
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
  std::sort(cand.begin(), cand.end(), [p](int a, int b) {
    return p[a].x < p[b].x || (p[a].x == p[b].x && (p[a].y < p[b].y || (p[a].y == p[b].y && a < b)));
  });
  cand.erase(std::unique(cand.begin(), cand.end()), cand.end());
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

// The point of the samples' hull nearest to q, and the samples a value held there comes from: on a
// hull edge the linear interpolation between its two samples, at a hull sample that sample alone.
point nearestOnHull(const SIFunc::SIFuncData& data, double qx, double qy,
                    SIFunc::SIFuncData::CornerSource* source) {
  const std::vector<int>& hull = data.hull;
  const point* p = data.triangulation->points;
  point best = {NAN, NAN, NAN};
  double bestDist = INFINITY;
  for (size_t i = 0; i < hull.size(); ++i) {
    const int a = hull[i], b = hull[(i + 1) % hull.size()];
    const double ex = p[b].x - p[a].x, ey = p[b].y - p[a].y;
    const double len2 = ex * ex + ey * ey;
    double t = len2 > 0.0 ? ((qx - p[a].x) * ex + (qy - p[a].y) * ey) / len2 : 0.0;
    t = std::min(1.0, std::max(0.0, t));
    // The ends exactly at their samples: a query there takes the sample's value.
    const point at = t == 0.0 ? p[a] : (t == 1.0 ? p[b] : point{p[a].x + t * ex, p[a].y + t * ey, NAN});
    const double dist = std::hypot(at.x - qx, at.y - qy);
    if (!(dist < bestDist)) continue;
    bestDist = dist;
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
    nearestOnHull(data, q.x, q.y, &data.corners[k]);
  }
}

// Whether q lies in the samples' convex hull (boundary included): a binary search over the fan of
// the hull from its first vertex. A hull of fewer than three corners holds no point.
bool insideHull(const SIFunc::SIFuncData& data, double qx, double qy) {
  const std::vector<int>& h = data.hullStrict;
  const size_t m = h.size();
  if (m < 3) return false;
  const point* p = data.triangulation->points;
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

template <typename T>
void SIWeights::applyT(const T* v, double* out) const {
  for (const Block& b : blocks) {
    const int* site = b.sites.data();
    const double* weight = b.weights.data();
    const Eigen::Index count = static_cast<Eigen::Index>(b.offsets.size()) - 1;
    double* o = out + b.first;
    for (Eigen::Index i = 0; i < count; ++i) {
      double sum = 0.0;
      for (unsigned k = b.offsets[static_cast<size_t>(i)]; k < b.offsets[static_cast<size_t>(i) + 1]; ++k)
        sum = weight[k] * static_cast<double>(v[site[k]]) + sum;
      o[i] = sum;
    }
  }
}

void SIWeights::apply(const double* v, double* out) const { applyT(v, out); }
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
  const Block& b = blocks[static_cast<size_t>(query / kBlockQueries)];
  const size_t i = static_cast<size_t>(query - b.first);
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
