// Whole-plane transfers of the alignment.
#include "plane_io.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <type_traits>

#include "im_section.h"
#include "im_status.h"
#include "numeric_rules.h"
#include "pixel_types.h"
#include "zq_img_io.h"
#include "zq_metadata.h"

namespace {

// What a transfer refuses before the library is asked.
const char kPlaneTooSmall[] = "the plane holds fewer pixels than the file's planes";
const char kOtherType[] = "the plane's pixel type is not the file's and is not converted";
const char kComplexRaw[] =
    "complex pixels are not transferred raw: a plane of real values holds no pairs";
const char kUnknownRaw[] = "pixels of an unknown type are not transferred raw";

std::string transferReason(int status, const char* refused) {
  if (status != 0 || refused == nullptr) return IMRtErrText(status);
  return refused;
}

}  // namespace

PlaneTransferError::PlaneTransferError(const char* act, int strm, int zz, int ww, int tt, int pp,
                                       int st, const char* refused)
    : std::runtime_error(std::string("could not ") + act +
                         " a plane: " + transferReason(st, refused)),
      action(act),
      stream(strm),
      z(zz),
      w(ww),
      t(tt),
      p(pp),
      status(st),
      reason(transferReason(st, refused)) {}

namespace {

// The plane type whose values a file of dataType stores as they are, so that a plane of it can be
// read or written unconverted; none for complex pixels and types the library does not know, whose
// raw pixels fit no plane of this kind.
std::optional<math::PixelType> rawPixelType(int dataType) {
  const numeric::FilePixelType* t = numeric::filePixelType(dataType);
  if (t == nullptr || !t->raw) return std::nullopt;
  return t->plane;
}

}  // namespace

math::PixelType filePixelType(int dataType) {
  const numeric::FilePixelType* t = numeric::filePixelType(dataType);
  return t != nullptr ? t->plane : math::PixelType::F32;
}

namespace {

// Minimum, maximum and mean of a plane's pixels in a file.
struct PlaneStats {
  double min = 0.0, max = 0.0, mean = 0.0;
};

// The pixel a float becomes in a file of integer type T (the image library's clamp and truncation).
template <typename T>
double stored(float f) {
  return static_cast<double>(numeric::saturate_pixel<T>(f));
}

template <typename Pixel>
PlaneStats statsOf(size_t n, Pixel pixel) {
  PlaneStats s;
  if (n == 0) return s;
  double lo = pixel(0), hi = lo, sum = 0.0;
  for (size_t i = 0; i < n; ++i) {
    const double v = pixel(i);
    lo = v < lo ? v : lo;
    hi = v > hi ? v : hi;
    sum += v;
  }
  s.min = lo;
  s.max = hi;
  s.mean = sum / static_cast<double>(n);
  return s;
}

template <typename T>
PlaneStats ownStats(const math::PlaneBuffer& plane, size_t n) {
  return statsOf(n, [&plane](size_t i) { return static_cast<double>(plane.get<T>(i)); });
}

// As ownStats, for integer pixels whose running sum stays a whole number of at most 2^53 (every
// plane of 8- and 16-bit pixels): the sum in a double is then exact at every step, so the sum in
// integers, in any order, is the same number. The writer's thread computes these for every plane
// it writes, beside the plane reads the resampling waits for.
template <typename T>
std::optional<PlaneStats> exactIntegerStats(const math::PlaneBuffer& plane, size_t n) {
  static_assert(std::is_integral_v<T> && sizeof(T) <= 4, "pixels of at most 32 bits");
  constexpr double kLargest = static_cast<double>(int64_t{1} << 53);
  constexpr double kPixelBound = static_cast<double>(int64_t{1} << (8 * sizeof(T)));
  if (n == 0 || static_cast<double>(n) * kPixelBound > kLargest) return std::nullopt;
  // Copied in pieces: the storage holds floats, and a pixel is reached through memcpy.
  constexpr size_t kPiece = 4096;
  T piece[kPiece];
  T lo = 0, hi = 0;
  std::memcpy(&lo, plane.data(), sizeof lo);
  hi = lo;
  int64_t sum = 0;
  const unsigned char* bytes = static_cast<const unsigned char*>(plane.data());
  for (size_t first = 0; first < n; first += kPiece) {
    const size_t count = std::min(kPiece, n - first);
    std::memcpy(piece, bytes + first * sizeof(T), count * sizeof(T));
#pragma omp simd reduction(min : lo) reduction(max : hi) reduction(+ : sum)
    for (size_t i = 0; i < count; ++i) {
      lo = piece[i] < lo ? piece[i] : lo;
      hi = piece[i] > hi ? piece[i] : hi;
      sum += piece[i];
    }
  }
  PlaneStats s;
  s.min = static_cast<double>(lo);
  s.max = static_cast<double>(hi);
  s.mean = static_cast<double>(sum) / static_cast<double>(n);
  return s;
}

template <typename T>
PlaneStats integerStats(const math::PlaneBuffer& plane, size_t n) {
  if (const std::optional<PlaneStats> s = exactIntegerStats<T>(plane, n)) return *s;
  return ownStats<T>(plane, n);
}

// Minimum, maximum and mean of the first n pixels plane puts in a file of dataType: its own
// pixels, or floats as the image library turns them into the file's pixels.
PlaneStats planeStats(const math::PlaneBuffer& plane, size_t n, int dataType) {
  switch (plane.type()) {
    case math::PixelType::U8:
      return integerStats<uint8_t>(plane, n);
    case math::PixelType::I16:
      return integerStats<int16_t>(plane, n);
    case math::PixelType::U16:
      return integerStats<uint16_t>(plane, n);
    case math::PixelType::I32:
      return integerStats<int32_t>(plane, n);
    case math::PixelType::F64:
      return ownStats<double>(plane, n);
    case math::PixelType::F32:
      break;
  }
  const float* f = plane.floats();
  // Floats into a file of an integer type: the values the library stores.
  switch (filePixelType(dataType)) {
    case math::PixelType::U8:
      return statsOf(n, [f](size_t i) { return stored<uint8_t>(f[i]); });
    case math::PixelType::I16:
      return statsOf(n, [f](size_t i) { return stored<int16_t>(f[i]); });
    case math::PixelType::U16:
      return statsOf(n, [f](size_t i) { return stored<uint16_t>(f[i]); });
    case math::PixelType::I32:
      return statsOf(n, [f](size_t i) { return stored<int32_t>(f[i]); });
    case math::PixelType::F32:
    case math::PixelType::F64:
      break;
  }
  return statsOf(n, [f](size_t i) { return static_cast<double>(f[i]); });
}

// The first count pixels of a plane of reals with every non-finite value (NaN, +Inf, -Inf) made
// 0: a NaN pixel would spread through every interpolation it takes part in, an infinite one would
// make its neighbours infinite, and +Inf beside -Inf NaN.
void zeroNonFinite(math::PlaneBuffer& plane, long count) {
  if (plane.type() == math::PixelType::F32) {
    // Every pixel stored again, finite or not: a pass without branches, on the writer's thread,
    // whose plane reads the resampling waits for. NaN fails the comparison too.
    float* f = plane.floats();
#pragma omp simd
    for (long i = 0; i < count; ++i) f[i] = std::fabs(f[i]) <= FLT_MAX ? f[i] : 0.0f;
  } else if (plane.type() == math::PixelType::F64) {
    for (size_t i = 0; i < static_cast<size_t>(count); ++i)
      if (!std::isfinite(plane.get<double>(i))) plane.set<double>(i, 0.0);
  }
}

}  // namespace

void readPlane(ZqStream& stream, int z, int w, int t, int p, math::PlaneBuffer& plane) {
  const long count = stream.planePixels();
  if (static_cast<size_t>(count) > plane.pixels())
    throw PlaneTransferError("read", stream.number(), z, w, t, p, 0, kPlaneTooSmall);
  const char* failed = nullptr;
  float* buffer = plane.floats();
  const int status = stream.locked([&](int s) {
    int st = 0;
    if ((st = IMPosnZWTP(s, z, w, t, p)) != 0)
      failed = "position";
    else if ((st = ZqImgRead(s, buffer)) != 0)
      failed = "read";
    return st;
  });
  if (failed) throw PlaneTransferError(failed, stream.number(), z, w, t, p, status);
  zeroNonFinite(plane, count);
}

void readRawPlane(ZqStream& stream, int z, int w, int t, int p, math::PlaneBuffer& plane) {
  const long count = stream.planePixels();
  const int type = stream.dataType();
  const std::optional<math::PixelType> raw = rawPixelType(type);
  const char* refused = nullptr;
  if (!raw) {
    const numeric::FilePixelType* known = numeric::filePixelType(type);
    refused = known != nullptr && known->complex ? kComplexRaw : kUnknownRaw;
  } else if (*raw != plane.type()) {
    refused = kOtherType;
  } else if (static_cast<size_t>(count) > plane.pixels()) {
    refused = kPlaneTooSmall;
  }
  if (refused) throw PlaneTransferError("read", stream.number(), z, w, t, p, 0, refused);
  const char* failed = nullptr;
  const int status = stream.locked([&](int s) {
    int st = 0;
    if ((st = IMPosnZWTP(s, z, w, t, p)) != 0) {
      failed = "position";
    } else if ((st = ZqImgSetTypeConversionState(s, 0)) != 0) {
      failed = "read";
    } else {
      st = IMRdSec(s, plane.data());
      const int restored = ZqImgSetTypeConversionState(s, 1);
      if (st == 0) st = restored;
      if (st != 0) failed = "read";
    }
    return st;
  });
  if (failed) throw PlaneTransferError(failed, stream.number(), z, w, t, p, status);
  zeroNonFinite(plane, count);
}

void writePlane(ZqStream& stream, int z, int w, int t, int p, const math::PlaneBuffer& plane) {
  const long count = stream.planePixels();
  const int type = stream.dataType();
  // Its own pixels go to the file as they are (all 8 bytes of a wide pixel); the stream converts
  // floats to any other type.
  const bool own = rawPixelType(type) == plane.type();
  if (!own && plane.type() != math::PixelType::F32)
    throw PlaneTransferError("write", stream.number(), z, w, t, p, 0, kOtherType);
  if (static_cast<size_t>(count) > plane.pixels())
    throw PlaneTransferError("write", stream.number(), z, w, t, p, 0, kPlaneTooSmall);
  // The section's statistics describe the pixels written, not the input's.
  const PlaneStats stats = planeStats(plane, static_cast<size_t>(count), type);
  const char* failed = nullptr;
  // The image library's calls take a pointer to what they only read.
  void* pixels = const_cast<void*>(plane.data());
  const int status = stream.locked([&](int s) {
    int st = 0;
    if ((st = IMPosnZWTP(s, z, w, t, p)) != 0) {
      failed = "position";
      return st;
    }
    if (own) st = ZqImgSetTypeConversionState(s, 0);
    if (st == 0) st = own ? IMWrSec(s, pixels) : ZqImgWrite(s, static_cast<float*>(pixels));
    if (own) {
      const int restored = ZqImgSetTypeConversionState(s, 1);
      if (st == 0) st = restored;
    }
    if (st == 0) st = writeSectionStats(s, z, w, t, p, stats.min, stats.max, stats.mean);
    if (st != 0) failed = "write";
    return st;
  });
  if (failed) throw PlaneTransferError(failed, stream.number(), z, w, t, p, status);
}
