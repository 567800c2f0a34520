#include "xcorr2.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "normxcorr2.h"
#include "numerics_oracle.h"
#include "temp_file.h"
#include "test_seed.h"

namespace {

using math::MatrixD;

unsigned testSeed() {
  // Fixed unless CORVANE_TEST_SEED is set, like every other random test: a CI run must not
  // depend on the draw.
  static const unsigned seed = testsupport::testSeed("CORVANE_TEST_SEED", 20261212u);
  return seed;
}

MatrixD randomMatrix(int r, int c, std::mt19937& gen, double lo = -1.0, double hi = 1.0) {
  std::uniform_real_distribution<double> u(lo, hi);
  MatrixD M(r, c);
  for (Eigen::Index i = 0; i < M.size(); ++i) M.data()[i] = u(gen);
  return M;
}

// The summation exactly as documented: b outer, c inner, from 0.0.
MatrixD referenceXcorr2(const MatrixD& A, const MatrixD& B) {
  const int ar = A.rows(), ac = A.cols(), br = B.rows(), bc = B.cols();
  MatrixD C(ar + br - 1, ac + bc - 1);
  for (int D = 0; D < C.rows(); ++D)
    for (int j = 0; j < C.cols(); ++j) {
      double s = 0.0;
      for (int b = std::max(br - 1 - D, 0); b < std::min(br, ar + br - 1 - D); ++b)
        for (int c = std::max(bc - 1 - j, 0); c < std::min(bc, ac + bc - 1 - j); ++c)
          s += B(b, c) * A(b + D - br + 1, c + j - bc + 1);
      C(D, j) = s;
    }
  return C;
}

bool bitIdentical(const MatrixD& a, const MatrixD& b) {
  return a.rows() == b.rows() && a.cols() == b.cols() &&
         std::memcmp(a.data(), b.data(), sizeof(double) * a.size()) == 0;
}

MatrixD seq(int r, int c, double start = 1.0) {
  MatrixD M(r, c);
  for (Eigen::Index i = 0; i < M.size(); ++i) M.data()[i] = start + static_cast<double>(i);
  return M;
}

TEST(Xcorr2, DocumentedElements) {
  const MatrixD A = seq(5, 5);
  {
    MatrixD b(1, 1);
    b << 2.5;
    MatrixD C;
    ASSERT_TRUE(math::xcorr2(A, b, C));
    EXPECT_TRUE(bitIdentical(C, MatrixD(A * 2.5)));
  }
  {
    const MatrixD B = seq(3, 3, 10.0);
    MatrixD C;
    math::xcorr2(A, B, C);
    ASSERT_EQ(C.rows(), 7);
    ASSERT_EQ(C.cols(), 7);
    EXPECT_EQ(C(0, 0), B(2, 2) * A(0, 0));
    EXPECT_EQ(C(6, 6), B(0, 0) * A(4, 4));
    EXPECT_DOUBLE_EQ(C(3, 3), (B.array() * A.block(1, 1, 3, 3).array()).sum());
  }
  {
    // Kernel larger than the image.
    const MatrixD B = seq(9, 9, -40.0);
    MatrixD C;
    math::xcorr2(A, B, C);
    ASSERT_EQ(C.rows(), 13);
    ASSERT_EQ(C.cols(), 13);
    EXPECT_DOUBLE_EQ(C(8, 8), (A.array() * B.block(0, 0, 5, 5).array()).sum());
    EXPECT_EQ(C(12, 12), B(0, 0) * A(4, 4));
  }
}

struct ShapeCase {
  int ar, ac, br, bc;
};
constexpr ShapeCase kShapes[] = {
    {5, 5, 3, 3},   {1, 1, 1, 1},  {7, 3, 2, 5},   {5, 5, 9, 9},    {40, 37, 9, 9},
    {33, 70, 17, 17}, {3, 50, 4, 1}, {64, 64, 17, 5}, {20, 9, 1, 12}, {12, 31, 12, 31},
    {9, 150, 5, 7},
};

// Every element summed in the documented order, whatever the strip or border path, and the
// same on 1 and 8 threads.
TEST(Xcorr2, DocumentedOrderOnAnyThreadCount) {
  std::mt19937 gen(testSeed());
  const int saved = omp_get_max_threads();
  for (const auto& s : kShapes) {
    SCOPED_TRACE(::testing::Message() << s.ar << "x" << s.ac << " by " << s.br << "x" << s.bc);
    const MatrixD A = randomMatrix(s.ar, s.ac, gen, 0.0, 4095.0);
    const MatrixD B = randomMatrix(s.br, s.bc, gen);
    const MatrixD ref = referenceXcorr2(A, B);
    for (int threads : {1, 3, 8}) {
      omp_set_num_threads(threads);
      MatrixD C = MatrixD::Constant(2, 2, 99.0);
      math::xcorr2(A, B, C);
      EXPECT_TRUE(bitIdentical(C, ref)) << threads << " threads";
    }
  }
  omp_set_num_threads(saved);
}

TEST(Xcorr2, MatchesScipyCorrelate2d) {
  SKIP_WITHOUT_NUMERICS_ORACLE();
  std::mt19937 gen(testSeed() + 1);
  testsupport::TempDir dir;
  for (const auto& s : kShapes) {
    SCOPED_TRACE(::testing::Message() << s.ar << "x" << s.ac << " by " << s.br << "x" << s.bc);
    const MatrixD A = randomMatrix(s.ar, s.ac, gen, -100.0, 100.0);
    const MatrixD B = randomMatrix(s.br, s.bc, gen);
    testsupport::writeMatrixText(dir.path() + "/a", A);
    testsupport::writeMatrixText(dir.path() + "/b", B);
    ASSERT_TRUE(testsupport::runNumericsOracle(
        {"xcorr2", dir.path() + "/a", dir.path() + "/b", dir.path() + "/c"}));
    const MatrixD ref = testsupport::readMatrixText(dir.path() + "/c");
    MatrixD C;
    math::xcorr2(A, B, C);
    ASSERT_EQ(C.rows(), ref.rows());
    ASSERT_EQ(C.cols(), ref.cols());
    EXPECT_LE((C - ref).cwiseAbs().maxCoeff(), 1e-11 * (1.0 + ref.cwiseAbs().maxCoeff()));
  }
}

// normxcorr2 spelled out from three xcorr2 calls, with flat or negative denominators as 0.
MatrixD referenceNormxcorr2(const MatrixD& T, const MatrixD& A) {
  const double K = static_cast<double>(T.size());
  double tsum = 0.0;
  for (int r = 0; r < T.rows(); ++r)
    for (int c = 0; c < T.cols(); ++c) tsum += T(r, c);
  const MatrixD T0 = T.array() - tsum / K;
  MatrixD num, mu, s2;
  math::xcorr2(A, T0, num);
  math::xcorr2(A, MatrixD::Constant(T.rows(), T.cols(), 1.0 / K), mu);
  math::xcorr2(A.cwiseProduct(A), MatrixD::Ones(T.rows(), T.cols()), s2);
  double sT = 0.0;
  for (int r = 0; r < T.rows(); ++r)
    for (int c = 0; c < T.cols(); ++c) sT += T0(r, c) * T0(r, c);
  MatrixD C(num.rows(), num.cols());
  for (Eigen::Index i = 0; i < C.size(); ++i) {
    const double p = sT * (s2.data()[i] - (K * mu.data()[i]) * mu.data()[i]);
    const double q = p > 0.0 ? num.data()[i] / std::sqrt(p) : 0.0;
    C.data()[i] = std::isnan(q) ? 0.0 : q;
  }
  return C;
}

TEST(Normxcorr2, EqualsThreeCorrelations) {
  std::mt19937 gen(testSeed() + 2);
  for (const auto& s : kShapes) {
    SCOPED_TRACE(::testing::Message() << s.ar << "x" << s.ac << " by " << s.br << "x" << s.bc);
    const MatrixD A = randomMatrix(s.ar, s.ac, gen, 0.0, 4095.0);
    const MatrixD T = randomMatrix(s.br, s.bc, gen, 0.0, 10.0);
    const MatrixD A0 = A;
    MatrixD C;
    ASSERT_TRUE(math::normxcorr2(T, A, C));
    EXPECT_TRUE(bitIdentical(C, referenceNormxcorr2(T, A)));
    EXPECT_TRUE(bitIdentical(A, A0));
  }
}

TEST(Normxcorr2, TemplateCutFromImageScoresOne) {
  std::mt19937 gen(testSeed() + 3);
  const MatrixD A = randomMatrix(60, 50, gen, 0.0, 1000.0);
  const int r0 = 20, c0 = 13;
  const MatrixD T = A.block(r0, c0, 9, 7);
  MatrixD C;
  math::normxcorr2(T, A, C);
  ASSERT_EQ(C.rows(), 68);
  ASSERT_EQ(C.cols(), 56);
  EXPECT_NEAR(C(r0 + 8, c0 + 6), 1.0, 1e-12);
  EXPECT_LE(C.maxCoeff(), 1.0 + 1e-12);
  EXPECT_GE(C.minCoeff(), -1.0 - 1e-12);
}

// Flat templates, flat image regions and NaN pixels have no defined correlation: they score 0,
// never +-inf or NaN, which peak picking would take as the best landmarks.
TEST(Normxcorr2, UndefinedCorrelationScoresZero) {
  std::mt19937 gen(testSeed() + 4);
  const MatrixD A = randomMatrix(30, 30, gen, 0.0, 1000.0);
  MatrixD C;
  for (double v : {0.0, 1.0}) {
    math::normxcorr2(MatrixD::Constant(5, 5, v), A, C);
    EXPECT_EQ(C.cwiseAbs().maxCoeff(), 0.0) << "constant template " << v;
  }

  // A flat, bright region: rounding leaves num and den small, of any sign, or exactly zero.
  MatrixD F = randomMatrix(40, 40, gen, 0.0, 1000.0);
  F.block(5, 5, 30, 30).setConstant(3000.7);
  const MatrixD T = randomMatrix(7, 7, gen, 0.0, 10.0);
  math::normxcorr2(T, F, C);
  EXPECT_TRUE(C.allFinite());
  for (int i = 5 + 6; i < 35; ++i)
    for (int j = 5 + 6; j < 35; ++j) EXPECT_LE(std::abs(C(i, j)), 1e-6) << i << "," << j;

  // Over a flat window of 0.5 the local variance of this 2x2 template's window is exactly 0
  // while its zero-mean template keeps a rounding residue, so num is 1.1e-16 over a zero
  // denominator: a window without variance must give 0, not the plain quotient's +inf.
  MatrixD T2(2, 2);
  T2 << 0.13436424411240122, 0.8474337369372327, 0.763774618976614, 0.2550690257394217;
  math::normxcorr2(T2, MatrixD::Constant(4, 4, 0.5), C);
  EXPECT_TRUE(C.allFinite());
  EXPECT_EQ(C(2, 2), 0.0);

  MatrixD N = randomMatrix(20, 20, gen, 0.0, 1000.0);
  N(10, 10) = std::numeric_limits<double>::quiet_NaN();
  math::normxcorr2(T, N, C);
  EXPECT_TRUE(C.allFinite());
  for (int i = 10; i < 17; ++i)
    for (int j = 10; j < 17; ++j) EXPECT_EQ(C(i, j), 0.0);
}

TEST(Normxcorr2, MatchesSkimageOnPaddedImage) {
  SKIP_WITHOUT_NUMERICS_ORACLE();
  std::mt19937 gen(testSeed() + 5);
  testsupport::TempDir dir;
  for (const auto& s : kShapes) {
    if (s.br * s.bc < 2) continue;
    SCOPED_TRACE(::testing::Message() << s.ar << "x" << s.ac << " by " << s.br << "x" << s.bc);
    const MatrixD A = randomMatrix(s.ar, s.ac, gen, 0.0, 4095.0);
    const MatrixD T = randomMatrix(s.br, s.bc, gen, 0.0, 10.0);
    testsupport::writeMatrixText(dir.path() + "/t", T);
    testsupport::writeMatrixText(dir.path() + "/a", A);
    ASSERT_TRUE(testsupport::runNumericsOracle(
        {"normxcorr2", dir.path() + "/t", dir.path() + "/a", dir.path() + "/c"}));
    const MatrixD ref = testsupport::readMatrixText(dir.path() + "/c");
    MatrixD C;
    math::normxcorr2(T, A, C);
    ASSERT_EQ(C.rows(), ref.rows());
    ASSERT_EQ(C.cols(), ref.cols());
    // skimage sums through transforms in double: agreement to rounding.
    EXPECT_LE((C - ref).cwiseAbs().maxCoeff(), 1e-8);
  }
}

}  // namespace

namespace {

// The output may be one of the inputs; resizing it first would read freed storage.
TEST(Xcorr2, OutputMayAliasAnInput) {
  std::mt19937 gen(testSeed() + 6);
  const MatrixD A = randomMatrix(12, 10, gen), B = randomMatrix(3, 4, gen);
  MatrixD want;
  math::xcorr2(A, B, want);
  MatrixD a = A, b = B;
  math::xcorr2(a, B, a);
  EXPECT_TRUE(bitIdentical(a, want));
  math::xcorr2(A, b, b);
  EXPECT_TRUE(bitIdentical(b, want));

  math::normxcorr2(B, A, want);
  MatrixD t = B;
  math::normxcorr2(t, A, t);
  EXPECT_TRUE(bitIdentical(t, want));
}

}  // namespace
