// The alignment's grid helpers, its Z split, its progress and its default output name: the parts
// of the driver that do not touch the image file library.
#include <cassert>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <cstdio>
#include <cstring>
#include <string>

#include "align4c.h"

namespace {
const char* pathStatusFile = nullptr;

// The status file is for a host polling it: a rewrite per plane would cost more than the plane
// itself on small planes. A state is written when it differs from what the file shows and at least
// kStatusInterval has passed since the last write; a state held back is written by the next
// update that may write, or by flushAlignStatus. The first state of a run is written at once.
constexpr std::chrono::milliseconds kStatusInterval(100);

struct StatusThrottle {
  std::mutex lock;
  bool written = false;  // a state of this run has been written
  std::string shown;     // the percentage and message last written
  std::string pendingMessage;
  double pendingPercent = 0.0;
  bool pending = false;
  std::chrono::steady_clock::time_point lastWrite;
};

StatusThrottle& throttle() {
  static StatusThrottle t;
  return t;
}

std::string shownText(const char* message, double percent) {
  ScopedCLocale c;
  char text[160];
  std::snprintf(text, sizeof text, "%.2f\n%s", percent, message);
  return text;
}

void writeState(StatusThrottle& t, const std::string& text, const char* message, double percent) {
  updateStatus(pathStatusFile, message, percent);
  t.written = true;
  t.shown = text;
  t.pending = false;
  t.lastWrite = std::chrono::steady_clock::now();
}
}  // namespace

namespace detail {
void setAlignStatusFile(const char* path) {
  pathStatusFile = path;
  StatusThrottle& t = throttle();
  std::lock_guard<std::mutex> g(t.lock);
  t.written = false;
  t.pending = false;
  t.shown.clear();
}
const char* alignStatusFile() { return pathStatusFile; }
}  // namespace detail

void flushAlignStatus() {
  StatusThrottle& t = throttle();
  std::lock_guard<std::mutex> g(t.lock);
  if (t.pending && pathStatusFile != nullptr)
    writeState(t, shownText(t.pendingMessage.c_str(), t.pendingPercent), t.pendingMessage.c_str(),
               t.pendingPercent);
  t.pending = false;
}

std::string alignDefaultOutputName(const char* input, int refChannel) {
  return dropFromFileName(input, 3) + "_" + std::to_string(refChannel) + "_dewarp.zq";
}

void initializeU(math::MatrixD& U, unsigned long n) {
  const Eigen::Index side = static_cast<Eigen::Index>(n);
  U.resize(3, side * side);
  for (Eigen::Index i = 0; i < side; ++i) {
    for (Eigen::Index j = 0; j < side; ++j) {
      const Eigen::Index k = i * side + j;
      U(0, k) = static_cast<double>(i);
      U(1, k) = static_cast<double>(j);
      U(2, k) = 1.0;
    }
  }
}

void assignWLG(math::VectorD& v, const math::MatrixD& M, int r) {
  const Eigen::Index cols = M.cols();
  if (cols == 0) return;
  assert(r >= 0 && r < M.rows() && "assignWLG: r must be a row of M");
  assert(v.size() >= cols && "assignWLG: v must hold a value per column of M");
  v.head(cols) = M.row(r).transpose();
}

std::pair<int, int> resampleZRange(int numZ, int p, int k) {
  if (numZ <= 0 || p <= 0 || k < 0) return {0, 0};
  const int q = numZ / p + (numZ % p != 0 ? 1 : 0);
  const long first = static_cast<long>(k) * q;
  if (first >= numZ) return {numZ, numZ};
  const long last = first + q < numZ ? first + q : numZ;
  return {static_cast<int>(first), static_cast<int>(last)};
}

double alignProgressPercent(int nWaves, int nz, int nt, int done) {
  // 64-bit products: the same values as int products for every real stack, and no overflow.
  const int64_t denominator = static_cast<int64_t>(nWaves) * nz * nt;
  if (denominator == 0) return 10.0;
  return static_cast<double>(static_cast<int64_t>(done) * 85) / static_cast<double>(denominator) +
         10.0;
}

void UpdateStatus(int w, int nWaves, int z, int nz, int nt, int done) {
  if (pathStatusFile == nullptr) return;
  char message[96];
  std::snprintf(message, sizeof message, "Wavelength: %d Z: %d of %d", w + 1, z + 1, nz);
  const double percent = alignProgressPercent(nWaves, nz, nt, done);
  const std::string text = shownText(message, percent);
  StatusThrottle& t = throttle();
  std::lock_guard<std::mutex> g(t.lock);
  if (t.written && text == t.shown) {
    t.pending = false;  // the file already shows it
    return;
  }
  if (!t.written || std::chrono::steady_clock::now() - t.lastWrite >= kStatusInterval) {
    writeState(t, text, message, percent);
    return;
  }
  t.pending = true;
  t.pendingMessage = message;
  t.pendingPercent = percent;
}
