// Fuzz entry for the field section parser, replayed over a seed corpus and seeded mutations of
// it. The property: whatever the parser accepts, the writer puts back into a section of the
// same size, and that section parses to the same table.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "im_internal.h"
#include "imsubs_c2.h"
#include "test_seed.h"

namespace {

bool sameTables(const IMSUBS_FIELD_INFO& a, const IMSUBS_FIELD_INFO& b) {
  if (a.iNumFields != b.iNumFields || a.iCurrentSize != b.iCurrentSize) return false;
  for (int i = 0; i < a.iNumFields; ++i) {
    if (std::strcmp(a.cNames[i], b.cNames[i]) != 0 || a.cTypes[i] != b.cTypes[i] ||
        a.iFieldSizes[i] != b.iFieldSizes[i] ||
        std::memcmp(a.cContents[i], b.cContents[i], static_cast<size_t>(a.iFieldSizes[i]) + 1) != 0)
      return false;
  }
  return true;
}

int g_accepted = 0;  // inputs the parser accepted, so the replay shows it reached the writer

}  // namespace

// Returns 0; aborts on a broken property (the sanitizers catch out-of-bounds access).
int fuzz_one(const uint8_t* data, size_t size) {
  if (size < 2 || size > (1 << 20)) return 0;
  // The section is the whole input; its last byte is never part of the field space.
  std::vector<char> sec(data, data + size);
  const int space = static_cast<int>(size) - 1;
  IMSUBS_FIELD_INFO table = {};
  const int st = iParseFieldSection(sec.data(), space, &table);
  if (st != 0) {
    if (table.iNumFields != 0 || table.cNames != nullptr) abort();
    if (st < 720 || st > 736) abort();
    return 0;
  }
  std::vector<char> again(size, '\x55');
  int written = 0;
  const int bytes = iSerialiseFieldTable(&table, again.data(), space, &written);
  if (written != table.iNumFields || bytes != table.iCurrentSize) abort();
  IMSUBS_FIELD_INFO reparsed = {};
  if (iParseFieldSection(again.data(), space, &reparsed) != 0) abort();
  if (!sameTables(table, reparsed)) abort();
  ++g_accepted;
  vFreeFieldInfo(&table);
  vFreeFieldInfo(&reparsed);
  return 0;
}

namespace {

struct Seed {
  const char* bytes;
  size_t size;
};
#define SEED(s) \
  Seed { s, sizeof(s) - 1 }
const Seed kSeeds[] = {
    SEED("Lens,i,3=612\nStage,c,4=left\n\r\0\0\0"),
    SEED("Blob,b,3=x\n\0\nNote,c,9=a, b = c\r\n\r\0"),
    SEED(",c,0=\nab,b,2=\r\n\n\r\0"),
    SEED("ab,c, 3xy=abc\n\r\0"),
    SEED("ab,c,-3=abc\n\r\0"),
    SEED("ab,c,999=abc\n\r\0"),
    SEED("ab,b,99999999999999999999=abc\n\r\0"),
    SEED("ab,c,5=abc\nd,c,1=x\n\r\0"),
    SEED("Exposure,d,8=2.500000\nGain,f,8=1.250000\nCount,i,3=-42\n\r\0\0\0\0\0\0"),
};
#undef SEED

std::string seedBytes(const Seed& s) { return std::string(s.bytes, s.size); }

TEST(FieldsFuzz, SeedCorpus) {
  for (const Seed& s : kSeeds) {
    const std::string b = seedBytes(s);
    EXPECT_EQ(fuzz_one(reinterpret_cast<const uint8_t*>(b.data()), b.size()), 0);
  }
}

TEST(FieldsFuzz, SeededMutations) {
  const unsigned seed = testsupport::testSeed("CORVANE_FUZZ_SEED", 20261212);
  std::mt19937 rng(seed);
  const char alphabet[] = {',', '=', '\n', '\r', '\0', '0', '1', '9', '-', 'b', 'c', 'i', 'x', ' '};
  for (int round = 0; round < 20000; ++round) {
    std::string b = seedBytes(kSeeds[rng() % (sizeof kSeeds / sizeof kSeeds[0])]);
    const int edits = 1 + static_cast<int>(rng() % 4);
    for (int e = 0; e < edits; ++e) {
      const size_t at = rng() % b.size();
      switch (rng() % 3) {
        case 0:
          b[at] = alphabet[rng() % sizeof alphabet];
          break;
        case 1:
          b.insert(at, 1, alphabet[rng() % sizeof alphabet]);
          break;
        default:
          if (b.size() > 2) b.erase(at, 1);
          break;
      }
    }
    ASSERT_EQ(fuzz_one(reinterpret_cast<const uint8_t*>(b.data()), b.size()), 0)
        << "round " << round;
  }
  EXPECT_GT(g_accepted, 1000);
}

}  // namespace
