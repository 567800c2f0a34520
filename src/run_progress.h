#pragma once
// A driver's progress as its status file shows it: a percentage of the steps done and a message.
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

// How a percentage is shown: with its fraction, or cut to a whole percent in unsigned integer
// arithmetic (the calibration's steps are few and coarse).
enum class PercentForm { Fraction, Whole };

// The percentage after `done` of `total` steps, done * 85 / total + 10 with 64-bit products: the
// steps fill 10 to 95 percent, the programs show their start and their end. With no step to count
// (total 0 or less) a Fraction is 10; a Whole counts the total as 1, so every step done adds 85.
double progressPercent(int64_t done, int64_t total, PercentForm form = PercentForm::Fraction);

// The progress of one run of a driver: the status file it goes to (null: none) and the steps done
// so far (done, counted by whoever finishes a step; a caller sharing it between threads counts
// through count()). show writes the message with the percentage of the steps to the status file
// (nothing when there is none). The file is rewritten only when what it shows changes, and at most
// every minInterval: the first state of a run is written at once, a later one may be held back
// until the next show or flush. show, count and flush are thread-safe.
class RunProgress {
 public:
  explicit RunProgress(const char* statusFile, PercentForm form = PercentForm::Fraction,
                       std::chrono::milliseconds minInterval = std::chrono::milliseconds(0))
      : statusFile_(statusFile), form_(form), minInterval_(minInterval) {}
  RunProgress(const RunProgress&) = delete;
  RunProgress& operator=(const RunProgress&) = delete;

  const char* statusFile() const { return statusFile_; }
  // The message at `step` of `total` steps.
  void show(const std::string& message, int64_t step, int64_t total);
  // The message at the steps counted so far (done, read under the lock count() takes) of `total`.
  void showDone(const std::string& message, int64_t total);
  // Writes the state last held back, if any: the last state of a stretch of updates.
  void flush();
  // One more step done, under the lock showDone reads done under: for a thread of its own.
  void count();

  int done = 0;

 private:
  void showLocked(const std::string& message, int64_t step, int64_t total);
  void writeState(const std::string& text, const std::string& message, double percent);

  const char* statusFile_;
  const PercentForm form_;
  const std::chrono::milliseconds minInterval_;
  std::mutex lock_;
  bool written_ = false;  // a state of this run has been written
  std::string shown_;     // the percentage and message last written
  std::string pendingMessage_;
  double pendingPercent_ = 0.0;
  bool pending_ = false;
  std::chrono::steady_clock::time_point lastWrite_;
};
