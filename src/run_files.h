#pragma once
// The files a run of either program writes: its output, made under a temporary name and put in
// place only when complete; the check of the run's paths before anything is written; and the
// status file's last word when the run fails.
#include <csignal>
#include <initializer_list>
#include <string>
#include <vector>

#include "common.h"

// The signals that end a program: those a user, a shell or the system sends (hang-up, ^C, ^\,
// kill, a closed pipe, the user signals, an alarm, a file size limit, timers, power, real-time
// signals) and the faults of the program itself. Their handler removes the temporary output: only
// SIGKILL (or a power loss) can leave one behind.
sigset_t terminatingSignals();

// Installs `handler` for every terminating signal, each held back while it runs. A signal that
// already has a disposition other than the default when the program starts keeps it: whoever
// ignored it (nohup, a shell's background job, a caller that wants EFBIG rather than SIGXFSZ at
// a file size limit) asked for that and it ends nothing, and a profiler's or a sanitizer's
// handler stays in charge of its own signal.
void installTerminationHandler(void (*handler)(int));

// The temporary file the running output is written to, or null. Lock-free: a signal handler may
// read it.
const char* pendingOutputName();

// Removes that temporary file. Async-signal-safe.
void removePendingOutput();

// An output written under a temporary name in its own directory and renamed into place only once
// it is complete: a failed or interrupted run leaves no partial file and an earlier file of that
// name untouched, and two runs writing one name each put a whole file there (the later rename
// wins) instead of interleaving their data in one file. One at a time per process.
class PendingOutput {
 public:
  explicit PendingOutput(const std::string& finalName) : finalName_(finalName) {}
  ~PendingOutput();
  PendingOutput(const PendingOutput&) = delete;
  PendingOutput& operator=(const PendingOutput&) = delete;

  // Creates the temporary file with the permissions of any new file; false with errno set when
  // it cannot be made. With `fd` given, the open descriptor is handed over; otherwise it is
  // closed and the file is reopened by name().
  bool create(int* fd = nullptr);
  const char* name() const { return name_.data(); }
  // Puts the complete file in place under its final name; false with errno set on failure.
  bool commit();

 private:
  std::string finalName_;
  std::vector<char> name_;
  bool created_ = false;
  bool committed_ = false;
};

// The paths of a run, checked before anything is read or written. Each returns the line that
// refuses the run, or an empty string; null paths are skipped.
//
// An existing input that is not a regular file is refused (a FIFO would hold the run in its
// open, a device has no end), and so is an existing output that is not one (a FIFO, a device, a
// socket, a link to one): it is never replaced.
std::string refuseSpecialFiles(std::initializer_list<RunFile> inputs,
                               std::initializer_list<RunFile> outputs);
// The status file is rewritten again and again while a run goes on: it may not be one of the
// run's files, by name, another spelling, a link, or a link whose target does not exist yet
// ("Status file is the <role> ("<path>")").
std::string refuseStatusPath(const char* statusPath, std::initializer_list<RunFile> files);

// The status file of the running program and the start of its failure line ("Alignment failed: ",
// "Calibration failed: "). Set once by a program's main, before its run; unset, the failure line
// goes nowhere.
void setFailureStatus(const char* statusPath, const char* prefix);

// Records why the run ends with status 1: the status file gets the failure line with the reason
// (line feeds at its end dropped), at 0.00.
void reportRunFailure(const std::string& reason);

// The status file's failure line for a run ended by signal `sig` ("terminated by signal 15").
// Async-signal-safe.
void reportSignalFailure(int sig);

// Replaces the whole status file with `text` without blocking (a FIFO that nobody reads is
// skipped). Async-signal-safe.
void writeStatusText(const char* path, const char* text, size_t length);

// The last line a driver printed. A driver that refuses or fails prints its reason as its last
// line, so a front end can record it without the driver knowing of the status file.
void noteRunLine(const std::string& line);
std::string lastRunLine();
