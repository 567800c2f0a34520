#include "path_identity.h"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>

namespace {

// The path with its directory part resolved (links, "." and ".."), for a file that may not exist
// yet; empty when the directory cannot be resolved.
std::string resolvedDirPath(const char* path) {
  const char* slash = std::strrchr(path, '/');
  const std::string dir = slash == nullptr ? "." : slash == path ? "/" : std::string(path, slash);
  const char* base = slash == nullptr ? path : slash + 1;
  char* real = realpath(dir.c_str(), nullptr);
  if (real == nullptr) return "";
  std::string resolved(real);
  std::free(real);
  if (resolved.empty() || resolved.back() != '/') resolved += '/';
  return resolved + base;
}

}  // namespace

bool sameFile(const char* a, const char* b) {
  if (std::strcmp(a, b) == 0) return true;
  struct stat sa, sb;
  const bool hasA = stat(a, &sa) == 0, hasB = stat(b, &sb) == 0;
  if (hasA && hasB) return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
  if (hasA != hasB) return false;
  // Neither exists yet (an output, a status file): the same name reached by another spelling of
  // its directory is still one file once created.
  const std::string ra = resolvedDirPath(a);
  return !ra.empty() && ra == resolvedDirPath(b);
}

std::string dropFromFileName(const std::string& path, std::size_t drop) {
  const std::size_t slash = path.find_last_of('/');
  const std::size_t base = slash == std::string::npos ? 0 : slash + 1;
  return path.size() - base >= drop ? path.substr(0, path.size() - drop) : path;
}
