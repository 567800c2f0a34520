#pragma once
// How a file name appears in a message, on the console and in the status file: a name may hold
// any byte but '/' and NUL, and a line feed in it would forge lines of the status file, an escape
// sequence would drive the terminal. Every message of the programs and the libraries that names a
// file shows it through shown_name.
#include <cstddef>
#include <string>
#include <string_view>

namespace numeric {

// The name as it is when it holds only printable characters (ASCII or well-formed UTF-8) and no
// backslash; otherwise each line feed, carriage return and tab becomes \n, \r, \t, a backslash
// becomes \\, and any other control character (C0, DEL, C1) or byte that is not part of
// well-formed UTF-8 becomes \xNN (a line feed written this way cannot be told from a name
// holding a backslash and an n, since that one shows as \\n).
inline std::string shown_name(std::string_view name) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(name.size());
  auto escape = [&out](unsigned char b) {
    out += "\\x";
    out += kHex[b >> 4];
    out += kHex[b & 15];
  };
  const size_t n = name.size();
  for (size_t i = 0; i < n;) {
    const unsigned char b = static_cast<unsigned char>(name[i]);
    if (b >= 0x20 && b < 0x7f) {
      if (b == '\\') out += '\\';
      out += static_cast<char>(b);
      ++i;
      continue;
    }
    if (b < 0x80) {
      switch (b) {
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        default:
          escape(b);
      }
      ++i;
      continue;
    }
    // A UTF-8 sequence: its length from the lead byte, its continuation bytes, and no overlong
    // form, surrogate or code point beyond U+10FFFF.
    const size_t len = b >= 0xc2 && b <= 0xdf   ? 2
                       : b >= 0xe0 && b <= 0xef ? 3
                       : b >= 0xf0 && b <= 0xf4 ? 4
                                                : 0;
    bool ok = len != 0 && i + len <= n;
    for (size_t k = 1; ok && k < len; ++k)
      ok = (static_cast<unsigned char>(name[i + k]) & 0xc0) == 0x80;
    if (ok && len > 2) {
      const unsigned char c = static_cast<unsigned char>(name[i + 1]);
      ok = !(b == 0xe0 && c < 0xa0) && !(b == 0xed && c >= 0xa0) && !(b == 0xf0 && c < 0x90) &&
           !(b == 0xf4 && c >= 0x90);
    }
    // U+0080..U+009F, the C1 controls, are taken by some terminals as escape sequences: both
    // of their bytes are shown.
    if (ok && b == 0xc2 && static_cast<unsigned char>(name[i + 1]) < 0xa0) {
      escape(b);
      escape(static_cast<unsigned char>(name[i + 1]));
      i += 2;
      continue;
    }
    if (!ok) {
      escape(b);
      ++i;
      continue;
    }
    out.append(name.data() + i, len);
    i += len;
  }
  return out;
}

inline std::string shown_name(const char* name) {
  return shown_name(std::string_view(name != nullptr ? name : ""));
}

}  // namespace numeric
