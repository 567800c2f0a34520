/*
 * These tests cover math::knnsearch, which gives, for each query row of Y, the indices and
 * Euclidean distances of its k nearest rows of X. The option string sets k, and malformed strings
 * are rejected with a message on standard error, leaving the outputs as they were. The column
 * check runs before the options are read. Ties go to the lower row index. Missing neighbours,
 * including rows with non-finite coordinates, are padded with index 0 and distance DBL_MAX. A
 * brute-force numpy search gives an exact reference on integer data with many ties.
 */
#include "knnsearch.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <random>

#include "numerics_oracle.h"
#include "temp_file.h"
#include "test_seed.h"

namespace {

using math::MatrixD;
using math::MatrixI;

// The column count is taken from the first row, so every row must have that many values.
MatrixD points(std::initializer_list<std::initializer_list<double>> rows) {
  MatrixD M(rows.size(), rows.begin()->size());
  int r = 0;
  for (const auto& row : rows) {
    int c = 0;
    for (double v : row) M(r, c++) = v;
    ++r;
  }
  return M;
}

struct OptCase {
  const char* opts;
  bool ok;
  int k;                // columns of the result when ok
  const char* message;  // standard error when not ok
};
// Either a comma or a space separates key and value. Trailing junk after the number is ignored,
// and a repeated k keeps the last value. A value that does not parse reads as 0, which the k check
// then rejects.
const OptCase kOptCases[] = {
    {"", true, 1, ""},
    {"k,2", true, 2, ""},
    {"k 2", true, 2, ""},
    {"k,3x", true, 3, ""},
    {"k,2,k,5", true, 5, ""},
    {"k, 2", false, 0, "Error: Invalid option string: k, 2\n"},
    {"k,", false, 0, "Error: Invalid k value: 0\n"},
    {"K,2", false, 0, "Error: Invalid option: K\n"},
    {"k,0", false, 0, "Error: Invalid k value: 0\n"},
    {"k,-3", false, 0, "Error: Invalid k value: -3\n"},
    {"k,abc", false, 0, "Error: Invalid k value: 0\n"},
    {"k,4294967298", true, 2, ""},  // the long keeps its low 32 bits
    {"k,2,j,3", false, 0, "Error: Invalid option: j\n"},
    {"k", false, 0, "Error: Invalid option string: k\n"},
};

TEST(Knnsearch, OptionStrings) {
  const MatrixD X = points({{0, 0}, {1, 0}, {0, 2}, {5, 5}, {9, 9}, {7, 1}});
  const MatrixD Y = points({{0.1, 0}, {8, 8}});
  for (const auto& c : kOptCases) {
    SCOPED_TRACE(c.opts);
    // The outputs are preset to 1×1 of 42 so that failing cases can show they were neither resized
    // nor written.
    MatrixI idx = MatrixI::Constant(1, 1, 42);
    MatrixD dist = MatrixD::Constant(1, 1, 42.0);
    ::testing::internal::CaptureStderr();
    const bool ok = math::knnsearch(X, Y, c.opts, idx, dist);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(ok, c.ok);
    EXPECT_EQ(err, c.message);
    if (c.ok) {
      EXPECT_EQ(idx.rows(), 2);
      EXPECT_EQ(idx.cols(), c.k);
      EXPECT_EQ(dist.cols(), c.k);
    } else {
      // Outputs untouched on failure.
      EXPECT_EQ(idx, MatrixI::Constant(1, 1, 42));
      EXPECT_EQ(dist, MatrixD::Constant(1, 1, 42.0));
    }
  }
}

TEST(Knnsearch, ColumnMismatchBeforeOptions) {
  MatrixI idx = MatrixI::Constant(1, 1, 7);
  MatrixD dist = MatrixD::Constant(1, 1, 7.0);
  // Even with the bad option "K,2" the message concerns the columns, which shows the shape check
  // runs first.
  for (const char* opts : {"", "K,2", "k,2"}) {
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(math::knnsearch(MatrixD::Zero(3, 2), MatrixD::Zero(2, 3), opts, idx, dist));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "x and y should have the same number of columns\n");
  }
  EXPECT_EQ(idx(0, 0), 7);
  EXPECT_EQ(dist(0, 0), 7.0);
}

TEST(Knnsearch, SelfSearchFindsItselfThenTheNearestOther) {
  // Rows 1 and 3 coincide: both name the earlier row first.
  const MatrixD X = points({{0, 0}, {3, 4}, {10, 0}, {3, 4}, {0, 1}});
  MatrixI idx;
  MatrixD dist;
  ASSERT_TRUE(math::knnsearch(X, X, "k,2", idx, dist));
  // Row 2 at (10, 0) has rows 1 and 3 both at √(49 + 16) = √65 and names row 1, the lower index.
  // Row 3 likewise names row 1 before itself at distance 0.
  const int wantIdx[5][2] = {{0, 4}, {1, 3}, {2, 1}, {1, 3}, {4, 0}};
  const double wantDist[5][2] = {{0, 1}, {0, 0}, {0, std::sqrt(65.0)}, {0, 0}, {0, 1}};
  for (int q = 0; q < 5; ++q)
    for (int c = 0; c < 2; ++c) {
      EXPECT_EQ(idx(q, c), wantIdx[q][c]) << q << "," << c;
      EXPECT_EQ(dist(q, c), wantDist[q][c]) << q << "," << c;
    }
}

TEST(Knnsearch, FewerPointsThanKArePaddedWithTheSentinel) {
  const MatrixD Y = points({{0, 0}});
  for (int rows : {3, 4}) {
    const int k = rows == 4 ? 5 : 10;
    MatrixD X(rows, 2);
    // For rows = 3, X is (3,0), (2,0), (1,0), so from (0,0) the order is row 2 at 1, row 1 at 2
    // and row 0 at 3: index rows − 1 − c, distance c + 1.
    for (int r = 0; r < rows; ++r) X.row(r) << rows - r, 0;  // farthest first
    MatrixI idx;
    MatrixD dist;
    ASSERT_TRUE(math::knnsearch(X, Y, "k," + std::to_string(k), idx, dist));
    ASSERT_EQ(idx.cols(), k);
    for (int c = 0; c < rows; ++c) {
      EXPECT_EQ(idx(0, c), rows - 1 - c);
      EXPECT_EQ(dist(0, c), c + 1.0);
    }
    for (int c = rows; c < k; ++c) {
      EXPECT_EQ(idx(0, c), 0);
      EXPECT_EQ(dist(0, c), DBL_MAX);
    }
  }
}

TEST(Knnsearch, NonFiniteRowsAreNeverFound) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const MatrixD X = points({{nan, 0}, {5, 5}, {inf, 0}, {1, 1}});
  MatrixI idx;
  MatrixD dist;
  ASSERT_TRUE(math::knnsearch(X, points({{0, 0}}), "k,3", idx, dist));
  EXPECT_EQ(idx(0, 0), 3);
  EXPECT_EQ(idx(0, 1), 1);
  // Only rows 3 and 1 are usable; the third slot is padding. Its index 0 is the sentinel and not
  // the NaN row, as the DBL_MAX distance shows.
  EXPECT_EQ(idx(0, 2), 0);
  EXPECT_EQ(dist(0, 2), DBL_MAX);
}

TEST(Knnsearch, EmptyQueryAndZeroColumns) {
  MatrixI idx;
  MatrixD dist;
  ASSERT_TRUE(math::knnsearch(MatrixD::Zero(4, 2), MatrixD::Zero(0, 2), "k,3", idx, dist));
  EXPECT_EQ(idx.rows(), 0);
  EXPECT_EQ(idx.cols(), 3);
  // No columns: every distance is 0, so the rows come in order.
  ASSERT_TRUE(math::knnsearch(MatrixD::Zero(4, 0), MatrixD::Zero(2, 0), "k,2", idx, dist));
  EXPECT_EQ(idx, (MatrixI(2, 2) << 0, 1, 0, 1).finished());
  EXPECT_EQ(dist, MatrixD::Zero(2, 2));
}

TEST(Knnsearch, FourArgumentFormsMatchTheFullForm) {
  const MatrixD X = points({{0, 0}, {2, 1}, {1, 3}, {4, 4}});
  const MatrixD Y = points({{1, 1}, {3, 3}});
  MatrixI idx, idx4;
  MatrixD dist, dist4;
  ASSERT_TRUE(math::knnsearch(X, Y, "k,3", idx, dist));
  // The output type chooses the overload: a MatrixI receives the indices, a MatrixD the distances.
  ASSERT_TRUE(math::knnsearch(X, Y, "k,3", idx4));
  ASSERT_TRUE(math::knnsearch(X, Y, "k,3", dist4));
  EXPECT_EQ(idx, idx4);
  EXPECT_EQ(dist, dist4);
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(math::knnsearch(X, Y, "x,3", idx4));
  EXPECT_FALSE(math::knnsearch(X, Y, "x,3", dist4));
  ::testing::internal::GetCapturedStderr();
}

// Against a brute-force numpy search; integer coordinates make many exact ties.
TEST(Knnsearch, MatchesBruteForceNumpy) {
  SKIP_WITHOUT_NUMERICS_ORACLE();
  const unsigned seed =
      testsupport::testSeed("CORVANE_TEST_SEED", 20261212u);
  std::mt19937 gen(seed);
  std::uniform_int_distribution<int> coord(0, 6);
  testsupport::TempDir dir;
  for (int trial = 0; trial < 4; ++trial) {
    // Across the four trials, cols runs 1, 2, 3, 1, k runs 1, 4, 7, 10, and X grows from 30 to 33
    // rows. Odd trials shift Y by 0.5, so the queries fall between lattice points.
    const int cols = 1 + trial % 3, k = 1 + trial * 3;
    MatrixD X(30 + trial, cols), Y(12, cols);
    for (Eigen::Index i = 0; i < X.size(); ++i) X.data()[i] = coord(gen);
    for (Eigen::Index i = 0; i < Y.size(); ++i) Y.data()[i] = coord(gen) + 0.5 * (trial % 2);
    testsupport::writeMatrixText(dir.path() + "/x", X);
    testsupport::writeMatrixText(dir.path() + "/y", Y);
    ASSERT_TRUE(testsupport::runNumericsOracle({"knn", dir.path() + "/x", dir.path() + "/y",
                                                std::to_string(k), dir.path() + "/i",
                                                dir.path() + "/d"}));
    MatrixI idx;
    MatrixD dist;
    ASSERT_TRUE(math::knnsearch(X, Y, "k," + std::to_string(k), idx, dist));
    // Both comparisons are exact, so the order within ties must match the oracle's as well.
    EXPECT_EQ(idx.cast<double>(), testsupport::readMatrixText(dir.path() + "/i")) << trial;
    EXPECT_EQ(dist, testsupport::readMatrixText(dir.path() + "/d")) << trial;
  }
}

}  // namespace
