// Planes converted to a file's pixels before they reach the writer (as the resampling makes them:
// numeric::saturate_pixel, planes of the file's pixel type) must land byte for byte as
// the image library's own conversion writes them, for every value it clamps, truncates or zeroes,
// and the stream must convert again for the next plane.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "numeric_rules.h"
#include "plane_io.h"
#include "temp_file.h"
#include "zq_img_io.h"
#include "zq_stream.h"

namespace {

// More values than one chunk of the conversion, and not a whole number of chunks.
constexpr int kCols = 700, kRows = 3;

std::vector<float> trickyPlane() {
  const float inf = std::numeric_limits<float>::infinity();
  std::vector<float> v = {std::numeric_limits<float>::quiet_NaN(), -0.0f, 0.4f, 0.6f, 1.5f, -1.5f,
                          -1.0f, 254.9f, 255.0f, 256.0f, 1e9f, -1e9f, 32767.2f, -32767.0f,
                          -32768.0f, 65535.9f, 65536.0f, 2147483648.0f, -2147483648.0f, inf,
                          -inf, 12345.0f, 7.0f, 127.5f};
  // The rest spread over every type's range and beyond it, halves among them.
  const float scales[] = {0.5f, 0.037f, 3.3f, 7.0f, 1e5f, 3e6f};
  for (size_t i = v.size(); i < static_cast<size_t>(kCols * kRows); ++i)
    v.push_back(static_cast<float>(static_cast<long>(i * 7919 % 20011) - 10005) * scales[i % 6]);
  return v;
}

math::PlaneBuffer floatPlane(const std::vector<float>& values) {
  math::PlaneBuffer plane(math::PixelType::F32, values.size());
  std::copy(values.begin(), values.end(), plane.floats());
  return plane;
}

template <typename T>
math::PlaneBuffer packAs(math::PixelType type, const std::vector<float>& values) {
  math::PlaneBuffer plane(type, values.size());
  for (size_t k = 0; k < values.size(); ++k) plane.set<T>(k, numeric::saturate_pixel<T>(values[k]));
  return plane;
}

// The values as pixels of an integer type; floats for the types the library keeps as floats
// (packed false).
math::PlaneBuffer packPixels(int type, const std::vector<float>& values, bool* packed) {
  *packed = true;
  switch (type) {
    case 0:
      return packAs<uint8_t>(math::PixelType::U8, values);
    case 1:
      return packAs<int16_t>(math::PixelType::I16, values);
    case 6:
      return packAs<uint16_t>(math::PixelType::U16, values);
    case 7:
      return packAs<int32_t>(math::PixelType::I32, values);
    default:
      *packed = false;
      return floatPlane(values);
  }
}

// A file of two planes of the given pixel type: plane 0 written as given (packed or not), plane 1
// always through the library's conversion.
std::string writeFile(const std::string& path, int type, bool packFirst, bool* packed) {
  EXPECT_EQ(ZqImgCreate(3, path.c_str(), kCols, kRows, 2, 1, 1, 0.1, 0.1, 0.3, 0, type, 1), 0);
  ZqStream file;
  file.adopt(3);
  *packed = false;
  const math::PlaneBuffer first =
      packFirst ? packPixels(type, trickyPlane(), packed) : floatPlane(trickyPlane());
  writePlane(file, 0, 0, 0, 0, first);
  std::vector<float> second = trickyPlane();
  for (float& f : second) f = -f;
  writePlane(file, 1, 0, 0, 0, floatPlane(second));
  EXPECT_EQ(file.close(), 0);
  return testsupport::readFileBytes(path);
}

TEST(PackedPlanes, LandAsTheLibraryConvertsThem) {
  struct Case {
    int type;
    bool packs;
  };
  const Case cases[] = {{0, true}, {1, true}, {6, true}, {7, true}, {2, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    testsupport::TempDir dir;
    bool converted = false, packed = false;
    const std::string viaLibrary = writeFile(dir.path() + "/a.zq", c.type, false, &converted);
    const std::string viaPacking = writeFile(dir.path() + "/b.zq", c.type, true, &packed);
    EXPECT_EQ(packed, c.packs);
    ASSERT_FALSE(viaLibrary.empty());
    EXPECT_TRUE(viaLibrary == viaPacking);
  }
}

}  // namespace
