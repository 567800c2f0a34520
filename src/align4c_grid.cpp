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
// A state is written when it differs from what the file shows and at least kStatusInterval has
// passed since the last write; a state held back is written by the next update that may write, or
// by flush. The first state of a run is written at once.
constexpr std::chrono::milliseconds kStatusInterval(100);

std::string shownText(const char* message, double percent) {
  ScopedCLocale c;
  char text[160];
  std::snprintf(text, sizeof text, "%.2f\n%s", percent, message);
  return text;
}
}  // namespace

void AlignProgress::writeState(const std::string& text, const char* message, double percent) {
  updateStatus(statusFile_, message, percent);
  written_ = true;
  shown_ = text;
  pending_ = false;
  lastWrite_ = std::chrono::steady_clock::now();
}

void AlignProgress::flush() {
  std::lock_guard<std::mutex> g(lock_);
  if (pending_ && statusFile_ != nullptr)
    writeState(shownText(pendingMessage_.c_str(), pendingPercent_), pendingMessage_.c_str(),
               pendingPercent_);
  pending_ = false;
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

void AlignProgress::update(int w, int nWaves, int z, int nz, int nt) {
  if (statusFile_ == nullptr) return;
  char message[96];
  std::snprintf(message, sizeof message, "Wavelength: %d Z: %d of %d", w + 1, z + 1, nz);
  const double percent = alignProgressPercent(nWaves, nz, nt, done);
  const std::string text = shownText(message, percent);
  std::lock_guard<std::mutex> g(lock_);
  if (written_ && text == shown_) {
    pending_ = false;  // the file already shows it
    return;
  }
  if (!written_ || std::chrono::steady_clock::now() - lastWrite_ >= kStatusInterval) {
    writeState(text, message, percent);
    return;
  }
  pending_ = true;
  pendingMessage_ = message;
  pendingPercent_ = percent;
}
