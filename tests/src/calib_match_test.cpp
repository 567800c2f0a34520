// Mutual nearest-neighbour pairing of two landmark lists.
#include <gtest/gtest.h>

#include <array>

#include "common.h"
#include "match4c.h"
#include "matchglobal4c.h"

// Every test here starts with both console switches off.
static const bool kQuietConsole = (g_verboseFlg = false, g_diagnosticFlg = false, true);

namespace {

// Builds landmarks in the given order from (x, y) pairs; every other constructor argument is zero,
// so points differ only by position.
std::vector<PeakInfo> points(std::initializer_list<std::pair<double, double>> xy) {
  std::vector<PeakInfo> out;
  for (const auto& p : xy) {
    out.emplace_back(0, 0, 0.0, 0.0);
    out.back().x = p.first;
    out.back().y = p.second;
  }
  return out;
}

struct MatchCase {
  const char* name;
  std::vector<PeakInfo> ref;
  std::vector<PeakInfo> warped;
  // Expected pairs: (ref x, ref y, warped x, warped y).
  std::vector<std::array<double, 4>> pairs;
};

}  // namespace

// In the shared-nearest case both warped points lie nearest reference (0, 5), at 1.1 and about
// 67.3, but (0, 5) points back only to (0, 3.9); reference (0, 0) also points to (0, 3.9), which
// does not point back, so one pair remains.
TEST(MatchGlobal4c, MutualNearestNeighbours) {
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
    // Fields are preset to other values so the checks below show matchGlobal4c overwrites them:
    // planeRows takes the 512 passed in, tag becomes 80 and the 2 x 7 matrix is replaced even when
    // no pair is found.
    WarpCorrection wc;
    wc.planeRows = -5;
    wc.tag = 3;
    wc.refPoints = math::MatrixD::Ones(2, 7);
    // Warped landmarks are passed first and the reference second; the expected pairs are listed in
    // reference order.
    EXPECT_EQ(matchGlobal4c(c.warped, c.ref, 512, wc), 0);
    EXPECT_EQ(wc.planeRows, 512);
    EXPECT_EQ(wc.tag, 80);
    ASSERT_EQ(wc.refPoints.rows(), 2);
    ASSERT_EQ(wc.warpedPoints.rows(), 2);
    ASSERT_EQ(wc.refPoints.cols(), static_cast<Eigen::Index>(c.pairs.size()));
    ASSERT_EQ(wc.warpedPoints.cols(), static_cast<Eigen::Index>(c.pairs.size()));
    for (std::size_t k = 0; k < c.pairs.size(); ++k) {
      EXPECT_EQ(wc.refPoints(0, k), c.pairs[k][0]);
      EXPECT_EQ(wc.refPoints(1, k), c.pairs[k][1]);
      EXPECT_EQ(wc.warpedPoints(0, k), c.pairs[k][2]);
      EXPECT_EQ(wc.warpedPoints(1, k), c.pairs[k][3]);
    }
  }
}

// Only matchGlobal4c is gated by g_verboseFlg; match4c prints its line with the flag off.
TEST(MatchConsole, VerboseOnlyForGlobalMatcherAlwaysForDiagnosis) {
  const auto a = points({{1, 1}}), b = points({{1, 2}});
  WarpCorrection wc;
  testing::internal::CaptureStdout();
  matchGlobal4c(a, b, 1, wc);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  g_verboseFlg = true;
  testing::internal::CaptureStdout();
  matchGlobal4c(a, b, 1, wc);
  // Reset at once so later tests keep both console switches off.
  g_verboseFlg = false;
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "matchGlobal_4C: matching reference and warped image landmarks and performing global "
            "alignment.\n");
  testing::internal::CaptureStdout();
  EXPECT_EQ(match4c(a, b, 0, 0), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "match_4C: matching reference and warped image landmarks and performing global "
            "alignment\n");
}
