// Sibson weights where the plain formulas lose them: queries a hair from a sample along an edge,
// on edges of samples far from the origin, on the hull edges and beyond the corners of a slightly
// turned grid. Checked against CGAL's natural-neighbour coordinates with exact constructions
// (tests/tools/nn_cgal_oracle --exact), which are those of the very doubles given.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "nn.h"
#include "nn_fixture.h"
#include "temp_file.h"

namespace {

using nntest::Built;

struct Case {
  std::string name;
  std::vector<point> samples;
  std::vector<point> queries;
};

// Every query of a case in one table, so that a failure names the case and the query.
struct Query {
  size_t caseIndex;
  point q;
};

std::string oraclePath() { return std::string(CORVANE_BINARY_DIR) + "/tests/nn_cgal_oracle"; }

// Uniform random samples over [0, 1]^2; for every tenth sample a and each triangle edge (a, b), the
// query 1e-9 of the extent from a towards b.
Case nearVertexAlongEdge(unsigned seed) {
  Case c{"1e-9 from a sample along an edge", {}, {}};
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> u(0, 1);
  for (int i = 0; i < 300; ++i) c.samples.push_back({u(rng), u(rng), 0});
  Built b(c.samples);
  for (long t = 0; t < b.d->ntriangles; ++t) {
    const long* v = b.d->triangles[t].vids;
    for (int k = 0; k < 3; ++k) {
      const long ia = v[k], ib = v[(k + 1) % 3];
      if (ia < 4 || ib < 4 || ia % 10 != 0) continue;
      const point& a = b.d->points[ia];
      const point& e = b.d->points[ib];
      const double len = std::hypot(e.x - a.x, e.y - a.y);
      c.queries.push_back({a.x + 1e-9 * (e.x - a.x) / len, a.y + 1e-9 * (e.y - a.y) / len, 0});
    }
  }
  return c;
}

// A jittered 12 x 12 grid of 1e-3 spacing at an offset of 1e6 (map or survey coordinates): the
// midpoints of its edges, and points 1e-9 of the extent from a sample along an edge.
Case farFromTheOrigin(unsigned seed) {
  Case c{"1e6 offset, 1e-3 spacing", {}, {}};
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> jitter(-2e-4, 2e-4);
  for (int j = 0; j < 12; ++j)
    for (int i = 0; i < 12; ++i)
      c.samples.push_back({1e6 + 1e-3 * i + jitter(rng), 2e6 + 1e-3 * j + jitter(rng), 0});
  Built b(c.samples);
  const double extent = b.d->xmax - b.d->xmin;
  for (long t = 0; t < b.d->ntriangles; ++t) {
    const long* v = b.d->triangles[t].vids;
    for (int k = 0; k < 3; ++k) {
      const long ia = v[k], ib = v[(k + 1) % 3];
      if (ia < 4 || ib < 4 || ia > ib) continue;
      const point& a = b.d->points[ia];
      const point& e = b.d->points[ib];
      c.queries.push_back({(a.x + e.x) / 2, (a.y + e.y) / 2, 0});
      if (ia % 7 == 0) {
        const double len = std::hypot(e.x - a.x, e.y - a.y);
        c.queries.push_back({a.x + 1e-9 * extent * (e.x - a.x) / len, a.y + 1e-9 * extent * (e.y - a.y) / len, 0});
      }
    }
  }
  return c;
}

// A 20 x 20 grid of unit spacing turned by 1e-9 rad (an almost identity warp): queries along its
// four hull edges, at their midpoints and near their ends, and beyond its corners towards the
// corner points of the triangulation.
Case turnedGrid() {
  Case c{"grid turned by 1e-9 rad", {}, {}};
  const double s = std::sin(1e-9), co = std::cos(1e-9);
  auto turn = [&](double x, double y) { return point{co * x - s * y, s * x + co * y, 0}; };
  for (int j = 0; j < 20; ++j)
    for (int i = 0; i < 20; ++i) c.samples.push_back(turn(i, j));
  for (int i = 0; i < 19; ++i)
    for (double f : {0.5, 0.25, 1e-9}) {
      c.queries.push_back(turn(i + f, 0));
      c.queries.push_back(turn(i + f, 19));
      c.queries.push_back(turn(0, i + f));
      c.queries.push_back(turn(19, i + f));
    }
  for (double dist : {0.1, 0.5, 0.9}) {
    c.queries.push_back(turn(-dist, -dist));
    c.queries.push_back(turn(19 + dist, -dist));
    c.queries.push_back(turn(19 + dist, 19 + dist));
    c.queries.push_back(turn(-dist, 19 + dist));
    c.queries.push_back(turn(-dist, 0));
    c.queries.push_back(turn(0, -dist));
    c.queries.push_back(turn(19 + dist, 19));
  }
  return c;
}

TEST(NnDegenerate, SibsonWeightsAgreeWithExactCgal) {
  if (access(oraclePath().c_str(), X_OK) != 0) GTEST_SKIP() << "CGAL oracle not built (libcgal-dev missing)";
  const unsigned seed = nntest::seedFor(2929u);
  std::vector<Case> cases = {nearVertexAlongEdge(seed), farFromTheOrigin(seed + 1), turnedGrid()};

  for (const Case& c : cases) {
    std::vector<point> samples = c.samples;
    Built b(samples);
    testsupport::TempFile sites(".txt"), queries(".txt"), out(".txt");
    {
      std::ofstream s(sites.path());
      s.precision(17);
      for (long j = 0; j < b.d->npoints; ++j)
        if (b.d->n_point_triangles[j] > 0) s << j << " " << b.d->points[j].x << " " << b.d->points[j].y << "\n";
      std::ofstream q(queries.path());
      q.precision(17);
      for (const point& p : c.queries) q << p.x << " " << p.y << "\n";
    }
    const std::string cmd = oraclePath() + " --exact " + sites.path() + " " + queries.path() + " " + out.path();
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;

    std::ifstream in(out.path());
    double maxDiff = 0;
    for (const point& q : c.queries) {
      std::string line;
      ASSERT_TRUE(std::getline(in, line)) << c.name;
      std::map<int, double> expected = nntest::oracleWeights(line);
      ASSERT_FALSE(expected.empty())
          << c.name << ": CGAL finds no neighbours at " << q.x << " " << q.y;
      point p = q;
      nnpi_calculate_weights(b.nn, &p);
      std::map<int, double> got;
      double sum = 0;
      for (long k = 0; k < b.nn->nvertices; ++k) {
        const double w = b.nn->weights[k];
        EXPECT_TRUE(w >= 0 && w <= 1) << c.name << ": weight " << w << " at " << q.x << " " << q.y;
        got[b.nn->vertices[k]] += w;
        sum += w;
      }
      EXPECT_NEAR(sum, 1, 1e-12) << c.name << " at " << q.x << " " << q.y;
      double diff = 0;
      for (const auto& e : expected) diff = std::max(diff, std::fabs(got[e.first] - e.second));
      for (const auto& g : got) diff = std::max(diff, std::fabs(expected[g.first] - g.second));
      EXPECT_LT(diff, 1e-6) << c.name << " at " << q.x << " " << q.y;
      maxDiff = std::max(maxDiff, diff);
    }
    std::printf("%s: %zu queries, largest weight difference to exact CGAL %.3g\n", c.name.c_str(),
                c.queries.size(), maxDiff);
    EXPECT_EQ(b.nn->dx, 0.0) << c.name << ": no query inside the hull needs a perturbed position";
  }
}

// Every length the weights are computed from is a difference of two given positions, which is
// exact for positions close together however far from the origin: the same set moved by a whole
// 1e6 (exactly, with corner points exact in both places) gives the same bits. (CGAL's coordinates
// move by up to 4e-7 under the same translation.)
TEST(NnDegenerate, WeightsAtAnOffsetAreThoseAtTheOrigin) {
  const Case c = farFromTheOrigin(nntest::seedFor(2929u) + 1);
  std::vector<point> far = c.samples, near = c.samples;
  for (point& p : near) {
    p.x -= 1e6;
    p.y -= 2e6;
  }
  delaunay* d1 = delaunay_build_within(static_cast<long>(far.size()), far.data(), 1e6 - 0.5, 1e6 + 0.5,
                                       2e6 - 0.5, 2e6 + 0.5);
  delaunay* d2 = delaunay_build_within(static_cast<long>(near.size()), near.data(), -0.5, 0.5, -0.5, 0.5);
  delaunaywork* w1 = delaunaywork_create(d1);
  delaunaywork* w2 = delaunaywork_create(d2);
  nnpi* n1 = nnpi_create(d1, w1);
  nnpi* n2 = nnpi_create(d2, w2);
  for (const point& q : c.queries) {
    point a = q, b = {q.x - 1e6, q.y - 2e6, 0};
    nnpi_calculate_weights(n1, &a);
    std::map<int, double> wa;
    for (long k = 0; k < n1->nvertices; ++k) wa[n1->vertices[k]] = n1->weights[k];
    nnpi_calculate_weights(n2, &b);
    std::map<int, double> wb;
    for (long k = 0; k < n2->nvertices; ++k) wb[n2->vertices[k]] = n2->weights[k];
    EXPECT_EQ(wa, wb) << q.x << " " << q.y;
  }
  nnpi_destroy(n1);
  nnpi_destroy(n2);
  delaunaywork_destroy(w1);
  delaunaywork_destroy(w2);
  delaunay_destroy(d1);
  delaunay_destroy(d2);
}

}  // namespace
