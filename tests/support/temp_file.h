#pragma once
// RAII temporary paths for tests: the file (if any) is removed on scope exit.
#include <sys/types.h>

#include <string>

namespace testsupport {

class TempFile {
 public:
  explicit TempFile(const std::string& suffix = "");
  ~TempFile();
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  const std::string& path() const { return path_; }
  const char* c_str() const { return path_.c_str(); }

 private:
  std::string path_;
};

// A fresh empty directory, removed with its contents on scope exit.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

std::string readFileBytes(const std::string& path);
void writeFileBytes(const std::string& path, const std::string& bytes);
// The permission bits of the file a path names (links followed), 0 when there is none.
mode_t fileMode(const std::string& path);
// Makes directories of `piece` bytes under dir, each in the last, until a name of at most 250
// bytes completes a path of pathBytes; returns the deepest (dir itself when none was needed).
// Paths near the system's limit are reached so, each name within the name limit.
std::string directoriesForPath(const std::string& dir, size_t pathBytes, size_t piece);

}  // namespace testsupport
