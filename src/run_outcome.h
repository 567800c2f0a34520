#pragma once
// How a driver's run ends, for the program's main to report. A driver prints its progress but
// neither prints nor records its own failure: main puts the reason on the console and in the
// status file, once, and ends with the status.
#include <string>
#include <utility>

// The exit status of a run that failed or was refused.
constexpr int kRunFailed = 1;

struct RunOutcome {
  // The program's exit status: 0, or a driver's own code for a completed run; kRunFailed.
  int status = 0;
  // Of a failed run, the line that says why as the console shows it (a line feed at its end gives
  // an empty line after it; the status file drops it).
  std::string reason;

  bool failed() const { return status == kRunFailed; }
};

inline RunOutcome runFailure(std::string reason) { return {kRunFailed, std::move(reason)}; }
