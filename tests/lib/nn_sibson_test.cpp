// Triangulation adapter and Sibson interpolation: structure of the triangulation record, the
// circumcircle search against a brute-force scan, and the properties of the weights.
#include <gtest/gtest.h>


#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "mathtypes.h"
#include "nn.h"
#include "nn_fixture.h"

namespace {

unsigned testSeed() { return nntest::seedFor(20261212u); }

using nntest::Built;

std::vector<point> randomSites(std::mt19937_64& rng, int n, double lo, double hi) {
  std::uniform_real_distribution<double> u(lo, hi);
  std::vector<point> pts(static_cast<size_t>(n));
  for (auto& p : pts) {
    p.x = u(rng);
    p.y = u(rng);
    p.z = std::sin(p.x / 7.0) + 0.1 * p.y;
  }
  return pts;
}

std::set<int> bruteCircles(const delaunay* d, const point& p) {
  std::set<int> s;
  for (int i = 0; i < d->ntriangles; ++i)
    if (circle_contains(&d->circles[i], &p)) s.insert(i);
  return s;
}

TEST(NnDelaunay, ThreeSamplesRecord) {
  std::vector<point> pts = {{0, 0, 1}, {10, 0, 2}, {0, 10, 3}};
  Built b(pts);
  const delaunay* d = b.d;
  EXPECT_EQ(d->npoints, 7);
  EXPECT_EQ(d->xmin, 0);
  EXPECT_EQ(d->xmax, 10);
  EXPECT_EQ(d->ymin, 0);
  EXPECT_EQ(d->ymax, 10);
  const double corners[4][2] = {{-1, -1}, {11, -1}, {11, 11}, {-1, 11}};
  // The corners found from the bounds alone (as the tiled weights find them) are the same.
  const double bounds[4] = {d->xmin, d->xmax, d->ymin, d->ymax};
  point fromBounds[4];
  delaunay_corners(bounds, fromBounds);
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(d->points[k].x, corners[k][0]);
    EXPECT_EQ(d->points[k].y, corners[k][1]);
    EXPECT_EQ(d->points[k].z, 0);
    EXPECT_EQ(fromBounds[k].x, d->points[k].x);
    EXPECT_EQ(fromBounds[k].y, d->points[k].y);
    EXPECT_EQ(fromBounds[k].z, d->points[k].z);
  }
  EXPECT_EQ(d->points[5].z, 2);
  EXPECT_EQ(d->nedges, 4);
  EXPECT_EQ(d->ntriangles, 8);  // 2 (n + 4) - 4 - 2

  long uses = 0;
  for (long j = 0; j < d->npoints; ++j) {
    uses += d->n_point_triangles[j];
    for (int k = 1; k < d->n_point_triangles[j]; ++k)
      EXPECT_LT(d->point_triangles[j][k - 1], d->point_triangles[j][k]);
  }
  EXPECT_EQ(uses, 3 * d->ntriangles);
  for (long t = 0; t < d->ntriangles; ++t) {
    const long* v = d->triangles[t].vids;
    const point &a = d->points[v[0]], &bb = d->points[v[1]], &c = d->points[v[2]];
    EXPECT_GT((bb.x - a.x) * (c.y - a.y) - (bb.y - a.y) * (c.x - a.x), 0) << "counter-clockwise";
    for (int k = 0; k < 3; ++k) {
      long n = d->neighbours[t].tids[k];
      if (n < 0) continue;
      const long* nt = d->neighbours[n].tids;
      EXPECT_TRUE(nt[0] == t || nt[1] == t || nt[2] == t) << "symmetric neighbours";
    }
  }
  for (long e = 0; e < d->nedges; ++e) {
    const hull_edge& h = d->edges[e];
    EXPECT_EQ(d->neighbours[h.tid].tids[h.edge], -1);
    // Hull edges join two corners.
    EXPECT_LT(d->triangles[h.tid].vids[(h.edge + 1) % 3], 4);
    EXPECT_LT(d->triangles[h.tid].vids[(h.edge + 2) % 3], 4);
  }
  point band = {10.5, 5, 0};
  EXPECT_EQ(delaunay_xytoi(d, &band, 0), -1);
  point inside = {1, 1, 0};
  int t = delaunay_xytoi(d, &inside, 0);
  ASSERT_GE(t, 0);
  EXPECT_EQ(delaunay_xytoi(d, &inside, 1000), t);
}

// A damaged neighbour table that sends the walk round in a circle must not hang the search.
TEST(NnDelaunay, WalkOnCyclicNeighboursGivesUp) {
  std::mt19937_64 rng(testSeed());
  std::vector<point> pts = randomSites(rng, 50, 0, 10);
  Built b(pts);
  point q = {b.d->xmin + 0.5 * (b.d->xmax - b.d->xmin), b.d->ymin + 0.5 * (b.d->ymax - b.d->ymin), 0};
  ASSERT_GT(delaunay_xytoi(b.d, &q, 0), 1) << "the point must lie outside triangles 0 and 1";
  for (long t = 0; t < b.d->ntriangles; ++t)
    for (int k = 0; k < 3; ++k) b.d->neighbours[t].tids[k] = (t + 1) % 2;
  EXPECT_EQ(delaunay_xytoi(b.d, &q, 0), -1);
}

TEST(NnDelaunay, DuplicateAndNonFiniteSamplesBelongToNoTriangle) {
  std::vector<point> pts = {{0, 0, 1}, {5, 5, 2}, {5, 5, 9}, {NAN, 3, 4}, {2, INFINITY, 4}, {10, 8, 3}};
  Built b(pts);
  const delaunay* d = b.d;
  EXPECT_EQ(d->xmax, 10);
  EXPECT_EQ(d->ymax, 8);
  for (long j : {6L, 7L, 8L}) {
    EXPECT_EQ(d->n_point_triangles[j], 0);
    EXPECT_EQ(d->point_triangles[j], nullptr);
  }
  EXPECT_EQ(d->points[6].z, 9);  // kept in place, never used
  point q = {5, 5, 0};
  nnpi_interpolate_point(b.nn, &q);
  EXPECT_NEAR(q.z, 2, 1e-12);
}

// The record of a triangulation, field by field and bit for bit.
void expectSameRecord(const delaunay* a, const delaunay* b) {
  ASSERT_EQ(a->npoints, b->npoints);
  ASSERT_EQ(a->ntriangles, b->ntriangles);
  ASSERT_EQ(a->nedges, b->nedges);
  for (long t = 0; t < a->ntriangles; ++t)
    for (int k = 0; k < 3; ++k) {
      ASSERT_EQ(a->triangles[t].vids[k], b->triangles[t].vids[k]) << t;
      ASSERT_EQ(a->neighbours[t].tids[k], b->neighbours[t].tids[k]) << t;
    }
  for (long t = 0; t < a->ntriangles; ++t) {
    ASSERT_EQ(a->circles[t].x, b->circles[t].x) << t;
    ASSERT_EQ(a->circles[t].y, b->circles[t].y) << t;
    ASSERT_EQ(a->circles[t].r, b->circles[t].r) << t;
  }
  for (long e = 0; e < a->nedges; ++e) {
    EXPECT_EQ(a->edges[e].tid, b->edges[e].tid);
    EXPECT_EQ(a->edges[e].edge, b->edges[e].edge);
  }
  for (long j = 0; j < a->npoints; ++j) ASSERT_EQ(a->n_point_triangles[j], b->n_point_triangles[j]) << j;
}

// A triangle by its point ids, from its smallest id on, as the record lists it.
std::vector<long> idsOf(const delaunay* d, long t, const std::vector<long>& globalId) {
  std::vector<long> v;
  for (int k = 0; k < 3; ++k) v.push_back(globalId[static_cast<size_t>(d->triangles[t].vids[k])]);
  return v;
}

// The record depends only on the triangles: the same sites through delaunay_build and through
// delaunay_build_within (each in an insertion order of its own) give the same record, and a
// part of the sites (given in the order of the whole set) lists every triangle it shares with the
// whole set's triangulation with the same vertex order, the same circle to the bit and in the same
// relative order.
TEST(NnDelaunay, LayoutDependsOnlyOnTheTriangles) {
  std::mt19937_64 rng(testSeed());
  std::vector<point> pts = randomSites(rng, 2000, 0, 100);
  std::vector<point> copy = pts;
  Built whole(pts);
  const delaunay* w = whole.d;
  delaunay* within = delaunay_build_within(static_cast<long>(copy.size()), copy.data(), w->xmin, w->xmax,
                                           w->ymin, w->ymax);
  expectSameRecord(w, within);
  delaunay_destroy(within);

  // The part: the sites of a window, in their order.
  std::vector<point> part;
  std::vector<long> globalId = {0, 1, 2, 3};
  for (size_t i = 0; i < pts.size(); ++i)
    if (pts[i].x > 30 && pts[i].x < 60 && pts[i].y > 20 && pts[i].y < 70) {
      part.push_back(pts[i]);
      globalId.push_back(4 + static_cast<long>(i));
    }
  delaunay* p = delaunay_build_within(static_cast<long>(part.size()), part.data(), w->xmin, w->xmax,
                                      w->ymin, w->ymax);
  std::map<std::vector<long>, long> inWhole;
  const std::vector<long> identity = [&] {
    std::vector<long> v(static_cast<size_t>(w->npoints));
    for (size_t k = 0; k < v.size(); ++k) v[k] = static_cast<long>(k);
    return v;
  }();
  for (long t = 0; t < w->ntriangles; ++t) inWhole[idsOf(w, t, identity)] = t;
  long shared = 0, lastWhole = -1;
  for (long t = 0; t < p->ntriangles; ++t) {
    const auto it = inWhole.find(idsOf(p, t, globalId));
    if (it == inWhole.end()) continue;
    ++shared;
    EXPECT_GT(it->second, lastWhole) << "relative order";
    lastWhole = it->second;
    EXPECT_EQ(p->circles[t].x, w->circles[it->second].x);
    EXPECT_EQ(p->circles[t].y, w->circles[it->second].y);
    EXPECT_EQ(p->circles[t].r, w->circles[it->second].r);
  }
  // About 2 triangles a site, all but those along the window's edge shared.
  EXPECT_GT(shared, static_cast<long>(part.size()));
  delaunay_destroy(p);
}

// Of two sites within the duplicate tolerance the first is kept, as in the given order, whichever
// of the two the insertion's own order reaches first: every second pair has its twin before the
// site, every other after it, and the record is that of the given order.
TEST(NnDelaunay, PartKeepsTheFirstOfTwoDuplicates) {
  std::vector<point> pts = {{-1.0, -1.0, 0.0}};
  const int g = 40;
  for (int i = 0; i < g; ++i)
    for (int j = 0; j < g; ++j) {
      const point a = {i + 0.01 * j, j + 0.013 * i, 1.0};
      const point twin = {a.x + 3e-7, a.y - 2e-7, 2.0};
      if ((i + j) % 2 == 0) {
        pts.push_back(a);
        pts.push_back(twin);
      } else {
        pts.push_back(twin);
        pts.push_back(a);
      }
    }
  std::vector<point> copy = pts;
  testing::internal::CaptureStderr();
  Built given(pts);
  const std::string refused = testing::internal::GetCapturedStderr();
  const delaunay* w = given.d;
  delaunay* within = delaunay_build_within(static_cast<long>(copy.size()), copy.data(), w->xmin, w->xmax,
                                           w->ymin, w->ymax);
  for (size_t k = 0; k < pts.size(); ++k)
    EXPECT_EQ(within->n_point_triangles[4 + k] > 0, k == 0 || k % 2 == 1) << k;
  expectSameRecord(w, within);
  delaunay_destroy(within);
  size_t lines = 0;
  for (size_t at = refused.find("Duplicate point"); at != std::string::npos; at = refused.find("Duplicate point", at + 1))
    ++lines;
  EXPECT_EQ(lines, pts.size() / 2);
}

TEST(NnDelaunay, ReplaceZKeepsCornersAndChecksTheCount) {
  std::vector<point> pts = {{0, 0, 1}, {10, 0, 2}, {0, 10, 3}};
  Built b(pts);
  const double values[3] = {7, 8, 9};
  delaunay_replace_z(b.d, b.w, values, 3);
  EXPECT_EQ(b.w->z[0], 0);
  EXPECT_EQ(b.w->z[3], 0);
  EXPECT_EQ(b.w->z[4], 7);
  EXPECT_EQ(b.w->z[6], 9);
  point q = {10, 0, 0};
  nnpi_interpolate_point(b.nn, &q);
  EXPECT_NEAR(q.z, 8, 1e-12);
  try {
    delaunay_replace_z(b.d, b.w, values, 2);
    ADD_FAILURE() << "no exception";
  } catch (const math::Exception& e) {
    EXPECT_STREQ(e.what(), "delaunay_replace_z: 2 values for 3 samples");
  }
}

// The seeded search (above 20 triangles) and the plain scan (up to 20) must report exactly the
// triangles whose circumcircle holds the point: inside, in the band outside the samples' bounds,
// outside the corner rectangle, on sites and on edges.
TEST(NnDelaunay, CirclesFindMatchesBruteForce) {
  const unsigned seed = testSeed();
  std::mt19937_64 rng(seed);
  for (int nsites : {9, 300}) {
    SCOPED_TRACE(nsites);
    std::vector<point> pts = randomSites(rng, nsites, 0, 50);
    Built b(pts);
    if (nsites == 9) {
      EXPECT_EQ(b.d->ntriangles, 20);
    }
    std::uniform_real_distribution<double> u(-5, 55);
    std::vector<point> queries;
    for (int i = 0; i < 3000; ++i) queries.push_back({u(rng), u(rng), 0});
    for (const point& s : pts) queries.push_back(s);
    for (long t = 0; t < b.d->ntriangles; ++t) {
      const point& a = b.d->points[b.d->triangles[t].vids[0]];
      const point& c = b.d->points[b.d->triangles[t].vids[1]];
      queries.push_back({(a.x + c.x) / 2, (a.y + c.y) / 2, 0});
    }
    queries.push_back({-3000, 20, 0});
    for (const point& q : queries) {
      long n = 0;
      int* ids = nullptr;
      delaunay_circles_find(b.d, b.w, &q, &n, &ids);
      std::set<int> got(ids, ids + n);
      ASSERT_EQ(static_cast<long>(got.size()), n) << "no triangle twice";
      // The triangle that holds the point is accepted without its circle test (on the circle within
      // rounding); it is always the first found.
      std::set<int> brute = bruteCircles(b.d, q);
      if (n > 0 && !brute.count(ids[0])) brute.insert(ids[0]);
      ASSERT_EQ(got, brute) << q.x << " " << q.y;
    }
    for (long t = 0; t < b.d->ntriangles; ++t) ASSERT_EQ(b.w->flags[t], 0);
  }
}

struct WeightStats {
  double sumErr = 0, xErr = 0, yErr = 0;
};

void checkWeights(nnpi* nn, const delaunay* d, const point& q, WeightStats* st) {
  point p = q;
  nnpi_calculate_weights(nn, &p);
  ASSERT_GT(nn->nvertices, 0) << q.x << " " << q.y;
  double s = 0, x = 0, y = 0;
  for (long i = 0; i < nn->nvertices; ++i) {
    s += nn->weights[i];
    x += nn->weights[i] * d->points[nn->vertices[i]].x;
    y += nn->weights[i] * d->points[nn->vertices[i]].y;
  }
  st->sumErr = std::max(st->sumErr, std::fabs(s - 1));
  st->xErr = std::max(st->xErr, std::fabs(x - q.x));
  st->yErr = std::max(st->yErr, std::fabs(y - q.y));
}

// Sibson coordinates sum to one and reproduce the query position (corner points included), for
// random queries, queries on edges and queries in the band around the samples' bounds.
TEST(NnSibson, WeightsArePartitionOfUnityAndLinearPrecision) {
  const unsigned seed = testSeed();
  std::mt19937_64 rng(seed + 1);
  std::vector<point> pts = randomSites(rng, 2000, 0, 100);
  Built b(pts);
  std::uniform_real_distribution<double> u(0, 100);
  std::uniform_real_distribution<double> band(-0.999, 0.999);
  WeightStats st;
  for (int i = 0; i < 10000; ++i) checkWeights(b.nn, b.d, {u(rng), u(rng), 0}, &st);
  for (int i = 0; i < 1000; ++i) {
    const double t = band(rng);
    point q = i % 2 ? point{b.d->xmin + (t < 0 ? t : -t), u(rng), 0} : point{u(rng), b.d->ymax + std::fabs(t), 0};
    checkWeights(b.nn, b.d, q, &st);
  }
  for (long t = 0; t < b.d->ntriangles; t += 3) {
    const long* v = b.d->triangles[t].vids;
    if (v[0] < 4 || v[1] < 4) continue;
    const point& a = b.d->points[v[0]];
    const point& c = b.d->points[v[1]];
    checkWeights(b.nn, b.d, {(a.x + c.x) / 2, (a.y + c.y) / 2, 0}, &st);
  }
  EXPECT_LT(st.sumErr, 1e-12);
  EXPECT_LT(st.xErr, 1e-9);
  EXPECT_LT(st.yErr, 1e-9);
}

TEST(NnSibson, ValuesAtSitesAndNoValueFarOutside) {
  std::mt19937_64 rng(testSeed() + 2);
  std::vector<point> pts = randomSites(rng, 500, 0, 10);
  Built b(pts);
  for (const point& s : pts) {
    point q = {s.x, s.y, 0};
    nnpi_interpolate_point(b.nn, &q);
    ASSERT_NEAR(q.z, s.z, 1e-12 * (1 + std::fabs(s.z)));
  }
  point far = {1e6, 5, 0};
  nnpi_interpolate_point(b.nn, &far);
  EXPECT_TRUE(std::isnan(far.z));
  EXPECT_EQ(b.nn->nvertices, 0);
}

// Queries on the interior edges of an integer grid lie on the lines of edges, where no circle
// through the query and that edge exists; no perturbation may be needed (the steps are set only
// when one is).
TEST(NnSibson, IntegerGridEdgesNeedNoPerturbation) {
  std::vector<point> pts;
  for (int j = 0; j < 12; ++j)
    for (int i = 0; i < 12; ++i) pts.push_back({double(i), double(j), 2.0 * i - 3.0 * j + 1});
  Built b(pts);
  double maxErr = 0;
  for (int j = 1; j < 10; ++j)
    for (int i = 1; i < 10; ++i)
      for (const point& q : {point{i + 0.5, double(j), 0}, point{double(i), j + 0.5, 0},
                             point{i + 0.25, double(j), 0}, point{i + 0.5, j + 0.5, 0}}) {
        point p = q;
        nnpi_interpolate_point(b.nn, &p);
        maxErr = std::max(maxErr, std::fabs(p.z - (2.0 * q.x - 3.0 * q.y + 1)));
      }
  EXPECT_EQ(b.nn->dx, 0.0);
  EXPECT_EQ(b.nn->dy, 0.0);
  // Far from the corners, Sibson interpolation reproduces a linear function.
  EXPECT_LT(maxErr, 1e-9);
}

TEST(NnSibson, NaNQueryIsNaNAtOnce) {
  std::vector<point> pts = {{0, 0, 1}, {10, 0, 2}, {0, 10, 3}};
  Built b(pts);
  point q = {NAN, 1, 0};
  nnpi_interpolate_point(b.nn, &q);
  EXPECT_TRUE(std::isnan(q.z));
  EXPECT_EQ(b.nn->dx, 0.0);  // no perturbation tried
  EXPECT_TRUE(std::isnan(delaunay_extrapolate(b.d, b.nn, &q)));
}

// With all samples at one position the samples have no extent; the perturbation still moves the
// query and gives up after a bounded number of tries instead of looping.
TEST(NnSibson, CoincidentSamplesPerturbWithNonZeroStep) {
  std::vector<point> pts = {{3, 3, 5}, {3, 3, 5}, {3, 3, 5}};
  Built b(pts);
  for (const point& q : {point{3, 3, 0}, point{3.5, 3, 0}, point{3, 2.5, 0}, point{2, 2, 0}}) {
    point p = q;
    nnpi_interpolate_point(b.nn, &p);
    EXPECT_FALSE(std::isnan(p.z));
  }
  point at = {3, 3, 0};
  nnpi_interpolate_point(b.nn, &at);
  EXPECT_NEAR(at.z, 5, 1e-12);
}

TEST(NnSibson, SetWminRules) {
  std::vector<point> pts = {{0, 0, 1}, {10, 0, 2}, {0, 10, 3}};
  Built b(pts);
  EXPECT_EQ(b.nn->wmin, -DBL_MAX);
  nnpi_setwmin(b.nn, 0);
  EXPECT_EQ(b.nn->wmin, -1e-6);
  nnhpi* h = nnhpi_create(b.d, b.w, 10);
  nnhpi_setwmin(h, 0);
  EXPECT_EQ(h->interpolator->wmin, 0);
  nnhpi_destroy(h);
}

// A weight cache without buckets is refused: no cache is created to crash on first use.
TEST(NnSibson, CachedInterpolatorRefusesAnEmptyCache) {
  std::vector<point> pts = {{0, 0, 1}, {10, 0, 2}, {0, 10, 3}};
  Built b(pts);
  for (int size : {0, -1, INT_MIN}) EXPECT_EQ(nnhpi_create(b.d, b.w, size), nullptr) << size;
  nnhpi* h = nnhpi_create(b.d, b.w, 1);  // one bucket is enough
  ASSERT_NE(h, nullptr);
  point q = {2, 2, 0}, ref = q;
  nnhpi_interpolate(h, &q);
  nnpi_interpolate_point(b.nn, &ref);
  EXPECT_DOUBLE_EQ(q.z, ref.z);
  nnhpi_destroy(h);
}

// Sites on the axes carry keys of 0.0; a modification given with -0.0 finds them.
TEST(NnSibson, CachedDataFoundUnderEitherSignedZero) {
  std::vector<point> pts = {{0, 0, 1}, {10, 0, 2}, {0, 10, 3}, {10, 10, 4}};
  Built b(pts);
  nnhpi* h = nnhpi_create(b.d, b.w, 7);
  point change = {-0.0, -0.0, 50};
  nnhpi_modify_data(h, &change);
  point again = {10, -0.0, 60};
  nnhpi_modify_data(h, &again);
  point q = {0, 0, 0};
  nnhpi_interpolate(h, &q);
  EXPECT_NEAR(q.z, 50, 1e-9);
  point r = {10, 0, 0};
  nnhpi_interpolate(h, &r);
  EXPECT_NEAR(r.z, 60, 1e-9);
  nnhpi_destroy(h);
}

TEST(NnSibson, CachedWeightsFollowModifiedData) {
  std::mt19937_64 rng(testSeed() + 3);
  std::vector<point> pts = randomSites(rng, 50, 0, 10);
  Built b(pts);
  nnhpi* h = nnhpi_create(b.d, b.w, 31);
  point q = {5.5, 4.5, 0}, ref = q;
  nnhpi_interpolate(h, &q);
  nnpi_interpolate_point(b.nn, &ref);
  EXPECT_DOUBLE_EQ(q.z, ref.z);
  point change = {pts[7].x, pts[7].y, 100};
  nnhpi_modify_data(h, &change);
  point q2 = {5.5, 4.5, 0}, ref2 = q2;
  nnhpi_interpolate(h, &q2);
  nnpi_interpolate_point(b.nn, &ref2);
  EXPECT_DOUBLE_EQ(q2.z, ref2.z);
  EXPECT_EQ(h->n, 2);
  EXPECT_EQ(h->interpolator->n, 1);  // weights computed once
  nnhpi_destroy(h);
}

TEST(NnExtrapolate, BaseOnSideOrCorner) {
  std::vector<point> pts = {{0, 0, 1}, {10, 0, 2}, {0, 10, 3}, {10, 10, 4}, {4, 6, 5}};
  Built b(pts);
  auto manual = [&](point base, const point& q) {
    point b0 = base;
    nnpi_interpolate_point(b.nn, &b0);
    const double dist = std::hypot(base.x - q.x, base.y - q.y);
    point b1 = {base.x + 0.1 * (base.x - q.x) / dist, base.y + 0.1 * (base.y - q.y) / dist, 0};
    nnpi_interpolate_point(b.nn, &b1);
    return b0.z + (b0.z - b1.z) * dist / std::hypot(base.x - b1.x, base.y - b1.y);
  };
  point below = {4, -5, 0};
  EXPECT_DOUBLE_EQ(delaunay_extrapolate(b.d, b.nn, &below), manual({4, -1, 0}, below));
  point corner = {-4, -6, 0};
  EXPECT_DOUBLE_EQ(delaunay_extrapolate(b.d, b.nn, &corner), manual({-1, -1, 0}, corner));
  // A query on its own base point: b1 is NaN and the base value is returned.
  point onSide = {4, -1, 0}, onSideValue = onSide;
  nnpi_interpolate_point(b.nn, &onSideValue);
  EXPECT_DOUBLE_EQ(delaunay_extrapolate(b.d, b.nn, &onSide), onSideValue.z);
}

TEST(NnLpi, ReproducesPlaneInsideSamples) {
  std::mt19937_64 rng(testSeed() + 4);
  std::vector<point> pts = randomSites(rng, 400, 0, 20);
  for (auto& p : pts) p.z = 2 * p.x + 3 * p.y + 1;
  Built b(pts);
  lpi* l = lpi_build(b.d, b.w);
  std::uniform_real_distribution<double> u(0, 20);
  int checked = 0;
  for (int i = 0; i < 2000; ++i) {
    point q = {u(rng), u(rng), 0};
    int t = delaunay_xytoi(b.d, &q, -1);
    if (t < 0) continue;  // outside the samples' bounds
    const long* v = b.d->triangles[t].vids;
    if (v[0] < 4 || v[1] < 4 || v[2] < 4) continue;
    lpi_interpolate_point(l, &q);
    ASSERT_NEAR(q.z, 2 * q.x + 3 * q.y + 1, 1e-9);
    ++checked;
  }
  EXPECT_GT(checked, 1000);
  point out = {20.5, 3, 0};
  lpi_interpolate_point(l, &out);
  EXPECT_TRUE(std::isnan(out.z));
  lpi_destroy(l);

  std::vector<point> queries = {{5, 5, 0}, {-1, 5, 0}};
  lpi_interpolate_points(static_cast<long>(pts.size()), pts.data(), 2, queries.data());
  EXPECT_NEAR(queries[0].z, 26, 1e-9);
  EXPECT_TRUE(std::isnan(queries[1].z));
}

}  // namespace
