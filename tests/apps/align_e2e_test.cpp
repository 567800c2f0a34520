// Calibrate, align, calibrate again: after corvane-align, the channels of the calibration image
// must land on the reference channel.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "calib_image.h"
#include "common.h"
#include "map_file.h"
#include "program_run.h"
#include "temp_file.h"

using testsupport::builtProgram;
using testsupport::runProgram;
using testsupport::RunResult;

TEST(AlignEndToEnd, CalibratingTheAlignedImageFindsNoMisregistration) {
  testsupport::TempDir d;
  // Reference 600; the others magnified about the centre and shifted by up to two pixels.
  const sample::CalibImageSetup setup = sample::threeChannelCalibSetup();
  const std::string cal = d.path() + "/cal.zq", map = d.path() + "/map.txt",
                    aligned = d.path() + "/aligned.zq", map2 = d.path() + "/map2.txt";
  ASSERT_TRUE(sample::writeCalibImage(cal, setup));

  // 100 and 101 only say a grid filter was skipped on a perfect grid; the map is written.
  auto calibrated = [](const RunResult& r) {
    return r.exitStatus == 0 || r.exitStatus == 100 || r.exitStatus == 101;
  };
  const RunResult c1 = runProgram({builtProgram("corvane-calibrate"), cal, map, "-channel", "1"});
  ASSERT_TRUE(calibrated(c1)) << c1.exitStatus << c1.out << c1.err;

  const RunResult a = runProgram({builtProgram("corvane-align"), cal, map, aligned});
  ASSERT_EQ(a.exitStatus, 0) << a.out << a.err;

  const RunResult c2 =
      runProgram({builtProgram("corvane-calibrate"), aligned, map2, "-channel", "1"});
  ASSERT_TRUE(calibrated(c2)) << c2.exitStatus << c2.out << c2.err;

  DataMap before, after;
  ASSERT_EQ(loadmap(map.c_str(), before), 1);
  ASSERT_EQ(loadmap(map2.c_str(), after), 1);
  ASSERT_EQ(after.ref_channel, 600);
  ASSERT_EQ(after.channels, (std::vector<int>{525, 680}));
  for (size_t k = 0; k < 2; ++k) {
    SCOPED_TRACE(after.channels[k]);
    const WarpCorrection& b = before.maps[k];
    const WarpCorrection& e = after.maps[k];
    // Before: the misregistration the image was made with (up to about 2 px).
    double worstBefore = 0;
    for (Eigen::Index p = 0; p < b.refPoints.cols(); ++p)
      worstBefore = std::max(worstBefore, (b.refPoints.col(p) - b.warpedPoints.col(p)).norm());
    EXPECT_GT(worstBefore, 1.0);
    // After: every interior pair within 0.2 px of its reference.
    int interior = 0;
    for (Eigen::Index p = 0; p < e.refPoints.cols(); ++p) {
      const double r = e.refPoints(0, p), c = e.refPoints(1, p);
      if (r < 20 || c < 20 || r > 235 || c > 235) continue;
      ++interior;
      EXPECT_LT((e.refPoints.col(p) - e.warpedPoints.col(p)).norm(), 0.2)
          << "pair at " << r << ", " << c;
    }
    EXPECT_GT(interior, 80);
  }
}
