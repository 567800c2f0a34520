#pragma once
// The rounding and clamping rules the image file library uses, by the names its code knows them
// by: the shared rules of numeric_rules.h and the few only its header fields have. Header fields
// and pixel writers both use these; none of them has undefined behaviour for NaN, infinities or
// values beyond the int range.
#include <cmath>
#include <cstdint>

#include "numeric_rules.h"

namespace imconv {

// Saturating truncation toward zero; NaN gives 0.
using numeric::trunc_toward_zero;

// Integer part of (v + 0.5): samplings and the reduction factor.
using numeric::trunc_plus_half;

// Half away from zero (wavelengths).
using numeric::round_half_away;

// The low 16 bits of an int, as a header int16 field keeps them.
inline int16_t low16(int v) { return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(v) & 0xFFFFu)); }

// DataVal3/DataVal4 are hundredths in the file and decoded as k * 0.01f. Encoding truncates
// 100 * value toward zero, except that a value which is exactly what decoding k produces
// gives k back: 0.29f is 28.99999... hundredths and must not drift to 28 on every rewrite,
// while 1.239 still gives 123.
inline float hundredths_to_float(int16_t k) { return static_cast<float>(k) * 0.01f; }
inline int float_to_hundredths(float v) {
  const double x = 100.0 * static_cast<double>(v);
  if (std::isnan(x)) return 0;
  const double r = std::nearbyint(x);
  if (r >= -32768.0 && r <= 32767.0 && hundredths_to_float(static_cast<int16_t>(r)) == v)
    return static_cast<int>(r);
  return trunc_toward_zero(x);
}

// Product of header counts that cannot wrap: counts come from files, and four 32-bit factors
// overflow even 64 bits.
using numeric::count_product;

// An int64 clamped into the int range (for counts handed to callers or printed).
using numeric::clamp_to_int;

// Pixel writer clamps (shared with the callers that hand the library pixels already in the file's
// type).
using numeric::ClampCounts;
using numeric::clamp_pixel;
using numeric::to_i16;
using numeric::to_i32;
using numeric::to_u16;
using numeric::to_u8;

// Float image from an 8-byte value: out-of-range values become infinities, as a float cast does
// for finite doubles beyond FLT_MAX (defined for IEEE types).
inline float narrow_to_float(double v) { return static_cast<float>(v); }

}  // namespace imconv
