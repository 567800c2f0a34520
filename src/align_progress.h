#pragma once
// The alignment's progress as its status file shows it.
#include <chrono>
#include <mutex>
#include <string>

// The progress of one alignment: the status file it goes to (null: none) and the planes written so
// far (done, counted by whoever writes a plane; a caller sharing it between threads guards it).
// update writes "Wavelength: <w+1> Z: <z+1> of <nz>" with done*85 / (nWaves*nz*nt) + 10 percent
// to the status file (nothing when there is none). With no plane to resample (a zero
// denominator) the percentage stays at 10. The file is rewritten only when what it shows changes,
// and at most every minInterval: the first state of a run is written at once, a later one may be
// held back until the next update or flush. update and flush are thread-safe.
class AlignProgress {
 public:
  explicit AlignProgress(const char* statusFile,
                         std::chrono::milliseconds minInterval = std::chrono::milliseconds(100))
      : statusFile_(statusFile), minInterval_(minInterval) {}
  AlignProgress(const AlignProgress&) = delete;
  AlignProgress& operator=(const AlignProgress&) = delete;

  const char* statusFile() const { return statusFile_; }
  void update(int w, int nWaves, int z, int nz, int nt);
  // Writes the state update last held back, if any: the last state of a stretch of updates.
  void flush();
  // One more plane written (done grows by one under the lock update reads it under): for a writer
  // on a thread of its own.
  void countPlane();

  int done = 0;

 private:
  void writeState(const std::string& text, const char* message, double percent);

  const char* statusFile_;
  const std::chrono::milliseconds minInterval_;
  // The status file is for a host polling it: a rewrite per plane would cost more than the plane
  // itself on small planes.
  std::mutex lock_;
  bool written_ = false;  // a state of this run has been written
  std::string shown_;     // the percentage and message last written
  std::string pendingMessage_;
  double pendingPercent_ = 0.0;
  bool pending_ = false;
  std::chrono::steady_clock::time_point lastWrite_;
};

// The percentage AlignProgress::update writes.
double alignProgressPercent(int nWaves, int nz, int nt, int done);
