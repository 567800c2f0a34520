#pragma once
// What a failed run of a program must leave behind: the files of its directory exactly as they
// were (inputs byte for byte, an earlier output untouched, no new output, no temporary file), a
// status file that does not claim completion, no completion message, exit status 1.
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "program_run.h"

namespace testsupport {

// The entries of a directory but "." and "..", by name, with their types as fileType gives them
// (links not followed); empty when it cannot be read.
std::vector<std::pair<std::string, unsigned>> dirEntries(const std::string& dir);

// Every regular file of a directory (not its subdirectories), by name, with its bytes, and every
// link, as "<link>".
std::map<std::string, std::string> snapshotDir(const std::string& dir);

// Overwrites the 4 bytes at `offset` of a file with the native bytes of a 32-bit int.
void patchInt32(const std::string& path, long offset, int value);

// Cuts a file to `size` bytes.
void truncateFile(const std::string& path, long size);

// Checks a run that must have failed: exit 1 (not a signal, not a time-out), no line containing
// `completed` on standard output, the directory `dir` as `before` except for the file named
// `statusName` (may be new; must not say "Completed"), peak memory below 1 GB.
void expectFailedRun(const RunResult& r, const std::string& completed, const std::string& dir,
                     const std::map<std::string, std::string>& before,
                     const std::string& statusName);

// Removes every entry of a directory but its subdirectories (regular files, links, FIFOs), for
// the next row of a table.
void emptyDir(const std::string& dir);

// Whether a table row can run here: a row whose point is an address space limit below 2 GiB
// needs limits that work.
bool limitsUsable(const RunLimits& limits);

// One row of a table of failing runs, its files prepared in `dir`: runs `program` with `args`
// under `limits` and `env`, checks the run as expectFailedRun does against the directory as it was
// just before, and that one of `messages` is printed on standard output or error. With `failed`
// given ("Alignment failed: "), the file `statusName` of `dir` must hold 0.00 and that line with
// the printed message; with `failed` empty, the run must not have made that file.
void expectFailingRow(const std::string& program, const std::vector<std::string>& args,
                      const RunLimits& limits, const std::vector<std::string>& env,
                      const std::vector<const char*>& messages, const std::string& completed,
                      const std::string& dir, const std::string& statusName,
                      const std::string& failed);

// The type of a file (S_IFREG, S_IFIFO, ...; S_IFLNK for a link, not followed), or 0 when it
// does not exist.
unsigned fileType(const std::string& path);

}  // namespace testsupport
