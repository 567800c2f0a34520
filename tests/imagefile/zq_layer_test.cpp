// The Zq convenience layer end to end: create, write, close, reopen, read back; getter defaults;
// open access modes; the header reaching the disk only at close; close and create reporting the
// failures they meet.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "im_internal.h"
#include "imfile_ext_fixture.h"
#include "imsubs_c2.h"
#include "temp_file.h"
#include "zq_img_io.h"
#include "zq_stack_writer.h"

namespace {

using testsupport::TempFile;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

constexpr int kS = 7;  // stream used by most tests; each test closes it again

// Builds n consecutive floats from base; for example, ramp(3, 200) gives {200, 201, 202}. The
// read-back test calls it both to write each plane and to rebuild what it expects to read, so the
// two sides agree by construction.
std::vector<float> ramp(int n, float base) {
  std::vector<float> v(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) v[static_cast<size_t>(i)] = base + static_cast<float>(i);
  return v;
}

// Returns the 16-bit value at byte offset 96 in host byte order, or 0 if the file is shorter than
// 98 bytes. It therefore reads 0 both for a short file and for one whose header bytes are still
// zero, which is how the tests tell "no header yet".
int16_t fileId(const std::string& path) {
  const std::string b = testsupport::readFileBytes(path);
  if (b.size() < 98) return 0;
  int16_t id;
  // memcpy is used because the string buffer gives no alignment guarantee for an int16_t read.
  std::memcpy(&id, b.data() + 96, 2);
  return id;
}

// Every per-stream getter, with what it gives for the file written by the read-back test below
// and its default on a stream that is not open.
struct StreamGetter {
  const char* name;
  // Every getter is wrapped to take a stream and return double, so int and double getters fit in
  // one table and one exact comparison loop.
  double (*get)(int);
  // Pixel sizes are float literals because the value read back is 0.1 rounded to float, not the
  // double 0.1. EXPECT_EQ compares exactly, so the double 0.1 would not match.
  double written;
  // The value is not always 0: ImageSequence and DataType give -1, and the three pixel sizes give
  // 1.
  double closed;
};
// One table serves two tests, the read-back test through the written column and the closed-stream
// test through the closed column.
const StreamGetter kStreamGetters[] = {
    {"NumCols", [](int s) -> double { return ZqImgGetNumCols(s); }, 5, 0},
    {"NumRows", [](int s) -> double { return ZqImgGetNumRows(s); }, 4, 0},
    {"NumZ", [](int s) -> double { return ZqImgGetNumZ(s); }, 3, 0},
    {"NumW", [](int s) -> double { return ZqImgGetNumW(s); }, 2, 0},
    {"NumT", [](int s) -> double { return ZqImgGetNumT(s); }, 2, 0},
    {"ImageSequence", [](int s) -> double { return ZqImgGetImageSequence(s); }, 2, -1},
    {"DataType", [](int s) -> double { return ZqImgGetDataType(s); }, 2, -1},
    {"BytesPerPixel", [](int s) -> double { return ZqImgGetBytesPerPixel(s); }, 4, 0},
    {"PixelSizeX", ZqImgGetPixelSizeX, 0.1f, 1},
    {"PixelSizeY", ZqImgGetPixelSizeY, 0.2f, 1},
    {"PixelSizeZ", ZqImgGetPixelSizeZ, 0.3f, 1},
    {"OriginX", ZqImgGetOriginX, 1.5, 0},
    {"OriginY", ZqImgGetOriginY, -2.5, 0},
    {"OriginZ", ZqImgGetOriginZ, 3.25, 0},
    {"LensID", [](int s) -> double { return ZqImgGetLensID(s); }, 10612, 0},
    {"TimeStamp", ZqImgGetTimeStamp, 1.6e9, 0},
    {"TypeConversionState", [](int s) -> double { return ZqImgGetTypeConversionState(s); }, 1, 0},
};

TEST(ZqLayer, CreateWriteCloseReopenReadBack) {
  TempFile f(".zq");
  const int nx = 5, ny = 4, nz = 3, nw = 2, nt = 2;
  // After the five dimensions come pixel sizes 0.1, 0.2 and 0.3, then 2 and 2, which read back as
  // ImageSequence 2 and DataType 2 with 4 bytes per pixel. The last argument must be positive,
  // since with 0 the per-section slots below are refused.
  ASSERT_EQ(ZqImgCreate(kS, f.c_str(), nx, ny, nz, nw, nt, 0.1, 0.2, 0.3, 2, 2, 1), 0);

  // Metadata through the setters.
  EXPECT_EQ(ZqImgSetOrigin(kS, 1.5, -2.5, 3.25), 0);
  // 10612 is the LensID value that the getter table expects after reopening.
  EXPECT_EQ(ZqImgSetLensID(kS, 10612), 0);
  // Only wave 1 gets a wavelength, so the reopen can check that wave 0 kept its default of 500.
  EXPECT_EQ(ZqImgSetWavelength(kS, 1, 612.0), 0);
  // Wave 0 is left alone here too, so it must still read back the defaults of 10, 10000 and 100.
  EXPECT_EQ(ZqImgSetIntenStats(kS, 1, 3.0, 4000.0, 77.5), 0);
  EXPECT_EQ(ZqImgSetDisplay(kS, 1, 20.0, 3000.0, 1.5), 0);
  EXPECT_EQ(ZqImgSetTimeStamp(kS, 1.6e9), 0);

  // The eleven per-section values, distinct for every section and slot.
  using Setter = int (*)(int, int, int, int, double);
  using Getter = double (*)(int, int, int, int);
  // Each per-section setter is paired with its getter, so all eleven slots share the same loops;
  // note that SetPhotoSen pairs with GetPhotoVal.
  const struct {
    Setter set;
    Getter get;
  } slots[] = {
      {ZqImgSetPhotoSen, ZqImgGetPhotoVal}, {ZqImgSetTime, ZqImgGetTime},
      {ZqImgSetPosX, ZqImgGetPosX},         {ZqImgSetPosY, ZqImgGetPosY},
      {ZqImgSetPosZ, ZqImgGetPosZ},         {ZqImgSetMin, ZqImgGetMin},
      {ZqImgSetMax, ZqImgGetMax},           {ZqImgSetMean, ZqImgGetMean},
      {ZqImgSetExpTime, ZqImgGetExpTime},   {ZqImgSetExcitationWavelength, ZqImgGetExcitationWavelength},
      {ZqImgSetEmissionWavelength, ZqImgGetEmissionWavelength},
  };
  // Slot, z, w and t land in separate decimal places, since 0.25*k stays below 10, 10*z below 100
  // and 100*w below 1000. For example, slot 3 at z 2, w 1, t 1 gives 0.75 + 20 + 100 + 1000 =
  // 1120.75, so any value stored in the wrong section or slot stands out.
  auto value = [](int k, int z, int w, int t) { return 0.25 * k + 10.0 * z + 100.0 * w + 1000.0 * t; };
  for (int k = 0; k < 11; ++k)
    for (int t = 0; t < nt; ++t)
      for (int w = 0; w < nw; ++w)
        for (int z = 0; z < nz; ++z) ASSERT_EQ(slots[k].set(kS, z, w, t, value(k, z, w, t)), 0);

  // Planes, each with its own values.
  for (int t = 0; t < nt; ++t)
    for (int w = 0; w < nw; ++w)
      for (int z = 0; z < nz; ++z) {
        // The write goes to the plane chosen here, so each plane needs its own move first.
        ASSERT_EQ(ZqImgMoveToZWT(kS, z, w, t), 0);
        // The base is 100 times the section's linear index; for example, z 1, w 1, t 1 gives
        // 100*(1 + 3*(1 + 2*1)) = 1000. With only 20 pixels per plane, the ramps of different
        // planes never overlap.
        auto plane = ramp(nx * ny, 100.0f * (z + nz * (w + nw * t)));
        ASSERT_EQ(ZqImgWrite(kS, plane.data()), 0);
      }

  // Nothing of the header is on disk before the close.
  EXPECT_EQ(fileId(f.path()), 0);
  // The header is written by this close, so the id bytes read 0 just before it and hold the
  // expected id right after.
  ASSERT_EQ(ZqImgClose(kS), 0);
  EXPECT_EQ(fileId(f.path()), static_cast<int16_t>(-16224));

  // Reopening read-only makes every getter below read what the close stored on disk, not values
  // held from the create.
  ASSERT_EQ(ZqImgOpen(kS, f.c_str(), "ro"), 0);
  for (const StreamGetter& g : kStreamGetters) EXPECT_EQ(g.get(kS), g.written) << g.name;
  // Wave 0 was never set, so it shows the create defaults, which follow 500 + 50*w.
  EXPECT_DOUBLE_EQ(ZqImgGetWavelength(kS, 0), 500.0);
  EXPECT_DOUBLE_EQ(ZqImgGetWavelength(kS, 1), 612.0);
  EXPECT_DOUBLE_EQ(ZqImgGetIntenMin(kS, 0), 10.0);
  EXPECT_DOUBLE_EQ(ZqImgGetIntenMax(kS, 0), 10000.0);
  EXPECT_DOUBLE_EQ(ZqImgGetIntenMean(kS, 0), 100.0);
  EXPECT_DOUBLE_EQ(ZqImgGetIntenMin(kS, 1), 3.0);
  EXPECT_DOUBLE_EQ(ZqImgGetIntenMax(kS, 1), 4000.0);
  EXPECT_DOUBLE_EQ(ZqImgGetIntenMean(kS, 1), 77.5);
  EXPECT_DOUBLE_EQ(ZqImgGetDisplayMin(kS, 1), 20.0);
  EXPECT_DOUBLE_EQ(ZqImgGetDisplayMax(kS, 1), 3000.0);
  EXPECT_DOUBLE_EQ(ZqImgGetDisplayExp(kS, 1), 1.5);
  for (int k = 0; k < 11; ++k)
    for (int t = 0; t < nt; ++t)
      for (int w = 0; w < nw; ++w)
        for (int z = 0; z < nz; ++z) {
          // Without this trace, a failure inside the four nested loops would not say which slot
          // and section it came from.
          SCOPED_TRACE(::testing::Message() << "slot " << k << " zwt " << z << w << t);
          // The records hold floats, so the expected value goes through float before the double
          // comparison.
          EXPECT_DOUBLE_EQ(slots[k].get(kS, z, w, t),
                           static_cast<double>(static_cast<float>(value(k, z, w, t))));
        }
  // Walking t backwards makes each read depend on the seek rather than on planes following in file
  // order.
  for (int t = nt - 1; t >= 0; --t)
    for (int w = 0; w < nw; ++w)
      for (int z = 0; z < nz; ++z) {
        ASSERT_EQ(ZqImgMoveToZWT(kS, z, w, t), 0);
        // The buffer is prefilled with -1 so a read that fills nothing cannot pass the comparison.
        std::vector<float> got(static_cast<size_t>(nx * ny), -1.0f);
        ASSERT_EQ(ZqImgRead(kS, got.data()), 0);
        EXPECT_EQ(got, ramp(nx * ny, 100.0f * (z + nz * (w + nw * t))));
      }
  EXPECT_EQ(ZqImgClose(kS), 0);
}

TEST(ZqLayer, CreateDefaults) {
  TempFile f(".zq");
  // Zero or negative dimensions become 1 and a non-positive pixel size becomes 1, while 2.0 is
  // kept. Sequence -1 becomes 2, data type -1 becomes 6, and 7 as the last argument still gives
  // type 4 records.
  ASSERT_EQ(ZqImgCreate(kS, f.c_str(), 0, -2, 0, -3, 0, -1.0, 0.0, 2.0, -1, -1, 7), 0);
  EXPECT_EQ(ZqImgGetNumCols(kS), 1);
  EXPECT_EQ(ZqImgGetNumRows(kS), 1);
  EXPECT_EQ(ZqImgGetNumZ(kS), 1);
  EXPECT_EQ(ZqImgGetNumW(kS), 1);
  EXPECT_EQ(ZqImgGetNumT(kS), 1);
  EXPECT_EQ(ZqImgGetImageSequence(kS), 2);
  EXPECT_EQ(ZqImgGetDataType(kS), 6);
  EXPECT_DOUBLE_EQ(ZqImgGetPixelSizeX(kS), 1.0);
  EXPECT_DOUBLE_EQ(ZqImgGetPixelSizeY(kS), 1.0);
  EXPECT_DOUBLE_EQ(ZqImgGetPixelSizeZ(kS), 2.0);
  int type = -1;
  // IMRtExHdrType reports the record type through its pointer argument, and returns 0 on success.
  EXPECT_EQ(IMRtExHdrType(kS, &type), 0);
  EXPECT_EQ(type, 4);  // any positive request gives type 4 records
  EXPECT_EQ(ZqImgClose(kS), 0);

  // The same path is reused after the close above, this time with three waves, to check each
  // wave's default wavelength and intensity statistics.
  ASSERT_EQ(ZqImgCreate(kS, f.c_str(), 2, 2, 1, 3, 1, 1, 1, 1, 2, 6, 1), 0);
  for (int w = 0; w < 3; ++w) {
    SCOPED_TRACE(w);
    EXPECT_DOUBLE_EQ(ZqImgGetWavelength(kS, w), 500.0 + 50.0 * w);
    EXPECT_DOUBLE_EQ(ZqImgGetIntenMin(kS, w), 10.0);
    EXPECT_DOUBLE_EQ(ZqImgGetIntenMax(kS, w), 10000.0);
    EXPECT_DOUBLE_EQ(ZqImgGetIntenMean(kS, w), 100.0);
  }
  EXPECT_EQ(ZqImgClose(kS), 0);
}

TEST(ZqLayer, CreateWithInvalidSequenceKeepsStreamOpen) {
  TempFile f(".zq");
  CaptureStderr();
  // Sequence 15 is rejected with 505 and a printed message.
  EXPECT_EQ(ZqImgCreate(kS, f.c_str(), 2, 2, 1, 1, 1, 1, 1, 1, 15, 6, 1), 505);
  EXPECT_NE(GetCapturedStderr().find("ZQIMG 505: Invalid image sequence"), std::string::npos);
  // The core stream stays open after the rejected create, as IMCheckStream's 0 shows, so IMClose
  // has to free kS for later tests.
  EXPECT_EQ(IMCheckStream(kS, "test"), 0);
  EXPECT_EQ(IMClose(kS), 0);
}

TEST(ZqLayer, NoExtendedHeaderGivesZeroPerSectionValues) {
  TempFile f(".zq");
  // A last argument of 0 gives no per-section records.
  ASSERT_EQ(ZqImgCreate(kS, f.c_str(), 2, 2, 2, 1, 1, 1, 1, 1, 2, 6, 0), 0);
  // Without records, the setter fails and the getter falls back to 0.
  EXPECT_NE(ZqImgSetPosX(kS, 0, 0, 0, 5.0), 0);
  EXPECT_EQ(ZqImgGetPosX(kS, 0, 0, 0), 0.0);
  EXPECT_EQ(ZqImgClose(kS), 0);
}

TEST(ZqLayer, OpenAccessModes) {
  TempFile f(".zq");
  ASSERT_EQ(ZqImgCreate(kS, f.c_str(), 2, 2, 1, 1, 1, 1, 1, 1, 2, 6, 1), 0);
  // The planes are filled so that the file is complete before the many reopens below.
  ASSERT_EQ(testsupport::writeBlankPlanes(kS), 0);
  ASSERT_EQ(ZqImgClose(kS), 0);

  struct Case {
    const char* access;
    int status;
    bool writable;
  };
  // As these cases show, a leading "ro" or "rw" in any letter case picks the mode and any trailing
  // letters are ignored. Anything else, including an empty or null string, fails with 215.
  const Case cases[] = {{"RO", 0, false}, {"ro", 0, false}, {"Rw", 0, true},
                        {"rwx", 0, true}, {"ROnly", 0, false}, {"r", 215, false},
                        {"w+", 215, false}, {"", 215, false}, {nullptr, 215, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.access ? c.access : "(null)");
    ASSERT_EQ(ZqImgOpen(kS, f.c_str(), c.access), c.status);
    if (c.status != 0) {
      // A failed open leaves no stream behind, which is why the loop skips the close.
      EXPECT_NE(IMCheckStream(kS, "probe"), 0);
      continue;
    }
    // A lens change reaches the file only through a writable close.
    const int before = ZqImgGetLensID(kS);
    // The setter succeeds even on a read-only stream; only a writable close carries the change to
    // disk, which the read-only reopen then checks.
    EXPECT_EQ(ZqImgSetLensID(kS, before + 1), 0);
    ASSERT_EQ(ZqImgClose(kS), 0);
    ASSERT_EQ(ZqImgOpen(kS, f.c_str(), "ro"), 0);
    EXPECT_EQ(ZqImgGetLensID(kS), c.writable ? before + 1 : before);
    ASSERT_EQ(ZqImgClose(kS), 0);
  }
}

TEST(ZqLayer, OpenMissingFile) {
  TempFile f(".zq");  // never created
  CaptureStderr();
  // The same missing file gives different codes and messages depending on the mode: 206 for "ro"
  // and 202 for "rw".
  EXPECT_EQ(ZqImgOpen(kS, f.c_str(), "ro"), 206);
  EXPECT_NE(GetCapturedStderr().find("ZQIMG 206: Unable to open image file"), std::string::npos);
  CaptureStderr();
  EXPECT_EQ(ZqImgOpen(kS, f.c_str(), "rw"), 202);
  EXPECT_NE(GetCapturedStderr().find("ZQIMG 202: Unable to find file"), std::string::npos);
  // The failed "rw" open left no mark: closing prints the core's message and writes nothing.
  CaptureStderr();
  // Close on a stream that never opened returns 3, and its message is captured only to keep the
  // output quiet.
  EXPECT_EQ(ZqImgClose(kS), 3);
  GetCapturedStderr();
}

TEST(ZqLayer, GetterDefaultsOnClosedStream) {
  // Stream 9 is never opened anywhere in this file.
  const int s = 9;
  // Stderr is captured so that the messages the getters print do not clutter the output; the
  // content is not checked.
  CaptureStderr();
  for (const StreamGetter& g : kStreamGetters) EXPECT_EQ(g.get(s), g.closed) << g.name;
  EXPECT_EQ(ZqImgGetDataTypeMin(s), 0.0);
  EXPECT_EQ(ZqImgGetDataTypeMax(s), 0.0);
  EXPECT_EQ(ZqImgGetWavelength(s, 0), 0.0);
  EXPECT_EQ(ZqImgGetIntenMin(s, 0), 0.0);
  EXPECT_EQ(ZqImgGetDisplayMin(s, 0), 0.0);
  EXPECT_EQ(ZqImgGetDisplayExp(s, 0), 0.0);
  EXPECT_EQ(ZqImgGetPhotoVal(s, 0, 0, 0), 0.0);
  // The pointer-returning field getters give null here, and the field type falls back to the
  // character '0'.
  EXPECT_EQ(ZqImgGetFieldName(s, 0), nullptr);
  EXPECT_EQ(ZqImgGetFieldType(s, 0), '0');
  EXPECT_EQ(ZqImgGetFieldInt(s, "x"), 0);
  EXPECT_EQ(ZqImgGetFieldChar(s, "x"), nullptr);
  // Moving on a closed stream returns 3, the same status close gives.
  EXPECT_EQ(ZqImgMoveToZWT(s, 0, 0, 0), 3);
  GetCapturedStderr();
}

TEST(ZqLayer, WaveGetterEdges) {
  TempFile f(".zq");
  // Two waves make 0 and 1 the only valid wave numbers.
  ASSERT_EQ(ZqImgCreate(kS, f.c_str(), 2, 2, 1, 2, 1, 1, 1, 1, 2, 6, 1), 0);
  // Beyond NumW the wavelength is refused with the core's message; statistics still come back.
  CaptureStderr();
  // Wave 2 is past NumW, so the wavelength getter returns 0 and the core prints its range message.
  EXPECT_EQ(ZqImgGetWavelength(kS, 2), 0.0);
  EXPECT_NE(GetCapturedStderr().find("IMRtWav2 7: 2 is an invalid wavelength number (min=0, max=1)."),
            std::string::npos);
  // IMAlWavMMM returns 603 for wave 2, yet the intensity getters then give back its 1 and 3
  // without a message; only wave 12 draws the core's complaint.
  EXPECT_EQ(IMAlWavMMM(kS, 2, 1.0f, 2.0f, 3.0f), 603);
  CaptureStderr();
  EXPECT_EQ(ZqImgGetIntenMin(kS, 2), 1.0);
  EXPECT_EQ(ZqImgGetIntenMean(kS, 2), 3.0);
  EXPECT_EQ(GetCapturedStderr(), "");
  CaptureStderr();
  EXPECT_EQ(ZqImgGetIntenMax(kS, 12), 0.0);
  EXPECT_NE(GetCapturedStderr().find("IMRtWavMMM 7: 12 is an invalid wavelength number."),
            std::string::npos);

  // An unusable stored scale (both zero) gives the wave's intensity range and exponent 1.
  EXPECT_EQ(ZqImgSetIntenStats(kS, 0, 5.0, 900.0, 50.0), 0);
  EXPECT_EQ(ZqImgGetDisplayMin(kS, 0), 5.0);
  EXPECT_EQ(ZqImgGetDisplayMax(kS, 0), 900.0);
  EXPECT_EQ(ZqImgGetDisplayExp(kS, 0), 1.0);

  // An old-layout file has no display scale and no time stamp.
  EXPECT_EQ(ZqImgSetDisplay(kS, 0, 20.0, 300.0, 2.0), 0);
  EXPECT_EQ(IMAlFileType(kS, 1), 0);
  EXPECT_EQ(ZqImgGetDisplayMin(kS, 0), 5.0);
  EXPECT_EQ(ZqImgGetDisplayExp(kS, 0), 1.0);
  EXPECT_EQ(ZqImgSetTimeStamp(kS, 1.6e9), 507);
  EXPECT_EQ(ZqImgGetTimeStamp(kS), 0.0);
  EXPECT_EQ(ZqImgClose(kS), 0);
}

TEST(ZqLayer, FieldsRoundTrip) {
  TempFile f(".zq");
  ASSERT_EQ(ZqImgCreate(kS, f.c_str(), 2, 2, 1, 1, 1, 1, 1, 1, 2, 6, 1), 0);
  // There are five fields of five kinds. The binary one holds a newline and an embedded NUL, which
  // is why its length is passed explicitly.
  EXPECT_EQ(ZqImgSetFieldInt(kS, "Lens", 612), 0);
  EXPECT_EQ(ZqImgSetFieldChar(kS, "Stage", "left"), 0);
  EXPECT_EQ(ZqImgSetFieldDouble(kS, "Gain", 2.5), 0);
  EXPECT_EQ(ZqImgSetFieldFloat(kS, "Bias", 0.25f), 0);
  EXPECT_EQ(ZqImgSetFieldBinary(kS, "Blob", "a\nb\0c", 5), 0);
  ASSERT_EQ(testsupport::writeBlankPlanes(kS), 0);
  ASSERT_EQ(ZqImgClose(kS), 0);

  ASSERT_EQ(ZqImgOpen(kS, f.c_str(), "ro"), 0);
  // "lens" finds the field stored as "Lens", so name lookup ignores letter case.
  EXPECT_EQ(ZqImgGetNumFields(kS), 5);
  EXPECT_EQ(ZqImgGetFieldInt(kS, "lens"), 612);
  EXPECT_DOUBLE_EQ(ZqImgGetFieldDouble(kS, "Gain"), 2.5);
  EXPECT_FLOAT_EQ(ZqImgGetFieldFloat(kS, "Bias"), 0.25f);
  char* stage = ZqImgGetFieldChar(kS, "Stage");
  ASSERT_NE(stage, nullptr);
  EXPECT_STREQ(stage, "left");
  // Strings handed out by the field getters are released with IMFreeFieldContentsPtr.
  IMFreeFieldContentsPtr(stage);
  int n = 0;
  char* blob = ZqImgGetFieldBinary(kS, "Blob", &n);
  ASSERT_NE(blob, nullptr);
  EXPECT_EQ(std::string(blob, static_cast<size_t>(n)), std::string("a\nb\0c", 5));
  IMFreeFieldContentsPtr(blob);
  // Field numbers count from 0 in creation order, so number 1 is "Stage" and number 0 is the int
  // field "Lens", typed 'i'.
  char* name = ZqImgGetFieldName(kS, 1);
  ASSERT_NE(name, nullptr);
  EXPECT_STREQ(name, "Stage");
  IMFreeFieldContentsPtr(name);
  EXPECT_EQ(ZqImgGetFieldType(kS, 0), 'i');
  // Both failures are captured together: an out-of-range number gives '0' and message 729, and a
  // missing name gives 0 and message 731.
  CaptureStderr();
  EXPECT_EQ(ZqImgGetFieldType(kS, 9), '0');
  EXPECT_EQ(ZqImgGetFieldInt(kS, "missing"), 0);
  const std::string err = GetCapturedStderr();
  EXPECT_NE(err.find("ZQIMG 729: Invalid field number"), std::string::npos);
  EXPECT_NE(err.find("ZQIMG 731: Field header not found"), std::string::npos);
  EXPECT_EQ(ZqImgClose(kS), 0);
}

TEST(ZqLayer, CheckFileInfoRangesAndVerboseMode) {
  TempFile f(".zq");
  // Data type 7 gives a symmetric range of ±2147483647 and 4 bytes per pixel.
  ASSERT_EQ(ZqImgCreate(kS, f.c_str(), 2, 2, 1, 1, 1, 1, 1, 1, 2, 7, 1), 0);
  EXPECT_EQ(ZqImgGetDataTypeMin(kS), -2147483647.0);
  EXPECT_EQ(ZqImgGetDataTypeMax(kS), 2147483647.0);
  EXPECT_EQ(ZqImgGetBytesPerPixel(kS), 4);
  // The conversion state is switched off and then back on, so the stream ends in its create-time
  // state of 1.
  EXPECT_EQ(ZqImgSetTypeConversionState(kS, 0), 0);
  EXPECT_EQ(ZqImgGetTypeConversionState(kS), 0);
  EXPECT_EQ(ZqImgSetTypeConversionState(kS, 1), 0);
  // The check fails with 506 because nothing of the header reaches disk before the close; it
  // passes after.
  EXPECT_EQ(ZqImgCheckFile(f.c_str()), 506);  // no header on disk yet
  testing::internal::CaptureStdout();
  // GetFileInfo prints to stdout, so stdout is captured to look for the size line.
  EXPECT_EQ(ZqImgGetFileInfo(kS), 0);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("Size (X, Y, Z)"), std::string::npos);
  ASSERT_EQ(ZqImgClose(kS), 0);
  EXPECT_EQ(ZqImgCheckFile(f.c_str()), 0);
  testing::internal::CaptureStdout();
  // Asking for verbose mode returns 0 and only prints that it is always on.
  EXPECT_EQ(ZqImgSetVerboseMode(1), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "IMAlVerboseMode: verbose mode is always on.\n");
}

TEST(ZqLayer, VersionsAndTexts) {
  EXPECT_EQ(ZqImgGetLibVersion(), 1.0);
  EXPECT_EQ(ZqImgGetBaseLibVersion(), 2.000011);
  EXPECT_EQ(ZqImgGetBaseLibBuild(), 11);
  EXPECT_STREQ(ZqImgGetErrText(0), "No error");
  // 215 is also the status an invalid access string gets in OpenAccessModes.
  EXPECT_STREQ(ZqImgGetErrText(215), "Unspecified error");
}

// A stream above 1023 opened for writing keeps its header on close.
TEST(ZqLayer, HighStreamNumberStillWritesHeaderOnClose) {
  TempFile f(".zq");
  // Stream 2000 is well above 1023.
  const int s = 2000;
  CaptureStderr();
  ASSERT_EQ(ZqImgCreate(s, f.c_str(), 3, 2, 1, 1, 1, 1, 1, 1, 2, 6, 1), 0);
  EXPECT_EQ(ZqImgSetLensID(s, 33), 0);
  ASSERT_EQ(testsupport::writeBlankPlanes(s), 0);
  ASSERT_EQ(ZqImgClose(s), 0);
  // The empty capture shows that no part of the create, write or close complained about the stream
  // number.
  EXPECT_EQ(GetCapturedStderr(), "");  // no invalid-stream-number messages either
  EXPECT_EQ(fileId(f.path()), static_cast<int16_t>(-16224));
  // A writable reopen at the same high number must also carry its change to disk on close, which
  // the final read-only open confirms.
  ASSERT_EQ(ZqImgOpen(s, f.c_str(), "rw"), 0);
  EXPECT_EQ(ZqImgGetLensID(s), 33);
  EXPECT_EQ(ZqImgGetNumCols(s), 3);
  EXPECT_EQ(ZqImgSetLensID(s, 34), 0);
  ASSERT_EQ(ZqImgClose(s), 0);
  ASSERT_EQ(ZqImgOpen(s, f.c_str(), "ro"), 0);
  EXPECT_EQ(ZqImgGetLensID(s), 34);
  ASSERT_EQ(ZqImgClose(s), 0);
}

// A failed header write on close is reported, not taken for success.
TEST(ZqLayer, CloseReportsFailedHeaderWrite) {
  TempFile f(".zq");
  ASSERT_EQ(ZqImgCreate(kS, f.c_str(), 2, 2, 1, 1, 1, 1, 1, 1, 2, 6, 1), 0);
  // An extended header size without a buffer makes the header write fail with 706.
  vFreeExtHeader(gsStreams[kS]);
  // The free leaves the recorded size positive, which is the state in which the close's header
  // write gives 706.
  ASSERT_GT(gsStreams[kS]->iExtendedHdrSize, 0);
  CaptureStderr();
  EXPECT_EQ(ZqImgClose(kS), 706);
  EXPECT_NE(GetCapturedStderr().find("ZQIMG 706: Nonexistent extended header"),
            std::string::npos);
  // The slot is cleared even though the close reported a failure.
  EXPECT_EQ(gsStreams[kS], nullptr);  // closed all the same
}

// A failed extended-header allocation fails the create.
TEST(ZqLayer, CreateReportsFailedExtendedHeaderAllocation) {
  TempFile f(".zq");
  // 20 million records of 160 bytes need 3.2 GB, more than an extended header can hold.
  CaptureStderr();
  // 1 × 1 × 1000 × 1000 × 20 gives the 20 million sections behind that size.
  EXPECT_EQ(ZqImgCreate(kS, f.c_str(), 1, 1, 1000, 1000, 20, 1, 1, 1, 2, 6, 1), 902);
  EXPECT_NE(GetCapturedStderr().find("ZQIMG 902: Memory allocation error"), std::string::npos);
  // The stream stays open but unmarked: closing it writes no header.
  EXPECT_EQ(ZqImgClose(kS), 0);
  // The header still reads 0 because nothing was written.
  EXPECT_EQ(fileId(f.path()), 0);
}

}  // namespace

// Whole records in another layout than the library's 8 ints and 32 floats: laid out anew they take
// 4 * 15 bytes a section (the extended header's size in the header says so), come back whole
// after reopening, and the named slots read them (float 7: the mean). A stream without records
// reports none.
TEST(ZqLayer, WholeRecordsInAnotherLayout) {
  TempFile f(".zq");
  // With t fixed at 1, there are six sections, one record each.
  const int nz = 3, nw = 2, sections = nz * nw;
  ASSERT_EQ(ZqImgCreate(kS, f.c_str(), 4, 4, nz, nw, 1, 0.1, 0.1, 0.2, 2, 2, 1), 0);
  int ints = -1, floats = -1, held = -1;
  // By default the create lays out 8 ints and 32 floats per record, and holds at least one record
  // per section.
  EXPECT_EQ(ZqImgGetRecordLayout(kS, &ints, &floats, &held), 0);
  EXPECT_EQ(ints, 8);
  EXPECT_EQ(floats, 32);
  EXPECT_GE(held, sections);
  // Two ints and thirteen floats make 15 four-byte words, which is 60 bytes per section.
  ASSERT_EQ(ZqImgSetRecordLayout(kS, 2, 13), 0);
  EXPECT_EQ(ZqImgGetRecordLayout(kS, &ints, &floats, &held), 0);
  EXPECT_EQ(ints, 2);
  EXPECT_EQ(floats, 13);
  EXPECT_GE(held, sections);
  for (int z = 0; z < nz; ++z)
    for (int w = 0; w < nw; ++w) {
      // Each section gets its own ints, and each float encodes its index j with z and w, so a
      // misplaced record would show.
      const int iv[2] = {-7 - z, 1000 * w + z};
      float fv[13];
      for (int j = 0; j < 13; ++j) fv[j] = 0.25f * static_cast<float>(j) + 10.0f * z + 100.0f * w;
      ASSERT_EQ(ZqImgSetSectionRecord(kS, z, w, 0, 0, iv, fv), 0);
    }
  ASSERT_EQ(testsupport::writeBlankPlanes(kS), 0);
  ASSERT_EQ(ZqImgClose(kS), 0);
  const std::string bytes = testsupport::readFileBytes(f.path());
  int32_t extSize = 0;
  // Reads the int32 at byte 92 of the file in host byte order, the extended header size.
  std::memcpy(&extSize, bytes.data() + 92, 4);
  EXPECT_EQ(extSize, 1024 + 2048);  // 6 x 60 bytes of records, rounded up, and 2 field blocks

  ASSERT_EQ(ZqImgOpen(kS, f.c_str(), "ro"), 0);
  // The 2-and-13 layout is read back from the file rather than kept from the create.
  EXPECT_EQ(ZqImgGetRecordLayout(kS, &ints, &floats, &held), 0);
  EXPECT_EQ(ints, 2);
  EXPECT_EQ(floats, 13);
  for (int z = 0; z < nz; ++z)
    for (int w = 0; w < nw; ++w) {
      SCOPED_TRACE(::testing::Message() << "z" << z << " w" << w);
      int iv[2] = {0, 0};
      float fv[13] = {};
      ASSERT_EQ(ZqImgGetSectionRecord(kS, z, w, 0, 0, iv, fv), 0);
      EXPECT_EQ(iv[0], -7 - z);
      EXPECT_EQ(iv[1], 1000 * w + z);
      for (int j = 0; j < 13; ++j)
        EXPECT_EQ(fv[j], 0.25f * static_cast<float>(j) + 10.0f * z + 100.0f * w) << j;
      // The named Mean getter picks float 7 of the custom layout, so it must equal fv[7].
      EXPECT_EQ(ZqImgGetMean(kS, z, w, 0), fv[7]);
    }
  ZqImgClose(kS);

  // With 0 as the last argument there are no records, so all three layout outputs are 0.
  ASSERT_EQ(ZqImgCreate(kS, f.c_str(), 4, 4, 1, 1, 1, 0.1, 0.1, 0.2, 2, 2, 0), 0);
  EXPECT_EQ(ZqImgGetRecordLayout(kS, &ints, &floats, &held), 0);
  EXPECT_EQ(ints + floats + held, 0);
  IMClose(kS);
}
