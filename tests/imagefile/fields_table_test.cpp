// The in-memory field table: adding, replacing, lookup and space accounting. The table must give
// back every field it accepted, judge space on the layout as it stands after the last change,
// leave a refused add out entirely, and keep unsaved fields through a lookup.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "im_internal.h"
#include "imfile_ext_fixture.h"
#include "imsubs_c2.h"

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;
using testsupport::ScratchStream;

namespace {

// A stream with 1 section of 2 floats and a field section whose field space is `space` bytes.
void setFieldSpace(const ScratchStream& s, int space) {
  ASSERT_EQ(IMAlExHdrInfo(s.id(), 2, 8 + space + 1, 0, 2), 0);
}

// Replaces the whole field section of `s` by `text` and zeros.
void putSection(const ScratchStream& s, const std::string& text) {
  int len = 0;
  char* sec = cFieldSectionOf(s.rec(), &len);
  ASSERT_NE(sec, nullptr);
  ASSERT_LT(static_cast<int>(text.size()), len);
  std::memset(sec, 0, static_cast<size_t>(len));
  std::memcpy(sec, text.data(), text.size());
}

std::string fieldName(int stream, int k) {
  char* name = nullptr;
  EXPECT_EQ(IMRtFieldNum(stream, k, &name, nullptr, nullptr, nullptr), 0);
  std::string out = name ? name : "";
  IMFreeFieldContentsPtr(name);
  return out;
}

TEST(FieldsTable, ReplaceIsExactLookupIgnoresCase) {
  ScratchStream s(61, 1);
  ASSERT_EQ(IMAlFieldInt(s.id(), "Foo", 1), 0);
  ASSERT_EQ(IMAlFieldInt(s.id(), "foo", 2), 0);
  ASSERT_EQ(IMAlFieldInt(s.id(), "Foo", 3), 0);  // replaces in place
  EXPECT_EQ(IMRtNumFields(s.id()), 2);
  int k = -1;
  EXPECT_EQ(IMFindFieldNum(s.id(), "foo", &k), 0);
  EXPECT_EQ(k, 0);
  EXPECT_EQ(IMFindFieldNum(s.id(), "FOO", &k), 0);
  EXPECT_EQ(k, 0);
  int v = 0;
  EXPECT_EQ(IMRtFieldInt(s.id(), "foo", &v), 0);
  EXPECT_EQ(v, 3);
  k = 5;
  EXPECT_EQ(IMFindFieldNum(s.id(), "bar", &k), 731);
  EXPECT_EQ(k, 0);
  CaptureStderr();
  EXPECT_EQ(IMFindFieldNum(s.id(), nullptr, &k), 734);
  EXPECT_EQ(GetCapturedStderr(), "IMFindFieldNum: NULL field name requested.\n");
}

struct AddCase {
  const char* what;
  std::string name;
  char type;
  std::string contents;  // for b and c
  double number;         // for d, f, i
  int size;              // for b
  int status;
  const char* message;  // substring expected on standard error, "" for none
};
const AddCase kAdds[] = {
    {"63-character name", std::string(63, 'a'), 'i', "", 1, 0, 0, ""},
    {"64-character name", std::string(64, 'a'), 'i', "", 1, 0, 736, ""},
    {"comma in the name", "a,b", 'c', "x", 0, 0, 721, "contains a comma"},
    {"line feed in text", "t", 'c', "one\ntwo", 0, 0, 726, "contains a line feed"},
    {"line feed in binary", "b", 'b', "one\ntwo", 0, 7, 0, ""},
    {"negative binary size", "b", 'b', "xyz", 0, -1, 724, "negative byte count"},
    {"double too long as text", "d", 'd', "", 1e70, 0, 726, "does not fit"},
    {"double that fits", "d", 'd', "", -1e50, 0, 0, ""},
    {"unknown type", "u", 'x', "", 0, 0, 722, "IMAlField: unrecognized field type (x)."},
    {"upper-case type", "u", 'I', "", 0, 0, 722, "unrecognized field type (I)"},
};

TEST(FieldsTable, AddRefusalsLeaveTheTableAsItWas) {
  for (const auto& c : kAdds) {
    SCOPED_TRACE(c.what);
    ScratchStream s(62, 1);
    ASSERT_EQ(IMAlFieldChar(s.id(), "Keep", "me"), 0);
    int i = c.type == 'i' ? static_cast<int>(c.number) : 0;  // 1e70 fits no int
    double d = c.number;
    float f = static_cast<float>(c.number);
    void* v = const_cast<char*>(c.contents.c_str());
    if (c.type == 'd') v = &d;
    if (c.type == 'f') v = &f;
    if (c.type == 'i' || c.type == 'x' || c.type == 'I') v = &i;
    CaptureStderr();
    EXPECT_EQ(IMAlField(s.id(), c.name.c_str(), v, c.type, c.size), c.status);
    const std::string err = GetCapturedStderr();
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
    EXPECT_EQ(IMRtNumFields(s.id()), c.status == 0 ? 2 : 1);
    if (c.status == 0) {
      // Whatever was accepted must come back from the file.
      s.writeAndReopen();
      EXPECT_EQ(IMRtNumFields(s.id()), 2);
      EXPECT_EQ(fieldName(s.id(), 1), c.name);
    }
  }
}

TEST(FieldsTable, NullArguments) {
  ScratchStream s(63, 1);
  EXPECT_EQ(IMAlFieldFloat(s.id(), nullptr, 1.0f), 721);
  EXPECT_EQ(IMAlField(s.id(), "x", nullptr, 'c', 0), 734);
  EXPECT_EQ(IMAlField(s.id(), "x", nullptr, 'b', 4), 734);
  ASSERT_EQ(IMAlFieldInt(s.id(), "x", 4), 0);
  int v = 0;
  char* text = nullptr;
  EXPECT_EQ(IMRtFieldInt(s.id(), nullptr, &v), 734);
  EXPECT_EQ(IMRtFieldInt(s.id(), "x", nullptr), 734);
  EXPECT_EQ(IMRtFieldChar(s.id(), "x", nullptr), 734);
  EXPECT_EQ(IMRtFieldBinary(s.id(), "x", &text, nullptr), 734);
  CaptureStderr();
  EXPECT_EQ(IMRtField(s.id(), nullptr, &text, nullptr, nullptr), 734);
  EXPECT_EQ(GetCapturedStderr(), "IMRtField: NULL field name requested.\n");
}

TEST(FieldsTable, TypedGettersCheckTypeAndContents) {
  ScratchStream s(64, 1);
  // Contents that do not parse as the field's type can only come from a file.
  putSection(s, "n,i,3=abc\nf,f,1=x\nc,c,2=hi\ng,d,1=y\n\r");
  int count = 0;
  ASSERT_EQ(iReadAllFields(s.id(), &count), 0);
  ASSERT_EQ(count, 4);
  int i = 0;
  float f = 0;
  double d = 0;
  char* text = nullptr;
  int n = 0;
  EXPECT_EQ(IMRtFieldInt(s.id(), "n", &i), 726);
  EXPECT_EQ(IMRtFieldFloat(s.id(), "f", &f), 726);
  EXPECT_EQ(IMRtFieldDouble(s.id(), "f", &d), 733);
  d = 1.5;
  EXPECT_EQ(IMRtFieldDouble(s.id(), "g", &d), 726);
  EXPECT_EQ(d, 1.5);
  EXPECT_EQ(IMRtFieldInt(s.id(), "c", &i), 733);
  EXPECT_EQ(IMRtFieldBinary(s.id(), "c", &text, &n), 733);
  EXPECT_EQ(text, nullptr);
  EXPECT_EQ(IMRtFieldChar(s.id(), "n", &text), 733);
  EXPECT_EQ(IMRtFieldChar(s.id(), "missing", &text), 731);
  ASSERT_EQ(IMRtFieldChar(s.id(), "C", &text), 0);
  EXPECT_STREQ(text, "hi");
  IMFreeFieldContentsPtr(text);
  ASSERT_EQ(IMAlFieldChar(s.id(), "big", "99999999999"), 0);
  EXPECT_EQ(IMRtFieldInt(s.id(), "big", &i), 733);
  putSection(s, "big,i,11=99999999999\n\r");
  ASSERT_EQ(iReadAllFields(s.id(), &count), 0);
  EXPECT_EQ(IMRtFieldInt(s.id(), "big", &i), 726);  // beyond int: refused, not wrapped
}

TEST(FieldsTable, FieldByNumber) {
  ScratchStream s(65, 1);
  const char bin[4] = {1, 0, 2, 0};
  ASSERT_EQ(IMAlFieldBinary(s.id(), "B", bin, 4), 0);
  char* name = reinterpret_cast<char*>(1);
  char type = 'z';
  int n = -1;
  char* contents = reinterpret_cast<char*>(1);
  EXPECT_EQ(IMRtFieldNum(s.id(), 1, &name, &type, &n, &contents), 729);
  EXPECT_EQ(name, nullptr);
  EXPECT_EQ(type, '0');
  EXPECT_EQ(n, 0);
  EXPECT_EQ(contents, nullptr);
  EXPECT_EQ(IMRtFieldNum(s.id(), -1, nullptr, nullptr, nullptr, nullptr), 729);
  ASSERT_EQ(IMRtFieldNum(s.id(), 0, &name, &type, &n, &contents), 0);
  EXPECT_STREQ(name, "B");
  EXPECT_EQ(n, 4);
  EXPECT_EQ(std::memcmp(contents, bin, 4), 0);
  EXPECT_EQ(contents[4], 0);
  EXPECT_EQ(contents[5], 0);
  IMFreeFieldContentsPtr(name);
  IMFreeFieldContentsPtr(contents);
  EXPECT_EQ(IMFreeFieldContentsPtr(nullptr), 0);
}

TEST(FieldsTable, StreamNotOpen) {
  EXPECT_EQ(IMRtNumFields(0), 1);
  EXPECT_EQ(IMRtNumFields(9990), 3);
  EXPECT_EQ(IMRtFieldHdrSpace(10001), 1);
  CaptureStderr();
  EXPECT_EQ(IMRtFieldHdrSizeMax(9990), 3);
  EXPECT_EQ(GetCapturedStderr(), "IMRtFieldHdrSize 9990: internal stream numbering error.\n");
  EXPECT_EQ(IMAlFieldInt(9990, "x", 1), 3);
}

TEST(FieldsTable, WindowStreamsHaveNoFields) {
  ScratchStream s(66, 1);
  s.rec()->iStreamType = IMSUBS_STREAM_WINDOW;
  char* text = nullptr;
  CaptureStderr();
  EXPECT_EQ(IMAlFieldInt(s.id(), "x", 1), 735);
  EXPECT_EQ(IMRtField(s.id(), "x", &text, nullptr, nullptr), 735);
  EXPECT_EQ(IMRtNumFields(s.id()), 0);
  EXPECT_EQ(GetCapturedStderr(),
            "IMAlField 66: field x not set. Fields not supported in image windows.\n"
            "IMRtField 66: field x not found. Fields not supported in image windows.\n"
            "IMRtNumFields 66: Fields not supported in image windows.\n");
  s.rec()->iStreamType = IMSUBS_STREAM_FILE;
}

// Field space 100: entries of 60 and 50 bytes. The second does not fit; kept in the table all the
// same, it (and every field added after it) would silently never reach the file. It is refused
// and the table keeps only what will be written.
TEST(FieldsTable, AddBeyondTheSpaceIsRefusedAndLeavesNoTrace) {
  ScratchStream s(67, 1);
  setFieldSpace(s, 100);
  ASSERT_EQ(IMAlFieldChar(s.id(), "a", std::string(52, 'x').c_str()), 0);  // 1+2+52+5 = 60
  EXPECT_EQ(s.rec()->sFieldInfo.iCurrentSize, 61);
  CaptureStderr();
  EXPECT_EQ(IMAlFieldChar(s.id(), "b", std::string(42, 'y').c_str()), 720);  // 50 more
  EXPECT_EQ(GetCapturedStderr(),
            "Stream 67 out of field header space. (Field 1,size=111,max allowed=100,ext hdr "
            "size=109).\n");
  EXPECT_EQ(IMRtNumFields(s.id()), 1);
  EXPECT_EQ(s.rec()->sFieldInfo.iCurrentSize, 61);
  // A replacement too large for the space keeps the former contents.
  CaptureStderr();
  EXPECT_EQ(IMAlFieldChar(s.id(), "a", std::string(93, 'z').c_str()), 720);
  GetCapturedStderr();
  ASSERT_EQ(IMAlFieldChar(s.id(), "c", std::string(22, 'w').c_str()), 0);  // 30: total 91
  s.writeAndReopen();
  ASSERT_EQ(IMRtNumFields(s.id()), 2);
  char* text = nullptr;
  ASSERT_EQ(IMRtFieldChar(s.id(), "a", &text), 0);
  EXPECT_EQ(std::string(text), std::string(52, 'x'));
  IMFreeFieldContentsPtr(text);
  EXPECT_EQ(fieldName(s.id(), 1), "c");
}

// Layout changes that do not recompute the field space must not let an add be judged against
// the space of the previous layout: such a field would be accepted and then lost on write.
TEST(FieldsTable, SpaceIsJudgedOnTheCurrentLayout) {
  ScratchStream s(68, 1);
  EXPECT_EQ(IMRtFieldHdrSizeMax(s.id()), 4096 - 160 - 1);
  setFieldSpace(s, 100);  // does not recompute the space itself
  ASSERT_EQ(IMAlFieldChar(s.id(), "a", std::string(52, 'x').c_str()), 0);
  CaptureStderr();
  EXPECT_EQ(IMAlFieldChar(s.id(), "b", std::string(42, 'y').c_str()), 720);
  GetCapturedStderr();
  ASSERT_EQ(IMAlExHdrInfo(s.id(), 4, 4096, 0, 0), 0);  // no values per record: no field section
  CaptureStderr();
  EXPECT_EQ(IMAlFieldInt(s.id(), "c", 1), 720);
  GetCapturedStderr();
}

TEST(FieldsTable, FreeSpace) {
  ScratchStream s(69, 1);
  setFieldSpace(s, 100);
  EXPECT_EQ(IMRtFieldHdrSpace(s.id()), 100);
  ASSERT_EQ(IMAlFieldChar(s.id(), "a", std::string(85, 'x').c_str()), 0);  // 93 + 1
  EXPECT_EQ(IMRtFieldHdrSpace(s.id()), 6);
  ASSERT_EQ(IMAlFieldChar(s.id(), "a", std::string(86, 'x').c_str()), 0);  // 94 + 1
  EXPECT_EQ(IMRtFieldHdrSpace(s.id()), 0);
  setFieldSpace(s, 5);
  EXPECT_EQ(IMRtFieldHdrSizeMax(s.id()), 0);
}

// IMRtField answers from the section as written and keeps the in-memory table: replacing it with
// the parse would lose every field added since the last write.
TEST(FieldsTable, LookupInTheSectionKeepsUnsavedFields) {
  ScratchStream s(70, 1);
  s.writeAndReopen("old");
  ASSERT_EQ(IMAlFieldInt(s.id(), "New", 5), 0);
  int v = 0;
  EXPECT_EQ(IMRtFieldInt(s.id(), "new", &v), 0);
  EXPECT_EQ(v, 5);
  char* text = nullptr;
  char type = 'q';
  EXPECT_EQ(IMRtField(s.id(), "New", &text, &type, nullptr), 731);
  EXPECT_EQ(text, nullptr);
  EXPECT_EQ(type, '0');
  EXPECT_EQ(IMRtNumFields(s.id()), 1);
  s.writeAndReopen("old");
  int n = 0;
  ASSERT_EQ(IMRtField(s.id(), "NEW", &text, &type, &n), 0);
  EXPECT_STREQ(text, "5");
  EXPECT_EQ(type, 'i');
  EXPECT_EQ(n, 1);
  IMFreeFieldContentsPtr(text);
}

// Fields that fitted when added but not after the layout shrank: the writer puts in what fits
// and reports the overrun with status 720.
TEST(FieldsTable, WriterReportsOverrun) {
  ScratchStream s(71, 1);
  ASSERT_EQ(IMAlFieldChar(s.id(), "a", std::string(52, 'x').c_str()), 0);
  ASSERT_EQ(IMAlFieldChar(s.id(), "b", std::string(42, 'y').c_str()), 0);
  setFieldSpace(s, 100);
  CaptureStderr();
  EXPECT_EQ(iWriteFieldSection(s.rec()), 720);
  EXPECT_EQ(GetCapturedStderr(),
            "IMWrHdr2 71: field header overrun\n"
            "  num fields=1 out of 2 expected\n"
            "  num bytes stored=61 out of 111 expected (max allowed=100\n");
  const char* sec = cGetFieldSectionPtr(s.id());
  EXPECT_EQ(std::string(sec, 61), "a,c,52=" + std::string(52, 'x') + "\n\r");
  EXPECT_EQ(std::string(sec + 61, 39), std::string(39, '\0'));
  EXPECT_EQ(IMRtNumFields(s.id()), 2);  // the table is unchanged
  // Writing the header reports the lost field instead of claiming success.
  CaptureStderr();
  EXPECT_EQ(IMWrHdr2(s.id(), 1), 720);
  EXPECT_NE(GetCapturedStderr().find("field header overrun"), std::string::npos);
  ScratchStream empty(72, 1);
  EXPECT_EQ(iWriteFieldSection(empty.rec()), 0);
}

// A field added and then left without any extended header to hold it is lost on writing the
// header: the loss is reported, whichever way the extended header went away.
TEST(FieldsTable, WriterReportsFieldsWithoutExtendedHeader) {
  struct Way {
    const char* what;
    std::function<int(int)> drop;
  };
  const Way ways[] = {
      {"type 0 redimensioned", [](int id) { return IMAlExHdrType(id, 0, 1, 0); }},
      {"space group with no extended header", [](int id) { return IMAlSpg(id, 0, 0); }},
  };
  for (const auto& w : ways) {
    SCOPED_TRACE(w.what);
    ScratchStream s(74, 1);
    ASSERT_EQ(IMAlFieldInt(s.id(), "Lens", 612), 0);
    ASSERT_EQ(w.drop(s.id()), 0);
    ASSERT_EQ(s.rec()->iExtendedHdrSize, 0);
    CaptureStderr();
    EXPECT_EQ(IMWrHdr2(s.id(), 1), 720);
    const std::string err = GetCapturedStderr();
    EXPECT_NE(err.find("IMWrHdr2 74: field header overrun\n  num fields=0 out of 1 expected\n"),
              std::string::npos)
        << err;
    EXPECT_EQ(IMWrHdr2(s.id(), 0), 0);  // the header alone loses nothing
  }
  ScratchStream none(75, 1);  // no fields, no extended header: nothing is lost
  ASSERT_EQ(IMAlExHdrType(none.id(), 0, 1, 0), 0);
  EXPECT_EQ(IMWrHdr2(none.id(), 1), 0);
}

TEST(FieldsTable, VerboseTraces) {
  ScratchStream s(73, 1);
  const int was = giVerboseMode;
  giVerboseMode = 1;
  CaptureStdout();
  EXPECT_EQ(IMAlFieldInt(s.id(), "Lens", 612), 0);
  EXPECT_EQ(IMAlFieldInt(s.id(), "Lens", 613), 0);
  int v = 7;
  EXPECT_EQ(IMRtFieldInt(s.id(), "lens", &v), 0);
  EXPECT_EQ(IMRtFieldInt(s.id(), "none", &v), 731);
  const char b[2] = {1, 2};
  EXPECT_EQ(IMAlFieldBinary(s.id(), "Bin", b, 2), 0);
  char* copy = nullptr;
  int n = 0;
  EXPECT_EQ(IMRtFieldBinary(s.id(), "bin", &copy, &n), 0);
  IMFreeFieldContentsPtr(copy);
  EXPECT_EQ(IMRtFieldChar(s.id(), "none", &copy), 731);
  giVerboseMode = was;
  EXPECT_EQ(GetCapturedStdout(),
            "Adding new field (0)...\n"
            "Replacing existing field (0)...\n"
            "IMRtFieldInt: \"lens\" resolved 613\n"
            "IMRtFieldInt: \"none\" resolved 613\n"
            "Adding new field (1)...\n"
            "IMRtFieldBinary: \"bin\" resolved binary field containing 2 bytes\n"
            "IMRtFieldChar: \"none\" resolved NULL\n");
}

}  // namespace
