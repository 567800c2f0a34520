// Status texts, pixel type table, image sequence names and the stream report.
#include <gtest/gtest.h>

#include <cstring>

#include "im_test_util.h"

using namespace imtest;

namespace {

// Pairs a status code with the exact text IMRtErrText must return for it.
struct TextCase {
  int code;
  const char* text;
};

// Every row of the status table, plus codes that have no row.
constexpr TextCase kTexts[] = {
    {0, "No error"}, {1, "Invalid stream number"}, {2, "Invalid file"},
    {3, "Internal stream numbering error"}, {101, "Stream already open"}, {102, "File not open"},
    {103, "File not opened yet"}, {104, "Attempt to close an unopened stream"},
    {105, "File name is too long"}, {106, "New file header error"},
    {110, "No streams are available"},
    {201, "Invalid stream attribute (use: new, old, append, ro, etc)"},
    {202, "Unable to find file"}, {203, "Unable to find directory/folder"},
    {204, "Unable to obtain read/write access"}, {205, "Unable to obtain read access"},
    {206, "Unable to open image file"}, {207, "Unable to read image header"},
    {208, "Unable to read image header (2)"}, {209, "Unable to write image header"},
    {210, "Unable to read extended header"}, {211, "Unable to write extended header"},
    {212, "Incorrect byte count during read"}, {213, "Incorrect byte count during write"},
    {214, "Unable to swap bytes"}, {301, "Error positioning stream pointer"},
    {302, "Stream position out of X range"}, {303, "Stream position out of Y range"},
    {304, "Stream position out of Z range"}, {305, "Stream position out of W range"},
    {306, "Stream position out of T range"}, {307, "Stream position out of S range"},
    {401, "Too many titles"}, {402, "Too many image columns"}, {403, "Too many image rows"},
    {404, "Too many wavelength channels"}, {501, "Invalid number of wavelengths"},
    {502, "Invalid pixel size"}, {503, "Invalid pixel type"}, {504, "Invalid stream name"},
    {505, "Invalid image sequence"}, {506, "Unrecognized image file ID"},
    {507, "Time-stamp not available from image header"},
    {511, "Invalid number of data bits per pixel"},
    {512, "Undefined number of data bits per pixel"}, {601, "Invalid section number"},
    {602, "Invalid section number"}, {603, "Invalid wavelength number"},
    {604, "Invalid ZWTP coordinate"}, {605, "Wavelength number too large"},
    {701, "Invalid extended header field"}, {702, "Invalid extended header type"},
    {703, "Invalid symmetry information"}, {704, "Extended header size too small"},
    {705, "Image file has symmetry bytes"}, {706, "Nonexistent extended header"},
    {707, "Extended header overrun"}, {708, "Extended header type mismatch"},
    {720, "Insufficient field header space"}, {721, "Invalid field name"},
    {722, "Invalid field type"}, {723, "Invalid field size"},
    {724, "Invalid field size parameter"}, {725, "Invalid field byte count"},
    {726, "Invalid field contents"}, {727, "Invalid field header type"},
    {728, "Invalid field byte length"}, {729, "Invalid field number"},
    {730, "Field header empty"}, {731, "Field header not found"},
    {732, "Field header memory alloc problem"}, {733, "Mismatched field contents"},
    {734, "NULL field argument"}, {735, "Fields not supported in image windows"},
    {736, "Field name is too long"}, {801, "Invalid window number"}, {802, "Too many windows"},
    {803, "Unable to open window"}, {804, "Window not open"},
    {805, "Unable to change window size"}, {806, "Display scale not supported"},
    {807, "Unable to write to window"}, {808, "Unable to read from window"},
    {809, "Invalid header from window"}, {810, "Window doesn't exist"},
    {811, "Window already exists"}, {812, "Invalid dislay scale values"}, {901, "Memory error"},
    {902, "Memory allocation error"}, {903, "Function not yet implemented"},
    {904, "Unsupported function"}, {905, "16-bit complex numbers not supported"},
    {906, "Swapped file error"}, {907, "Support for IEEE floating-point only"},
    {908, "Incompatible computer architecture"},
    // codes without a row
    {-1, "Unspecified error"}, {108, "Unspecified error"}, {215, "Unspecified error"},
    {405, "Unspecified error"}, {510, "Unspecified error"}, {909, "Unspecified error"},
    {10000, "Unspecified error"},
};

// Each listed code must map to its exact text, and codes outside the table must map to
// "Unspecified error".
TEST(StatusText, EveryCode) {
  for (const auto& c : kTexts) {
    SCOPED_TRACE(c.code);
    EXPECT_STREQ(IMRtErrText(c.code), c.text);
  }
}

// Sequence numbers 0..14 name the order in which Z, W, T and P vary, first letter fastest; 15 and
// negative numbers both read as "Undefined".
TEST(SequenceText, NamesAndUndefined) {
  const char* names[] = {"ZTWP", "WZTP", "ZWTP", "ZPWT", "ZWPT", "WZPT", "WPTZ", "PWTZ",
                         "PTWZ", "PZWT", "PWZT", "WPZT", "WTPZ", "TWPZ", "TPWZ"};
  for (int k = 0; k < 15; ++k) EXPECT_STREQ(IMRtImgSequenceText(k), names[k]) << k;
  EXPECT_STREQ(IMRtImgSequenceText(15), "Undefined");
  EXPECT_STREQ(IMRtImgSequenceText(-1), "Undefined");
}

// With a limit of 10, exactly 10 characters are copied and no terminator is added, so byte 10
// keeps its 'x'.
TEST(DataTypeDesc, CopiesWithoutTerminatorWhenTruncated) {
  char buf[16];
  memset(buf, 'x', sizeof buf);
  EXPECT_EQ(IMRtDataTypeDesc(4, buf, 10), 0);
  EXPECT_EQ(std::string(buf, 10), "4 byte flo");
  EXPECT_EQ(buf[10], 'x');  // nothing beyond the limit
  memset(buf, 'x', sizeof buf);
  // An unknown type returns 503 but still fills the buffer with "unknown".
  EXPECT_EQ(IMRtDataTypeDesc(5, buf, 16), 503);
  EXPECT_STREQ(buf, "unknown");
  EXPECT_EQ(IMRtDataTypeDesc(0, buf, 16), 0);
  EXPECT_STREQ(buf, "1 byte integer");
}

// Expected results for one pixel type: its byte size, the status, its range and a piece of the
// stderr message when the type is refused.
struct TypeCase {
  int type;
  int bytes;
  int status;
  double min, max;
  const char* msg;  // part of the expected message, or ""
};
// Refused types still report a size: 3 gives 4 bytes, and 5 and 9 give 2.
const TypeCase kTypes[] = {
    {0, 1, 0, 0, 255, ""},
    {1, 2, 0, -32767, 32767, ""},
    {2, 4, 0, -1e38, 1e38, ""},
    {3, 4, 905, 0, 0, "16 bit complex data not supported."},
    {4, 8, 0, -1e38, 1e38, ""},
    {5, 2, 503, 0, 0, "5 is an invalid pixel data type."},
    {6, 2, 0, 0, 65535, ""},
    {7, 4, 0, -2147483647.0, 2147483647.0, ""},
    {8, 8, 0, -1e38, 1e38, ""},
    {9, 2, 503, 0, 0, "9 is an invalid pixel data type."},
};

// Sets the type straight in the stream record so each row is checked without a new header.
TEST(PixelTypes, BytesAndRangeByStream) {
  StreamGuard g{{7}};
  ASSERT_EQ(openMemoryStream(7), 0);
  for (const auto& c : kTypes) {
    SCOPED_TRACE(c.type);
    rec(7)->iPixDataType = c.type;
    int bytes = -1;
    int st = 0;
    std::string err = stderrOf([&] { st = IMRtBytesPerPixel(7, &bytes); });
    EXPECT_EQ(st, c.status);
    // The byte count is compared even when the status is an error.
    EXPECT_EQ(bytes, c.bytes);
    if (*c.msg) {
      EXPECT_NE(err.find(std::string("IMRtBytesPerPix 7: ") + c.msg), std::string::npos) << err;
    }
    // Sentinels show that a failed range query leaves both outputs untouched.
    double lo = 42, hi = 43;
    err = stderrOf([&] { st = IMRtDataTypeMinMax(7, &lo, &hi); });
    EXPECT_EQ(st, c.status);
    if (c.status == 0) {
      EXPECT_EQ(lo, c.min);
      EXPECT_EQ(hi, c.max);
    } else {
      EXPECT_EQ(lo, 42);  // untouched on failure
      EXPECT_NE(err.find(std::string("IMRtDataTypeMinMax 7: ") + c.msg), std::string::npos) << err;
    }
  }
}

TEST(StreamCheck, RejectsOutOfRangeAndEmpty) {
  // Stream 10000 is guarded so it can be opened at the end of the test.
  StreamGuard g{{10000}};
  std::string err;
  // Stream numbers 0, -1 and 10001 are out of range and return 1.
  err = stderrOf([] { EXPECT_EQ(IMRtBytesPerPixel(0, nullptr), 1); });
  EXPECT_EQ(err, "IMRtBytesPerPixel 0: invalid stream number.\n");
  err = stderrOf([] { EXPECT_EQ(IMReportInfo(-1), 1); });
  EXPECT_EQ(err, "IMReportInfo -1: invalid stream number.\n");
  err = stderrOf([] { EXPECT_EQ(IMClose(10001), 1); });
  EXPECT_EQ(err, "IMClose 10001: invalid stream number.\n");
  // Stream 17 is in range but not open, which returns 3.
  err = stderrOf([] { EXPECT_EQ(IMClose(17), 3); });
  EXPECT_EQ(err, "IMClose 17: internal stream numbering error.\n");
  // 10000 is the highest stream number this test opens successfully.
  ASSERT_EQ(openMemoryStream(10000), 0);
  EXPECT_EQ(IMCheckStream(10000, "x"), 0);
}

TEST(Version, Numbers) {
  // Version and build number must agree: 2.000011 with build 11.
  EXPECT_DOUBLE_EQ(IMRtLibVersion(), 2.000011);
  EXPECT_EQ(IMRtLibBuild(), 11);
}

TEST(ReportInfo, PrintsTheStreamSummary) {
  StreamGuard g{{3}};
  ASSERT_EQ(openMemoryStream(3), 0);
  ASSERT_EQ(IMCrHdr3(3, 4, 3, 2, 1, 1, 1, 2, 6), 0);
  // For a fresh 4x3x2 type 6 header, the report gives size, type text, the "ZWTP" order shown as Z
  // -> W -> T, and the header's min, max and mean.
  const std::string out = stdoutOf([] { EXPECT_EQ(IMReportInfo(3), 0); });
  EXPECT_NE(out.find("Size (X, Y, Z)........................\t4 3 2\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Data Type.............................\t2 byte unsigned integer\n"), std::string::npos);
  EXPECT_NE(out.find("Sequence..............................\tZ -> W -> T\n"), std::string::npos);
  EXPECT_NE(out.find("Min, Max, Mean (w=500.0 nm)...........\t0.00 1000.00 500.00\n"), std::string::npos);
  EXPECT_NE(out.find("Extended Header Size (bytes)..........\t4096\n"), std::string::npos) << out;
  // A memory stream has no file name, so the name line must be left out.
  EXPECT_EQ(out.find("Image Name"), std::string::npos) << out;  // the stream has no name
}

TEST(ReportInfo, NamesAFileStream) {
  NewFileStream tf(3);
  ASSERT_EQ(tf.status(), 0);
  ASSERT_EQ(IMCrHdr3(3, 4, 3, 2, 1, 1, 1, 2, 6), 0);
  const std::string out = stdoutOf([] { EXPECT_EQ(IMReportInfo(3), 0); });
  // For a file-backed stream, the report names the path it was opened with.
  EXPECT_NE(out.find("Image Name............................\t" + tf.path() + "\n"),
            std::string::npos)
      << out;
}

}  // namespace
