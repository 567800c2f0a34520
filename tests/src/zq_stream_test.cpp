// The stream handle: what it reads at opening, how it ends a stream (completed by close(),
// left unfinished when it goes), and the lock it holds around the image library's calls.
#include "zq_stream.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>

#include "align_fixture.h"
#include "common.h"
#include "plane_io.h"
#include "temp_file.h"
#include "zq_img_io.h"
#include "zq_metadata.h"

namespace {

using alignsupport::StackSetup;
using alignsupport::writeStack;

class ZqStreamTest : public ::testing::Test {
 protected:
  std::string path(const char* name) const { return dir.path() + "/" + name; }
  testsupport::TempDir dir;
};

// Geometry and pixel type come from the file at opening, for every kind of stack the alignment
// reads: planes of any side, 16-bit, 4-byte real and 8-byte real pixels.
TEST_F(ZqStreamTest, ReadsGeometryAndPixelTypeAtOpening) {
  struct Case {
    int nx, ny, dataType;
  };
  for (const Case& c : {Case{16, 16, 6}, Case{24, 10, 2}, Case{7, 33, 8}}) {
    SCOPED_TRACE(::testing::Message() << c.nx << " x " << c.ny << ", type " << c.dataType);
    StackSetup setup;
    setup.nx = c.nx;
    setup.ny = c.ny;
    setup.nz = 2;
    setup.dataType = c.dataType;
    ASSERT_TRUE(writeStack(path("in.zq"), setup, [](int z, int, int, int r, int col) {
      return float(100 + z + r + col);
    }));
    ZqStream in;
    ASSERT_EQ(in.open(1, path("in.zq").c_str()), 0);
    EXPECT_TRUE(in.isOpen());
    EXPECT_EQ(in.number(), 1);
    EXPECT_EQ(in.cols(), c.nx);
    EXPECT_EQ(in.rows(), c.ny);
    EXPECT_EQ(in.dataType(), c.dataType);
    EXPECT_EQ(in.planePixels(), long{c.nx} * c.ny);
    EXPECT_EQ(in.close(), 0);
    EXPECT_FALSE(in.isOpen());
    EXPECT_EQ(in.close(), 0);  // a closed handle is not closed again
  }
}

TEST_F(ZqStreamTest, FileThatCannotBeOpenedLeavesTheHandleClosed) {
  ZqStream in;
  testing::internal::CaptureStderr();
  EXPECT_NE(in.open(1, path("missing.zq").c_str()), 0);
  testing::internal::GetCapturedStderr();
  EXPECT_FALSE(in.isOpen());
  EXPECT_EQ(in.planePixels(), 0);
}

// An output the handle lets go without close() (an early return, an exception) never gets its
// header; one closed is a complete image of the planes written.
TEST_F(ZqStreamTest, OutputIsCompleteOnlyWhenClosed) {
  StackSetup setup;
  setup.nx = setup.ny = 8;
  ASSERT_TRUE(writeStack(path("in.zq"), setup,
                         [](int, int, int, int r, int c) { return float(r * 8 + c); }));
  ZqFileInfo info;
  {
    ZqStream in;
    ASSERT_EQ(in.open(1, path("in.zq").c_str()), 0);
    readZqFile(1, info);
  }
  math::PlaneBuffer plane(math::PixelType::F32, 64);
  for (size_t i = 0; i < 64; ++i) plane.floats()[i] = float(i);
  for (const bool closed : {true, false}) {
    SCOPED_TRACE(closed ? "closed" : "let go");
    const std::string name = path(closed ? "closed.zq" : "dropped.zq");
    {
      ZqStream out;
      ASSERT_EQ(out.create(2, name.c_str(), info), 0);
      writePlane(out, 0, 0, 0, 0, plane);
      if (closed) {
        EXPECT_EQ(out.close(), 0);
      }
    }
    ZqStream again;
    testing::internal::CaptureStderr();
    const int st = again.open(3, name.c_str());
    testing::internal::GetCapturedStderr();
    if (closed) {
      ASSERT_EQ(st, 0);
      EXPECT_EQ(again.planePixels(), 64);
      math::PlaneBuffer back(math::PixelType::F32, 64);
      readPlane(again, 0, 0, 0, 0, back);
      for (size_t i = 0; i < 64; ++i) EXPECT_EQ(back.floats()[i], float(i));
    } else {
      EXPECT_TRUE(st != 0 || again.planePixels() != 64) << "an unfinished output reads as complete";
    }
  }
}

// The library's calls made through locked() exclude every other thread's, whatever started it.
TEST_F(ZqStreamTest, LockedHoldsTheLibrarysLock) {
  ZqStream none;
  bool heldElsewhere = true;
  none.locked([&](int) {
    std::thread other([&] {
      heldElsewhere = !ZqStream::libraryLock().try_lock();
      if (!heldElsewhere) ZqStream::libraryLock().unlock();
    });
    other.join();
    return 0;
  });
  EXPECT_TRUE(heldElsewhere);
  ASSERT_TRUE(ZqStream::libraryLock().try_lock());
  ZqStream::libraryLock().unlock();
}

}  // namespace
