#include "program_run.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

#include "temp_file.h"

namespace testsupport {

std::string builtProgram(const std::string& name) {
  return std::string(CORVANE_BINARY_DIR) + "/" + name;
}

namespace {

// Runs in the forked child only: any failure before exec ends it with 127.
[[noreturn]] void execChild(const std::vector<std::string>& argv, const std::string& outPath,
                            const std::string& errPath, const std::string& cwd,
                            const std::vector<std::string>& extraEnv) {
  const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (out < 0 || dup2(out, 1) < 0) _exit(127);
  if (errPath.empty()) {
    if (dup2(out, 2) < 0) _exit(127);
  } else {
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (err < 0 || dup2(err, 2) < 0) _exit(127);
    close(err);
  }
  close(out);
  if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(127);
  for (const std::string& e : extraEnv) putenv(const_cast<char*>(e.c_str()));
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  execv(args[0], args.data());
  _exit(127);
}

pid_t forkChild(const std::vector<std::string>& argv, const std::string& outPath,
                const std::string& errPath, const std::string& cwd,
                const std::vector<std::string>& extraEnv) {
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) execChild(argv, outPath, errPath, cwd, extraEnv);
  return pid;
}

}  // namespace

pid_t startProgram(const std::vector<std::string>& argv, const std::string& outPath,
                   const std::string& errPath, const std::string& cwd) {
  return forkChild(argv, outPath, errPath, cwd, {});
}

RunResult waitProgram(pid_t pid) {
  RunResult r;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) r.exitStatus = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) r.termSignal = WTERMSIG(status);
  return r;
}

RunResult runProgram(const std::vector<std::string>& argv, const std::string& cwd,
                     const std::vector<std::string>& extraEnv) {
  TempFile out(".out"), err(".err");
  RunResult r = waitProgram(forkChild(argv, out.path(), err.path(), cwd, extraEnv));
  r.out = readFileBytes(out.path());
  r.err = readFileBytes(err.path());
  return r;
}

std::string readFifoOnce(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return "";
  std::string text;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  close(fd);
  return text;
}

}  // namespace testsupport
