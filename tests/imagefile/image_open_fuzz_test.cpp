// Fuzz entry point for everything the library parses from a file at open (header, byte order,
// extended header, field section) and the first section read, replayed over a seed corpus.
//
// Build with -fsanitize=fuzzer and -DCORVANE_LIBFUZZER to run it under libFuzzer; in CTest a
// small generated corpus and deterministic mutations of it go through the same function under
// whatever sanitizers the build has.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "header_mutation.h"
#include "im_test_util.h"
#include "test_seed.h"

using namespace imtest;

namespace {

constexpr int kStream = 77;
constexpr int kCopy = 78;

}  // namespace

// Every size a header declares is taken as it comes: the library weighs it against the file
// before allocating anything, so no input may cost more memory than a small multiple of its
// length.
extern "C" int fuzz_one(const uint8_t* data, size_t size) {
  const int fd = memfd_create("corvane-fuzz", 0);
  if (fd < 0) return 0;
  if (size && write(fd, data, size) != static_cast<ssize_t>(size)) {
    close(fd);
    return 0;
  }
  char name[64];
  snprintf(name, sizeof name, "/proc/self/fd/%d", fd);
  const int st = IMOpen(kStream, name, const_cast<char*>("ro"));
  // A refused extended header (210) or pixel data claim (212) leaves the stream open.
  if (st == 0 || st == 210 || st == 212) {
    IMSUBS_STREAM* s = gsStreams[kStream];
    int z, w, t, p, sec;
    IMRtZWTPNum(kStream, &z, &w, &t, &p, 0);
    IMRtZWTPNum(kStream, &z, &w, &t, &p, s->iNumSecs - 1);
    IMRtSecNum2(kStream, 0, 0, 0, 0, &sec);
    if (st == 0) {
      // The open vouched for the claims: a section that can be positioned lies in the file.
      // Negative sides hold no pixels; their product must not pass for a plane size.
      const int64_t n =
          s->iNumX > 0 && s->iNumY > 0 ? static_cast<int64_t>(s->iNumX) * s->iNumY : 0;
      if (IMPosnZWT(kStream, 0, 0, 0) == 0) {
        if (n > static_cast<int64_t>(size)) abort();
        std::vector<double> buf(static_cast<size_t>(n) + 1);
        IMRdSec(kStream, buf.data());
      }
      // Encoding a hostile record and handing it to another stream.
      char hdr[1024];
      IMRtHdr(kStream, hdr);
      if (IMOpen(kCopy, const_cast<char*>(""), const_cast<char*>("new")) == 0) {
        IMTrHdr(kCopy, kStream);
        IMWrHdr2(kCopy, 1);
        IMClose(kCopy);
      }
    }
    IMClose(kStream);
  }
  close(fd);
  return 0;
}

#ifdef CORVANE_LIBFUZZER
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return fuzz_one(data, size); }
#endif

namespace {

// Seeds: small valid files of both byte orders and header styles, with and without an extended
// header holding section records and a field section.
std::vector<std::string> seedCorpus() {
  std::vector<std::string> seeds;
  for (bool big : {false, true})
    for (int fileType : {0, 100})
      for (int ext : {0, 1024}) {
        std::vector<Field> f = {{0, 'i', 3},     {4, 'i', 2},      {8, 'i', 2},   {12, 'i', 1},
                                {28, 'i', 1},    {32, 'i', 1},     {36, 'i', 1},  {92, 'i', double(ext)},
                                {96, 's', -16224}, {128, 's', 1},  {130, 's', 1}, {160, 's', double(fileType)},
                                {180, 'u', 1},   {182, 's', 2},    {196, 'u', 2}, {222, 's', 1},
                                {852, 'U', 1},   {880, 'i', 1}};
        std::string file = makeHeader(f, big, {{224, "seed"}});
        if (ext) {
          std::string e(ext, '\0');
          const std::string fields = "Lens,i,3=612\nStage,c,4=left\n\r";
          memcpy(&e[16], fields.data(), fields.size());
          e[0] = 1;
          file += e;
        }
        std::string px(2 * 3 * 2 * 2, '\0');
        for (size_t k = 0; k < px.size(); ++k) px[k] = static_cast<char>(k * 7);
        seeds.push_back(file + px);
      }
  // Claims far beyond the file: sections, plane sizes, extended header, time points, P.
  const std::string valid = seeds[3];  // host order, file type 100, with an extended header
  auto claim = [&](std::vector<std::pair<int, int32_t>> values) {
    std::string x = valid;
    for (const auto& v : values) memcpy(&x[v.first], &v.second, 4);
    return x;
  };
  seeds.push_back(claim({{8, 2147483647}}));
  seeds.push_back(claim({{8, 30000000}}));
  seeds.push_back(claim({{0, 40000}, {4, 40000}}));
  seeds.push_back(claim({{0, 0}, {8, 2147483647}}));
  seeds.push_back(claim({{92, 2147483647}}));
  seeds.push_back(claim({{852, 2147483647}, {8, 2147483647}}));
  seeds.push_back(claim({{880, 2147483647}}));
  return seeds;
}

TEST(ImageOpenFuzz, SeedCorpusAndMutations) {
  const unsigned seed = testsupport::testSeed("CORVANE_FUZZ_SEED", 20261212);
  std::mt19937 rng(seed);
  const auto seeds = seedCorpus();
  ::testing::internal::CaptureStderr();
  ::testing::internal::CaptureStdout();
  for (const std::string& s : seeds) {
    fuzz_one(reinterpret_cast<const uint8_t*>(s.data()), s.size());
    for (size_t cut : {size_t(0), size_t(50), size_t(1023), size_t(1024), size_t(1100), s.size() - 1})
      fuzz_one(reinterpret_cast<const uint8_t*>(s.data()), std::min(cut, s.size()));
    // Random byte mutations focused on the header fields.
    for (int m = 0; m < 150; ++m) {
      const std::string x = testsupport::mutateHeaderBytes(s, rng);
      fuzz_one(reinterpret_cast<const uint8_t*>(x.data()), x.size());
    }
  }
  ::testing::internal::GetCapturedStdout();
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(gsStreams[kStream], nullptr);
  EXPECT_EQ(gsStreams[kCopy], nullptr);
}

}  // namespace
