/*
 * Checks that a failed program run changed nothing it should not have. snapshotDir records a
 * directory's regular files and links before a run, and expectFailedRun compares it afterwards,
 * allowing only a new status file that does not claim completion. expectFailingRow wraps both
 * around runProgramLimited for one table row, then checks the printed message and the status file.
 * The other helpers damage input files and clear the directory between rows; the checks report
 * through gtest, so they must run inside a test.
 */
#include "failure_run.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "temp_file.h"

namespace testsupport {

std::vector<std::pair<std::string, unsigned>> dirEntries(const std::string& dir) {
  std::vector<std::pair<std::string, unsigned>> entries;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return entries;
  while (const dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    // Through the directory: an entry's whole path may be longer than any path the system takes.
    struct stat st;
    // A failed stat gives type 0 and the entry is dropped, so an entry removed between readdir and
    // fstatat does not appear.
    const unsigned type = fstatat(dirfd(d), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0
                              ? static_cast<unsigned>(st.st_mode & S_IFMT)
                              : 0u;
    if (type != 0u) entries.emplace_back(name, type);
  }
  closedir(d);
  return entries;
}

std::map<std::string, std::string> snapshotDir(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (const auto& e : dirEntries(dir)) {
    // Only regular files and links enter the snapshot, and a link's target is not read, so links
    // are compared by name alone.
    if (e.second == S_IFREG) files[e.first] = readFileBytes(dir + "/" + e.first);
    if (e.second == S_IFLNK) files[e.first] = "<link>";
  }
  return files;
}

void patchInt32(const std::string& path, long offset, int value) {
  const int fd = open(path.c_str(), O_WRONLY);
  // ASSERT_ returns only from this function, so the calling test keeps running after a failure
  // here.
  ASSERT_GE(fd, 0) << path;
  // The int is written in host byte order.
  ASSERT_EQ(pwrite(fd, &value, sizeof value, offset), static_cast<ssize_t>(sizeof value));
  close(fd);
}

void truncateFile(const std::string& path, long size) {
  ASSERT_EQ(truncate(path.c_str(), size), 0) << path;
}

void expectFailedRun(const RunResult& r, const std::string& completed, const std::string& dir,
                     const std::map<std::string, std::string>& before,
                     const std::string& statusName) {
  EXPECT_FALSE(r.timedOut) << "the run hung";
  EXPECT_EQ(r.termSignal, 0);
  EXPECT_EQ(r.exitStatus, 1) << r.out << r.err;
  EXPECT_EQ(r.out.find(completed), std::string::npos) << r.out;
  std::map<std::string, std::string> after = snapshotDir(dir);
  const auto status = after.find(statusName);
  // The status file is exempt only when it is new; one that existed before must stay byte for byte
  // like any other file.
  if (status != after.end() && before.count(statusName) == 0) {
    EXPECT_EQ(status->second.find("Completed"), std::string::npos) << status->second;
    after.erase(status);
  }
  for (const auto& f : before) {
    const auto a = after.find(f.first);
    if (a == after.end()) {
      ADD_FAILURE() << f.first << " is gone";
      continue;
    }
    EXPECT_TRUE(a->second == f.second) << f.first << " was changed";
  }
  // Every name present after the run must have been there before, which catches new outputs and
  // leftover temporary files.
  for (const auto& a : after) EXPECT_EQ(before.count(a.first), 1u) << a.first << " was left behind";
  EXPECT_LT(r.maxRssKiB, 1024L * 1024L) << "peak memory (KiB)";
}

void emptyDir(const std::string& dir) {
  for (const auto& e : dirEntries(dir))
    if (e.second != S_IFDIR) unlink((dir + "/" + e.first).c_str());
}

bool limitsUsable(const RunLimits& limits) {
  const long long kGiB = 1024LL * 1024 * 1024;
  // A negative limit (none) or one of 2 GiB or more is usable anywhere; a smaller limit needs
  // addressSpaceLimitsWork.
  return limits.addressSpaceBytes < 0 || limits.addressSpaceBytes >= 2 * kGiB ||
         addressSpaceLimitsWork();
}

void expectFailingRow(const std::string& program, const std::vector<std::string>& args,
                      const RunLimits& limits, const std::vector<std::string>& env,
                      const std::vector<const char*>& messages, const std::string& completed,
                      const std::string& dir, const std::string& statusName,
                      const std::string& failed) {
  const auto before = snapshotDir(dir);
  const bool statusBefore = before.count(statusName) != 0;
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  const RunResult r = runProgramLimited(argv, limits, "", env);
  expectFailedRun(r, completed, dir, before, statusName);
  bool said = false;
  for (const char* m : messages)
    said = said || r.out.find(m) != std::string::npos || r.err.find(m) != std::string::npos;
  EXPECT_TRUE(said) << "--- out ---\n" << r.out << "--- err ---\n" << r.err.substr(0, 2000);
  const std::string statusPath = dir + "/" + statusName;
  if (failed.empty()) {
    if (!statusBefore) {
      EXPECT_EQ(fileType(statusPath), 0u) << "status file written";
    }
    return;
  }
  const std::string status = readFileBytes(statusPath);
  // rfind from position 0 tests only for a prefix: the file must begin with "0.00", a newline and
  // the failure text, as in "0.00\nAlignment failed: ...".
  EXPECT_EQ(status.rfind("0.00\n" + failed, 0), 0u) << status;
  bool recorded = false;
  for (const char* m : messages) recorded = recorded || status.find(m) != std::string::npos;
  EXPECT_TRUE(recorded) << status;
}

unsigned fileType(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 ? static_cast<unsigned>(st.st_mode & S_IFMT) : 0u;
}

}  // namespace testsupport
