// Helpers of the landmark localisation: template, histogram summary, ranges, maxima, statistics.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <random>

#include "common.h"
#include "creategaussian.h"
#include "findminmaxbin.h"
#include "knnsearch.h"
#include "locate4c.h"

using corvane::hist;
using corvane::maxIndex;
using corvane::norm;

TEST(CreateGaussian, PeakAtOneBasedCentreAndSeparable) {
  math::MatrixD T;
  // Centre 5.0 is one-based, so the peak sits at index 4; with sigma 0.5 a one-pixel step gives
  // d²/σ² = 1/0.25 = 4, hence exp(-0.5 * 4).
  createGaussian(T, 9, 5.0, 0.5);
  ASSERT_EQ(T.rows(), 9);
  ASSERT_EQ(T.cols(), 9);
  EXPECT_DOUBLE_EQ(T(4, 4), 1.0);
  EXPECT_DOUBLE_EQ(T(4, 5), std::exp(-0.5 * 4.0));  // one pixel = two sigmas
  // One row and one column off gives the product of the two one-dimensional factors, so the
  // template is separable.
  EXPECT_DOUBLE_EQ(T(3, 5), std::exp(-0.5 * 4.0) * std::exp(-0.5 * 4.0));
  createGaussian(T, 17, 9.0, 1.0);
  EXPECT_DOUBLE_EQ(T(8, 8), 1.0);
  // Eight pixels from centre 9 with sigma 1 gives 8² = 64 in the exponent.
  EXPECT_DOUBLE_EQ(T(0, 8), std::exp(-0.5 * 64.0));
  EXPECT_DOUBLE_EQ(T(8, 0), T(0, 8));
}

TEST(FindMinMaxBin, FirstLastAndLaterModeOnTies) {
  math::VectorI counts(6);
  counts << 0, 3, 5, 5, 0, 1;
  math::VectorD centres(6);
  centres << 1, 2, 3, 4, 5, 6;
  double lo, hi, mode;
  // Bins 2 to 6 hold counts, so lo and hi are the centres of the first and last populated bins (2
  // and 6); bins 3 and 4 tie at 5 and the mode takes the later one, centre 4.
  EXPECT_EQ(findMinMaxBin(counts, centres, lo, hi, mode), 1);
  EXPECT_EQ(lo, 2);
  EXPECT_EQ(hi, 6);
  EXPECT_EQ(mode, 4);
}

TEST(FindMinMaxBin, NoPopulatedBinKeepsStartValues) {
  math::VectorI counts = math::VectorI::Zero(3);
  math::VectorD centres(3);
  centres << 1, 2, 3;
  double lo, hi, mode = -7;
  // Nothing is populated, so lo and hi keep their start values DBL_MAX and DBL_MIN (the smallest
  // positive double) and mode is left untouched.
  findMinMaxBin(counts, centres, lo, hi, mode);
  EXPECT_EQ(lo, DBL_MAX);
  EXPECT_EQ(hi, DBL_MIN);
  EXPECT_EQ(mode, -7);
}

TEST(GenRange, CountExcludesStop) {
  math::VectorD v;
  // The stop value is excluded: start 1, step 1, stop 31 gives 1..30, which is 30 values.
  genRange(v, 1, 1, 31);
  ASSERT_EQ(v.size(), 30);
  EXPECT_EQ(v[0], 1);
  EXPECT_EQ(v[29], 30);
  // 90 / 0.25 = 360 values, and the last one sits one step below the stop.
  genRange(v, 0, 0.25, 90);
  ASSERT_EQ(v.size(), 360);
  EXPECT_DOUBLE_EQ(v[359], 89.75);
  genRange(v, -90, 0.25, 0);
  ASSERT_EQ(v.size(), 360);
  EXPECT_DOUBLE_EQ(v[359], -0.25);
  // A largest distance of exactly 30 gives the bins 1..29; 30.2 gives 1..30.
  EXPECT_EQ(genRange(v, 1, 1, std::ceil(30.0)).size(), 29);
  EXPECT_EQ(genRange(v, 1, 1, std::ceil(30.2)).size(), 30);
}

TEST(GenRangeDeathTest, EmptyRangeStops) {
  math::VectorD v;
  // A stop equal to the start leaves no values, and the size assertion aborts.
  EXPECT_DEATH(genRange(v, 1, 1, 1), "sz > 0");
}

TEST(FindMaxValue, FirstMaximumAndNaN) {
  math::MatrixD M(2, 3);
  M << 1, 5, 2, 5, NAN, 3;
  double v;
  int r, c;
  // The two 5s tie, and the one first in row order, (0, 1), is reported; the later NaN does not
  // displace it.
  EXPECT_EQ(findMaxValue(M, v, r, c), 5);
  EXPECT_EQ(r, 0);
  EXPECT_EQ(c, 1);
  M(0, 0) = NAN;
  // A NaN in the first position is returned as the maximum with its place.
  findMaxValue(M, v, r, c);
  EXPECT_TRUE(std::isnan(v));
  EXPECT_EQ(r, 0);
  EXPECT_EQ(c, 0);
}

// The per-row cache used by pass 1 must give exactly the full scan's answer after any sequence of
// disc clearings, ties and NaNs included.
TEST(MaxTracker, MatchesFullScanAfterClearings) {
  const unsigned seed = 12345;
  std::printf("seed %u\n", seed);
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> level(0, 6);
  for (int trial = 0; trial < 20; ++trial) {
    math::MatrixD W(37, 37);
    // Levels -1..5 on a 37 x 37 plane make ties frequent, which exercises the tie order of the
    // cached scan.
    for (Eigen::Index k = 0; k < W.size(); ++k) W.data()[k] = level(rng) - 1;  // many ties
    if (trial % 3 == 0) W(5, 7) = NAN;
    if (trial % 5 == 0) W(0, 0) = NAN;
    // One tracker scans the cleared rows again, the other only those whose maximum was cleared.
    locate4c_detail::MaxTracker tracker(W), lazy(W);
    for (int pick = 0; pick < 60; ++pick) {
      double v1, v2, v3;
      int r1, c1, r2, c2, r3, c3;
      findMaxValue(W, v1, r1, c1);
      tracker.find(W, v2, r2, c2);
      lazy.find(W, v3, r3, c3);
      ASSERT_EQ(r1, r2) << "trial " << trial << " pick " << pick;
      ASSERT_EQ(c1, c2);
      ASSERT_TRUE((std::isnan(v1) && std::isnan(v2)) || v1 == v2);
      ASSERT_EQ(r1, r3) << "trial " << trial << " pick " << pick;
      ASSERT_EQ(c1, c3);
      ASSERT_TRUE((std::isnan(v1) && std::isnan(v3)) || v1 == v3);
      // The disc of radius 4 around each pick is zeroed, with its bounding box clamped to rows and
      // columns 0..36.
      const int i0 = std::max(r1 - 4, 0), i1 = std::min(r1 + 4, 36);
      const int j0 = std::max(c1 - 4, 0), j1 = std::min(c1 + 4, 36);
      for (int i = i0; i <= i1; ++i)
        for (int j = j0; j <= j1; ++j)
          if (norm(i - r1, j - c1) <= 4) W(i, j) = 0;
      // Both trackers are told which rows changed; lazy also gets the column bounds, so it can
      // rescan only rows whose cached maximum fell inside them.
      tracker.refreshRows(W, i0, i1);
      lazy.clearedRows(W, i0, i1, j0, j1);
    }
  }
}

TEST(CentroidStats, PopulationDeviationAndEmptyList) {
  std::vector<PeakInfo> peaks;
  double ma, sa, ms, ss, mb, sb;
  // An empty list gives NaN for all six statistics instead of dividing by zero.
  centroidStats(peaks, ma, sa, ms, ss, mb, sb);
  for (double v : {ma, sa, ms, ss, mb, sb}) EXPECT_TRUE(std::isnan(v));
  peaks.emplace_back(1, 1, 1, 1);
  peaks.emplace_back(2, 2, 1, 1);
  peaks[0].amplitude = 2;
  peaks[1].amplitude = 4;
  peaks[0].sigma = peaks[1].sigma = 1.5;
  peaks[0].background = 10;
  peaks[1].background = 20;
  // Amplitudes 2 and 4 give mean 3 and deviation sqrt(((2-3)² + (4-3)²) / 2) = 1; backgrounds 10
  // and 20 give 15 and 5.
  centroidStats(peaks, ma, sa, ms, ss, mb, sb);
  EXPECT_DOUBLE_EQ(ma, 3);
  EXPECT_DOUBLE_EQ(sa, 1);  // divided by n, not n - 1
  EXPECT_DOUBLE_EQ(ms, 1.5);
  EXPECT_DOUBLE_EQ(ss, 0);
  EXPECT_DOUBLE_EQ(mb, 15);
  EXPECT_DOUBLE_EQ(sb, 5);
}

TEST(AngleHelpers, SignedHistogramMaxIndexAndMask) {
  math::MatrixD G(2, 3);
  G << 0.0, -0.0, 30.1, NAN, -60.0, -59.9;
  math::VectorD c1, c2;
  genRange(c1, 0, 0.25, 90);
  genRange(c2, -90, 0.25, 0);
  math::VectorI h1, h2;
  // Angles 0, -0 and 30.1 fall into bins 0, 0 and 120 (30.0 = 0 + 0.25 * 120), and the NaN is
  // never counted.
  hist(true, G, c1, h1);
  EXPECT_EQ(h1.sum(), 3);  // 0 and -0 both count as non-negative
  EXPECT_EQ(h1[0], 2);
  EXPECT_EQ(h1[120], 1);
  // -60 and -59.9 both fall into bin 120, which starts at -90 + 0.25 * 120 = -60; -0.0 is not
  // counted here.
  hist(false, G, c2, h2);
  EXPECT_EQ(h2.sum(), 2);
  EXPECT_EQ(h2[120], 2);

  math::VectorI tie(4);
  tie << 1, 3, 3, 0;
  // The tied counts at indices 1 and 2 resolve to the first.
  EXPECT_EQ(maxIndex(tie), 1);

  struct MaskCase {
    double angle;
    bool kept;
  };
  const MaskCase cases[] = {{28, true},  {32, true},  {27.9, false},  {32.1, false},
                            {-62, true}, {-58, true}, {-62.1, false}, {NAN, false}};
  for (const MaskCase& c : cases) {
    SCOPED_TRACE(c.angle);
    math::MatrixD M = math::MatrixD::Ones(1, 2);
    M(0, 1) = NAN;
    math::MatrixD A(1, 2);
    A << c.angle, c.angle;
    // An angle is kept when it lies within 2 of 30 or of -60, bounds included; every other entry
    // is set to NaN.
    addAngleMask(M, A, 30, -60, 2.0);
    EXPECT_EQ(!std::isnan(M(0, 0)), c.kept);
    EXPECT_TRUE(std::isnan(M(0, 1)));  // a NaN entry stays NaN
  }
}

// A grid direction along the column axis shows as +90 from one end of a pair and -90 from the
// other: both are that direction. Counting only one sign dropped landmarks at the edges of grids
// turned by less than 2 degrees.
TEST(AddAngleMask, DirectionsWrapAtNinetyDegrees) {
  struct MaskCase {
    double angle;
    bool kept;
  };
  // The reference directions are 89.75 and -0.25. -88.25 is 91.75 after a half-turn, exactly 2
  // from 89.75, so it is kept, while -88.2 (91.8) is dropped.
  const MaskCase cases[] = {{89.75, true}, {-90, true},    {-88.25, true}, {-88.2, false},
                            {87.75, true}, {87.7, false},  {-0.25, true},  {1.75, true},
                            {1.8, false},  {-2.25, true},  {-2.3, false}};
  for (const MaskCase& c : cases) {
    SCOPED_TRACE(c.angle);
    math::MatrixD M = math::MatrixD::Ones(1, 1);
    math::MatrixD A(1, 1);
    A << c.angle;
    addAngleMask(M, A, 89.75, -0.25, 2.0);
    EXPECT_EQ(!std::isnan(M(0, 0)), c.kept);
  }
}

// Pass 1 keeps nearest-neighbour distances incrementally; they must equal the full search's.
TEST(NearestDistances, MatchKnnSearchAfterEveryPoint) {
  const unsigned seed = 99;
  std::printf("seed %u\n", seed);
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> coord(4, 1020);
  locate4c_detail::NearestDistances nearest;
  math::MatrixD P(0, 2);
  for (int k = 0; k < 120; ++k) {
    const double r = coord(rng), c = coord(rng);
    // Random integer points may repeat, which gives a nearest distance of 0.
    nearest.add(r, c);
    P.conservativeResize(k + 1, 2);
    P.row(k) << r, c;
    math::MatrixD D;
    // Each point finds itself at distance 0 in the first column, so column 1 holds its true
    // nearest neighbour.
    ASSERT_TRUE(math::knnsearch(P, P, "k,2", D));
    ASSERT_EQ(nearest.distances().size(), k + 1);
    // Exact equality is required because the incremental distances must equal the full search's,
    // not merely come close.
    for (int i = 0; i <= k; ++i) ASSERT_EQ(nearest.distances()[i], D(i, 1)) << k << " " << i;
  }
}
