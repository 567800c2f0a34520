// Extended header layout: standard sizes, where the field section lies, creation, resizing and
// the inferred type.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

#include "imfile_ext_fixture.h"
#include "imsubs_c2.h"

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;
using testsupport::ScratchStream;

namespace {

// Arguments to iCalcStdExtendedHdrSize and the size it must give.
struct StdSizeCase {
  int secs, ints, floats, blocks, size;
};
// Records take (ints + floats) x 4 bytes per section, rounded up to a multiple of 1024, and each
// field block adds 1024: 60 x 40 x 4 = 9600, to 10240, plus 2 x 1024 gives 12288. A result too big
// for the size field comes out as -1.
constexpr StdSizeCase kStdSizes[] = {
    {60, 8, 32, 2, 12288},  // 9600 bytes of records round up to 10240
    {1, 1, 1, 0, 1024},      {5, 0, 0, 0, 0},
    {0, 8, 32, 0, 1024},      // no sections still gives room for one record
    {3, 0, 2, -4, 1024},      // negative blocks count as none
    {10, -8, 2, 1, 2048},     // negative counts mean no values of that kind
    {INT_MAX, 8, 32, 0, -1},  // does not fit the header's size field
};

TEST(ExtHdrLayout, StandardSize) {
  for (const auto& c : kStdSizes) {
    SCOPED_TRACE(testing::Message()
                 << c.secs << " " << c.ints << " " << c.floats << " " << c.blocks);
    EXPECT_EQ(iCalcStdExtendedHdrSize(c.secs, c.ints, c.floats, c.blocks), c.size);
  }
}

struct SectionCase {
  int gap;  // bytes between the end of the records and the end of the extended header
  bool has_section;
};
constexpr SectionCase kSections[] = {{0, false}, {5, false}, {6, true}, {100, true}};

TEST(ExtHdrLayout, FieldSectionStartsBehindRecordsOnlyWithSixSpareBytes) {
  ScratchStream s(11);
  ASSERT_EQ(s.rec()->iNumSecs, 1);
  for (const auto& c : kSections) {
    SCOPED_TRACE(testing::Message() << "gap " << c.gap);
    // One section with type 2, no ints and 2 floats makes one 8-byte record in a header of 8 plus
    // the gap; a field section needs at least 6 bytes behind the record, so gaps 0 and 5 get none.
    // In every case cFieldHeader equals what cGetFieldSectionPtr returns.
    ASSERT_EQ(IMAlExHdrInfo(s.id(), 2, 8 + c.gap, 0, 2), 0);
    char* sec = cGetFieldSectionPtr(s.id());
    EXPECT_EQ(iCalcOffsetToFieldSection(s.rec()), c.has_section ? 8 : 0);
    EXPECT_EQ(sec, c.has_section ? s.rec()->cExtHeader + 8 : nullptr);
    EXPECT_EQ(s.rec()->cFieldHeader, sec);
  }
  // No values per record: no field section whatever the size.
  ASSERT_EQ(IMAlExHdrInfo(s.id(), 0, 4096, 0, 0), 0);
  EXPECT_EQ(cGetFieldSectionPtr(s.id()), nullptr);
}

// 60 records of 160 bytes make 9600, rounded to 10240, plus three 1024-byte blocks. The field
// section starts at 9600, right behind the records rather than at the rounded boundary, and its
// maximum size is the rest less one byte: 13312 - 9600 - 1 = 3711.
TEST(ExtHdrLayout, NewHeaderGetsType4WithThreeFieldBlocks) {
  ScratchStream s(12, 3, 2, 10);  // 60 sections
  EXPECT_EQ(s.rec()->iExtendedHdrType, 4);
  EXPECT_EQ(s.rec()->iNumExtHdrInts, 8);
  EXPECT_EQ(s.rec()->iNumExtHdrFloats, 32);
  EXPECT_EQ(s.rec()->iExtendedHdrSize, 10240 + 3072);
  EXPECT_EQ(cGetFieldSectionPtr(s.id()), s.rec()->cExtHeader + 9600);
  EXPECT_EQ(IMRtFieldHdrSizeMax(s.id()), 13312 - 9600 - 1);
}

struct CrExHdrCase {
  int type, blocks;
  int status;
  int want_type, want_size;
  const char* message;  // expected on standard error, "" for none
};
// One section; the record of types 3 and 4 rounds up to 1024 bytes.
const CrExHdrCase kCrExHdr[] = {
    {4, -1, 0, 4, 1024 + 4096, ""},
    {4, -2, 0, 4, 1024 + 4096,
     "IMCrExHdr 13: invalid number of field blocks (-2). Setting to 4...\n"},
    {0, 1, 0, 4, 2048, ""},
    {1, 0, 0, 1, 1024, ""},
    {5, 1, 702, 2, 99, "IMCrExHdr 13: invalid ext header type (5).\n"},
};

TEST(ExtHdrLayout, CreateExtendedHeader) {
  for (const auto& c : kCrExHdr) {
    SCOPED_TRACE(testing::Message() << "type " << c.type << " blocks " << c.blocks);
    ScratchStream s(13);
    // The stream first gets type 2 and 99 bytes, so a refused call shows those values unchanged.
    ASSERT_EQ(IMAlExHdrInfo(s.id(), 2, 99, 0, 2), 0);
    CaptureStderr();
    // A block count of -1 silently means 4, while -2 warns and is set to 4; type 0 becomes 4.
    EXPECT_EQ(IMCrExHdr(s.id(), c.type, c.blocks), c.status);
    EXPECT_EQ(GetCapturedStderr(), c.message);
    EXPECT_EQ(s.rec()->iExtendedHdrType, c.want_type);
    EXPECT_EQ(s.rec()->iExtendedHdrSize, c.want_size);
  }
}

// A header with no sections is refused with 510; stream 10001 gives 1.
TEST(ExtHdrLayout, CreateRefusesStreamWithoutSections) {
  ScratchStream s(14);
  s.rec()->iNumSecs = 0;
  CaptureStderr();
  EXPECT_EQ(IMCrExHdr(s.id(), 4, 1), 510);
  EXPECT_EQ(GetCapturedStderr(), "IMCrExHdr 14: invalid number of image sections (0)...\n");
  EXPECT_EQ(IMCrExHdr(10001, 4, 1), 1);
}

TEST(ExtHdrLayout, ChangeTypeWithAndWithoutRedimensioning) {
  ScratchStream s(15, 2);
  const int size = s.rec()->iExtendedHdrSize;
  CaptureStderr();
  // Type 9 is replaced by 4 with a message.
  EXPECT_EQ(IMAlExHdrType(s.id(), 9, 0, 0), 0);
  EXPECT_EQ(GetCapturedStderr(),
            "IMAlExHdrType 15: 9 is an invalid ext header type. Switching to 4.\n");
  EXPECT_EQ(s.rec()->iExtendedHdrType, 4);

  // With zeros for the last two arguments, only the type and counts change and the size stays as
  // it was.
  EXPECT_EQ(IMAlExHdrType(s.id(), 1, 0, 0), 0);  // counts and type only
  EXPECT_EQ(s.rec()->iNumExtHdrInts, 1);
  EXPECT_EQ(s.rec()->iNumExtHdrFloats, 1);
  EXPECT_EQ(s.rec()->iExtendedHdrSize, size);

  // Seven 160-byte records need 1120 bytes, rounded to 2048, plus 2048 for the blocks; the field
  // section still starts after the 2 records the stream has, at 320.
  EXPECT_EQ(IMAlExHdrType(s.id(), 4, 1, 7), 0);  // room for 7 records and 2 field blocks
  EXPECT_EQ(s.rec()->iExtendedHdrSize, 2048 + 2048);
  EXPECT_EQ(cGetFieldSectionPtr(s.id()), s.rec()->cExtHeader + 2 * 160);

  // Type 0 drops the extended header: size 0 and no buffer.
  EXPECT_EQ(IMAlExHdrType(s.id(), 0, 1, 0), 0);
  EXPECT_EQ(s.rec()->iExtendedHdrType, 0);
  EXPECT_EQ(s.rec()->iExtendedHdrSize, 0);
  EXPECT_EQ(s.rec()->cExtHeader, nullptr);
}

TEST(ExtHdrLayout, ResizeNeverDropsBelowTheStreamsSections) {
  ScratchStream s(16, 10);
  CaptureStderr();
  // The 4 sections asked for are raised to the stream's 10: 10 x 160 = 1600, rounded to 2048, plus
  // one block.
  EXPECT_EQ(IMAlExHdrSize2(s.id(), 8, 32, 4, 1), 0);
  EXPECT_EQ(GetCapturedStderr(),
            "IMAlExHdrSize2 16: requested number of sections is less than current image size "
            "(4 < 10).\n");
  EXPECT_EQ(s.rec()->iExtendedHdrSize, 2048 + 1024);
  // 300 sections x 2 floats x 4 = 2400 bytes, rounded to 3072, plus one block gives 4096.
  EXPECT_EQ(IMAlExHdrSize(s.id(), 0, 2, 300), 0);  // more sections: kept, 1 block
  EXPECT_EQ(s.rec()->iExtendedHdrSize, 3072 + 1024);
  EXPECT_EQ(s.rec()->iNumExtHdrFloats, 2);
}

TEST(ExtHdrLayout, ResizeRefusesSizeBeyondTheHeaderField) {
  ScratchStream s(17, 1);
  CaptureStderr();
  // INT_MAX sections cannot fit the size field, so the call gives 902 and leaves no header buffer.
  EXPECT_EQ(IMAlExHdrSize2(s.id(), 8, 32, INT_MAX, 1), 902);
  EXPECT_EQ(GetCapturedStderr(), "IMAlExHdrSize2 17: extended header memory allocation error.\n");
  EXPECT_EQ(s.rec()->cExtHeader, nullptr);
}

struct InferCase {
  int file_type, stored, ints, floats;
  float slot7;  // float slot 7 of section 0: the mean intensity
  int inferred;
};
// Type 100 with 8 ints and 32 floats infers 3 when slot 7 is zero or 1e-6 and 4 when it holds
// 123.4; file type 0 with -0.5 also gives 4; file type 2 gives 0; counts 1/1 give 1, 0/2 give 2,
// 2/2 give 0; a stored type 3 is returned as it is.
constexpr InferCase kInfer[] = {
    {100, 0, 8, 32, 0.0f, 3}, {100, 0, 8, 32, 123.4f, 4}, {0, 0, 8, 32, -0.5f, 4},
    {2, 0, 8, 32, 123.4f, 0}, {1, 0, 1, 1, 0.0f, 1},      {3, 0, 0, 2, 0.0f, 2},
    {100, 0, 2, 2, 0.0f, 0},  {100, 3, 1, 1, 0.0f, 3},    {100, 0, 8, 32, 1e-6f, 3},
};

TEST(ExtHdrLayout, InferredType) {
  for (const auto& c : kInfer) {
    SCOPED_TRACE(testing::Message() << "file type " << c.file_type << " counts " << c.ints << "/"
                                    << c.floats << " slot7 " << c.slot7);
    ScratchStream s(18);
    ASSERT_EQ(IMAlExHdrInfo(s.id(), c.stored, 4096, c.ints, c.floats), 0);
    s.rec()->iImageFileType = c.file_type;
    // With 8 ints, float slot 7 of section 0 sits at byte 8 x 4 + 7 x 4 = 60.
    std::memcpy(s.rec()->cExtHeader + 60, &c.slot7, 4);
    int type = -1, size = 0, ni = 0, nf = 0;
    EXPECT_EQ(IMRtExHdrType(s.id(), &type), 0);
    EXPECT_EQ(type, c.inferred);
    EXPECT_EQ(IMRtExHdrInfo(s.id(), &type, &size, &ni, &nf), 0);
    EXPECT_EQ(type, c.inferred);
    EXPECT_EQ(size, 4096);
    EXPECT_EQ(ni, c.ints);
    EXPECT_EQ(nf, c.floats);
    EXPECT_EQ(s.rec()->iExtendedHdrType, c.stored);  // inference changes nothing
  }
}

// With a 60-byte header, slot 7 at bytes 60 to 63 lies outside it, and the type is inferred as 3,
// as for a zero slot.
TEST(ExtHdrLayout, InferenceReadsSlot7OnlyInsideTheBuffer) {
  ScratchStream s(19);
  ASSERT_EQ(IMAlExHdrInfo(s.id(), 0, 60, 8, 32), 0);
  s.rec()->iImageFileType = 100;
  int type = -1;
  EXPECT_EQ(IMRtExHdrType(s.id(), &type), 0);
  EXPECT_EQ(type, 3);
}

// A 3-byte header cannot hold one 4-byte count: status 704 and both counts set to 0; 4 bytes
// suffice.
TEST(ExtHdrLayout, CountsNeedFourBytes) {
  ScratchStream s(20);
  int ni = -1, nf = -1;
  ASSERT_EQ(IMAlExHdrInfo(s.id(), 1, 3, 1, 1), 0);
  EXPECT_EQ(IMRtExHdrSize(s.id(), &ni, &nf), 704);
  EXPECT_EQ(ni, 0);
  EXPECT_EQ(nf, 0);
  ASSERT_EQ(IMAlExHdrInfo(s.id(), 1, 4, 1, 1), 0);
  EXPECT_EQ(IMRtExHdrSize(s.id(), &ni, &nf), 0);
  EXPECT_EQ(ni, 1);
  EXPECT_EQ(nf, 1);
}

TEST(ExtHdrLayout, InfoSettingClampsTypeAndSize) {
  ScratchStream s(21);
  CaptureStderr();
  // Type 7 becomes 4 with a message; size -5 becomes 0 with no buffer; type -1 also ends with type
  // 4.
  EXPECT_EQ(IMAlExHdrInfo(s.id(), 7, -5, 3, 4), 0);
  EXPECT_EQ(GetCapturedStderr(),
            "IMAlExHdrInfo 21: 7 is an invalid ext header type. Switching to 4.\n");
  EXPECT_EQ(s.rec()->iExtendedHdrType, 4);
  EXPECT_EQ(s.rec()->iExtendedHdrSize, 0);
  EXPECT_EQ(s.rec()->cExtHeader, nullptr);
  EXPECT_EQ(IMAlExHdrInfo(s.id(), -1, 10, 0, 0), 0);
  EXPECT_EQ(s.rec()->iExtendedHdrType, 4);
}

// IMRtExt only reports that it is unsupported, returns 0 and leaves the buffer as it was. The
// later calls' messages are captured together: stream 0 gives 1 under the name IMRtEx, 9999 gets a
// null field section pointer, 10001 gives 1 and 9998, not open, gives 3.
TEST(ExtHdrLayout, UnsupportedExtraReadAndStreamChecks) {
  ScratchStream s(22);
  char extra[4] = {'x', 'y', 'z', 0};
  CaptureStderr();
  EXPECT_EQ(IMRtExt(s.id(), extra, 0, 3), 0);
  EXPECT_EQ(GetCapturedStderr(), "IMRtExt: function not supported.\n");
  EXPECT_STREQ(extra, "xyz");
  CaptureStderr();
  EXPECT_EQ(IMRtExt(0, extra, 0, 3), 1);
  EXPECT_EQ(cGetFieldSectionPtr(9999), nullptr);
  int t = 0;
  EXPECT_EQ(IMRtExHdrType(10001, &t), 1);
  EXPECT_EQ(IMRtExHdrType(9998, &t), 3);
  const std::string err = GetCapturedStderr();
  EXPECT_NE(err.find("IMRtEx 0: invalid stream number."), std::string::npos) << err;
  EXPECT_NE(err.find("cGetFieldSectionPtr 9999: internal stream numbering error."),
            std::string::npos)
      << err;
}

}  // namespace
