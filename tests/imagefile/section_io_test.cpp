// Section numbering, positioning and whole-section pixel transfer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "im_test_util.h"
#include "test_seed.h"
#include "zq_img_io.h"
#include "temp_file.h"

using namespace imtest;
using testsupport::readFileBytes;
using testsupport::TempFile;
using testsupport::writeFileBytes;

namespace {

// Section of (z, w, t, p) computed from the sequence name, independently of the library.
int expectedSection(const char* name, const int n[4], const int c[4]) {
  // Maps each sequence letter to its slot in n and c, so "ZWTP" reads slots 0,1,2,3 and any letter
  // other than Z, W or T counts as P.
  auto index = [](char ch) { return ch == 'Z' ? 0 : ch == 'W' ? 1 : ch == 'T' ? 2 : 3; };
  // Builds a mixed-radix number where the first letter of the name varies fastest. For "ZWTP" with
  // n = {3,2,4,1} and (z,w,t,p) = (1,1,2,0), s = 1 + 3·1 + 6·2 = 16; for "ZTWP" the same point
  // gives 1 + 3·2 + 12·1 = 19.
  long s = 0, stride = 1;
  for (int k = 0; k < 4; ++k) {
    const int i = index(name[k]);
    s += stride * c[i];
    stride *= n[i];
  }
  return static_cast<int>(s);
}

// For every one of the 15 sequences and every coordinate of a 3x2x4x2 stream, the library's
// section number must match the independent formula, and IMRtZWTPNum must invert it. IMCrHdr3
// takes the stream, X, Y, Z, W, T, P counts, the sequence and the pixel type.
TEST(SectionNumbering, AllFifteenSequencesBothWays) {
  StreamGuard g{{1}};
  ASSERT_EQ(openMemoryStream(1), 0);
  const int n[4] = {3, 2, 4, 2};
  for (int seq = 0; seq < 15; ++seq) {
    SCOPED_TRACE(seq);
    ASSERT_EQ(IMCrHdr3(1, 2, 2, n[0], n[1], n[2], n[3], seq, 6), 0);
    // One counter per section, 3·2·4·2 = 48 in all, to detect two coordinates landing on the same
    // section.
    std::vector<int> seen(48, 0);
    for (int p = 0; p < n[3]; ++p)
      for (int t = 0; t < n[2]; ++t)
        for (int w = 0; w < n[1]; ++w)
          for (int z = 0; z < n[0]; ++z) {
            const int c[4] = {z, w, t, p};
            int sec = -1;
            ASSERT_EQ(IMRtSecNum2(1, z, w, t, p, &sec), 0);
            ASSERT_EQ(sec, expectedSection(IMRtImgSequenceText(seq), n, c));
            ++seen[sec];
            int back[4] = {-1, -1, -1, -1};
            ASSERT_EQ(IMRtZWTPNum(1, &back[0], &back[1], &back[2], &back[3], sec), 0);
            for (int k = 0; k < 4; ++k) ASSERT_EQ(back[k], c[k]);
          }
    // Every section hit exactly once means the numbering is a one-to-one map onto 0..47 for this
    // sequence.
    for (int v : seen) ASSERT_EQ(v, 1);
  }
}

TEST(SectionNumbering, ExamplesAndRefusals) {
  StreamGuard g{{1}};
  ASSERT_EQ(openMemoryStream(1), 0);
  ASSERT_EQ(IMCrHdr3(1, 2, 2, 3, 2, 4, 1, 2, 6), 0);
  int sec = -1;
  // IMRtSecNum takes only Z, W and T. With one P this is the "ZWTP" point (1,1,2), section 1 + 3 +
  // 12 = 16.
  ASSERT_EQ(IMRtSecNum(1, 1, 1, 2, &sec), 0);
  EXPECT_EQ(sec, 16);
  int z, w, t, p;
  ASSERT_EQ(IMRtZWTPNum(1, &z, &w, &t, &p, 16), 0);
  // Packs the four coordinates into digits, so 1120 means z=1, w=1, t=2, p=0.
  EXPECT_EQ(z * 1000 + w * 100 + t * 10 + p, 1120);
  // Changing the sequence in the stream record directly, without a new header, changes the
  // numbering at once: "ZTWP" puts the same point at section 19.
  rec(1)->iImageSequence = 0;
  ASSERT_EQ(IMRtSecNum(1, 1, 1, 2, &sec), 0);
  EXPECT_EQ(sec, 19);

  // Preset to a nonzero value so the test can show that a refusal writes 0 to the output. Z = 3 is
  // one past the last plane of NumZ = 3.
  sec = 7;
  std::string err = stderrOf([&] { EXPECT_EQ(IMRtSecNum2(1, 3, 0, 0, 0, &sec), 604); });
  EXPECT_EQ(sec, 0);
  EXPECT_NE(err.find("] IMRtSecNum2 1: invalid Z,W,T,P coordinate.\nRequested 3 0 0 0, Stream has 3 2 4 1.\n"),
            std::string::npos)
      << err;
  // Preset to 9 so the check below proves that a refused section number zeroes all four outputs;
  // 24 in the message is 3·2·4·1.
  z = w = t = p = 9;
  err = stderrOf([&] { EXPECT_EQ(IMRtZWTPNum(1, &z, &w, &t, &p, -1), 601); });
  EXPECT_EQ(z + w + t + p, 0);
  EXPECT_EQ(err,
            "IMRtZWTPNum iStream 1: -1 is an invalid section number.\n"
            "IMRtZWTPNum iStream 1:  iNumZ*iNumW*iNumT*iNumP: 24\n");
  // Sequence numbers run 0..14, so 15 is refused with 505 by both directions of the conversion.
  rec(1)->iImageSequence = 15;
  err = stderrOf([&] { EXPECT_EQ(IMRtSecNum2(1, 0, 0, 0, 0, &sec), 505); });
  EXPECT_EQ(err, "IMRtSecNum2 1: invalid image sequence 15\n");
  EXPECT_EQ(IMRtZWTPNum(1, &z, &w, &t, &p, 3), 505);

  // A zero count rejects everything without dividing by it.
  rec(1)->iImageSequence = 2;
  // NumP = 0 makes the section count zero; the coordinate form refuses with 604 and the section
  // form with 601.
  rec(1)->iNumP = 0;
  stderrOf([&] {
    EXPECT_EQ(IMRtSecNum2(1, 0, 0, 0, 0, &sec), 604);
    EXPECT_EQ(IMRtZWTPNum(1, &z, &w, &t, &p, 0), 601);
  });
}

// The created file of the reference layout: 4x3 pixels, ZWT 3x2x4, type 6, sequence 2.
TEST(SectionFile, CreatedFileLayout) {
  NewFileStream tf(2);
  ASSERT_EQ(tf.status(), 0);
  ASSERT_EQ(IMCrHdr3(2, 4, 3, 3, 2, 4, 1, 2, 6), 0);
  // This layout gets a 7168-byte extended header, not the 4096 bytes the other tests' layouts get,
  // so section offsets here start at 1024 + 7168.
  EXPECT_EQ(rec(2)->iExtendedHdrSize, 7168);
  std::vector<float> plane(12);
  for (int t = 0; t < 4; ++t)
    for (int w = 0; w < 2; ++w)
      for (int z = 0; z < 3; ++z) {
        // Each value spells its own z, w, t and pixel index, so any misplaced section or pixel
        // shows up as a wrong number.
        for (int k = 0; k < 12; ++k) plane[k] = static_cast<float>(1000 * z + 100 * w + 10 * t + k);
        ASSERT_EQ(IMPosnZWT(2, z, w, t), 0);
        ASSERT_EQ(IMWrSec(2, plane.data()), 0);
      }
  ASSERT_EQ(IMWrHdr2(2, 1), 0);
  ASSERT_EQ(IMClose(2), 0);
  const std::string b = readFileBytes(tf.path());
  // 1024 header bytes, 7168 extended bytes, then 24 sections of 12 two-byte type 6 pixels.
  ASSERT_EQ(b.size(), 1024u + 7168u + 24u * 24u);
  // Byte 92 of the written header holds the extended header size.
  EXPECT_EQ(i32At(b, 92), 7168);
  // Section 16 starts at 1024 + 7168 + 16·24 = 8576.
  EXPECT_EQ(u16At(b, 8576), 1120);  // (z,w,t) = (1,1,2), first pixel
  // Pixel 11 sits 11·2 = 22 bytes into the section and holds 1120 + 11.
  EXPECT_EQ(u16At(b, 8576 + 22), 1131);

  ASSERT_EQ(IMOpen(2, cs(tf.path()), cs("ro")), 0);
  ASSERT_EQ(IMPosnZWT(2, 1, 1, 2), 0);
  // Positioning by coordinate must leave the file pointer at the same byte offset that was checked
  // in the raw file.
  EXPECT_EQ(dStreamFileTell(rec(2)), 8576.0);
  ASSERT_EQ(IMRdSec(2, plane.data()), 0);
  EXPECT_EQ(plane[11], 1131.0f);
  // Consecutive reads continue with the next section.
  ASSERT_EQ(IMRdSec(2, plane.data()), 0);
  // Section 17 in "ZWTP" order is z=2, w=1, t=2, so its first pixel is 2120.
  EXPECT_EQ(plane[0], 2120.0f);
}

// One write of a single pixel: type is the pixel type, stored is the value expected in the file,
// and low and high are the flags expected in the truncation message.
struct ClampCase {
  int type;
  float in;
  double stored;
  int low, high;
};
// Conversion truncates toward zero and clamps, with no message when only the fraction is dropped
// (-2.9 becomes -2). The type 1 floor is -32767, type 7 clamps at ±2147483647, and NaN stores 0
// without raising either flag.
const ClampCase kClamps[] = {
    {0, -3.7f, 0, 1, 0},       {0, 0.9f, 0, 0, 0},        {0, 255.2f, 255, 0, 1},
    {0, 300.0f, 255, 0, 1},    {1, -40000.0f, -32767, 1, 0}, {1, -2.9f, -2, 0, 0},
    {1, 32767.5f, 32767, 0, 1}, {6, -0.5f, 0, 1, 0},       {6, 65535.9f, 65535, 0, 1},
    {6, 70000.0f, 65535, 0, 1}, {7, 3e9f, 2147483647, 0, 1}, {7, -3e9f, -2147483647, 1, 0},
    {7, 2147483648.0f, 2147483647, 0, 1}, {7, -2147483648.0f, -2147483647, 1, 0},
    {7, 1234567.0f, 1234567, 0, 0},
    {7, std::numeric_limits<float>::quiet_NaN(), 0, 0, 0},
    {1, std::numeric_limits<float>::quiet_NaN(), 0, 0, 0},
    {0, std::numeric_limits<float>::infinity(), 255, 0, 1},
    {7, -std::numeric_limits<float>::infinity(), -2147483647, 1, 0},
};

TEST(SectionWrite, ClampTable) {
  for (const auto& c : kClamps) {
    SCOPED_TRACE(::testing::Message() << "type " << c.type << " value " << c.in);
    NewFileStream tf(3);
    ASSERT_EQ(tf.status(), 0);
    ASSERT_EQ(IMCrHdr3(3, 1, 1, 1, 1, 1, 1, 2, c.type), 0);
    // Verbose mode is switched on so the truncation message is printed, and off again before any
    // assertion can end the loop.
    giVerboseMode = 1;
    float v = c.in;
    const std::string err = stderrOf([&] { EXPECT_EQ(IMWrSec(3, &v), 0); });
    giVerboseMode = 0;
    // A message is expected when either flag is set, and stderr must stay empty otherwise.
    if (c.low + c.high) {
      EXPECT_EQ(err, "IMWrSec 3: intensity truncation (hi=" + std::to_string(c.high) +
                         ", lo=" + std::to_string(c.low) + ").\n");
    } else {
      EXPECT_EQ(err, "");
    }
    ASSERT_EQ(IMClose(3), 0);
    const std::string b = readFileBytes(tf.path());
    // The only pixel follows the 1024-byte header and the 4096-byte extended header.
    EXPECT_EQ(static_cast<double>(storedPixel(b, 1024 + 4096, c.type)), c.stored);
  }
}

// Writes above one conversion chunk (131072 bytes) must be bit-exact across chunk seams.
TEST(SectionWrite, MultiChunkIsBitExact) {
  // The seed can be overridden through the environment so a failing run can be repeated. The range
  // goes below zero and above 65535 to exercise both clamps of the 8-bit and 16-bit types.
  std::mt19937 rng(testsupport::testSeed("CORVANE_TEST_SEED", 20261212u));
  std::uniform_real_distribution<float> dist(-5e4f, 7e4f);
  // Even at one byte per pixel, 140350 bytes is more than one 131072-byte chunk, so every type
  // crosses at least one seam.
  const int nx = 401, ny = 350;  // 140350 pixels
  std::vector<float> in(nx * ny);
  for (float& v : in) v = dist(rng);
  for (int type : {0, 1, 6, 7, 2}) {
    SCOPED_TRACE(type);
    NewFileStream tf(3);
    ASSERT_EQ(tf.status(), 0);
    ASSERT_EQ(IMCrHdr3(3, nx, ny, 1, 1, 1, 1, 2, type), 0);
    ASSERT_EQ(IMWrSec(3, in.data()), 0);
    ASSERT_EQ(IMClose(3), 0);
    const std::string b = readFileBytes(tf.path());
    const int bpp = pixelBytes(type);
    ASSERT_EQ(b.size(), 1024u + 4096u + size_t(nx) * ny * bpp);
    const size_t base = 1024 + 4096;
    for (size_t k = 0; k < in.size(); ++k) {
      const float v = in[k];
      double want;
      switch (type) {
        // Each case rebuilds the library's conversion per pixel: clamp to the type's range,
        // otherwise truncate toward zero.
        case 0: want = v < 0 ? 0 : v > 255 ? 255 : std::trunc(v); break;
        case 1: want = v < -32767 ? -32767 : v > 32767 ? 32767 : std::trunc(v); break;
        case 6: want = v < 0 ? 0 : v > 65535 ? 65535 : std::trunc(v); break;
        // Inputs stay far inside the int32 range, so type 7 only truncates.
        case 7: want = std::trunc(v); break;
        default: want = v;
      }
      // Type 2 is read back as a raw float, since its pixels are written unconverted.
      const double got = type == 2 ? f32At(b, base + 4 * k)
                                   : static_cast<double>(storedPixel(b, base + bpp * k, type));
      ASSERT_EQ(got, want) << "pixel " << k;
    }
  }
}

// Pixels of a hand-made file: header from the test's own table, pixels in either byte order.
std::string makeImage(int type, bool big, const std::vector<std::string>& pixels, int nx, int ny) {
  // Offsets 0, 4, 8 and 12 carry X, Y, one section and the pixel type from the arguments; the
  // letter picks each field's storage form for makeHeader.
  std::string f = makeHeader({{0, 'i', double(nx)}, {4, 'i', double(ny)}, {8, 'i', 1},
                              {12, 'i', double(type)}, {96, 's', -16224}, {160, 's', 100},
                              {180, 'u', 1}, {196, 'u', 1}, {852, 'U', 1}, {880, 'i', 1},
                              {28, 'i', 1}, {32, 'i', 1}, {36, 'i', 1}},
                             big);
  // Each unit's bytes are reversed when big is set, so the pixels follow the byte order chosen for
  // the header. A complex pixel is passed as two units so that each half is reversed on its own.
  for (const std::string& p : pixels) f += big ? std::string(p.rbegin(), p.rend()) : p;
  return f;
}
template <typename T>
std::string bytesOf(T v) {
  // Copies the object bytes of v in host order, which is the order makeImage expects for its
  // units.
  return std::string(reinterpret_cast<const char*>(&v), sizeof v);
}

TEST(SectionRead, OtherByteOrderReadsTheSameFloats) {
  struct Case {
    int type;
    std::vector<std::string> pixels;  // units in host order; complex pixels are two units
    std::vector<float> want;
  };
  // 16777217 has no exact float and reads as 16777216. Complex pairs (3,4), (0,-2), (1,0) and
  // (6,8) read as the magnitudes 5, 2, 1 and 10.
  const Case cases[] = {
      {1, {bytesOf<int16_t>(-5), bytesOf<int16_t>(300), bytesOf<int16_t>(-32767), bytesOf<int16_t>(7)},
       {-5, 300, -32767, 7}},
      {6, {bytesOf<uint16_t>(65535), bytesOf<uint16_t>(1), bytesOf<uint16_t>(258), bytesOf<uint16_t>(0)},
       {65535, 1, 258, 0}},
      {2, {bytesOf(1.5f), bytesOf(-2.25f), bytesOf(1e30f), bytesOf(0.0f)}, {1.5f, -2.25f, 1e30f, 0}},
      {7, {bytesOf<int32_t>(-70000), bytesOf<int32_t>(16777217), bytesOf<int32_t>(1), bytesOf<int32_t>(0)},
       {-70000, 16777216.0f, 1, 0}},
      {4,
       {bytesOf(3.0f), bytesOf(4.0f), bytesOf(0.0f), bytesOf(-2.0f), bytesOf(1.0f), bytesOf(0.0f),
        bytesOf(6.0f), bytesOf(8.0f)},
       {5, 2, 1, 10}},
      {8, {bytesOf(1.25), bytesOf(-1e10), bytesOf(3.0), bytesOf(0.5)}, {1.25f, -1e10f, 3, 0.5f}},
  };
  for (const auto& c : cases) {
    for (bool big : {false, true}) {
      SCOPED_TRACE(::testing::Message() << "type " << c.type << (big ? " big" : " little"));
      TempFile tf(".dv");
      writeFileBytes(tf.path(), makeImage(c.type, big, c.pixels, 2, 2));
      StreamGuard g{{4}};
      ASSERT_EQ(IMOpen(4, cs(tf.path()), cs("ro")), 0);
      // The stream must flag swapping exactly for the file built in the other order.
      EXPECT_EQ(rec(4)->iByteSwapped, big ? 1 : 0);
      // Exactly NumX*NumY floats: the sanitizer sees overruns. The section read keeps the
      // 8-byte values of type 8; the Zq layer's plane narrows them.
      std::vector<float> out(4, -99.0f);
      // Type 8 is read into doubles and compared with the doubles decoded from its own host-order
      // bytes.
      if (c.type == 8) {
        std::vector<double> wide(4, -99.0);
        ASSERT_EQ(IMRdSec(4, wide.data()), 0);
        for (int k = 0; k < 4; ++k) EXPECT_EQ(wide[k], f64At(c.pixels[k], 0)) << k;
      } else {
        ASSERT_EQ(IMRdSec(4, out.data()), 0);
        for (int k = 0; k < 4; ++k) EXPECT_EQ(out[k], c.want[k]) << k;
      }
      // Rewinding to section 0, row 0 lets the same pixels be read again through ZqImgRead, which
      // yields one float per pixel for every type.
      ASSERT_EQ(IMPosn(4, 0, 0), 0);
      std::fill(out.begin(), out.end(), -99.0f);
      ASSERT_EQ(ZqImgRead(4, out.data()), 0);
      for (int k = 0; k < 4; ++k) EXPECT_EQ(out[k], c.want[k]) << "plane " << k;
    }
  }
}

TEST(SectionRead, ConversionOffAndEndOfFile) {
  TempFile tf(".dv");
  writeFileBytes(tf.path(), makeImage(6, false,
                                      {bytesOf<uint16_t>(65535), bytesOf<uint16_t>(2),
                                       bytesOf<uint16_t>(3), bytesOf<uint16_t>(4)},
                                      2, 2));
  StreamGuard g{{4}};
  ASSERT_EQ(IMOpen(4, cs(tf.path()), cs("ro")), 0);
  // With conversion off, IMRdSec copies the stored 16-bit units unchanged, so a uint16 buffer
  // receives 65535 as is.
  rec(4)->iConvertDuringIO = 0;
  uint16_t raw[4];
  ASSERT_EQ(IMRdSec(4, raw), 0);
  EXPECT_EQ(raw[0], 65535);
  EXPECT_EQ(raw[3], 4);
  float more[4];
  // The file holds one section, so a second read finds no pixels and fails with 212.
  const std::string err = stderrOf([&] { EXPECT_EQ(IMRdSec(4, more), 212); });
  EXPECT_NE(err.find("IMRdSec 4: only 0 pixels read (EOF=1).\n        "), std::string::npos) << err;
  // A short read reports an error but leaves the stream open.
  EXPECT_EQ(IMCheckStream(4, "x"), 0);  // still open
}

// Section transfers keep the format's layout for the 8-byte types: with conversion on a complex
// section is written from its pairs and read as magnitudes, a type 8 section is written and read
// as 8-byte values. The caller's buffers are exactly that size (sanitizer-checked).
TEST(SectionWrite, WideTypesKeepTheFormatsLayout) {
  // 60000 pixels, more than three full chunks.
  const int nx = 300, ny = 200;  // more than one 16384-pixel chunk
  {
    NewFileStream tf(5);
    ASSERT_EQ(tf.status(), 0);
    ASSERT_EQ(IMCrHdr3(5, nx, ny, 1, 1, 1, 1, 2, 4), 0);
    std::vector<float> pairs(2 * nx * ny);
    for (size_t k = 0; k < pairs.size(); k += 2) {
      // Pairs (3m, 4m) have magnitude exactly 5m, with m = k/2 mod 1000, so float comparisons can
      // be exact.
      pairs[k] = 3.0f * static_cast<float>(k / 2 % 1000);  // magnitudes exact in floats
      pairs[k + 1] = 4.0f * static_cast<float>(k / 2 % 1000);
    }
    ASSERT_EQ(IMWrSec(5, pairs.data()), 0);
    ASSERT_EQ(IMPosn(5, 0, 0), 0);
    std::vector<float> mags(nx * ny, -1.0f);
    ASSERT_EQ(IMRdSec(5, mags.data()), 0);
    for (size_t k = 0; k < mags.size(); ++k)
      ASSERT_EQ(mags[k], 5.0f * static_cast<float>(k % 1000)) << k;
    ASSERT_EQ(IMClose(5), 0);
    const std::string b = readFileBytes(tf.path());
    // Eight bytes per complex pixel: the real part followed by the imaginary part.
    ASSERT_EQ(b.size(), 1024u + 4096u + 8u * nx * ny);
    // Pixel 777 has m = 777, so the real half is 2331 and the imaginary half 3108.
    EXPECT_EQ(f32At(b, 1024 + 4096 + 8 * 777), 3.0f * 777);
    EXPECT_EQ(f32At(b, 1024 + 4096 + 8 * 777 + 4), 4.0f * 777);
  }
  {
    NewFileStream tf(5);
    ASSERT_EQ(tf.status(), 0);
    ASSERT_EQ(IMCrHdr3(5, nx, ny, 1, 1, 1, 1, 2, 8), 0);
    std::vector<double> in(nx * ny);
    // These values lose precision as floats, so the exact match below shows no narrowing in either
    // direction.
    for (size_t k = 0; k < in.size(); ++k) in[k] = 1e300 / (1.0 + static_cast<double>(k));
    ASSERT_EQ(IMWrSec(5, in.data()), 0);
    ASSERT_EQ(IMPosn(5, 0, 0), 0);
    std::vector<double> out(nx * ny, -1.0);
    ASSERT_EQ(IMRdSec(5, out.data()), 0);
    EXPECT_EQ(out, in);
    ASSERT_EQ(IMClose(5), 0);
    EXPECT_EQ(f64At(readFileBytes(tf.path()), 1024 + 4096 + 8 * 777), in[777]);
  }
}

// The Zq layer's planes hold one float per pixel of every type, with conversion on or off: a
// complex pixel goes out as (value, 0) and comes back as its magnitude, a type 8 pixel as the
// float's double. The plane buffers are exactly NumX*NumY floats (sanitizer-checked).
TEST(SectionWrite, ZqPlanesOfWideTypesUseOneFloatPerPixel) {
  // Both wide types are run with conversion on and off.
  for (int type : {4, 8})
    for (int convert : {1, 0}) {
      SCOPED_TRACE(::testing::Message() << "type " << type << " conversion " << convert);
      NewFileStream tf(5);
      ASSERT_EQ(tf.status(), 0);
      const int nx = 300, ny = 200;
      ASSERT_EQ(IMCrHdr3(5, nx, ny, 1, 1, 1, 1, 2, type), 0);
      rec(5)->iConvertDuringIO = convert;
      std::vector<float> in(nx * ny);
      // Multiples of 0.5 up to 30000 are exact in float and in double.
      for (size_t k = 0; k < in.size(); ++k) in[k] = static_cast<float>(k) * 0.5f;
      ASSERT_EQ(ZqImgWrite(5, in.data()), 0);
      ASSERT_EQ(IMPosn(5, 0, 0), 0);
      std::vector<float> out(nx * ny, -1.0f);
      ASSERT_EQ(ZqImgRead(5, out.data()), 0);
      EXPECT_EQ(out, in);
      ASSERT_EQ(IMClose(5), 0);
      const std::string b = readFileBytes(tf.path());
      ASSERT_EQ(b.size(), 1024u + 4096u + 8u * nx * ny);
      const size_t px = 1024 + 4096 + 8 * 777;
      if (type == 4) {
        // Pixel 777 holds 777·0.5 = 388.5, with a zero imaginary half.
        EXPECT_EQ(f32At(b, px), 388.5f);
        EXPECT_EQ(f32At(b, px + 4), 0.0f);
      } else {
        EXPECT_EQ(f64At(b, px), 388.5);
      }
    }
}

TEST(SectionIO, UnknownPixelTypeTransfersNothing) {
  NewFileStream tf(5);
  ASSERT_EQ(tf.status(), 0);
  // The header is accepted with the invalid type 5; only the pixel transfers are refused.
  stderrOf([] { ASSERT_EQ(IMCrHdr3(5, 4, 4, 1, 1, 1, 1, 2, 5), 0); });
  ASSERT_EQ(IMWrHdr2(5, 1), 0);
  // File size after the header write, used to show that the refused write adds no bytes.
  const size_t before = readFileBytes(tf.path()).size();
  std::vector<float> buf(16, 1.0f);
  std::string err = stderrOf([&] { EXPECT_EQ(IMWrSec(5, buf.data()), 503); });
  EXPECT_EQ(err, "IMWrSec 5: 5 is an invalid pixel data type.\n");
  // Flushing makes any buffered pixel bytes visible to the size check.
  fflush(rec(5)->fp);
  EXPECT_EQ(readFileBytes(tf.path()).size(), before);
  err = stderrOf([&] { EXPECT_EQ(IMRdSec(5, buf.data()), 503); });
  // A refused read leaves the caller's buffer as it was.
  EXPECT_EQ(buf[0], 1.0f);
}

TEST(SectionIO, ComplexSixteenBitIsRefused) {
  NewFileStream tf(5);
  ASSERT_EQ(tf.status(), 0);
  stderrOf([] { ASSERT_EQ(IMCrHdr3(5, 2, 2, 1, 1, 1, 1, 2, 3), 0); });
  float buf[4] = {};
  // Type 3 can be set in the header, but a section write of it fails with 905.
  EXPECT_EQ(IMWrSec(5, buf), 905);
}

// A position before the first pixel would let the next write overwrite the header.
TEST(SectionPosition, NegativeSectionOrRowIsRefused) {
  NewFileStream tf(5);
  ASSERT_EQ(tf.status(), 0);
  ASSERT_EQ(IMCrHdr3(5, 4, 4, 2, 1, 1, 1, 2, 6), 0);
  // IMPosn takes section then row: section 1 of 4x4 two-byte pixels is 32 bytes, and row 2 adds
  // 2·8 = 16 bytes.
  ASSERT_EQ(IMPosn(5, 1, 2), 0);
  const double at = dStreamFileTell(rec(5));
  EXPECT_EQ(at, 1024.0 + 4096 + (16 + 8) * 2);
  // Each combination with a negative section or row must fail with 301 and leave the file pointer
  // where it was.
  for (auto sr : {std::pair<int, int>{-1, 0}, {0, -1}, {-3, 100}}) {
    const std::string err = stderrOf([&] { EXPECT_EQ(IMPosn(5, sr.first, sr.second), 301); });
    EXPECT_EQ(err, "IMPosn 5: error positioning stream.\n");
    EXPECT_EQ(dStreamFileTell(rec(5)), at);
  }
  // Z = 2 is one past NumZ = 2, so coordinate positioning fails the same way and also keeps the
  // position.
  const std::string err = stderrOf([] { EXPECT_EQ(IMPosnZWT(5, 2, 0, 0), 301); });
  EXPECT_NE(err.find("IMPosnZWTP 1 - invalid section number 5: error positioning stream.\n"),
            std::string::npos)
      << err;
  EXPECT_EQ(dStreamFileTell(rec(5)), at);
  // Stream 0 is out of range and returns 1; stream 77 is in range but not open and returns 3.
  EXPECT_EQ(IMPosn(0, 0, 0), 1);
  stderrOf([] { EXPECT_EQ(IMPosn(77, 0, 0), 3); });
}

TEST(SectionIO, EmptySectionAndUnbufferedRoundTrip) {
  TempFile tf(".dv");
  StreamGuard g{{5}};
  ASSERT_EQ(IMOpen(5, cs(tf.path()), cs("new_unbuffered")), 0);
  // Opening with "new_unbuffered" selects I/O type 2 on the stream.
  EXPECT_EQ(rec(5)->iFileIO_Type, 2);
  // X = 0 makes a section of zero pixels, and writing it succeeds.
  ASSERT_EQ(IMCrHdr3(5, 0, 5, 1, 1, 1, 1, 2, 1), 0);
  float none = 0;
  EXPECT_EQ(IMWrSec(5, &none), 0);
  // Recreating the header gives two 3x2 sections of type 1; integer values within range survive
  // conversion exactly.
  ASSERT_EQ(IMCrHdr3(5, 3, 2, 2, 1, 1, 1, 2, 1), 0);
  const std::vector<float> a = {1, -2, 3, -4, 5, -6}, b = {7, 8, 9, 10, 11, 12};
  ASSERT_EQ(IMWrSec(5, const_cast<float*>(a.data())), 0);
  // Consecutive writes advance, so b lands in section 1.
  ASSERT_EQ(IMWrSec(5, const_cast<float*>(b.data())), 0);
  ASSERT_EQ(IMWrHdr2(5, 1), 0);
  ASSERT_EQ(IMClose(5), 0);
  ASSERT_EQ(IMOpen(5, cs(tf.path()), cs("old_unbuffered")), 0);
  std::vector<float> out(6);
  ASSERT_EQ(IMPosn(5, 1, 0), 0);
  ASSERT_EQ(IMRdSec(5, out.data()), 0);
  EXPECT_EQ(out, b);
}

// Writing into a file of the other byte order would leave it half in each order.
TEST(SectionIO, WritesToOtherByteOrderFileAreRefused) {
  // A type 1 image built in the other byte order.
  TempFile tf(".dv");
  const std::string image =
      makeImage(1, true, {bytesOf<int16_t>(1), bytesOf<int16_t>(2), bytesOf<int16_t>(3), bytesOf<int16_t>(4)}, 2, 2);
  writeFileBytes(tf.path(), image);
  StreamGuard g{{5}};
  ASSERT_EQ(IMOpen(5, cs(tf.path()), cs("old")), 0);
  float v[4] = {9, 9, 9, 9};
  // Both the pixel write and the header write are refused with 906.
  std::string err = stderrOf([&] { EXPECT_EQ(IMWrSec(5, v), 906); });
  EXPECT_EQ(err, "IMWrSec 5: the file is in the other byte order; writing to it is refused.\n");
  err = stderrOf([&] { EXPECT_EQ(IMWrHdr2(5, 1), 906); });
  EXPECT_NE(err.find("IMWrHdr2 5:"), std::string::npos);
  ASSERT_EQ(IMClose(5), 0);
  // After the refused writes and the close, the file is byte for byte as built.
  EXPECT_EQ(readFileBytes(tf.path()), image);
}

// The header must never announce more extended header than reaches the file.
TEST(SectionIO, ExtendedHeaderSizeMatchesWhatIsWritten) {
  NewFileStream tf(5);
  ASSERT_EQ(tf.status(), 0);
  ASSERT_EQ(IMCrHdr3(5, 2, 2, 1, 1, 1, 1, 2, 6), 0);
  // A marker byte in the extended header buffer, used to find where the extended header lands in
  // the file.
  rec(5)->cExtHeader[10] = 42;
  rec(5)->iExtendedHdrSize = 9000;  // larger than the buffer behind it
  ASSERT_EQ(IMWrHdr2(5, 1), 0);
  float px[4] = {1, 2, 3, 4};
  ASSERT_EQ(IMPosn(5, 0, 0), 0);
  ASSERT_EQ(IMWrSec(5, px), 0);
  ASSERT_EQ(IMClose(5), 0);
  const std::string b = readFileBytes(tf.path());
  // The header's 9000 bytes are all written, then four 2-byte pixels.
  ASSERT_EQ(b.size(), 1024u + 9000u + 8u);
  // The marker appears 10 bytes into the extended header, right after the 1024-byte header.
  EXPECT_EQ(b[1024 + 10], 42);
  // The fourth pixel sits 6 bytes into the pixel data.
  EXPECT_EQ(u16At(b, 1024 + 9000 + 6), 4);
}

}  // namespace
