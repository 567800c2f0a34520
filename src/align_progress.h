#pragma once
// The alignment's progress as its status file shows it.
#include <chrono>

#include "run_progress.h"

// The progress of one alignment: done counts the planes written so far (and each reference channel
// copied). update shows "Wavelength: <w+1> Z: <z+1> of <nz>" at done of nWaves*nz*nt steps (10
// percent with no plane to resample). The status file is for a host polling it: a rewrite per
// plane would cost more than the plane itself on small planes, so a state may be held back for up
// to minInterval (see RunProgress).
class AlignProgress : public RunProgress {
 public:
  explicit AlignProgress(const char* statusFile,
                         std::chrono::milliseconds minInterval = std::chrono::milliseconds(100))
      : RunProgress(statusFile, PercentForm::Fraction, minInterval) {}

  void update(int w, int nWaves, int z, int nz, int nt);
  // One more plane written: for a writer on a thread of its own.
  void countPlane() { count(); }
};
