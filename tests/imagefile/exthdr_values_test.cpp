// Section records and typed values of the extended header, including hostile counts and sizes.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "imfile_ext_fixture.h"
#include "imsubs_c2.h"

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;
using testsupport::ScratchStream;

namespace {

// 3 Z x 2 W x 1 T (sequence ZWTP): 6 sections, type 4, 1024 bytes of records + 3 field blocks.
constexpr int kNZ = 3, kNW = 2;

// One record in the default layout of 8 ints and 32 floats, which is 160 bytes.
struct Record {
  std::vector<int> ints = std::vector<int>(8);
  std::vector<float> floats = std::vector<float>(32);
};

// Ints run base..base+7 and floats base + 0.5·i. With base 100, float 31 is 115.5, as checked
// against the raw bytes below.
Record numbered(int base) {
  Record r;
  for (int i = 0; i < 8; ++i) r.ints[i] = base + i;
  for (int i = 0; i < 32; ++i) r.floats[i] = base + 0.5f * i;
  return r;
}

TEST(ExtHdrRecords, BySectionAndByCoordinatesAgree) {
  ScratchStream s(31, kNZ, kNW);
  Record in = numbered(100);
  ASSERT_EQ(IMAlExHdr(s.id(), 4, in.ints.data(), in.floats.data()), 0);
  Record out;
  ASSERT_EQ(IMRtExHdrZWT(s.id(), 1, 1, 0, out.ints.data(), out.floats.data()), 0);  // 1 + 3 * 1
  EXPECT_EQ(out.ints, in.ints);
  EXPECT_EQ(out.floats, in.floats);
  // The record lies at 160 * 4, ints first, in the host's order.
  int i0;
  float f31;
  // Byte 640 is 160 × 4, the first int of section 4.
  std::memcpy(&i0, s.rec()->cExtHeader + 640, 4);
  // Float 31 lies past the 8 four-byte ints (32 bytes) plus 31 × 4, at byte 796.
  std::memcpy(&f31, s.rec()->cExtHeader + 640 + 32 + 31 * 4, 4);
  EXPECT_EQ(i0, 100);
  EXPECT_EQ(f31, 115.5f);

  Record again = numbered(7);
  // (2,0,0,0) is section 2 + 3 × 0 = 2, so it reads back by section number 2.
  ASSERT_EQ(IMAlExHdrZWTP(s.id(), 2, 0, 0, 0, again.ints.data(), again.floats.data()), 0);
  ASSERT_EQ(IMRtExHdr(s.id(), 2, out.ints.data(), out.floats.data()), 0);
  EXPECT_EQ(out.ints, again.ints);
}

TEST(ExtHdrRecords, SectionNumberLimits) {
  ScratchStream s(32, kNZ, kNW);
  Record r;
  CaptureStderr();
  // With 6 sections, number 6 is refused with 602 by the section count, even though its 160 bytes
  // fit in the 4096-byte header.
  EXPECT_EQ(IMRtExHdr(s.id(), 6, r.ints.data(), r.floats.data()), 602);  // inside the buffer
  EXPECT_EQ(GetCapturedStderr(), "IMRtExHdr 32: invalid section number.\n");
  // Records of sections beyond NumSecs may be written while they fit.
  EXPECT_EQ(IMAlExHdr(s.id(), 20, r.ints.data(), r.floats.data()), 0);

  // 960 = 6 × 160: sections 0..5 fit exactly.
  ASSERT_EQ(IMAlExHdrInfo(s.id(), 4, 960, 8, 32), 0);  // exactly 6 records
  EXPECT_EQ(IMRtExHdr(s.id(), 5, r.ints.data(), r.floats.data()), 0);
  // Once the size is cut to 960, section 6 and negative numbers both return 704 when read or
  // written.
  EXPECT_EQ(IMRtExHdr(s.id(), 6, r.ints.data(), r.floats.data()), 704);
  EXPECT_EQ(IMRtExHdr(s.id(), -1, r.ints.data(), r.floats.data()), 704);
  CaptureStderr();
  EXPECT_EQ(IMAlExHdr(s.id(), 6, r.ints.data(), r.floats.data()), 704);
  EXPECT_EQ(IMAlExHdr(s.id(), -1, r.ints.data(), r.floats.data()), 704);
  EXPECT_EQ(GetCapturedStderr(),
            "IMAlExHdr iStream 32: invalid section number (6). Extended header is too small (960 "
            "bytes).\n"
            "IMAlExHdr iStream 32: invalid section number (-1). Extended header is too small (960 "
            "bytes).\n");
}

TEST(ExtHdrRecords, CoordinateOutsideStreamOrRecordPastTheEnd) {
  ScratchStream s(33, kNZ, kNW);
  Record r;
  CaptureStderr();
  // Z = 3 is outside planes 0..2. The coordinate check (604) runs before any size check.
  EXPECT_EQ(IMRtExHdrZWTP(s.id(), kNZ, 0, 0, 0, r.ints.data(), r.floats.data()), 604);
  EXPECT_NE(GetCapturedStderr().find("IMRtSecNum2 33: invalid Z,W,T,P coordinate."),
            std::string::npos);
  ASSERT_EQ(IMAlExHdrInfo(s.id(), 4, 900, 8, 32), 0);  // the last record is cut short
  CaptureStderr();
  // (2,1) is section 2 + 3 × 1 = 5, spanning bytes 800..959. A 900-byte header cuts it, so both
  // read and write return 707.
  EXPECT_EQ(IMRtExHdrZWTP(s.id(), 2, 1, 0, 0, r.ints.data(), r.floats.data()), 707);
  EXPECT_EQ(IMAlExHdrZWTP(s.id(), 2, 1, 0, 0, r.ints.data(), r.floats.data()), 707);
  EXPECT_EQ(GetCapturedStderr(),
            "IMRtExHdrZWTP 33: extended header overrun.\n"
            "IMAlExHdrZWTP 33: extended header overrun. ZWTP=2 1 0 0\n");
  // With no extended header bytes at all, even section 0 returns 704.
  ASSERT_EQ(IMAlExHdrInfo(s.id(), 4, 0, 8, 32), 0);
  EXPECT_EQ(IMRtExHdrZWTP(s.id(), 0, 0, 0, 0, r.ints.data(), r.floats.data()), 704);
  EXPECT_EQ(IMAlExHdrZWTP(s.id(), 0, 0, 0, 0, r.ints.data(), r.floats.data()), 704);
}

// One typed access: set the layout, write a value at one field number of record (1,1,0), then read
// it back and compare the status and value.
struct ValueCase {
  const char* what;
  int type, ints, floats;  // stored type and counts set before the access
  // Field numbers below 1000 address floats and 1000 upward address ints in type 4. Type 1 uses 0
  // for its int and 1 for its float.
  int field;
  double write;  // value written first (NaN-free); skipped when write_status < 0
  int write_status;
  double read;
  int read_status;
};
// Type 4 int slots read back with 1e-10 added, so 7 reads as 7.0000000001. Type 1 rounds half away
// from zero (2.5 to 3, -2.5 to -3). Every refused read still sets the value to 0.
const ValueCase kValues[] = {
    {"type 4 float slot", 4, 8, 32, 5, 12.25, 0, 12.25, 0},
    {"type 4 last float slot", 4, 8, 32, 20, -3.5, 0, -3.5, 0},
    {"type 4 int slot gets 1e-10", 4, 8, 32, 1002, 7, 0, 7.0000000001, 0},
    {"type 4 int from a hair below", 4, 8, 32, 1003, 6.99999999995, 0, 7.0000000001, 0},
    {"type 4 slot 21", 4, 8, 32, 21, 1, 701, 0, 701},
    {"type 4 int slot 1005", 4, 8, 32, 1005, 1, 701, 0, 701},
    {"type 1 int rounds half up", 1, 1, 1, 0, 2.5, 0, 3, 0},
    {"type 1 negative rounds half away from zero", 1, 1, 1, 0, -2.5, 0, -3, 0},
    {"type 1 negative rounds to nearest", 1, 1, 1, 0, -2.7, 0, -3, 0},
    {"type 1 negative integer kept", 1, 1, 1, 0, -7, 0, -7, 0},
    {"type 1 minus one kept", 1, 1, 1, 0, -1, 0, -1, 0},
    {"type 1 small negative gives zero", 1, 1, 1, 0, -0.4, 0, 0, 0},
    {"type 1 float", 1, 1, 1, 1, 0.25, 0, 0.25, 0},
    {"type 1 field 2", 1, 1, 1, 2, 1, 701, 0, 701},
    {"type 2 float 1", 2, 0, 2, 1, 9.5, 0, 9.5, 0},
    {"type 2 field 2", 2, 0, 2, 2, 1, 701, 0, 701},
    {"type 3 float 15", 3, 8, 32, 15, 4.5, 0, 4.5, 0},
    {"type 3 float 16", 3, 8, 32, 16, 1, 701, 0, 701},
    {"type 3 ints unreachable", 3, 8, 32, 1000, 1, 701, 0, 701},
    {"type 4 with short records", 4, 2, 3, 1002, 1, 701, 0, 701},
    {"type 4 with short records float", 4, 2, 3, 3, 1, 701, 0, 701},
    {"type 0 with a buffer", 0, 8, 32, 0, 1, 702, 0, 1},
    {"type 4 negative int count", 4, -8, 32, 1000, 1, 701, 0, 701},
};

TEST(ExtHdrValues, TypedAccessTable) {
  for (const auto& c : kValues) {
    SCOPED_TRACE(c.what);
    ScratchStream s(34, kNZ, kNW);
    // 8192 bytes leave room for record (1,1,0), section 1 + 3 × 1 = 4, in every layout of the
    // table.
    s.rec()->iImageFileType = 200;  // no inference: the stored type is what counts
    ASSERT_EQ(IMAlExHdrInfo(s.id(), c.type, 8192, c.ints, c.floats), 0);
    EXPECT_EQ(IMAlExHdrValueZWT(s.id(), 1, 1, 0, c.field, c.write), c.write_status);
    double v = -99;
    EXPECT_EQ(IMRtExHdrValueZWT(s.id(), 1, 1, 0, c.field, &v), c.read_status);
    EXPECT_DOUBLE_EQ(v, c.read);
  }
}

// Type 4 int slots: the hair added before truncation must not move a negative integer toward
// zero (-7 stored as -6), and values beyond the int range saturate.
TEST(ExtHdrValues, IntSlotsKeepIntegersOfBothSignsAndSaturate) {
  ScratchStream s(35, kNZ, kNW);
  // -2.5 becomes -2: truncation goes toward zero after the hair. 1e12 saturates to INT_MAX.
  const double in[5] = {-7, 6.99999999995, -6.99999999995, 1e12, -2.5};
  const int want[5] = {-7, 7, -7, INT_MAX, -2};
  // (0,1,0,0) is section 0 + 3 × 1 = 3, read back below as section 3. Slots 1000..1004 are int
  // indices 0..4.
  for (int k = 0; k < 5; ++k) ASSERT_EQ(IMAlExHdrValueZWTP(s.id(), 0, 1, 0, 0, 1000 + k, in[k]), 0);
  Record r;
  ASSERT_EQ(IMRtExHdr(s.id(), 3, r.ints.data(), r.floats.data()), 0);
  for (int k = 0; k < 5; ++k) EXPECT_EQ(r.ints[k], want[k]) << "slot " << k;
}

TEST(ExtHdrValues, OutsideTheStreamOrWithoutExtendedHeader) {
  ScratchStream s(36, kNZ, kNW);
  double v = 5;
  CaptureStderr();
  // A coordinate refusal (604) leaves the output value as it was, unlike a refused field number,
  // which writes 0.
  EXPECT_EQ(IMRtExHdrValueZWT(s.id(), kNZ, 0, 0, 0, &v), 604);
  EXPECT_EQ(IMAlExHdrValueZWT(s.id(), kNZ, 0, 0, 0, 1.0), 604);
  EXPECT_NE(GetCapturedStderr().find("invalid Z,W,T,P coordinate"), std::string::npos);
  EXPECT_EQ(v, 5);  // untouched
  ASSERT_EQ(IMAlExHdrInfo(s.id(), 4, 0, 8, 32), 0);
  EXPECT_EQ(IMRtExHdrValueZWT(s.id(), 0, 0, 0, 0, &v), 704);
  EXPECT_EQ(IMAlExHdrValueZWT(s.id(), 0, 0, 0, 0, 1.0), 704);
}

// A header that claims more than is there must never lead outside the buffer: a missing buffer
// with a positive size counts as empty, a size beyond the allocation is cut to it, and counts
// whose products overflow address nothing.
TEST(ExtHdrValues, HostileSizesAndCountsStayInsideTheBuffer) {
  ScratchStream s(37, kNZ, kNW);
  Record r;
  double v = 0;
  int ni = 0, nf = 0;

  ASSERT_EQ(IMAlExHdrInfo(s.id(), 4, 0, 8, 32), 0);
  // A size of 4096 with no buffer makes every accessor return 704, a null field-section pointer or
  // a field space of 0.
  s.rec()->iExtendedHdrSize = 4096;  // no buffer behind it
  EXPECT_EQ(IMRtExHdr(s.id(), 0, r.ints.data(), r.floats.data()), 704);
  EXPECT_EQ(IMAlExHdrZWT(s.id(), 0, 0, 0, r.ints.data(), r.floats.data()), 704);
  EXPECT_EQ(IMRtExHdrValueZWT(s.id(), 0, 0, 0, 5, &v), 704);
  EXPECT_EQ(IMRtExHdrSize(s.id(), &ni, &nf), 704);
  EXPECT_EQ(cGetFieldSectionPtr(s.id()), nullptr);
  EXPECT_EQ(IMRtFieldHdrSizeMax(s.id()), 0);

  ASSERT_EQ(IMAlExHdrInfo(s.id(), 4, 200, 8, 32), 0);
  s.rec()->iExtendedHdrSize = 4096;  // more than was allocated
  // Only 200 bytes exist, so section 0 (bytes 0..159) is readable, but section 1 (160..319) is
  // refused.
  EXPECT_EQ(IMRtExHdr(s.id(), 0, r.ints.data(), r.floats.data()), 0);
  EXPECT_EQ(IMRtExHdr(s.id(), 1, r.ints.data(), r.floats.data()), 704);
  CaptureStderr();
  EXPECT_EQ(IMAlExHdr(s.id(), 1, r.ints.data(), r.floats.data()), 704);
  EXPECT_EQ(IMRtExHdrZWT(s.id(), 1, 0, 0, r.ints.data(), r.floats.data()), 707);
  GetCapturedStderr();

  ASSERT_EQ(IMAlExHdrInfo(s.id(), 4, 4096, INT_MAX, INT_MAX), 0);
  // With INT_MAX counts and sections, the offset products overflow. The field-section offset comes
  // back as 0 and no record is reachable.
  s.rec()->iNumSecs = INT_MAX;
  EXPECT_EQ(iCalcOffsetToFieldSection(s.rec()), 0);
  EXPECT_EQ(cGetFieldSectionPtr(s.id()), nullptr);
  EXPECT_EQ(IMRtExHdr(s.id(), 1, nullptr, nullptr), 704);
  CaptureStderr();
  EXPECT_EQ(IMAlExHdr(s.id(), INT_MAX, nullptr, nullptr), 704);
  GetCapturedStderr();

  // Negative counts: records without values; nothing is copied into the caller's arrays.
  ASSERT_EQ(IMAlExHdrInfo(s.id(), 4, 4096, -5, -3), 0);
  s.rec()->iNumSecs = 6;
  std::vector<int> ints(8, -1);
  // The float pointer may be null here, since negative counts copy nothing; the ints stay -1.
  EXPECT_EQ(IMRtExHdr(s.id(), 2, ints.data(), nullptr), 0);
  EXPECT_EQ(ints, std::vector<int>(8, -1));
  EXPECT_EQ(IMRtExHdrValueZWT(s.id(), 0, 0, 0, 1000, &v), 701);
  EXPECT_EQ(iCalcOffsetToFieldSection(s.rec()), 0);
}

// The by-pointer twins forward to the same functions (p = 0 for the ZWT forms).
TEST(ExtHdrValues, FortranTwinsForward) {
  ScratchStream s(38, kNZ, kNW);
  const int z = 2, w = 1, t = 0, slot = 8, islot = 1001;
  const double exposure = 0.125, count = 41;
  // Slot 8 is a float and 1001 an int, both in (2,1,0), which is section 2 + 3 × 1 = 5, read below
  // by number.
  EXPECT_EQ(ialexhdr_valuezwt_(&s.rid(), &z, &w, &t, &slot, &exposure), 0);
  EXPECT_EQ(ialexhdr_valuezwt_(&s.rid(), &z, &w, &t, &islot, &count), 0);
  double v = 0;
  EXPECT_EQ(irtexhdr_valuezwt_(&s.rid(), &z, &w, &t, &slot, &v), 0);
  EXPECT_EQ(v, 0.125);
  std::vector<int> iv(8);
  std::vector<float> fv(32);
  const int sec = 5;
  EXPECT_EQ(irtexhdr_(&s.rid(), &sec, iv.data(), fv.data()), 0);
  EXPECT_EQ(iv[1], 41);
  EXPECT_EQ(fv[8], 0.125f);
  EXPECT_EQ(irtexhdr_zwt_(&s.rid(), &z, &w, &t, iv.data(), fv.data()), 0);
  EXPECT_EQ(iv[1], 41);
  int type = 0, size = 0, ni = 0, nf = 0;
  EXPECT_EQ(irtexhdr_info_(&s.rid(), &type, &size, &ni, &nf), 0);
  EXPECT_EQ(type, 4);
  EXPECT_EQ(size, 4096);
  const int ints = 1, floats = 1, secs = 6;
  // Six records of one int and one float need 48 bytes. The expected 2048 counts 1024 bytes for
  // them plus one field block.
  EXPECT_EQ(ialexhdr_size_(&s.rid(), &ints, &floats, &secs), 0);  // one field block
  EXPECT_EQ(s.rec()->iExtendedHdrSize, 2048);
  EXPECT_EQ(irtexhdr_size_(&s.rid(), &ni, &nf), 0);
  EXPECT_EQ(ni + nf, 2);
}

}  // namespace
