#pragma once
// The status file a host application polls: a percentage line and a message, rewritten whole on
// every update, and the running program's last word in it (its failure line or its completion).
#include <string>

// Replaces the whole status file with "%.2f\n%s" (percentage, message; no final line feed).
// A null path does nothing. The status file is advisory: a write that fails does not end the run,
// but the running program's status file that cannot be written is said once on standard error
// ("Status file "<path>" could not be written: <reason>"), so that a host waiting on it learns
// why; other paths fail silently. Never blocks: a FIFO without a reader is skipped. Refused for
// the running program's status file once its failure or completion is recorded.
void updateStatus(const char* path, const char* message, double percent);

// The status file of the running program and the start of its failure line ("Alignment failed: ",
// "Calibration failed: "). Set once by a program's main, before its run; unset, the failure line
// goes nowhere. From then on the file has one owner: once a failure is recorded, nothing else is
// written to it (the failure line is its last content, written once); once the completion is
// recorded, nothing else either. A process that exits with neither recorded (a library ending it
// with its own message) records a failure on its way out. A failure to write the file is reported
// once (see updateStatus), and later updates, the failure line and the completion are still tried.
void setFailureStatus(const char* statusPath, const char* prefix);

// Records why the run ends with status 1: the status file gets the failure line with the reason
// (line feeds at its end dropped), at 0.00, unless a failure or the completion was recorded before.
void reportRunFailure(const std::string& reason);

// Records the run's completion: `message` at 100.00, unless a failure was recorded before; no
// update is written after it.
void reportRunCompleted(const char* message);

// The failure line of a run ended by signal `sig` ("terminated by signal 15"), unless an outcome
// was recorded before; a failure another thread is recording is waited for, so that the process
// does not end before its line is written. Async-signal-safe, for the signal handler.
void reportSignalFailure(int sig);
