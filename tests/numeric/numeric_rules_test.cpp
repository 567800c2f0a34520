#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <vector>

#include "numeric_rules.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr int kMax = std::numeric_limits<int>::max();
constexpr int kMin = std::numeric_limits<int>::min();

// The edges of the int range, where a plain conversion stops being defined: anything whose
// integer part is an int converts, the next value beyond does not.
struct TruncCase {
  double in;
  std::optional<int> ifInt;
  int saturated;
};
const TruncCase kTrunc[] = {
    {0.0, 0, 0},
    {-0.9, 0, 0},
    {7.99, 7, 7},
    {-7.99, -7, -7},
    {2147483647.0, kMax, kMax},
    {2147483647.75, kMax, kMax},
    {2147483648.0, std::nullopt, kMax},
    {-2147483648.0, kMin, kMin},
    {-2147483648.75, kMin, kMin},
    {-2147483649.0, std::nullopt, kMin},
    {1e300, std::nullopt, kMax},
    {-1e300, std::nullopt, kMin},
    {kInf, std::nullopt, kMax},
    {-kInf, std::nullopt, kMin},
    {kNaN, std::nullopt, 0},
};

TEST(NumericRules, TruncationTowardZeroAtTheEdgesOfTheIntRange) {
  for (const auto& c : kTrunc) {
    SCOPED_TRACE(::testing::Message() << "in=" << c.in);
    EXPECT_EQ(numeric::trunc_if_int(c.in), c.ifInt);
    EXPECT_EQ(numeric::trunc_toward_zero(c.in), c.saturated);
  }
}

// The integer part of v + 0.5: halves go up, and the int range ends half a unit lower.
const TruncCase kTruncPlusHalf[] = {
    {0.0, 0, 0},
    {0.49, 0, 0},
    {0.5, 1, 1},
    {2.5, 3, 3},
    {-0.5, 0, 0},
    {-1.5, -1, -1},
    {-1.51, -1, -1},
    {2147483646.5, kMax, kMax},
    {2147483647.0, kMax, kMax},
    {2147483647.5, std::nullopt, kMax},
    {-2147483648.5, kMin, kMin},
    {-2147483649.5, std::nullopt, kMin},
    {kInf, std::nullopt, kMax},
    {-kInf, std::nullopt, kMin},
    {kNaN, std::nullopt, 0},
};

TEST(NumericRules, TruncationOfValuePlusHalf) {
  for (const auto& c : kTruncPlusHalf) {
    SCOPED_TRACE(::testing::Message() << "in=" << c.in);
    EXPECT_EQ(numeric::trunc_plus_half_if_int(c.in), c.ifInt);
    EXPECT_EQ(numeric::trunc_plus_half(c.in), c.saturated);
  }
}

// The same as std::round, bit for bit: halves, the values either side of them, signed zeros,
// the edge of the range where every double is an integer, and what is not a number.
TEST(NumericRules, RoundNearestIsStdRound) {
  std::vector<double> in = {0.0, -0.0, 0.3, -0.3, 0.5, -0.5, 1.5, -1.5, 2.5, -2.5, 65535.5,
                            0.49999999999999994, -0.49999999999999994, 4503599627370495.5,
                            -4503599627370495.5, 4503599627370496.0, 9007199254740993.0, 1e300,
                            -1e300, kInf, -kInf, kNaN};
  for (double v : {0.5, 1.5, 2.5, 1e6 + 0.5, 4503599627370495.5}) {
    in.push_back(std::nextafter(v, 0.0));
    in.push_back(std::nextafter(v, kInf));
    in.push_back(-std::nextafter(v, 0.0));
    in.push_back(-std::nextafter(v, kInf));
  }
  std::mt19937_64 gen(5);
  std::uniform_real_distribution<double> value(-70000.0, 70000.0);
  for (int k = 0; k < 100000; ++k) in.push_back(value(gen));
  for (double v : in) {
    const double want = std::round(v), got = numeric::round_nearest(v);
    if (std::isnan(want)) {
      EXPECT_TRUE(std::isnan(got)) << v;
      continue;
    }
    EXPECT_EQ(got, want) << std::hexfloat << v;
    EXPECT_EQ(std::signbit(got), std::signbit(want)) << v;
  }
}

TEST(NumericRules, SixtyFourBitValuesSaturateIntoTheIntRange) {
  const struct {
    int64_t in;
    int out;
  } cases[] = {{0, 0},
               {-5, -5},
               {2147483647, kMax},
               {2147483648LL, kMax},
               {-2147483648LL, kMin},
               {-2147483649LL, kMin},
               {std::numeric_limits<int64_t>::max(), kMax},
               {std::numeric_limits<int64_t>::min(), kMin}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "in=" << c.in);
    EXPECT_EQ(numeric::clamp_to_int(c.in), c.out);
  }
}

}  // namespace
