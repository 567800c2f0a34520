// Mutual nearest-neighbour pairing of two landmark lists.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "common.h"
#include "match4c.h"
#include "matchglobal4c.h"
#include "messages.h"

namespace {

// Builds landmarks in the given order; each is constructed with zero arguments, and only its x and
// y are then set to the pair's values.
std::vector<PeakInfo> points(std::initializer_list<std::pair<double, double>> xy) {
  std::vector<PeakInfo> out;
  for (const auto& p : xy) {
    out.emplace_back(0, 0, 0.0, 0.0);
    out.back().x = p.first;
    out.back().y = p.second;
  }
  return out;
}

// One row of the table: the name shown by SCOPED_TRACE, both landmark lists, and the pairs
// expected in the order of the output columns.
struct MatchCase {
  const char* name;
  std::vector<PeakInfo> ref;
  std::vector<PeakInfo> warped;
  // Expected pairs: (ref x, ref y, warped x, warped y).
  std::vector<std::array<double, 4>> pairs;
};

}  // namespace

TEST(MatchGlobal4c, MutualNearestNeighbours) {
  // In "shared nearest", ref (0,0) and ref (0,5) both have (0,3.9) as their nearest, at 3.9 and
  // 1.1; it points back only to (0,5). (50,50) is left out because (0,5) points to (0,3.9). In "no
  // distance limit", a pair 500 px apart is still kept.
  const MatchCase cases[] = {
      {"two pairs in reference order",
       points({{10, 10}, {10, 30}}),
       points({{11, 10}, {10, 31}}),
       {{10, 10, 11, 10}, {10, 30, 10, 31}}},
      {"one-sided nearest", points({{0, 0}, {0, 2}}), points({{0, 0.9}}), {{0, 0, 0, 0.9}}},
      {"shared nearest: only the one it points back to",
       points({{0, 0}, {0, 5}}),
       points({{0, 3.9}, {50, 50}}),
       {{0, 5, 0, 3.9}}},
      {"no distance limit", points({{0, 0}}), points({{300, 400}}), {{0, 0, 300, 400}}},
      {"empty channel", points({{1, 1}, {2, 2}}), {}, {}},
      {"empty reference", {}, points({{1, 1}}), {}},
  };
  for (const MatchCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The correction is filled with stale values (planeRows -5, tag 3, seven columns) so the test
    // shows that the call replaces them rather than keeping or appending to them.
    WarpCorrection wc;
    wc.planeRows = -5;
    wc.tag = 3;
    wc.refPoints = math::MatrixD::Ones(2, 7);
    // The warped list comes before the reference list, and the third argument is what planeRows
    // reports afterwards.
    EXPECT_EQ(matchGlobal4c(c.warped, c.ref, 512, wc), 0);
    EXPECT_EQ(wc.planeRows, 512);
    EXPECT_EQ(wc.tag, 80);
    ASSERT_EQ(wc.refPoints.rows(), 2);
    ASSERT_EQ(wc.warpedPoints.rows(), 2);
    // The column count equals the expected pair count, so none of the seven preset columns
    // survive; the empty cases end with zero columns.
    ASSERT_EQ(wc.refPoints.cols(), static_cast<Eigen::Index>(c.pairs.size()));
    ASSERT_EQ(wc.warpedPoints.cols(), static_cast<Eigen::Index>(c.pairs.size()));
    // Pairs come out in reference order, column k matching the k-th expected tuple.
    for (std::size_t k = 0; k < c.pairs.size(); ++k) {
      EXPECT_EQ(wc.refPoints(0, k), c.pairs[k][0]);
      EXPECT_EQ(wc.refPoints(1, k), c.pairs[k][1]);
      EXPECT_EQ(wc.warpedPoints(0, k), c.pairs[k][2]);
      EXPECT_EQ(wc.warpedPoints(1, k), c.pairs[k][3]);
    }
  }
}

// With the default switches the global matcher prints nothing; match4c prints its line whatever
// the switches are.
TEST(MatchConsole, VerboseOnlyForGlobalMatcherAlwaysForDiagnosis) {
  const auto a = points({{1, 1}}), b = points({{1, 2}});
  WarpCorrection wc;
  testing::internal::CaptureStdout();
  matchGlobal4c(a, b, 1, wc);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  // The switches are reset before the output is checked, so later tests start from the defaults
  // even if this check fails.
  corvane::setConsoleSwitches(true, false);
  testing::internal::CaptureStdout();
  matchGlobal4c(a, b, 1, wc);
  corvane::setConsoleSwitches(false, false);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "matchGlobal_4C: matching reference and warped image landmarks and performing global "
            "alignment.\n");
  testing::internal::CaptureStdout();
  EXPECT_EQ(match4c(a, b, 0, 0), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "match_4C: matching reference and warped image landmarks and performing global "
            "alignment\n");
}

namespace {

// Pairs (ref, warped) with warped = A ref + t: a magnification, a small turn and a shift.
WarpCorrection affinePairs(const std::vector<std::array<double, 2>>& ref) {
  WarpCorrection c;
  const Eigen::Index n = static_cast<Eigen::Index>(ref.size());
  c.refPoints.resize(2, n);
  c.warpedPoints.resize(2, n);
  for (Eigen::Index p = 0; p < n; ++p) {
    const double x = ref[static_cast<size_t>(p)][0], y = ref[static_cast<size_t>(p)][1];
    c.refPoints(0, p) = x;
    c.refPoints(1, p) = y;
    // With A = [[1.004, -0.003], [0.003, 0.998]] and t = (2.4, -1.7), ref (10, 10) maps to warped
    // (12.41, 8.31).
    c.warpedPoints(0, p) = 1.004 * x - 0.003 * y + 2.4;
    c.warpedPoints(1, p) = 0.003 * x + 0.998 * y - 1.7;
  }
  return c;
}

// Points run row-major from (20, 30), so index p = k*i + j; k = 8 with spacing 30 gives 64 points
// with x up to 230.
std::vector<std::array<double, 2>> gridPoints(int k, double spacing) {
  std::vector<std::array<double, 2>> out;
  for (int i = 0; i < k; ++i)
    for (int j = 0; j < k; ++j) out.push_back({20 + i * spacing, 30 + j * spacing});
  return out;
}

}  // namespace

// Pairs of two different landmarks (a channel landmark one grid step away, or noise) disagree with
// the channel's global fit and must not reach the map; the others stay, in order, even with a
// local warp of a pixel on top of the fit.
TEST(MatchGlobalFit, PairsOffTheAffineFitDropped) {
  WarpCorrection c = affinePairs(gridPoints(8, 30));
  const Eigen::Index n = c.refPoints.cols();
  // sin(0.1p) adds at most 1 px in x to every pair, so the correct pairs sit a little off the
  // exact affine fit.
  for (Eigen::Index p = 0; p < n; ++p) c.warpedPoints(0, p) += std::sin(0.1 * p);  // local warp
  const std::vector<int> wrong = {3, 17, 18, 40, 63};
  // The smallest of these offsets, (-3.2, 2.5), is about 4.1 px long, which stays clear of the 1
  // px local warp.
  const double offsets[][2] = {{30, 0}, {0, -30}, {12.5, 7}, {-3.2, 2.5}, {21, -21}};
  for (size_t k = 0; k < wrong.size(); ++k) {
    c.warpedPoints(0, wrong[k]) += offsets[k][0];
    c.warpedPoints(1, wrong[k]) += offsets[k][1];
  }
  // The copy is taken first because rejectOffGlobalFit removes columns of c in place.
  const WarpCorrection before = c;
  EXPECT_EQ(rejectOffGlobalFit(c, 3.0), static_cast<int>(wrong.size()));
  ASSERT_EQ(c.refPoints.cols(), n - static_cast<Eigen::Index>(wrong.size()));
  // q walks the surviving columns while p skips the wrong indices, which checks both which pairs
  // remain and their order.
  Eigen::Index q = 0;
  for (Eigen::Index p = 0; p < n; ++p) {
    if (std::find(wrong.begin(), wrong.end(), p) != wrong.end()) continue;
    EXPECT_EQ(c.refPoints.col(q), before.refPoints.col(p)) << p;
    EXPECT_EQ(c.warpedPoints.col(q), before.warpedPoints.col(p)) << p;
    ++q;
  }
}

// Three pairs fit any affine exactly: nothing can be judged, nothing is dropped; a clean set
// loses nothing.
TEST(MatchGlobalFit, FewOrCleanPairsKept) {
  WarpCorrection three = affinePairs({{10, 10}, {40, 12}, {15, 50}});
  // Even with one pair moved 20 px, three pairs leave no residual to judge, so the expected count
  // is 0.
  three.warpedPoints(0, 1) += 20;
  EXPECT_EQ(rejectOffGlobalFit(three, 3.0), 0);
  EXPECT_EQ(three.refPoints.cols(), 3);
  WarpCorrection clean = affinePairs(gridPoints(5, 24));
  EXPECT_EQ(rejectOffGlobalFit(clean, 3.0), 0);
  EXPECT_EQ(clean.refPoints.cols(), 25);
  // A default correction with no columns also returns 0.
  WarpCorrection none;
  EXPECT_EQ(rejectOffGlobalFit(none, 3.0), 0);
}

TEST(MatchGlobalFit, PairsSpanPlane) {
  struct Case {
    const char* name;
    std::vector<std::array<double, 2>> ref;
    bool spans;
  };
  const Case cases[] = {
      {"none", {}, false},
      {"two", {{10, 10}, {40, 40}}, false},
      {"three on a line", {{10, 10}, {20, 20}, {35, 35}}, false},
      {"five on a turned line", {{10, 10}, {20, 13}, {30, 16}, {40, 19}, {50, 22}}, false},
      {"a triangle", {{10, 10}, {40, 12}, {15, 50}}, true},
      {"a line and one beside it", {{10, 10}, {20, 10}, {30, 10}, {40, 10}, {25, 14}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Any affine map keeps points on a line, so spanning depends only on the reference points; "a
    // triangle" is the smallest set that spans.
    EXPECT_EQ(pairsSpanPlane(affinePairs(c.ref)), c.spans);
  }
}
