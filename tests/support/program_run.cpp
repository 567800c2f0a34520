/*
 * Starts build programs as forked children that exec directly from an argument vector, sends their
 * standard output and error to files, and reports how they ended. runProgram and runProgramLimited
 * create temporary files, fork through forkChild, reap the child and read both files back.
 * startProgram and waitProgram split those steps for callers that signal the child in between.
 * Limits, the change of user, redirection and the working directory are all applied in the child
 * between fork and exec, while FifoCapture and readFifoOnce collect what a program writes to a
 * FIFO.
 */
#include "program_run.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "temp_file.h"

namespace testsupport {

std::string builtProgram(const std::string& name) {
  // CORVANE_BINARY_DIR comes from the build; a name such as "corvane-align" becomes that directory
  // plus "/corvane-align".
  return std::string(CORVANE_BINARY_DIR) + "/" + name;
}

namespace {

// Runs in the forked child only: any failure before exec ends it with 127.
[[noreturn]] void execChild(const std::vector<std::string>& argv, const std::string& outPath,
                            const std::string& errPath, const std::string& cwd,
                            const std::vector<std::string>& extraEnv,
                            const RunLimits* limits = nullptr) {
  if (limits != nullptr) {
    if (limits->fileSizeBytes >= 0) {
      // An ignored signal stays ignored across exec.
      signal(SIGXFSZ, limits->fileSizeSignal ? SIG_DFL : SIG_IGN);
      // The soft and hard limits are set equal, so the child cannot raise its limit again.
      const rlimit r{static_cast<rlim_t>(limits->fileSizeBytes),
                     static_cast<rlim_t>(limits->fileSizeBytes)};
      if (setrlimit(RLIMIT_FSIZE, &r) != 0) _exit(127);
    }
    // In a sanitizer build the address space limit is dropped without notice, and the child runs
    // without it.
    if (limits->addressSpaceBytes >= 0 && addressSpaceLimitsWork()) {
      const rlimit r{static_cast<rlim_t>(limits->addressSpaceBytes),
                     static_cast<rlim_t>(limits->addressSpaceBytes)};
      if (setrlimit(RLIMIT_AS, &r) != 0) _exit(127);
    }
  }
  // The output file is opened before the process limit and the change of user, so it is created by
  // the test's own user; a failed open is only acted on at the dup2 below.
  const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (limits != nullptr && limits->processes >= 0) {
    const rlimit r{static_cast<rlim_t>(limits->processes), static_cast<rlim_t>(limits->processes)};
    if (setrlimit(RLIMIT_NPROC, &r) != 0) _exit(127);
  }
  // Only a process running as root changes user, and the group takes the same number as the user.
  // setgroups drops root's supplementary groups, and setgid must precede setuid because after
  // setuid the process can no longer change its group.
  if (limits != nullptr && limits->user >= 0 && geteuid() == 0) {
    const gid_t group = static_cast<gid_t>(limits->user);
    if (setgroups(0, nullptr) != 0 || setgid(group) != 0 ||
        setuid(static_cast<uid_t>(limits->user)) != 0)
      _exit(127);
  }
  // Standard output ends in the output file, and standard error does too when errPath is empty;
  // the extra descriptors are closed so the program inherits only 1 and 2.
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
  // putenv keeps the pointer, not a copy; the strings stay alive because this process either execs
  // or exits.
  for (const std::string& e : extraEnv) putenv(const_cast<char*>(e.c_str()));
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // execv uses args[0] as the path itself, with no PATH search; returning from it means exec
  // failed, so the child ends with 127 like the earlier failures.
  execv(args[0], args.data());
  _exit(127);
}

pid_t forkChild(const std::vector<std::string>& argv, const std::string& outPath,
                const std::string& errPath, const std::string& cwd,
                const std::vector<std::string>& extraEnv, const RunLimits* limits = nullptr) {
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) execChild(argv, outPath, errPath, cwd, extraEnv, limits);
  return pid;
}

void fillStatus(RunResult& r, int status, const rusage& usage) {
  // A child ended by a signal leaves exitStatus at -1 and sets termSignal; on Linux ru_maxrss is
  // counted in kibibytes.
  if (WIFEXITED(status)) r.exitStatus = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) r.termSignal = WTERMSIG(status);
  r.maxRssKiB = usage.ru_maxrss;
}

}  // namespace

pid_t startProgram(const std::vector<std::string>& argv, const std::string& outPath,
                   const std::string& errPath, const std::string& cwd) {
  return forkChild(argv, outPath, errPath, cwd, {});
}

RunResult waitProgram(pid_t pid) {
  RunResult r;
  int status = 0;
  rusage usage{};
  while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  fillStatus(r, status, usage);
  return r;
}

// Decided at compile time from __SANITIZE_ADDRESS__, which GCC defines under -fsanitize=address.
bool addressSpaceLimitsWork() {
#ifdef __SANITIZE_ADDRESS__
  return false;
#else
  return true;
#endif
}

RunResult runProgramLimited(const std::vector<std::string>& argv, const RunLimits& limits,
                            const std::string& cwd, const std::vector<std::string>& extraEnv) {
  TempFile out(".out"), err(".err");
  const pid_t pid = forkChild(argv, out.path(), err.path(), cwd, extraEnv, &limits);
  RunResult r;
  int status = 0;
  rusage usage{};
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(limits.timeoutSeconds);
  for (;;) {
    // WNOHANG lets the parent poll every 5 ms and watch the deadline. After the kill it keeps
    // polling until the child is reaped, so termSignal shows SIGKILL and maxRssKiB is still
    // filled; the !r.timedOut test sends the kill only once.
    const pid_t got = wait4(pid, &status, WNOHANG, &usage);
    if (got == pid) break;
    if (got < 0 && errno != EINTR) throw std::runtime_error("wait4 failed");
    if (std::chrono::steady_clock::now() > deadline && !r.timedOut) {
      // A child that hangs (threads waiting on one another) fails its test instead of the suite.
      kill(pid, SIGKILL);
      r.timedOut = true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  fillStatus(r, status, usage);
  // Both files are read only after the child is reaped, so they hold everything it wrote; the
  // TempFile objects remove them on return.
  r.out = readFileBytes(out.path());
  r.err = readFileBytes(err.path());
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
  // Opening a FIFO read-only waits until a writer opens it, and a path that cannot be opened gives
  // an empty string. read returns 0 once the last writer closes, which ends the loop.
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return "";
  std::string text;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  close(fd);
  return text;
}

FifoCapture::FifoCapture(const std::string& path) : path_(path) {
  mkfifo(path_.c_str(), 0600);
  // O_RDWR on a FIFO (Linux): this end counts as a reader and as a writer, so reads never see
  // end of file and the program's opens for writing never wait.
  fd_ = open(path_.c_str(), O_RDWR | O_NONBLOCK);
}

FifoCapture::~FifoCapture() {
  if (fd_ >= 0) close(fd_);
}

std::string FifoCapture::waitFor(const std::string& needle, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  // This returns as soon as needle appears anywhere in the text collected so far, including text
  // from earlier calls, and it returns all of that text.
  while (fd_ >= 0 && text_.find(needle) == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0) break;
    pollfd p{fd_, POLLIN, 0};
    // Each poll waits at most 100 ms, so the deadline is checked again at least that often: with
    // 250 ms left, the waits are 100, 100, then about 50.
    if (poll(&p, 1, static_cast<int>(std::min<long long>(left, 100))) <= 0) continue;
    char buf[4096];
    const ssize_t n = read(fd_, buf, sizeof buf);
    if (n > 0) text_.append(buf, static_cast<size_t>(n));
  }
  return text_;
}

std::string FifoCapture::finish() {
  if (fd_ >= 0) {
    char buf[4096];
    ssize_t n;
    while ((n = read(fd_, buf, sizeof buf)) > 0) text_.append(buf, static_cast<size_t>(n));
    close(fd_);
    fd_ = -1;
  }
  return text_;
}

}  // namespace testsupport
