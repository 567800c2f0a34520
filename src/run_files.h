#pragma once
// The files a run of either program writes: its output, made under a temporary name and put in
// place only when complete, and the check of the run's paths before anything is written.
#include <cstdint>
#include <initializer_list>
#include <string>

// Removes the temporary file the running output is written to, if any, through its directory's
// descriptor (so also when the directory has been moved). Async-signal-safe.
void removePendingOutput();

// What the signal handler of either program does with signal `sig`. Until the output is being put
// in place, the run fails: the temporary output goes, the status file gets the failure line
// ("terminated by signal 15") and the process ends with status 1. From the rename on, the run is
// complete (or its rename fails and the run says so itself): the handler returns and the run ends
// as it would have, its status file and exit status agreeing with the file on disk. Async-signal-
// safe.
void endRunOnSignal(int sig);

// An output written under a temporary name in its own directory and renamed into place only once
// it is complete: a failed or interrupted run leaves no partial file and an earlier file of that
// name untouched, and two runs writing one name each put a whole file there (the later rename
// wins) instead of interleaving their data in one file. A name that is a symbolic link names the
// file the link ends at: that file is replaced (the temporary written beside it) and the link
// stays; a link in a sticky directory anyone may write to is followed only as the system follows
// one on an open, where it is the running user's or the directory owner's. A replaced file keeps
// its permission bits, and its owner and group where the process may set them; a new one gets
// those of any new file. One at a time per process.
//
// Once made, the temporary is the file this output works on and no other: it is written, given
// its mode and owner through the descriptor created with it, and put in place only while its name
// still holds it. A directory others may write to can have that name replaced (by a link to some
// other file, say); the output then fails and nothing reaches the file put there.
class PendingOutput {
 public:
  explicit PendingOutput(const std::string& finalName) : finalName_(finalName) {}
  ~PendingOutput();
  PendingOutput(const PendingOutput&) = delete;
  PendingOutput& operator=(const PendingOutput&) = delete;

  // Creates the temporary file, readable by its owner alone until it is put in place; false with
  // errno set and failure() saying why when it cannot be made. With `fd` given, a descriptor of
  // the file is handed over for the caller to close. A final name within 7 bytes of the longest
  // name the directory takes gets a temporary of a shortened stem.
  bool create(int* fd = nullptr);
  // The temporary's own descriptor, open until the output is put in place or gone; not to be
  // closed by the caller.
  int descriptor() const { return fd_; }
  // A path of the temporary file, for reopening it by name.
  const char* name() const { return name_.c_str(); }
  // Puts the complete file in place under its final name; false with errno set and failure()
  // saying why on failure.
  bool commit();
  // Why the last create() or commit() failed, as a user reads it.
  const std::string& failure() const { return failure_; }

 private:
  bool fail(int err);
  bool replaced(const char* what);
  // Whether the temporary's name still holds its file; false after fail() or replaced() if not.
  bool holdsOwnFile();

  std::string finalName_;
  std::string target_;  // finalName_ with its links followed
  std::string name_;    // a path of the temporary file, through dirFd_ where the system allows
  std::string base_;    // its name within dirFd_
  std::string shown_;   // its path as the user named the directory, for messages
  std::string failure_;
  int dirFd_ = -1;      // the directory both are in, held open
  int fd_ = -1;         // the temporary file
  uint64_t dev_ = 0;    // its device and inode
  uint64_t ino_ = 0;
  bool created_ = false;
  bool committed_ = false;
};

// The line of a failed run with, where an output's temporary file could not be removed, that file
// and the reason added (before any line feed at its end).
std::string withLeftTemporary(const std::string& reason);

// Ends a failed run of either program: `reason`, printed already or now, is recorded in the status
// file, with an output's temporary left behind named in it (and printed then too). The run's exit
// status, 1.
int failRun(const std::string& reason, bool print);

// For tests: called once a temporary has been made, with its directory's descriptor and its name
// there (a test may replace it, as another user sharing the directory could).
void setTemporaryMadeHook(void (*hook)(int dirFd, const char* base));

// A file of the run and what it is to the user ("input file", "map file", "output file").
struct RunFile {
  const char* role;
  const char* path;  // null: none, skipped
};

// The paths of a run, checked before anything is read or written. Each returns the line that
// refuses the run, or an empty string; null paths are skipped.
//
// An existing input that is not a regular file is refused (a FIFO would hold the run in its
// open, a device has no end), and so is an existing output that is not one (a FIFO, a device, a
// socket, a link to one): it is never replaced. So is an output named through a link the system
// would not follow on an open: one in a sticky directory anyone may write to, belonging neither to
// the running user nor to the directory's owner (the link is named).
std::string refuseSpecialFiles(std::initializer_list<RunFile> inputs,
                               std::initializer_list<RunFile> outputs);
// The status file is rewritten again and again while a run goes on: it may not be one of the
// run's files, by name, another spelling, a link, or a link whose target does not exist yet
// ("Status file is the <role> ("<path>")").
std::string refuseStatusPath(const char* statusPath, std::initializer_list<RunFile> files);
