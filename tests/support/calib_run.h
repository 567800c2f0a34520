#pragma once
// Runs a test program with an argument vector (no shell) and collects its output and status.
#include <string>
#include <vector>

namespace testsupport {

struct RunResult {
  int exitStatus = -1;  // -1 when it did not exit normally
  int termSignal = 0;
  std::string out;
  std::string err;
};

// argv[0] is the program path. `cwd` (optional) is the child's working directory.
RunResult runProgram(const std::vector<std::string>& argv, const std::string& cwd = "");

// Starts the program with its output sent to files; returns its pid.
int startProgram(const std::vector<std::string>& argv, const std::string& outPath,
                 const std::string& cwd = "");
// Waits for a started program.
RunResult waitProgram(int pid);

// Opens the FIFO at `path` for reading (waiting for a writer), reads until the writer closes it
// and returns what was written: one status-file update per call.
std::string readFifoOnce(const std::string& path);

// Path of a built program of this project.
std::string builtProgram(const std::string& name);

}  // namespace testsupport
