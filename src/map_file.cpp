// The calibration map text file.
#include "map_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>

#include "c_locale.h"
#include "messages.h"
#include "numeric_rules.h"
#include "run_files.h"
#include "shown_name.h"

namespace {

// The value after a key: base 10, leading blanks and a sign accepted, no digits give 0.
long keyValue(const char* line, size_t keyLen) { return std::strtol(line + keyLen, nullptr, 10); }

bool startsWith(const char* line, const char* key, size_t keyLen) {
  return std::strncmp(line, key, keyLen) == 0;
}

// "%d%lf%lf%lf%lf": the written pair index, then the reference and the channel landmark.
bool parsePointLine(const char* line, double v[4]) {
  char* end = nullptr;
  errno = 0;
  std::strtol(line, &end, 10);
  if (end == line) return false;
  const char* p = end;
  for (int i = 0; i < 4; ++i) {
    v[i] = std::strtod(p, &end);
    if (end == p) return false;
    p = end;
  }
  return true;
}

// The lines of a map file. Editors on some systems put a UTF-8 byte-order mark before the first
// line; it is no part of the line, whose key would otherwise go unrecognised.
class LineReader {
 public:
  explicit LineReader(FILE* f) : f_(f) {}
  ~LineReader() { std::free(buf_); }
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;
  // The next line with its line feed, or null at the end of the file.
  const char* next() {
    if (getline(&buf_, &cap_, f_) < 0) return nullptr;
    static const char kByteOrderMark[] = "\xEF\xBB\xBF";
    const bool first = first_;
    first_ = false;
    return first && startsWith(buf_, kByteOrderMark, sizeof kByteOrderMark - 1)
               ? buf_ + sizeof kByteOrderMark - 1
               : buf_;
  }

 private:
  FILE* f_;
  char* buf_ = nullptr;
  size_t cap_ = 0;
  bool first_ = true;
};

// The header lines every map begins with, and what each holds, for the reason that names a
// missing one.
struct HeaderKey {
  const char* key;
  int DataMap::*member;
  const char* holds;
};
constexpr HeaderKey kHeaderKeys[] = {
    {"ref_channel=", &DataMap::ref_channel, "the reference channel's wavelength"},
    {"mapSize=", &DataMap::mapSize, "the calibrated field's width in pixels"},
    {"mapPixelSize=", &DataMap::mapPixelSize, "the calibration's pixel size in nanometres"},
};

struct FileCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};

// A map file opened for reading its lines. A device or a FIFO has no end its lines could be
// bounded by, and a FIFO would hold the open until a writer comes: opened without waiting and
// refused. Null, with why it cannot be read in `why`, when it is not opened.
std::unique_ptr<FILE, FileCloser> openMapText(const char* path, std::string& why) {
  const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    why = std::strerror(errno);
    return nullptr;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    why = "not a regular file";
    return nullptr;
  }
  std::unique_ptr<FILE, FileCloser> file(fdopen(fd, "r"));
  if (!file) {
    why = std::strerror(errno);
    close(fd);
  }
  return file;
}

}  // namespace

int truncWavelength(double wavelength) { return numeric::trunc_if_int(wavelength).value_or(0); }

std::optional<size_t> mapEntryFor(const DataMap& map, double wavelength) {
  const size_t entries = std::min(map.channels.size(), map.maps.size());
  if (const auto wanted = numeric::trunc_if_int(wavelength)) {
    for (size_t l = 0; l < entries; ++l)
      if (map.channels[l] == *wanted) return l;
  }
  // A channel acquired a few nanometres off its calibration (another filter setting) keeps the
  // correction of its own band; the first of equally near entries wins.
  std::optional<size_t> nearest;
  double best = kEntryToleranceNm;
  for (size_t l = 0; l < entries; ++l) {
    const double off = std::abs(static_cast<double>(map.channels[l]) - wavelength);
    if (off <= best && (!nearest || off < best)) {
      nearest = l;
      best = off;
    }
  }
  return nearest;
}

namespace {

// savemap without its default reason: `reason`, when given, is set only where the output's own
// account says more than errno.
int writeMap(const char* path, const DataMap& map, std::string* reason) {
  if (path == nullptr) {
    errno = EINVAL;
    return 0;
  }
  // A map whose entries do not pair up cannot be written in this format; refuse it before an
  // existing file of that name is truncated.
  if (map.channels.size() < map.maps.size()) {
    errno = EINVAL;
    return 0;
  }
  for (const WarpCorrection& wc : map.maps) {
    if (wc.refPoints.cols() == 0) continue;
    if (wc.refPoints.rows() < 2 || wc.warpedPoints.rows() < 2 ||
        wc.warpedPoints.cols() < wc.refPoints.cols() ||
        wc.refPoints.cols() > static_cast<Eigen::Index>(INT_MAX)) {
      errno = EINVAL;
      return 0;
    }
  }

  // Written beside its name and renamed into place when complete: a failure or a signal leaves
  // an earlier map as it was, and two calibrations to one name never interleave their lines.
  PendingOutput pending(path);
  int fd = -1;
  if (!pending.create(&fd)) {
    if (reason != nullptr) *reason = pending.failure();
    return 0;
  }
  FILE* f = fdopen(fd, "w");
  if (f == nullptr) {
    const int err = errno;
    close(fd);
    errno = err;
    return 0;
  }
  bool ok = true;
  {
    ScopedCLocale c;
    ok = std::fprintf(f, "ref_channel=%d\nmapSize=%d\nmapPixelSize=%d\n", map.ref_channel,
                      map.mapSize, map.mapPixelSize) >= 0;
    for (size_t j = 0; ok && j < map.maps.size(); ++j) {
      const WarpCorrection& wc = map.maps[j];
      const int n = static_cast<int>(wc.refPoints.cols());
      ok = std::fprintf(f, "map=%d\nchannel=%d\npoints=%d\n", static_cast<int>(j), map.channels[j],
                        n) >= 0;
      for (int k = 0; ok && k < n; ++k) {
        ok = std::fprintf(f, "%5d %16f %16f %16f %16f\n", k, wc.refPoints(0, k), wc.refPoints(1, k),
                          wc.warpedPoints(0, k), wc.warpedPoints(1, k)) >= 0;
      }
    }
  }
  if (ok && std::fflush(f) != 0) ok = false;
  if (ok && std::ferror(f)) ok = false;
  int savedErrno = errno;
  if (std::fclose(f) != 0 && ok) {
    ok = false;
    savedErrno = errno;
  }
  if (ok && !pending.commit()) {
    ok = false;
    savedErrno = errno;
    if (reason != nullptr) *reason = pending.failure();
  }
  if (!ok) {
    errno = savedErrno != 0 ? savedErrno : EIO;
    return 0;
  }
  return 1;
}

}  // namespace

int savemap(const char* path, const DataMap& map, std::string* reason) {
  const int saved = writeMap(path, map, reason);
  if (saved == 0 && reason != nullptr && reason->empty()) {
    const int err = errno;
    *reason = std::strerror(err);
    errno = err;
  }
  return saved;
}

int loadmap(const char* path, DataMap& map, std::string* reason) {
  std::string ignored;
  std::string& why = reason != nullptr ? *reason : ignored;
  if (path == nullptr) {
    why = "no file name";
    return 0;
  }
  const std::unique_ptr<FILE, FileCloser> file = openMapText(path, why);
  if (!file) return 0;

  ScopedCLocale c;
  LineReader reader(file.get());
  // Filled apart from the caller's map so that a refused file leaves the map as it was passed.
  DataMap work = map;
  int lineNo = 0;
  long current = -1;
  // Which header lines were read: a map without one would be taken with 0 for it, and refused
  // later for a cause that is not the map's (a reference wavelength 0, a field of 0 pixels).
  bool header[std::size(kHeaderKeys)] = {};

  auto refuse = [&](int line, const std::string& what) {
    why = "line " + std::to_string(line) + ": " + what;
    return 0;
  };

  static const char kMap[] = "map=";
  static const char kChan[] = "channel=";
  static const char kPoints[] = "points=";

  std::vector<double> values;
  const char* line;
  while ((line = reader.next()) != nullptr) {
    ++lineNo;
    const HeaderKey* headerKey = nullptr;
    for (const HeaderKey& h : kHeaderKeys)
      if (startsWith(line, h.key, std::strlen(h.key))) headerKey = &h;
    if (headerKey != nullptr) {
      work.*(headerKey->member) = static_cast<int>(keyValue(line, std::strlen(headerKey->key)));
      header[headerKey - kHeaderKeys] = true;
    } else if (startsWith(line, kMap, sizeof kMap - 1)) {
      const long index = keyValue(line, sizeof kMap - 1);
      work.maps.emplace_back();
      if (index < 0 || index >= static_cast<long>(work.maps.size()))
        return refuse(lineNo, "map number " + std::to_string(index) +
                                  " names no entry read so far: renumber the map blocks 0, 1, "
                                  "2, ... in the order they stand");
      current = index;
    } else if (startsWith(line, kChan, sizeof kChan - 1)) {
      work.channels.push_back(static_cast<int>(keyValue(line, sizeof kChan - 1)));
    } else if (startsWith(line, kPoints, sizeof kPoints - 1)) {
      if (current < 0)
        return refuse(lineNo,
                      "points before any map entry: start the block with its \"map=\" line");
      const long count = keyValue(line, sizeof kPoints - 1);
      if (count < 0 || count > INT_MAX) return refuse(lineNo, "invalid point count");
      // The storage grows with the lines actually read, so a count larger than the file can
      // hold never allocates more than the file's own size.
      values.clear();
      for (long i = 0; i < count; ++i) {
        const char* pointLine = reader.next();
        if (pointLine == nullptr)
          return refuse(lineNo + 1,
                        "file ends inside the point lines: the \"points=\" count is more than "
                        "the point lines that follow");
        ++lineNo;
        double v[4];
        if (!parsePointLine(pointLine, v))
          return refuse(lineNo, "point line needs five numbers (pair index and four coordinates)");
        values.insert(values.end(), v, v + 4);
      }
      WarpCorrection& wc = work.maps[static_cast<size_t>(current)];
      const Eigen::Index n = static_cast<Eigen::Index>(count);
      wc.refPoints.resize(2, n);
      wc.warpedPoints.resize(2, n);
      for (Eigen::Index k = 0; k < n; ++k) {
        const double* v = &values[static_cast<size_t>(4 * k)];
        wc.refPoints(0, k) = v[0];
        wc.refPoints(1, k) = v[1];
        wc.warpedPoints(0, k) = v[2];
        wc.warpedPoints(1, k) = v[3];
      }
    } else {
      corvane::printLine(corvane::formatted("Invalid line(%d): %s", lineNo, line));
    }
  }
  if (std::ferror(file.get())) return refuse(lineNo, "read error");

  if (work.maps.size() != work.channels.size())
    return refuse(lineNo, "the numbers of map entries (" + std::to_string(work.maps.size()) +
                              ") and channel lines (" + std::to_string(work.channels.size()) +
                              ") differ: every block needs one \"channel=\" line");
  for (size_t j = 0; j < work.maps.size(); ++j) {
    const WarpCorrection& wc = work.maps[j];
    if (wc.refPoints.rows() != 2 || wc.warpedPoints.rows() != 2) {
      why = "map entry " + std::to_string(j) +
            " has no points line: every block needs its \"points=\" line";
      return 0;
    }
  }
  for (size_t k = 0; k < std::size(kHeaderKeys); ++k) {
    if (header[k]) continue;
    why = std::string("no \"") + kHeaderKeys[k].key +
          "\" line (a commented-out line is not read): " +
          "put back the line the calibration wrote, \"" + kHeaderKeys[k].key + "\" followed by " +
          kHeaderKeys[k].holds;
    return 0;
  }
  map = std::move(work);
  return 1;
}

int readMapRefChannel(const char* path) {
  if (path == nullptr) return 0;
  std::string unread;
  const std::unique_ptr<FILE, FileCloser> file = openMapText(path, unread);
  if (!file) return 0;
  static const char kRef[] = "ref_channel=";
  LineReader reader(file.get());
  int ref = 0;
  for (const char* line; (line = reader.next()) != nullptr;)
    if (startsWith(line, kRef, sizeof kRef - 1))
      ref = static_cast<int>(keyValue(line, sizeof kRef - 1));
  return ref;
}
