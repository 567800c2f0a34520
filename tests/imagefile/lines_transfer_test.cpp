// Row, partial-row, multi-row and patch transfers: each writer's rounding rule as it lands in
// the file, patch reads with zero fill and the position they leave, extent checks, and the
// region statistic.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "im_test_util.h"
#include "imsubs_c2.h"
#include "temp_file.h"

namespace {

using testsupport::TempFile;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

constexpr int kS = 3;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// A new file on stream kS with no extended header, so pixels start at byte 1024.
void create(const TempFile& f, int nx, int ny, int nsec, int type) {
  ASSERT_EQ(IMOpen(kS, const_cast<char*>(f.c_str()), const_cast<char*>("new")), 0);
  ASSERT_EQ(IMCrHdr2(kS, nx, ny, nsec, 1, 1, 2, type), 0);
  ASSERT_EQ(IMAlSpg(kS, 0, 0), 0);
}

// Pixel k of the file's first section (which starts at byte 1024).
int64_t rawPixel(const std::string& bytes, int type, int k) {
  return imtest::storedPixel(bytes, 1024 + static_cast<size_t>(imtest::pixelBytes(type)) * k, type);
}

double position() { return dStreamFileTell(gsStreams[kS]); }

enum class Writer { kLin, kSecl, kPas };

struct RoundCase {
  Writer writer;
  int type;
  int64_t expect[6];
  const char* truncation;  // verbose message, or "" when nothing was clamped or none is printed
};

// Inputs: 2.5, -2.7, 300, -40000, 3e9, NaN.
const RoundCase kRounding[] = {
    {Writer::kLin, 0, {3, 0, 255, 0, 255, 0}, ""},
    {Writer::kLin, 1, {3, -2, 300, -32767, 32767, 0}, ""},
    {Writer::kLin, 6, {3, 0, 300, 0, 65535, 0}, ""},
    {Writer::kLin, 7, {3, -2, 300, -39999, 2147483647, 0}, ""},
    {Writer::kSecl, 0, {3, 0, 255, 0, 255, 0}, "IMWrSecl 3: intensity truncation (hi=2, lo=2).\n"},
    {Writer::kSecl, 1, {2, -2, 300, -32767, 32767, 0}, "IMWrSecl 3: intensity truncation (hi=1, lo=1).\n"},
    {Writer::kSecl, 6, {3, 0, 300, 0, 65535, 0}, "IMWrSecl 3: intensity truncation (hi=1, lo=2).\n"},
    {Writer::kSecl, 7, {2, -2, 300, -40000, 2147483647, 0}, "IMWrSecl 3: intensity truncation (hi=1, lo=0).\n"},
    {Writer::kPas, 0, {3, 0, 255, 0, 255, 0}, "IMWrPas 3: intensity truncation (hi=2, lo=2).\n"},
    {Writer::kPas, 1, {2, -2, 300, -32767, 32767, 0}, "IMWrPas 3: intensity truncation (hi=1, lo=1).\n"},
    {Writer::kPas, 6, {3, 0, 300, 0, 65535, 0}, "IMWrPas 3: intensity truncation (hi=1, lo=2).\n"},
    {Writer::kPas, 7, {2, -2, 300, -40000, 2147483647, 0}, "IMWrPas 3: intensity truncation (hi=1, lo=0).\n"},
};

TEST(LinesWriters, RoundingPerFunctionAndType) {
  const float in[6] = {2.5f, -2.7f, 300.0f, -40000.0f, 3e9f, kNaN};
  IMAlPrt(1);
  for (const RoundCase& c : kRounding) {
    SCOPED_TRACE(::testing::Message() << "writer " << static_cast<int>(c.writer) << " type "
                                      << c.type);
    TempFile f(".zq");
    create(f, 6, 2, 1, c.type);
    float row[6];
    std::memcpy(row, in, sizeof row);
    CaptureStderr();
    switch (c.writer) {
      case Writer::kLin: EXPECT_EQ(IMWrLin(kS, row), 0); break;
      case Writer::kSecl: EXPECT_EQ(IMWrSecl(kS, row, 1), 0); break;
      case Writer::kPas: EXPECT_EQ(IMWrPas(kS, row, 6, 1, 0, 5, 0, 0), 0); break;
    }
    EXPECT_EQ(GetCapturedStderr(), c.truncation);
    ASSERT_EQ(IMClose(kS), 0);
    const std::string bytes = testsupport::readFileBytes(f.path());
    ASSERT_GE(bytes.size(), 1024u + 6u * static_cast<size_t>(imtest::pixelBytes(c.type)));
    for (int k = 0; k < 6; ++k) EXPECT_EQ(rawPixel(bytes, c.type, k), c.expect[k]) << "k=" << k;
  }
  IMAlPrt(0);
}

// With conversion off the row writer writes the raw pixels: writing nothing and reporting
// success would pass unnoticed.
TEST(LinesWriters, RowWithoutConversionIsWrittenRaw) {
  TempFile f(".zq");
  create(f, 4, 1, 1, 1);
  ASSERT_EQ(IMAlCon(kS, 0), 0);
  int16_t raw[4] = {1, -2, 300, -32768};
  EXPECT_EQ(IMWrLin(kS, raw), 0);
  EXPECT_EQ(gsStreams[kS]->iLastIO_Operation, 2);
  ASSERT_EQ(IMClose(kS), 0);
  const std::string bytes = testsupport::readFileBytes(f.path());
  ASSERT_EQ(bytes.size(), 1024u + 8u);
  for (int k = 0; k < 4; ++k) EXPECT_EQ(rawPixel(bytes, 1, k), raw[k]);
}

// An unknown pixel type is refused: the writers must not return 0 without writing anything.
TEST(LinesWriters, UnknownPixelTypeIsRefused) {
  TempFile f(".zq");
  create(f, 4, 2, 1, 6);
  CaptureStderr();
  ASSERT_EQ(IMAlMode(kS, 5), 0);
  GetCapturedStderr();
  float row[8] = {};
  EXPECT_EQ(IMWrLin(kS, row), 503);
  EXPECT_EQ(IMWrSecl(kS, row, 1), 503);
  EXPECT_EQ(IMWrPas(kS, row, 4, 2, 0, 1, 0, 0), 503);
  EXPECT_EQ(IMRdPas(kS, row, 4, 2, 0, 1, 0, 0), 503);
  ASSERT_EQ(IMAlMode(kS, 3), 0);
  EXPECT_EQ(IMWrLin(kS, row), 905);
  ASSERT_EQ(IMClose(kS), 0);
  EXPECT_EQ(testsupport::readFileBytes(f.path()).size(), 0u);
}

// Host-order pixels written into a file of the other byte order would leave it mixed.
TEST(LinesWriters, OtherByteOrderFileIsNotWritten) {
  TempFile f(".zq");
  create(f, 4, 2, 1, 6);
  gsStreams[kS]->iByteSwapped = 1;
  float row[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  CaptureStderr();
  EXPECT_EQ(IMWrLin(kS, row), 906);
  EXPECT_EQ(IMWrSecl(kS, row, 1), 906);
  EXPECT_EQ(IMWrPas(kS, row, 4, 2, 0, 1, 0, 0), 906);
  EXPECT_NE(GetCapturedStderr().find("IMWrPas 3: "), std::string::npos);
  gsStreams[kS]->iByteSwapped = 0;
  ASSERT_EQ(IMClose(kS), 0);
  EXPECT_EQ(testsupport::readFileBytes(f.path()).size(), 0u);
}

// The attribute setters accept any width; a negative one must not reach the file layer.
TEST(LinesReaders, NegativeWidthTransfersNothing) {
  TempFile f(".zq");
  create(f, 4, 2, 1, 6);
  ASSERT_EQ(IMAlXY(kS, -4, 2), 0);
  float row[4] = {};
  EXPECT_EQ(IMRdLin(kS, row), 402);
  EXPECT_EQ(IMWrLin(kS, row), 402);
  EXPECT_EQ(IMWrSecl(kS, row, 1), 402);
  ASSERT_EQ(IMClose(kS), 0);
  EXPECT_EQ(testsupport::readFileBytes(f.path()).size(), 0u);
}

TEST(LinesReaders, RowsAndPartialRows) {
  TempFile f(".zq");
  create(f, 100, 3, 1, 6);
  std::vector<float> sec(300);
  for (int i = 0; i < 300; ++i) sec[static_cast<size_t>(i)] = static_cast<float>(i);
  ASSERT_EQ(IMWrSec(kS, sec.data()), 0);
  ASSERT_EQ(IMPosn(kS, 0, 0), 0);

  float part[10];
  EXPECT_EQ(IMRdPal(kS, part, 10, 19), 0);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(part[i], 10.0f + i);
  EXPECT_EQ(position(), 1024.0 + 200.0);  // start of the next row
  EXPECT_EQ(gsStreams[kS]->iLastIO_Operation, 3);
  EXPECT_EQ(IMRdPal(kS, part, 90, 99), 0);
  EXPECT_EQ(part[9], 199.0f);
  EXPECT_EQ(gsStreams[kS]->iLastIO_Operation, 1);

  std::vector<float> row(100, -1.0f);
  EXPECT_EQ(IMRdLin(kS, row.data()), 0);
  EXPECT_EQ(row[0], 200.0f);
  EXPECT_EQ(row[99], 299.0f);
  CaptureStderr();
  EXPECT_EQ(IMRdLin(kS, row.data()), 212);
  EXPECT_EQ(GetCapturedStderr(), "IMRdLin 3: only 0 pixels read (EOF=1).\n");

  ASSERT_EQ(IMPosn(kS, 0, 1), 0);
  std::vector<float> two(200, -1.0f);
  EXPECT_EQ(IMRdSecl(kS, two.data(), 2), 0);
  EXPECT_EQ(two[0], 100.0f);
  EXPECT_EQ(two[199], 299.0f);

  // Reversed or out-of-row ranges transfer nothing.
  part[0] = -5.0f;
  EXPECT_EQ(IMRdPal(kS, part, 19, 10), 402);
  EXPECT_EQ(IMRdPal(kS, part, -1, 3), 402);
  EXPECT_EQ(IMRdPal(kS, part, 95, 100), 402);
  EXPECT_EQ(IMRdSecl(kS, part, -1), 403);
  EXPECT_EQ(part[0], -5.0f);
  ASSERT_EQ(IMClose(kS), 0);
}

TEST(LinesPatches, ReadZeroFillsAndEndsAtNextSection) {
  TempFile f(".zq");
  create(f, 5, 4, 2, 1);
  std::vector<float> sec(20);
  for (int s = 0; s < 2; ++s) {
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 5; ++x) sec[static_cast<size_t>(x + 5 * y)] = 100.0f * s + x + 10.0f * y;
    ASSERT_EQ(IMWrSec(kS, sec.data()), 0);
  }
  ASSERT_EQ(IMPosn(kS, 0, 0), 0);
  std::vector<float> a(6 * 5, -1.0f);
  EXPECT_EQ(IMRdPas(kS, a.data(), 6, 5, 1, 4, 1, 3), 0);
  for (int r = 0; r < 5; ++r)
    for (int c = 0; c < 6; ++c) {
      const float want = (r < 3 && c < 4) ? (1.0f + c) + 10.0f * (1 + r) : 0.0f;
      EXPECT_EQ(a[static_cast<size_t>(c + 6 * r)], want) << "r=" << r << " c=" << c;
    }
  EXPECT_EQ(position(), 1024.0 + 2 * 20);
  EXPECT_EQ(gsStreams[kS]->iLastIO_Operation, 3);
  std::vector<float> row(5);
  EXPECT_EQ(IMRdLin(kS, row.data()), 0);
  EXPECT_EQ(row[0], 100.0f);

  // A patch that does not fit the caller's array, or a reversed one, reads nothing.
  ASSERT_EQ(IMPosn(kS, 0, 0), 0);
  std::fill(a.begin(), a.end(), -1.0f);
  CaptureStderr();
  EXPECT_EQ(IMRdPas(kS, a.data(), 4, 5, 0, 4, 0, 0), 402);
  EXPECT_EQ(IMRdPas(kS, a.data(), 6, 2, 0, 1, 0, 2), 403);
  EXPECT_EQ(IMRdPas(kS, a.data(), 6, 5, 3, 1, 0, 0), 402);
  EXPECT_EQ(IMRdPas(kS, a.data(), 6, 5, 0, 1, 2, 0), 403);
  EXPECT_EQ(IMRdPas(kS, a.data(), 6, 5, 0, 1, 3, 4), 403);
  const std::string err = GetCapturedStderr();
  EXPECT_NE(err.find("IMRdPas 3: too many columns (5/4/5).\n"), std::string::npos);
  EXPECT_NE(err.find("IMRdPas 3: too many rows (3/2/4).\n"), std::string::npos);
  for (float v : a) EXPECT_EQ(v, -1.0f);
  EXPECT_EQ(position(), 1024.0);
  ASSERT_EQ(IMClose(kS), 0);
}

TEST(LinesPatches, TooManyColumnsForTheArrayEvenInAWideSection) {
  TempFile f(".zq");
  create(f, 100, 2, 1, 6);
  std::vector<float> a(8);
  CaptureStderr();
  EXPECT_EQ(IMRdPas(kS, a.data(), 4, 2, 0, 4, 0, 0), 402);
  EXPECT_EQ(GetCapturedStderr(), "IMRdPas 3: too many columns (5/4/100).\n");
  ASSERT_EQ(IMClose(kS), 0);
}

// The complex patch read gives one 4-byte magnitude per pixel: 8-byte pixels would overrun the
// caller's 4-byte slots.
TEST(LinesPatches, ComplexPatchReadsMagnitudesWithinTheArray) {
  TempFile f(".zq");
  create(f, 3, 2, 1, 4);
  const float pairs[12] = {3, 4, 6, 8, 0, 1, 5, 12, 1, 0, 0, 0};
  ASSERT_EQ(IMAlCon(kS, 0), 0);  // the pairs go to the file as they are
  ASSERT_EQ(IMWrSec(kS, const_cast<float*>(pairs)), 0);
  ASSERT_EQ(IMAlCon(kS, 1), 0);
  ASSERT_EQ(IMPosn(kS, 0, 0), 0);
  std::vector<float> mags(2);  // exactly the patch: any overrun is caught by the sanitizer
  EXPECT_EQ(IMRdPas(kS, mags.data(), 2, 1, 0, 1, 1, 1), 0);
  EXPECT_EQ(mags[0], 13.0f);
  EXPECT_EQ(mags[1], 1.0f);
  ASSERT_EQ(IMClose(kS), 0);
}

// The patch writer writes at (iStartX, iStartY), not at the current position.
TEST(LinesPatches, WrittenPatchRoundTripsAtItsPosition) {
  TempFile f(".zq");
  create(f, 6, 5, 2, 6);
  std::vector<float> zeros(30, 0.0f);
  ASSERT_EQ(IMWrSec(kS, zeros.data()), 0);
  ASSERT_EQ(IMWrSec(kS, zeros.data()), 0);

  std::vector<float> src(30, 7.0f);
  for (int y = 1; y <= 3; ++y)
    for (int x = 2; x <= 4; ++x) src[static_cast<size_t>(x + 6 * y)] = 1000.0f + x + 10.0f * y;
  ASSERT_EQ(IMPosn(kS, 1, 0), 0);
  EXPECT_EQ(IMWrPas(kS, src.data(), 6, 5, 2, 4, 1, 3), 0);
  EXPECT_EQ(position(), 1024.0 + 2 * 2 * 30);

  ASSERT_EQ(IMPosn(kS, 1, 0), 0);
  std::vector<float> back(30, -1.0f);
  ASSERT_EQ(IMRdSec(kS, back.data()), 0);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 6; ++x) {
      const bool in = x >= 2 && x <= 4 && y >= 1 && y <= 3;
      EXPECT_EQ(back[static_cast<size_t>(x + 6 * y)], in ? src[static_cast<size_t>(x + 6 * y)] : 0.0f)
          << "x=" << x << " y=" << y;
    }
  ASSERT_EQ(IMPosn(kS, 1, 0), 0);
  std::vector<float> patch(9, -1.0f);
  EXPECT_EQ(IMRdPas(kS, patch.data(), 3, 3, 2, 4, 1, 3), 0);
  EXPECT_EQ(patch[0], 1012.0f);
  EXPECT_EQ(patch[8], 1034.0f);
  ASSERT_EQ(IMPosn(kS, 0, 0), 0);
  ASSERT_EQ(IMRdSec(kS, back.data()), 0);
  for (float v : back) EXPECT_EQ(v, 0.0f);

  // The patch must lie inside the caller's array; a reversed range writes nothing.
  ASSERT_EQ(IMPosn(kS, 0, 0), 0);
  CaptureStderr();
  EXPECT_EQ(IMWrPas(kS, src.data(), 4, 5, 2, 4, 1, 3), 402);
  EXPECT_EQ(IMWrPas(kS, src.data(), 6, 3, 2, 4, 1, 3), 403);
  EXPECT_EQ(IMWrPas(kS, src.data(), 6, 5, 4, 2, 1, 3), 402);
  EXPECT_EQ(IMWrPas(kS, src.data(), 6, 5, 2, 4, -1, 3), 403);
  GetCapturedStderr();
  ASSERT_EQ(IMPosn(kS, 0, 0), 0);
  ASSERT_EQ(IMRdSec(kS, back.data()), 0);
  for (float v : back) EXPECT_EQ(v, 0.0f);
  ASSERT_EQ(IMClose(kS), 0);
}

// The patch transfers take 8-byte and complex pixels as stored, also for a whole section.
TEST(LinesPatches, WholeSectionOfWidePixelsKeepsThePatchArray) {
  for (int type : {4, 8}) {
    SCOPED_TRACE(type);
    TempFile f(".zq");
    create(f, 2, 2, 1, type);
    const double d[4] = {1.5, -2.25, 1e300, 4.0};  // 32 bytes: four doubles or four pairs
    EXPECT_EQ(IMWrPas(kS, const_cast<double*>(d), 2, 2, 0, 1, 0, 1), 0);
    ASSERT_EQ(IMPosn(kS, 0, 0), 0);
    double back[4] = {};
    if (type == 8) {
      EXPECT_EQ(IMRdPas(kS, back, 2, 2, 0, 1, 0, 1), 0);
      for (int i = 0; i < 4; ++i) EXPECT_EQ(back[i], d[i]);
    }
    ASSERT_EQ(IMClose(kS), 0);
    const std::string bytes = testsupport::readFileBytes(f.path());
    ASSERT_EQ(bytes.size(), 1024u + sizeof d);
    EXPECT_EQ(std::memcmp(bytes.data() + 1024, d, sizeof d), 0);
  }
}

struct ReadCase {
  int type;
  std::string stored;  // one pixel, host order
  float value;         // as read with conversion on
  float swapped;       // as read from a file of the other byte order
};

TEST(LinesReaders, ConversionAndByteOrderPerType) {
  const ReadCase cases[] = {
      {0, std::string("\xfe", 1), 254.0f, 254.0f},
      {1, std::string("\xfb\xff", 2), -5.0f, -1025.0f},
      {6, std::string("\xff\xff", 2), 65535.0f, 65535.0f},
      {6, std::string("\x01\x02", 2), 513.0f, 258.0f},
      {7, std::string("\x00\x00\x00\x01", 4), 16777216.0f, 1.0f},
      {2, std::string("\x00\x00\x80\x3f", 4), 1.0f, 0.0f},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.type);
    TempFile f(".zq");
    create(f, 3, 1, 1, c.type);
    std::string raw;
    for (int i = 0; i < 3; ++i) raw += c.stored;
    ASSERT_EQ(IMAlCon(kS, 0), 0);
    ASSERT_EQ(IMWrLin(kS, &raw[0]), 0);
    ASSERT_EQ(IMAlCon(kS, 1), 0);
    float swappedFloat = 0.0f;  // a float file of the other order: the four bytes reversed
    const std::string rev(c.stored.rbegin(), c.stored.rend());
    if (c.type == 2) std::memcpy(&swappedFloat, rev.data(), 4);
    for (int swapped = 0; swapped < 2; ++swapped) {
      gsStreams[kS]->iByteSwapped = swapped;
      ASSERT_EQ(IMPosn(kS, 0, 0), 0);
      float row[3] = {-1, -1, -1};
      ASSERT_EQ(IMRdLin(kS, row), 0);
      const float want = swapped ? (c.type == 2 ? swappedFloat : c.swapped) : c.value;
      for (float v : row) EXPECT_FLOAT_EQ(v, want) << "swapped=" << swapped;
    }
    gsStreams[kS]->iByteSwapped = 0;
    ASSERT_EQ(IMClose(kS), 0);
  }
}

TEST(LinesRegion, CalcDen) {
  float a[6] = {1, 2, 3, 4, 5, 6};  // rows of 3
  float mn = 0, mx = 0, mean = 0;
  EXPECT_EQ(IMCalcDen(a, 3, 2, 1, 1, 1, 1, &mn, &mx, &mean), 0);
  EXPECT_EQ(mn, 5.0f);
  EXPECT_EQ(mx, 5.0f);
  EXPECT_EQ(mean, 5.0f);
  EXPECT_EQ(IMCalcDen(a, 3, 2, 0, 2, 0, 1, &mn, &mx, &mean), 0);
  EXPECT_EQ(mn, 1.0f);
  EXPECT_EQ(mx, 6.0f);
  EXPECT_EQ(mean, 3.5f);
  const int nx = 3, ny = 2, one = 1;
  EXPECT_EQ(iclden_(a, &nx, &ny, &one, &one, &one, &one, &mn, &mx, &mean), 0);
  EXPECT_EQ(mean, 1.0f);
  mn = mx = mean = -9.0f;
  CaptureStderr();
  EXPECT_EQ(IMCalcDen(a, 3, 2, 2, 1, 0, 0, &mn, &mx, &mean), 10000);
  EXPECT_EQ(GetCapturedStderr(), "IMCalcDen: invalid ROI.\n");
  EXPECT_EQ(mn, -9.0f);
  EXPECT_EQ(mean, -9.0f);
}

TEST(LinesUnsupported, ReportAndReturn904) {
  TempFile f(".zq");
  create(f, 2, 2, 1, 6);
  float buf[4] = {};
  int lim[3] = {};
  CaptureStderr();
  EXPECT_EQ(IMWrPal(kS, buf, 0, 1), 904);
  EXPECT_EQ(IMClLim(kS, lim, lim, lim), 904);
  EXPECT_EQ(IMInterp(buf, buf, 1, 1, 1, 1, buf, 0, 0, 0, 0, 1), 904);
  EXPECT_EQ(GetCapturedStderr(),
            "IMWrPal 3: unsupported function.\nIMClLim: unsupported function.\n"
            "IMInterp: unsupported function.\n");
  ASSERT_EQ(IMClose(kS), 0);
}

}  // namespace
