// The field section on disk: the text format, the round trip through write, close and reopen,
// and the parser's statuses on crafted sections.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "im_internal.h"
#include "imfile_ext_fixture.h"
#include "imsubs_c2.h"
#include "temp_file.h"

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;
using testsupport::ScratchStream;

namespace {

// One section: 160 bytes of records, the field section behind them up to 4096 bytes.
constexpr int kSectionAt = 1024 + 160;
// The field section runs from the end of the single record to the end of the 4096-byte header,
// 3936 bytes.
constexpr int kSectionLen = 4096 - 160;

TEST(FieldsFormat, WorkedExampleIsByteExactAndReadsBack) {
  ScratchStream s(51, 1);
  ASSERT_EQ(IMAlFieldInt(s.id(), "Lens", 612), 0);
  ASSERT_EQ(IMAlFieldChar(s.id(), "Stage", "left"), 0);
  // 29 = 13 for "Lens,i,3=612\n", plus 15 for "Stage,c,4=left\n", plus the closing carriage
  // return. The count after each type letter is the length of the contents text.
  EXPECT_EQ(s.rec()->sFieldInfo.iCurrentSize, 29);
  s.writeAndReopen();

  const std::string bytes = testsupport::readFileBytes(s.path());
  ASSERT_EQ(bytes.size(), 1024u + 4096u + 32u);  // and one blank 4x4 plane of 2-byte pixels
  const std::string want = "Lens,i,3=612\nStage,c,4=left\n\r";
  EXPECT_EQ(bytes.substr(kSectionAt, want.size()), want);
  EXPECT_EQ(bytes.substr(kSectionAt + want.size(), kSectionLen - want.size()),
            std::string(kSectionLen - want.size(), '\0'));

  EXPECT_EQ(IMRtNumFields(s.id()), 2);
  EXPECT_EQ(s.rec()->sFieldInfo.iCurrentSize, 29);
  int lens = 0;
  EXPECT_EQ(IMRtFieldInt(s.id(), "lens", &lens), 0);
  EXPECT_EQ(lens, 612);
  char* text = nullptr;
  int size = 0;
  // The header text leaves out the closing carriage return (28 of 29 bytes). The caller frees it
  // with IMFreeFieldContentsPtr.
  EXPECT_EQ(IMRtFieldHdr(s.id(), &text, &size), 0);
  EXPECT_EQ(size, 28);
  EXPECT_STREQ(text, "Lens,i,3=612\nStage,c,4=left\n");
  IMFreeFieldContentsPtr(text);
}

TEST(FieldsFormat, FiveTypesRoundTripThroughTheFile) {
  ScratchStream s(52, 2);
  const char bin[3] = {'x', '\n', '\0'};
  // The contents hold a line feed and a zero byte, and the "Note" text holds a comma, an equals
  // sign and a carriage return. Counted contents must carry them all through the file.
  ASSERT_EQ(IMAlFieldBinary(s.id(), "Blob", bin, 3), 0);
  ASSERT_EQ(IMAlFieldChar(s.id(), "Note", "a, b = c\r"), 0);
  ASSERT_EQ(IMAlFieldDouble(s.id(), "Exposure", 2.5), 0);
  ASSERT_EQ(IMAlFieldFloat(s.id(), "Gain", 1.25f), 0);
  ASSERT_EQ(IMAlFieldInt(s.id(), "Count", -42), 0);
  ASSERT_EQ(IMAlFieldBinary(s.id(), "Empty", nullptr, 0), 0);
  s.writeAndReopen("old");
  ASSERT_EQ(IMRtNumFields(s.id()), 6);

  char* blob = nullptr;
  int n = 0;
  ASSERT_EQ(IMRtFieldBinary(s.id(), "blob", &blob, &n), 0);
  ASSERT_EQ(n, 3);
  EXPECT_EQ(std::memcmp(blob, bin, 3), 0);
  IMFreeFieldContentsPtr(blob);
  // The string form of a binary field stops at its first zero byte.
  char type = 0;
  ASSERT_EQ(IMRtField(s.id(), "Blob", &blob, &type, &n), 0);
  EXPECT_STREQ(blob, "x\n");
  EXPECT_EQ(type, 'b');
  EXPECT_EQ(n, 3);
  IMFreeFieldContentsPtr(blob);

  // An empty binary field comes back as a null pointer with a count of 0.
  ASSERT_EQ(IMRtFieldBinary(s.id(), "Empty", &blob, &n), 0);
  EXPECT_EQ(blob, nullptr);
  EXPECT_EQ(n, 0);

  char* note = nullptr;
  ASSERT_EQ(IMRtFieldChar(s.id(), "note", &note), 0);
  EXPECT_STREQ(note, "a, b = c\r");
  IMFreeFieldContentsPtr(note);
  double d = 0;
  ASSERT_EQ(IMRtFieldDouble(s.id(), "Exposure", &d), 0);
  EXPECT_EQ(d, 2.5);
  float f = 0;
  ASSERT_EQ(IMRtFieldFloat(s.id(), "Gain", &f), 0);
  EXPECT_EQ(f, 1.25f);
  int i = 0;
  ASSERT_EQ(IMRtFieldInt(s.id(), "COUNT", &i), 0);
  EXPECT_EQ(i, -42);

  char* name = nullptr;
  char* contents = nullptr;
  // Fields are numbered in the order they were added, so Exposure is index 2. Its size is the 8
  // characters of its text.
  ASSERT_EQ(IMRtFieldNum(s.id(), 2, &name, &type, &n, &contents), 0);
  EXPECT_STREQ(name, "Exposure");
  EXPECT_STREQ(contents, "2.500000");
  EXPECT_EQ(type, 'd');
  EXPECT_EQ(n, 8);
  IMFreeFieldContentsPtr(name);
  IMFreeFieldContentsPtr(contents);
}

// A type letter, the value stored, the text expected in the section and the value expected back.
struct NumberCase {
  char type;
  double value;
  const char* text;
  double back;
};
// Six decimals lose 1e-9 entirely: it reads back as 0. A float reads back as 0.1f, not 0.1.
const NumberCase kNumbers[] = {
    {'d', 1e-9, "0.000000", 0.0},
    {'d', 2.5, "2.500000", 2.5},
    {'d', -1e50, "-100000000000000007629769841091887003294964970946560.000000", -1e50},
    {'f', 0.1, "0.100000", 0.1f},
    {'i', 2147483647, "2147483647", 2147483647},
};

TEST(FieldsFormat, NumbersAreKeptAsSixDecimalText) {
  for (const auto& c : kNumbers) {
    SCOPED_TRACE(c.text);
    ScratchStream s(53, 1);
    int st = -1;
    switch (c.type) {
      case 'd':
        st = IMAlFieldDouble(s.id(), "v", c.value);
        break;
      case 'f':
        st = IMAlFieldFloat(s.id(), "v", static_cast<float>(c.value));
        break;
      default:
        st = IMAlFieldInt(s.id(), "v", static_cast<int>(c.value));
        break;
    }
    ASSERT_EQ(st, 0);
    char* text = nullptr;
    // Null pointers are accepted for the name, type and size outputs.
    ASSERT_EQ(IMRtFieldNum(s.id(), 0, nullptr, nullptr, nullptr, &text), 0);
    EXPECT_STREQ(text, c.text);
    IMFreeFieldContentsPtr(text);
    double d = -1;
    float f = -1;
    int i = -1;
    switch (c.type) {
      case 'd':
        EXPECT_EQ(IMRtFieldDouble(s.id(), "v", &d), 0);
        EXPECT_EQ(d, c.back);
        break;
      case 'f':
        EXPECT_EQ(IMRtFieldFloat(s.id(), "v", &f), 0);
        EXPECT_EQ(f, static_cast<float>(c.back));
        break;
      default:
        EXPECT_EQ(IMRtFieldInt(s.id(), "v", &i), 0);
        EXPECT_EQ(i, static_cast<int>(c.back));
    }
  }
}

// The raw section bytes, the status the parse must return and the field count left in the table.
struct ParseCase {
  const char* what;
  std::string section;
  int status;
  int fields;
};
// 64 bytes, one past the longest name accepted (63).
const std::string k64(64, 'n');
// A count is read from its leading digits after blanks, so " 3xy" counts 3. A count beyond int is
// refused with 723, like a count that overruns the terminator.
const ParseCase kParse[] = {
    {"two fields", std::string("Lens,i,3=612\nStage,c,4=left\n\r"), 0, 2},
    {"empty name, empty contents", std::string(",c,0=\nab,b,2=\r\n\n\r"), 0, 2},
    {"terminator at 5", std::string("ab,c,\r"), 730, 0},
    {"no terminator", std::string("ab,c,1=x\n"), 730, 0},
    {"no comma after the name", std::string("abcdefgh\r"), 721, 0},
    {"name of 64 bytes", k64 + ",c,1=x\n\r", 736, 0},
    {"name of 63 bytes", k64.substr(1) + ",c,1=x\n\r", 0, 1},
    {"no comma after the type", std::string("ab,cc3=abc\n\r"), 722, 0},
    {"no = after the count", std::string("ab,c,3abc\n\r"), 723, 0},
    {"count of 64 bytes", "ab,c," + std::string(64, '0') + "=\n\r", 736, 0},
    {"count not a number", std::string("ab,c,x=abc\n\r"), 724, 0},
    {"negative count", std::string("ab,c,-3=abc\n\r"), 724, 0},
    {"count beyond the section", std::string("ab,c,999=abc\n\r"), 725, 0},
    {"count beyond int", std::string("ab,b,99999999999999999999=abc\n\r"), 723, 0},
    {"binary count up to the terminator", std::string("ab,b,5=abc\n\r"), 723, 0},
    {"binary count beyond the section", std::string("ab,b,999=abc\n\r"), 723, 0},
    {"text count beyond the section, no line feed", std::string("ab,c,999=abc\r"), 723, 0},
    {"contents longer than the count", std::string("ab,c,2=abc\n\r"), 723, 0},
    {"contents shorter than the count", std::string("ab,c,5=abc\nd,c,1=x\n\r"), 725, 0},
    {"second entry broken", std::string("ok,i,1=1\nbad\r"), 721, 0},
    {"count with blanks and junk", std::string("ab,c, 3xy=abc\n\r"), 0, 1},
};

TEST(FieldsFormat, ParserStatusesLeaveAnEmptyTable) {
  for (const auto& c : kParse) {
    SCOPED_TRACE(c.what);
    // The section gets eight zero bytes after it. Its last byte is kept outside the field space,
    // as the size passed is one less.
    std::string buf = c.section + std::string(8, '\0');
    IMSUBS_FIELD_INFO t = {};
    // Start from a non-empty table: a parse always rebuilds it.
    ASSERT_EQ(iParseFieldSection("x,c,1=y\n\r\0", 9, &t), 0);
    ASSERT_EQ(t.iNumFields, 1);
    CaptureStderr();
    EXPECT_EQ(iParseFieldSection(buf.data(), static_cast<int>(buf.size()) - 1, &t), c.status);
    GetCapturedStderr();
    // Any failure leaves zero fields, no name array and a current size of 0.
    EXPECT_EQ(t.iNumFields, c.fields);
    if (c.fields == 0) {
      EXPECT_EQ(t.cNames, nullptr);
      EXPECT_EQ(t.iCurrentSize, 0);
    }
    vFreeFieldInfo(&t);
  }
}

TEST(FieldsFormat, ParserMessages) {
  IMSUBS_FIELD_INFO t = {};
  CaptureStderr();
  EXPECT_EQ(iParseFieldSection("ab,c,x=abc\n\r\0", 13, &t), 724);
  // A count that is not a number reports the text it tried to read.
  EXPECT_EQ(GetCapturedStderr(), "Error parsing field size from x\n");
  CaptureStderr();
  EXPECT_EQ(iParseFieldSection("ab,c,2=abc\n\r\0", 13, &t), 723);
  EXPECT_EQ(GetCapturedStderr(),
            "iReadAllFields: field size mismatch or delimiter problem:\nfield 0\nfield=\"ab\"\n"
            "field size=2\nlast char=99/10\npos=9/11\n");
  // Binary contents that run into the terminator: the same lines, whatever the count claims.
  CaptureStderr();
  EXPECT_EQ(iParseFieldSection("ab,b,5=abc\n\r\0", 13, &t), 723);
  EXPECT_EQ(GetCapturedStderr(),
            "iReadAllFields: field size mismatch or delimiter problem:\nfield 0\nfield=\"ab\"\n"
            "field size=5\nlast char=13/10\npos=11/11\n");
  CaptureStderr();
  EXPECT_EQ(iParseFieldSection("ab,b,99999999999999999999=abc\n\r\0", 32, &t), 723);
  // A count beyond int is reported clamped to 2147483647.
  EXPECT_NE(GetCapturedStderr().find("field size=2147483647\n"), std::string::npos);
}

// A broken entry in a file's section: the stream opens with no fields at all, and the bytes
// of the section are kept as they were.
TEST(FieldsFormat, BrokenSectionInAFileReadsAsNoFields) {
  ScratchStream s(54, 1);
  ASSERT_EQ(IMAlFieldInt(s.id(), "Lens", 612), 0);
  ASSERT_EQ(IMWrHdr2(s.id(), 1), 0);
  // The size the header claims is taken before closing, so the rewritten file can be padded back
  // to it.
  const long long claimed = testsupport::claimedFileBytes(s.id());
  s.close();
  std::string bytes = testsupport::readFileBytes(s.path());
  // Byte 7 of the section is the count digit, so the count of 9 now overruns "612".
  bytes[kSectionAt + 7] = '9';  // Lens,i,9=612
  testsupport::writeFileBytes(s.path(), bytes);
  testsupport::padToClaimedSize(s.path(), claimed);
  ASSERT_EQ(IMOpen(s.id(), const_cast<char*>(s.path().c_str()), const_cast<char*>("ro")), 0);
  EXPECT_EQ(IMRtNumFields(s.id()), 0);
  int n = -1;
  // Re-parsing gives 725, the status for contents shorter than their count.
  EXPECT_EQ(iReadAllFields(s.id(), &n), 725);
  EXPECT_EQ(n, 0);
  char* text = nullptr;
  int size = 0;
  EXPECT_EQ(IMRtFieldHdr(s.id(), &text, &size), 0);
  EXPECT_STREQ(text, "Lens,i,9=612\n");
  IMFreeFieldContentsPtr(text);
  IMClose(s.id());
}

TEST(FieldsFormat, EmptySectionStatuses) {
  ScratchStream s(55, 1);
  int n = -1;
  EXPECT_EQ(iReadAllFields(s.id(), &n), 730);
  // A non-null starting pointer shows that failure clears it to null.
  char* text = reinterpret_cast<char*>(1);
  int size = -1;
  EXPECT_EQ(IMRtFieldHdr(s.id(), &text, &size), 730);
  EXPECT_EQ(text, nullptr);
  EXPECT_EQ(size, 0);
  // A null text pointer is accepted and still gives 730.
  EXPECT_EQ(IMRtFieldHdr(s.id(), nullptr, &size), 730);
  // A terminator at 5 is enough for the header text but not for the parse.
  std::memcpy(cGetFieldSectionPtr(s.id()), "ab,c,\r", 6);
  EXPECT_EQ(iReadAllFields(s.id(), &n), 730);
  // The header text needs only a terminator, so it returns the 5 bytes before it.
  EXPECT_EQ(IMRtFieldHdr(s.id(), &text, &size), 0);
  EXPECT_EQ(size, 5);
  IMFreeFieldContentsPtr(text);
}

}  // namespace
