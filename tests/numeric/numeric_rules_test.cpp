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

// A statistic recorded as a float: the nearest float within the range, the largest finite float
// of the sign beyond it (where a plain conversion gives an infinity, or is undefined).
struct FloatCase {
  double in;
  float out;
};
constexpr float kFltMax = std::numeric_limits<float>::max();
const FloatCase kToFloat[] = {
    {0.0, 0.0f},
    {-0.0, -0.0f},
    {1.5, 1.5f},
    {0.1, 0.1f},
    {-299.5, -299.5f},
    {1e-50, 0.0f},
    {static_cast<double>(kFltMax), kFltMax},
    // Halfway to the next power of two's float: still rounds to the largest finite float.
    {static_cast<double>(kFltMax) * (1.0 + 0x1p-25), kFltMax},
    {static_cast<double>(kFltMax) * (1.0 + 0x1p-24), kFltMax},
    {1e300, kFltMax},
    {-1e300, -kFltMax},
    {std::numeric_limits<double>::max(), kFltMax},
    {kInf, kFltMax},
    {-kInf, -kFltMax},
};

TEST(NumericRules, RecordedFloatSaturatesAtTheLargestFiniteFloat) {
  for (const auto& c : kToFloat) {
    SCOPED_TRACE(::testing::Message() << "in=" << c.in);
    const float got = numeric::saturate_to_float(c.in);
    EXPECT_EQ(got, c.out);
    EXPECT_EQ(std::signbit(got), std::signbit(c.out));
  }
  EXPECT_TRUE(std::isnan(numeric::saturate_to_float(kNaN)));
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

TEST(NumericRules, HalfAwayFromZero) {
  const struct {
    double in;
    int out;
  } cases[] = {{2.5, 3}, {-2.5, -3},           {0.49, 0},     {-0.49, 0},     {-0.5, -1},
               {0.0, 0}, {2147483646.5, kMax}, {1e300, kMax}, {-1e300, kMin}, {kNaN, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "in=" << c.in);
    EXPECT_EQ(numeric::round_half_away(c.in), c.out);
  }
}

// Four 32-bit counts overflow even 64 bits: the product saturates with the sign of the partial
// product that overflows.
TEST(NumericRules, CountProductsSaturate) {
  constexpr int64_t kMax64 = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin64 = std::numeric_limits<int64_t>::min();
  const struct {
    int64_t a, b, c, d, out;
  } cases[] = {{2, 3, 1, 1, 6},
               {1024, 1024, 512, 4, int64_t{1} << 31},
               {kMax, kMax, 1, 1, int64_t{kMax} * kMax},
               {kMax, kMax, kMax, 1, kMax64},
               {kMax, kMax, kMax, -1, kMax64},  // saturated once, later factors unused
               {-kMax, kMax, kMax, 2, kMin64},
               {0, kMax, kMax, kMax, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.a << " " << c.b << " " << c.c << " " << c.d);
    EXPECT_EQ(numeric::count_product(c.a, c.b, c.c, c.d), c.out);
  }
}

// Ints limited to each integer pixel type's range: the most negative value of a signed type is
// left out.
TEST(NumericRules, IntsLimitedToPixelRanges) {
  const struct {
    int in;
    int u8, i16, u16, i32;
  } cases[] = {{0, 0, 0, 0, 0},
               {-1, 0, -1, 0, -1},
               {255, 255, 255, 255, 255},
               {256, 255, 256, 256, 256},
               {-32768, 0, -32767, 0, -32768},
               {65536, 255, 32767, 65535, 65536},
               {kMin, 0, -32767, 0, -kMax},
               {kMax, 255, 32767, 65535, kMax}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "in=" << c.in);
    EXPECT_EQ(numeric::limit_to_pixel<uint8_t>(c.in), c.u8);
    EXPECT_EQ(numeric::limit_to_pixel<int16_t>(c.in), c.i16);
    EXPECT_EQ(numeric::limit_to_pixel<uint16_t>(c.in), c.u16);
    EXPECT_EQ(numeric::limit_to_pixel<int32_t>(c.in), c.i32);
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
