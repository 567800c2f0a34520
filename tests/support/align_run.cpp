/*
 * Launches built programs as child processes with fork and execv, sends standard output and error
 * to files, and turns the wait status into a RunResult. runProgram does the whole cycle with
 * temporary files and reads both files back after the child has ended. startProgram and
 * waitProgram split that cycle, so a test can act on the running child between the two calls.
 */
#include "align_run.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

#include "temp_file.h"

extern char** environ;

namespace alignsupport {

std::string programPath(const std::string& name) {
  return std::string(CORVANE_BINARY_DIR) + "/" + name;
}

namespace {

[[noreturn]] void execChild(const std::vector<std::string>& argv,
                            const std::vector<std::string>& extraEnv, const std::string& cwd,
                            const std::string& outPath, const std::string& errPath) {
  const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // Status 127 from the child means the redirect, the directory change or the exec failed, not
  // that the program ran.
  if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(127);
  if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(127);
  // putenv keeps the pointer itself, so these strings must live until execv; the child's copy of
  // the caller's vector does.
  for (const auto& e : extraEnv) putenv(const_cast<char*>(e.c_str()));
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // execv does no PATH search, so argv[0] must be a path such as programPath gives.
  execv(args[0], args.data());
  _exit(127);
}

}  // namespace

pid_t startProgram(const std::vector<std::string>& argv, const std::string& outPath,
                   const std::string& errPath) {
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) execChild(argv, {}, "", outPath, errPath);
  return pid;
}

RunResult waitProgram(pid_t pid) {
  RunResult r;
  int status = 0;
  // The wait is retried only when a signal interrupts it.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Exactly one of these holds for an ended child, so the other field keeps its default of -1 or
  // 0.
  if (WIFEXITED(status)) r.exitStatus = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
  return r;
}

RunResult runProgram(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv,
                     const std::string& cwd) {
  testsupport::TempFile out(".out"), err(".err");
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) execChild(argv, extraEnv, cwd, out.path(), err.path());
  RunResult r = waitProgram(pid);
  r.out = testsupport::readFileBytes(out.path());
  r.err = testsupport::readFileBytes(err.path());
  return r;
}

}  // namespace alignsupport
