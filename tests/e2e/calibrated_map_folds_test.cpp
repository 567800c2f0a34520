// Maps that corvane-calibrate writes are aligned, never refused as folding the warp: run-sample's
// and the benchmark's slide (plain and with Poisson noise), two cameras, random beads (whose hull
// is lined with thin triangles), dense random beads, noisy grids, a grid over part of the field and
// one with beads missing and moved. A fold check that took the noise between close beads or the
// thin triangles along the hull for a fold would refuse the calibration's own map.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "program_run.h"
#include "sample_gen.h"
#include "temp_file.h"

namespace {

struct CalibratedSlide {
  const char* name;
  std::vector<std::string> slide;  // corvane_sample's command and options, without the file
};

const CalibratedSlide kSlides[] = {
    {"run_sample_and_benchmark",
     {"calib", "--size", "1024", "--grid", "19", "--waves", "4", "--beads", "2000", "--uniform",
      "--z", "9"}},
    {"run_sample_noisy",
     {"calib", "--size", "1024", "--grid", "19", "--waves", "4", "--beads", "2000", "--uniform",
      "--z", "9", "--noise"}},
    {"two_cameras_turned_magnified",
     {"slide", "--size", "512", "--spacing", "30", "--angle", "0.7", "--extent", "400", "--noise",
      "--z", "3", "--waves", "2", "--shift", "30", "4", "--turn", "1", "--mag", "0.015"}},
    {"random_beads",
     {"slide", "--size", "512", "--random", "150", "--spacing", "24", "--noise", "--z", "3",
      "--waves", "3"}},
    {"dense_random_beads_read_noise",
     {"slide", "--size", "512", "--random", "500", "--spacing", "15", "--read-noise", "8", "--z",
      "3", "--waves", "2"}},
    {"dense_grid_read_noise",
     {"slide", "--size", "512", "--spacing", "14", "--angle", "1.3", "--read-noise", "12", "--z",
      "3", "--waves", "3"}},
    {"grid_over_part_of_the_field",
     {"slide", "--size", "512", "--spacing", "20", "--extent", "300", "--noise", "--z", "3"}},
    {"beads_missing_and_moved",
     {"slide", "--size", "512", "--spacing", "22", "--missing", "0.2", "--jitter", "0.5",
      "--spread", "0.3", "--noise", "--z", "3"}},
};

void PrintTo(const CalibratedSlide& c, std::ostream* os) { *os << c.name; }

class CalibratedMap : public ::testing::TestWithParam<CalibratedSlide> {};

TEST_P(CalibratedMap, AlignedNotRefusedAsFolding) {
  const CalibratedSlide& c = GetParam();
  testsupport::TempDir dir;
  const std::string image = dir.path() + "/slide.zq", map = dir.path() + "/slide.map",
                    aligned = dir.path() + "/aligned.zq", status = dir.path() + "/status.txt";
  std::vector<std::string> make = {testsupport::builtProgram("tests/corvane_sample"), c.slide[0],
                                   image};
  make.insert(make.end(), c.slide.begin() + 1, c.slide.end());
  const testsupport::RunResult g = testsupport::runProgram(make);
  ASSERT_EQ(g.exitStatus, 0) << g.err;

  const testsupport::RunResult cal = testsupport::runProgram(
      {testsupport::builtProgram("corvane-calibrate"), image, map, "-channel", "0"});
  ASSERT_TRUE(cal.exitStatus == 0 || cal.exitStatus == 100 || cal.exitStatus == 101)
      << cal.exitStatus << "\n" << cal.out << cal.err;
  EXPECT_EQ(sample::mapFolds(map), "");

  // The calibration image itself, corrected with its map: the alignment's own admission.
  const testsupport::RunResult al = testsupport::runProgram(
      {testsupport::builtProgram("corvane-align"), image, map, aligned, "-statusFile", status});
  EXPECT_EQ(al.exitStatus, 0) << al.out << al.err;
  EXPECT_EQ(testsupport::readFileBytes(status), "100.00\nAlignment Completed");
}

INSTANTIATE_TEST_SUITE_P(Slides, CalibratedMap, ::testing::ValuesIn(kSlides),
                         [](const ::testing::TestParamInfo<CalibratedSlide>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
