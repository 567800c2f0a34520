#include <gtest/gtest.h>

#include <limits>

#include "shiftscalefind.h"

namespace {
const double kNaN = std::numeric_limits<double>::quiet_NaN();

math::MatrixD cols2(std::initializer_list<std::pair<double, double>> pts) {
  math::MatrixD m(2, static_cast<Eigen::Index>(pts.size()));
  Eigen::Index k = 0;
  for (const auto& p : pts) {
    m(0, k) = p.first;
    m(1, k) = p.second;
    ++k;
  }
  return m;
}
}  // namespace

TEST(ShiftScaleFind, OffsetsAreSubtractedBeforeScaling) {
  math::MatrixD refOut, warpedOut;
  shiftScaleFind(cols2({{160.25, 75.5}}), cols2({{161.0, 76.0}}), 2, 100, 50, 256, refOut,
                 warpedOut);
  ASSERT_EQ(refOut.rows(), 2);
  ASSERT_EQ(refOut.cols(), 1);
  EXPECT_EQ(refOut(0, 0), 120.5);
  EXPECT_EQ(refOut(1, 0), 51.0);
  EXPECT_EQ(warpedOut(0, 0), 122.0);
  EXPECT_EQ(warpedOut(1, 0), 52.0);
}

// Size 10, scale 1, no offsets: the open interval (0.5, 10.5) on each of the four coordinates.
TEST(ShiftScaleFind, StrictBoundsAndOrderOfKeptPairs) {
  const math::MatrixD ref = cols2({{1, 1},         // kept
                                   {0.5, 5},       // reference row on the lower bound
                                   {5, 10.5},      // reference column on the upper bound
                                   {5, 5},         // channel side outside below
                                   {kNaN, 5},      // NaN never inside
                                   {10.49, 0.51},  // kept
                                   {6, 6}});       // channel side outside above
  const math::MatrixD warped =
      cols2({{2, 2}, {5, 5}, {5, 5}, {0.25, 5}, {5, 5}, {3, 4}, {6, 10.5}});
  math::MatrixD refOut, warpedOut;
  shiftScaleFind(ref, warped, 1, 0, 0, 10, refOut, warpedOut);
  EXPECT_EQ(refOut, cols2({{1, 1}, {10.49, 0.51}}));
  EXPECT_EQ(warpedOut, cols2({{2, 2}, {3, 4}}));
}

TEST(ShiftScaleFind, NothingInsideGivesTwoByZero) {
  math::MatrixD refOut(2, 5), warpedOut(3, 3);
  shiftScaleFind(cols2({{100, 100}, {-3, 4}}), cols2({{100, 100}, {3, 4}}), 3, 10, 10, 50, refOut,
                 warpedOut);
  EXPECT_EQ(refOut.rows(), 2);
  EXPECT_EQ(refOut.cols(), 0);
  EXPECT_EQ(warpedOut.rows(), 2);
  EXPECT_EQ(warpedOut.cols(), 0);

  shiftScaleFind(math::MatrixD(2, 0), math::MatrixD(2, 0), 1, 0, 0, 10, refOut, warpedOut);
  EXPECT_EQ(refOut.cols(), 0);
}

// Negative offsets (a large unsigned start row wraps to a negative int) move the landmarks the
// other way; the arithmetic is in double, so nothing overflows.
TEST(ShiftScaleFind, NegativeOffsetAndLargeScale) {
  math::MatrixD refOut, warpedOut;
  shiftScaleFind(cols2({{-5, 0}}), cols2({{-5, 0}}), 4, -6, -1, 8, refOut, warpedOut);
  EXPECT_EQ(refOut, cols2({{4, 4}}));
  shiftScaleFind(cols2({{1e9, 1e9}}), cols2({{1e9, 1e9}}), 2000000000, 0, 0, 2147483647, refOut,
                 warpedOut);
  EXPECT_EQ(refOut.cols(), 0);
}
