#pragma once
// Runs a program of the build as a child process and collects what it printed and how it ended.
#include <sys/types.h>

#include <string>
#include <vector>

namespace alignsupport {

struct RunResult {
  int exitStatus = -1;  // exit status, or -1 when the child ended by a signal
  int signal = 0;       // the signal that ended the child, else 0
  std::string out;
  std::string err;
};

// The path of a program built at the top of the build tree (corvane-align, corvane-calibrate).
std::string programPath(const std::string& name);

// argv[0] is the program path. extraEnv entries ("NAME=value") are added to the environment;
// cwd, when not empty, is the child's working directory.
RunResult runProgram(const std::vector<std::string>& argv,
                     const std::vector<std::string>& extraEnv = {}, const std::string& cwd = "");

// Starts a child with standard output going to outPath and standard error to errPath; returns its
// pid. Used when a test must signal the child while it runs.
pid_t startProgram(const std::vector<std::string>& argv, const std::string& outPath,
                   const std::string& errPath);

// Waits for a child started by startProgram and fills exitStatus and signal.
RunResult waitProgram(pid_t pid);

}  // namespace alignsupport
