// The run's output and status file: an output named through a link replaces the file the link
// names (but not through another user's link in a shared sticky directory), a replaced file keeps
// its mode, a temporary replaced meanwhile fails the output without touching what was put there, a
// temporary goes even when its directory has moved and is named when it cannot go, a signal after
// the rename lets the run complete, and the status file's failure line is its last content. Each
// case that sets the process's run state runs in a child of its own.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "failure_run.h"
#include "run_files.h"
#include "run_signals.h"
#include "status_file.h"
#include "temp_file.h"

namespace {

using testsupport::readFileBytes;
using testsupport::TempDir;
using testsupport::writeFileBytes;

// Runs `body` in a forked child and returns its exit status (-1 when it did not exit); the child
// exits with what body returns.
int inChild(const std::function<int()>& body) {
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) _exit(body());
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Writes `text` as a complete output named `name`.
bool writeOutput(const std::string& name, const std::string& text) {
  PendingOutput out(name);
  int fd = -1;
  if (!out.create(&fd)) return false;
  const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  return close(fd) == 0 && written && out.commit();
}

// An output name that is a link (to a file beside it, in another directory, or by a relative
// path through a chain of two links) updates the file the link ends at, and every link stays.
TEST(PendingOutputTest, LinkedNameUpdatesItsTargetAndKeepsTheLink) {
  struct Case {
    const char* name;
    const char* target;  // relative to the directory, where the earlier file is
    std::vector<std::pair<const char*, const char*>> links;  // link name -> what it holds
  };
  const Case cases[] = {
      {"link beside its file", "real.zq", {{"out.zq", "real.zq"}}},
      {"link into another directory", "other/real.zq", {{"out.zq", "@/other/real.zq"}}},
      {"chain of links", "other/real.zq", {{"out.zq", "mid.zq"}, {"mid.zq", "other/real.zq"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    ASSERT_EQ(mkdir((dir.path() + "/other").c_str(), 0755), 0);
    const std::string target = dir.path() + "/" + c.target;
    writeFileBytes(target, "earlier\n");
    for (const auto& l : c.links) {
      std::string to = l.second;
      if (to[0] == '@') to = dir.path() + to.substr(1);
      ASSERT_EQ(symlink(to.c_str(), (dir.path() + "/" + l.first).c_str()), 0);
    }
    ASSERT_TRUE(writeOutput(dir.path() + "/out.zq", "new output\n"));
    EXPECT_EQ(readFileBytes(target), "new output\n");
    for (const auto& l : c.links)
      EXPECT_EQ(testsupport::fileType(dir.path() + "/" + l.first), S_IFLNK) << l.first;
    // Nothing else: no temporary beside the link or the target.
    EXPECT_EQ(testsupport::dirEntries(dir.path() + "/other").size(),
              std::string(c.target).rfind("other/", 0) == 0 ? 1u : 0u);
  }
}

// A replaced file keeps its permission bits (a private 0600 file stays private); a new one gets
// those of any new file.
TEST(PendingOutputTest, ReplacedFileKeepsItsMode) {
  TempDir dir;
  for (const mode_t mode : {mode_t{0600}, mode_t{0640}, mode_t{0444}, mode_t{0755}}) {
    SCOPED_TRACE(mode);
    const std::string out = dir.path() + "/out.zq";
    writeFileBytes(out, "earlier\n");
    ASSERT_EQ(chmod(out.c_str(), mode), 0);
    ASSERT_TRUE(writeOutput(out, "new\n"));
    EXPECT_EQ(readFileBytes(out), "new\n");
    EXPECT_EQ(testsupport::fileMode(out), mode);
    unlink(out.c_str());
  }
  const mode_t mask = umask(022);
  const std::string fresh = dir.path() + "/fresh.zq";
  ASSERT_TRUE(writeOutput(fresh, "new\n"));
  EXPECT_EQ(testsupport::fileMode(fresh), mode_t{0644});
  umask(mask);
}

// The temporary replaced, after it was made and before the output is put in place, by what
// another user who may write to the directory could put there: a link to some other file (a
// private one, of mode 0600), a hard link to it, or a file of the same content. Writing and
// committing go on through the descriptor made: the output fails saying so, the other file keeps
// its bytes and its mode, and the earlier output stays as it was.
TEST(PendingOutputTest, TemporaryReplacedMeanwhileFailsAndTouchesNothingElse) {
  struct Case {
    const char* name;
    int (*replace)(const char* victim, const char* temporary);
  };
  const Case cases[] = {
      {"link to another file", [](const char* v, const char* t) { return symlink(v, t); }},
      {"hard link to another file", [](const char* v, const char* t) { return link(v, t); }},
      {"another file of the same bytes",
       [](const char*, const char* t) {
         const int fd = open(t, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
         return fd >= 0 && close(fd) == 0 ? 0 : -1;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string out = dir.path() + "/out.zq", victim = dir.path() + "/private.txt";
    writeFileBytes(out, "earlier\n");
    ASSERT_EQ(chmod(out.c_str(), 0644), 0);
    writeFileBytes(victim, "someone else's\n");
    ASSERT_EQ(chmod(victim.c_str(), 0600), 0);
    {
      PendingOutput pending(out);
      int fd = -1;
      ASSERT_TRUE(pending.create(&fd)) << std::strerror(errno);
      ASSERT_EQ(unlink(pending.name()), 0);
      ASSERT_EQ(c.replace(victim.c_str(), pending.name()), 0) << std::strerror(errno);
      EXPECT_EQ(write(fd, "new\n", 4), 4);
      EXPECT_EQ(close(fd), 0);
      EXPECT_EQ(write(pending.descriptor(), "more\n", 5), 5);
      EXPECT_FALSE(pending.commit());
      EXPECT_NE(pending.failure().find("was replaced"), std::string::npos) << pending.failure();
    }
    EXPECT_EQ(readFileBytes(victim), "someone else's\n");
    EXPECT_EQ(testsupport::fileMode(victim), mode_t{0600});
    EXPECT_EQ(readFileBytes(out), "earlier\n");
    EXPECT_EQ(testsupport::fileType(out), S_IFREG);
    EXPECT_EQ(testsupport::fileMode(out), mode_t{0644});
  }
}

// An output named through a link in a sticky directory anyone may write to (as the system's
// temporary directory is) is followed only where the system would follow it on an open: the link
// is the running user's or the directory owner's. Another user's link there is refused before
// anything is made, naming the link, also at the end of a chain of links; elsewhere links are
// followed. Making another user's link needs the superuser: skipped otherwise.
TEST(PendingOutputTest, AnotherUsersLinkInASharedStickyDirectoryIsRefused) {
  const uid_t other = 65534;
  struct Case {
    const char* name;
    mode_t dirMode;
    bool dirOwnedByOther;
    bool linkOwnedByOther;
    bool viaOwnLink;  // the output name is the user's own link to the other user's link
    bool refused;
  };
  const Case cases[] = {
      {"another user's link, sticky shared directory", 01777, false, true, false, true},
      {"the same reached through one's own link", 01777, false, true, true, true},
      {"the directory owner's link", 01777, true, true, false, false},
      {"one's own link", 01777, false, false, false, false},
      {"another user's link, directory not sticky", 0777, false, true, false, false},
      {"another user's link, sticky but not shared", 01755, false, true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string shared = dir.path() + "/shared", target = dir.path() + "/target.zq";
    ASSERT_EQ(mkdir(shared.c_str(), 0755), 0);
    writeFileBytes(target, "earlier\n");
    const std::string link = shared + "/out.zq";
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    if (c.linkOwnedByOther && lchown(link.c_str(), other, static_cast<gid_t>(-1)) != 0)
      GTEST_SKIP() << "cannot give a link to another user: " << std::strerror(errno);
    if (c.dirOwnedByOther) {
      ASSERT_EQ(chown(shared.c_str(), other, static_cast<gid_t>(-1)), 0);
    }
    ASSERT_EQ(chmod(shared.c_str(), c.dirMode), 0);
    std::string name = link;
    if (c.viaOwnLink) {
      name = dir.path() + "/mine.zq";
      ASSERT_EQ(symlink(link.c_str(), name.c_str()), 0);
    }
    const std::string refusal = refuseSpecialFiles({}, {{"output file", name.c_str()}});
    const bool written = writeOutput(name, "new\n");
    if (c.refused) {
      EXPECT_EQ(refusal, "Output file is a link of another user in a shared directory, not "
                         "followed (\"" + link + "\")");
      EXPECT_FALSE(written);
      PendingOutput pending(name);
      EXPECT_FALSE(pending.create());
      EXPECT_EQ(errno, EACCES);
      EXPECT_NE(pending.failure().find("\"" + link + "\""), std::string::npos) << pending.failure();
      EXPECT_EQ(readFileBytes(target), "earlier\n");
    } else {
      EXPECT_EQ(refusal, "");
      EXPECT_TRUE(written);
      EXPECT_EQ(readFileBytes(target), "new\n");
    }
    EXPECT_EQ(testsupport::fileType(link), S_IFLNK);
    EXPECT_EQ(testsupport::dirEntries(shared).size(), 1u) << "something was made beside the link";
    EXPECT_EQ(testsupport::dirEntries(dir.path()).size(), c.viaOwnLink ? 3u : 2u);
  }
}

// The output's directory moved while the output was written: the temporary goes all the same
// (through the directory kept open), the run fails, and the moved directory holds what it held.
TEST(PendingOutputTest, TemporaryGoesWhenItsDirectoryHasMoved) {
  TempDir dir;
  ASSERT_EQ(mkdir((dir.path() + "/a").c_str(), 0755), 0);
  writeFileBytes(dir.path() + "/a/out.zq", "earlier\n");
  {
    PendingOutput out(dir.path() + "/a/out.zq");
    ASSERT_TRUE(out.create());
    ASSERT_EQ(rename((dir.path() + "/a").c_str(), (dir.path() + "/b").c_str()), 0);
    EXPECT_FALSE(out.commit());
  }
  const auto left = testsupport::dirEntries(dir.path() + "/b");
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].first, "out.zq");
  EXPECT_EQ(readFileBytes(dir.path() + "/b/out.zq"), "earlier\n");
}

// A temporary that cannot be removed (its directory made read-only while the output was written)
// is named, with the reason, in the run's failure line, before the line feed that ends it. As the
// superuser may remove it all the same, the output is made by another user then.
TEST(PendingOutputTest, TemporaryThatCannotBeRemovedIsNamed) {
  TempDir dir;
  const std::string work = dir.path() + "/work", said = dir.path() + "/said.txt";
  ASSERT_EQ(mkdir(work.c_str(), 0755), 0);
  const uid_t other = 65534;
  if (geteuid() == 0) {
    ASSERT_EQ(chown(work.c_str(), other, other), 0);
    ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
  }
  const int code = inChild([&] {
    if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(other) != 0 || setuid(other) != 0))
      return 2;
    std::string line;
    {
      PendingOutput pending(work + "/out.zq");
      if (!pending.create() || chmod(work.c_str(), 0555) != 0) return 3;
      if (withLeftTemporary("could not write plane\n") != "could not write plane\n") return 4;
    }
    line = withLeftTemporary("could not write plane\n");
    chmod(work.c_str(), 0755);
    // The parent reads what was said beside the directory the child may not write to now.
    const int fd = open(said.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    return fd >= 0 && write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size()) &&
                   close(fd) == 0
               ? 0
               : 5;
  });
  ASSERT_EQ(code, 0);
  const auto left = testsupport::dirEntries(work);
  ASSERT_EQ(left.size(), 1u);
  const std::string temporary = work + "/" + left[0].first;
  EXPECT_EQ(left[0].first.rfind("out.zq.", 0), 0u) << left[0].first;
  EXPECT_EQ(readFileBytes(said), "could not write plane; temporary file \"" + temporary +
                                     "\" could not be removed: Permission denied\n");
}

// Final names up to the longest name (255 bytes) and path (4095 bytes) the system takes, whose
// "<name>.XXXXXX" would be longer than either: the temporary is made (of a shortened stem), can be
// reopened through name(), and is put in place under the final name.
TEST(PendingOutputTest, NamesAtTheSystemsLimitsAreWritten) {
  struct Case {
    const char* name;
    size_t nameBytes;  // 0: the path fills pathBytes
    size_t pathBytes;
  };
  const Case cases[] = {{"name of 249 bytes", 249, 0},
                        {"name of 255 bytes", 255, 0},
                        {"path of 4095 bytes", 0, 4095}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::string parent = dir.path();
    size_t nameBytes = c.nameBytes;
    if (c.pathBytes != 0) {
      parent = testsupport::directoriesForPath(parent, c.pathBytes, 250);
      nameBytes = c.pathBytes - parent.size() - 1;
    }
    const std::string name = parent + "/" + std::string(nameBytes - 3, 'm') + ".zq";
    writeFileBytes(name, "earlier\n");
    {
      PendingOutput out(name);
      ASSERT_TRUE(out.create()) << std::strerror(errno);
      const int fd = open(out.name(), O_WRONLY | O_CLOEXEC);
      ASSERT_GE(fd, 0) << std::strerror(errno);
      EXPECT_EQ(write(fd, "new\n", 4), 4);
      EXPECT_EQ(close(fd), 0);
      EXPECT_EQ(readFileBytes(name), "earlier\n");
      EXPECT_EQ(testsupport::dirEntries(parent).size(), 2u);
      ASSERT_TRUE(out.commit()) << std::strerror(errno);
    }
    EXPECT_EQ(readFileBytes(name), "new\n");
    EXPECT_EQ(testsupport::dirEntries(parent).size(), 1u);
  }
}

// A signal before the rename fails the run (exit 1, failure line, the earlier file kept); one
// after it lets the run complete (exit 0, "Completed", the new file). Either way the status file
// and the exit status agree with the disk.
TEST(RunSignals, SignalAfterTheRenameLetsTheRunComplete) {
  struct Case {
    bool afterRename;
    int exitStatus;
    const char* status;
    const char* output;
  };
  const Case cases[] = {
      {false, 1, "0.00\nAlignment failed: terminated by signal 15", "earlier\n"},
      {true, 0, "100.00\nAlignment Completed", "new\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.afterRename ? "after the rename" : "before the rename");
    TempDir dir;
    const std::string out = dir.path() + "/out.zq", status = dir.path() + "/status.txt";
    writeFileBytes(out, "earlier\n");
    const int code = inChild([&] {
      setFailureStatus(status.c_str(), "Alignment failed: ");
      installTerminationHandler([](int sig) { endRunOnSignal(sig); });
      updateStatus(status.c_str(), "Alignment Started", 0.0);
      PendingOutput pending(out);
      int fd = -1;
      if (!pending.create(&fd) || write(fd, "new\n", 4) != 4 || close(fd) != 0) return 2;
      if (!c.afterRename) raise(SIGTERM);
      if (!pending.commit()) return 3;
      raise(SIGTERM);
      reportRunCompleted("Alignment Completed");
      return 0;
    });
    EXPECT_EQ(code, c.exitStatus);
    EXPECT_EQ(readFileBytes(status), c.status);
    EXPECT_EQ(readFileBytes(out), c.output);
    EXPECT_EQ(testsupport::dirEntries(dir.path()).size(), 2u) << "a temporary was left";
  }
}

// Once a failure is recorded, nothing else reaches the status file: not the progress of other
// threads still at work, not a second failure, not the completion. Its first failure line is its
// last content.
TEST(RunStatus, FailureLineIsWrittenOnceAndLast) {
  TempDir dir;
  const std::string status = dir.path() + "/status.txt";
  struct Case {
    const char* name;
    std::function<void()> fail;
    const char* line;
  };
  const Case cases[] = {
      {"run failure", [] { reportRunFailure("could not write plane\n"); },
       "0.00\nAlignment failed: could not write plane"},
      {"signal", [] { raise(SIGTERM); }, "0.00\nAlignment failed: terminated by signal 15"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    unlink(status.c_str());
    const int code = inChild([&] {
      setFailureStatus(status.c_str(), "Alignment failed: ");
      installTerminationHandler([](int sig) { endRunOnSignal(sig); });
      std::atomic<bool> stop{false};
      std::vector<std::thread> progress;
      for (int k = 0; k < 4; ++k)
        progress.emplace_back([&, k] {
          for (int i = 0; !stop.load(); ++i)
            updateStatus(status.c_str(), ("Wavelength: " + std::to_string(k) + " Z: " +
                                          std::to_string(i)).c_str(),
                         50.0);
        });
      usleep(20000);
      c.fail();
      usleep(20000);  // the other threads go on
      reportRunFailure("a second failure");
      reportRunCompleted("Alignment Completed");
      stop = true;
      for (std::thread& t : progress) t.join();
      return 1;
    });
    EXPECT_EQ(code, 1);
    EXPECT_EQ(readFileBytes(status), c.line);
  }
}

std::string repeated(const std::string& piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// The running program's status file cannot be written: standard error says so once, with the
// reason, however many updates fail; the completion (or the failure line) is still attempted.
TEST(RunStatus, UnwritableStatusFileIsReportedOnce) {
  TempDir dir;
  struct Case {
    const char* name;
    std::string status;
    const char* reason;
    std::function<void()> end;
  };
  const Case cases[] = {
      {"missing directory, completed", dir.path() + "/missing/status.txt",
       "No such file or directory", [] { reportRunCompleted("Alignment Completed"); }},
      {"missing directory, signal", dir.path() + "/missing/status.txt", "No such file or directory",
       [] { raise(SIGTERM); }},
      {"full file system, failed", "/dev/full", "No space left on device",
       [] { reportRunFailure("could not write plane"); }},
      // Longer than any path the system takes, and than any fixed room for its report.
      {"path of 18,000 bytes, failed", dir.path() + repeated("/d", 9000) + "/status.txt",
       "File name too long", [] { reportRunFailure("could not write plane"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.status[0] == '/' && c.status.rfind(dir.path(), 0) != 0 &&
        access(c.status.c_str(), W_OK) != 0) {
      ADD_FAILURE() << c.status << " missing";
      continue;
    }
    const std::string err = dir.path() + "/err.txt";
    inChild([&] {
      const int fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (fd < 0 || dup2(fd, STDERR_FILENO) < 0) return 2;
      setFailureStatus(c.status.c_str(), "Alignment failed: ");
      installTerminationHandler([](int sig) { endRunOnSignal(sig); });
      for (int i = 0; i < 5; ++i) updateStatus(c.status.c_str(), "Alignment Started", 10.0 * i);
      c.end();
      return 0;
    });
    EXPECT_EQ(readFileBytes(err),
              "Status file \"" + c.status + "\" could not be written: " + c.reason + "\n");
  }
}

}  // namespace
