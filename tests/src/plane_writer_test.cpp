// The alignment's plane writer thread: the planes land as synchronous writes would put them, in
// order, counted in the progress; reads ahead fill their planes; the first failure of either
// reaches the caller, later work is dropped, and nothing waits for ever.
#include <gtest/gtest.h>

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "align_fixture.h"
#include "align_progress.h"
#include "common.h"
#include "im_stream.h"
#include "parallel.h"
#include "plane_io.h"
#include "plane_writer.h"
#include "temp_file.h"
#include "zq_img_io.h"
#include "zq_metadata.h"
#include "zq_stream.h"

namespace {

using alignsupport::readAllSections;
using alignsupport::StackSetup;
using alignsupport::writeStack;
using testsupport::TempDir;

class PlaneWriterTest : public ::testing::Test {
 protected:
  std::string path(const char* name) const { return dir.path() + "/" + name; }

  void SetUp() override {
    setup.nx = setup.ny = 8;
    setup.nz = 5;
    setup.nw = 2;
    ASSERT_TRUE(writeStack(path("in.zq"), setup, pixel));
  }

  // A stream 2 created like the alignment's output of in.zq; the input is stream 1.
  void openBoth() {
    ASSERT_EQ(in.open(1, path("in.zq").c_str()), 0);
    readZqFile(1, info);
    ASSERT_EQ(out.create(2, path("out.zq").c_str(), info), 0);
    writeZqFile(2, info);
  }

  static float pixel(int z, int w, int, int r, int c) { return float(100 * z + 10 * w + r * 8 + c); }

  std::vector<float> values(int z, int w) const {
    std::vector<float> p(static_cast<size_t>(setup.nx * setup.ny));
    for (int r = 0; r < setup.ny; ++r)
      for (int c = 0; c < setup.nx; ++c) p[static_cast<size_t>(r * setup.nx + c)] = pixel(z, w, 0, r, c) + 0.5f;
    return p;
  }

  math::PlaneBuffer plane(int z, int w) const {
    const std::vector<float> v = values(z, w);
    math::PlaneBuffer p(math::PixelType::F32, v.size());
    std::copy(v.begin(), v.end(), p.floats());
    return p;
  }

  TempDir dir;
  StackSetup setup;
  ZqFileInfo info;
  ZqStream in, out;  // the alignment's input and output
};

TEST_F(PlaneWriterTest, WritesLandInOrderAndCountInTheProgress) {
  openBoth();
  AlignProgress progress(nullptr);
  {
    PlaneWriter writer(&progress);
    for (int w = 0; w < 2; ++w) {
      for (int z = 0; z < setup.nz; ++z) {
        // The first channel is counted once for all its planes, as the reference channel is.
        writer.write(out, z, w, 0, 0, plane(z, w), w == 1);
      }
      if (w == 0) writer.countDone();
    }
    writer.drain();
    EXPECT_EQ(progress.done, 1 + setup.nz);
  }
  ASSERT_EQ(out.close(), 0);
  ASSERT_EQ(in.close(), 0);
  const std::vector<std::vector<float>> written = readAllSections(path("out.zq"));
  ASSERT_EQ(written.size(), static_cast<size_t>(2 * setup.nz));
  for (int w = 0; w < 2; ++w)
    for (int z = 0; z < setup.nz; ++z)
      EXPECT_EQ(written[static_cast<size_t>(sectionIndex(info, z, w, 0))], values(z, w))
          << z << " " << w;
}

// Reads ahead, queued after writes, fill their planes.
TEST_F(PlaneWriterTest, ReadsAheadFillTheirPlanes) {
  openBoth();
  AlignProgress progress(nullptr);
  PlaneWriter writer(&progress);
  const size_t pixels = static_cast<size_t>(setup.nx * setup.ny);
  for (int z = 0; z < setup.nz; ++z) writer.write(out, z, 0, 0, 0, plane(z, 0));
  std::vector<math::PlaneBuffer> planes(static_cast<size_t>(setup.nz));
  long left = 0;
  for (int z = 0; z < setup.nz; ++z)
    writer.read(in, z, 1, 0, 0, &planes[static_cast<size_t>(z)], pixels, &left);
  writer.waitReads(&left);
  EXPECT_EQ(left, 0);
  for (int z = 0; z < setup.nz; ++z) {
    const math::PlaneBuffer& p = planes[static_cast<size_t>(z)];
    ASSERT_EQ(p.pixels(), pixels);
    for (int r = 0; r < setup.ny; ++r)
      for (int c = 0; c < setup.nx; ++c)
        EXPECT_EQ(p.floats()[r * setup.nx + c], pixel(z, 1, 0, r, c));
  }
  writer.drain();
  EXPECT_EQ(progress.done, setup.nz);
  out.discard();
  in.discard();
}

// Copies (the reference channel's planes) land as the input holds them, among other writes.
TEST_F(PlaneWriterTest, CopiesLandAsTheInputHoldsThem) {
  openBoth();
  AlignProgress progress(nullptr);
  {
    PlaneWriter writer(&progress);
    for (int z = 0; z < setup.nz; ++z) {
      writer.copy(in, out, z, 0, 0, 0, static_cast<size_t>(setup.nx * setup.ny));
      writer.write(out, z, 1, 0, 0, plane(z, 1));
    }
    writer.countDone();
    writer.drain();
    EXPECT_EQ(progress.done, 1 + setup.nz);
  }
  ASSERT_EQ(out.close(), 0);
  ASSERT_EQ(in.close(), 0);
  const std::vector<std::vector<float>> source = readAllSections(path("in.zq"));
  const std::vector<std::vector<float>> written = readAllSections(path("out.zq"));
  ASSERT_EQ(written.size(), source.size());
  for (int z = 0; z < setup.nz; ++z) {
    const size_t s0 = sectionIndex(info, z, 0, 0), s1 = sectionIndex(info, z, 1, 0);
    EXPECT_EQ(written[s0], source[s0]) << z;
    EXPECT_EQ(written[s1], values(z, 1)) << z;
  }
}

// A failed transfer is thrown with its plane by the next call that may throw; what was queued after
// it is dropped (no later plane reaches the file, no later read fills its plane) and no call waits
// for ever.
TEST_F(PlaneWriterTest, FirstFailureReachesTheCallerAndStopsTheRest) {
  struct Case {
    const char* name;
    bool failRead;  // else a write fails
  };
  for (const Case& c : {Case{"write", false}, Case{"read", true}}) {
    SCOPED_TRACE(c.name);
    openBoth();
    testing::internal::CaptureStderr();  // the library's own lines about the missing plane
    AlignProgress progress(nullptr);
    PlaneWriter writer(&progress);
    std::vector<math::PlaneBuffer> ahead(2);
    long left = 0;
    const size_t pixels = static_cast<size_t>(setup.nx * setup.ny);
    bool thrown = false;
    // Plane z = nz does not exist: positioning it fails. The writer's thread may fail the first
    // read before the second is queued, which then throws.
    if (c.failRead) {
      try {
        writer.read(in, setup.nz, 0, 0, 0, &ahead[0], pixels, &left);
        writer.read(in, 0, 0, 0, 0, &ahead[1], pixels, &left);
      } catch (const PlaneTransferError&) {
        thrown = true;
      }
    } else {
      writer.write(out, setup.nz, 0, 0, 0, plane(0, 0));
    }
    for (int z = 0; z < setup.nz && !thrown; ++z) {
      try {
        writer.write(out, z, 1, 0, 0, plane(z, 1));
      } catch (const PlaneTransferError&) {
        thrown = true;
      }
    }
    try {
      writer.drain();
      ADD_FAILURE() << "no failure reported";
    } catch (const PlaneTransferError& e) {
      EXPECT_STREQ(e.action, "position");
      EXPECT_EQ(e.stream, c.failRead ? 1 : 2);
      EXPECT_EQ(e.z, setup.nz);
    }
    writer.settleReads();
    if (c.failRead) {
      EXPECT_THROW(writer.waitReads(&left), PlaneTransferError);
    }
    EXPECT_THROW(writer.write(out, 0, 0, 0, 0, plane(0, 0)), PlaneTransferError);
    EXPECT_THROW(writer.check(), PlaneTransferError);
    // Nothing after the failure was written or counted; the read after a failed read never ran.
    EXPECT_EQ(progress.done, 0);
    if (c.failRead) {
      EXPECT_EQ(ahead[1].pixels(), 0u);
    }
    testing::internal::GetCapturedStderr();
    out.discard();
    in.discard();
  }
}

// A plane the stream cannot take as it is (pixels of another integer type, or fewer pixels than
// the stream's planes) is refused before anything is written, and the stream stays usable: a
// plane of its own type lands as it is.
TEST_F(PlaneWriterTest, PlaneOfAnotherTypeOrSizeIsRefused) {
  openBoth();  // 4-byte reals
  const size_t pixels = static_cast<size_t>(setup.nx * setup.ny);
  struct Case {
    const char* name;
    math::PixelType type;
    size_t pixels;
    const char* reason;  // what the refusal says
  };
  const Case cases[] = {{"16-bit pixels", math::PixelType::U16, pixels, "pixel type"},
                        {"one pixel short", math::PixelType::F32, pixels - 1, "fewer pixels"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      writePlane(out, 0, 0, 0, 0, math::PlaneBuffer(c.type, c.pixels));
      ADD_FAILURE() << "not refused";
    } catch (const PlaneTransferError& e) {
      EXPECT_STREQ(e.action, "write");
      EXPECT_EQ(e.status, 0);
      EXPECT_NE(e.reason.find(c.reason), std::string::npos) << e.reason;
      EXPECT_EQ(std::string(e.what()), "could not write a plane: " + e.reason);
    }
  }
  for (int z = 0; z < setup.nz; ++z)
    for (int w = 0; w < 2; ++w) writePlane(out, z, w, 0, 0, plane(z, w));
  ASSERT_EQ(out.close(), 0);
  ASSERT_EQ(in.close(), 0);
  const std::vector<std::vector<float>> written = readAllSections(path("out.zq"));
  EXPECT_EQ(written[static_cast<size_t>(sectionIndex(info, 0, 0, 0))], values(0, 0));
}

// A plane's section values are the minimum, maximum and mean of its pixels as the file holds them,
// for every integer type: negative 16-bit pixels, and 32-bit pixels so many and so large that their
// running sum in a double is rounded.
TEST_F(PlaneWriterTest, SectionValuesAreThoseOfTheIntegerPixelsWritten) {
  struct Case {
    const char* name;
    int dataType;
    math::PixelType type;
    int side;
    double lo, hi;  // pixels drawn from [lo, hi]
  };
  const Case cases[] = {{"8-bit", 0, math::PixelType::U8, 37, 0.0, 255.0},
                        {"signed 16-bit", 1, math::PixelType::I16, 64, -32768.0, 32767.0},
                        {"16-bit", 6, math::PixelType::U16, 301, 0.0, 65535.0},
                        {"32-bit, rounded sums", 7, math::PixelType::I32, 1460, 2.0e9, 2147483647.0}};
  std::mt19937 gen(7);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t pixels = static_cast<size_t>(c.side) * static_cast<size_t>(c.side);
    const std::string name = path("typed.zq");
    ASSERT_EQ(
        ZqImgCreate(2, name.c_str(), c.side, c.side, 1, 1, 1, 0.1f, 0.1f, 0.2f, 0, c.dataType, 1),
        0);
    std::uniform_real_distribution<double> value(c.lo, c.hi);
    math::PlaneBuffer p(c.type, pixels);
    double lo = INFINITY, hi = -INFINITY, sum = 0.0;
    for (size_t i = 0; i < pixels; ++i) {
      const double v = std::floor(value(gen));
      switch (c.type) {
        case math::PixelType::U8: p.set<uint8_t>(i, static_cast<uint8_t>(v)); break;
        case math::PixelType::I16: p.set<int16_t>(i, static_cast<int16_t>(v)); break;
        case math::PixelType::U16: p.set<uint16_t>(i, static_cast<uint16_t>(v)); break;
        default: p.set<int32_t>(i, static_cast<int32_t>(v)); break;
      }
      lo = std::min(lo, v);
      hi = std::max(hi, v);
      sum += v;
    }
    ZqStream typed;
    typed.adopt(2);
    writePlane(typed, 0, 0, 0, 0, p);
    // The file keeps the values as floats.
    auto kept = [](double v) { return static_cast<double>(static_cast<float>(v)); };
    EXPECT_EQ(ZqImgGetSectionValue(2, 0, 0, 0, 0, ZQ_SLOT_MIN), kept(lo));
    EXPECT_EQ(ZqImgGetSectionValue(2, 0, 0, 0, 0, ZQ_SLOT_MAX), kept(hi));
    EXPECT_EQ(ZqImgGetSectionValue(2, 0, 0, 0, 0, ZQ_SLOT_MEAN), kept(sum / static_cast<double>(pixels)));
    ASSERT_EQ(typed.close(), 0);
  }
}

// A writer dropped with work still queued (the run failed elsewhere) stops without writing the
// rest: the test fails by hanging in the destructor, or (under the sanitizers) by the thread
// touching planes that are gone. What was written is in order: the first planes, as handed over.
TEST_F(PlaneWriterTest, DestroyedWithQueuedWorkStops) {
  openBoth();
  AlignProgress progress(nullptr);
  {
    PlaneWriter writer(&progress);
    for (int z = 0; z < setup.nz; ++z) writer.write(out, z, 0, 0, 0, plane(z, 0));
  }
  const int written = progress.done;
  EXPECT_LE(written, setup.nz);
  // Where every plane made it, the other channel's planes complete the file so that it can be
  // read back.
  if (written == setup.nz)
    for (int z = 0; z < setup.nz; ++z) writePlane(out, z, 1, 0, 0, plane(z, 1));
  ASSERT_EQ(out.close(), 0);
  ASSERT_EQ(in.close(), 0);
  if (written == setup.nz) {
    const std::vector<std::vector<float>> planes = readAllSections(path("out.zq"));
    for (int z = 0; z < setup.nz; ++z)
      EXPECT_EQ(planes[static_cast<size_t>(sectionIndex(info, z, 0, 0))], values(z, 0));
  }
}

}  // namespace

namespace {

// The writer's thread has a processor of its own while it runs: the short parallel loops leave it
// one, and take it back once the writer is gone.
TEST(PlaneWriterThreads, SetsAProcessorAsideWhileItRuns) {
  const int saved = omp_get_max_threads();
  const int procs = omp_get_num_procs();
  omp_set_num_threads(procs);
  {
    PlaneWriter writer(nullptr);
    EXPECT_EQ(math::shortLoopThreads(), std::max(1, procs - 1));
  }
  EXPECT_EQ(math::shortLoopThreads(), procs);
  omp_set_num_threads(saved);
}

}  // namespace

// Complex pixels (two floats, 8 bytes each) fit no plane of floats as they are: the raw transfers
// refuse them instead of reading or writing a whole plane past the buffer, while the converted
// ones take them by their real size (a magnitude read, a pair (value, 0) written). Run under the
// address sanitizer, an overrun fails the test.
TEST_F(PlaneWriterTest, ComplexPlanesStayWithinTheirBuffers) {
  StackSetup complexSetup = setup;
  complexSetup.dataType = 4;
  ASSERT_TRUE(writeStack(path("complex.zq"), complexSetup, pixel));
  ASSERT_EQ(in.open(1, path("complex.zq").c_str()), 0);
  readZqFile(1, info);
  ASSERT_EQ(info.dataType, 4);
  ASSERT_EQ(out.create(2, path("out.zq").c_str(), info), 0);
  ASSERT_EQ(writeZqFile(2, info), 0);
  const size_t pixels = static_cast<size_t>(setup.nx * setup.ny);
  math::PlaneBuffer raw(filePixelType(info.dataType), pixels);
  try {
    readRawPlane(in, 0, 0, 0, 0, raw);
    ADD_FAILURE() << "raw complex plane read";
  } catch (const PlaneTransferError& e) {
    EXPECT_STREQ(e.action, "read");
    EXPECT_EQ(e.status, 0);
    // What is refused, never the library's text for success.
    EXPECT_NE(e.reason.find("complex pixels are not transferred raw"), std::string::npos)
        << e.reason;
    EXPECT_EQ(std::string(e.what()).find("No error"), std::string::npos) << e.what();
  }
  {
    AlignProgress progress(nullptr);
    PlaneWriter writer(&progress);
    writer.copy(in, out, 0, 0, 0, 0, pixels);
    try {
      writer.drain();
      ADD_FAILURE() << "raw complex plane copied";
    } catch (const PlaneTransferError& e) {
      EXPECT_NE(e.reason.find("complex pixels"), std::string::npos) << e.reason;
    }
  }
  math::PlaneBuffer read(math::PixelType::F32, pixels);
  for (int z = 0; z < setup.nz; ++z) {
    for (int w = 0; w < setup.nw; ++w) {
      readPlane(in, z, w, 0, 0, read);
      const std::vector<float> want = values(z, w);
      for (size_t i = 0; i < pixels; ++i) ASSERT_EQ(read.floats()[i] + 0.5f, want[i]) << z << w;
      writePlane(out, z, w, 0, 0, plane(z, w));
    }
  }
  ASSERT_EQ(out.close(), 0);
  ASSERT_EQ(in.close(), 0);
  const std::vector<std::vector<float>> written = readAllSections(path("out.zq"));
  ASSERT_EQ(written.size(), static_cast<size_t>(setup.nz * setup.nw));
  for (int z = 0; z < setup.nz; ++z)
    for (int w = 0; w < setup.nw; ++w)
      EXPECT_EQ(written[sectionIndex(info, z, w, 0)], values(z, w)) << z << " " << w;
}
