#pragma once
// One plane of pixels held as the type they are stored as: what the alignment's resampling writes,
// its plane writer queues, and the image library's section calls fill or write out.
#include <cassert>
#include <cstddef>
#include <cstring>
#include <utility>
#include <vector>

#include "pixel_types.h"

namespace math {

// The pixel types a plane is held as, and their sizes: those of the file's pixel types.
using numeric::pixelBytes;
using numeric::PixelType;

// The pixels of one plane, packed from the start of storage aligned for every pixel type. The
// storage outlives what it holds: reshape() makes it hold another plane, of any type, that fits, so
// that the storage of a plane written takes the next plane read without a new allocation.
class PlaneBuffer {
 public:
  PlaneBuffer() = default;
  // pixels pixels of type, zeroed.
  PlaneBuffer(PixelType type, std::size_t pixels)
      : type_(type), pixels_(pixels), words_(storageBytes(type, pixels) / sizeof(float)) {}
  PlaneBuffer(PlaneBuffer&& other) noexcept { *this = std::move(other); }
  PlaneBuffer& operator=(PlaneBuffer&& other) noexcept {
    type_ = other.type_;
    pixels_ = std::exchange(other.pixels_, 0);
    words_ = std::exchange(other.words_, std::vector<float>());
    return *this;
  }
  PlaneBuffer(const PlaneBuffer&) = delete;
  PlaneBuffer& operator=(const PlaneBuffer&) = delete;

  PixelType type() const { return type_; }
  std::size_t pixels() const { return pixels_; }
  // Bytes of storage a plane of pixels pixels of type takes: its pixels, rounded up to whole 4-byte
  // words.
  static std::size_t storageBytes(PixelType type, std::size_t pixels) {
    return (pixels * pixelBytes(type) + sizeof(float) - 1) / sizeof(float) * sizeof(float);
  }
  // Bytes of storage the plane takes (storageBytes), and bytes of storage held.
  std::size_t bytes() const { return words_.size() * sizeof(float); }
  std::size_t capacity() const { return words_.capacity() * sizeof(float); }

  // Makes the storage hold pixels pixels of type when it has room for them (the values it holds
  // stay until overwritten; words beyond the last plane's are zeroed); false, and unchanged, when
  // it has not.
  bool reshape(PixelType type, std::size_t pixels) {
    const std::size_t words = storageBytes(type, pixels) / sizeof(float);
    if (words > words_.capacity()) return false;
    words_.resize(words);
    type_ = type;
    pixels_ = pixels;
    return true;
  }

  void* data() { return words_.data(); }
  const void* data() const { return words_.data(); }
  float* floats() {
    assert(type_ == PixelType::F32 && "PlaneBuffer: a plane of floats");
    return words_.data();
  }
  const float* floats() const {
    assert(type_ == PixelType::F32 && "PlaneBuffer: a plane of floats");
    return words_.data();
  }
  // Pixel i as, and set to, a value of the plane's own type T (copied: the storage's words are
  // floats).
  template <typename T>
  T get(std::size_t i) const {
    assert(sizeof(T) == pixelBytes(type_) && i < pixels_ &&
           "PlaneBuffer: a pixel of the plane's type");
    T v;
    std::memcpy(&v, static_cast<const unsigned char*>(data()) + i * sizeof(T), sizeof v);
    return v;
  }
  template <typename T>
  void set(std::size_t i, T v) {
    assert(sizeof(T) == pixelBytes(type_) && i < pixels_ &&
           "PlaneBuffer: a pixel of the plane's type");
    std::memcpy(static_cast<unsigned char*>(data()) + i * sizeof(T), &v, sizeof v);
  }

 private:
  PixelType type_ = PixelType::F32;
  std::size_t pixels_ = 0;
  // Words of a float plane, which the image library reads and writes in place; other types are
  // reached through memcpy.
  std::vector<float> words_;
};

}  // namespace math
