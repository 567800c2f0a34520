// The alignment's progress: the status file is for a host polling it, so a rewrite per plane would
// cost more than the plane itself on small planes.
#include "align_progress.h"

#include <cstdint>
#include <cstdio>

#include "common.h"

namespace {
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

void AlignProgress::countPlane() {
  std::lock_guard<std::mutex> g(lock_);
  ++done;
}

double alignProgressPercent(int nWaves, int nz, int nt, int done) {
  // 64-bit products: the same values as int products for every real stack, and no overflow.
  const int64_t denominator = static_cast<int64_t>(nWaves) * nz * nt;
  if (denominator == 0) return 10.0;
  return static_cast<double>(static_cast<int64_t>(done) * 85) / static_cast<double>(denominator) +
         10.0;
}

// A state is written when it differs from what the file shows and at least minInterval_ has passed
// since the last write; a state held back is written by the next update that may write, or by
// flush. The first state of a run is written at once.
void AlignProgress::update(int w, int nWaves, int z, int nz, int nt) {
  if (statusFile_ == nullptr) return;
  char message[96];
  std::snprintf(message, sizeof message, "Wavelength: %d Z: %d of %d", w + 1, z + 1, nz);
  std::lock_guard<std::mutex> g(lock_);
  const double percent = alignProgressPercent(nWaves, nz, nt, done);
  const std::string text = shownText(message, percent);
  if (written_ && text == shown_) {
    pending_ = false;  // the file already shows it
    return;
  }
  if (!written_ || std::chrono::steady_clock::now() - lastWrite_ >= minInterval_) {
    writeState(text, message, percent);
    return;
  }
  pending_ = true;
  pendingMessage_ = message;
  pendingPercent_ = percent;
}
