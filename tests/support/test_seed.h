#pragma once
// Seeds of the random tests: taken from an environment variable when it is set, else the given
// fallback, and always printed so that a failing run can be repeated.
#include <cstdio>
#include <cstdlib>

namespace testsupport {

inline unsigned testSeed(const char* envVar, unsigned fallback) {
  const char* s = std::getenv(envVar);
  const unsigned seed = s ? static_cast<unsigned>(std::strtoul(s, nullptr, 10)) : fallback;
  std::printf("seed %u (set %s to repeat)\n", seed, envVar);
  return seed;
}

}  // namespace testsupport
