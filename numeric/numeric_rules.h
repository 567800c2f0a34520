#pragma once
// Truncation, rounding and saturation of values headed for an int or a pixel, and products of
// counts that cannot wrap, shared by the image file library, the numerics library and the
// pipeline. A plain conversion of NaN, an infinity or a value beyond the int range is undefined;
// these rules say what each of those gives.
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <optional>
#include <type_traits>

namespace numeric {

// The value truncated toward zero when that is an int; nothing for NaN, infinities and values
// beyond the int range.
inline std::optional<int> trunc_if_int(double v) {
  if (!(v > -2147483649.0 && v < 2147483648.0)) return std::nullopt;
  return static_cast<int>(v);
}

// Truncation toward zero that saturates at the int limits; NaN gives 0.
inline int trunc_toward_zero(double v) {
  if (std::isnan(v)) return 0;
  if (const auto t = trunc_if_int(v)) return *t;
  return v > 0 ? std::numeric_limits<int>::max() : std::numeric_limits<int>::min();
}

// The integer part of (v + 0.5), the nearest integer with halves upward for v > -0.5, when that
// is an int; nothing for NaN, infinities and values beyond the int range.
inline std::optional<int> trunc_plus_half_if_int(double v) { return trunc_if_int(v + 0.5); }

// The integer part of (v + 0.5), saturated as trunc_toward_zero saturates; NaN gives 0.
inline int trunc_plus_half(double v) { return trunc_toward_zero(v + 0.5); }

// Half away from zero: the integer part of (v + 0.5) above 0, of (v - 0.5) otherwise, saturated
// as trunc_toward_zero saturates; NaN gives 0.
inline int round_half_away(double v) { return trunc_toward_zero(v > 0 ? v + 0.5 : v - 0.5); }

// The product of up to four 64-bit factors; the first partial product beyond the int64 range is
// the int64 limit of its sign, and the result.
inline int64_t count_product(int64_t a, int64_t b, int64_t c = 1, int64_t d = 1) {
  int64_t r = a;
  for (int64_t f : {b, c, d}) {
    int64_t out;
    if (__builtin_mul_overflow(r, f, &out))
      return ((r < 0) != (f < 0)) ? std::numeric_limits<int64_t>::min()
                                  : std::numeric_limits<int64_t>::max();
    r = out;
  }
  return r;
}

// A 64-bit value saturated into the int range.
inline int clamp_to_int(int64_t v) {
  if (v > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
  if (v < std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
  return static_cast<int>(v);
}

// A value recorded as a 32-bit float (a statistic of an image file's section or wavelength): the
// nearest float, and beyond the float range (infinities too) the largest finite float of the
// value's sign, since a reader takes an infinite statistic for a damaged file. NaN stays NaN.
// The plain conversion of a double beyond the float range is undefined.
inline float saturate_to_float(double v) {
  constexpr double kLargest = static_cast<double>(std::numeric_limits<float>::max());
  if (v > kLargest) return std::numeric_limits<float>::max();
  if (v < -kLargest) return -std::numeric_limits<float>::max();
  return static_cast<float>(v);
}

// The nearest integer, halves away from zero, as std::round gives it (also for the sign of a zero,
// NaN and infinities), without a library call: it rounds every value a resampled plane writes.
inline double round_nearest(double v) {
  if (!(std::fabs(v) < 4503599627370496.0)) return v;  // 2^52 and beyond: integers already; NaN
  const double t = std::copysign(static_cast<double>(static_cast<int64_t>(v)), v);
  const double f = v - t;  // exact
  if (f >= 0.5) return t + 1.0;
  if (f <= -0.5) return t - 1.0;
  return t;
}

// What the image library stores for a float in an integer pixel: truncation toward zero within the
// type's range, the range's end beyond it (counted), 0 for NaN. Comparisons are done in double
// (exact for every float), so 2147483648.0f clamps to 2147483647 instead of overflowing.
struct ClampCounts {
  int low = 0;
  int high = 0;
};

template <typename T>
inline T clamp_pixel(float f, double lo, double hi, ClampCounts& c) {
  const double v = f;
  if (std::isnan(v)) return T(0);
  if (v < lo) {
    ++c.low;
    return static_cast<T>(lo);
  }
  if (v > hi) {
    ++c.high;
    return static_cast<T>(hi);
  }
  return static_cast<T>(v);  // in range: truncation toward zero is defined
}

// The range the image library clamps each integer pixel type to: from 0 for the unsigned types,
// symmetric about 0 for the signed ones (the most negative value is left out).
template <typename T>
struct PixelRange {
  static constexpr double hi = static_cast<double>(std::numeric_limits<T>::max());
  static constexpr double lo = std::is_signed_v<T> ? -hi : 0.0;
};

// An int (already rounded and saturated) limited to the integer pixel type's range.
template <typename T>
inline T limit_to_pixel(int v) {
  constexpr int lo = static_cast<int>(PixelRange<T>::lo), hi = static_cast<int>(PixelRange<T>::hi);
  return static_cast<T>(v < lo ? lo : (v > hi ? hi : v));
}

template <typename T>
inline T clamp_pixel(float f, ClampCounts& c) {
  return clamp_pixel<T>(f, PixelRange<T>::lo, PixelRange<T>::hi, c);
}

inline uint8_t to_u8(float f, ClampCounts& c) { return clamp_pixel<uint8_t>(f, c); }
inline int16_t to_i16(float f, ClampCounts& c) { return clamp_pixel<int16_t>(f, c); }
inline uint16_t to_u16(float f, ClampCounts& c) { return clamp_pixel<uint16_t>(f, c); }
inline int32_t to_i32(float f, ClampCounts& c) { return clamp_pixel<int32_t>(f, c); }

// clamp_pixel without the counts, in a form a compiler turns into vector instructions; the same
// pixel for every float. Types of up to 16 bits compare in float, where their range's ends are
// exact.
template <typename T>
inline T saturate_pixel(float f) {
  constexpr bool narrow = sizeof(T) < sizeof(int32_t);
  using F = std::conditional_t<narrow, float, double>;
  constexpr F lo = static_cast<F>(PixelRange<T>::lo), hi = static_cast<F>(PixelRange<T>::hi);
  F v = f;
  v = v < lo ? lo : v;  // NaN stays NaN through both
  v = v > hi ? hi : v;
  if (v != v) return T(0);
  if constexpr (narrow) return static_cast<T>(static_cast<int32_t>(v));
  return static_cast<T>(v);
}

}  // namespace numeric
