#pragma once
// The pixel types of an image file, by the code its header stores, and the plane type each is
// held in: one table that every reader of a code outside the image library consults, so that a
// type added is added everywhere at once. Bytes per pixel in the file are the library's to tell
// (IMRtBytesPerPixel).
#include <cstddef>

namespace numeric {

// The types a plane of pixels is held as: the file's integer types (unsigned 8-bit, signed
// 16-bit, unsigned 16-bit, signed 32-bit) and its 4-byte and 8-byte reals.
enum class PixelType { U8, I16, U16, I32, F32, F64 };

// Bytes of one pixel of a plane of type.
constexpr std::size_t pixelBytes(PixelType type) {
  switch (type) {
    case PixelType::U8:
      return 1;
    case PixelType::I16:
    case PixelType::U16:
      return 2;
    case PixelType::F64:
      return 8;
    case PixelType::I32:
    case PixelType::F32:
      break;
  }
  return 4;
}

// One pixel type of a file.
struct FilePixelType {
  int code;  // the code of the file's header
  // The plane a pixel is held in unconverted; for a type that is not raw, the plane of floats
  // the image library converts it into.
  PixelType plane;
  bool raw;          // a plane of its own type holds its values as they are (not complex pixels)
  bool wide;         // values a float cannot hold (32-bit integers, 8-byte reals)
  bool resamplable;  // real values, read and written without loss by the resampling
  bool complex;      // two values a pixel, which no plane of reals holds
};

// Complex pixels lose their phase when read as real values (read as magnitude, written back with
// none): they are read by no plane raw and refused by the resampling.
inline constexpr FilePixelType kFilePixelTypes[] = {
    {0, PixelType::U8, true, false, true, false},
    {1, PixelType::I16, true, false, true, false},
    {2, PixelType::F32, true, false, true, false},
    {3, PixelType::F32, false, false, false, true},  // complex, 16-bit integer parts
    {4, PixelType::F32, false, false, false, true},  // complex, 4-byte real parts
    {6, PixelType::U16, true, false, true, false},
    {7, PixelType::I32, true, true, true, false},
    {8, PixelType::F64, true, true, true, false},
};

// The entry of code, or null for a code the table does not hold.
constexpr const FilePixelType* filePixelType(int code) {
  for (const FilePixelType& t : kFilePixelTypes)
    if (t.code == code) return &t;
  return nullptr;
}

}  // namespace numeric
