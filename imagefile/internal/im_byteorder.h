#pragma once
// Loads and stores of little fields from byte buffers that carry no alignment guarantee.
#include <cstdint>
#include <cstring>

namespace imbo {

inline int16_t ld_i16(const char* p) { int16_t v; std::memcpy(&v, p, 2); return v; }
inline uint16_t ld_u16(const char* p) { uint16_t v; std::memcpy(&v, p, 2); return v; }
inline int32_t ld_i32(const char* p) { int32_t v; std::memcpy(&v, p, 4); return v; }
inline uint32_t ld_u32(const char* p) { uint32_t v; std::memcpy(&v, p, 4); return v; }
inline float ld_f32(const char* p) { float v; std::memcpy(&v, p, 4); return v; }
inline double ld_f64(const char* p) { double v; std::memcpy(&v, p, 8); return v; }

inline void st_i16(char* p, int16_t v) { std::memcpy(p, &v, 2); }
inline void st_u16(char* p, uint16_t v) { std::memcpy(p, &v, 2); }
inline void st_i32(char* p, int32_t v) { std::memcpy(p, &v, 4); }
inline void st_u32(char* p, uint32_t v) { std::memcpy(p, &v, 4); }
inline void st_f32(char* p, float v) { std::memcpy(p, &v, 4); }
inline void st_f64(char* p, double v) { std::memcpy(p, &v, 8); }

// Reverses n consecutive units of W bytes in place.
template <int W>
inline void swap_units(char* p, long long n) {
  for (long long k = 0; k < n; ++k, p += W)
    for (int i = 0; i < W / 2; ++i) {
      const char t = p[i];
      p[i] = p[W - 1 - i];
      p[W - 1 - i] = t;
    }
}

}  // namespace imbo
