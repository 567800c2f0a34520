#include "matlab.h"

#include <strings.h>
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iostream>
#include <limits>
#include <memory>
#include <vector>

#include "numeric_rules.h"
#include "shown_name.h"

namespace math {
namespace {

// Level-5 data types and array classes used here.
constexpr std::uint32_t miINT8 = 1, miINT32 = 5, miUINT32 = 6, miDOUBLE = 9, miMATRIX = 14,
                        miCOMPRESSED = 15;
constexpr unsigned char mxDOUBLE_CLASS = 6, mxOBJECT_CLASS = 17;

constexpr std::size_t kHeaderSize = 128;
constexpr std::size_t kHeaderTextSize = 116;
// A decompressed element larger than this is refused; deflate expands at most about 1032:1,
// which bounds the retries for a small element far below it.
constexpr std::uint64_t kMaxElement = std::uint64_t(1) << 30;
constexpr std::uint64_t kMaxDeflateRatio = 1032;

const char kRule[] = "===========================";

using Bytes = std::vector<unsigned char>;

struct FileCloser {
  void operator()(std::FILE* f) const {
    if (f) std::fclose(f);
  }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

inline std::uint64_t roundUp8(std::uint64_t v) { return (v + 7) & ~std::uint64_t(7); }

inline void putU32(unsigned char* p, std::uint32_t v) { std::memcpy(p, &v, 4); }
inline std::uint32_t getU32(const unsigned char* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
inline std::uint16_t getU16(const unsigned char* p) {
  std::uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}

// Writing

Bytes headerBytes() {
  Bytes h(kHeaderSize, 0);
  std::time_t now = std::time(nullptr);
  std::tm local{};
  char stamp[64] = "";
  // The reentrant forms: the programs dump from several threads (serialised, but not with
  // respect to other users of localtime's static storage).
  if (localtime_r(&now, &local)) asctime_r(&local, stamp);
  std::snprintf(reinterpret_cast<char*>(h.data()), kHeaderTextSize,
                "MATLAB 5.0 MAT-file, Platform: GLNXA64, Created on: %s", stamp);
  h[124] = 0x00;  // version 256, little-endian
  h[125] = 0x01;
  h[126] = 'I';
  h[127] = 'M';
  return h;
}

// The array element of one variable as laid out before compression, padding included;
// values(k) gives the k-th value in column-major order.
template <typename Value, typename Get>
bool buildElement(const char* name, std::uint32_t dataType, std::uint64_t rows, std::uint64_t cols,
                  Get values, Bytes& element) {
  const std::uint64_t L = std::strlen(name);
  const std::uint64_t P = std::max<std::uint64_t>(8, roundUp8(L));
  const std::uint64_t D = rows * cols * sizeof(Value);
  const std::uint64_t count = roundUp8(48 + P + D);
  if (rows > INT32_MAX || cols > INT32_MAX || L > INT32_MAX || count > INT32_MAX) return false;
  element.assign(8 + count, 0);
  unsigned char* e = element.data();
  putU32(e + 0, miMATRIX);
  putU32(e + 4, static_cast<std::uint32_t>(count));
  putU32(e + 8, miUINT32);
  putU32(e + 12, 8);
  e[16] = mxDOUBLE_CLASS;  // int data too
  putU32(e + 24, miINT32);
  putU32(e + 28, 8);
  putU32(e + 32, static_cast<std::uint32_t>(rows));
  putU32(e + 36, static_cast<std::uint32_t>(cols));
  putU32(e + 40, miINT8);
  putU32(e + 44, static_cast<std::uint32_t>(L));
  std::memcpy(e + 48, name, L);
  putU32(e + 48 + P, dataType);
  putU32(e + 52 + P, static_cast<std::uint32_t>(D));
  unsigned char* data = e + 56 + P;
  const std::uint64_t n = rows * cols;
  for (std::uint64_t k = 0; k < n; ++k) {
    const Value v = values(k);
    std::memcpy(data + k * sizeof(Value), &v, sizeof(Value));
  }
  return true;
}

// The compressed bytes of one variable; false when it cannot be represented or compressed.
template <typename T>
bool compressVar(const T& value, const char* name, int dataType, Eigen::Index rows,
                 Eigen::Index cols, Bytes& out) {
  using Scalar = typename T::Scalar;
  using Value = std::conditional_t<std::is_same<Scalar, double>::value, double, std::int32_t>;
  Bytes element;
  // Column-major from the row-major storage (a vector is one row, so its order is its own).
  auto get = [&](std::uint64_t k) -> Value {
    const Eigen::Index r = static_cast<Eigen::Index>(k % static_cast<std::uint64_t>(rows));
    const Eigen::Index c = static_cast<Eigen::Index>(k / static_cast<std::uint64_t>(rows));
    return static_cast<Value>(value.data()[T::IsVectorAtCompileTime ? c : r * cols + c]);
  };
  if (!buildElement<Value>(name, static_cast<std::uint32_t>(dataType),
                           static_cast<std::uint64_t>(rows), static_cast<std::uint64_t>(cols), get,
                           element)) {
    std::cerr << "error compressing data" << std::endl;
    return false;
  }
  const std::size_t unpadded = 56 + std::max<std::size_t>(8, roundUp8(std::strlen(name))) +
                               static_cast<std::size_t>(rows * cols) * sizeof(Value);
  uLongf len = compressBound(static_cast<uLong>(unpadded)) + 8;
  out.assign(len, 0);
  if (compress(out.data(), &len, element.data(), static_cast<uLong>(element.size())) != Z_OK ||
      len > INT32_MAX) {
    std::cerr << "error compressing data" << std::endl;
    return false;
  }
  out.resize(len);
  return true;
}

class Writer {
 public:
  explicit Writer(const std::string& path) : path_(path), f_(std::fopen(path.c_str(), "wb")) {
    if (!f_) {
      std::cerr << "Could not open " << numeric::shown_name(path) << " for writing" << std::endl;
      return;
    }
    const Bytes h = headerBytes();
    ok_ = write(h.data(), h.size());
  }
  bool opened() const { return f_ != nullptr; }

  template <typename T>
  void add(const T& value, const char* name, int dataType, Eigen::Index rows, Eigen::Index cols) {
    if (!ok_) return;
    Bytes z;
    if (!compressVar(value, name, dataType, rows, cols, z)) {
      ok_ = false;
      return;
    }
    unsigned char tag[8];
    putU32(tag, miCOMPRESSED);
    putU32(tag + 4, static_cast<std::uint32_t>(z.size()));
    ok_ = write(tag, 8) && write(z.data(), z.size());
  }

  bool finish() {
    if (!f_) return false;
    const bool closed = std::fclose(f_.release()) == 0;
    if (ok_ && !closed) std::cerr << "Could not write " << numeric::shown_name(path_) << std::endl;
    return ok_ && closed;
  }

 private:
  bool write(const void* p, std::size_t n) {
    if (std::fwrite(p, 1, n, f_.get()) == n) return true;
    std::cerr << "Could not write " << numeric::shown_name(path_) << std::endl;
    return false;
  }

  std::string path_;
  FilePtr f_;
  bool ok_ = false;
};

// A variable without a name makes a file that no reader loads; it is refused before any file
// is created or truncated.
bool namedVariable(const char* name) {
  if (name && *name) return true;
  std::cerr << "Could not write a variable without a name" << std::endl;
  return false;
}

template <typename T>
bool writeOne(const char* name, const T& value, int dataType, Eigen::Index rows,
              Eigen::Index cols) {
  if (!namedVariable(name)) return false;
  Writer w(std::string(name) + ".mat");
  if (!w.opened()) return false;
  w.add(value, name, dataType, rows, cols);
  return w.finish();
}

// Reading

// A data-element tag inside a buffer, with every offset checked against the buffer's end.
struct Tag {
  std::uint32_t type = 0;
  std::uint64_t count = 0;    // bytes of data
  std::uint64_t data = 0;     // offset of the data
  std::uint64_t next = 0;     // offset of the following element
  std::uint64_t avail = 0;    // data bytes actually inside the buffer (<= count)
};

// Small elements (bytes 2-3 non-zero) hold up to 4 bytes inside the tag itself.
bool parseTag(const unsigned char* buf, std::uint64_t end, std::uint64_t off, Tag& t) {
  if (off > end || end - off < 8) return false;
  const unsigned char* p = buf + off;
  if (p[2] != 0 || p[3] != 0) {
    t.type = getU16(p);
    t.count = getU16(p + 2);
    if (t.count > 4) return false;
    t.data = off + 4;
    t.next = off + 8;
  } else {
    t.type = getU32(p);
    t.count = getU32(p + 4);
    t.data = off + 8;
    t.next = off + 8 + roundUp8(t.count);
  }
  t.avail = std::min<std::uint64_t>(t.count, end - std::min(end, t.data));
  return true;
}

// Size in bytes of a stored value, 0 for a type the reader does not convert.
std::size_t valueSize(std::uint32_t type) {
  switch (type) {
    case 1: case 2: return 1;
    case 3: case 4: return 2;
    case 5: case 6: case 7: return 4;
    case 9: return 8;
    default: return 0;
  }
}

double valueAsDouble(std::uint32_t type, const unsigned char* p) {
  switch (type) {
    case 1: return static_cast<std::int8_t>(p[0]);
    case 2: return p[0];
    case 3: { std::int16_t v; std::memcpy(&v, p, 2); return v; }
    case 4: { std::uint16_t v; std::memcpy(&v, p, 2); return v; }
    case 5: { std::int32_t v; std::memcpy(&v, p, 4); return v; }
    case 6: { std::uint32_t v; std::memcpy(&v, p, 4); return v; }
    case 7: { float v; std::memcpy(&v, p, 4); return v; }
    case 9: { double v; std::memcpy(&v, p, 8); return v; }
    default: return std::numeric_limits<double>::quiet_NaN();
  }
}

// Truncated toward zero; values outside the int range saturate and NaN becomes 0 (converting
// them directly would be undefined).
int toInt(double v) { return numeric::trunc_toward_zero(v); }

// Fills n values from the data elements starting at dataOff inside [.., end): set(k, value).
template <typename Set>
void fillValues(const unsigned char* buf, std::uint64_t end, std::uint64_t dataOff,
                std::uint64_t n, Set set) {
  std::uint64_t k = 0;
  Tag t;
  for (std::uint64_t off = dataOff; k < n && parseTag(buf, end, off, t); off = t.next) {
    const std::size_t size = valueSize(t.type);
    if (size == 0) {
      std::cerr << "Unknown type " << t.type << " for variable" << std::endl;
      return;
    }
    const std::uint64_t values = t.avail / size;
    for (std::uint64_t i = 0; i < values && k < n; ++i, ++k)
      set(k, valueAsDouble(t.type, buf + t.data + i * size));
  }
}

// How many values (up to `enough`) the data elements from dataOff hold, as fillValues reads them.
std::uint64_t valuesHeld(const unsigned char* buf, std::uint64_t end, std::uint64_t dataOff,
                         std::uint64_t enough) {
  std::uint64_t held = 0;
  Tag t;
  for (std::uint64_t off = dataOff; held < enough && parseTag(buf, end, off, t); off = t.next) {
    const std::size_t size = valueSize(t.type);
    if (size == 0) break;
    held += t.avail / size;
  }
  return held;
}

void extractOptions(const unsigned char* buf, std::uint64_t end, std::uint64_t off) {
  // An object's fields are walked but not kept.
  Tag t;
  while (parseTag(buf, end, off, t) && t.next > off) off = t.next;
}

// One decompressed array element (its tag at offset 0) into the container.
void extractArray(const Bytes& el, MatlabFile& file) {
  const unsigned char* buf = el.data();
  Tag head;
  if (!parseTag(buf, el.size(), 0, head)) return;
  if (head.type != miMATRIX) {
    std::cout << "Invalid type: " << head.type << std::endl;
    return;
  }
  // Nothing past the array element's own byte count is read.
  const std::uint64_t end = std::min<std::uint64_t>(el.size(), 8 + head.count);
  if (end < 24) return;
  const unsigned char cls = buf[16];
  if (cls == mxOBJECT_CLASS) {
    extractOptions(buf, end, 24);
    return;
  }
  if (cls != mxDOUBLE_CLASS) return;

  Tag dims;
  if (!parseTag(buf, end, 24, dims) || dims.count != 8 || dims.data != 32 || end < 40) {
    std::cerr << "Error parsing Matrix dimensions, size: " << dims.count << std::endl;
    return;
  }
  const std::int32_t r = static_cast<std::int32_t>(getU32(buf + 32));
  const std::int32_t c = static_cast<std::int32_t>(getU32(buf + 36));
  if (r < 0 || c < 0) {
    std::cerr << "Error parsing Matrix dimensions: " << r << "x" << c << std::endl;
    return;
  }
  Tag nameTag;
  if (!parseTag(buf, end, 40, nameTag)) return;
  const std::string name(reinterpret_cast<const char*>(buf + nameTag.data),
                         static_cast<std::size_t>(nameTag.avail));
  Tag data;
  if (!parseTag(buf, end, nameTag.next, data)) return;  // no data element: nothing stored

  if (r == 1 && c == 1) {
    const std::size_t size = valueSize(data.type);
    if (size == 0) {
      std::cerr << "Unknown type " << data.type << " for variable" << std::endl;
      file.dvals[name] = std::numeric_limits<double>::quiet_NaN();
    } else if (data.avail >= size) {
      file.dvals[name] = valueAsDouble(data.type, buf + data.data);
    }
    return;
  }
  const bool vector = r == 1 || c == 1;
  // A vector's length is its larger side; 1 x 0 is empty like any other.
  const std::uint64_t n = static_cast<std::uint64_t>(r) * static_cast<std::uint64_t>(c);
  if (n == 0) return;
  if (valueSize(data.type) == 0) {  // no value of it can be read: there is nothing to store
    std::cerr << "Unknown type " << data.type << " for variable" << std::endl;
    return;
  }
  // Larger claims than the values the data elements really hold are refused before anything is
  // allocated: a few bytes of deflate must not buy gigabytes of matrix.
  if (n > valuesHeld(buf, end, nameTag.next, n)) {
    std::cerr << "Error parsing Matrix dimensions: " << r << "x" << c << " exceed the data of "
              << name << std::endl;
    return;
  }
  const bool isDouble = data.type == miDOUBLE;
  const Eigen::Index rows = r;
  if (vector) {
    if (isDouble) {
      VectorD v = VectorD::Zero(static_cast<Eigen::Index>(n));
      fillValues(buf, end, nameTag.next, n, [&](std::uint64_t k, double x) { v(k) = x; });
      file.vectorD[name] = std::move(v);
    } else {
      VectorI v = VectorI::Zero(static_cast<Eigen::Index>(n));
      fillValues(buf, end, nameTag.next, n, [&](std::uint64_t k, double x) { v(k) = toInt(x); });
      file.vectorI[name] = std::move(v);
    }
  } else if (isDouble) {
    MatrixD m = MatrixD::Zero(r, c);
    fillValues(buf, end, nameTag.next, n,
               [&](std::uint64_t k, double x) { m(k % rows, k / rows) = x; });
    file.matrixD[name] = std::move(m);
  } else {
    MatrixI m = MatrixI::Zero(r, c);
    fillValues(buf, end, nameTag.next, n,
               [&](std::uint64_t k, double x) { m(k % rows, k / rows) = toInt(x); });
    file.matrixI[name] = std::move(m);
  }
}

// The file side shared by matread and matdump: header checks, then compressed elements.
class Reader {
 public:
  Reader(const char* path, bool dump) : path_(path), dump_(dump) {}

  bool open() {
    f_.reset(std::fopen(path_.c_str(), "rb"));
    if (!f_) {
      std::cerr << "Could not open " << numeric::shown_name(path_) << " for reading" << std::endl;
      return false;
    }
    struct stat st;
    remaining_ = (fstat(fileno(f_.get()), &st) == 0 && S_ISREG(st.st_mode))
                     ? static_cast<std::uint64_t>(st.st_size)
                     : std::numeric_limits<std::uint64_t>::max();
    unsigned char h[kHeaderSize];
    if (!readExact(h, kHeaderSize)) {
      std::cerr << "Could not read " << numeric::shown_name(path_) << " read error" << std::endl;
      return false;
    }
    const char* text = reinterpret_cast<const char*>(h);
    text_.assign(text, strnlen(text, 115));
    if (text_.size() < 10 || strncasecmp(text_.c_str(), "MATLAB 5.0", 10) != 0) {
      std::cerr << "Invalid header " << text_ << " only matlab 5.0 format supported" << std::endl;
      return false;
    }
    if (dump_) std::cout << "Desc: " << text_ << std::endl;
    if (h[126] != 'I' || h[127] != 'M')
      std::cerr << "Invalid header " << text_ << " only support native format." << std::endl;
    if (dump_) std::cout << "Endian: " << h[126] << h[127] << std::endl;
    return true;
  }

  // The next top-level element decompressed into el; false at the end of the file.
  // ok is false for an element that is skipped.
  bool next(Bytes& el, bool& ok) {
    ok = false;
    unsigned char tagBytes[8];
    if (!readExact(tagBytes, 8)) return false;
    Tag t;
    if (!parseTag(tagBytes, 8, 0, t)) {
      // A small element claiming more than its 4 bytes: only its type is of use.
      t.type = getU16(tagBytes);
      t.count = getU16(tagBytes + 2);
      t.data = 4;
    }
    if (dump_) {
      std::cout << "vhead.type: " << t.type << std::endl;
      std::cout << "vhead.length: " << t.count << std::endl;
    }
    // A small element's data lies inside its tag.
    const std::uint64_t body = t.data == 4 ? 0 : t.count;
    if (t.type != miCOMPRESSED) {
      std::cout << "Invalid type: " << t.type << std::endl;
      return skip(body);
    }
    if (body > remaining_ || body > kMaxElement) {
      std::cerr << "Truncated or oversized element in " << path_ << std::endl;
      return false;
    }
    Bytes z(static_cast<std::size_t>(body));
    if (!readExact(z.data(), z.size())) return false;
    ok = decompress(z, el);
    return true;
  }

 private:
  bool readExact(void* p, std::size_t n) {
    if (n > remaining_) return false;
    if (std::fread(p, 1, n, f_.get()) != n) return false;
    if (remaining_ != std::numeric_limits<std::uint64_t>::max()) remaining_ -= n;
    return true;
  }

  bool skip(std::uint64_t n) {
    if (n > remaining_) return false;
    if (n > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()) ||
        fseeko(f_.get(), static_cast<off_t>(n), SEEK_CUR) != 0)
      return false;
    if (remaining_ != std::numeric_limits<std::uint64_t>::max()) remaining_ -= n;
    return true;
  }

  // uncompress into a buffer twice the input, doubled while zlib says it is too small, up to
  // what deflate can possibly produce from the input and never beyond kMaxElement.
  bool decompress(const Bytes& z, Bytes& el) {
    if (z.empty()) return false;
    const std::uint64_t cap = std::min<std::uint64_t>(kMaxElement, z.size() * kMaxDeflateRatio + 64);
    std::uint64_t size = std::min<std::uint64_t>(2 * z.size(), cap);
    for (;;) {
      el.resize(static_cast<std::size_t>(size));
      uLongf len = static_cast<uLongf>(size);
      const int rc = uncompress(el.data(), &len, z.data(), static_cast<uLong>(z.size()));
      if (rc == Z_OK) {
        el.resize(len);
        return true;
      }
      if (rc != Z_BUF_ERROR) return false;
      if (size >= cap) {
        std::cerr << "Element too large in " << path_ << ", skipped" << std::endl;
        return false;
      }
      size = std::min(size * 2, cap);
    }
  }

  std::string path_;
  bool dump_;
  FilePtr f_;
  std::uint64_t remaining_ = 0;
  std::string text_;
};

void dumpArray(const Bytes& el) {
  std::cout << "Uncompressed size: " << el.size() << std::endl;
  Tag head;
  if (!parseTag(el.data(), el.size(), 0, head)) return;
  std::cout << "head.type: " << head.type << std::endl;
  std::cout << "head.length: " << head.count << std::endl;
  if (head.type != miMATRIX) {
    std::cout << "Invalid type: " << head.type << std::endl;
    return;
  }
  std::cout << kRule << '\n';
  const std::uint64_t n = std::min<std::uint64_t>(head.count, el.size());
  for (std::uint64_t i = 0; i < n; ++i) {
    std::printf(" %6.6d", static_cast<int>(el[i]));
    if (i % 8 == 7) std::printf("\n");
  }
  std::fflush(stdout);
  std::cout << kRule << std::endl;
}

}  // namespace

bool matwrite(const char* name, const MatrixD& M) {
  return writeOne(name, M, miDOUBLE, M.rows(), M.cols());
}
bool matwrite(const char* name, const MatrixI& M) {
  return writeOne(name, M, miINT32, M.rows(), M.cols());
}
bool matwrite(const char* name, const VectorD& v) { return writeOne(name, v, miDOUBLE, 1, v.size()); }
bool matwrite(const char* name, const VectorI& v) { return writeOne(name, v, miINT32, 1, v.size()); }

bool matwrite(const char* fileName, const MatlabFile& file) {
  auto allNamed = [](const auto& map) {
    for (const auto& e : map)
      if (!namedVariable(e.first.c_str())) return false;
    return true;
  };
  if (!allNamed(file.matrixD) || !allNamed(file.matrixI) || !allNamed(file.vectorD) ||
      !allNamed(file.vectorI))
    return false;
  Writer w(fileName);
  if (!w.opened()) return false;
  for (const auto& e : file.matrixD) w.add(e.second, e.first.c_str(), miDOUBLE, e.second.rows(), e.second.cols());
  for (const auto& e : file.matrixI) w.add(e.second, e.first.c_str(), miINT32, e.second.rows(), e.second.cols());
  for (const auto& e : file.vectorD) w.add(e.second, e.first.c_str(), miDOUBLE, 1, e.second.size());
  for (const auto& e : file.vectorI) w.add(e.second, e.first.c_str(), miINT32, 1, e.second.size());
  return w.finish();
}

bool matread(const char* fileName, MatlabFile& file) {
  Reader reader(fileName, false);
  if (!reader.open()) return false;
  Bytes el;
  bool ok = false;
  while (reader.next(el, ok))
    if (ok) extractArray(el, file);
  return true;
}

bool matdump(const char* fileName) {
  Reader reader(fileName, true);
  if (!reader.open()) return false;
  Bytes el;
  bool ok = false;
  while (reader.next(el, ok))
    if (ok) dumpArray(el);
  return true;
}

std::ostream& operator<<(std::ostream& os, const MatlabFile& file) {
  os << "= matrixD =\n";
  for (const auto& e : file.matrixD)
    os << e.first << ", size: " << e.second.rows() << "x" << e.second.cols() << "\n";
  os << "= matrixI =\n";
  for (const auto& e : file.matrixI)
    os << e.first << ", size: " << e.second.rows() << "x" << e.second.cols() << "\n";
  os << "= vectorD =\n";
  for (const auto& e : file.vectorD) os << e.first << ": " << e.second.size() << "\n";
  os << "= vectorI =\n";
  for (const auto& e : file.vectorI) os << e.first << ": " << e.second.size() << "\n";
  os << "= dvals =\n";
  for (const auto& e : file.dvals) os << e.first << ": " << e.second << "\n";
  os << "= ivals =\n";
  for (const auto& e : file.ivals) os << e.first << ": " << e.second << "\n";
  return os;
}

}  // namespace math
