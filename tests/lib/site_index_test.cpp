// The site index of the tiled weights (detail::SiteIndex): a region's samples and the bands along
// the outline, on the corrected pixel positions of a warped channel with a few lost positions,
// built serially and in shares on several threads.
#include <gtest/gtest.h>

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <set>
#include <vector>

#include "site_index.h"
#include "test_seed.h"

namespace {

using math::detail::SiteIndex;

unsigned testSeed() { return testsupport::testSeed("NN_TEST_SEED", 515u); }

// side x side pixel positions moved by a smooth warp of a few pixels, every 997th one lost (NaN),
// as a channel's corrected positions are where the fit has no value.
struct Positions {
  std::vector<double> x, y;
  double bounds[4] = {INFINITY, -INFINITY, INFINITY, -INFINITY};
};

Positions warpedGrid(int side) {
  Positions p;
  for (int i = 0; i < side; ++i)
    for (int j = 0; j < side; ++j) {
      const bool lost = (i * side + j) % 997 == 13;
      p.x.push_back(lost ? NAN : i + 1.5 * std::sin(6.283 * j / side) + 0.002 * j);
      p.y.push_back(lost ? NAN : j + 1.2 * std::cos(6.283 * i / side) - 0.003 * i);
    }
  for (size_t k = 0; k < p.x.size(); ++k) {
    if (!std::isfinite(p.x[k])) continue;
    p.bounds[0] = std::min(p.bounds[0], p.x[k]);
    p.bounds[1] = std::max(p.bounds[1], p.x[k]);
    p.bounds[2] = std::min(p.bounds[2], p.y[k]);
    p.bounds[3] = std::max(p.bounds[3], p.y[k]);
  }
  return p;
}

std::vector<int> visited(const SiteIndex& index, double ax, double bx, double ay, double by) {
  std::vector<int> ids;
  index.forEach(ax, bx, ay, by, nullptr, [&](int id) {
    ids.push_back(id);
    return true;
  });
  return ids;
}

// Below and above the sample count at which the buckets are filled in shares.
class SiteIndexSizes : public testing::TestWithParam<int> {};

TEST_P(SiteIndexSizes, RegionsHoldEveryFiniteSampleOnceWhateverTheThreads) {
  const Positions p = warpedGrid(GetParam());
  const long n = static_cast<long>(p.x.size());
  const int saved = omp_get_max_threads();
  omp_set_num_threads(1);
  const SiteIndex serial(p.x.data(), p.y.data(), n, p.bounds);
  omp_set_num_threads(4);
  const SiteIndex shared(p.x.data(), p.y.data(), n, p.bounds);
  omp_set_num_threads(saved);

  std::mt19937 rng(testSeed());
  std::uniform_real_distribution<double> at(-5.0, GetParam() + 5.0), size(0.0, 40.0);
  for (int r = 0; r < 40; ++r) {
    const double ax = at(rng), ay = at(rng), bx = ax + size(rng), by = ay + size(rng);
    SCOPED_TRACE(testing::Message() << "rectangle " << ax << ".." << bx << " x " << ay << ".." << by);
    const std::vector<int> ids = visited(serial, ax, bx, ay, by);
    // Bucket order is sample order, so the split into shares changes nothing.
    EXPECT_EQ(visited(shared, ax, bx, ay, by), ids);
    const std::set<int> once(ids.begin(), ids.end());
    EXPECT_EQ(once.size(), ids.size());
    for (int id : ids) EXPECT_TRUE(std::isfinite(p.x[static_cast<size_t>(id)]));
    for (long k = 0; k < n; ++k) {
      const double x = p.x[static_cast<size_t>(k)], y = p.y[static_cast<size_t>(k)];
      if (x >= ax && x <= bx && y >= ay && y <= by) {
        ASSERT_TRUE(once.count(static_cast<int>(k))) << "sample " << k << " missed";
      }
    }
  }
}

TEST_P(SiteIndexSizes, BandsHoldExactlyTheirSamplesOnce) {
  const Positions p = warpedGrid(GetParam());
  const long n = static_cast<long>(p.x.size());
  const SiteIndex index(p.x.data(), p.y.data(), n, p.bounds);
  for (int side = 0; side < 4; ++side)
    for (double depth : {0.0, 4.0, 8.0}) {
      SCOPED_TRACE(testing::Message() << "side " << side << ", depth " << depth);
      std::vector<int> ids;
      index.forEachInBand(side, depth, [&](int id) { ids.push_back(id); });
      std::vector<int> expected;
      for (long k = 0; k < n; ++k) {
        const double x = p.x[static_cast<size_t>(k)], y = p.y[static_cast<size_t>(k)];
        if (std::isfinite(x) && std::isfinite(y) && index.inBand(side, depth, x, y))
          expected.push_back(static_cast<int>(k));
      }
      std::sort(ids.begin(), ids.end());
      EXPECT_EQ(ids, expected);
      // The outermost sample on that side is in its band, however thin; the sample at the centre
      // of the field is in none.
      const double lo = side < 2 ? p.bounds[0] : p.bounds[2], hi = side < 2 ? p.bounds[1] : p.bounds[3];
      bool outermost = false;
      for (int id : ids) {
        const double v = side < 2 ? p.x[static_cast<size_t>(id)] : p.y[static_cast<size_t>(id)];
        outermost = outermost || v == (side % 2 == 0 ? lo : hi);
      }
      EXPECT_TRUE(outermost);
      const int centre = GetParam() / 2 * GetParam() + GetParam() / 2;
      EXPECT_FALSE(std::binary_search(ids.begin(), ids.end(), centre));
    }
}

INSTANTIATE_TEST_SUITE_P(Samples, SiteIndexSizes, testing::Values(120, 300));

}  // namespace
