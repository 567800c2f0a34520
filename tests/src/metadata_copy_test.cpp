#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "align_fixture.h"
#include "common.h"
#include "im_stream.h"
#include "temp_file.h"
#include "zq_img_io.h"
#include "zq_metadata.h"
#include "zq_stack_writer.h"

using alignsupport::sectionValue;
using alignsupport::StackSetup;
using testsupport::TempFile;

namespace {

const int kIn = 31, kOut = 32;

void expectSameInfo(const ZqFileInfo& a, const ZqFileInfo& b) {
  EXPECT_EQ(a.numCols, b.numCols);
  EXPECT_EQ(a.numRows, b.numRows);
  EXPECT_EQ(a.numZ, b.numZ);
  EXPECT_EQ(a.numW, b.numW);
  EXPECT_EQ(a.numT, b.numT);
  EXPECT_EQ(a.pixelSizeX, b.pixelSizeX);
  EXPECT_EQ(a.pixelSizeY, b.pixelSizeY);
  EXPECT_EQ(a.pixelSizeZ, b.pixelSizeZ);
  EXPECT_EQ(a.dataType, b.dataType);
  EXPECT_EQ(a.originX, b.originX);
  EXPECT_EQ(a.originY, b.originY);
  EXPECT_EQ(a.originZ, b.originZ);
  EXPECT_EQ(a.lensID, b.lensID);
  EXPECT_EQ(a.timeStamp, b.timeStamp);
  EXPECT_EQ(a.imageSequence, b.imageSequence);
  EXPECT_EQ(0, std::memcmp(a.waves, b.waves, sizeof a.waves));
  ASSERT_EQ(a.sections.size(), b.sections.size());
  EXPECT_EQ(0, std::memcmp(a.sections.data(), b.sections.data(),
                           a.sections.size() * sizeof(ZqImageInfo)));
  EXPECT_EQ(a.records.numInts, b.records.numInts);
  EXPECT_EQ(a.records.numFloats, b.records.numFloats);
  EXPECT_EQ(a.records.count, b.records.count);
  EXPECT_EQ(a.records.ints, b.records.ints);
  ASSERT_EQ(a.records.floats.size(), b.records.floats.size());
  EXPECT_EQ(0, std::memcmp(a.records.floats.data(), b.records.floats.data(),
                           a.records.floats.size() * sizeof(float)));
}

}  // namespace

// Metadata read from one file, written onto a new one and read back after reopening comes back
// identical: every section's ten values in z, w, t order and its whole record, the waves, sizes,
// origin, lens, stamp.
TEST(MetadataCopy, RoundTripThroughANewFile) {
  TempFile in(".zq"), out(".zq");
  StackSetup setup;
  setup.nx = setup.ny = 6;
  setup.nz = setup.nw = setup.nt = 2;
  setup.wavelengths = {528.0, 612.0};
  ASSERT_TRUE(alignsupport::writeStack(in.path(), setup,
                                       [](int, int, int, int r, int c) { return float(r + c); }));

  ZqFileInfo a;
  ASSERT_EQ(ZqImgOpen(kIn, in.c_str(), "ro"), 0);
  EXPECT_EQ(readZqFile(kIn, a), 6);
  IMClose(kIn);
  EXPECT_EQ(a.stream, kIn);
  EXPECT_EQ(a.numZ * a.numW * a.numT, 8);
  ASSERT_EQ(a.sections.size(), 8u);
  for (int z = 0; z < 2; ++z)
    for (int w = 0; w < 2; ++w)
      for (int t = 0; t < 2; ++t) {
        const ZqImageInfo& s = a.sections[static_cast<size_t>(t + 2 * (w + 2 * z))];
        SCOPED_TRACE(::testing::Message() << "z" << z << " w" << w << " t" << t);
        const double got[10] = {s.min,
                                s.max,
                                s.mean,
                                s.posX,
                                s.posY,
                                s.posZ,
                                s.time,
                                s.expTime,
                                s.excitationWavelength,
                                s.emissionWavelength};
        for (int k = 0; k < 10; ++k) EXPECT_EQ(got[k], sectionValue(k, z, w, t)) << "slot " << k;
      }
  // Every section's whole record: 8 ints and 32 floats, the ten values among them.
  ASSERT_EQ(a.records.count, 8u);
  ASSERT_EQ(a.records.numInts, 8);
  ASSERT_EQ(a.records.numFloats, 32);
  EXPECT_EQ(a.records.floats[2 * 32 + ZQ_SLOT_POS_X], a.sections[2].posX);
  EXPECT_EQ(a.waves[1].wavelength, 612.0);
  EXPECT_EQ(a.waves[1].intenMean, 78.5);
  EXPECT_EQ(a.waves[1].displayMax, 3001.0);
  for (int w = 2; w < 12; ++w) EXPECT_EQ(a.waves[w].wavelength + a.waves[w].displayExp, 0.0);

  ASSERT_EQ(ZqImgCreate(kOut, out.c_str(), a.numCols, a.numRows, a.numZ, a.numW, a.numT,
                        a.pixelSizeX, a.pixelSizeY, a.pixelSizeZ, a.imageSequence, a.dataType, 1),
            0);
  writeZqFile(kOut, a);
  ASSERT_EQ(testsupport::writeBlankPlanes(kOut), 0);
  ASSERT_EQ(ZqImgClose(kOut), 0);

  ZqFileInfo b;
  ASSERT_EQ(ZqImgOpen(kOut, out.c_str(), "ro"), 0);
  readZqFile(kOut, b);
  IMClose(kOut);
  expectSameInfo(a, b);
}

struct CheckCase {
  int stream;
  int code;
  const char* message;
};

TEST(MetadataCopy, StreamCheckCodes) {
  const CheckCase cases[] = {{7, 3, "readZqFile 7: internal stream numbering error.\n"},
                             {0, 1, "readZqFile 0: invalid stream number.\n"}};
  for (const auto& c : cases) {
    ZqFileInfo info;
    info.numCols = info.numRows = info.numZ = info.numW = info.numT = 9;
    info.pixelSizeX = 4.0;
    testing::internal::CaptureStderr();
    EXPECT_EQ(readZqFile(c.stream, info), c.code);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
    EXPECT_EQ(info.stream, c.stream);
    EXPECT_EQ(info.numCols + info.numRows + info.numZ + info.numW + info.numT, 0);
    EXPECT_EQ(info.pixelSizeX, 4.0);
    EXPECT_TRUE(info.sections.empty());
  }
  ZqFileInfo info;
  testing::internal::CaptureStderr();
  EXPECT_EQ(writeZqFile(7, info), 3);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "writeZqFile 7: internal stream numbering error.\n");
}

// A record whose sections do not cover every (z, w, t) is copied as far as it goes, never past.
TEST(MetadataCopy, ShortSectionListIsNotReadPast) {
  TempFile out(".zq");
  ASSERT_EQ(ZqImgCreate(kOut, out.c_str(), 4, 4, 3, 1, 1, 0.1, 0.1, 0.2, 2, 2, 1), 0);
  ZqFileInfo info;
  info.numZ = 3;
  info.numW = 1;
  info.numT = 1;
  info.sections.resize(1);
  info.sections[0].max = 9.0;
  EXPECT_EQ(writeZqFile(kOut, info), 0);
  EXPECT_EQ(ZqImgGetMax(kOut, 0, 0, 0), 9.0);
  ZqImgClose(kOut);
}

// Section records that cannot be set are reported, not dropped: a stream of fewer planes than the
// record has no place for the last ones, and the copy says so with the library's status.
TEST(MetadataCopy, RecordsThatCannotBeSetAreReported) {
  TempFile out(".zq");
  ASSERT_EQ(ZqImgCreate(kOut, out.c_str(), 4, 4, 2, 1, 1, 0.1, 0.1, 0.2, 2, 2, 1), 0);
  ZqFileInfo info;
  info.numZ = 3;
  info.numW = 1;
  info.numT = 1;
  info.sections.resize(3);
  testing::internal::CaptureStderr();
  EXPECT_NE(writeZqFile(kOut, info), 0);
  EXPECT_NE(writeSectionInfo(kOut, 2, 0, 0, info.sections[2]), 0);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(writeSectionInfo(kOut, 1, 0, 0, info.sections[1]), 0);
  ZqImgClose(kOut);
}

namespace {

struct ClaimedStack {
  const char* name;
  std::function<void(std::string& bytes)> damage;
  size_t records;  // what readZqFile keeps: the sections whose pixels the file holds
  int numCols, numZ;
};

void putInt32(std::string& b, size_t off, int32_t v) { std::memcpy(&b[off], &v, 4); }

// A stack cut short or with counts its file cannot hold: the open is refused, and the records
// readZqFile builds from the stream are bounded by the file, not by the header.
TEST(MetadataCopy, RecordsNeverExceedTheSectionsOfTheFile) {
  TempFile stack(".zq");
  ASSERT_EQ(ZqImgCreate(kIn, stack.c_str(), 16, 16, 4, 1, 1, 0.065, 0.065, 0.2, 2, 6, 1), 0);
  std::vector<float> plane(256);
  for (int z = 0; z < 4; ++z) {
    for (int k = 0; k < 256; ++k) plane[k] = static_cast<float>(400 + 30 * z + k % 17);
    ASSERT_EQ(ZqImgMoveToZWT(kIn, z, 0, 0), 0);
    ASSERT_EQ(ZqImgWrite(kIn, plane.data()), 0);
    ZqImgSetMax(kIn, z, 0, 0, 500.0 + z);
  }
  ASSERT_EQ(ZqImgClose(kIn), 0);
  const std::string whole = testsupport::readFileBytes(stack.path());
  const size_t pixelsAt = whole.size() - 4 * 512;

  const ClaimedStack cases[] = {
      {"cut inside the third plane", [&](std::string& b) { b.resize(pixelsAt + 2 * 512 + 300); },
       2, 16, 4},
      {"claims 2^31-1 sections", [](std::string& b) { putInt32(b, 8, 2147483647); }, 4, 16,
       2147483647},
      {"claims 3e7 sections", [](std::string& b) { putInt32(b, 8, 30000000); }, 4, 16, 30000000},
      {"claims 40000 x 40000 pixels",
       [](std::string& b) {
         putInt32(b, 0, 40000);
         putInt32(b, 4, 40000);
       },
       0, 40000, 4},
  };
  for (const ClaimedStack& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bytes = whole;
    c.damage(bytes);
    TempFile damaged(".zq");
    testsupport::writeFileBytes(damaged.path(), bytes);
    testing::internal::CaptureStderr();
    EXPECT_EQ(ZqImgOpen(kIn, damaged.c_str(), "ro"), 212);
    const std::string openErr = testing::internal::GetCapturedStderr();
    EXPECT_NE(openErr.find("ZQIMG 212: Incorrect byte count during read"), std::string::npos);
    ZqFileInfo info;
    testing::internal::CaptureStderr();
    readZqFile(kIn, info);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(info.numCols, c.numCols);
    EXPECT_EQ(info.numZ, c.numZ);
    ASSERT_EQ(info.sections.size(), c.records);
    EXPECT_EQ(info.records.count, c.records);
    EXPECT_EQ(info.records.floats.size(), c.records * 32);
    for (size_t k = 0; k < c.records; ++k) EXPECT_EQ(info.sections[k].max, 500.0 + k);
    EXPECT_NE(err.find("readZqFile 31: the header claims"), std::string::npos) << err;
    EXPECT_EQ(IMClose(kIn), 0);
  }
}

// A header claiming records of 32767 ints and 32767 floats per section, far more than its
// extended header holds: the open is refused, and readZqFile keeps the sections' values but makes
// room for no record, rather than for what the counts claim (a quarter of a megabyte a section).
TEST(MetadataCopy, RecordsNeverExceedTheExtendedHeader) {
  TempFile stack(".zq");
  ASSERT_EQ(ZqImgCreate(kIn, stack.c_str(), 16, 16, 4, 1, 1, 0.065, 0.065, 0.2, 2, 6, 1), 0);
  std::vector<float> plane(256, 700.0f);
  for (int z = 0; z < 4; ++z) {
    ASSERT_EQ(ZqImgMoveToZWT(kIn, z, 0, 0), 0);
    ASSERT_EQ(ZqImgWrite(kIn, plane.data()), 0);
  }
  ASSERT_EQ(ZqImgClose(kIn), 0);
  std::string bytes = testsupport::readFileBytes(stack.path());
  const int16_t huge = 32767;
  std::memcpy(&bytes[128], &huge, 2);
  std::memcpy(&bytes[130], &huge, 2);
  testsupport::writeFileBytes(stack.path(), bytes);
  testing::internal::CaptureStderr();
  EXPECT_NE(ZqImgOpen(kIn, stack.c_str(), "ro"), 0);
  ZqFileInfo info;
  readZqFile(kIn, info);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("the section records of 32767 ints and 32767 floats"), std::string::npos)
      << err;
  EXPECT_EQ(info.sections.size(), 4u);
  EXPECT_EQ(info.records.count, 0u);
  EXPECT_EQ(info.records.ints.capacity() + info.records.floats.capacity(), 0u);
  EXPECT_EQ(IMClose(kIn), 0);
}

}  // namespace
