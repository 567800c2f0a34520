// The resampling weights computed in tiles (math::gridWeights) against the weights of the one
// interpolant over every corrected pixel position, on the positions a channel fit gives for a
// smooth warp and for a folded one (landmark pairs matched to a neighbouring bead).
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "align_fit.h"
#include "align_grid.h"
#include "tiled_weights.h"

namespace {

// A g x g bead grid over an n x n field and where each bead appears in the channel: a small
// rotation, scale and shift plus a smooth bend. With mismatched > 0, that many pairs (spread over
// the grid) carry the channel position of the bead one or two grid steps further along the row,
// as a calibration that paired them with a neighbouring bead would write; the local correction
// then folds the corrected positions around those beads.
void landmarks(int n, int g, int mismatched, math::MatrixD& ref, math::MatrixD& warped) {
  const int m = g * g;
  ref.resize(2, m);
  warped.resize(2, m);
  std::mt19937 gen(11);
  std::normal_distribution<double> jitter(0.0, 0.05);
  auto channel = [&](double r, double c, int k) {
    warped(0, k) = 0.9995 * r + 0.0012 * c + 1.3 + 0.4 * std::sin(r / 40.0);
    warped(1, k) = -0.0011 * r + 1.0004 * c - 0.8 + 0.3 * std::cos(c / 35.0);
  };
  for (int a = 0; a < g; ++a)
    for (int b = 0; b < g; ++b) {
      const int k = a * g + b;
      ref(0, k) = 6.0 + (n - 12.0) * a / (g - 1) + jitter(gen);
      ref(1, k) = 6.0 + (n - 12.0) * b / (g - 1) + jitter(gen);
    }
  for (int k = 0; k < m; ++k) channel(ref(0, k), ref(1, k), k);
  const int stride = mismatched > 0 ? m / mismatched : 0;
  for (int i = 0; i < mismatched; ++i) {
    const int k = i * stride + stride / 2;
    const int step = i % 2 == 0 ? 1 : 2;
    const int other = (k % g) + step < g ? k + step : k - step;
    channel(ref(0, other), ref(1, other), k);
  }
}

struct Sites {
  math::MatrixD X, Y, xq, yq;
};

Sites channelSites(int n, int mismatched, int grid = 9) {
  math::MatrixD ref, warped, U;
  landmarks(n, grid, mismatched, ref, warped);
  initializeU(U, static_cast<unsigned long>(n));
  testing::internal::CaptureStdout();  // the fit's "max global warp" line
  const ChannelFit fit = fitChannel(ref, warped, U);
  testing::internal::GetCapturedStdout();
  return Sites{fit.X, fit.Y, U.row(0).transpose(), U.row(1).transpose()};
}

// The weights of the one interpolant over every site at every grid point; what it prints (refused
// duplicates) goes to *err.
math::SIWeights untiledWeights(const Sites& s, math::SIExtension extension, std::string* err) {
  testing::internal::CaptureStderr();
  const math::SIFunc f = math::scatteredInterpolant(s.X, s.Y, s.X, "natural", "linear", extension);
  math::SIWeights w = f.weights(s.xq, s.yq);
  const std::string printed = testing::internal::GetCapturedStderr();
  if (err != nullptr) *err = printed;
  return w;
}

int countLines(const std::string& text, const std::string& line) {
  int count = 0;
  for (size_t p = text.find(line); p != std::string::npos; p = text.find(line, p + 1)) ++count;
  return count;
}

// Compares two weight sets query by query: the same sites, each weight within 1e-12 of the
// untiled one relative to the query's largest weight; and the values they give for a plane. A
// tile's search may find a query's circles in another order than the whole set's, which sums its
// terms in another order; where a query is nearly cocircular with sites the Sibson terms cancel
// and that rounding grows, so a few queries in a thousand may differ by up to 1e-10.
void expectSameWeights(const math::SIWeights& untiled, const math::SIWeights& tiled,
                       Eigen::Index nq, bool bitwise) {
  ASSERT_EQ(tiled.numQueries(), nq);
  std::vector<int> s0, s1;
  std::vector<double> w0, w1;
  int differing = 0;
  long beyondRounding = 0;
  for (Eigen::Index q = 0; q < nq; ++q) {
    untiled.entries(q, s0, w0);
    tiled.entries(q, s1, w1);
    std::map<int, double> a, b;
    double largest = 0.0;
    for (size_t k = 0; k < s0.size(); ++k) {
      a[s0[k]] += w0[k];
      largest = std::max(largest, std::abs(w0[k]));
    }
    for (size_t k = 0; k < s1.size(); ++k) b[s1[k]] += w1[k];
    bool same = a.size() == b.size();
    for (const auto& e : a) {
      const auto it = b.find(e.first);
      if (it == b.end()) {
        same = false;
        break;
      }
      const double tol = bitwise ? 0.0 : 1e-10 * std::max(largest, 1e-300);
      if (!(std::abs(it->second - e.second) <= tol)) same = false;
      if (!(std::abs(it->second - e.second) <= 1e-12 * largest)) ++beyondRounding;
    }
    if (!same && ++differing <= 5) {
      ADD_FAILURE() << "query " << q << ": " << s0.size() << " untiled entries, " << s1.size()
                    << " tiled";
    }
  }
  EXPECT_EQ(differing, 0);
  EXPECT_LE(beyondRounding, nq / 1000 + 1);

  std::mt19937 gen(3);
  std::uniform_real_distribution<double> value(0.0, 4000.0);
  math::MatrixD plane(nq, 1);
  for (Eigen::Index k = 0; k < nq; ++k) plane(k) = value(gen);
  const math::VectorD r0 = untiled.apply(plane), r1 = tiled.apply(plane);
  for (Eigen::Index k = 0; k < nq; ++k) {
    if (bitwise)
      ASSERT_EQ(r0[k], r1[k]) << k;
    else
      ASSERT_NEAR(r1[k], r0[k], 1e-10 * std::max(std::abs(r0[k]), 4000.0)) << k;
  }
}

struct TilingCase {
  const char* name;
  int mismatched;
  math::SIExtension extension;
};

class GridWeightsTiles : public testing::TestWithParam<TilingCase> {};

TEST_P(GridWeightsTiles, TiledWeightsEqualTheUntiledInterpolantsWithinRounding) {
  const int n = 160;
  const Sites s = channelSites(n, GetParam().mismatched);
  std::string untiledErr;
  const math::SIWeights untiled = untiledWeights(s, GetParam().extension, &untiledErr);

  // Small tiles, so that most queries lie near a tile's edge, on several threads.
  const int threads = omp_get_max_threads();
  omp_set_num_threads(4);
  math::GridWeightsReport report;
  testing::internal::CaptureStderr();
  const math::SIWeights tiled = math::gridWeights(s.X, s.Y, n, n, 20, &report, GetParam().extension);
  const std::string tiledErr = testing::internal::GetCapturedStderr();
  omp_set_num_threads(threads);

  EXPECT_EQ(report.tiles, 64);
  EXPECT_LT(report.whole, report.tiles);
  // A refused duplicate position is reported once, as by the untiled triangulation.
  EXPECT_EQ(countLines(tiledErr, "Duplicate point"), countLines(untiledErr, "Duplicate point"));
  EXPECT_EQ(report.duplicates, countLines(untiledErr, "Duplicate point"));
  expectSameWeights(untiled, tiled, s.xq.size(), false);
}

TEST_P(GridWeightsTiles, OneTileIsTheUntiledInterpolantBitForBit) {
  const int n = 96;
  const Sites s = channelSites(n, GetParam().mismatched);
  const math::SIWeights untiled = untiledWeights(s, GetParam().extension, nullptr);
  math::GridWeightsReport report;
  testing::internal::CaptureStderr();
  const math::SIWeights tiled = math::gridWeights(s.X, s.Y, n, n, n, &report, GetParam().extension);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(report.tiles, 1);
  EXPECT_EQ(report.whole, 1);
  expectSameWeights(untiled, tiled, s.xq.size(), true);
}

// Where pairs matched to a neighbouring bead fold the warp, the tiles around the folds widen, but
// each still triangulates the sites near it, never a large part of the plane (what once took
// 15 GB for a 4096 x 4096 plane).
TEST(GridWeightsTilesFolded, WideningStaysNearTheTile) {
  const int n = 2048, side = 64;
  const Sites s = channelSites(n, 5, 15);
  math::GridWeightsReport report;
  testing::internal::CaptureStderr();
  math::gridTiles(s.X, s.Y, n, n, side, [](long, math::SIWeights::Block&) {}, &report,
                  math::SIExtension::HoldHull);
  testing::internal::GetCapturedStderr();
  EXPECT_GT(report.widened, 0);
  EXPECT_EQ(report.whole, 0);
  // The tile's square with its margins, and for a tile on the outline the band along that side.
  EXPECT_LT(report.largestTile, 4L * side * side + 16L * n);
}

// A failure in one tile's work, on any thread and whichever tile it strikes, stops the tiles and
// reaches the caller as it was thrown (an exception leaving a parallel loop would end the process).
TEST(GridWeightsTilesFailure, FailureOfAnyTileReachesTheCaller) {
  const int n = 128;
  const Sites s = channelSites(n, 0);
  struct Case {
    const char* name;
    math::SIExtension extension;
    long failing;  // the tile whose weights are refused; -1: every tile's
  };
  const Case cases[] = {{"first", math::SIExtension::Linear, 0},
                        {"middle", math::SIExtension::HoldHull, 37},
                        {"last", math::SIExtension::Linear, 63},
                        {"every", math::SIExtension::HoldHull, -1}};
  const int saved = omp_get_max_threads();
  omp_set_num_threads(4);
  for (const Case& c : cases) {
    long failures = 0;
    try {
      math::gridTiles(
          s.X, s.Y, n, n, 16,
          [&](long t, math::SIWeights::Block&) {
            if (c.failing >= 0 && t != c.failing) return;
#pragma omp atomic
            ++failures;
            throw math::Exception("refused tile");
          },
          nullptr, c.extension);
      ADD_FAILURE() << c.name << ": expected math::Exception";
    } catch (const math::Exception& e) {
      EXPECT_STREQ(e.what(), "refused tile") << c.name;
    }
    // After the first failure no thread starts another tile: at most one failure a thread.
    EXPECT_GE(failures, 1) << c.name;
    EXPECT_LE(failures, 4) << c.name;
  }
  omp_set_num_threads(saved);
}

INSTANTIATE_TEST_SUITE_P(Warps, GridWeightsTiles,
                         testing::Values(TilingCase{"smooth", 0, math::SIExtension::Linear},
                                         TilingCase{"folded", 5, math::SIExtension::Linear},
                                         TilingCase{"smoothHeld", 0, math::SIExtension::HoldHull},
                                         TilingCase{"foldedHeld", 5, math::SIExtension::HoldHull}),
                         [](const testing::TestParamInfo<TilingCase>& i) { return std::string(i.param.name); });

// A sample far outside the others leaves a hole that no small margin covers: the tiles near it
// must widen (or take every sample) rather than keep a triangle the whole set does not have.
TEST(GridWeightsTilesHoles, WidensAroundHolesAndStaysEqual) {
  const int n = 64;
  Sites s = channelSites(n, 0);
  // Clear a hole in the middle of the sites (its samples go far beyond the plane) and move one
  // sample far beyond the plane on another side.
  for (Eigen::Index k = 0; k < s.X.size(); ++k) {
    const double dx = s.X(k) - 30.0, dy = s.Y(k) - 34.0;
    if (dx * dx + dy * dy < 144.0) s.X(k) += 200.0;
  }
  s.X(5) = 400.0;
  s.Y(5) = -250.0;
  const math::SIWeights untiled = untiledWeights(s, math::SIExtension::Linear, nullptr);
  math::GridWeightsReport report;
  const math::SIWeights tiled = math::gridWeights(s.X, s.Y, n, n, 8, &report);
  EXPECT_GT(report.widened, 0);
  expectSameWeights(untiled, tiled, s.xq.size(), false);
}

// Enough samples that the tiles' index of them is built in shares on several threads, with a
// few samples far beyond the plane and one that is not finite.
TEST(GridWeightsTilesLarge, IndexBuiltInSharesGivesTheSameWeights) {
  const int n = 288;
  Sites s = channelSites(n, 0);
  ASSERT_GT(s.X.size(), 65536);
  for (Eigen::Index k = 1000; k < s.X.size(); k += 20000) s.Y(k) += 900.0;
  s.X(7) = std::numeric_limits<double>::quiet_NaN();
  const math::SIWeights reference = untiledWeights(s, math::SIExtension::HoldHull, nullptr);
  const int threads = omp_get_max_threads();
  omp_set_num_threads(5);
  math::GridWeightsReport report;
  testing::internal::CaptureStderr();
  const math::SIWeights tiled = math::gridWeights(s.X, s.Y, n, n, 32, &report, math::SIExtension::HoldHull);
  testing::internal::GetCapturedStderr();
  omp_set_num_threads(threads);
  EXPECT_EQ(report.whole, 0);
  expectSameWeights(reference, tiled, s.xq.size(), false);
}

// A sample within the triangulation's duplicate tolerance (1e-6) of an earlier one, just outside
// the others' hull: the triangulation refuses it, so neither may the tiles' hull hold it (its value
// would reach every grid point held from the hull near it).
TEST(GridWeightsTilesDuplicates, NearTwinOnTheHullIsRefusedAsByTheTriangulation) {
  const int n = 48, m = n - 1;  // m x n sites and the twin: no more sites than grid points
  Sites s;
  s.X.resize(m * n + 1, 1);
  s.Y.resize(m * n + 1, 1);
  for (int i = 0; i < m; ++i)
    for (int j = 0; j < n; ++j) {
      // A lattice bent a little, so that no four sites are cocircular.
      s.X(i * n + j) = 0.3 + i + 0.02 * std::sin(0.7 * j + 0.3 * i);
      s.Y(i * n + j) = 0.3 + j + 0.02 * std::cos(0.5 * i + 0.2 * j);
    }
  s.X(m * n) = s.X(0) - 5e-7;
  s.Y(m * n) = s.Y(0) - 5e-7;
  math::MatrixD U;
  initializeU(U, static_cast<unsigned long>(n));
  s.xq = U.row(0).transpose();
  s.yq = U.row(1).transpose();
  const math::SIWeights untiled = untiledWeights(s, math::SIExtension::HoldHull, nullptr);
  math::GridWeightsReport report;
  testing::internal::CaptureStderr();
  const math::SIWeights tiled = math::gridWeights(s.X, s.Y, n, n, 16, &report, math::SIExtension::HoldHull);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(report.duplicates, 1);
  expectSameWeights(untiled, tiled, s.xq.size(), false);
}

// Samples five pixels apart have natural neighbourhoods wider than a tile's first margin: every
// tile must widen (its triangles checked, the failed circles added) and still give the untiled
// weights, held at the hull as the alignment holds them.
TEST(GridWeightsTilesSparse, WidenBeyondTheFirstMarginAndStayEqual) {
  const int n = 64;
  const Sites all = channelSites(n, 0);
  std::vector<double> xs, ys;
  for (Eigen::Index k = 0; k < all.X.size(); ++k)
    if ((k / n) % 5 == 0 && (k % n) % 5 == 0) {
      xs.push_back(all.X(k));
      ys.push_back(all.Y(k));
    }
  const math::MatrixD X = Eigen::Map<const math::MatrixD>(xs.data(), static_cast<Eigen::Index>(xs.size()), 1);
  const math::MatrixD Y = Eigen::Map<const math::MatrixD>(ys.data(), static_cast<Eigen::Index>(ys.size()), 1);
  const math::SIFunc f = math::scatteredInterpolant(X, Y, X, "natural", "linear", math::SIExtension::HoldHull);
  const math::SIWeights untiled = f.weights(all.xq, all.yq);
  math::GridWeightsReport report;
  const math::SIWeights tiled = math::gridWeights(X, Y, n, n, 16, &report, math::SIExtension::HoldHull);
  EXPECT_EQ(report.tiles, 16);
  EXPECT_GT(report.widened, 0);
  EXPECT_LT(report.whole, report.tiles);
  expectSameWeights(untiled, tiled, all.xq.size(), false);
}

}  // namespace
