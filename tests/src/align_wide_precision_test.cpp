// 32-bit integer and 8-byte real channels against a double-precision evaluation of the same
// interpolant: their values exceed what a float holds, so any float stage shows.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "align_fit.h"
#include "align_fixture.h"
#include "align_grid.h"
#include "common.h"
#include "im_section.h"
#include "map_file.h"
#include "scatteredInterpolant.h"
#include "temp_file.h"
#include "zq_img_io.h"

namespace {

constexpr int kStream = 45;

bool writeWide(const std::string& path, int n, int type, const std::vector<double>& values) {
  if (ZqImgCreate(kStream, path.c_str(), n, n, 1, 2, 1, 0.065, 0.065, 0.2, 0, type, 1) != 0)
    return false;
  ZqImgSetWavelength(kStream, 0, 528.0);
  ZqImgSetWavelength(kStream, 1, 612.0);
  ZqImgSetTypeConversionState(kStream, 0);
  const size_t bpp = type == 7 ? 4 : 8;
  std::vector<unsigned char> plane(values.size() * bpp);
  for (size_t k = 0; k < values.size(); ++k) {
    if (type == 7) {
      const int32_t v = static_cast<int32_t>(values[k]);
      std::memcpy(&plane[k * bpp], &v, bpp);
    } else {
      std::memcpy(&plane[k * bpp], &values[k], bpp);
    }
  }
  bool ok = true;
  for (int w = 0; w < 2 && ok; ++w)
    ok = ZqImgMoveToZWT(kStream, 0, w, 0) == 0 && IMWrSec(kStream, plane.data()) == 0;
  return ZqImgClose(kStream) == 0 && ok;
}

std::vector<double> readWide(const std::string& path, int w) {
  std::vector<double> out;
  if (ZqImgOpen(kStream, path.c_str(), "ro") != 0) return out;
  const int n = ZqImgGetNumCols(kStream), type = ZqImgGetDataType(kStream);
  const size_t bpp = type == 7 ? 4 : 8;
  std::vector<unsigned char> plane(static_cast<size_t>(n) * n * bpp);
  ZqImgSetTypeConversionState(kStream, 0);
  if (ZqImgMoveToZWT(kStream, 0, w, 0) == 0 && IMRdSec(kStream, plane.data()) == 0) {
    for (size_t k = 0; k < static_cast<size_t>(n) * n; ++k) {
      if (type == 7) {
        int32_t v;
        std::memcpy(&v, &plane[k * bpp], bpp);
        out.push_back(v);
      } else {
        double v;
        std::memcpy(&v, &plane[k * bpp], bpp);
        out.push_back(v);
      }
    }
  }
  ZqImgClose(kStream);
  return out;
}

}  // namespace

// The weights and the sums in double: each value within 1e-12 of the interpolant evaluated in
// double over the positions of the map read back (32-bit integers: that value rounded to nearest),
// on values near 2.9e8 whose differences a float would round by tens of counts.
TEST(AlignWidePrecision, ResampledInDoubleEndToEnd) {
  testsupport::TempDir dir;
  const int n = 100;  // more than one tile of the weights
  ASSERT_EQ(savemap((dir.path() + "/map.txt").c_str(), alignsupport::gridFieldMap(n, 0.3)), 1);
  DataMap map;
  ASSERT_EQ(loadmap((dir.path() + "/map.txt").c_str(), map), 1);
  std::vector<double> values(static_cast<size_t>(n) * n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      values[static_cast<size_t>(i * n + j)] =
          std::round(2.9e8 + 3.1e6 * std::sin(0.3 * i) + 2.3e6 * std::cos(0.21 * j) + 17.0 * ((i * 7 + j) % 5));
  math::MatrixD U;
  initializeU(U, n);
  const ChannelFit fit = fitChannel(map.maps[0].refPoints, map.maps[0].warpedPoints, U);
  const math::SIFunc si =
      math::scatteredInterpolant(fit.X, fit.Y, fit.X, "natural", "linear", math::SIExtension::HoldHull);
  math::MatrixD V(static_cast<Eigen::Index>(values.size()), 1);
  for (size_t k = 0; k < values.size(); ++k) V(static_cast<Eigen::Index>(k)) = values[k];
  const math::VectorD expect = si(U.row(0).transpose(), U.row(1).transpose(), V);
  for (int type : {7, 8}) {
    SCOPED_TRACE(type);
    const std::string in = dir.path() + "/in.zq", out = dir.path() + "/out.zq";
    unlink(in.c_str());
    unlink(out.c_str());
    ASSERT_TRUE(writeWide(in, n, type, values));
    ASSERT_EQ(alignsupport::runAlign(in, out, dir.path() + "/map.txt").result, 1);
    const std::vector<double> got = readWide(out, 1);
    ASSERT_EQ(got.size(), values.size());
    double worst = 0.0;
    for (size_t k = 0; k < got.size(); ++k) {
      const double e = type == 7 ? std::nearbyint(expect(static_cast<Eigen::Index>(k))) : expect(static_cast<Eigen::Index>(k));
      worst = std::max(worst, std::abs(got[k] - e) / std::abs(e));
    }
    EXPECT_LE(worst, 1e-12);
  }
}
