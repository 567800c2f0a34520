// The landmarks' nearest neighbours by cells against the direct search (knnsearch): the same
// indices and the same distances bit for bit, ties included, on the point sets a calibration
// meets.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "grid_neighbours.h"
#include "knnsearch.h"

namespace {

struct PointSet {
  std::string name;
  math::MatrixD P;
};

math::MatrixD fromList(const std::vector<std::pair<double, double>>& v) {
  math::MatrixD P(static_cast<Eigen::Index>(v.size()), 2);
  for (std::size_t k = 0; k < v.size(); ++k) {
    P(static_cast<Eigen::Index>(k), 0) = v[k].first;
    P(static_cast<Eigen::Index>(k), 1) = v[k].second;
  }
  return P;
}

std::vector<PointSet> pointSets() {
  std::vector<PointSet> sets;
  std::mt19937 rng(17);
  std::uniform_real_distribution<double> u(0.0, 2048.0), jitter(-0.05, 0.05);
  {
    // Integer picks of a square grid: every point has four neighbours at one distance.
    std::vector<std::pair<double, double>> v;
    for (int i = 0; i < 40; ++i)
      for (int j = 0; j < 40; ++j) v.push_back({8.0 + 25.0 * i, 8.0 + 25.0 * j});
    sets.push_back({"integer grid", fromList(v)});
    // The same twice over: repeated positions.
    v.insert(v.end(), v.begin(), v.begin() + 300);
    sets.push_back({"repeated positions", fromList(v)});
  }
  {
    std::vector<std::pair<double, double>> v;
    const double a = 0.2;
    for (int i = -30; i < 30; ++i)
      for (int j = -30; j < 30; ++j)
        v.push_back({1024 + 31.3 * (i * std::cos(a) - j * std::sin(a)) + jitter(rng),
                     1024 + 31.3 * (i * std::sin(a) + j * std::cos(a)) + jitter(rng)});
    sets.push_back({"turned grid of fitted centres", fromList(v)});
  }
  {
    std::vector<std::pair<double, double>> v;
    for (int k = 0; k < 3000; ++k) v.push_back({u(rng), u(rng)});
    // A dense cluster in one corner.
    for (int k = 0; k < 500; ++k) v.push_back({5.0 + 0.01 * u(rng), 7.0 + 0.01 * u(rng)});
    sets.push_back({"random with a cluster", fromList(v)});
  }
  {
    std::vector<std::pair<double, double>> v;
    for (int k = 0; k < 400; ++k) v.push_back({300.0, 2.5 * k});
    sets.push_back({"one column", fromList(v)});
  }
  {
    std::vector<std::pair<double, double>> v;
    for (int k = 0; k < 257; ++k) v.push_back({u(rng), u(rng)});
    sets.push_back({"just above the direct search", fromList(v)});
  }
  return sets;
}

}  // namespace

TEST(GridNeighbours, SameAsTheDirectSearch) {
  for (const PointSet& s : pointSets()) {
    for (const int k : {2, 10}) {
      SCOPED_TRACE(::testing::Message() << s.name << ", k " << k);
      math::MatrixI idx, want;
      math::MatrixD dist, wantDist;
      nearestNeighbours(s.P, k, idx, dist);
      ASSERT_TRUE(math::knnsearch(s.P, s.P, "k," + std::to_string(k), want, wantDist));
      ASSERT_EQ(idx.rows(), want.rows());
      ASSERT_EQ(idx.cols(), want.cols());
      EXPECT_TRUE(idx == want);
      EXPECT_TRUE(dist == wantDist);
    }
  }
}
