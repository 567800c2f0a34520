/*
 * Runs built programs as fork and execv children with their output sent to files, and reports the
 * exit status or the ending signal. runProgram gives standard output and error their own temporary
 * files and reads them back after waiting. startProgram sends both streams into one file and
 * leaves the wait to waitProgram. readFifoOnce collects one writer's output from a FIFO.
 */
#include "calib_run.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "temp_file.h"

namespace testsupport {

namespace {

[[noreturn]] void execChild(const std::vector<std::string>& argv, const std::string& cwd) {
  // A failed directory change or exec ends the child with 127, while runProgram uses 126 for a
  // failed open, so the two cases can be told apart.
  if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(127);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  execv(args[0], args.data());
  _exit(127);
}

RunResult statusOf(int status) {
  RunResult r;
  if (WIFEXITED(status)) r.exitStatus = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) r.termSignal = WTERMSIG(status);
  return r;
}

}  // namespace

int startProgram(const std::vector<std::string>& argv, const std::string& outPath,
                 const std::string& cwd) {
  const pid_t pid = fork();
  if (pid == 0) {
    const int fd = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) {
      // Both streams share one descriptor, so their writes interleave in the file in the order
      // they are made; if the open fails, the child keeps the parent's streams.
      dup2(fd, 1);
      dup2(fd, 2);
      close(fd);
    }
    execChild(argv, cwd);
  }
  return static_cast<int>(pid);
}

RunResult waitProgram(int pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return statusOf(status);
}

RunResult runProgram(const std::vector<std::string>& argv, const std::string& cwd) {
  TempFile out, err;
  const pid_t pid = fork();
  if (pid == 0) {
    const int fo = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int fe = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fo < 0 || fe < 0) _exit(126);
    dup2(fo, 1);
    dup2(fe, 2);
    close(fo);
    close(fe);
    execChild(argv, cwd);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  RunResult r = statusOf(status);
  r.out = readFileBytes(out.path());
  r.err = readFileBytes(err.path());
  return r;
}

std::string readFifoOnce(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY);
  // Opening for reading blocks until a writer opens the FIFO; a failed open returns empty text,
  // the same as a writer that wrote nothing.
  if (fd < 0) return "";
  std::string text;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  close(fd);
  return text;
}

std::string builtProgram(const std::string& name) {
  return std::string(CORVANE_BINARY_DIR) + "/" + name;
}

}  // namespace testsupport
