#pragma once
// Internals of the scattered interpolant shared with its tiled weights (tiled_weights.cpp): the
// interpolant's data, the weights of one query, the hull that HoldHull holds values from, and the
// parallel loop that carries a failure out of its region. Not part of the library's interface.
#include <cmath>
#include <memory>
#include <vector>

#include "nn.h"
#include "parallel.h"
#include "scatteredInterpolant.h"

namespace math {

struct SIFunc::SIFuncData {
  SIFuncData() = default;
  ~SIFuncData();
  SIFuncData(const SIFuncData&) = delete;
  SIFuncData& operator=(const SIFuncData&) = delete;

  struct DestroyTriangulation {
    void operator()(delaunay* d) const { delaunay_destroy(d); }
  };
  struct DestroyWork {
    void operator()(delaunaywork* w) const { delaunaywork_destroy(w); }
  };
  struct DestroyInterpolator {
    void operator()(nnpi* nn) const { nnpi_destroy(nn); }
  };
  // The samples' triangulation, built once; work and interpolator are made only by
  // scatteredInterpolantF, and evaluation does not use them.
  std::unique_ptr<delaunay, DestroyTriangulation> triangulation;
  std::unique_ptr<delaunaywork, DestroyWork> work;
  std::unique_ptr<nnpi, DestroyInterpolator> interpolator;

  // HoldHull: the value of corner site k is the sum over j < count[k] of weight[k][j] times the
  // value of sample site[k][j].
  SIExtension extension = SIExtension::Linear;
  struct CornerSource {
    int count = 0;
    int site[2] = {0, 0};
    double weight[2] = {0.0, 0.0};
  };
  CornerSource corners[4];
  // HoldHull: the samples' convex hull as triangulation point ids, counter-clockwise; with its
  // collinear samples (for the nearest hull point) and without (for the inside test).
  std::vector<int> hull, hullStrict;
};

namespace detail {

using SIFuncData = SIFunc::SIFuncData;
using CornerSource = SIFunc::SIFuncData::CornerSource;

// Queries per block of a weight computation: small enough to balance the threads, large enough
// that each block's search starts near the previous query (raster order). Tiles handed over in
// parts go in runs of rows of at least as many.
constexpr Eigen::Index kBlockQueries = 2048;

// Empties b for the queries from first on; each query's entries are closed by its offset.
inline void startBlock(SIWeights::Block& b, Eigen::Index first) {
  b.first = first;
  b.offsets.clear();
  b.sites.clear();
  b.weights.clear();
  b.offsets.push_back(0);
}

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

// Orders point ids by x, then y, then id: the order the hull's monotone chain walks them in. The
// order is total, so a parallel sort (for the whole set's million samples, by far the largest part
// of finding its hull) gives the same sequence on any number of threads.
void sortByPosition(const point* p, std::vector<int>& ids);
// The convex hull of points ids sorted by sortByPosition, none repeated, collinear points kept,
// counter-clockwise (fewer than 3 ids are returned as they are).
std::vector<int> hullOfSorted(const point* p, const std::vector<int>& cand);
// Strictly convex hull (collinear samples dropped) for the inside test.
std::vector<int> strictHull(const point* p, const std::vector<int>& hull);
// The point of the samples' hull (ids into p, as sampleHull gives it) nearest to q, and the
// samples a value held there comes from (ids less 4): on a hull edge the linear interpolation
// between its two samples, at a hull sample that sample alone.
point nearestOnHull(const point* p, const std::vector<int>& hull, double qx, double qy,
                    CornerSource* source);

// One thread's state for computing the weights of queries: its own search data, plus a slot per
// triangulation point for merging the two Sibson sets of an extrapolation.
class WeightBuilder {
 public:
  // siteIds, when given, maps the triangulation's sample i to the sample number stored in the
  // weights (a tile's samples are a selection of the whole set).
  explicit WeightBuilder(const SIFuncData& data, const int* siteIds = nullptr);

  // A one-block weight set for callers that apply each block at once and drop it.
  SIWeights scratch;

  // The weights of queries first..first+count-1 of x, y into b, one entry list a query.
  void fill(const double* x, const double* y, Eigen::Index first, Eigen::Index count,
            SIWeights::Block& b);
  // Appends the weights of q to b (a query's entries; the caller closes its list). Mirrors
  // evaluation: HoldHull's weights; else the Sibson value, else delaunay_extrapolate's
  // r = z0 + (z0 - z1) k, which is z0 alone when r would be NaN for every value set (z1 missing or
  // k not finite).
  void query(const point& q, SIWeights::Block& b);

  // The search work data (for tracing the triangles a query depends on).
  delaunaywork* work() { return e.work; }

  // Whether the queries to come lie in the box x0..x1, y0..y1 (bounds included), where that box
  // lies clearly inside the samples' hull: their test against the hull is then spared.
  void queriesWithin(double x0, double x1, double y0, double y1);

 private:
  static constexpr Eigen::Index kInsideRun = 64;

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

  void runWithin(const double* x, const double* y, Eigen::Index from, Eigen::Index to);
  void pushExtrapolation(const point& q, const point& base, SIWeights::Block& b);

  const SIFuncData& data;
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
// its state to done(state pointer), one thread at a time, null where make() failed or was skipped.
// Failures are carried out of the region as RegionFailure carries them: after the first one (also
// of a thread whose state could not be made) the remaining items are skipped, and it is rethrown
// once all threads are past the region.
template <typename Make, typename Body, typename Done>
void parallelEach(Eigen::Index n, Make make, Body body, Done done) {
  RegionFailure failure;
#pragma omp parallel if (n > 1)
  {
    decltype(make()) state;
    failure.attempt([&] { state = make(); });
#pragma omp for schedule(dynamic)
    for (Eigen::Index i = 0; i < n; ++i)
      if (state) failure.attempt([&] { body(*state, i); });
#pragma omp critical(SIWeightsDone)
    done(state.get());
  }
  failure.rethrowIfFailed();
}

}  // namespace detail
}  // namespace math
