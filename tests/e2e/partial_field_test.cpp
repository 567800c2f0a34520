// A partial field (-startRow/-startCol) is corrected as the whole calibrated field is at the same
// place, whatever number of landmark pairs lies inside it: every pixel's corrected position (the
// -diag dump) equals the whole field's, and the pixels equal the whole field's output away from
// the band that the warp reaches beyond the crop's edge. Also for a stack at half the map's pixel
// size.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <string>
#include <vector>

#include "align_fixture.h"
#include "common.h"
#include "map_file.h"
#include "matlab.h"
#include "program_run.h"
#include "sample_gen.h"
#include "shiftscalefind.h"
#include "temp_file.h"

namespace {

using testsupport::TempDir;

// A 96 px field at 65 nm pixels: random beads as on a bead slide, the second channel displaced
// by an affine part of a few pixels and a smooth warp of about one.
constexpr int kField = 96;
constexpr int kMapPixelNm = 65;

// The sample's light at a position of the field, in map pixels: smooth, a few thousand counts.
float light(double r, double c) {
  return static_cast<float>(2000.0 + 400.0 * std::sin(0.11 * r) + 300.0 * std::cos(0.07 * c) +
                            2.0 * r);
}

struct Positions {
  std::vector<double> X, Y;  // corrected position of every pixel, row-major
};

// The run's corrected positions, from the -diag dump in its own directory.
bool readPositions(const std::string& dir, Positions& p) {
  math::MatlabFile fx, fy;
  if (!math::matread((dir + "/X.mat").c_str(), fx) || !math::matread((dir + "/Y.mat").c_str(), fy))
    return false;
  if (fx.vectorD.count("X") == 0 || fy.vectorD.count("Y") == 0) return false;
  const math::VectorD& x = fx.vectorD.at("X");
  const math::VectorD& y = fy.vectorD.at("Y");
  p.X.assign(x.data(), x.data() + x.size());
  p.Y.assign(y.data(), y.data() + y.size());
  return true;
}

class PartialField : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    warps_ = sample::defaultWarps(2, kField);
    const std::vector<sample::Bead> beads = sample::randomBeads(kField, 60, 7.0, 3.0, 1.0, 11);
    mapSaved_ = sample::writeExactMap(mapPath(), beads, warps_, kField, kMapPixelNm);
    if (mapSaved_) mapSaved_ = loadmap(mapPath().c_str(), map_) == 1 && map_.maps.size() == 1;
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static std::string mapPath() { return dir_->path() + "/map.txt"; }

  // Aligns an n x n stack at 1/scale of the map's pixel size starting at (row, col) of the field
  // (map pixels), in directory `name`: its corrected positions and its channel's plane.
  static void align(const std::string& name, int n, int scale, int row, int col, Positions& p,
                    std::vector<float>& plane) {
    const std::string dir = dir_->path() + "/" + name;
    ASSERT_TRUE(mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST);
    alignsupport::StackSetup setup = alignsupport::squareStack(n, 1, {500.0, 550.0});
    setup.pixelSize = kMapPixelNm / 1000.0 / scale;
    ASSERT_TRUE(alignsupport::writeStack(dir + "/in.zq", setup, [&](int, int, int, int r, int c) {
      return light(row + (r + 0.5) / scale, col + (c + 0.5) / scale);
    }));
    const testsupport::RunResult r = testsupport::runProgram(
        {testsupport::builtProgram("corvane-align"), dir + "/in.zq", mapPath(), dir + "/out.zq",
         "-startRow", std::to_string(row), "-startCol", std::to_string(col), "-diag"},
        dir);
    ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
    EXPECT_EQ(r.out.find("Invalid Alignment"), std::string::npos) << r.out;
    ASSERT_TRUE(readPositions(dir, p));
    ASSERT_EQ(p.X.size(), static_cast<size_t>(n) * n);
    plane = alignsupport::readSection(dir + "/out.zq", 0, 1, 0);
    ASSERT_EQ(plane.size(), static_cast<size_t>(n) * n);
  }

  // The pairs both of whose landmarks lie in an n x n image at (row, col), as a crop keeps them.
  static long pairsInside(int n, int scale, int row, int col) {
    math::MatrixD ref, warped;
    shiftScaleFind(map_.maps[0].refPoints, map_.maps[0].warpedPoints, scale, row, col, n, ref,
                   warped);
    return static_cast<long>(ref.cols());
  }

  static TempDir* dir_;
  static std::vector<sample::ChannelWarp> warps_;
  static DataMap map_;
  static bool mapSaved_;
};

TempDir* PartialField::dir_ = nullptr;
std::vector<sample::ChannelWarp> PartialField::warps_;
DataMap PartialField::map_;
bool PartialField::mapSaved_ = false;

}  // namespace

TEST_F(PartialField, CropsEqualTheWholeFieldWhateverPairsLieInside) {
  ASSERT_TRUE(mapSaved_);
  struct Case {
    int scale;  // map pixel size over the stack's
    int n;      // the crop's side in stack pixels
    long pairs;  // landmark pairs inside it: 0 for "many", at least 20
  };
  const Case cases[] = {{1, 24, 3}, {1, 32, 9}, {1, 64, 0}, {2, 48, 3}, {2, 128, 0}};
  for (const Case& k : cases) {
    // The first crop, scanning the field, that holds the wanted number of pairs.
    const int reach = k.n / k.scale;
    int row = -1, col = -1;
    for (int r = 0; r + reach <= kField && row < 0; ++r)
      for (int c = 0; c + reach <= kField && row < 0; ++c) {
        const long inside = pairsInside(k.n, k.scale, r, c);
        if (k.pairs > 0 ? inside == k.pairs : inside >= 20) {
          row = r;
          col = c;
        }
      }
    SCOPED_TRACE(::testing::Message() << "scale " << k.scale << ", " << k.n << " px at " << row
                                      << "," << col << ", " << pairsInside(k.n, k.scale, row, col)
                                      << " pairs inside");
    ASSERT_GE(row, 0) << "no crop of that many pairs";
    const int N = kField * k.scale, s = k.scale;
    Positions whole, crop;
    std::vector<float> wholePlane, cropPlane;
    ASSERT_NO_FATAL_FAILURE(align("whole" + std::to_string(s), N, s, 0, 0, whole, wholePlane));
    const std::string name = "crop" + std::to_string(s) + "_" + std::to_string(k.n);
    ASSERT_NO_FATAL_FAILURE(align(name, k.n, s, row, col, crop, cropPlane));

    // Positions: those of the whole field's pixels, moved by the crop's offset.
    const int dr = s * row, dc = s * col;
    double displacement = 0.0;
    for (int i = 0; i < k.n; ++i)
      for (int j = 0; j < k.n; ++j) {
        const size_t a = static_cast<size_t>(i * k.n + j);
        const size_t b = static_cast<size_t>((i + dr) * N + (j + dc));
        ASSERT_NEAR(crop.X[a] + dr, whole.X[b], 1e-6) << i << "," << j;
        ASSERT_NEAR(crop.Y[a] + dc, whole.Y[b], 1e-6) << i << "," << j;
        displacement = std::max({displacement, std::abs(crop.X[a] - i), std::abs(crop.Y[a] - j)});
      }
    // Pixels: the whole field's, but for the band the warp draws from beyond the crop's edge
    // (and the natural neighbours one pixel further).
    const int band = static_cast<int>(std::ceil(displacement)) + 2;
    ASSERT_LT(2 * band, k.n);
    for (int i = band; i < k.n - band; ++i)
      for (int j = band; j < k.n - band; ++j)
        ASSERT_NEAR(cropPlane[static_cast<size_t>(i * k.n + j)],
                    wholePlane[static_cast<size_t>((i + dr) * N + (j + dc))], 1e-3)
            << i << "," << j;
  }
}
