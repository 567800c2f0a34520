// MAT-files come from outside: matread and matdump must survive any bytes with a message, false
// or a skipped element, never a crash, hang or huge allocation. fuzz_one is the entry a fuzzer
// would drive; CTest replays a seed corpus and seeded mutations of it (run under the sanitizers).
#include <gtest/gtest.h>

#include <cstdint>
#include <random>

#include "matlab.h"
#include "matlab_fixture.h"
#include "temp_file.h"
#include "test_seed.h"

using namespace matfixture;

int fuzz_one(const uint8_t* data, size_t size) {
  static testsupport::TempFile file(".mat");
  testsupport::writeFileBytes(file.path(), std::string(reinterpret_cast<const char*>(data), size));
  math::MatlabFile f;
  math::matread(file.c_str(), f);
  math::matdump(file.c_str());
  // Whatever was stored must be consistent with itself.
  for (const auto& e : f.matrixD) (void)e.second.sum();
  for (const auto& e : f.matrixI) (void)e.second.cast<double>().sum();
  for (const auto& e : f.vectorD) (void)e.second.sum();
  for (const auto& e : f.vectorI) (void)e.second.cast<double>().sum();
  return 0;
}

namespace {

std::vector<std::string> seedCorpus() {
  std::vector<std::string> seeds;
  const std::string doubles = raw(1.0) + raw(2.0) + raw(3.0) + raw(4.0);
  seeds.push_back(header() + compressed(array(6, 2, 2, "M", element(9, doubles))));
  seeds.push_back(header() + compressed(array(6, 1, 1, "s", smallElement(2, "\x05"))) +
                  compressed(array(6, 1, 3, "v", element(7, std::string(12, '\x3f')))));
  seeds.push_back(header() + compressed(array(17, 1, 1, "obj", element(9, raw(1.0)))));
  // Hostile shapes: dimensions far beyond the data, negative, a dims element of 12 bytes, a
  // name claiming more than a small element holds, a huge compressed count.
  seeds.push_back(header() + compressed(array(6, 100000, 100000, "big", element(9, raw(1.0)))));
  // 8000 bytes of doubles hold 1000 values, not the 8000 the dimensions claim; nor do 4000
  // bytes of int16 plus 4000 bytes of an unknown type.
  seeds.push_back(header() +
                  compressed(array(6, 100, 80, "dense", element(9, std::string(8000, '\0')))));
  seeds.push_back(header() + compressed(array(6, 80, 100, "mixed",
                                              element(3, std::string(4000, '\0')) +
                                                  element(12, std::string(4000, '\0')))));
  seeds.push_back(header() + compressed(array(6, -5, 3, "neg", element(9, doubles))));
  {
    std::string a = array(6, 2, 2, "d", element(9, doubles));
    a[28] = 12;
    seeds.push_back(header() + compressed(a));
  }
  {
    std::string a = array(6, 1, 1, "", smallElement(9, "abcd"));
    a[42] = 0x7f;  // bytes 2-3 of the name tag: a small element of 127 bytes
    seeds.push_back(header() + compressed(a));
  }
  seeds.push_back(header() + u32(15) + u32(0xffffffffu) + "xyz");
  {
    std::string z = compressed(array(6, 4, 4, "t", element(9, doubles + doubles + doubles + doubles)));
    seeds.push_back(header() + z.substr(0, z.size() - 9));  // truncated deflate stream
  }
  return seeds;
}

TEST(MatreadFuzz, SeedCorpusTruncationsAndMutations) {
  const unsigned seed =
      testsupport::testSeed("CORVANE_TEST_SEED", 20261212u);
  std::mt19937 gen(seed);
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  const auto seeds = seedCorpus();
  for (const std::string& s : seeds) {
    fuzz_one(reinterpret_cast<const uint8_t*>(s.data()), s.size());
    for (std::size_t n = 0; n < s.size(); n += 3)
      fuzz_one(reinterpret_cast<const uint8_t*>(s.data()), n);
  }
  // Mutations of the decompressed element, recompressed so they reach the parser.
  const std::string el = array(6, 3, 2, "name", element(9, std::string(48, '\x40')) +
                                                     element(5, std::string(8, '\x01')));
  std::uniform_int_distribution<std::size_t> pos(0, el.size() - 1);
  std::uniform_int_distribution<int> byte(0, 255);
  for (int i = 0; i < 1500; ++i) {
    std::string m = el;
    const int flips = 1 + i % 4;
    for (int k = 0; k < flips; ++k) m[pos(gen)] = static_cast<char>(byte(gen));
    const std::string f = header() + compressed(m);
    fuzz_one(reinterpret_cast<const uint8_t*>(f.data()), f.size());
  }
  // Mutations of the raw file bytes.
  for (int i = 0; i < 500; ++i) {
    std::string m = seeds[i % seeds.size()];
    std::uniform_int_distribution<std::size_t> p(128, m.size() - 1);
    m[p(gen)] = static_cast<char>(byte(gen));
    fuzz_one(reinterpret_cast<const uint8_t*>(m.data()), m.size());
  }
  ::testing::internal::GetCapturedStdout();
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Error parsing Matrix dimensions, size: 12"), std::string::npos);
  EXPECT_NE(err.find("exceed the data of big"), std::string::npos);
}

TEST(MatreadFuzz, HostileShapesStoreNothing) {
  testsupport::TempFile file(".mat");
  const auto seeds = seedCorpus();
  for (std::size_t i = 3; i < seeds.size(); ++i) {
    SCOPED_TRACE(i);
    testsupport::writeFileBytes(file.path(), seeds[i]);
    math::MatlabFile f;
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(math::matread(file.c_str(), f));
    ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(f.matrixD.empty() && f.matrixI.empty() && f.vectorD.empty() && f.vectorI.empty());
  }
}

}  // namespace
