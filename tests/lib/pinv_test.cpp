#include "pinv.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "numerics_oracle.h"
#include "temp_file.h"

namespace {

using math::MatrixD;

TEST(Pinv, DocumentedCases) {
  EXPECT_EQ(math::pinv((MatrixD(1, 1) << 5).finished(), -1.0), (MatrixD(1, 1) << 0.2).finished());
  const MatrixD d = (MatrixD(2, 2) << 2, 0, 0, 4).finished();
  EXPECT_TRUE(math::pinv(d, -1.0).isApprox((MatrixD(2, 2) << 0.5, 0, 0, 0.25).finished(), 1e-15));
  const MatrixD z = math::pinv(MatrixD::Zero(3, 5), -1.0);
  EXPECT_EQ(z.rows(), 5);
  EXPECT_EQ(z.cols(), 3);
  EXPECT_EQ(z, MatrixD::Zero(5, 3));
}

TEST(Pinv, FullRowRankLandmarkMatrix) {
  std::mt19937 gen(7);
  std::uniform_real_distribution<double> u(0, 1024);
  MatrixD A(3, 10);
  for (int c = 0; c < 10; ++c) A.col(c) << u(gen), u(gen), 1.0;
  const MatrixD P = math::pinv(A, -1.0);
  ASSERT_EQ(P.rows(), 10);
  ASSERT_EQ(P.cols(), 3);
  EXPECT_TRUE((A * P).isApprox(MatrixD::Identity(3, 3), 1e-12));
}

TEST(Pinv, ExactlyZeroSingularValuesAreDropped) {
  // Rank 1: the second singular value is exactly zero for this matrix.
  const MatrixD A = (MatrixD(2, 2) << 1, 2, 2, 4).finished();
  for (double tol : {0.0, -1.0}) {
    const MatrixD P = math::pinv(A, tol);
    EXPECT_TRUE(P.allFinite()) << tol;
    EXPECT_TRUE(P.isApprox(A.transpose() / 25.0, 1e-12)) << tol;
  }
}

// Edge cases: an empty matrix, non-finite input and an all-negative matrix (whose default factor
// is negative and would invert zero singular values to infinity).
TEST(Pinv, EmptyNonFiniteAndAllNegative) {
  const MatrixD e = math::pinv(MatrixD(0, 4), -1.0);
  EXPECT_EQ(e.rows(), 4);
  EXPECT_EQ(e.cols(), 0);
  MatrixD bad = MatrixD::Ones(2, 3);
  bad(1, 2) = std::numeric_limits<double>::quiet_NaN();
  const MatrixD n = math::pinv(bad, -1.0);
  EXPECT_EQ(n.rows(), 3);
  EXPECT_EQ(n.cols(), 2);
  EXPECT_TRUE(n.array().isNaN().all());
  bad(1, 2) = std::numeric_limits<double>::infinity();
  EXPECT_TRUE(math::pinv(bad, 0.0).array().isNaN().all());

  const MatrixD neg = (MatrixD(2, 3) << -1, -2, -3, -2, -4, -6).finished();  // rank 1
  const MatrixD P = math::pinv(neg, -1.0);
  EXPECT_TRUE(P.allFinite());
  EXPECT_TRUE((neg * P * neg).isApprox(neg, 1e-12));
}

TEST(Pinv, MatchesNumpy) {
  SKIP_WITHOUT_NUMERICS_ORACLE();
  std::mt19937 gen(11);
  std::normal_distribution<double> nd;
  testsupport::TempDir dir;
  struct Case {
    int r, c, rank;
    double tol;
  };
  for (const Case& k : {Case{3, 10, 3, -1.0}, Case{8, 5, 5, -1.0}, Case{6, 6, 3, 1e-10},
                        Case{4, 9, 2, 1e-9}, Case{1, 7, 1, -1.0}}) {
    SCOPED_TRACE(::testing::Message() << k.r << "x" << k.c << " rank " << k.rank);
    MatrixD L(k.r, k.rank), R(k.rank, k.c);
    for (Eigen::Index i = 0; i < L.size(); ++i) L.data()[i] = nd(gen);
    for (Eigen::Index i = 0; i < R.size(); ++i) R.data()[i] = nd(gen);
    const MatrixD A = L * R;
    // numpy's rcond is relative to the largest singular value, as is our factor times
    // max(rows, cols); the default factor uses the largest element.
    double tol = k.tol;
    if (tol < 0) tol = std::max(k.r, k.c) * A.maxCoeff() * 2.220446049250313e-16;
    // Rank-deficient cases need a cut-off above rounding: use at least 1e-10.
    if (k.rank < std::min(k.r, k.c) && tol < 1e-10) continue;
    testsupport::writeMatrixText(dir.path() + "/a", A);
    char rcond[64];
    std::snprintf(rcond, sizeof rcond, "%.17g", std::max(k.r, k.c) * tol);
    ASSERT_TRUE(testsupport::runNumericsOracle({"pinv", dir.path() + "/a", rcond, dir.path() + "/p"}));
    const MatrixD ref = testsupport::readMatrixText(dir.path() + "/p");
    const MatrixD P = math::pinv(A, k.tol);
    ASSERT_EQ(P.rows(), ref.rows());
    ASSERT_EQ(P.cols(), ref.cols());
    EXPECT_LE((P - ref).cwiseAbs().maxCoeff(), 1e-10 * (1 + ref.cwiseAbs().maxCoeff()));
  }
}

}  // namespace
