// Header attribute accessors: statuses that still deliver values, messages, limits of the
// title and wave arrays, and the Fortran twins.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "im_internal.h"
#include "imsubs_c2.h"
#include "temp_file.h"

namespace {

using testsupport::TempFile;
using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

// Used where only part of a message is pinned down, such as the function name and stream number,
// and the rest may vary.
bool contains(const std::string& s, const std::string& part) {
  return s.find(part) != std::string::npos;
}

// A fresh new-layout stream (file type 100, 4 titles, 12 waves) on stream 3.
class Attrs : public ::testing::Test {
 protected:
  // Every expected message below names this stream as "3", so changing the number means changing
  // those strings too.
  static constexpr int kS = 3;
  // Each test starts from a freshly created header on its own temporary file, so values one test
  // writes are not seen by the next; TearDown closes the stream again.
  void SetUp() override {
    ASSERT_EQ(IMOpen(kS, const_cast<char*>(file_.c_str()), const_cast<char*>("new")), 0);
    ASSERT_EQ(IMCrHdr2(kS, 4, 3, 2, 2, 1, 2, 6), 0);
  }
  void TearDown() override { IMClose(kS); }
  // Reaches into the stream's record in gsStreams, so tests can plant values the setters would
  // refuse (sampling, file id, swap flag) and check fields no getter returns.
  IMSUBS_STREAM* rec() { return gsStreams[kS]; }
  TempFile file_{".zq"};
};

// With x sampling 2, pixel sizes and cell sizes must convert into each other in both directions.
TEST_F(Attrs, PixelSizesBelowLimitAreStoredWithStatus502) {
  rec()->fXSampling = 2.0f;
  CaptureStderr();
  // The y and z sizes, 0 and -1, are not above zero, which gives one message each and status 502;
  // all three values are stored all the same, as the reads below show.
  EXPECT_EQ(IMAlDel2(kS, 0.5f, 0.0f, -1.0f), 502);
  const std::string err = GetCapturedStderr();
  EXPECT_EQ(err, "IMAlDel 3: pixel size must be greater than 0\n"
                 "IMAlDel 3: pixel size must be greater than 0\n");
  float d[3];
  EXPECT_EQ(IMRtDel(kS, d), 0);
  EXPECT_EQ(d[0], 0.5f);
  EXPECT_EQ(d[1], 0.0f);
  EXPECT_EQ(d[2], -1.0f);
  float cel[6];
  EXPECT_EQ(IMRtCel(kS, cel), 0);
  EXPECT_EQ(cel[0], 1.0f);  // pixel size x sampling 2
  // The negative z size carries straight into the cell.
  EXPECT_EQ(cel[2], -1.0f);

  // The other way round: cell sizes give pixel sizes.
  float cell[6] = {8.0f, 3.0f, 2.0f, 90.0f, 90.0f, 90.0f};
  // Cell 8 over x sampling 2 gives pixel size 4, while y comes back as 3 unchanged.
  EXPECT_EQ(IMAlCel(kS, cell), 0);
  EXPECT_EQ(IMRtDel(kS, d), 0);
  EXPECT_EQ(d[0], 4.0f);
  EXPECT_EQ(d[1], 3.0f);
}

// Stream numbers 0 and 10001 are refused as out of range with status 1; 77 is in range but not
// open and gives 3. In every case the three outputs are still set to 1 rather than left at 5.
TEST(AttrsClosed, Del2GivesOnesOnClosedStream) {
  struct Case {
    int stream;
    int status;
  };
  for (const Case& c : {Case{0, 1}, Case{10001, 1}, Case{77, 3}}) {
    SCOPED_TRACE(c.stream);
    float x = 5, y = 5, z = 5;
    CaptureStderr();
    EXPECT_EQ(IMRtDel2(c.stream, &x, &y, &z), c.status);
    EXPECT_TRUE(contains(GetCapturedStderr(), "IMRtDel2 " + std::to_string(c.stream) + ":"));
    EXPECT_EQ(x, 1.0f);
    EXPECT_EQ(y, 1.0f);
    EXPECT_EQ(z, 1.0f);
  }
  // A limit of 10000 makes 10001 the first number past the range.
  EXPECT_EQ(IMRtMaxNumStreams(), 10000);
}

// Switching to file type 1 lifts the title limit to 10 and the wave limit to 5; going back to 100
// while 7 titles are held cuts them to that type's 4, with status 401.
TEST_F(Attrs, FileTypeChangesTitleAndWaveLimits) {
  char titles[3 * 80] = {};
  EXPECT_EQ(IMAlLab(kS, titles, 3), 0);
  EXPECT_EQ(IMAlFileType(kS, 1), 0);
  EXPECT_EQ(rec()->iMaxNumTitles, 10);
  EXPECT_EQ(rec()->iMaxNumWavelengths, 5);

  char seven[7 * 80] = {};
  EXPECT_EQ(IMAlLab(kS, seven, 7), 0);
  CaptureStderr();
  EXPECT_EQ(IMAlFileType(kS, 100), 401);
  EXPECT_EQ(GetCapturedStderr(),
            "IMAlFileType 3: the current number of titles (7) is too large for file type 100.\n"
            "IMAlFileType 3: setting the number of titles to 4.\n");
  int n = -1;
  EXPECT_EQ(IMRtNumLab(kS, &n), 0);
  EXPECT_EQ(n, 4);

  EXPECT_EQ(IMAlFileType(kS, 1), 0);
  EXPECT_EQ(IMAlLab(kS, seven, 7), 0);
  CaptureStderr();
  // A file type change through IMAlDat takes the same title cut and status 401, yet the other
  // values passed are stored, as IMRtDat shows.
  EXPECT_EQ(IMAlDat(kS, 100, 5, 1, 2, 0.5f, 0.25f), 401);
  EXPECT_TRUE(contains(GetCapturedStderr(), "IMAlDat 3: setting the number of titles to 4."));
  int type, lens, n1, n2;
  float v1, v2;
  EXPECT_EQ(IMRtDat(kS, &type, &lens, &n1, &n2, &v1, &v2), 0);
  EXPECT_EQ(type, 100);
  EXPECT_EQ(lens, 5);
  EXPECT_EQ(n2, 2);
  EXPECT_EQ(v2, 0.25f);
}

// Counts above the limit and negative counts share one message but get different statuses, 401 and
// 405.
TEST_F(Attrs, TitleCountsAndTruncation) {
  EXPECT_EQ(IMAlFileType(kS, 0), 0);
  CaptureStderr();
  EXPECT_EQ(IMAlNumLab(kS, 11), 401);
  EXPECT_EQ(IMAlNumLab(kS, -1), 405);
  EXPECT_EQ(GetCapturedStderr(),
            "IMAlNumLab: 11 is an invalid number of labels. Valid range: 0-10.\n"
            "IMAlNumLab: -1 is an invalid number of labels. Valid range: 0-10.\n");

  // Twelve 80-byte slots: the first filled to its end with L, the second holding "b", the rest
  // 'x'.
  std::vector<char> twelve(12 * 80, 'x');
  std::string longTitle(100, 'L');
  std::memcpy(twelve.data(), longTitle.data(), 80);  // no terminator within the slot
  twelve[80] = 'b';
  twelve[81] = '\0';
  CaptureStderr();
  // Only the first 10 titles are kept, and each returned slot ends with a terminator in its last
  // byte: the 80 L's come back as 79, and byte 79 of the "b" slot, an 'x' going in, is zero coming
  // out.
  EXPECT_EQ(IMAlLab(kS, twelve.data(), 12), 401);
  EXPECT_EQ(GetCapturedStderr(), "IMAlLab 3: 12 is too many titles. Truncating at 10...\n");
  std::vector<char> out(10 * 80, '?');
  int n = 0;
  EXPECT_EQ(IMRtLab(kS, out.data(), &n), 0);
  EXPECT_EQ(n, 10);
  EXPECT_EQ(std::string(out.data()), std::string(79, 'L'));
  EXPECT_STREQ(out.data() + 80, "b");
  EXPECT_EQ(out[80 + 79], '\0');

  // Fewer titles clear the slots behind them.
  char two[2 * 80] = "first";
  std::strcpy(two + 80, "second");
  EXPECT_EQ(IMAlLab(kS, two, 2), 0);
  // Byte 160 starts the third slot, which held one of the twelve titles before.
  EXPECT_EQ(rec()->cTitles[2 * 80], '\0');

  // Titles 1 and 2 of a stream with 2 titles: too many; the maximum named is the limit.
  CaptureStderr();
  // First title 1 with count 2 reaches index 2, so 3 titles are needed where the stream holds 2.
  EXPECT_EQ(IMRtLab2(kS, out.data(), 1, 2), 401);
  EXPECT_EQ(GetCapturedStderr(),
            "IMRtLab2 3: 3 is too many titles. Max is 10. No titles returned.\n");
  EXPECT_EQ(IMRtLab2(kS, out.data(), 1, 1), 0);
  EXPECT_STREQ(out.data(), "second");
  // A null buffer is accepted with status 0.
  EXPECT_EQ(IMRtLab2(kS, nullptr, 0, 1), 0);

  char third[80] = "third";
  // Writing at index 2, just past the two titles held, extends the count to 3.
  EXPECT_EQ(IMAlLab2(kS, third, 2, 1), 0);
  EXPECT_EQ(IMRtNumLab(kS, &n), 0);
  EXPECT_EQ(n, 3);
  CaptureStderr();
  // First 10 plus count 1 needs 11 titles, one beyond the limit, so the whole call is refused.
  EXPECT_EQ(IMAlLab2(kS, third, 10, 1), 401);
  EXPECT_EQ(GetCapturedStderr(),
            "IMAlLab2 3: 11 is too many titles. Max is 10. No changes made.\n");

  // Negative counts and first titles touch nothing outside the ten slots.
  EXPECT_NE(IMAlLab(kS, third, -4), 0);
  EXPECT_NE(IMAlLab2(kS, third, -3, 1), 0);
  EXPECT_NE(IMRtLab2(kS, out.data(), -3, 1), 0);
  // The count is still 3, so none of the refused calls changed how many titles are held.
  EXPECT_EQ(IMRtNumLab(kS, &n), 0);
  EXPECT_EQ(n, 3);
}

TEST_F(Attrs, WavelengthsAndStatistics) {
  // NumW is 2 on this stream.
  float wl = 123.0f;
  CaptureStderr();
  // Indices are checked against NumW, so with 2 waves only 0 and 1 pass; the failed read leaves wl
  // at 123.
  EXPECT_EQ(IMRtWav2(kS, 2, &wl), 603);
  EXPECT_EQ(IMAlWav2(kS, -1, 1.0f), 603);
  EXPECT_EQ(GetCapturedStderr(),
            "IMRtWav2 3: 2 is an invalid wavelength number (min=0, max=1).\n"
            "IMAlWav2 3: -1 is an invalid wavelength number (min=0, max=1).\n");
  EXPECT_EQ(wl, 123.0f);
  EXPECT_EQ(IMAlWav2(kS, 1, 612.0f), 0);
  EXPECT_EQ(IMRtWav2(kS, 1, &wl), 0);
  EXPECT_EQ(wl, 612.0f);

  CaptureStderr();
  CaptureStdout();
  // Index 3 lies past NumW but inside the header's 12 wave slots: the writer returns 603 without
  // any output, yet the value is stored, since the reader returns mean 3 along with its own 603.
  EXPECT_EQ(IMAlWavMMM(kS, 3, 1.0f, 2.0f, 3.0f), 603);
  EXPECT_EQ(GetCapturedStdout(), "");
  EXPECT_EQ(GetCapturedStderr(), "");
  float mn = 0, mx = 0, mean = 0;
  EXPECT_EQ(IMRtWavMMM(kS, 3, &mn, &mx, &mean), 603);
  EXPECT_EQ(mean, 3.0f);
  // The two-value writer follows the same rules and leaves the mean alone.
  EXPECT_EQ(IMAlWavMM(kS, 3, 4.0f, 5.0f), 603);
  EXPECT_EQ(IMRtWavMMM(kS, 3, &mn, &mx, &mean), 603);
  EXPECT_EQ(mn, 4.0f);
  EXPECT_EQ(mx, 5.0f);
  EXPECT_EQ(mean, 3.0f);
  CaptureStderr();
  // Index 12 is past all 12 slots: status 605 with a message, and the reader leaves mn at -7.
  EXPECT_EQ(IMAlWavMMM(kS, 12, 1.0f, 2.0f, 3.0f), 605);
  EXPECT_EQ(IMAlWavMM(kS, 12, 1.0f, 2.0f), 605);
  mn = -7;
  EXPECT_EQ(IMRtWavMM(kS, 12, &mn, &mx), 605);
  EXPECT_EQ(GetCapturedStderr(),
            "IMAlWavMMM 3: 12 is an invalid wavelength number.\n"
            "IMAlWavMM 3: 12 is an invalid wavelength number.\n"
            "IMRtWavMM 3: 12 is an invalid wavelength number.\n");
  EXPECT_EQ(mn, -7.0f);

  // The verbose trace goes to standard output.
  IMAlPrt(1);
  CaptureStdout();
  // Minimum and maximum print with two decimals, the mean with three.
  EXPECT_EQ(IMAlWavMMM(kS, 0, 1.0f, 2.5f, 3.125f), 0);
  EXPECT_EQ(IMAlWavMM(kS, 0, 1.0f, 2.5f), 0);
  EXPECT_EQ(GetCapturedStdout(),
            "IMAlWavMMM 3: w=0, MMM=1.00 2.50 3.125\n"
            "IMAlWavMM 3: w=0, MMM=1.00 2.50\n");
  // IMAlPrt takes no stream number; verbose mode is switched off again before the test moves on.
  IMAlPrt(0);

  float waves[12] = {400, 450, 500, 550, 600, 650};
  CaptureStderr();
  // 13 exceeds the 12 wave slots and gives 501; 6 is accepted though NumW is 2, and the reader
  // returns only the first 2 values.
  EXPECT_EQ(IMAlWav(kS, 13, waves), 501);
  EXPECT_EQ(GetCapturedStderr(), "IMAlWav 3: 13 is an invalid number of wavelengths.\n");
  EXPECT_EQ(IMAlWav(kS, 6, waves), 0);
  float back[12] = {};
  int nw = 0;
  EXPECT_EQ(IMRtWav(kS, &nw, back), 0);
  EXPECT_EQ(nw, 2);
  EXPECT_EQ(back[1], 450.0f);
  EXPECT_EQ(back[2], 0.0f);  // only NumW waves are returned
}

// The wave's intensity minimum 10 and maximum 900 are what a refused display scale is read back
// as.
TEST_F(Attrs, DisplayScaleRules) {
  EXPECT_EQ(IMAlWavMMM(kS, 0, 10.0f, 900.0f, 50.0f), 0);
  struct Case {
    float stored[4];
    int status;
    float expect[4];
  };
  const Case cases[] = {
      {{0, 0, 1, 0}, 812, {10, 900, 1, 0}},
      {{5, 3, 1, 0}, 812, {10, 900, 1, 0}},
      {{0, 5, 2, 0}, 812, {10, 900, 1, 0}},  // maximum not above the intensity minimum
      {{20, 300, 2, 1}, 0, {20, 300, 2, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored[0]);
    // IMAlScl stores each of these scales with status 0; the checks happen on reading.
    EXPECT_EQ(IMAlScl(kS, 0, const_cast<float*>(c.stored)), 0);
    float out[4] = {-1, -1, -1, -1};
    // The first three stored scales are refused with 812 and read back as 10, 900 and gamma 1,
    // whatever gamma was stored; the fourth comes back as written.
    EXPECT_EQ(IMRtScl(kS, 0, out), c.status);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(out[i], c.expect[i]);
    float a, b, e, g;
    EXPECT_EQ(IMRtScl2(kS, 0, &a, &b, &e, &g), c.status);
    EXPECT_EQ(a, c.expect[0]);
    EXPECT_EQ(e, c.expect[2]);
  }
  float out[4] = {-1, -1, -1, -1};
  CaptureStderr();
  // Wave 2 is past NumW 2 and gives 603; the refused read zeroes the output instead of leaving -1.
  EXPECT_EQ(IMRtScl(kS, 2, out), 603);
  EXPECT_EQ(IMAlScl2(kS, 2, 1, 2, 3, 4), 603);
  EXPECT_EQ(GetCapturedStderr(),
            "IMRtScl 3: 2 is an invalid wavelength number.\n"
            "IMAlScl2 3: 2 is an invalid wavelength number.\n");
  EXPECT_EQ(out[0], 0.0f);

  EXPECT_EQ(IMAlFileType(kS, 1), 0);
  // Under file type 1 the scale write gives 806, and reads return the fallback of 10, 900 and 1.
  // Wave 12 here gives 603, not the 605 of the statistics calls, and zeroes the output again.
  EXPECT_EQ(IMAlScl2(kS, 0, 20, 300, 2, 0), 806);
  EXPECT_EQ(IMRtScl(kS, 0, out), 806);
  EXPECT_EQ(out[0], 10.0f);
  EXPECT_EQ(out[1], 900.0f);
  EXPECT_EQ(out[2], 1.0f);
  EXPECT_EQ(IMRtScl(kS, 12, out), 603);
  EXPECT_EQ(out[1], 0.0f);
}

TEST_F(Attrs, DataBitsTimeStampAndFileId) {
  int bits = -1;
  // A freshly created header reads back status 512 for the data bits.
  EXPECT_EQ(IMRtDataBitsPerPixel(kS, &bits), 512);
  CaptureStderr();
  // 256 is refused with 511; 12 is accepted, and a null output pointer is allowed when reading.
  EXPECT_EQ(IMAlDataBitsPerPixel(kS, 256), 511);
  EXPECT_EQ(GetCapturedStderr(),
            "IMAlDataBitsPerPixel 3: invalid number of data bits per pixel (256)\n");
  EXPECT_EQ(IMAlDataBitsPerPixel(kS, 12), 0);
  EXPECT_EQ(IMRtDataBitsPerPixel(kS, &bits), 0);
  EXPECT_EQ(bits, 12);
  EXPECT_EQ(IMRtDataBitsPerPixel(kS, nullptr), 0);

  double ts = -1;
  // The writer keeps 315561599 with status 0; only the reader refuses it, returning 507 and a time
  // stamp of 0. One second more, 315561600, is read back as stored.
  EXPECT_EQ(IMAlTimeStamp(kS, 315561599.0), 0);
  CaptureStderr();
  EXPECT_EQ(IMRtTimeStamp(kS, &ts), 507);
  EXPECT_EQ(GetCapturedStderr(), "");  // only in verbose mode
  EXPECT_EQ(ts, 0.0);
  IMAlPrt(1);
  CaptureStderr();
  EXPECT_EQ(IMRtTimeStamp(kS, &ts), 507);
  EXPECT_EQ(GetCapturedStderr(), "IMRtTimeStamp 3: invalid time stamp (315561599.000).\n");
  IMAlPrt(0);
  EXPECT_EQ(IMAlTimeStamp(kS, 315561600.0), 0);
  EXPECT_EQ(IMRtTimeStamp(kS, &ts), 0);
  EXPECT_EQ(ts, 315561600.0);
  // A negative time stamp is stored as 0.
  EXPECT_EQ(IMAlTimeStamp(kS, -5.0), 0);
  EXPECT_EQ(rec()->dTimeStamp, 0.0);

  EXPECT_EQ(IMAlFileType(kS, 1), 0);
  CaptureStderr();
  // File type 1 holds neither data bits nor a usable time stamp: the bits writer gives 512 with a
  // message, the reader 512 with bits set to 0, and the time stamp writer 507.
  EXPECT_EQ(IMAlDataBitsPerPixel(kS, 8), 512);
  EXPECT_EQ(GetCapturedStderr(),
            "IMAlDataBitsPerPixel 3: file type 1 does not support storage of data bits.\n");
  EXPECT_EQ(IMRtDataBitsPerPixel(kS, &bits), 512);
  EXPECT_EQ(bits, 0);
  EXPECT_EQ(IMAlTimeStamp(kS, 1.6e9), 507);

  int id = 0, swapped = 7;
  // A fresh header carries file id -16224 and is not byte-swapped.
  EXPECT_EQ(IMRtFileID(kS, &id, &swapped), 0);
  EXPECT_EQ(id, -16224);
  EXPECT_EQ(swapped, 0);
  rec()->iImageFileID = 1234;
  rec()->iByteSwapped = 1;
  // A foreign id gives 506, and the swap flag is reported as 0 though the record holds 1; both
  // fields are put back before TearDown closes the stream.
  EXPECT_EQ(IMRtFileID(kS, &id, &swapped), 506);
  EXPECT_EQ(swapped, 0);
  rec()->iImageFileID = -16224;
  rec()->iByteSwapped = 0;
}

TEST_F(Attrs, SizesModeAndSequence) {
  // Five sections do not match the header's Z, W, T and P counts, so IMRtSiz warns but still
  // returns 0 and the stored values.
  int crs[3] = {4, 3, 5}, start[3] = {1, 2, 3};
  EXPECT_EQ(IMAlSiz(kS, crs, start), 0);
  int dim[3], samp[3], st[3];
  rec()->fXSampling = 2.5f;
  CaptureStderr();
  EXPECT_EQ(IMRtSiz(kS, dim, samp, st), 0);
  EXPECT_EQ(GetCapturedStderr(), "IMRtSiz: inconsistent section count (secs vs. ZWTP).\n");
  EXPECT_EQ(dim[2], 5);
  // X sampling 2.5 comes back as the integer 3.
  EXPECT_EQ(samp[0], 3);
  EXPECT_EQ(st[2], 3);

  // 3 x 2 x 2 x 1 gives 12 sections; the sequence reads back as 2.
  EXPECT_EQ(IMAlZWTP2(kS, 3, 2, 2, 1), 0);
  int z, w, t, p, seq;
  EXPECT_EQ(IMRtZWTP(kS, &z, &w, &t, &p, &seq), 0);
  EXPECT_EQ(rec()->iNumSecs, 12);
  EXPECT_EQ(seq, 2);
  // Null pointers are allowed for the outputs not wanted.
  EXPECT_EQ(IMRtZWTP(kS, nullptr, nullptr, &t, nullptr, nullptr), 0);
  // The twin takes its values by pointer; P is 1 afterwards, giving 2 x 2 x 2 x 1 = 8 sections.
  EXPECT_EQ(ialzwt_(&kS, &w, &w, &w, &z), 0);  // 2, 2, 2, sequence 3
  EXPECT_EQ(irtzwt_(&kS, &z, &w, &t, &seq), 0);
  EXPECT_EQ(seq, 3);
  EXPECT_EQ(rec()->iNumP, 1);
  EXPECT_EQ(rec()->iNumSecs, 8);

  // Counts whose product leaves the int range (even the 64-bit range): held as INT_MAX, and the
  // mismatch is reported, without any overflowing arithmetic (sanitizer-checked).
  const int huge[][4] = {{INT_MAX, INT_MAX, INT_MAX, INT_MAX}, {65536, 65536, 1, 1}};
  // 65536 x 65536 = 2^32 already exceeds INT_MAX, and four INT_MAX factors exceed even 64 bits;
  // both are accepted with status 0 and INT_MAX sections.
  for (const auto& c : huge) {
    EXPECT_EQ(IMAlZWTP2(kS, c[0], c[1], c[2], c[3]), 0);
    EXPECT_EQ(rec()->iNumSecs, INT_MAX);
    CaptureStderr();
    EXPECT_EQ(IMRtSiz(kS, dim, samp, st), 0);
    EXPECT_EQ(GetCapturedStderr(), "IMRtSiz: inconsistent section count (secs vs. ZWTP).\n");
  }
  // Back to 8 sections, as before the overflow cases.
  EXPECT_EQ(IMAlZWTP2(kS, 2, 2, 2, 1), 0);

  CaptureStderr();
  // Mode 5 draws a complaint yet status 0, with 2 bytes per pixel afterwards; mode 9 is refused
  // with 503, and mode 7 sets 4 bytes per pixel.
  EXPECT_EQ(IMAlMode(kS, 5), 0);
  EXPECT_TRUE(contains(GetCapturedStderr(), "invalid pixel data type"));
  EXPECT_EQ(rec()->iBytesPerPixel, 2);
  CaptureStderr();
  EXPECT_EQ(IMAlMode(kS, 9), 503);
  EXPECT_EQ(GetCapturedStderr(), "IMAlMode 3: 9 is an invalid pixel data type.\n");
  EXPECT_EQ(IMAlMode(kS, 7), 0);
  EXPECT_EQ(rec()->iBytesPerPixel, 4);

  int flag = -1;
  EXPECT_EQ(IMAlCon(kS, 0), 0);
  // The Fortran twin reads back the flag that the C call set.
  EXPECT_EQ(irtcon_(&kS, &flag), 0);
  EXPECT_EQ(flag, 0);
}

TEST_F(Attrs, SpaceGroupReplacesExtendedHeader) {
  // A space group with size 2048 allocates an extended header of that size.
  EXPECT_EQ(IMAlSpg(kS, 7, 2048), 0);
  int spg = 0, size = 0;
  EXPECT_EQ(IMRtSpg(kS, &spg, &size), 0);
  EXPECT_EQ(spg, 7);
  EXPECT_EQ(size, 2048);
  ASSERT_NE(rec()->cExtHeader, nullptr);

  char bytes[4] = {1, 2, 3, 4};
  // Four bytes are written at the start; the reader returns all 2048 bytes, and byte 4 comes back
  // 0 rather than the 9 the buffer was filled with.
  EXPECT_EQ(IMAlSym(kS, 4, bytes), 0);
  std::vector<char> back(2048, 9);
  int n = 0;
  EXPECT_EQ(IMRtSym(kS, &n, back.data()), 0);
  EXPECT_EQ(n, 2048);
  EXPECT_EQ(back[3], 4);
  EXPECT_EQ(back[4], 0);
  CaptureStderr();
  // A length past the 2048-byte header and a length of 0 both give 703 and the same message.
  EXPECT_EQ(IMAlSym(kS, 2049, bytes), 703);
  EXPECT_EQ(IMAlSym(kS, 0, bytes), 703);
  const std::string msg = "IMAlSym 3: error altering symmetry information.\n";
  EXPECT_EQ(GetCapturedStderr(), msg + msg);

  // A negative size leaves the size at 0.
  EXPECT_EQ(IMAlSpg(kS, 0, -5), 0);
  EXPECT_EQ(IMRtSpg(kS, &spg, &size), 0);
  EXPECT_EQ(size, 0);
}

TEST_F(Attrs, DisplayFlagForEveryOpenStream) {
  TempFile other(".zq");
  ASSERT_EQ(IMOpen(4, const_cast<char*>(other.c_str()), const_cast<char*>("new")), 0);
  CaptureStderr();
  // IMAlDis sets the flag on every open stream, here 3 and 4, and warns that it is superseded;
  // IMAlDis2 changes only the stream named.
  EXPECT_EQ(IMAlDis(0), 0);
  EXPECT_EQ(GetCapturedStderr(), "IMAlDis: use IMAlDis2(iStream,iWinDisplayFlag) instead.\n");
  EXPECT_EQ(rec()->iWinDisplayFlag, 0);
  EXPECT_EQ(gsStreams[4]->iWinDisplayFlag, 0);
  EXPECT_EQ(IMAlDis2(4, 1), 0);
  EXPECT_EQ(gsStreams[4]->iWinDisplayFlag, 1);
  // IMAlDis(1) runs before stream 4 closes, setting the flag on both open streams.
  IMAlDis(1);
  IMClose(4);
}

// Each Fortran-style twin takes its arguments by pointer; values written through one twin are read
// back through another.
TEST_F(Attrs, TwinsForwardByPointer) {
  float x = 2, y = 3, z = 4;
  EXPECT_EQ(ialdel2_(&kS, &x, &y, &z), 0);
  float d[3];
  EXPECT_EQ(irtdel_(&kS, d), 0);
  EXPECT_EQ(d[2], 4.0f);
  const int lens = 99;
  EXPECT_EQ(iallensid_(&kS, &lens), 0);
  int back = 0;
  EXPECT_EQ(irtlensid_(&kS, &back), 0);
  EXPECT_EQ(back, 99);
  int three = 3;
  // A null second argument is accepted by the label count twin.
  EXPECT_EQ(ialnumlab_(&kS, nullptr, &three), 0);
  EXPECT_EQ(irtnumlab_(&kS, &back), 0);
  EXPECT_EQ(back, 3);
  const float ox = 1, oy = 2, oz = 3;
  EXPECT_EQ(ialorg_(&kS, &ox, &oy, &oz), 0);
  float rx, ry, rz;
  EXPECT_EQ(irtorg_(&kS, &rx, &ry, &rz), 0);
  EXPECT_EQ(ry, 2.0f);
}

}  // namespace
