// Calibration slides of identical beads under flat illumination, the most common calibration
// target: every channel's map entry must pair nearly every bead of the field and never two
// different landmarks. Such slides can lose most of the grid (when the first picks latch on a
// sub-lattice of the beads' sub-pixel phase) and, on grids over part of the field, pair noise.
#include <gtest/gtest.h>

#include <string>

#include "program_run.h"
#include "sample_gen.h"
#include "temp_file.h"

namespace {

constexpr int kSize = 512;
constexpr int kWaves = 3;

class LandmarkSweep : public ::testing::TestWithParam<sample::SweepCase> {};

TEST_P(LandmarkSweep, WholeGridPairedAndNoPairOffTheGrid) {
  const sample::SweepCase& c = GetParam();
  testsupport::TempDir dir;
  const std::string image = dir.path() + "/slide.zq", map = dir.path() + "/slide.map";
  const std::vector<sample::Bead> beads = sample::slideBeads(c.slide);
  const std::vector<sample::ChannelWarp> warps = sample::defaultWarps(kWaves, kSize, c.warp);
  ASSERT_EQ(sample::writeBeadStack(image, sample::sweepSetup(c, kWaves, 11), beads, warps), 0);

  const testsupport::RunResult r = testsupport::runProgram(
      {testsupport::builtProgram("corvane-calibrate"), image, map, "-channel", "0"});
  ASSERT_TRUE(r.exitStatus == 0 || r.exitStatus == 100 || r.exitStatus == 101)
      << r.exitStatus << "\n" << r.out << r.err;

  std::vector<sample::SlideScore> scores;
  ASSERT_TRUE(sample::scoreSlideMap(beads, warps, kSize, map, scores));
  EXPECT_EQ(sample::mapFolds(map), "");
  ASSERT_EQ(scores.size(), static_cast<size_t>(kWaves - 1));
  for (const sample::SlideScore& s : scores) {
    SCOPED_TRACE(s.wavelength);
    ASSERT_GT(s.beads, 50);
    ASSERT_LE(s.beads, 400);  // the sweep's slides are small by design
    EXPECT_GE(s.found, 0.95 * s.beads) << s.pairs << " pairs";
    EXPECT_EQ(s.wrong, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Slides, LandmarkSweep, ::testing::ValuesIn(sample::sweepCases(kSize)),
                         [](const ::testing::TestParamInfo<sample::SweepCase>& info) {
                           return info.param.name;
                         });

}  // namespace
