#pragma once
// What a failed run of a program must leave behind: the files of its directory exactly as they
// were (inputs byte for byte, an earlier output untouched, no new output, no temporary file), a
// status file that does not claim completion, no completion message, exit status 1.
#include <map>
#include <string>

#include "program_run.h"

namespace testsupport {

// Every regular file of a directory (not its subdirectories), by name, with its bytes.
std::map<std::string, std::string> snapshotDir(const std::string& dir);

// Overwrites `count` bytes at `offset` of a file with the native bytes of a 32-bit int.
void patchInt32(const std::string& path, long offset, int value);

// Cuts a file to `size` bytes.
void truncateFile(const std::string& path, long size);

// Checks a run that must have failed: exit 1 (not a signal, not a time-out), no line containing
// `completed` on standard output, the directory `dir` as `before` except for the file named
// `statusName` (may be new; must not say "Completed"), peak memory below 1 GB.
void expectFailedRun(const RunResult& r, const std::string& completed, const std::string& dir,
                     const std::map<std::string, std::string>& before,
                     const std::string& statusName);

}  // namespace testsupport
