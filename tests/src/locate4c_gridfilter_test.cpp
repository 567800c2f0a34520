// The grid-consistency filter on fitted centres.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "common.h"
#include "locate4c.h"

namespace {

PeakInfo at(double x, double y) {
  PeakInfo p(static_cast<int>(x), static_cast<int>(y), 1.0, 1.0);
  p.x = x;
  p.y = y;
  return p;
}

// A lattice of n x n points from (x0, y0) along the directions a and b (degrees), spacing g.
std::vector<PeakInfo> lattice(int n, double g, double a, double b, double x0 = 40, double y0 = 40) {
  const double k = 3.14159265358979323846 / 180.0;
  std::vector<PeakInfo> out;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      out.push_back(at(x0 + g * (i * std::cos(a * k) + j * std::cos(b * k)),
                       y0 + g * (i * std::sin(a * k) + j * std::sin(b * k))));
  return out;
}

}  // namespace

TEST(GridFilter, EmptyAndSingleLandmark) {
  std::vector<PeakInfo> none;
  EXPECT_EQ(gridFilter4c(none, 30), 1);
  EXPECT_TRUE(none.empty());
  std::vector<PeakInfo> one{at(10, 10)};
  EXPECT_EQ(gridFilter4c(one, 30), 1);
  EXPECT_TRUE(one.empty());
}

// A slightly rotated grid with spurious points between grid points: every grid point stays, in
// order, and every spurious one goes.
TEST(GridFilter, KeepsRotatedGridDropsSpurious) {
  std::vector<PeakInfo> grid = lattice(8, 24, 3.0, 93.0);
  std::vector<PeakInfo> peaks = grid;
  peaks.insert(peaks.begin() + 5, at(52, 52));      // inside a cell
  peaks.insert(peaks.begin() + 20, at(100.5, 61));  // near a cell edge's middle
  peaks.push_back(at(400, 400));                    // far away
  EXPECT_EQ(gridFilter4c(peaks, 24), 1);
  ASSERT_EQ(peaks.size(), grid.size());
  for (std::size_t k = 0; k < grid.size(); ++k) {
    EXPECT_EQ(peaks[k].x, grid[k].x);
    EXPECT_EQ(peaks[k].y, grid[k].y);
  }
}

// Grid directions from the fitted centres; the right-angle test is |a1 - a2 - 90| < 2.
TEST(GridFilter, RightAngleCheck) {
  struct Case {
    double a, b;  // lattice directions (b is the second, negative one)
    int result;
  };
  const Case cases[] = {{30, -60, 1}, {30, -61, 1}, {30, -62.2, 0}, {30, -10, 0}, {0, 90, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.a << " " << c.b);
    std::vector<PeakInfo> peaks = lattice(6, 30, c.a, c.b, 200, 200);
    const std::size_t n = peaks.size();
    EXPECT_EQ(gridFilter4c(peaks, 30), c.result);
    if (c.result == 0) {
      EXPECT_EQ(peaks.size(), n);  // nothing removed
    }
  }
}

// Neighbour distances count within g +- 2, both ends included. Three points in a row along x
// (angle 0, which with no negative angle pairs with -90): only the middle one can have two.
TEST(GridFilter, DistanceBand) {
  struct Case {
    double spacing;
    bool kept;
  };
  const Case cases[] = {{28, true}, {32, true}, {27.9, false}, {32.1, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.spacing);
    std::vector<PeakInfo> peaks{at(100, 50), at(100 + c.spacing, 50), at(100 + 2 * c.spacing, 50)};
    EXPECT_EQ(gridFilter4c(peaks, 30), 1);
    ASSERT_EQ(peaks.size(), c.kept ? 1u : 0u);
    if (c.kept) {
      EXPECT_EQ(peaks[0].x, 100 + c.spacing);
    }
  }
}

// A landmark with exactly two counted neighbours stays, one with a single one goes.
TEST(GridFilter, TwoNeighboursNeeded) {
  const double k = 3.14159265358979323846 / 180.0;
  const double ux = 30 * std::cos(10 * k), uy = 30 * std::sin(10 * k);
  const double vx = 30 * std::cos(-80 * k), vy = 30 * std::sin(-80 * k);
  // A row of three along u; a separate pair along v gives the second grid direction.
  std::vector<PeakInfo> peaks{at(100 - ux, 100 - uy), at(100, 100), at(100 + ux, 100 + uy),
                              at(300, 300), at(300 + vx, 300 + vy)};
  EXPECT_EQ(gridFilter4c(peaks, 30), 1);
  ASSERT_EQ(peaks.size(), 1u);
  EXPECT_EQ(peaks[0].x, 100);
}

// Pairs along the columns give +90 from one end and -90 from the other; with no other direction
// the grid angles are 89.75 and -90, which fail the right-angle check.
TEST(GridFilter, ColumnOnlyPairsFailRightAngle) {
  std::vector<PeakInfo> peaks{at(100, 100), at(100, 130), at(100, 160)};
  EXPECT_EQ(gridFilter4c(peaks, 30), 0);
  EXPECT_EQ(peaks.size(), 3u);
}

namespace {

// count points at random places of a 512 field, at least minSep apart, drawn from seed.
std::vector<PeakInfo> scattered(int count, double minSep, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> u(10, 500);
  std::vector<PeakInfo> out;
  for (int attempt = 0; attempt < 100 * count && static_cast<int>(out.size()) < count; ++attempt) {
    const PeakInfo p = at(u(rng), u(rng));
    bool apart = true;
    for (const PeakInfo& q : out) apart = apart && std::hypot(p.x - q.x, p.y - q.y) >= minSep;
    if (apart) out.push_back(p);
  }
  return out;
}

}  // namespace

// The filter keeps a grid's landmarks and drops the few off it; on scattered or irregular beads,
// whose angle histogram can show two maxima 90 degrees apart by chance, it is not applied where it
// would drop most of them (result 0, every peak kept).
TEST(GridFilter, AppliedOnlyToTrueGrids) {
  struct Case {
    const char* name;
    std::vector<PeakInfo> peaks;
    double g;
    int result;
    double minKept;  // share of the peaks kept
    double maxKept;
  };
  std::vector<PeakInfo> randomWithPatch = scattered(200, 15, 3);
  for (const PeakInfo& p : lattice(3, 20, 10.0, 100.0, 250, 250)) randomWithPatch.push_back(p);
  std::vector<PeakInfo> jittered = lattice(12, 40, 1.0, 91.0);
  std::mt19937_64 rng(4);
  std::uniform_real_distribution<double> j(-4, 4);
  for (PeakInfo& p : jittered) {
    p.x += j(rng);
    p.y += j(rng);
  }
  std::vector<PeakInfo> gridAndStrays = lattice(10, 30, 2.0, 92.0);
  for (const PeakInfo& p : scattered(20, 60, 5)) gridAndStrays.push_back(p);
  const Case cases[] = {
      {"random beads and a 3 x 3 patch", randomWithPatch, 20, 0, 1.0, 1.0},
      {"grid jittered by 10% of the spacing", jittered, 40, -1, 0.9, 1.0},
      {"grid and 20 strays", gridAndStrays, 30, 1, 100.0 / 120, 110.0 / 120},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<PeakInfo> peaks = c.peaks;
    const int result = gridFilter4c(peaks, c.g);
    if (c.result >= 0) {
      EXPECT_EQ(result, c.result);
    }
    const double kept = static_cast<double>(peaks.size()) / static_cast<double>(c.peaks.size());
    EXPECT_GE(kept, c.minKept - 1e-12);
    EXPECT_LE(kept, c.maxKept + 1e-12);
    if (result == 0) {
      ASSERT_EQ(peaks.size(), c.peaks.size());
      for (std::size_t k = 0; k < peaks.size(); ++k) EXPECT_EQ(peaks[k].x, c.peaks[k].x);
    }
  }
}
