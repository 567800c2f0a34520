#pragma once
// Helpers for the image file library tests: an independent header writer (its own table of
// offsets and widths, in either byte order) and stderr capture.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "im_file.h"
#include "im_internal.h"
#include "imsubs_c2.h"
#include "temp_file.h"

namespace imtest {

// One header field: offset, kind (i=int32, U=uint32, s=int16, u=uint16, f=float32,
// d=float64, b=uint8) and value.
struct Field {
  int off;
  char kind;
  double v;
};

inline void putBytes(char* dst, const void* src, int n, bool big) {
  const auto* s = static_cast<const unsigned char*>(src);
  for (int k = 0; k < n; ++k) dst[k] = static_cast<char>(big ? s[n - 1 - k] : s[k]);
}

// Writes the fields into a zeroed 1024-byte header; big selects big-endian bytes. The host is
// little-endian (x86-64), so "big" is the other byte order.
inline std::string makeHeader(const std::vector<Field>& fields, bool big,
                              const std::vector<std::pair<int, std::string>>& text = {}) {
  std::string h(1024, '\0');
  for (const Field& f : fields) {
    char* p = &h[f.off];
    switch (f.kind) {
      case 'i': { int32_t x = static_cast<int32_t>(f.v); putBytes(p, &x, 4, big); break; }
      case 'U': { uint32_t x = static_cast<uint32_t>(f.v); putBytes(p, &x, 4, big); break; }
      case 's': { int16_t x = static_cast<int16_t>(f.v); putBytes(p, &x, 2, big); break; }
      case 'u': { uint16_t x = static_cast<uint16_t>(f.v); putBytes(p, &x, 2, big); break; }
      case 'f': { float x = static_cast<float>(f.v); putBytes(p, &x, 4, big); break; }
      case 'd': { double x = f.v; putBytes(p, &x, 8, big); break; }
      case 'b': { h[f.off] = static_cast<char>(static_cast<int>(f.v)); break; }
    }
  }
  for (const auto& t : text) memcpy(&h[t.first], t.second.data(), t.second.size());
  return h;
}

inline int32_t i32At(const std::string& b, size_t off) { int32_t v; memcpy(&v, &b[off], 4); return v; }
inline int16_t i16At(const std::string& b, size_t off) { int16_t v; memcpy(&v, &b[off], 2); return v; }
inline uint16_t u16At(const std::string& b, size_t off) { uint16_t v; memcpy(&v, &b[off], 2); return v; }
inline float f32At(const std::string& b, size_t off) { float v; memcpy(&v, &b[off], 4); return v; }
inline double f64At(const std::string& b, size_t off) { double v; memcpy(&v, &b[off], 8); return v; }

// Bytes of a stored pixel of type 0, 1, 6 or 7 (or another 4-byte type).
inline int pixelBytes(int type) { return type == 0 ? 1 : (type == 1 || type == 6 ? 2 : 4); }
// The integer pixel of type 0, 1, 6 or 7 stored at byte off of a host-order file.
inline int64_t storedPixel(const std::string& b, size_t off, int type) {
  switch (type) {
    case 0: return static_cast<unsigned char>(b[off]);
    case 1: return i16At(b, off);
    case 6: return u16At(b, off);
    default: return i32At(b, off);
  }
}

// The library takes names and attributes as char* although it never writes them.
inline char* cs(const std::string& s) { return const_cast<char*>(s.c_str()); }

// Captures what a block writes to stderr.
template <typename Fn>
std::string stderrOf(Fn fn) {
  ::testing::internal::CaptureStderr();
  fn();
  return ::testing::internal::GetCapturedStderr();
}
template <typename Fn>
std::string stdoutOf(Fn fn) {
  ::testing::internal::CaptureStdout();
  fn();
  fflush(stdout);
  return ::testing::internal::GetCapturedStdout();
}

// A stream with no file behind it: the header lives in memory only.
inline int openMemoryStream(int stream) {
  int st = 0;
  stderrOf([&] { st = IMOpen(stream, const_cast<char*>(""), const_cast<char*>("new")); });
  return st;
}

inline IMSUBS_STREAM* rec(int stream) { return gsStreams[stream]; }

// Closes every stream a test left open.
struct StreamGuard {
  std::vector<int> streams;
  ~StreamGuard() {
    for (int s : streams)
      if (s >= 1 && s <= IMSUBS_MAX_STREAMS && gsStreams[s]) stderrOf([&] { IMClose(s); });
  }
};

// A new file on a temporary path opened as `stream`. The stream is closed before the file is
// removed (members are destroyed in reverse order).
class NewFileStream {
 public:
  explicit NewFileStream(int stream)
      : guard_{{stream}}, status_(IMOpen(stream, cs(file_.path()), cs("new"))) {}
  int status() const { return status_; }
  const std::string& path() const { return file_.path(); }

 private:
  testsupport::TempFile file_{".dv"};
  StreamGuard guard_;
  int status_;
};

}  // namespace imtest
