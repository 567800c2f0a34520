// Whole triangulations: random sites against an independent triangulator, the degenerate layouts
// (grids, collinear and cocircular sites) where rounding can leave flat triangles, and the
// insertion of a whole set in the triangulation's own order against insertion in the given order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <set>
#include <vector>

#include "delaunay_check.h"
#include "numerics_oracle.h"
#include "temp_file.h"

namespace {

using math::Delaunay;
using math::Point2d;

// Corners one unit outside the sites' bounding box, as the interpolation builds them, followed by
// the sites: index i of the vector is vertex id i.
std::vector<Point2d> withCorners(const std::vector<Point2d>& sites) {
  double xmin = 1e300, xmax = -1e300, ymin = 1e300, ymax = -1e300;
  for (const Point2d& p : sites) {
    xmin = std::min(xmin, p.x);
    xmax = std::max(xmax, p.x);
    ymin = std::min(ymin, p.y);
    ymax = std::max(ymax, p.y);
  }
  std::vector<Point2d> all{{xmin - 1, ymin - 1}, {xmax + 1, ymin - 1}, {xmax + 1, ymax + 1},
                           {xmin - 1, ymax + 1}};
  all.insert(all.end(), sites.begin(), sites.end());
  return all;
}

struct Built {
  std::vector<Point2d> all;
  std::unique_ptr<Delaunay> d;
  std::string messages;
  std::string fault;  // first structural fault seen after any insertion
};

// Inserts every site; with checkEach, checks the whole triangulation after every insertion.
Built build(const std::vector<Point2d>& sites, bool checkEach) {
  Built b;
  b.all = withCorners(sites);
  testing::internal::CaptureStderr();
  b.d = std::make_unique<Delaunay>(&b.all[0], &b.all[1], &b.all[2], &b.all[3]);
  for (size_t i = 4; i < b.all.size(); ++i) {
    b.d->InsertSite(&b.all[i]);
    if (checkEach && b.fault.empty()) {
      b.fault = delaunaytest::checkTriangulation(*b.d);
      if (!b.fault.empty()) b.fault = "after site " + std::to_string(i - 4) + ": " + b.fault;
    }
  }
  b.messages = testing::internal::GetCapturedStderr();
  return b;
}

void expectSound(const Built& b, size_t nsites) {
  EXPECT_EQ(b.messages, "");
  EXPECT_EQ(b.fault, "");
  EXPECT_EQ(delaunaytest::checkTriangulation(*b.d), "");
  EXPECT_EQ(delaunaytest::validationMessages(*b.d), "");
  EXPECT_EQ(b.d->NumTriangles(), 2 + 2 * nsites);
}

std::vector<Point2d> randomSites(size_t n, unsigned seed) {
  std::mt19937_64 gen(seed);
  std::uniform_real_distribution<double> u(0.0, 100.0);
  std::vector<Point2d> s(n);
  for (Point2d& p : s) p = {u(gen), u(gen)};
  return s;
}

// Triangles of scipy.spatial.Delaunay (Qhull) for the same points, as sorted index triples.
std::set<std::array<long, 3>> scipyTriangles(const std::vector<Point2d>& all) {
  testsupport::TempFile in("delaunay_in.txt");
  testsupport::TempFile out("delaunay_out.txt");
  {
    std::ofstream f(in.path());
    char buf[80];
    for (const Point2d& p : all) {
      std::snprintf(buf, sizeof buf, "%.17g %.17g\n", p.x, p.y);
      f << buf;
    }
  }
  std::set<std::array<long, 3>> tris;
  if (!testsupport::runNumericsOracle({"delaunay", in.path(), out.path()})) return tris;
  std::ifstream f(out.path());
  std::array<long, 3> t;
  while (f >> t[0] >> t[1] >> t[2]) tris.insert(t);
  return tris;
}

// 300 sites stay below the 1000 triangles where the walk is cut off after 6 moves and the list is
// scanned; 3000 sites run with the long walk.
class RandomSites : public testing::TestWithParam<size_t> {};

TEST_P(RandomSites, SoundAndEqualToIndependentTriangulator) {
  const size_t n = GetParam();
  const unsigned seed = delaunaytest::seedFor(20261212u + static_cast<unsigned>(n));
  const std::vector<Point2d> sites = randomSites(n, seed);
  const Built b = build(sites, n <= 300);
  expectSound(b, n);
  const auto expected = scipyTriangles(b.all);
  ASSERT_FALSE(expected.empty()) << "the scipy oracle did not run";
  EXPECT_TRUE(delaunaytest::triangleSet(*b.d, b.all) == expected);
}

INSTANTIATE_TEST_SUITE_P(Delaunay, RandomSites, testing::Values(size_t{300}, size_t{3000}));

struct GridCase {
  const char* name;
  double step;
  bool shuffled;
};

void PrintTo(const GridCase& c, std::ostream* os) { *os << c.name; }

class Grids : public testing::TestWithParam<GridCase> {};

// Sites exactly on edges (integer grid) take the edge split; on the 0.1 grid the rounded
// coordinates put sites a hair off the edges they were meant to lie on.
TEST_P(Grids, EverySiteOnEdgesLeavesNoFlatTriangle) {
  const GridCase& c = GetParam();
  std::vector<Point2d> sites;
  for (int i = 0; i < 20; ++i) {
    for (int j = 0; j < 20; ++j) sites.push_back({j * c.step, i * c.step});
  }
  if (c.shuffled) {
    std::mt19937 gen(delaunaytest::seedFor(7));
    std::shuffle(sites.begin(), sites.end(), gen);
  }
  const Built b = build(sites, true);
  expectSound(b, sites.size());
  // Nothing degenerate in plain double either: the downstream circumcircles are computed so.
  for (unsigned long i = 0; i < b.d->NumTriangles(); ++i) {
    const math::DTriangle* t = b.d->GetTriangle(i);
    const Point2d &a = *t->vertices[0], &p = *t->vertices[1], &q = *t->vertices[2];
    EXPECT_GT((p.x - a.x) * (q.y - a.y) - (p.y - a.y) * (q.x - a.x), 0.0) << *t;
  }
}

INSTANTIATE_TEST_SUITE_P(Delaunay, Grids,
                         testing::Values(GridCase{"IntegerRaster", 1.0, false},
                                         GridCase{"IntegerShuffled", 1.0, true},
                                         GridCase{"TenthRaster", 0.1, false},
                                         GridCase{"TenthShuffled", 0.1, true}),
                         [](const testing::TestParamInfo<GridCase>& i) { return i.param.name; });

TEST(DelaunayDegenerate, CocircularSites) {
  // Points on one circle (exactly: Pythagorean radii) and concentric rings with a centre.
  std::vector<Point2d> sites;
  const int pyth[][2] = {{5, 0}, {4, 3}, {3, 4}, {0, 5}};
  for (int r = 1; r <= 3; ++r) {
    for (const auto& q : pyth) {
      for (int sx : {-1, 1}) {
        for (int sy : {-1, 1}) sites.push_back({double(sx * q[0] * r), double(sy * q[1] * r)});
      }
    }
  }
  std::sort(sites.begin(), sites.end(),
            [](const Point2d& a, const Point2d& b) { return a.x < b.x || (a.x == b.x && a.y < b.y); });
  sites.erase(std::unique(sites.begin(), sites.end(),
                          [](const Point2d& a, const Point2d& b) { return a.x == b.x && a.y == b.y; }),
              sites.end());
  sites.push_back({0, 0});
  for (int i = 0; i < 64; ++i) {
    const double a = i * 2 * M_PI / 64;
    sites.push_back({20 * std::cos(a), 20 * std::sin(a)});
  }
  const Built b = build(sites, true);
  expectSound(b, sites.size());
}

TEST(DelaunayDegenerate, CollinearSitesInAnyOrder) {
  // On the line y = 3x/7 every site is exactly collinear with the others.
  std::vector<Point2d> sites;
  for (int i = 0; i < 60; ++i) sites.push_back({7.0 * i, 3.0 * i});
  std::mt19937 gen(delaunaytest::seedFor(11));
  std::shuffle(sites.begin(), sites.end(), gen);
  const Built b = build(sites, true);
  expectSound(b, sites.size());
}

TEST(DelaunayDegenerate, LatticeWithRepeatsAndUlpNoise) {
  // Sites drawn from a small lattice: many repeats (refused as duplicates), collinear rows,
  // cocircular cells; half of them moved by one unit in the last place, which the exact
  // predicates see and the plain ones do not.
  const unsigned seed = delaunaytest::seedFor(2026);
  std::mt19937_64 gen(seed);
  std::uniform_int_distribution<int> cell(0, 24);
  std::vector<Point2d> sites;
  std::set<std::pair<double, double>> unique;
  size_t repeats = 0;
  for (int i = 0; i < 1500; ++i) {
    Point2d p{cell(gen) * 0.37, cell(gen) * 0.37};
    if (gen() % 2) p.x = std::nextafter(p.x, 100.0);
    if (gen() % 2) p.y = std::nextafter(p.y, -100.0);
    // Within 1e-6 of an earlier site (same lattice cell) counts as a duplicate.
    if (!unique.insert({std::round(p.x / 0.37), std::round(p.y / 0.37)}).second) ++repeats;
    sites.push_back(p);
  }
  const Built b = build(sites, false);
  size_t duplicates = 0;
  for (size_t pos = 0; (pos = b.messages.find("Duplicate point\n", pos)) != std::string::npos; ++pos) {
    ++duplicates;
  }
  EXPECT_EQ(duplicates, repeats);
  EXPECT_EQ(b.messages.size(), repeats * std::string("Duplicate point\n").size());
  EXPECT_EQ(delaunaytest::checkTriangulation(*b.d), "");
  EXPECT_EQ(delaunaytest::validationMessages(*b.d), "");
  EXPECT_EQ(b.d->NumTriangles(), 2 + 2 * unique.size());
}

// InsertSites: whatever the given order, the triangulation of the given order.

struct OrderCase {
  const char* name;
  std::vector<Point2d> (*sites)(unsigned seed);
  bool ties;  // cocircular sites: the two orders may pick different diagonals
};

void PrintTo(const OrderCase& c, std::ostream* os) { *os << c.name; }

std::vector<Point2d> uniformShuffled(unsigned seed) { return randomSites(20000, seed); }

// Four runs given in turn, one site of each, then the next of each: a row and a column (exactly
// collinear) and two slanted lines (collinear up to rounding). The runs cross one another.
std::vector<Point2d> collinearRuns(unsigned) {
  std::vector<Point2d> s;
  const int per = 2500;
  for (int i = 0; i < per; ++i) {
    const double t = 100.0 * i / per;
    s.push_back({t, 20.0});
    s.push_back({t, 0.37 * t + 35.0});
    s.push_back({t, 90.0 - 0.61 * t});
    s.push_back({60.0, t});
  }
  return s;
}

// Pairs 1e-7 to 1e-5 apart (about half within the duplicate tolerance), shuffled, so that the
// later of a pair comes first along any spatial order about as often as not.
std::vector<Point2d> nearDuplicatePairs(unsigned seed) {
  std::mt19937_64 gen(seed);
  std::uniform_real_distribution<double> e(-7.0, -5.0), a(0.0, 2 * M_PI);
  std::vector<Point2d> s;
  for (const Point2d& p : randomSites(8000, seed)) {
    const double d = std::pow(10.0, e(gen)), phi = a(gen);
    s.push_back(p);
    s.push_back({p.x + d * std::cos(phi), p.y + d * std::sin(phi)});
  }
  std::shuffle(s.begin(), s.end(), gen);
  return s;
}

// Clusters of a few hundred sites within a few 1e-7 (repeated measurements at one place) and
// chains of sites 0.8e-6 apart, where the first of a chain refuses the second, which then refuses
// nothing: the third is kept.
std::vector<Point2d> clustersAndChains(unsigned seed) {
  std::mt19937_64 gen(seed);
  std::uniform_real_distribution<double> u(0.0, 100.0), jitter(-2e-7, 2e-7);
  std::vector<Point2d> s;
  for (int c = 0; c < 8; ++c) {
    const Point2d centre{u(gen), u(gen)};
    for (int k = 0; k < 300; ++k) s.push_back({centre.x + jitter(gen), centre.y + jitter(gen)});
  }
  for (int c = 0; c < 200; ++c) {
    const Point2d p{u(gen), u(gen)};
    for (int k = 0; k < 4; ++k) s.push_back({p.x + 0.8e-6 * k, p.y});
  }
  for (const Point2d& p : randomSites(2000, seed + 1)) s.push_back(p);
  std::shuffle(s.begin(), s.end(), gen);
  return s;
}

// The pixel grid, row by row, moved by a smooth warp: no two sites on a line or circle.
std::vector<Point2d> warpedRaster(unsigned) {
  std::vector<Point2d> s;
  for (int r = 0; r < 120; ++r)
    for (int c = 0; c < 120; ++c)
      s.push_back({c + 0.4 * std::sin(0.05 * c + 0.3) * std::cos(0.07 * r),
                   r + 0.3 * std::cos(0.04 * c) * std::sin(0.06 * r + 1.0)});
  return s;
}

// An integer grid row by row: every cell's four corners on one circle.
std::vector<Point2d> integerRaster(unsigned) {
  std::vector<Point2d> s;
  for (int r = 0; r < 100; ++r)
    for (int c = 0; c < 100; ++c) s.push_back({double(c), double(r)});
  return s;
}

class GivenOrder : public testing::TestWithParam<OrderCase> {};

TEST_P(GivenOrder, OwnOrderBuildsTheTriangulationOfTheGivenOrder) {
  const OrderCase& c = GetParam();
  const unsigned seed = delaunaytest::seedFor(4711);
  const std::vector<Point2d> sites = c.sites(seed);
  const Built given = build(sites, false);

  Built own;
  own.all = withCorners(sites);
  std::vector<Point2d*> ptrs;
  for (size_t i = 4; i < own.all.size(); ++i) ptrs.push_back(&own.all[i]);
  own.d = std::make_unique<Delaunay>(&own.all[0], &own.all[1], &own.all[2], &own.all[3]);
  testing::internal::CaptureStderr();
  own.d->InsertSites(ptrs.data(), ptrs.size());
  own.messages = testing::internal::GetCapturedStderr();

  EXPECT_EQ(delaunaytest::checkTriangulation(*own.d), "");
  EXPECT_EQ(delaunaytest::validationMessages(*own.d), "");
  // The same sites kept (ids as positions in the input), the same refusals reported.
  auto keptOf = [](const Built& b) {
    std::set<long> kept;
    for (const auto& t : delaunaytest::triangleSet(*b.d, b.all)) kept.insert(t.begin(), t.end());
    return kept;
  };
  const std::set<long> kept = keptOf(own);
  EXPECT_TRUE(kept == keptOf(given));
  EXPECT_EQ(own.messages, given.messages);
  EXPECT_EQ(own.d->NumTriangles(), 2 + 2 * (kept.size() - 4));
  if (!c.ties) {
    EXPECT_TRUE(delaunaytest::triangleSet(*own.d, own.all) ==
                delaunaytest::triangleSet(*given.d, given.all));
  }
}

INSTANTIATE_TEST_SUITE_P(Delaunay, GivenOrder,
                         testing::Values(OrderCase{"UniformRandomOrder", uniformShuffled, false},
                                         OrderCase{"CollinearRunsInterleaved", collinearRuns, true},
                                         OrderCase{"NearDuplicatePairs", nearDuplicatePairs, false},
                                         OrderCase{"ClustersAndChains", clustersAndChains, false},
                                         OrderCase{"WarpedRaster", warpedRaster, false},
                                         OrderCase{"IntegerRaster", integerRaster, true}),
                         [](const testing::TestParamInfo<OrderCase>& i) { return i.param.name; });

}  // namespace
