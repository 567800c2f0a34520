// Alignment with the exact landmark pairs of a known smooth distortion, so that what is measured is
// the correction itself, not the calibration: beyond the landmarks' hull (the outer band of the
// field) the alignment must never do worse than the affine part of the map alone, inside it it must
// be exact, and integer outputs must carry no rounding bias.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "program_run.h"
#include "sample_gen.h"
#include "temp_file.h"

namespace {

// 18 x 18 landmarks over a 512 x 512 field leave about a fifth of it outside their hull.
const int kSize = 512, kGrid = 18, kW = 4;
const double kAngle = 1.5;

// A ramp of whole counts: the 16-bit and the float stack then hold the same values.
double ramp(double x, double y) { return std::round(1000.0 + 13.7 * x + 9.3 * y); }

class EdgeAlignment : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new testsupport::TempDir();
    warps_ = sample::defaultWarps(kW, kSize);
    // The map holds the landmarks of a calibration grid and exactly where each channel shows them
    // (the stacks' 0.1 um pixels: scale 1).
    mapSaved_ = sample::writeExactMap(path("exact.map"),
                                      sample::gridBeads(kSize, kGrid, kAngle, 1.0), warps_, kSize, 100);
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }

  static std::string path(const char* name) { return dir_->path() + "/" + name; }
  static int align(const std::string& input, const std::string& output) {
    return testsupport::runProgram(
               {testsupport::builtProgram("corvane-align"), input, path("exact.map"), output})
        .exitStatus;
  }

  static testsupport::TempDir* dir_;
  static std::vector<sample::ChannelWarp> warps_;
  static bool mapSaved_;
};

testsupport::TempDir* EdgeAlignment::dir_ = nullptr;
std::vector<sample::ChannelWarp> EdgeAlignment::warps_;
bool EdgeAlignment::mapSaved_ = false;

TEST_F(EdgeAlignment, OuterBandIsNeverWorseThanTheAffinePartAlone) {
  ASSERT_TRUE(mapSaved_);
  sample::MeasureSetup ms;
  ms.stack = sample::sampleSetup(kSize, 1, kW, false, 5);
  ms.stack.pixelType = 2;
  ms.grid = kGrid;
  ms.gridAngle = kAngle;
  ms.beads = sample::randomBeads(kSize, 600, 12.0, 6.0, 20000, 5);
  ms.warps = warps_;
  ASSERT_EQ(sample::writeBeadStack(path("beads.zq"), ms.stack, ms.beads, warps_), 0);
  ASSERT_EQ(align(path("beads.zq"), path("beads_aligned.zq")), 0);

  std::vector<sample::ChannelReport> reports;
  ASSERT_TRUE(sample::measureAlignment(ms, path("beads.zq"), path("beads_aligned.zq"),
                                       path("exact.map"), reports));
  std::printf("%s", sample::formatReport(reports).c_str());
  ASSERT_EQ(reports.size(), static_cast<size_t>(kW - 1));
  for (const sample::ChannelReport& r : reports) {
    SCOPED_TRACE(::testing::Message() << "channel " << r.channel);
    EXPECT_GT(r.interior.after.n, 300);
    EXPECT_GT(r.outer.after.n, 80);
    EXPECT_LT(r.interior.after.max, 0.1);
    EXPECT_LE(r.outer.after.rms, r.outer.affine.rms);
    double worst = 0;
    for (const sample::BeadDistance& b : r.outerBeads) {
      worst = std::max(worst, b.after - b.affine);
      EXPECT_LE(b.after, b.affine + 0.05) << "bead at " << b.p.x << ", " << b.p.y;
    }
    std::printf("channel %d: outer band worst excess over the affine part %.3f px\n", r.channel,
                worst);
  }
}

TEST_F(EdgeAlignment, SixteenBitOutputIsTheRoundedFloatOutput) {
  ASSERT_TRUE(mapSaved_);
  sample::StackSetup setup = sample::sampleSetup(kSize, 1, kW, false, 6);
  std::vector<float> f, u;
  int nx = 0, ny = 0;
  setup.pixelType = 2;
  ASSERT_EQ(sample::writeFunctionStack(path("ramp_f.zq"), setup, warps_, ramp), 0);
  ASSERT_EQ(align(path("ramp_f.zq"), path("ramp_f_aligned.zq")), 0);
  setup.pixelType = 6;
  ASSERT_EQ(sample::writeFunctionStack(path("ramp_u.zq"), setup, warps_, ramp), 0);
  ASSERT_EQ(align(path("ramp_u.zq"), path("ramp_u_aligned.zq")), 0);
  for (int w = 0; w < kW; ++w) {
    SCOPED_TRACE(::testing::Message() << "channel " << w);
    ASSERT_TRUE(sample::readPlane(path("ramp_f_aligned.zq"), 0, w, f, nx, ny));
    ASSERT_TRUE(sample::readPlane(path("ramp_u_aligned.zq"), 0, w, u, nx, ny));
    ASSERT_EQ(f.size(), u.size());
    double sum = 0;
    long mismatched = 0;
    for (size_t k = 0; k < f.size(); ++k) {
      sum += u[k] - f[k];
      // Both outputs come from the same double value; only a tie at .5 may round either way.
      const double frac = f[k] - std::floor(f[k]);
      if (u[k] != std::round(f[k]) && std::abs(frac - 0.5) > 1e-3) ++mismatched;
    }
    const double mean = sum / static_cast<double>(f.size());
    std::printf("channel %d: mean 16-bit minus float %.4f counts\n", w, mean);
    EXPECT_LT(std::abs(mean), 0.05);
    EXPECT_EQ(mismatched, 0);
  }
}

}  // namespace
