// corvane-calibrate end to end: a three-channel calibration image with known per-channel shifts
// and magnification, written with the project's image library, run through the program.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <regex>
#include <string>
#include <thread>

#include "calib_image.h"
#include "common.h"
#include "locate4c.h"
#include "map_file.h"
#include "program_run.h"
#include "temp_file.h"
#include "zq_stack_writer.h"

using sample::CalibChannel;
using sample::CalibImageSetup;
using sample::CalibImageTruth;
using testsupport::RunResult;

namespace {

const std::string kProgram = testsupport::builtProgram("corvane-calibrate");

// The channel position of a reference landmark under the known distortion.
void distort(const CalibChannel& ch, int size, double x, double y, double& cx, double& cy) {
  const double c = (size - 1) / 2.0;
  cx = ch.scale * (x - c) + c + ch.shiftRow;
  cy = ch.scale * (y - c) + c + ch.shiftCol;
}

// The updates a run wrote to its status file, one entry each; a FIFO hands over every update.
std::vector<std::string> splitUpdates(const std::string& all) {
  // Updates arrive glued together; each starts with its "NN.NN\n" percentage line.
  const std::regex start(R"(\d+\.\d\d\n)");
  std::vector<size_t> at;
  for (auto it = std::sregex_iterator(all.begin(), all.end(), start); it != std::sregex_iterator();
       ++it)
    at.push_back(static_cast<size_t>(it->position()));
  std::vector<std::string> updates;
  for (size_t k = 0; k < at.size(); ++k)
    updates.push_back(all.substr(at[k], (k + 1 < at.size() ? at[k + 1] : all.size()) - at[k]));
  return updates;
}

class CalibrateEndToEnd : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new testsupport::TempDir();
    image_ = dir_->path() + "/cal.zq";
    truth_ = new CalibImageTruth();
    ASSERT_TRUE(sample::writeCalibImage(image_, sample::threeChannelCalibSetup(), truth_));
  }
  static void TearDownTestSuite() {
    delete truth_;
    delete dir_;
  }
  static testsupport::TempDir* dir_;
  static std::string image_;
  static CalibImageTruth* truth_;
};

testsupport::TempDir* CalibrateEndToEnd::dir_ = nullptr;
std::string CalibrateEndToEnd::image_;
CalibImageTruth* CalibrateEndToEnd::truth_ = nullptr;

// The result the driver must report: the last location that skipped its filter decides.
int predictedResult(const CalibImageTruth& truth) {
  int expected = 0;
  for (int w : {0, 2}) {
    std::vector<PeakInfo> ref, ch;
    if (locate4c(truth.focusPlanes[1], 0, ref) == 0) expected = 100;
    if (locate4c(truth.focusPlanes[static_cast<size_t>(w)], 0, ch) == 0) expected = 101;
  }
  return expected;
}

// Clean grids: every plane shows a perfect pattern, so no location applies its filter and the
// last one, on a channel plane, makes the result 101.
TEST_F(CalibrateEndToEnd, MapStatusSequenceAndExitStatus) {
  const CalibImageSetup setup = sample::threeChannelCalibSetup();
  const int expected = predictedResult(*truth_);
  EXPECT_EQ(expected, 101);

  const std::string map = dir_->path() + "/map.txt";
  const std::string status = dir_->path() + "/status.fifo";
  testsupport::FifoCapture fifo(status);
  const RunResult r =
      testsupport::runProgram({kProgram, image_, map, "-channel", "1", "-statusFile", status});
  const std::vector<std::string> updates = splitUpdates(fifo.finish());
  ASSERT_EQ(r.exitStatus, expected) << r.out << r.err;
  EXPECT_NE(r.out.find("Calibration Started\nZq Input file Opened\nUsing Channel: 600 (1)\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("Calibration Completed\n\n"), std::string::npos);

  const std::vector<std::string> want = {"0.00\nCalibration Started",
                                         "10.00\nChannel : 525 Processing Channels",
                                         "20.00\nChannel : 525 Locate Reference Peaks",
                                         "31.00\nChannel : 525 Locate Warped Peaks",
                                         "41.00\nChannel : 525 Matching Peaks",
                                         "52.00\nChannel : 680 Processing Channels",
                                         "63.00\nChannel : 680 Locate Reference Peaks",
                                         "73.00\nChannel : 680 Locate Warped Peaks",
                                         "84.00\nChannel : 680 Matching Peaks",
                                         "100.00\nCalibration Completed"};
  EXPECT_EQ(updates, want);

  DataMap dm;
  ASSERT_EQ(loadmap(map.c_str(), dm), 1);
  EXPECT_EQ(dm.ref_channel, 600);
  EXPECT_EQ(dm.mapSize, 256);
  EXPECT_EQ(dm.mapPixelSize, 65);
  ASSERT_EQ(dm.channels, (std::vector<int>{525, 680}));
  ASSERT_EQ(dm.maps.size(), 2u);
  for (int k = 0; k < 2; ++k) {
    SCOPED_TRACE(dm.channels[static_cast<size_t>(k)]);
    const CalibChannel& ch = setup.channels[k == 0 ? 0u : 2u];
    const WarpCorrection& wc = dm.maps[static_cast<size_t>(k)];
    const Eigen::Index n = wc.refPoints.cols();
    // Nearly every bead of the grid is paired.
    EXPECT_GT(n, static_cast<Eigen::Index>(truth_->beads[1].size() * 9 / 10));
    std::vector<double> errors;
    for (Eigen::Index p = 0; p < n; ++p) {
      double cx, cy;
      distort(ch, 256, wc.refPoints(0, p), wc.refPoints(1, p), cx, cy);
      errors.push_back(std::hypot(cx - wc.warpedPoints(0, p), cy - wc.warpedPoints(1, p)));
    }
    std::nth_element(errors.begin(), errors.begin() + n / 2, errors.end());
    EXPECT_LT(errors[static_cast<size_t>(n / 2)], 0.05);
  }
}

// Bright spots off the grid, picked among the beads: no perfect pattern, every filter runs and
// drops the spots, the result is 0 and the pairs still follow the distortion.
TEST_F(CalibrateEndToEnd, FilteredLocationsExitZero) {
  CalibImageSetup setup = sample::threeChannelCalibSetup();
  setup.spots = {{61.3, 72.8}, {150.6, 140.2}, {201.1, 48.4}};
  CalibImageTruth truth;
  const std::string image = dir_->path() + "/spots.zq";
  ASSERT_TRUE(sample::writeCalibImage(image, setup, &truth));
  EXPECT_EQ(predictedResult(truth), 0);
  const std::string map = dir_->path() + "/spots.txt";
  const RunResult r = testsupport::runProgram({kProgram, image, map, "-channel", "1"});
  EXPECT_EQ(r.exitStatus, 0) << r.out;
  DataMap dm;
  ASSERT_EQ(loadmap(map.c_str(), dm), 1);
  ASSERT_EQ(dm.maps.size(), 2u);
  for (int k = 0; k < 2; ++k) {
    const CalibChannel& ch = setup.channels[k == 0 ? 0u : 2u];
    const WarpCorrection& wc = dm.maps[static_cast<size_t>(k)];
    EXPECT_GT(wc.refPoints.cols(), static_cast<Eigen::Index>(truth.beads[1].size() * 9 / 10));
    for (Eigen::Index p = 0; p < wc.refPoints.cols(); ++p) {
      double cx, cy;
      distort(ch, 256, wc.refPoints(0, p), wc.refPoints(1, p), cx, cy);
      EXPECT_LT(std::hypot(cx - wc.warpedPoints(0, p), cy - wc.warpedPoints(1, p)), 0.3);
      for (const auto& s : setup.spots)
        EXPECT_GT(std::hypot(s.row - wc.refPoints(0, p), s.col - wc.refPoints(1, p)), 2.0);
    }
  }
}

// An empty map argument asks for the default name next to the input.
TEST_F(CalibrateEndToEnd, DefaultMapName) {
  const std::string expectedMap = dir_->path() + "/cal._600_ref_dewarp.txt";
  const RunResult r = testsupport::runProgram({kProgram, image_, "", "-channel", "1"});
  ASSERT_NE(r.exitStatus, 1) << r.out;
  struct stat st;
  EXPECT_EQ(stat(expectedMap.c_str(), &st), 0);
  std::remove(expectedMap.c_str());
}

// A channel whose landmarks cannot determine an affine fit (too few, or all on one line) would
// leave its map entry unusable and the channel silently uncorrected: the calibration fails with
// a message and a status of its own and writes no map.
TEST(CalibrateTooFewPairs, FailsAndWritesNoMap) {
  struct Case {
    const char* name;
    std::vector<sample::Bead> channelBeads;
  };
  const std::regex message("Channel 550: only [0-9]+ (beads? found in it|landmark pairs)");
  const int size = 128;
  const std::vector<sample::Bead> all =
      sample::beadsInside(sample::slideBeads(sample::calibSlide(size, 20, 1.5)), size, 8);
  std::vector<sample::Bead> row;
  for (const sample::Bead& b : all)
    if (std::fabs(b.p.y - all[8].p.y) < 1.0) row.push_back(b);
  const Case cases[] = {
      {"two beads", {all[3], all[20]}},
      {"one row of beads", row},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::TempDir dir;
    const std::string image = dir.path() + "/cal.zq", map = dir.path() + "/map.txt",
                      status = dir.path() + "/status.txt";
    testsupport::ZqStackLayout layout;
    layout.nx = layout.ny = size;
    layout.nw = 2;
    layout.wavelengths = {500, 550};
    ASSERT_EQ(testsupport::writeZqStack(image, layout,
                                        [&](int, int w, int, std::vector<float>& plane) {
                                          const math::MatrixD P = sample::beadPlane(
                                              w == 0 ? all : c.channelBeads, size, 1.2, 100, 2);
                                          for (size_t k = 0; k < plane.size(); ++k)
                                            plane[k] = static_cast<float>(P.data()[k]);
                                        }),
              0);
    const RunResult r =
        testsupport::runProgram({kProgram, image, map, "-channel", "0", "-statusFile", status});
    EXPECT_EQ(r.exitStatus, 1) << r.out;
    EXPECT_TRUE(std::regex_search(r.out, message)) << r.out;
    EXPECT_EQ(r.out.find("Calibration Completed"), std::string::npos) << r.out;
    EXPECT_TRUE(std::regex_search(testsupport::readFileBytes(status), message));
    struct stat st;
    EXPECT_NE(stat(map.c_str(), &st), 0);
  }
}

}  // namespace
