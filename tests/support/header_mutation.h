#pragma once
// Random damage to an image file for the fuzz tests that replay it without libFuzzer.
#include <algorithm>
#include <random>
#include <string>

namespace testsupport {

// A copy of s with one to six bytes replaced, two in three of them within the first 240 bytes,
// where the header's counts and sizes lie; a quarter of the new bytes are 0xFF. A shorter copy
// (a cut file) is damaged within its own bytes; an empty one is returned as it is.
inline std::string mutateHeaderBytes(const std::string& s, std::mt19937& rng) {
  std::string x = s;
  if (x.empty()) return x;
  const int edits = 1 + static_cast<int>(rng() % 6);
  for (int e = 0; e < edits; ++e) {
    const size_t pos = rng() % (rng() % 3 ? std::min<size_t>(240, x.size()) : x.size());
    x[pos] = static_cast<char>(rng() % 4 == 0 ? 0xFF : rng());
  }
  return x;
}

}  // namespace testsupport
