// A host polls the status file: rewriting it for a state it already shows, or many times a
// second, would cost more than the steps themselves on small planes.
#include "run_progress.h"

#include <cstdio>

#include "c_locale.h"
#include "status_file.h"

namespace {

// What the status file holds for a state: the percentage as updateStatus writes it, and the
// message.
std::string shownText(const std::string& message, double percent) {
  char number[64];
  {
    ScopedCLocale c;
    std::snprintf(number, sizeof number, "%.2f\n", percent);
  }
  return number + message;
}

}  // namespace

double progressPercent(int64_t done, int64_t total, PercentForm form) {
  if (form == PercentForm::Whole) {
    const uint64_t denominator = total == 0 ? 1u : static_cast<uint64_t>(total);
    return static_cast<double>(static_cast<uint64_t>(done) * 85u / denominator + 10u);
  }
  if (total <= 0) return 10.0;
  return static_cast<double>(done * 85) / static_cast<double>(total) + 10.0;
}

void RunProgress::writeState(const std::string& text, const std::string& message, double percent) {
  updateStatus(statusFile_, message.c_str(), percent);
  written_ = true;
  shown_ = text;
  pending_ = false;
  lastWrite_ = std::chrono::steady_clock::now();
}

void RunProgress::flush() {
  std::lock_guard<std::mutex> g(lock_);
  if (pending_ && statusFile_ != nullptr)
    writeState(shownText(pendingMessage_, pendingPercent_), pendingMessage_, pendingPercent_);
  pending_ = false;
}

void RunProgress::count() {
  std::lock_guard<std::mutex> g(lock_);
  ++done;
}

void RunProgress::show(const std::string& message, int64_t step, int64_t total) {
  if (statusFile_ == nullptr) return;
  std::lock_guard<std::mutex> g(lock_);
  showLocked(message, step, total);
}

void RunProgress::showDone(const std::string& message, int64_t total) {
  if (statusFile_ == nullptr) return;
  std::lock_guard<std::mutex> g(lock_);
  showLocked(message, done, total);
}

// A state is written when it differs from what the file shows and at least minInterval_ has passed
// since the last write; a state held back is written by the next show that may write, or by
// flush. The first state of a run is written at once.
void RunProgress::showLocked(const std::string& message, int64_t step, int64_t total) {
  const double percent = progressPercent(step, total, form_);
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
