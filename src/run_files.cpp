// Temporary outputs and the run's path check.
#include "run_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "messages.h"
#include "path_identity.h"
#include "run_signals.h"
#include "shown_name.h"
#include "status_file.h"

namespace {

// The temporary output: its directory's descriptor and its name there. The name is published
// after the descriptor and withdrawn before it, so that a signal handler reading both sees a pair.
std::atomic<int> g_pendingDir{-1};
std::atomic<const char*> g_pendingBase{nullptr};
// The temporary's device and inode, published before its name: only a name that still holds this
// file is removed.
std::atomic<uint64_t> g_pendingDev{0};
std::atomic<uint64_t> g_pendingIno{0};

void (*g_temporaryMade)(int dirFd, const char* base) = nullptr;

// An output's temporary that could not be removed, and why; empty when none.
std::string& leftTemporary() {
  static std::string note;
  return note;
}

// Whether `base` in dirFd is the file of device dev and inode ino itself (not a link to it). -1
// when the name cannot be looked at (errno set), 0 when it holds something else or nothing.
int nameHolds(int dirFd, const char* base, uint64_t dev, uint64_t ino) {
  struct stat st;
  if (fstatat(dirFd, base, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT ? 0 : -1;
  return static_cast<uint64_t>(st.st_dev) == dev && static_cast<uint64_t>(st.st_ino) == ino;
}

// Whether the system's rule for links in shared directories lets the running user follow `link`
// (owned by `owner`) on an open: a link in a sticky directory anyone may write to only when it
// belongs to the user or to the directory's owner, as another user could have put it there.
bool mayFollow(const std::string& link, uid_t owner) {
  if (owner == geteuid()) return true;
  const size_t slash = link.find_last_of('/');
  const std::string dir =
      slash == std::string::npos ? "." : slash == 0 ? "/" : link.substr(0, slash);
  struct stat d;
  if (stat(dir.c_str(), &d) != 0) return false;
  if ((d.st_mode & (S_ISVTX | S_IWOTH)) != (S_ISVTX | S_IWOTH)) return true;
  return owner == d.st_uid;
}

// Where the output stands: being written (or none), being renamed into place, in place.
enum OutputState { kWriting, kRenaming, kInPlace };
std::atomic<int> g_outputState{kWriting};

// The name a chain of links ends at, also when that name does not exist (yet): a status file
// given as a link to the output's name would otherwise become the output once it is written.
// With `refused` given, a link the system would not follow on an open (see mayFollow) ends the
// chain there and is put in *refused.
std::string finalLinkTarget(const char* path, std::string* refused = nullptr) {
  std::string current = path;
  for (int hop = 0; hop < 40; ++hop) {
    struct stat st;
    if (lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
    if (refused != nullptr && !mayFollow(current, st.st_uid)) {
      *refused = current;
      return current;
    }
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

// Why an output named through `link` is not written.
std::string foreignLink(const std::string& link) {
  return "a link of another user in a shared directory, not followed (\"" +
         numeric::shown_name(link) + "\")";
}

// True when the path names an existing file (links followed) that is not a regular file.
bool existsNotRegular(const char* path) {
  struct stat st;
  return stat(path, &st) == 0 && !S_ISREG(st.st_mode);
}

// The name a file `path` may be given without a clash: `base` followed by a dot and six random
// letters or digits.
std::string temporaryName(const std::string& base, unsigned attempt) {
  static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  uint64_t x = static_cast<uint64_t>(now.tv_nsec) ^ (static_cast<uint64_t>(now.tv_sec) << 30) ^
               (static_cast<uint64_t>(getpid()) << 20) ^ (uint64_t{attempt} * 0x9E3779B97F4A7C15u);
  std::string name = base + ".";
  for (int i = 0; i < 6; ++i) {
    x ^= x >> 33;
    x *= 0xFF51AFD7ED558CCDu;
    x ^= x >> 29;
    name += kChars[x % (sizeof kChars - 1)];
  }
  return name;
}

// The permission bits a newly created file gets: 0666 less the process's file mode mask, read
// without changing the mask (which every thread shares).
mode_t newFileMode() {
  mode_t mask = 022;
  if (FILE* f = std::fopen("/proc/self/status", "re")) {
    char line[256];
    while (std::fgets(line, sizeof line, f) != nullptr)
      if (std::strncmp(line, "Umask:", 6) == 0) mask = static_cast<mode_t>(std::strtoul(line + 6, nullptr, 8));
    std::fclose(f);
  }
  return 0666 & ~mask;
}

}  // namespace

void removePendingOutput() {
  if (const char* base = g_pendingBase.load()) {
    const int dir = g_pendingDir.load();
    if (nameHolds(dir, base, g_pendingDev.load(), g_pendingIno.load()) == 1) unlinkat(dir, base, 0);
  }
}

std::string withLeftTemporary(const std::string& reason) {
  const std::string& note = leftTemporary();
  if (note.empty()) return reason;
  size_t end = reason.size();
  while (end > 0 && reason[end - 1] == '\n') --end;
  return reason.substr(0, end) + "; " + note + reason.substr(end);
}

int failRun(const std::string& reason, bool print) {
  const std::string line = withLeftTemporary(reason);
  if (print || line != reason) corvane::printLine(line);
  reportRunFailure(line);
  return 1;
}

void setTemporaryMadeHook(void (*hook)(int dirFd, const char* base)) { g_temporaryMade = hook; }

void endRunOnSignal(int sig) {
  if (g_outputState.load() != kWriting) {
    // A fault would come back at once on returning: it ends the process as it would have.
    if (sig == SIGSEGV || sig == SIGBUS || sig == SIGFPE || sig == SIGILL || sig == SIGABRT ||
        sig == SIGSYS || sig == SIGTRAP)
      signal(sig, SIG_DFL);
    return;
  }
  removePendingOutput();
  reportSignalFailure(sig);
  _exit(1);
}

PendingOutput::~PendingOutput() {
  if (created_ && !committed_) {
    g_pendingBase.store(nullptr);
    // A file put in the temporary's place is someone else's, and stays; a temporary that stays
    // although it should go is named in the run's failure.
    int held = nameHolds(dirFd_, base_.c_str(), dev_, ino_);
    if (held == 1 && unlinkat(dirFd_, base_.c_str(), 0) != 0 && errno != ENOENT) held = -1;
    if (held == -1)
      leftTemporary() = "temporary file \"" + numeric::shown_name(shown_) +
                        "\" could not be removed: " + std::strerror(errno);
  }
  if (fd_ >= 0) close(fd_);
  if (dirFd_ >= 0) {
    g_pendingDir.store(-1);
    close(dirFd_);
  }
}

bool PendingOutput::fail(int err) {
  failure_ = std::strerror(err);
  errno = err;
  return false;
}

bool PendingOutput::replaced(const char* what) {
  failure_ = "its temporary file \"" + numeric::shown_name(shown_) + "\" was replaced " + what;
  errno = EEXIST;
  return false;
}

bool PendingOutput::holdsOwnFile() {
  const int held = nameHolds(dirFd_, base_.c_str(), dev_, ino_);
  return held == 1 || (held == 0 ? replaced("while the output was written") : fail(errno));
}

bool PendingOutput::create(int* fdOut) {
  // A new output is being written: an earlier one put in place by this process no longer makes a
  // signal harmless.
  g_outputState.store(kWriting);
  // Any way out through exit (a fatal error of a library) takes the unfinished output along.
  static const bool removedAtExit = std::atexit(removePendingOutput) == 0;
  (void)removedAtExit;
  failure_.clear();
  std::string refused;
  target_ = finalLinkTarget(finalName_.c_str(), &refused);
  if (!refused.empty()) {
    failure_ = foreignLink(refused);
    errno = EACCES;
    return false;
  }
  // A device, a FIFO or a socket under the final name is never replaced by the rename: a caller
  // that names /dev/null or a pipe gets a refusal, not a regular file in its place. Nor is a link
  // whose chain does not end.
  struct stat st;
  if (lstat(target_.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) return fail(S_ISLNK(st.st_mode) ? ELOOP : EEXIST);
  } else if (errno != ENOENT) {
    return fail(errno);
  }
  const size_t slash = target_.find_last_of('/');
  const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : target_.substr(0, slash);
  const std::string base = slash == std::string::npos ? target_ : target_.substr(slash + 1);
  // Held open for the life of the output: the temporary goes through it even when the directory
  // has been moved or renamed meanwhile.
  dirFd_ = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd_ < 0) return fail(errno);
  // The signals that remove the file are held back on this thread while it is made, so that none
  // comes after the file exists and before its name is published.
  const sigset_t handled = terminatingSignals();
  sigset_t previous;
  pthread_sigmask(SIG_BLOCK, &handled, &previous);
  // "<name>.XXXXXX" must itself be a name the directory takes: a final name within 7 bytes of the
  // limit gets a temporary of a shortened stem (two such names may share a stem; the random
  // letters and the exclusive creation keep their temporaries apart).
  const long nameMax = fpathconf(dirFd_, _PC_NAME_MAX);
  const size_t stemMax = static_cast<size_t>(nameMax > 7 ? nameMax : NAME_MAX) - 7;
  const std::string stem = base.size() > stemMax ? base.substr(0, stemMax) : base;
  int fd = -1;
  int err = 0;
  for (unsigned attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    base_ = temporaryName(stem, attempt);
    fd = openat(dirFd_, base_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    err = errno;
    if (fd < 0 && err != EEXIST) break;
  }
  struct stat own;
  if (fd >= 0 && fstat(fd, &own) != 0) {
    err = errno;
    unlinkat(dirFd_, base_.c_str(), 0);
    close(fd);
    fd = -1;
  }
  if (fd >= 0) {
    dev_ = static_cast<uint64_t>(own.st_dev);
    ino_ = static_cast<uint64_t>(own.st_ino);
    g_pendingDev.store(dev_);
    g_pendingIno.store(ino_);
    g_pendingDir.store(dirFd_);
    g_pendingBase.store(base_.c_str());
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (fd < 0) return fail(err);
  fd_ = fd;
  created_ = true;
  shown_ = (slash == std::string::npos ? std::string() : target_.substr(0, slash + 1)) + base_;
  // Reopened by name through the held directory: the full path of a final name near the path
  // limit plus the 7 bytes of the suffix may be longer than any path the system takes.
  const std::string held = "/proc/self/fd/" + std::to_string(dirFd_);
  struct stat heldSt, dirSt;
  if (stat(held.c_str(), &heldSt) == 0 && fstat(dirFd_, &dirSt) == 0 &&
      heldSt.st_dev == dirSt.st_dev && heldSt.st_ino == dirSt.st_ino)
    name_ = held + "/" + base_;
  else
    name_ = shown_;
  if (g_temporaryMade != nullptr) g_temporaryMade(dirFd_, base_.c_str());
  if (fdOut != nullptr) {
    *fdOut = fcntl(fd_, F_DUPFD_CLOEXEC, 0);
    if (*fdOut < 0) return fail(errno);
  }
  return true;
}

bool PendingOutput::commit() {
  failure_.clear();
  if (!holdsOwnFile()) return false;
  // Looked at again: the name may have been taken by a special file while the output was written,
  // and an earlier file's mode is the one it has now.
  struct stat st;
  const bool earlier = stat(target_.c_str(), &st) == 0;
  if (earlier && !S_ISREG(st.st_mode)) return fail(EEXIST);
  mode_t mode = newFileMode();
  if (earlier) {
    // Owner and group first: changing them may clear the set-id bits that the mode then restores.
    // Where the process may not give the file away, the group alone may still be kept.
    if (fchown(fd_, st.st_uid, st.st_gid) != 0)
      (void)fchown(fd_, static_cast<uid_t>(-1), st.st_gid);
    mode = st.st_mode & 07777;
  }
  if (fchmod(fd_, mode) != 0) return fail(errno);
  if (!holdsOwnFile()) return false;
  // From here a signal no longer fails the run: the rename either puts the file in place, and the
  // run is complete, or fails, and the run reports that itself.
  g_outputState.store(kRenaming);
  if (renameat(dirFd_, base_.c_str(), AT_FDCWD, target_.c_str()) != 0) {
    const int err = errno;
    g_outputState.store(kWriting);
    return fail(err);
  }
  committed_ = true;
  g_pendingBase.store(nullptr);
  // The rename moves what the name holds at that moment: a file put there since the look above has
  // taken the final name, which then holds no output of this run.
  struct stat now;
  if (lstat(target_.c_str(), &now) != 0 || static_cast<uint64_t>(now.st_dev) != dev_ ||
      static_cast<uint64_t>(now.st_ino) != ino_) {
    g_outputState.store(kWriting);
    return replaced("as the output was put in place");
  }
  g_outputState.store(kInPlace);
  close(fd_);
  fd_ = -1;
  return true;
}

std::string refuseSpecialFiles(std::initializer_list<RunFile> inputs,
                               std::initializer_list<RunFile> outputs) {
  for (const RunFile& f : inputs)
    if (f.path != nullptr && existsNotRegular(f.path))
      return capitalised(f.role) + " is not a regular file (\"" + numeric::shown_name(f.path) +
             "\")";
  for (const RunFile& f : outputs) {
    if (f.path == nullptr) continue;
    std::string refused;
    finalLinkTarget(f.path, &refused);
    if (!refused.empty()) return capitalised(f.role) + " is " + foreignLink(refused);
    if (existsNotRegular(f.path))
      return capitalised(f.role) + " is not a regular file and is not replaced (\"" +
             numeric::shown_name(f.path) + "\")";
  }
  return std::string();
}

std::string refuseStatusPath(const char* statusPath, std::initializer_list<RunFile> files) {
  if (statusPath == nullptr) return std::string();
  const std::string target = finalLinkTarget(statusPath);
  for (const RunFile& f : files) {
    if (f.path == nullptr) continue;
    if (sameFile(statusPath, f.path) || sameFile(target.c_str(), f.path))
      return std::string("Status file is the ") + f.role + " (\"" +
             numeric::shown_name(statusPath) + "\")";
  }
  return std::string();
}
