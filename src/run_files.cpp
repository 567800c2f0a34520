// Temporary outputs, the run's path check and the failure line of the status file.
#include "run_files.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace {

std::atomic<const char*> g_pendingOutput{nullptr};

// Settled before the run starts, read by the signal handler: no allocation there.
const char* g_statusPath = nullptr;
std::string g_failurePrefix;
char g_signalText[128] = "";
size_t g_signalTextLength = 0;

std::mutex g_lineLock;
std::string g_lastLine;

// The name a chain of links ends at, also when that name does not exist (yet): a status file
// given as a link to the output's name would otherwise become the output once it is written.
std::string finalLinkTarget(const char* path) {
  std::string current = path;
  for (int hop = 0; hop < 40; ++hop) {
    struct stat st;
    if (lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
    char target[PATH_MAX];
    const ssize_t n = readlink(current.c_str(), target, sizeof target - 1);
    if (n <= 0) return current;
    target[n] = '\0';
    if (target[0] == '/') {
      current = target;
    } else {
      const size_t slash = current.find_last_of('/');
      current = (slash == std::string::npos ? std::string() : current.substr(0, slash + 1)) + target;
    }
  }
  return current;
}

// "input file" -> "Input file".
std::string capitalised(const char* role) {
  std::string s = role;
  if (!s.empty() && s[0] >= 'a' && s[0] <= 'z') s[0] = static_cast<char>(s[0] - 'a' + 'A');
  return s;
}

// True when the path names an existing file (links followed) that is not a regular file.
bool existsNotRegular(const char* path) {
  struct stat st;
  return stat(path, &st) == 0 && !S_ISREG(st.st_mode);
}

}  // namespace

sigset_t terminatingSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGUSR1, SIGUSR2, SIGALRM, SIGXFSZ,
                  SIGXCPU, SIGVTALRM, SIGPROF, SIGIO, SIGPWR, SIGSTKFLT, SIGILL, SIGSEGV, SIGBUS,
                  SIGFPE, SIGABRT, SIGSYS, SIGTRAP})
    sigaddset(&set, sig);
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) sigaddset(&set, sig);
  return set;
}

void installTerminationHandler(void (*handler)(int)) {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = handler;
  // A second signal while the handler runs waits: the handler ends the process anyway.
  action.sa_mask = terminatingSignals();
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sigismember(&action.sa_mask, sig) != 1) continue;
    struct sigaction previous;
    if (sigaction(sig, nullptr, &previous) != 0 || previous.sa_handler != SIG_DFL) continue;
    sigaction(sig, &action, nullptr);
  }
}

const char* pendingOutputName() { return g_pendingOutput.load(); }

void removePendingOutput() {
  if (const char* pending = g_pendingOutput.load()) unlink(pending);
}

PendingOutput::~PendingOutput() {
  if (created_ && !committed_) {
    unlink(name_.data());
    g_pendingOutput.store(nullptr);
  }
}

bool PendingOutput::create(int* fdOut) {
  // A device, a FIFO or a socket under the final name is never replaced by the rename: a caller
  // that names /dev/null or a pipe gets a refusal, not a regular file in its place.
  if (existsNotRegular(finalName_.c_str())) {
    errno = EEXIST;
    return false;
  }
  const std::string pattern = finalName_ + ".XXXXXX";
  name_.assign(pattern.begin(), pattern.end());
  name_.push_back('\0');
  // Published only once mkstemp has made the file: until then the buffer holds the template or a
  // name mkstemp tried, which may be another file's. The signals that remove the file are held
  // back on this thread meanwhile, so that none comes after the file is made and before its name
  // is published.
  const sigset_t handled = terminatingSignals();
  sigset_t previous;
  pthread_sigmask(SIG_BLOCK, &handled, &previous);
  const int fd = mkostemp(name_.data(), O_CLOEXEC);
  const int mkstempErr = errno;
  if (fd >= 0) g_pendingOutput.store(name_.data());
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (fd < 0) {
    errno = mkstempErr;
    return false;
  }
  created_ = true;
  // mkstemp makes the file private; the output gets the permissions of any newly created file.
  const mode_t mask = umask(0);
  umask(mask);
  if (fchmod(fd, 0666 & ~mask) != 0) {
    const int err = errno;
    close(fd);
    errno = err;
    return false;
  }
  if (fdOut != nullptr) {
    *fdOut = fd;
    return true;
  }
  if (close(fd) != 0) return false;
  return true;
}

bool PendingOutput::commit() {
  // Checked again: the name may have been taken by a special file while the output was written.
  if (existsNotRegular(finalName_.c_str())) {
    errno = EEXIST;
    return false;
  }
  if (rename(name_.data(), finalName_.c_str()) != 0) return false;
  committed_ = true;
  g_pendingOutput.store(nullptr);
  return true;
}

std::string refuseSpecialFiles(std::initializer_list<RunFile> inputs,
                               std::initializer_list<RunFile> outputs) {
  for (const RunFile& f : inputs)
    if (f.path != nullptr && existsNotRegular(f.path))
      return capitalised(f.role) + " is not a regular file (\"" + f.path + "\")";
  for (const RunFile& f : outputs)
    if (f.path != nullptr && existsNotRegular(f.path))
      return capitalised(f.role) + " is not a regular file and is not replaced (\"" + f.path +
             "\")";
  return std::string();
}

std::string refuseStatusPath(const char* statusPath, std::initializer_list<RunFile> files) {
  if (statusPath == nullptr) return std::string();
  const std::string target = finalLinkTarget(statusPath);
  for (const RunFile& f : files) {
    if (f.path == nullptr) continue;
    if (sameFile(statusPath, f.path) || sameFile(target.c_str(), f.path))
      return std::string("Status file is the ") + f.role + " (\"" + statusPath + "\")";
  }
  return std::string();
}

void setFailureStatus(const char* statusPath, const char* prefix) {
  g_statusPath = statusPath;
  g_failurePrefix = prefix;
  // Room is left for the signal's number, which the handler appends.
  const int n = std::snprintf(g_signalText, sizeof g_signalText, "0.00\n%sterminated by signal ",
                              prefix);
  g_signalTextLength =
      n < 0 ? 0 : static_cast<size_t>(n) + 4 <= sizeof g_signalText ? static_cast<size_t>(n) : 0;
}

void reportRunFailure(const std::string& reason) {
  if (g_statusPath == nullptr) return;
  size_t end = reason.size();
  while (end > 0 && (reason[end - 1] == '\n' || reason[end - 1] == '\r')) --end;
  // Short enough for the stack: the reason may be that memory ran out.
  char line[4096];
  const int n = std::snprintf(line, sizeof line, "%s%.*s", g_failurePrefix.c_str(),
                              static_cast<int>(end), reason.data());
  if (n < 0) return;
  updateStatus(g_statusPath, line, 0.0);
}

void reportSignalFailure(int sig) {
  if (g_statusPath == nullptr || g_signalTextLength == 0) return;
  char text[sizeof g_signalText];
  std::memcpy(text, g_signalText, g_signalTextLength);
  size_t length = g_signalTextLength;
  const unsigned number = sig > 0 && sig < 1000 ? static_cast<unsigned>(sig) : 0u;
  if (number >= 100) text[length++] = static_cast<char>('0' + number / 100);
  if (number >= 10) text[length++] = static_cast<char>('0' + number / 10 % 10);
  text[length++] = static_cast<char>('0' + number % 10);
  writeStatusText(g_statusPath, text, length);
}

void writeStatusText(const char* path, const char* text, size_t length) {
  if (path == nullptr) return;
  // O_NONBLOCK: opening a FIFO without a reader fails at once instead of waiting for one, and a
  // full pipe drops the update instead of holding the run. Regular files are unaffected.
  const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK, 0666);
  if (fd < 0) return;
  while (length > 0) {
    const ssize_t n = write(fd, text, length);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    text += n;
    length -= static_cast<size_t>(n);
  }
  close(fd);
}

void noteRunLine(const std::string& line) {
  std::lock_guard<std::mutex> g(g_lineLock);
  g_lastLine = line;
}

std::string lastRunLine() {
  std::lock_guard<std::mutex> g(g_lineLock);
  return g_lastLine;
}
