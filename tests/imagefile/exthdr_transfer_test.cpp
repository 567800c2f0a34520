// Copying section records between streams and rebuilding an extended header from a selection.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <string>
#include <vector>

#include "imfile_ext_fixture.h"
#include "imsubs_c2.h"

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;
using testsupport::ScratchStream;

namespace {

struct Rec {
  std::vector<int> ints;
  std::vector<float> floats;
};

// Returns section sec of stream as ni ints and nf floats. Each vector gets at least one element so
// data() points at storage even for a zero count. After the read it is cut back to the counted
// values, so comparisons see only those. It uses EXPECT rather than ASSERT because gtest's fatal
// assertions only work in functions returning void.
Rec read(int stream, int sec, int ni, int nf) {
  Rec r{std::vector<int>(ni > 0 ? ni : 1), std::vector<float>(nf > 0 ? nf : 1)};
  EXPECT_EQ(IMRtExHdr(stream, sec, r.ints.data(), r.floats.data()), 0);
  r.ints.resize(ni);
  r.floats.resize(nf);
  return r;
}

// Writes ints base+i and floats base+100+i into section sec. With base 10 and 8/32 values that
// gives ints 10..17 and floats 110..141. A fatal failure here returns only from this helper, so
// callers keep running.
void fill(int stream, int sec, int ni, int nf, int base) {
  std::vector<int> iv(ni);
  std::vector<float> fv(nf);
  for (int i = 0; i < ni; ++i) iv[i] = base + i;
  for (int i = 0; i < nf; ++i) fv[i] = base + 100.0f + i;
  ASSERT_EQ(IMAlExHdr(stream, sec, iv.data(), fv.data()), 0);
}

// Section 1 of a is copied into section 4 of b. The arguments run destination stream, source
// stream, destination section, source section. Both streams keep the default layout, so every
// value must arrive unchanged.
TEST(ExtHdrTransfer, OneRecordBetweenEqualLayouts) {
  ScratchStream a(41, 3), b(42, 5);
  fill(a.id(), 1, 8, 32, 10);
  ASSERT_EQ(IMTrExHdr(b.id(), a.id(), 4, 1), 0);
  const Rec got = read(b.id(), 4, 8, 32);
  EXPECT_EQ(got.ints, read(a.id(), 1, 8, 32).ints);
  EXPECT_EQ(got.floats, read(a.id(), 1, 8, 32).floats);
}

// Records of different lengths under the same stored type: only what both records hold is
// copied, the rest of the destination record is zeroed, and neither record is overrun.
TEST(ExtHdrTransfer, OneRecordBetweenDifferentCounts) {
  ScratchStream big(43, 3), small(44, 3);
  // The small stream keeps type 4 but with records of 2 ints and 3 floats. The big stream keeps
  // the default layout of 8 ints and 32 floats.
  ASSERT_EQ(IMAlExHdrInfo(small.id(), 4, 1024, 2, 3), 0);
  fill(big.id(), 2, 8, 32, 50);
  fill(small.id(), 0, 2, 3, 7);

  ASSERT_EQ(IMTrExHdr(small.id(), big.id(), 1, 2), 0);
  // The big record was filled with base 50, so the small record keeps its first 2 ints (50, 51)
  // and first 3 floats (150..152).
  Rec got = read(small.id(), 1, 2, 3);
  EXPECT_EQ(got.ints, (std::vector<int>{50, 51}));
  EXPECT_EQ(got.floats, (std::vector<float>{150, 151, 152}));
  EXPECT_EQ(read(small.id(), 0, 2, 3).ints, (std::vector<int>{7, 8}));  // neighbour untouched

  fill(big.id(), 1, 8, 32, 90);  // garbage to be replaced
  // The reverse copy takes ints 7, 8 and floats 107..109 from small section 0. The remaining 6
  // ints and 29 floats of big section 1, filled from base 90, must come out zero.
  ASSERT_EQ(IMTrExHdr(big.id(), small.id(), 1, 0), 0);
  got = read(big.id(), 1, 8, 32);
  EXPECT_EQ(got.ints, (std::vector<int>{7, 8, 0, 0, 0, 0, 0, 0}));
  std::vector<float> want(32, 0.0f);
  want[0] = 107;
  want[1] = 108;
  want[2] = 109;
  EXPECT_EQ(got.floats, want);
}

TEST(ExtHdrTransfer, OneRecordRefusals) {
  ScratchStream a(45, 3), b(46, 3);
  // Same size and counts as the source, so only the stored type (3 against the default 4) differs.
  // The transfer stops with 708.
  ASSERT_EQ(IMAlExHdrInfo(b.id(), 3, 4096, 8, 32), 0);
  CaptureStderr();
  EXPECT_EQ(IMTrExHdr(b.id(), a.id(), 0, 0), 708);
  EXPECT_EQ(GetCapturedStderr(), "IMTrExHdr 46->45: extended header type mismatch (3/4)\n");
  // Restoring type 4 while shrinking b to 8 bytes makes b's section 2 impossible to hold. That
  // section would start at 2 × 160 bytes.
  ASSERT_EQ(IMAlExHdrInfo(b.id(), 4, 8, 8, 32), 0);
  CaptureStderr();
  EXPECT_EQ(IMTrExHdr(b.id(), a.id(), 2, 0), 704);
  EXPECT_EQ(GetCapturedStderr(),
            "IMTrExHdr 46->45: extended header size (8, 4096) is too small.\n");
  CaptureStderr();
  // Stream 0 as the source is refused with status 1 before any other check. The message names only
  // that number.
  EXPECT_EQ(IMTrExHdr(b.id(), 0, 0, 0), 1);
  EXPECT_EQ(GetCapturedStderr(), "IMTrExHdr 0: invalid stream number.\n");
}

// Input: 3 Z x 3 W x 2 T; every record carries z*100 + w*10 + t in int 0 and float 0.
class ExtHdrSelection : public testing::Test {
 protected:
  // in_ has 3 Z, 3 W and 2 T; out_ has 2 Z, 2 W and 1 T. Each input record stores its own
  // coordinates, so any output record shows where it came from: z=2, w=1, t=1 gives 211. The two
  // fields give the transfers something to copy. EXPECT is used because gtest's fatal assertions
  // cannot be used in constructors.
  ExtHdrSelection() : in_(47, 3, 3, 2), out_(48, 2, 2, 1) {
    for (int t = 0; t < 2; ++t)
      for (int w = 0; w < 3; ++w)
        for (int z = 0; z < 3; ++z) {
          std::vector<int> iv(8, 0);
          std::vector<float> fv(32, 0.0f);
          iv[0] = z * 100 + w * 10 + t;
          fv[0] = static_cast<float>(iv[0]);
          EXPECT_EQ(IMAlExHdrZWT(in_.id(), z, w, t, iv.data(), fv.data()), 0);
        }
    EXPECT_EQ(IMAlFieldInt(in_.id(), "Lens", 612), 0);
    EXPECT_EQ(IMAlFieldChar(in_.id(), "Stage", "left"), 0);
  }
  ScratchStream in_, out_;
};

TEST_F(ExtHdrSelection, SelectedSectionsLandInOrderWithFields) {
  int waves[3] = {1, 0, 1};
  CaptureStdout();
  // The selection is Z from 0 to 2 in steps of 2 (planes 0, 2) and waves {1,0,1} (waves 0 and 2).
  // Time runs from 1 to 1 in steps of 1. Standard output lists every field copied, in order.
  ASSERT_EQ(IMTrExHdr3(out_.id(), in_.id(), 0, 2, 2, waves, 3, 1, 1, 1), 0);
  EXPECT_EQ(GetCapturedStdout(),
            "Transferring field 0: Lens i 3 612\nTransferring field 1: Stage c 4 left\n");
  // Maps each output wave to the input wave it came from, following the flags in waves.
  const int wave_of[2] = {0, 2};
  for (int wo = 0; wo < 2; ++wo)
    for (int zo = 0; zo < 2; ++zo) {
      SCOPED_TRACE(testing::Message() << "zOut " << zo << " wOut " << wo);
      std::vector<int> iv(8);
      std::vector<float> fv(32);
      ASSERT_EQ(IMRtExHdrZWT(out_.id(), zo, wo, 0, iv.data(), fv.data()), 0);
      // Example: zo=1, wo=1 comes from z=2, w=2, t=1, so want = 200 + 20 + 1 = 221.
      const int want = (2 * zo) * 100 + wave_of[wo] * 10 + 1;
      EXPECT_EQ(iv[0], want);
      EXPECT_EQ(fv[0], static_cast<float>(want));
    }
  // 4 records in 1024 bytes, plus the input's 3072 + 3072 bytes as 6 field blocks.
  EXPECT_EQ(out_.rec()->iExtendedHdrSize, 1024 + 6144);
  EXPECT_EQ(IMRtNumFields(out_.id()), 2);
  int lens = 0;
  // The name is looked up without regard to case, so "LENS" finds the field stored as "Lens".
  EXPECT_EQ(IMRtFieldInt(out_.id(), "LENS", &lens), 0);
  EXPECT_EQ(lens, 612);
}

TEST_F(ExtHdrSelection, FieldBlocksFollowTheInputSize) {
  int waves[1] = {1};
  // One byte past 12288 makes the output carry one more 1024-byte field block: 12 blocks become
  // 13.
  for (int size : {12288, 12289}) {
    SCOPED_TRACE(size);
    ASSERT_EQ(IMAlExHdrInfo(in_.id(), 4, size, 8, 32), 0);
    CaptureStdout();
    // Copies a single record (z 0, first wave, t 0, p 0), so the record space is a single
    // 1024-byte block.
    ASSERT_EQ(IMTrExHdr4(out_.id(), in_.id(), 0, 0, 1, waves, 1, 0, 0, 1, 0, 0), 0);
    GetCapturedStdout();
    EXPECT_EQ(out_.rec()->iExtendedHdrSize, 1024 + (size == 12288 ? 12 : 13) * 1024);
  }
}

TEST_F(ExtHdrSelection, ZeroIncrementsAreFixed) {
  int waves[3] = {0, 1, 0};
  CaptureStderr();
  CaptureStdout();
  // A Z step of 0 and a time step of -3 each draw a "Fixed." warning, and the copy goes on. Z runs
  // 1..2 over wave 1, with t 1..1.
  ASSERT_EQ(IMTrExHdr4(out_.id(), in_.id(), 1, 2, 0, waves, 3, 1, 1, -3, 0, 0), 0);
  GetCapturedStdout();
  const std::string err = GetCapturedStderr();
  EXPECT_NE(err.find("IMTrExHdr4: Z section increment must be greater than 0. Fixed.\n"
                     "IMTrExHdr4: time increment must be greater than 0. Fixed.\n"),
            std::string::npos)
      << err;
  std::vector<int> iv(8);
  std::vector<float> fv(32);
  // Output plane 1 holding 211 shows the Z step became 1. Planes 1 and 2 were both taken, and
  // plane 2 landed second.
  ASSERT_EQ(IMRtExHdrZWT(out_.id(), 1, 0, 0, iv.data(), fv.data()), 0);
  EXPECT_EQ(iv[0], 211);
}

TEST_F(ExtHdrSelection, TypeMismatchChangesNothing) {
  // Giving the output type 3 against the input's 4 must stop the copy with 708. It stops before
  // the output's size or its (still empty) field table change.
  ASSERT_EQ(IMAlExHdrType(out_.id(), 3, 0, 0), 0);
  const int size = out_.rec()->iExtendedHdrSize;
  int waves[3] = {1, 1, 1};
  CaptureStderr();
  EXPECT_EQ(IMTrExHdr4(out_.id(), in_.id(), 0, 2, 1, waves, 3, 0, 1, 1, 0, 0), 708);
  EXPECT_EQ(GetCapturedStderr(), "IMTrExHdr4 47->48: extended header type mismatch (4/3)\n");
  EXPECT_EQ(out_.rec()->iExtendedHdrSize, size);
  EXPECT_EQ(IMRtNumFields(out_.id()), 0);
}

// A selection the streams cannot serve is refused before anything is counted or changed: the
// output keeps its records, size and fields, and a bound near INT_MAX answers at once.
struct SelectionRefusal {
  const char* what;
  // First and last Z plane and the Z step.
  int iz1, iz2, izinc;
  // Wave flags, always passed with a count of 4. A flag at index 3 asks for a wave the 3-wave
  // input lacks.
  int waves[4];
  // First and last time point, then first and last P plane. The time step is always 1.
  int it1, it2, ip1, ip2;
  const char* stream_named;  // the stream whose dimensions refuse the selection
};
// Each row is refused with 604. For example, Z 0..2 fits the 3-plane input, yet it names stream 48
// because the output has only 2 planes. A step of INT_MAX from 0 lands exactly on INT_MAX, which
// lies beyond the input.
const SelectionRefusal kSelectionRefusals[] = {
    {"one Z plane beyond the input", 0, 3, 1, {1, 0, 0, 0}, 0, 0, 0, 0, "IMRtSecNum2 47"},
    {"Z up to INT_MAX", 0, INT_MAX, 1, {1, 0, 0, 0}, 0, 0, 0, 0, "IMRtSecNum2 47"},
    {"Z step lands on INT_MAX", 0, INT_MAX, INT_MAX, {1, 0, 0, 0}, 0, 0, 0, 0, "IMRtSecNum2 47"},
    {"negative Z", -1, 0, 1, {1, 0, 0, 0}, 0, 0, 0, 0, "IMRtSecNum2 47"},
    {"time up to INT_MAX", 0, 0, 1, {1, 0, 0, 0}, 0, INT_MAX, 0, 0, "IMRtSecNum2 47"},
    {"P plane beyond the input", 0, 0, 1, {1, 0, 0, 0}, 0, 0, 0, 1, "IMRtSecNum2 47"},
    {"wave beyond the input", 0, 0, 1, {0, 0, 0, 1}, 0, 0, 0, 0, "IMRtSecNum2 47"},
    {"three waves into an output of two", 0, 1, 1, {1, 1, 1, 0}, 0, 0, 0, 0, "IMRtSecNum2 48"},
    {"three Z planes into an output of two", 0, 2, 1, {1, 0, 0, 0}, 0, 0, 0, 0, "IMRtSecNum2 48"},
};

// Before any refusal, output record (1,1,0) is marked with 4242 and a field "Mine" is added. Every
// refused selection must then leave the mark, the size, the single field and standard output as
// they were.
TEST_F(ExtHdrSelection, RefusedSelectionLeavesTheOutputAsItWas) {
  std::vector<int> mark_i(8, 0);
  std::vector<float> mark_f(32, 0.0f);
  mark_i[0] = 4242;
  ASSERT_EQ(IMAlExHdrZWT(out_.id(), 1, 1, 0, mark_i.data(), mark_f.data()), 0);
  ASSERT_EQ(IMAlFieldInt(out_.id(), "Mine", 7), 0);
  const int size = out_.rec()->iExtendedHdrSize;
  for (const auto& c : kSelectionRefusals) {
    SCOPED_TRACE(c.what);
    int waves[4];
    // The selection is copied into a writable array, since the table rows are const.
    std::copy(c.waves, c.waves + 4, waves);
    CaptureStderr();
    CaptureStdout();
    EXPECT_EQ(IMTrExHdr4(out_.id(), in_.id(), c.iz1, c.iz2, c.izinc, waves, 4, c.it1, c.it2, 1,
                         c.ip1, c.ip2),
              604);
    EXPECT_EQ(GetCapturedStdout(), "");  // no field was transferred
    EXPECT_NE(GetCapturedStderr().find(c.stream_named), std::string::npos);
    EXPECT_EQ(out_.rec()->iExtendedHdrSize, size);
    std::vector<int> iv(8);
    std::vector<float> fv(32);
    ASSERT_EQ(IMRtExHdrZWT(out_.id(), 1, 1, 0, iv.data(), fv.data()), 0);
    EXPECT_EQ(iv[0], 4242);
    EXPECT_EQ(IMRtNumFields(out_.id()), 1);
  }
  // An output counting fewer sections than its dimensions (a header set by hand): the far record
  // would lie beyond the room made for the records, so nothing changes either.
  out_.rec()->iNumSecs = 2;
  // Two waves of Z 0, T 0 would fill output (0,1,0), which is section 0 + 2 × 1 = 2. That is not
  // below the forced count of 2, so the call ends with 707.
  int waves[4] = {1, 1, 0, 0};
  CaptureStderr();
  EXPECT_EQ(IMTrExHdr4(out_.id(), in_.id(), 0, 0, 1, waves, 4, 0, 0, 1, 0, 0), 707);
  EXPECT_EQ(GetCapturedStderr(), "IMAlExHdrZWTP 48: extended header overrun. ZWTP=0 1 0 0\n");
  EXPECT_EQ(out_.rec()->iExtendedHdrSize, size);
  // Restored to 2 × 2 × 1 = 4 so (1,1,0), section 1 + 2 × 1 = 3, can be read back.
  out_.rec()->iNumSecs = 4;
  std::vector<int> iv(8);
  std::vector<float> fv(32);
  ASSERT_EQ(IMRtExHdrZWT(out_.id(), 1, 1, 0, iv.data(), fv.data()), 0);
  EXPECT_EQ(iv[0], 4242);
}

// A bound beyond the input is fine as long as the last step stays inside it.
TEST_F(ExtHdrSelection, BoundBeyondTheInputWithTheLastStepInside) {
  int waves[1] = {1};
  CaptureStdout();
  // Z 0..3 in steps of 2 takes planes 0 and 2. The next step, 4, would pass the bound and is never
  // taken, so output plane 1 holds z=2, w=0, t=1, which is 201.
  ASSERT_EQ(IMTrExHdr4(out_.id(), in_.id(), 0, 3, 2, waves, 1, 1, 1, 1, 0, 0), 0);
  GetCapturedStdout();
  std::vector<int> iv(8);
  std::vector<float> fv(32);
  ASSERT_EQ(IMRtExHdrZWT(out_.id(), 1, 0, 0, iv.data(), fv.data()), 0);
  EXPECT_EQ(iv[0], 201);
}

TEST_F(ExtHdrSelection, OldEntryPointsWarnAndUseFiveWaves) {
  int waves[5] = {1, 0, 0, 0, 0};
  CaptureStderr();
  CaptureStdout();
  // The older form takes five wave flags and warns, but still succeeds.
  EXPECT_EQ(IMTrExHdr2(out_.id(), in_.id(), 0, 1, 1, waves, 0, 0, 1), 0);
  const int iz1 = 0, iz2 = 1, inc = 1, it = 0;
  // The by-pointer twin gets the same selection through addresses: Z 0..1 in steps of 1, wave 0,
  // and time 0..0 in steps of 1.
  EXPECT_EQ(itrexhdr2_(&out_.rid(), &in_.rid(), &iz1, &iz2, &inc, waves, &it, &it, &inc), 0);
  GetCapturedStdout();
  const std::string err = GetCapturedStderr();
  EXPECT_NE(err.find("IMTrExHdr2: switch to IMTrExHdr3. Backwards compatibility enabled...\n"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("itrexhdr2: switch to itrexhdr3. Backwards compatibility enabled...\n"),
            std::string::npos)
      << err;
}

}  // namespace
