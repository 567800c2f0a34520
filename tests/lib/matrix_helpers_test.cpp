/*
 * Tests for small numeric helpers: identity matrices, Gaussian kernels, histogram counts, row and
 * column sums, resampling a table at integer abscissae, and reading PGM images. Each test feeds
 * hand-made inputs and compares exact results, with NaN and infinities in the data to pin how they
 * are counted or carried through. Invalid resampling tables must throw math::Exception, caught as
 * std::exception, and must leave the output untouched. Image formats that would need an outside
 * converter must throw.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>

#include "eye.h"
#include "gaussian.h"
#include "hist.h"
#include "imread.h"
#include "linearinterpolate.h"
#include "sum.h"
#include "temp_file.h"

namespace {

using math::MatrixD;
using math::VectorD;
using math::VectorI;

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

TEST(Eye, DiagonalOnesAndZerosElsewhere) {
  EXPECT_EQ(math::eye(0).size(), 0);
  EXPECT_EQ(math::eye(3), MatrixD::Identity(3, 3));
}

// Kernels are not normalised. The centre cell (1, 1) is 1 and each axis contributes a factor of
// exp(-d squared / 2) for sigma 1, so in size 3 a neighbour is exp(-0.5) and a corner exp(-1). In
// size 4 the centre stays at (1, 1): cell (3, 3) is 2 away on both axes, giving exp(-2) * exp(-2)
// = exp(-4), and (0, 3) is 1 and 2 away. Size 0 gives an empty kernel.
TEST(Gaussian, DocumentedKernels) {
  MatrixD K;
  ASSERT_TRUE(math::gaussian(3, 1.0, K));
  EXPECT_EQ(K(1, 1), 1.0);
  EXPECT_EQ(K(0, 1), 0.6065306597126334);
  EXPECT_EQ(K(1, 0), 0.6065306597126334);
  EXPECT_DOUBLE_EQ(K(0, 0), 0.36787944117144233);
  ASSERT_TRUE(math::gaussian(4, 1.0, K));
  EXPECT_EQ(K.rows(), 4);
  EXPECT_EQ(K(1, 1), 1.0);
  EXPECT_EQ(K.maxCoeff(), 1.0);
  EXPECT_DOUBLE_EQ(K(3, 3), std::exp(-4.0));
  EXPECT_DOUBLE_EQ(K(0, 3), std::exp(-0.5) * std::exp(-2.0));
  ASSERT_TRUE(math::gaussian(0, 1.0, K));
  EXPECT_EQ(K.size(), 0);
}

struct HistCase {
  const char* what;
  std::vector<double> data, centers;
  std::vector<int> counts;
};

// Bin edges lie halfway between neighbouring centres. With centres 1, 2, 3 the edges are 1.5 and
// 2.5, so 0, the edge value 1.5 and -inf fall in the first bin, 2 in the second and 10 in the
// third, while NaN and +inf are not counted. Counts start as nine sevens, so hist must resize and
// overwrite them.
TEST(Hist, BinsByMidpointEdges) {
  const HistCase cases[] = {
      {"ascending", {0, 1.5, 2, 10, kNaN, kInf, -kInf}, {1, 2, 3}, {3, 1, 1}},
      {"descending", {2}, {3, 2, 1}, {1, 0, 0}},
      {"one centre", {-5, 5, DBL_MAX, kInf}, {0}, {3}},
      {"no centres", {1, 2}, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    VectorI counts = VectorI::Constant(9, 7);
    ASSERT_TRUE(math::hist(Eigen::Map<const VectorD>(c.data.data(), c.data.size()),
                           Eigen::Map<const VectorD>(c.centers.data(), c.centers.size()), counts));
    EXPECT_EQ(counts, Eigen::Map<const VectorI>(c.counts.data(), c.counts.size()));
  }
}

// M holds the rows (1, 2) and (NaN, 4). Dimension 1 sums each row and dimension 0 each column.
// nansum skips NaN, so row 2 gives 4 and column 1 gives 1, while sum carries the NaN through.
// Dimension 2 acts like 1, and an all-NaN column sums to 0.
TEST(Sums, RowsColumnsAndNaN) {
  MatrixD M(2, 2);
  M << 1, 2, kNaN, 4;
  EXPECT_EQ(math::nansum(M, 1), (VectorD(2) << 3, 4).finished());
  EXPECT_EQ(math::nansum(M, 0), (VectorD(2) << 1, 6).finished());
  EXPECT_EQ(math::nansum(M, 2), math::nansum(M, 1));
  const VectorD s0 = math::sum(M, 0), s1 = math::sum(M, 1);
  EXPECT_TRUE(std::isnan(s0(0)));
  EXPECT_EQ(s0(1), 6);
  EXPECT_EQ(s1(0), 3);
  EXPECT_TRUE(std::isnan(s1(1)));
  MatrixD allNaN = MatrixD::Constant(2, 3, kNaN);
  EXPECT_EQ(math::nansum(allNaN, 0), VectorD::Zero(3));
}

// Each output row holds an integer abscissa and the value on the interval containing it, extended
// before the first sample. From (0.5, 1) and (2.5, 3) the line is y = x + 0.5, which gives 0.5,
// 1.5 and 2.5 at 0, 1 and 2.
TEST(LinearInterpolate, ResamplesAtIntegers) {
  MatrixD out;
  ASSERT_TRUE(math::linearInterpolate((MatrixD(2, 2) << 0.5, 1, 2.5, 3).finished(), out));
  ASSERT_EQ(out.rows(), 3);
  EXPECT_EQ(out.row(0), (Eigen::RowVector2d(0, 0.5)));
  EXPECT_EQ(out.row(1), (Eigen::RowVector2d(1, 1.5)));
  // The last row is filled too, on the last interval.
  EXPECT_EQ(out.row(2), (Eigen::RowVector2d(2, 2.5)));

  ASSERT_TRUE(math::linearInterpolate((MatrixD(3, 2) << 0, 0, 2, 0, 4, 8).finished(), out));
  ASSERT_EQ(out.rows(), 5);
  EXPECT_EQ(out.col(1), (VectorD(5) << 0, 0, 0, 4, 8).finished());

  // The last abscissa (2) lies in the interval 0 .. 2.2, not in the last one, 2.2 .. 2.7: it is
  // interpolated there (20), not extrapolated from the last (-9.2).
  ASSERT_TRUE(math::linearInterpolate((MatrixD(3, 2) << 0, 0, 2.2, 22, 2.7, 100).finished(), out));
  ASSERT_EQ(out.rows(), 3);
  // x = 1 lies in 0 .. 2.2, where the slope is 10.
  EXPECT_DOUBLE_EQ(out(1, 1), 10.0);
  EXPECT_DOUBLE_EQ(out(2, 1), 20.0);
  // Several samples beyond it: the interval is found further back.
  ASSERT_TRUE(math::linearInterpolate(
      (MatrixD(4, 2) << 1, 10, 3.25, 32.5, 3.5, 0, 3.75, -50).finished(), out));
  ASSERT_EQ(out.rows(), 3);
  // 3 lies in 1 .. 3.25, where the slope is 10, so 10 + 2 * 10 = 30.
  EXPECT_DOUBLE_EQ(out(2, 1), 30.0);
}

TEST(LinearInterpolate, BadTablesThrowAndOddOnesStayInside) {
  struct Bad {
    MatrixD in;
    const char* message;
  };
  // A table needs exactly two columns and at least two rows; abscissae of 5.2 then 3.1 leave no
  // range to fill.
  const Bad bad[] = {
      {MatrixD::Zero(3, 3), "Invalid input size"},
      {MatrixD::Zero(1, 2), "Invalid input size"},
      {(MatrixD(2, 2) << 5.2, 1, 3.1, 2).finished(), "Invalid data, no range"},
  };
  for (const auto& b : bad) {
    MatrixD out = MatrixD::Constant(1, 1, 9.0);
    try {
      math::linearInterpolate(b.in, out);
      ADD_FAILURE() << "no exception for " << b.message;
    } catch (const std::exception& e) {  // caught as the standard exception, as callers do
      EXPECT_STREQ(e.what(), b.message);
      EXPECT_NE(dynamic_cast<const math::Exception*>(&e), nullptr);
    }
    // A throw leaves the output exactly as it was.
    EXPECT_EQ(out, MatrixD::Constant(1, 1, 9.0));
  }
  // Not ascending: intervals that point outside the output are not written (sanitizer-checked).
  MatrixD out;
  ASSERT_TRUE(math::linearInterpolate((MatrixD(3, 2) << 0, 1, 9, 2, 3, 3).finished(), out));
  // Abscissae 0, 9, 3 give four rows, 0 to 3.
  EXPECT_EQ(out.rows(), 4);
  // A range of zero rows: nothing to write.
  ASSERT_TRUE(math::linearInterpolate((MatrixD(2, 2) << 2.5, 1, 1.5, 2).finished(), out));
  // Abscissae of 2.5 then 1.5 span zero rows, and the call succeeds.
  EXPECT_EQ(out.rows(), 0);
}

TEST(Imread, LinesBecomeRows) {
  testsupport::TempDir dir;
  // A 3 x 2 (width x height) 16-bit binary PGM.
  std::string pgm = "P5\n3 2\n65535\n";
  // Each sample is two bytes, high byte first, as PGM stores them when the maximum exceeds 255.
  for (int v : {1, 2, 3, 400, 500, 60000}) {
    pgm += static_cast<char>(v >> 8);
    pgm += static_cast<char>(v & 0xff);
  }
  testsupport::writeFileBytes(dir.path() + "/a.pgm", pgm);
  math::MatrixUS us;
  ASSERT_TRUE(math::imread((dir.path() + "/a.pgm").c_str(), us));
  // Width 3 and height 2 give a 2x3 matrix whose rows are the image lines.
  EXPECT_EQ(us, (math::MatrixUS(2, 3) << 1, 2, 3, 400, 500, 60000).finished());
  MatrixD d;
  ASSERT_TRUE(math::imread((dir.path() + "/a.pgm").c_str(), d));
  EXPECT_EQ(d, us.cast<double>());

  std::string pgm8 = "P5\n2 2\n255\n";
  pgm8 += std::string{10, 20, 30, static_cast<char>(240)};
  testsupport::writeFileBytes(dir.path() + "/b.pgm", pgm8);
  math::MatrixI i8;
  ASSERT_TRUE(math::imread((dir.path() + "/b.pgm").c_str(), i8));
  // An 8-bit image with maximum 255 reads into an int matrix with its values unchanged, 240
  // included.
  EXPECT_EQ(i8, (math::MatrixI(2, 2) << 10, 20, 30, 240).finished());
}

// Formats CImg would hand to an external converter program are refused instead.
TEST(Imread, NoExternalConverters) {
  testsupport::TempDir dir;
  testsupport::writeFileBytes(dir.path() + "/a.jpg", std::string("\xff\xd8\xff\xe0junk", 8));
  testsupport::writeFileBytes(dir.path() + "/b.xyz", "hello");
  for (const char* f : {"/a.jpg", "/b.xyz"}) {
    math::MatrixUS m;
    // Both the .jpg file and the unknown extension must throw.
    EXPECT_THROW(math::imread((dir.path() + f).c_str(), m), std::exception) << f;
  }
}

}  // namespace
