#pragma once
// Byte-level builders for MAT-file test fixtures, written from the level-5 layout independently
// of the library's writer.
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace matfixture {

inline std::string u32(std::uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>((v >> (8 * i)) & 0xff);
  return s;
}
inline std::string u16(std::uint16_t v) {
  return std::string{static_cast<char>(v & 0xff), static_cast<char>(v >> 8)};
}
template <typename T>
std::string raw(T v) {
  std::string s(sizeof v, '\0');
  std::memcpy(&s[0], &v, sizeof v);
  return s;
}
inline std::string pad8(std::string s) {
  s.resize((s.size() + 7) / 8 * 8, '\0');
  return s;
}

inline std::string header(const std::string& text = "MATLAB 5.0 MAT-file, test fixture",
                          char e0 = 'I', char e1 = 'M') {
  std::string h(128, '\0');
  std::memcpy(&h[0], text.data(), std::min<std::size_t>(text.size(), 116));
  h[124] = 0x00;
  h[125] = 0x01;
  h[126] = e0;
  h[127] = e1;
  return h;
}

// A full-form data element, padded to 8 bytes.
inline std::string element(std::uint32_t type, const std::string& data) {
  return pad8(u32(type) + u32(static_cast<std::uint32_t>(data.size())) + data);
}
// A small data element: up to 4 bytes inside the tag.
inline std::string smallElement(std::uint16_t type, const std::string& data) {
  std::string d = data;
  d.resize(4, '\0');
  return u16(type) + u16(static_cast<std::uint16_t>(data.size())) + d;
}

// miMATRIX with the given class and dims, a full-form name and the data elements after it.
inline std::string array(unsigned char cls, std::int32_t r, std::int32_t c, const std::string& name,
                         const std::string& data) {
  std::string flags = u32(6) + u32(8) + std::string(1, static_cast<char>(cls)) + std::string(7, '\0');
  std::string dims = u32(5) + u32(8) + raw(r) + raw(c);
  std::string body = flags + dims + element(1, name) + data;
  return u32(14) + u32(static_cast<std::uint32_t>(body.size())) + body;
}

inline std::string zlibCompress(const std::string& s) {
  uLongf len = compressBound(s.size());
  std::string out(len, '\0');
  compress(reinterpret_cast<Bytef*>(&out[0]), &len, reinterpret_cast<const Bytef*>(s.data()),
           s.size());
  out.resize(len);
  return out;
}
inline std::string zlibUncompress(const std::string& z, std::size_t expect) {
  uLongf len = expect + 64;
  std::string out(len, '\0');
  if (uncompress(reinterpret_cast<Bytef*>(&out[0]), &len, reinterpret_cast<const Bytef*>(z.data()),
                 z.size()) != Z_OK)
    return "";
  out.resize(len);
  return out;
}

inline std::string compressed(const std::string& arrayElement) {
  const std::string z = zlibCompress(arrayElement);
  return u32(15) + u32(static_cast<std::uint32_t>(z.size())) + z;
}

// Runs a scope in another working directory (the single-variable writers write there).
class ScopedChdir {
 public:
  explicit ScopedChdir(const std::string& dir) {
    char buf[4096];
    if (getcwd(buf, sizeof buf)) old_ = buf;
    if (chdir(dir.c_str()) != 0) old_.clear();
  }
  ~ScopedChdir() {
    if (!old_.empty() && chdir(old_.c_str()) != 0) {
    }
  }

 private:
  std::string old_;
};

}  // namespace matfixture
