/*
 * Hands out temporary paths under TMPDIR, or under /tmp when TMPDIR is unset or empty, and removes
 * them at scope exit. It also reads and writes whole files as raw bytes and builds nested
 * directories to reach long paths.
 */
#include "temp_file.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace testsupport {

namespace {
std::string tempRoot() {
  const char* t = getenv("TMPDIR");
  return (t && *t) ? t : "/tmp";
}
}  // namespace

TempFile::TempFile(const std::string& suffix) {
  // The pid makes names unique across processes and the shared counter makes them unique within
  // one, e.g. /tmp/corvane_4242_0.out, then /tmp/corvane_4242_1.out. Any leftover file of that
  // name is removed, and no file is created.
  static std::atomic<int> counter{0};
  path_ = tempRoot() + "/corvane_" + std::to_string(getpid()) + "_" +
          std::to_string(counter++) + suffix;
  std::remove(path_.c_str());
}

TempFile::~TempFile() { std::remove(path_.c_str()); }

TempDir::TempDir() {
  std::string tmpl = tempRoot() + "/corvane_dir_XXXXXX";
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string readFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  // A file that cannot be opened yields an empty string, which the smoke test checks after
  // cleanup.
  ss << in.rdbuf();
  return ss.str();
}

mode_t fileMode(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

void writeFileBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string directoriesForPath(const std::string& dir, size_t pathBytes, size_t piece) {
  std::string deepest = dir;
  // Example: dir "/tmp/x" is 6 bytes, pathBytes is 300 and piece is 100. 300 - 6 - 1 = 293 > 250
  // adds one directory, giving 107 bytes, and 300 - 107 - 1 = 192 stops the loop.
  while (pathBytes - deepest.size() - 1 > 250) {
    deepest += "/" + std::string(piece, 'd');
    if (mkdir(deepest.c_str(), 0755) != 0)
      throw std::runtime_error("could not make directory " + deepest);
  }
  return deepest;
}

}  // namespace testsupport
