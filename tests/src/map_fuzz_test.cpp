// Replays a seed corpus of calibration map files, and seeded mutations of it, through the map
// reader. The properties: no crash or sanitizer report; a refused file leaves the map as passed and
// has a reason; an accepted one holds entries of two-row matrices of equal width, one channel per
// entry.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "common.h"
#include "map_file.h"
#include "temp_file.h"
#include "test_seed.h"

namespace {

// Shared by every call of fuzz_one, so one temporary file is rewritten for each input and removed
// once at the end of the test.
std::string g_fuzzPath;

}  // namespace

// One input: 0 when the properties hold, else 1 (a fuzzer driver aborts on it).
int fuzz_one(const uint8_t* data, size_t size) {
  // The path is created on the first call only; later inputs overwrite the same file.
  if (g_fuzzPath.empty()) g_fuzzPath = testsupport::TempFile(".fuzzmap").path();
  testsupport::writeFileBytes(g_fuzzPath, std::string(reinterpret_cast<const char*>(data), size));
  DataMap map;
  // The -99 marks the map as passed in, so a refusal that still wrote to ref_channel is caught
  // below.
  map.ref_channel = -99;
  std::string reason;
  const int result = loadmap(g_fuzzPath.c_str(), map, &reason);
  // A result of 0 is a refusal, and it passes only if the map kept its marker and stayed empty and
  // a reason was given.
  if (result == 0)
    return map.ref_channel == -99 && map.maps.empty() && map.channels.empty() && !reason.empty()
               ? 0
               : 1;
  // Any result other than 0 or 1 fails, as does an accepted map whose entries and channel list
  // differ in count.
  if (result != 1 || map.maps.size() != map.channels.size()) return 1;
  for (const WarpCorrection& e : map.maps)
    if (e.refPoints.rows() != 2 || e.warpedPoints.rows() != 2 ||
        e.refPoints.cols() != e.warpedPoints.cols())
      return 1;
  return 0;
}

namespace {

const char* const kSeeds[] = {
    "ref_channel=528\nmapSize=1024\nmapPixelSize=65\nmap=0\nchannel=600\npoints=2\n"
    "    0        10.000000        12.500000        10.250000        12.000000\n"
    "    1       -1.500000              nan             -nan     1023.999999\n",
    "\xEF\xBB\xBFref_channel=1\r\nmapSize=8\r\nmapPixelSize=65\r\nmap=0\r\nchannel=2\r\npoints="
    "1\r\n"
    "0 1 2 3 4\r\n",
    "mapPixelSize=65\nmapSize=8\nmap=0\nchannel=1\npoints=0\nmap=1\nchannel=2\npoints=1\n0 1 1 1 "
    "1\n"
    "ref_channel=1",
    "points=3\n",
    "map=5\n",
    "map=0\nchannel=1\npoints=-1\n",
    "map=0\nchannel=1\npoints=999999999999\n",
    "map=0\nchannel=1\npoints=2000000000\n0 1 2 3 4\n",
    "map=0\npoints=1\n1 2 3\n",
    "\n\n# comment\n mapSize=3\nmapSize=\n",
    "",
};

const char* const kFragments[] = {"map=",
                                  "points=",
                                  "channel=",
                                  "ref_channel=",
                                  "\n",
                                  "\r\n",
                                  "-",
                                  "0",
                                  "9999999999",
                                  " ",
                                  "nan",
                                  "1e308",
                                  "\0",
                                  "=",
                                  "points=1\n",
                                  "mapSize=",
                                  "mapPixelSize=",
                                  "#",
                                  "\xEF\xBB\xBF"};

std::string mutate(const std::string& seed, std::mt19937& gen) {
  std::string s = seed;
  // Each mutation applies one to four edits, each at a position from 0 up to and including the
  // string's end.
  const int edits = 1 + static_cast<int>(gen() % 4);
  for (int e = 0; e < edits; ++e) {
    const size_t pos = s.empty() ? 0 : gen() % (s.size() + 1);
    switch (gen() % 4) {
      case 0:
        // Overwrites one byte with any value; skipped when the position is the end or the string
        // is empty.
        if (!s.empty() && pos < s.size()) s[pos] = static_cast<char>(gen() % 256);
        break;
      case 1:
        // Truncates the string at the position.
        s.resize(pos);
        break;
      case 2: {
        const char* f = kFragments[gen() % (sizeof kFragments / sizeof kFragments[0])];
        // The NUL fragment has f[0] == 0, so std::string(f) would be empty; a single NUL character
        // is inserted instead.
        s.insert(pos, f[0] ? std::string(f) : std::string(1, '\0'));
        break;
      }
      default:
        // Erases one to eight characters, or fewer near the end.
        if (pos < s.size()) s.erase(pos, 1 + gen() % 8);
        break;
    }
  }
  return s;
}

}  // namespace

TEST(MapFuzz, SeedCorpusAndMutations) {
  const unsigned seed = testsupport::testSeed("CORVANE_FUZZ_SEED", 20261212);
  std::mt19937 gen(seed);
  std::vector<std::string> inputs;
  for (const char* s : kSeeds) inputs.emplace_back(s);
  for (int i = 0; i < 1000; ++i)
    inputs.push_back(mutate(inputs[gen() % (sizeof kSeeds / sizeof kSeeds[0])], gen));
  // The capture must be ended by GetCapturedStdout below; the captured text is discarded.
  testing::internal::CaptureStdout();  // the reader reports what it skips or refuses
  int failures = 0;
  std::string firstFailure;
  for (const auto& in : inputs) {
    if (fuzz_one(reinterpret_cast<const uint8_t*>(in.data()), in.size()) != 0) {
      // Every failure is counted, but only the first failing input is kept for the message.
      if (failures++ == 0) firstFailure = in;
    }
  }
  testing::internal::GetCapturedStdout();
  std::remove(g_fuzzPath.c_str());
  EXPECT_EQ(failures, 0) << "first failing input: " << testing::PrintToString(firstFailure);
}
