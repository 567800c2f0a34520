// Best-focus plane selection: the focus measure and the choice over a stack read from a file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "common.h"
#include "getfocusimage.h"
#include "temp_file.h"
#include "zq_img_io.h"
#include "zq_metadata.h"
#include "zq_stack_writer.h"
#include "zq_stream.h"

TEST(GetVar, NormalisedVariance) {
  math::MatrixD M(2, 2);
  M << 1, 2, 3, 4;
  EXPECT_DOUBLE_EQ(getVar(M), 0.5);
  EXPECT_EQ(getVar(math::MatrixD::Constant(2, 2, 7.0)), 0.0);
  EXPECT_TRUE(std::isnan(getVar(math::MatrixD::Zero(3, 3))));
  EXPECT_TRUE(std::isnan(getVar(math::MatrixD(0, 0))));
  math::MatrixD R(2, 3);
  R << 1, 1, 1, 1, 1, 7;  // all six elements: mean 2, variance 5
  EXPECT_DOUBLE_EQ(getVar(R), 2.5);
  EXPECT_LT(getVar(-R), 0.0);
}

namespace {

constexpr int kStream = 23;

// A one-wave stack of 8 x 8 float planes; plane z gets values[z] at (3, 3) on a base of 10.
void writeStack(const std::string& path, const std::vector<double>& peak, bool constant) {
  testsupport::ZqStackLayout layout;
  layout.nx = layout.ny = 8;
  layout.nz = static_cast<int>(peak.size());
  layout.pixelSize = 0.1;
  layout.pixelSizeZ = 0.2;
  const auto fill = [&](int z, int, int, std::vector<float>& buf) {
    const float v = static_cast<float>(peak[static_cast<std::size_t>(z)]);
    std::fill(buf.begin(), buf.end(), constant ? v : 10.0f);
    buf[3 * 8 + 3] = v;
  };
  ASSERT_EQ(testsupport::writeZqStack(path, layout, fill), 0);
}

int select(const std::string& path, int wave, math::MatrixD& plane, int& bestZ) {
  ZqStream image;
  EXPECT_EQ(image.open(kStream, path.c_str()), 0);
  ZqFileInfo info;
  readZqFile(kStream, info);
  const int r = getfocusimage(image, wave, info, plane, bestZ);
  image.close();
  return r;
}

}  // namespace

TEST(GetFocusImage, SharpestPlaneLowestOnTies) {
  testsupport::TempFile file(".zq");
  writeStack(file.path(), {20, 90, 40, 90}, false);
  math::MatrixD plane;
  int z = 7;
  EXPECT_EQ(select(file.path(), 0, plane, z), 0);
  EXPECT_EQ(z, 1);
  ASSERT_EQ(plane.rows(), 8);
  ASSERT_EQ(plane.cols(), 8);
  EXPECT_EQ(plane(3, 3), 90);
  EXPECT_EQ(plane(0, 0), 10);
}

// Constant planes (of any value: a rounded mean must not make one look sharp), a wave that does
// not exist: nothing is chosen and the caller's matrix is left alone.
TEST(GetFocusImage, NothingUsable) {
  testsupport::TempFile file(".zq");
  writeStack(file.path(), {50, 50, 3.3}, true);
  math::MatrixD plane = math::MatrixD::Constant(1, 1, -4);
  int z = 7;
  EXPECT_EQ(select(file.path(), 0, plane, z), 1);
  EXPECT_EQ(z, -1);
  EXPECT_EQ(plane.size(), 1);
  EXPECT_EQ(plane(0, 0), -4);
  z = 7;
  EXPECT_EQ(select(file.path(), 3, plane, z), 1);
  EXPECT_EQ(z, -1);
}
