// The metadata copy's reader over files whose header claims what the file does not hold: it may
// read only what the open vouched for, so no input makes it hold more section records than the
// file has bytes. Seeds are stacks as the image library writes them (several sections, waves and
// time points, an extended header of section records); the mutations change the counts and sizes
// a hostile or damaged header could claim.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "common.h"
#include "header_mutation.h"
#include "imsubs_c2.h"
#include "temp_file.h"
#include "test_seed.h"
#include "zq_metadata.h"
#include "zq_stack_writer.h"

namespace {

constexpr int kStream = 77;

// The open leaves a stream behind after success, a refused extended header (210) or a refused
// pixel data claim (212); the reader must hold to the file's size on all of them.
void readOne(const std::string& bytes) {
  const int fd = memfd_create("corvane-metadata-fuzz", 0);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  char name[64];
  std::snprintf(name, sizeof name, "/proc/self/fd/%d", fd);
  const int st = IMOpen(kStream, name, const_cast<char*>("ro"));
  if (st == 0 || st == 210 || st == 212) {
    ZqFileInfo info;
    readZqFile(kStream, info);
    EXPECT_LE(info.sections.size(), bytes.size() + 1) << "open status " << st;
    IMClose(kStream);
  }
  close(fd);
}

std::vector<std::string> seedStacks() {
  std::vector<std::string> seeds;
  const int shapes[][3] = {{1, 1, 1}, {3, 2, 1}, {2, 3, 2}};
  for (const auto& shape : shapes) {
    testsupport::TempFile file(".dv");
    testsupport::ZqStackLayout layout;
    layout.nx = 12;
    layout.ny = 10;
    layout.nz = shape[0];
    layout.nw = shape[1];
    layout.nt = shape[2];
    layout.pixelType = 6;  // unsigned 16-bit, as cameras store
    layout.wavelengths.assign(static_cast<size_t>(shape[1]), 528.0);
    EXPECT_EQ(testsupport::writeZqStack(file.path(), layout,
                                        [](int z, int w, int t, std::vector<float>& plane) {
                                          for (size_t k = 0; k < plane.size(); ++k)
                                            plane[k] = static_cast<float>(100 + k + z + 7 * w + t);
                                        }),
              0);
    seeds.push_back(testsupport::readFileBytes(file.path()));
  }
  return seeds;
}

TEST(MetadataCopyFuzz, HeaderClaimsBeyondTheFile) {
  const unsigned seed = testsupport::testSeed("CORVANE_FUZZ_SEED", 20261213);
  std::mt19937 rng(seed);
  const std::vector<std::string> seeds = seedStacks();
  ::testing::internal::CaptureStderr();
  ::testing::internal::CaptureStdout();
  for (const std::string& s : seeds) {
    ASSERT_GE(s.size(), 1024u);
    readOne(s);
    // Sections (8), columns and rows (0, 4), extended header size (92), time points (180 as a
    // 16-bit count), and the 32-bit counts a newer header adds (852, 880).
    const std::pair<int, int32_t> claims[] = {{8, 2147483647}, {8, 30000000},  {0, 40000},
                                              {4, 40000},      {92, 2147483647}, {92, 4096},
                                              {852, 2147483647}, {880, 2147483647}};
    for (const auto& c : claims) {
      std::string x = s;
      std::memcpy(&x[static_cast<size_t>(c.first)], &c.second, sizeof c.second);
      readOne(x);
    }
    for (size_t cut : {size_t(1024), size_t(1100), s.size() / 2, s.size() - 1})
      readOne(s.substr(0, cut));
    for (int m = 0; m < 200; ++m) readOne(testsupport::mutateHeaderBytes(s, rng));
  }
  ::testing::internal::GetCapturedStdout();
  ::testing::internal::GetCapturedStderr();
}

}  // namespace
