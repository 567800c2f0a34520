// The 1024-byte header: byte order detection, decoding, encoding and the rounding rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "im_test_util.h"
#include "imfile_ext_fixture.h"
#include "temp_file.h"

using namespace imtest;

namespace {

// A type-100 header with a distinct value in every field the codec reads.
std::vector<Field> richHeader() {
  // Each entry gives a header byte offset, a type letter for how the value is stored there, and
  // the value. The values differ from field to field, so a field decoded from the wrong offset
  // shows up in the assertions. Worked count: 24 sections at offset 8, 2 at 196, 4 at 180 and 1 at
  // 880 give NumZ 24 / (2·4·1) = 3.
  std::vector<Field> f = {
      {0, 'i', 4},       {4, 'i', 3},        {8, 'i', 24},      {12, 'i', 6},
      {16, 'i', 1},      {20, 'i', 2},       {24, 'i', 3},      {28, 'i', 1},
      {32, 'i', 2},      {36, 'i', 3},       {40, 'f', 10.5},   {44, 'f', 21.0},
      {48, 'f', 33.0},   {52, 'f', 89.5},    {56, 'f', 90.5},   {60, 'f', 91.5},
      {64, 'i', 1},      {68, 'i', 2},       {72, 'i', 3},      {76, 'f', -1.5},
      {80, 'f', 4000.25}, {84, 'f', 123.75}, {88, 'i', 7},      {92, 'i', 7168},
      {96, 's', -16224}, {100, 'u', 4},      {128, 's', 8},     {130, 's', 32},
      {132, 's', 1},     {134, 's', 2},      {136, 'f', 1.25},  {140, 'f', 2.25},
      {144, 'f', 3.25},  {148, 'f', 4.25},   {152, 'f', 5.25},  {156, 'f', 6.25},
      {160, 's', 100},   {162, 'u', 50000},  {164, 's', -7},    {166, 's', 9},
      {168, 's', 123},   {170, 's', -29},    {172, 'f', 7.25},  {176, 'f', 8.25},
      {180, 'u', 4},     {182, 's', 2},      {184, 'f', 0.5},   {188, 'f', -0.5},
      {192, 'f', 1.5},   {196, 'u', 2},      {198, 's', 528},   {200, 's', -615},
      {202, 's', 3},     {204, 's', 4},      {206, 's', 5},     {208, 'f', 12.5},
      {212, 'f', -3.5},  {216, 'f', 4.5},    {222, 's', 2},     {844, 'd', 1234567.875},
      {852, 'U', 4},     {856, 'b', 12},     {864, 'f', 11.5},  {868, 'f', 12.5},
      {872, 'f', 13.5},  {876, 'f', 14.5},   {880, 'i', 1},
  };
  // Waves 5 to 11 go into per-wave tables: minimum at 544, maximum at 588, mean at 632 and a
  // 16-bit wavelength at 676. For example, w = 8 puts 208 at 588 + 12 = 600, which is read back as
  // fMaxs[8], and w = 11 puts 411 at 688, read back as fWavelengths[11].
  for (int w = 5; w < 12; ++w) {
    f.push_back({544 + 4 * (w - 5), 'f', 100.0 + w});
    f.push_back({588 + 4 * (w - 5), 'f', 200.0 + w});
    f.push_back({632 + 4 * (w - 5), 'f', 300.0 + w});
    f.push_back({676 + 2 * (w - 5), 's', 400.0 + w});
  }
  // Three floats per wave at 700 + 12w + 4k, with the value w·10 + k + 0.5. For w = 11 and k = 2
  // this gives 112.5, which the record holds as fDisplayScale[4·11 + 2]. The fourth slot of each
  // wave has no source in the header and stays 0.
  for (int w = 0; w < 12; ++w)
    for (int k = 0; k < 3; ++k) f.push_back({700 + 12 * w + 4 * k, 'f', w * 10.0 + k + 0.5});
  return f;
}
// Titles sit in 80-byte slots from offset 224, so the second title lands in slot 1 (cTitles + 80).
const std::vector<std::pair<int, std::string>> kTwoTitles = {{224, "first title"},
                                                             {304, "second title"}};

// IMRtHdr fills the 1024 bytes in place. A bad status fails the test but the buffer is still
// returned, so later byte checks can still report.
std::string encoded(int stream) {
  std::string out(1024, '\0');
  EXPECT_EQ(IMRtHdr(stream, &out[0]), 0);
  return out;
}

// Warnings from IMAlHdr are captured here so that tests which do not check them stay quiet. Only
// the status is passed back.
int decodeInto(int stream, const std::string& h) {
  int st = 0;
  stderrOf([&] { st = IMAlHdr(stream, const_cast<char*>(h.data())); });
  return st;
}

// The same fields, decoded once from little-endian and once from big-endian bytes, must give the
// same record. Re-encoding both must give byte-identical output, so the encoder does not follow
// the byte order of the source; only iByteSwapped records it.
TEST(HeaderCodec, BigEndianHeaderDecodesToTheSameRecord) {
  StreamGuard g{{1, 2}};
  ASSERT_EQ(openMemoryStream(1), 0);
  ASSERT_EQ(openMemoryStream(2), 0);
  ASSERT_EQ(decodeInto(1, makeHeader(richHeader(), false, kTwoTitles)), 0);
  const std::string little = encoded(1);
  ASSERT_EQ(decodeInto(2, makeHeader(richHeader(), true, kTwoTitles)), 0);
  const std::string big = encoded(2);
  EXPECT_EQ(rec(1)->iByteSwapped, 0);
  EXPECT_EQ(rec(2)->iByteSwapped, 1);
  EXPECT_EQ(rec(2)->iImageFileID, -16224);
  for (int k = 0; k < 1024; ++k) ASSERT_EQ(little[k], big[k]) << "byte " << k;

  const IMSUBS_STREAM* s = rec(2);
  EXPECT_EQ(s->iNumX, 4);
  EXPECT_EQ(s->iNumSecs, 24);
  EXPECT_EQ(s->iNumZ, 3);  // 24 / (2 waves * 4 times * 1)
  EXPECT_EQ(s->iExtendedHdrType, 4);
  EXPECT_EQ(s->iExtendedHdrSize, 7168);
  EXPECT_EQ(s->iNumTitles, 2);
  EXPECT_STREQ(s->cTitles + 80, "second title");
  EXPECT_EQ(s->iNumP, 1);
  EXPECT_EQ(s->iNumT, 4);
  EXPECT_EQ(s->dTimeStamp, 1234567.875);
  EXPECT_EQ(s->iLensID, 50000);
  // The 16-bit values 123 at 168 and -29 at 170 are hundredths, giving 1.23 and -0.29.
  EXPECT_FLOAT_EQ(s->fDataVal1, 1.23f);
  EXPECT_FLOAT_EQ(s->fDataVal2, -0.29f);
  // Wave 1's wavelength comes from offset 200 (-615); waves 5 to 11 come from the 676 table.
  EXPECT_EQ(s->fWavelengths[1], -615.0f);
  EXPECT_EQ(s->fWavelengths[11], 411.0f);
  EXPECT_EQ(s->fMeans[3], 13.5f);
  EXPECT_EQ(s->fMaxs[8], 208.0f);
  EXPECT_EQ(s->fDisplayScale[4 * 11 + 2], 112.5f);
  EXPECT_EQ(s->fDisplayScale[4 * 11 + 3], 0.0f);
  EXPECT_EQ(s->cDataBitsPerPixel, 12);
  EXPECT_FLOAT_EQ(s->fPixSizeY, 10.5f);  // 21 / sampling 2
  // The reduction factor is the 16-bit 2 at offset 134.
  EXPECT_EQ(s->fReductionFactor, 2.0f);
  EXPECT_EQ(s->iBytesPerPixel, 2);
}

// The 16-bit time count at 180 is at its ceiling, and the 32-bit count at 852 holds 70000. The
// assertions read 70000 back, so the appended entries take effect over the earlier ones at the
// same offsets. NumSecs 420000 = 2·70000·3 only yields NumZ 3 if the 32-bit count is used.
TEST(HeaderCodec, ThirtyTwoBitTimeCount) {
  StreamGuard g{{1}};
  ASSERT_EQ(openMemoryStream(1), 0);
  auto f = richHeader();
  f.push_back({180, 'u', 65535});
  f.push_back({852, 'U', 70000});
  f.push_back({8, 'i', 2 * 70000 * 3});
  // Both byte orders.
  for (bool big : {false, true}) {
    ASSERT_EQ(decodeInto(1, makeHeader(f, big)), 0);
    EXPECT_EQ(rec(1)->iNumT, 70000);
    EXPECT_EQ(rec(1)->iNumZ, 3);
  }
  // A type-100 encode writes both counts: 65535 at 180, 70000 at 852, and the full section count
  // at 8.
  const std::string h = encoded(1);
  EXPECT_EQ(u16At(h, 180), 65535);
  EXPECT_EQ(i32At(h, 852), 70000);
  EXPECT_EQ(i32At(h, 8), 2 * 70000 * 3);

  // Below file type 100 only the 16-bit count survives, and NumSecs is rewritten to match.
  rec(1)->iImageFileType = 0;
  // Without the 32-bit slot the time count drops to 65535. NumSecs is rewritten to 3·2·65535 =
  // 393210, so a decode still divides back to NumZ 3.
  const std::string old = encoded(1);
  EXPECT_EQ(u16At(old, 180), 65535);
  EXPECT_EQ(i32At(old, 8), 3 * 2 * 65535);
  ASSERT_EQ(decodeInto(1, old), 0);
  EXPECT_EQ(rec(1)->iNumT, 65535);
  EXPECT_EQ(rec(1)->iNumZ, 3);
}

// One encoding check: which record field to set, the value to set, the header offset to read back,
// and the integer expected there.
struct RoundCase {
  const char* what;
  float in;
  int off;
  int out;
};

// IMCrHdr3 first gives the stream a valid record, so that only the field under test changes
// between encodes.
TEST(HeaderCodec, EncodingRounding) {
  StreamGuard g{{1}};
  ASSERT_EQ(openMemoryStream(1), 0);
  ASSERT_EQ(IMCrHdr3(1, 2, 2, 1, 1, 1, 1, 2, 6), 0);
  // Sampling and wavelength round half away from zero (2.5 → 3, -499.5 → -500, 2.4 → 2). Data
  // values become hundredths, with 1.239 giving 123 while 0.29 gives 29 and not 28. The reduction
  // factor 1.5 gives 2.
  const RoundCase cases[] = {
      {"sampling", 2.5f, 28, 3},     {"sampling", 2.4f, 28, 2},
      {"wave", 499.5f, 198, 500},    {"wave", -499.5f, 198, -500},
      {"wave", 499.4f, 198, 499},    {"dataval", 1.239f, 168, 123},
      {"dataval", 0.29f, 168, 29},   {"dataval", -0.29f, 168, -29},
      {"reduction", 1.5f, 134, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.what << " " << c.in);
    IMSUBS_STREAM* s = rec(1);
    if (!strcmp(c.what, "sampling")) s->fXSampling = c.in;
    if (!strcmp(c.what, "wave")) s->fWavelengths[0] = c.in;
    if (!strcmp(c.what, "dataval")) s->fDataVal1 = c.in;
    if (!strcmp(c.what, "reduction")) s->fReductionFactor = c.in;
    const std::string h = encoded(1);
    // Offset 28 holds a 32-bit integer; every other offset in the table holds a 16-bit one.
    const int got = c.off == 28 ? i32At(h, 28) : i16At(h, c.off);
    EXPECT_EQ(got, c.out);
  }
  // After an encode and decode, 1.239 comes back as 1.23: only the hundredths survive.
  rec(1)->fDataVal1 = 1.239f;
  ASSERT_EQ(decodeInto(1, encoded(1)), 0);
  EXPECT_FLOAT_EQ(rec(1)->fDataVal1, 1.23f);

  // A negative timestamp is written as 0.0 at offset 844.
  rec(1)->dTimeStamp = -5.0;
  EXPECT_EQ(f64At(encoded(1), 844), 0.0);
}

// Hundredths decoded and written back must not drift (0.29 rewritten as 28).
TEST(HeaderCodec, DataValHundredthsSurviveRewrite) {
  StreamGuard g{{1}};
  ASSERT_EQ(openMemoryStream(1), 0);
  // Every 16-bit value is tried, and each pass pairs k at 168 with -k - 1 at 170, so both signs
  // are covered on every iteration. File type 100 and counts of 1 keep each decode valid, and
  // every value must survive a decode and an encode unchanged.
  for (int k = -32768; k <= 32767; ++k) {
    const std::string h = makeHeader({{96, 's', -16224}, {160, 's', 100}, {168, 's', double(k)},
                                      {170, 's', double(-k - 1)}, {196, 'u', 1}, {180, 'u', 1}},
                                     false);
    ASSERT_EQ(decodeInto(1, h), 0);
    const std::string out = encoded(1);
    ASSERT_EQ(i16At(out, 168), k);
    ASSERT_EQ(i16At(out, 170), -k - 1);
  }
}

TEST(HeaderCodec, DecodingDefaultsAndLimits) {
  StreamGuard g{{1}};
  ASSERT_EQ(openMemoryStream(1), 0);
  // NumWaves and NumTimes 0, samplings 0 and negative, NumSecs not divisible, negative size.
  const auto h = makeHeader({{96, 's', -16224}, {160, 's', 100}, {8, 'i', 7}, {28, 'i', 0},
                             {32, 'i', -4}, {36, 'i', 2}, {880, 'i', 2}, {92, 'i', -500},
                             {844, 'd', -3.0}, {222, 's', 7}},
                            false);
  std::string err = stderrOf([&] { IMAlHdr(1, const_cast<char*>(h.data())); });
  EXPECT_NE(err.find("IMSubs: number of wavelengths must be > 0."), std::string::npos) << err;
  EXPECT_NE(err.find("IMSubs: number of time-points must be > 0."), std::string::npos);
  const IMSUBS_STREAM* s = rec(1);
  EXPECT_EQ(s->iNumW, 1);
  EXPECT_EQ(s->iNumT, 1);
  EXPECT_EQ(s->iNumZ, 3);  // 7 / 2, remainder dropped
  EXPECT_EQ(s->fXSampling, 1.0f);
  EXPECT_EQ(s->fYSampling, 1.0f);
  EXPECT_EQ(s->fZSampling, 2.0f);
  EXPECT_EQ(s->iExtendedHdrSize, 0);  // a negative size would put pixels inside the header
  EXPECT_EQ(s->dTimeStamp, 0.0);
  // A title count of 7 is cut to 4, the title limit of a type-100 header.
  EXPECT_EQ(s->iNumTitles, 4);

  // A type-0 header allows up to 10 titles, so 12 becomes 10. The ninth title starts at 864 = 224
  // + 8·80 and covers offset 880, yet iNumP stays 1.
  const auto old = makeHeader({{96, 's', -16224}, {160, 's', 0}, {222, 's', 12}, {196, 'u', 1},
                               {180, 'u', 1}},
                              false, {{224 + 8 * 80, "ABCDEFGHIJKLMNOPQRSTUVWXYZ"}});
  ASSERT_EQ(decodeInto(1, old), 0);
  EXPECT_EQ(rec(1)->iNumTitles, 10);
  EXPECT_EQ(rec(1)->iNumP, 1);
  // Bytes 864.. of an old-style header are the ninth title: its first 16 bytes read as means.
  float m1;
  memcpy(&m1, "ABCD", 4);
  EXPECT_EQ(std::memcmp(&rec(1)->fMeans[1], &m1, 4), 0);
  // Re-encoding writes the title bytes back over the region the means were read from, so the
  // old-style title survives.
  const std::string out = encoded(1);
  EXPECT_EQ(out.substr(224 + 8 * 80, 26), "ABCDEFGHIJKLMNOPQRSTUVWXYZ");
}

// Counts this large would overflow a 32-bit product; no division by zero either.
TEST(HeaderCodec, HugeCountsDoNotOverflow) {
  StreamGuard g{{1}};
  ASSERT_EQ(openMemoryStream(1), 0);
  // The product of these counts exceeds 32 bits. NumZ comes out 0 instead of a wrapped value, and
  // the time count is taken from the 32-bit slot at 852.
  const auto h = makeHeader({{96, 's', -16224}, {160, 's', 100}, {8, 'i', 2147483647},
                             {196, 'u', 65535}, {180, 'u', 65535}, {852, 'U', 2147483647},
                             {880, 'i', 2147483647}},
                            false);
  ASSERT_EQ(decodeInto(1, h), 0);
  EXPECT_EQ(rec(1)->iNumZ, 0);
  EXPECT_EQ(rec(1)->iNumT, 2147483647);
}

TEST(HeaderCodec, UnknownFileIdIsKept) {
  StreamGuard g{{1}};
  ASSERT_EQ(openMemoryStream(1), 0);
  // The file ID 1234 is unknown. Decoding goes on in host order, since NumX 5 reads correctly, and
  // the warning line begins with '['.
  const auto h = makeHeader({{96, 's', 1234}, {160, 's', 100}, {0, 'i', 5}, {196, 'u', 1},
                             {180, 'u', 1}},
                            false);
  const std::string err = stderrOf([&] { IMAlHdr(1, const_cast<char*>(h.data())); });
  EXPECT_NE(err.find("] IMSubs 1: warning, unrecognized file ID (1234)."), std::string::npos) << err;
  EXPECT_EQ(err[0], '[');
  EXPECT_EQ(rec(1)->iNumX, 5);
  EXPECT_EQ(rec(1)->iByteSwapped, 0);
  // The unrecognised ID is written back unchanged.
  EXPECT_EQ(i16At(encoded(1), 96), 1234);
}

TEST(HeaderCodec, ReservedBytesComeFromTheLastDecodedHeader) {
  StreamGuard g{{1, 2}};
  ASSERT_EQ(openMemoryStream(1), 0);
  ASSERT_EQ(openMemoryStream(2), 0);
  // Bytes 98–99 and 102–127 are filled with marks that no other field writes.
  std::string h = makeHeader({{96, 's', -16224}, {160, 's', 100}, {196, 'u', 1}, {180, 'u', 1}}, false);
  h[98] = 'r';
  h[99] = 's';
  for (int k = 102; k < 128; ++k) h[k] = static_cast<char>(k);
  ASSERT_EQ(decodeInto(2, h), 0);  // another stream's header
  // Stream 1 gets a fresh record after stream 2's decode. Its encoding still carries stream 2's
  // marks, so these bytes are held across streams and come from whichever header was decoded last.
  ASSERT_EQ(IMCrHdr3(1, 2, 2, 1, 1, 1, 1, 2, 6), 0);
  const std::string out = encoded(1);
  EXPECT_EQ(out.substr(98, 2), "rs");
  for (int k = 102; k < 128; ++k) EXPECT_EQ(out[k], static_cast<char>(k)) << k;
}

TEST(HeaderCodec, TitlesAreBounded) {
  StreamGuard g{{1}};
  ASSERT_EQ(openMemoryStream(1), 0);
  ASSERT_EQ(IMCrHdr3(1, 2, 2, 1, 1, 1, 1, 2, 6), 0);
  // A 100-character title is stored as 79 characters plus its terminator within one 80-byte slot.
  const std::string longTitle(100, 'T');
  stderrOf([&] { IMWrHdr(1, const_cast<char*>(longTitle.c_str()), 0, 1, 2, 3); });
  EXPECT_EQ(rec(1)->iNumTitles, 1);
  EXPECT_EQ(std::string(rec(1)->cTitles), std::string(79, 'T'));
  // Appending beyond the limit replaces the last of four titles; the block after them stays.
  for (const char* t : {"b", "c", "d", "e", "f"}) IMWrHdr(1, const_cast<char*>(t), 1, 1, 2, 3);
  EXPECT_EQ(rec(1)->iNumTitles, 4);
  EXPECT_STREQ(rec(1)->cTitles + 3 * 80, "f");
  EXPECT_EQ(rec(1)->fMaxs[0], 2.0f);
  // fMins[5] is encoded at 544, the first byte after four titles (224 + 4·80).
  rec(1)->fMins[5] = 77.0f;
  rec(1)->iNumTitles = 9;  // as a careless caller might leave it
  rec(1)->iMaxNumTitles = 10;
  const std::string out = encoded(1);
  // The encoder caps the title count at 4, so the title block cannot run over the 77.0 stored at
  // 544.
  EXPECT_EQ(i16At(out, 222), 4);
  EXPECT_EQ(f32At(out, 544), 77.0f);
  // Action 2 is not implemented; the title is appended with this message.
  const std::string err = stderrOf([] { IMWrHdr(1, const_cast<char*>("x"), 2, 0, 0, 0); });
  EXPECT_EQ(err, "IMWrHdr: add title to top of list not yet supported. Adding to bottom.\n");
}

TEST(HeaderCreate, DefaultsAndRefusals) {
  StreamGuard g{{1}};
  ASSERT_EQ(openMemoryStream(1), 0);
  // NumSecs 24 = 3·2·4 from the third to fifth count arguments. A new record also gets type 100, a
  // 7168-byte extended header of type 4 and the defaults checked below.
  ASSERT_EQ(IMCrHdr3(1, 4, 3, 3, 2, 4, 1, 2, 6), 0);
  const IMSUBS_STREAM* s = rec(1);
  EXPECT_EQ(s->iNumSecs, 24);
  EXPECT_EQ(s->iExtendedHdrSize, 7168);
  EXPECT_EQ(s->iExtendedHdrType, 4);
  EXPECT_EQ(s->iImageFileType, 100);
  EXPECT_EQ(s->fMaxs[0], 1000.0f);
  EXPECT_EQ(s->fWavelengths[0], 500.0f);
  EXPECT_EQ(s->fAxisAngleZ, 90.0f);
  EXPECT_EQ(s->fDisplayScale[2], 1.0f);
  // A refused call with an unsupported eighth or ninth argument returns 505 or 503 and leaves
  // NumSecs at 24.
  EXPECT_EQ(IMCrHdr3(1, 4, 3, 3, 2, 4, 1, 15, 6), 505);
  EXPECT_EQ(IMCrHdr3(1, 4, 3, 3, 2, 4, 1, 2, 9), 503);
  EXPECT_EQ(s->iNumSecs, 24);
  // A zero section count is refused with 510, and iNumZ is left at 0.
  const std::string err = stderrOf([] { EXPECT_EQ(IMCrHdr3(1, 4, 3, 0, 2, 4, 1, 2, 6), 510); });
  EXPECT_EQ(err, "IMOpen2 1: invalid number of sections (0,2,4)\n");
  EXPECT_EQ(s->iNumZ, 0);
}

TEST(HeaderCreate, OlderFormKeepsTitlesWithinTheHeader) {
  StreamGuard g{{1}};
  ASSERT_EQ(openMemoryStream(1), 0);
  char titles[6 * 80] = {};
  for (int k = 0; k < 6; ++k) snprintf(titles + 80 * k, 80, "title %d", k);
  int dims[3] = {5, 4, 6}, samp[3] = {1, 0, 2};
  // The zero Y sampling and the pixel type 5 are reported but not refused: the call returns 0, and
  // the pixel type falls back to 1.
  const std::string err = stderrOf([&] { EXPECT_EQ(IMCrHdr(1, dims, samp, 5, titles, 6), 0); });
  EXPECT_NE(err.find("IMCrHdr 1: Y sampling must be greater than 0."), std::string::npos) << err;
  EXPECT_NE(err.find("IMCrHdr 1: 5 is an invalid pixel data type."), std::string::npos);
  const IMSUBS_STREAM* s = rec(1);
  EXPECT_EQ(s->iPixDataType, 1);
  // Six titles given, four kept; 544, right after the fourth slot, stays 0, so no fifth title
  // spilled into it.
  EXPECT_EQ(s->iNumTitles, 4);
  EXPECT_EQ(s->iNumZ, 6);
  EXPECT_EQ(s->fZSampling, 2.0f);
  const std::string h = encoded(1);
  EXPECT_EQ(i16At(h, 222), 4);
  EXPECT_EQ(std::string(&h[224 + 3 * 80]), "title 3");
  EXPECT_EQ(f32At(h, 544), 0.0f);  // wave 5 minimum, right behind the fourth title
}

TEST(HeaderTransfer, HeaderLabelsAndCell) {
  StreamGuard g{{1, 2}};
  ASSERT_EQ(openMemoryStream(1), 0);
  ASSERT_EQ(openMemoryStream(2), 0);
  ASSERT_EQ(IMCrHdr3(1, 8, 6, 2, 1, 1, 1, 2, 2), 0);
  rec(1)->fCellWidth = 16.0f;
  IMWrHdr(1, const_cast<char*>("source"), 0, 0, 1, 0);
  memset(rec(1)->cExtHeader, 0x5A, 100);
  // IMTrHdr copies the header and the extended header bytes into stream 2, but stream 2 keeps its
  // own stream number.
  ASSERT_EQ(IMTrHdr(2, 1), 0);
  EXPECT_EQ(rec(2)->iStreamNum, 2);
  EXPECT_EQ(rec(2)->iNumX, 8);
  EXPECT_EQ(rec(2)->iExtendedHdrSize, rec(1)->iExtendedHdrSize);
  ASSERT_NE(rec(2)->cExtHeader, nullptr);
  EXPECT_EQ(rec(2)->cExtHeader[99], 0x5A);

  ASSERT_EQ(IMCrHdr3(2, 2, 2, 1, 1, 1, 1, 2, 6), 0);
  rec(2)->fXSampling = 4.0f;
  // IMTrCel takes the cell from stream 1 and divides it by the target's own sampling: 16 / 4 gives
  // a pixel size of 4.
  EXPECT_EQ(IMTrCel(2, 1), 0);
  EXPECT_EQ(rec(2)->fPixSizeX, 4.0f);
  EXPECT_EQ(IMTrLab(2, 1), 0);
  EXPECT_STREQ(rec(2)->cTitles, "source");
  // Both stream numbers are checked and both errors reported, with their statuses combined as 1 |
  // 3.
  std::string err = stderrOf([] { EXPECT_EQ(IMTrLab(0, 9), 1 | 3); });
  EXPECT_EQ(err, "IMTrLab 0: invalid stream number.\nIMTrLab 9: internal stream numbering error.\n");
  err = stderrOf([] { EXPECT_EQ(IMTrCel(2, 0), 1); });
  EXPECT_EQ(err, "IMTrCel 0: invalid stream number.\n");
}

// File round trips for both header styles, with byte spot checks of the written file.
TEST(HeaderFile, RoundTripNewAndOldStyle) {
  // Both header styles are run, with the title and wave limits set to match each style.
  for (int fileType : {100, 0}) {
    SCOPED_TRACE(fileType);
    NewFileStream tf(4);
    ASSERT_EQ(tf.status(), 0);
    ASSERT_EQ(IMCrHdr3(4, 3, 2, 2, 1, 1, 3, 2, 2), 0);
    IMSUBS_STREAM* s = rec(4);
    s->fOriginCoordZ = 12.5f;
    s->dTimeStamp = 4321.25;
    s->iImageFileType = fileType;
    s->iMaxNumTitles = fileType < 100 ? 10 : 4;
    s->iMaxNumWavelengths = fileType < 100 ? 5 : 12;
    IMWrHdr(4, const_cast<char*>("round trip"), 0, -1.0f, 99.0f, 7.0f);
    // The size the header claims is read before closing. The file is padded to it before
    // reopening, so the open sees as many bytes as the header promises.
    const long long claimed = testsupport::claimedFileBytes(4);
    ASSERT_EQ(IMClose(4), 0);

    const std::string b = testsupport::readFileBytes(tf.path());
    ASSERT_GE(b.size(), 1024u);
    EXPECT_EQ(i16At(b, 96), -16224);
    EXPECT_EQ(f32At(b, 208), 12.5f);
    EXPECT_EQ(i16At(b, 160), fileType);
    EXPECT_EQ(std::string(&b[224]), "round trip");
    // An old-style file writes 0 at 880 and a zero timestamp.
    EXPECT_EQ(i32At(b, 880), fileType < 100 ? 0 : 3);
    EXPECT_EQ(f64At(b, 844), fileType < 100 ? 0.0 : 4321.25);

    testsupport::padToClaimedSize(tf.path(), claimed);
    ASSERT_EQ(IMOpen(4, cs(tf.path()), cs("ro")), 0);
    s = rec(4);
    EXPECT_EQ(s->iNumX, 3);
    // On reread, the type-0 file folds its 3 values at 880 into sections, giving NumP 1 and NumZ
    // 2·3 = 6.
    EXPECT_EQ(s->iNumP, fileType < 100 ? 1 : 3);
    EXPECT_EQ(s->iNumZ, fileType < 100 ? 6 : 2);
    EXPECT_EQ(s->fOriginCoordZ, 12.5f);
    EXPECT_EQ(s->fMaxs[0], 99.0f);
    // A type-100 record rereads with a 1024 + 3072 = 4096-byte extended header.
    EXPECT_EQ(s->iExtendedHdrSize, fileType < 100 ? s->iExtendedHdrSize : 1024 + 3072);
    EXPECT_STREQ(s->cTitles, "round trip");
  }
}

// A header handed in changes the record, not the data already in the file: a new file given
// an other-order header is written and read back in the host's order, while a file whose data
// really are in the other order still refuses writes whatever header is handed in.
TEST(HeaderFile, HandedInHeaderKeepsTheFilesByteOrder) {
  // A 2×2, single-section header with counts of 1; big selects the byte order of the encoding.
  auto header = [](bool big) {
    return makeHeader({{0, 'i', 2}, {4, 'i', 2}, {8, 'i', 1}, {12, 'i', 1}, {96, 's', -16224},
                       {160, 's', 100}, {180, 'u', 1}, {196, 'u', 1}, {852, 'U', 1},
                       {880, 'i', 1}, {28, 'i', 1}, {32, 'i', 1}, {36, 'i', 1}},
                      big);
  };
  std::vector<float> in = {1, -2, 300, 7}, out(4, -99.0f);
  std::string path;
  {
    NewFileStream tf(4);
    ASSERT_EQ(tf.status(), 0);
    std::string h = header(true);
    // A new file handed a big-endian header is still written in host order: data written back
    // reads the same, and a reopen shows no swap.
    ASSERT_EQ(IMPutHdr(4, &h[0]), 0);
    EXPECT_EQ(rec(4)->iNumX, 2);
    EXPECT_EQ(IMWrHdr2(4, 1), 0);
    ASSERT_EQ(IMPosn(4, 0, 0), 0);
    EXPECT_EQ(IMWrSec(4, in.data()), 0);
    ASSERT_EQ(IMPosn(4, 0, 0), 0);
    ASSERT_EQ(IMRdSec(4, out.data()), 0);
    EXPECT_EQ(out, in);
    ASSERT_EQ(IMClose(4), 0);
    ASSERT_EQ(IMOpen(4, cs(tf.path()), cs("ro")), 0);
    EXPECT_EQ(rec(4)->iByteSwapped, 0);
    std::fill(out.begin(), out.end(), -99.0f);
    ASSERT_EQ(IMRdSec(4, out.data()), 0);
    EXPECT_EQ(out, in);
    ASSERT_EQ(IMClose(4), 0);
  }
  testsupport::TempFile other(".dv");
  std::string bytes = header(true);
  // Four 16-bit pixels are stored high byte first, matching the big-endian header, so the file
  // really is in the other byte order.
  for (int16_t v : {1, -2, 300, 7}) bytes += std::string{char((v >> 8) & 0xff), char(v & 0xff)};
  testsupport::writeFileBytes(other.path(), bytes);
  StreamGuard g{{4}};
  ASSERT_EQ(IMOpen(4, cs(other.path()), cs("old")), 0);
  EXPECT_EQ(rec(4)->iByteSwapped, 1);
  ASSERT_EQ(IMRdSec(4, out.data()), 0);
  EXPECT_EQ(out, in);
  std::string h = header(false);
  // Handing in a host-order header changes the record only; writing into the swapped file is still
  // refused with 906.
  ASSERT_EQ(IMPutHdr(4, &h[0]), 0);
  ASSERT_EQ(IMPosn(4, 0, 0), 0);
  stderrOf([&] { EXPECT_EQ(IMWrSec(4, in.data()), 906); });
}

TEST(HeaderFile, FortranTwinsForward) {
  NewFileStream tf(6);
  ASSERT_EQ(tf.status(), 0);
  const int s = 6, nx = 5, ny = 4, nz = 2, nw = 1, nt = 1, seq = 0, type = 1;
  ASSERT_EQ(icrhdr2_(&s, &nx, &ny, &nz, &nw, &nt, &seq, &type), 0);
  // A Fortran title is blank padded and carries no NUL within its hidden length.
  char title[12];
  memcpy(title, "fortran    X", 12);
  const int action = 0;
  const float mn = 0, mx = 10, me = 5;
  ASSERT_EQ(iwrhdr_(&s, title, &action, &mn, &mx, &me, 7), 0);
  EXPECT_STREQ(rec(6)->cTitles, "fortran");
  int dims[3], samp[3], pix;
  float fmin, fmax, fmean;
  // irdhdr_ reports the dimensions, pixel type and the maximum set by iwrhdr_.
  ASSERT_EQ(irdhdr_(&s, dims, samp, &pix, &fmin, &fmax, &fmean), 0);
  EXPECT_EQ(dims[0], 5);
  EXPECT_EQ(dims[2], 2);
  EXPECT_EQ(pix, 1);
  EXPECT_EQ(fmax, 10.0f);
  ASSERT_EQ(imclose_(&s), 0);
}

}  // namespace

namespace {

// Appends a field straight into the table, past the size checks of the add functions, so that
// entries larger than the space can reach the writer. Contents are zero-terminated, and the stored
// size excludes the terminator.
void addField(IMSUBS_FIELD_INFO* f, const char* name, char type, const std::string& content) {
  const int n = f->iNumFields + 1;
  f->cNames = static_cast<char**>(realloc(f->cNames, n * sizeof(char*)));
  f->cContents = static_cast<char**>(realloc(f->cContents, n * sizeof(char*)));
  f->cTypes = static_cast<char*>(realloc(f->cTypes, n));
  f->iFieldSizes = static_cast<int*>(realloc(f->iFieldSizes, n * sizeof(int)));
  f->cNames[n - 1] = strdup(name);
  f->cContents[n - 1] = static_cast<char*>(calloc(1, content.size() + 1));
  memcpy(f->cContents[n - 1], content.data(), content.size());
  f->cTypes[n - 1] = type;
  f->iFieldSizes[n - 1] = static_cast<int>(content.size());
  f->iNumFields = n;
}

// Two entries that each fit the field space but not together: the first is written with the
// terminator, the second stays out, the overrun is reported and the write still succeeds.
TEST(HeaderFile, FieldsThatOverrunTheSpaceAreLeftOut) {
  NewFileStream tf(4);
  ASSERT_EQ(tf.status(), 0);
  ASSERT_EQ(IMCrHdr3(4, 2, 2, 1, 1, 1, 1, 2, 6), 0);
  // One section of two floats: records take 8 bytes, the field space is 48 - 8 - 1 = 39.
  ASSERT_EQ(IMAlExHdrInfo(4, 2, 48, 0, 2), 0);
  memset(rec(4)->cExtHeader + 8, 0x77, 40);  // stale bytes the write must clear
  addField(&rec(4)->sFieldInfo, "Lens", 'i', "612");                  // entry of 13 bytes
  addField(&rec(4)->sFieldInfo, "Stage", 'c', std::string(20, 's'));  // entry of 32 bytes
  int st = -1;
  const std::string err = stderrOf([&] { st = IMWrHdr2(4, 1); });
  // Worked sizes: "Lens,i,3=612\n" is 13 bytes and the Stage entry is 11 + 20 + 1 = 32 bytes. With
  // the single '\r' terminator the table needs 46 bytes, over the 39 allowed, so only 13 + 1 = 14
  // bytes are stored.
  EXPECT_EQ(st, 720);  // what fits is written, but the loss is not reported as success
  EXPECT_EQ(err,
            "IMWrHdr2 4: field header overrun\n"
            "  num fields=1 out of 2 expected\n"
            "  num bytes stored=14 out of 46 expected (max allowed=39\n");
  EXPECT_EQ(rec(4)->sFieldInfo.iNumFields, 2);  // the table keeps what was left out
  ASSERT_EQ(IMClose(4), 0);
  const std::string b = testsupport::readFileBytes(tf.path());
  // The file holds only the header and the 48-byte extended header; no section data was written.
  ASSERT_EQ(b.size(), 1024u + 48u);
  EXPECT_EQ(b.substr(1024 + 8, 14), "Lens,i,3=612\n\r");
  // Bytes 22 to 46 are cleared of the 0x77 fill; 8 + 39 = 47 is where the field space ends.
  EXPECT_EQ(b.substr(1024 + 22, 25), std::string(25, '\0'));
  EXPECT_EQ(b[1024 + 47], 0x77);  // the last byte of the section is never used
}

}  // namespace

namespace {

// Section and record counts come from the file: the swap must stay inside the buffer.
TEST(HeaderCodec, ExtendedHeaderSwapStaysInsideTheBuffer) {
  StreamGuard g{{1}};
  ASSERT_EQ(openMemoryStream(1), 0);
  // The extended header is allocated here at 64 bytes, which is 16 ints.
  ASSERT_EQ(IMAlExHdrInfo(1, 4, 64, 8, 32), 0);
  IMSUBS_STREAM* s = rec(1);
  s->iNumSecs = 1000000;
  s->iExtendedHdrSize = 1 << 30;  // claims far more than was allocated
  // The inflated counts must not widen the swap: the 16 allocated ints are still swapped, and
  // nothing beyond them is touched.
  for (int k = 0; k < 16; ++k) s->iExtHeader[k] = k;
  EXPECT_EQ(iByteSwapExtHeader(s), 0);
  EXPECT_EQ(s->iExtHeader[15], static_cast<int>(__builtin_bswap32(15u)));
  // A negative int count swaps nothing. The assertion below sees [15] still swapped once and not
  // swapped back.
  s->iNumExtHdrInts = -40;  // a negative count swaps nothing
  s->iExtendedHdrSize = 64;
  EXPECT_EQ(iByteSwapExtHeader(s), 0);
  EXPECT_EQ(s->iExtHeader[15], static_cast<int>(__builtin_bswap32(15u)));
}

}  // namespace
