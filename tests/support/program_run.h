#pragma once
// Runs a program of the build as a child process (argument vector, no shell) and collects what it
// printed and how it ended.
#include <sys/types.h>

#include <string>
#include <vector>

namespace testsupport {

struct RunResult {
  int exitStatus = -1;  // exit status, or -1 when the child did not exit normally
  int termSignal = 0;   // the signal that ended the child, else 0
  std::string out;
  std::string err;
  long maxRssKiB = 0;     // the child's peak resident memory
  bool timedOut = false;  // killed by runProgramLimited after its time limit
};

// Resource limits of a child, each unset when negative. With a file size limit the child ignores
// SIGXFSZ, so a write beyond it fails with EFBIG as on a full disk instead of killing the child,
// unless fileSizeSignal asks for the signal as a shell's ulimit gives it.
struct RunLimits {
  long long fileSizeBytes = -1;      // RLIMIT_FSIZE
  bool fileSizeSignal = false;       // with fileSizeBytes: SIGXFSZ kept at its default action
  long long addressSpaceBytes = -1;  // RLIMIT_AS
  // RLIMIT_NPROC: the processes and threads the child's user may have. The superuser is not held
  // to it, so a child started by root takes the user id `user` first (its group too).
  long long processes = -1;
  int user = -1;
  int timeoutSeconds = 120;          // the child is killed (SIGKILL) after this long
};

// False in a sanitizer build: the address sanitizer reserves far more address space than any
// limit that means something, so RLIMIT_AS is not applied there and tests of memory exhaustion
// skip.
bool addressSpaceLimitsWork();

// runProgram under limits.
RunResult runProgramLimited(const std::vector<std::string>& argv, const RunLimits& limits,
                            const std::string& cwd = "",
                            const std::vector<std::string>& extraEnv = {});

// The path of a program built at the top of the build tree (corvane-align, corvane-calibrate).
std::string builtProgram(const std::string& name);

// argv[0] is the program path. `cwd`, when not empty, is the child's working directory; extraEnv
// entries ("NAME=value") are added to its environment.
RunResult runProgram(const std::vector<std::string>& argv, const std::string& cwd = "",
                     const std::vector<std::string>& extraEnv = {});

// Starts a child with standard output going to outPath and standard error to errPath (to outPath
// as well when errPath is empty); returns its pid. For tests that signal the child while it runs.
pid_t startProgram(const std::vector<std::string>& argv, const std::string& outPath,
                   const std::string& errPath = "", const std::string& cwd = "");

// Waits for a child started by startProgram and fills exitStatus and termSignal.
RunResult waitProgram(pid_t pid);

// Opens the FIFO at `path` for reading (waiting for a writer), reads until the writer closes it
// and returns what was written. While no reader is open the writer waits in its open, which holds
// a program at its next status update; an update written just as this reader closes is lost.
std::string readFifoOnce(const std::string& path);

// Collects everything written to a FIFO standing in for a status file. The FIFO is held open for
// reading and writing from construction on, so the program's opens never block and no update is
// lost between two of them (a reader that reopens after each end of file may close while the
// next update is already in the pipe, and that update is gone). Updates arrive glued together.
class FifoCapture {
 public:
  explicit FifoCapture(const std::string& path);  // creates the FIFO
  ~FifoCapture();
  FifoCapture(const FifoCapture&) = delete;
  FifoCapture& operator=(const FifoCapture&) = delete;

  // Everything received once `needle` has arrived, or what there is after timeoutMs.
  std::string waitFor(const std::string& needle, int timeoutMs = 60000);
  // Stops collecting and returns everything received.
  std::string finish();

 private:
  std::string path_;
  int fd_ = -1;
  std::string text_;
};

}  // namespace testsupport
