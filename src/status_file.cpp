// The status file: progress updates from any thread, and the one outcome of the running program,
// written last and once, also from its signal handler.
#include "status_file.h"

#include <fcntl.h>
#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>

#include "c_locale.h"
#include "run_signals.h"
#include "shown_name.h"

namespace {

// Settled before the run starts, read by the signal handler: no allocation there.
const char* g_statusPath = nullptr;
std::string g_failurePrefix;
char g_signalText[128] = "";
size_t g_signalTextLength = 0;

// The running program's status file: its outcome, once recorded, and the updates being written.
// A failure waits for the updates under way and then writes its line, so that none lands after it.
constexpr uint32_t kFailed = 1u << 31;
constexpr uint32_t kFailureWritten = 1u << 30;
constexpr uint32_t kCompleted = 1u << 29;
constexpr uint32_t kOutcome = kFailed | kCompleted;
constexpr uint32_t kWritersMask = kCompleted - 1;
std::atomic<uint32_t> g_statusState{0};
static_assert(std::atomic<uint32_t>::is_always_lock_free, "read by the signal handler");

bool isRunStatus(const char* path) {
  return path != nullptr && g_statusPath != nullptr && std::strcmp(path, g_statusPath) == 0;
}

// The asynchronous terminating signals held back on this thread while in scope: a status update is
// never cut off half way by the handler running on its own thread (the handler then runs on
// another thread, or here once the update is written). Faults are left alone: held back, they end
// the process at once.
class AsyncSignalsHeld {
 public:
  AsyncSignalsHeld() {
    sigset_t set = terminatingSignals();
    for (int sig : {SIGILL, SIGSEGV, SIGBUS, SIGFPE, SIGABRT, SIGSYS, SIGTRAP}) sigdelset(&set, sig);
    pthread_sigmask(SIG_BLOCK, &set, &previous_);
  }
  ~AsyncSignalsHeld() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
  AsyncSignalsHeld(const AsyncSignalsHeld&) = delete;
  AsyncSignalsHeld& operator=(const AsyncSignalsHeld&) = delete;

 private:
  sigset_t previous_;
};

// Waits, up to two seconds, until `done` holds for the status state. Async-signal-safe.
template <typename Done>
void waitStatus(Done done) {
  const struct timespec pause = {0, 1000000};
  for (int i = 0; i < 2000 && !done(g_statusState.load()); ++i) nanosleep(&pause, nullptr);
}

// Replaces the whole file at `path` with `text` without blocking. Returns 0, or the error that
// kept the text from the file; an update a FIFO has no room or no reader for is dropped, and
// that is no error. Async-signal-safe.
int replaceFileText(const char* path, const char* text, size_t length) {
  // O_NONBLOCK: opening a FIFO without a reader fails at once instead of waiting for one, and a
  // full pipe drops the update instead of holding the run. Regular files are unaffected.
  const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK, 0666);
  if (fd < 0) return errno == ENXIO ? 0 : errno;
  int err = 0;
  while (length > 0) {
    const ssize_t n = write(fd, text, length);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN) err = errno;
      break;
    }
    if (n == 0) {
      err = EIO;
      break;
    }
    text += n;
    length -= static_cast<size_t>(n);
  }
  if (close(fd) != 0 && err == 0 && errno != EINTR) err = errno;
  return err;
}

// The running program's status file could not be written: the first time, one line on standard
// error says so and why (a host polling the file would otherwise wait for a line that never
// comes); the run goes on. Async-signal-safe.
// Made whole before the run starts (a path from the command line has no length limit, and each
// escaped byte takes four); the handler only reads it.
std::string g_unwritableText;
std::atomic<bool> g_unwritableReported{false};
static_assert(std::atomic<bool>::is_always_lock_free, "read by the signal handler");

void writeAllToStderr(const char* p, size_t length) {
  while (length > 0) {
    const ssize_t n = write(STDERR_FILENO, p, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    p += n;
    length -= static_cast<size_t>(n);
  }
}

void reportUnwritable(int err) {
  if (err == 0 || g_unwritableText.empty() || g_unwritableReported.exchange(true)) return;
  const char* reason = strerrordesc_np(err);
  if (reason == nullptr) reason = "unknown error";
  writeAllToStderr(g_unwritableText.data(), g_unwritableText.size());
  writeAllToStderr(reason, std::strlen(reason));
  writeAllToStderr("\n", 1);
}

// replaceFileText for the running program's status file, its failure reported.
void replaceRunStatusText(const char* text, size_t length) {
  reportUnwritable(replaceFileText(g_statusPath, text, length));
}

// Writes the failure text of the running program's status file unless an outcome was recorded
// before. In the signal handler (whose own signals are held back by its mask) a failure recorded
// by another thread is waited for, so that the process does not end before its line is written.
// Async-signal-safe.
void recordFailureText(const char* text, size_t length, bool inHandler) {
  uint32_t s = g_statusState.load();
  do {
    if ((s & kOutcome) != 0) {
      if (inHandler && (s & kFailed) != 0)
        waitStatus([](uint32_t v) { return (v & kFailureWritten) != 0; });
      return;
    }
  } while (!g_statusState.compare_exchange_weak(s, s | kFailed));
  waitStatus([](uint32_t v) { return (v & kWritersMask) == 0; });
  replaceRunStatusText(text, length);
  g_statusState.fetch_or(kFailureWritten);
}

// "0.00\n<prefix><reason>" with line feeds at the reason's end dropped, on the stack: the reason
// may be that memory ran out. Empty when it cannot be formatted.
size_t failureText(char* line, size_t size, const char* prefix, const std::string& reason) {
  size_t end = reason.size();
  while (end > 0 && (reason[end - 1] == '\n' || reason[end - 1] == '\r')) --end;
  const int n = std::snprintf(line, size, "0.00\n%s%.*s", prefix, static_cast<int>(end),
                              reason.data());
  if (n < 0) return 0;
  return static_cast<size_t>(n) < size ? static_cast<size_t>(n) : size - 1;
}

// At exit: a run whose outcome is not recorded was ended by a library (the OpenMP run time when it
// cannot start its threads or allocate for them, after printing its own message).
void recordUnfinishedRun() {
  if (g_statusPath == nullptr || (g_statusState.load() & kOutcome) != 0) return;
  reportRunFailure("ended by a fatal error of a library (its message is on standard error)");
}

// Replaces the whole status file with `text` without blocking (a FIFO that nobody reads is
// skipped). Refused for the running program's status file once its failure or completion is
// recorded. Async-signal-safe.
void writeStatusText(const char* path, const char* text, size_t length) {
  if (path == nullptr) return;
  if (!isRunStatus(path)) {
    replaceFileText(path, text, length);
    return;
  }
  AsyncSignalsHeld held;
  uint32_t s = g_statusState.load();
  do {
    if ((s & kOutcome) != 0) return;
  } while (!g_statusState.compare_exchange_weak(s, s + 1));
  replaceRunStatusText(text, length);
  g_statusState.fetch_sub(1);
}

}  // namespace

void updateStatus(const char* path, const char* message, double percent) {
  if (path == nullptr) return;
  if (message == nullptr) message = "";
  // Formatted on the stack: the status may report that memory ran out. A message longer than
  // the buffer is cut.
  char text[8192];
  int len;
  {
    ScopedCLocale c;
    len = std::snprintf(text, sizeof text, "%.2f\n%s", percent, message);
  }
  if (len < 0) return;
  const size_t length = static_cast<size_t>(len) < sizeof text ? static_cast<size_t>(len)
                                                                 : sizeof text - 1;
  // The whole text goes out in one write after truncation: a host polling the file sees either
  // nothing or a complete percentage line, never a partly written number.
  writeStatusText(path, text, length);
}

void setFailureStatus(const char* statusPath, const char* prefix) {
  g_statusPath = statusPath;
  g_failurePrefix = prefix;
  // Room is left for the signal's number, which the handler appends.
  const int n = std::snprintf(g_signalText, sizeof g_signalText, "0.00\n%sterminated by signal ",
                              prefix);
  g_signalTextLength =
      n < 0 ? 0 : static_cast<size_t>(n) + 4 <= sizeof g_signalText ? static_cast<size_t>(n) : 0;
  g_unwritableText =
      statusPath == nullptr
          ? std::string()
          : "Status file \"" + numeric::shown_name(statusPath) + "\" could not be written: ";
  static bool registered = false;
  if (!registered) registered = std::atexit(recordUnfinishedRun) == 0;
}

void reportRunFailure(const std::string& reason) {
  if (g_statusPath == nullptr) return;
  char line[4096];
  const size_t n = failureText(line, sizeof line, g_failurePrefix.c_str(), reason);
  AsyncSignalsHeld held;
  recordFailureText(line, n, false);
}

void reportRunCompleted(const char* message) {
  if (g_statusPath == nullptr) return;
  AsyncSignalsHeld held;
  uint32_t s = g_statusState.load();
  do {
    if ((s & kOutcome) != 0) return;
  } while (!g_statusState.compare_exchange_weak(s, (s + 1) | kCompleted));
  char text[1024];
  const int n = std::snprintf(text, sizeof text, "100.00\n%s", message);
  if (n > 0)
    replaceRunStatusText(
        text, static_cast<size_t>(n) < sizeof text ? static_cast<size_t>(n) : sizeof text - 1);
  g_statusState.fetch_sub(1);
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
  recordFailureText(text, length, true);
}
