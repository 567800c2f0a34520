#pragma once
// Small inputs that both programs accept, for the tests that run each program on its own input.
#include <gtest/gtest.h>

#include <string>

#include "align_fixture.h"
#include "calib_image.h"
#include "map_file.h"

namespace appsupport {

// In dir: in.zq, a two-channel stack of 3 Z planes of 48 x 48 pixels, with its map map.txt; and
// cal.zq, a calibration image of a bead grid in two channels.
inline void writeInputs(const std::string& dir) {
  const alignsupport::StackSetup stack = alignsupport::squareStack(48, 3, {528.0, 612.0});
  ASSERT_TRUE(alignsupport::writeStack(dir + "/in.zq", stack, [](int z, int w, int, int r, int c) {
    return static_cast<float>(100 + 7 * r + 3 * c + 11 * z + 5 * w);
  }));
  ASSERT_EQ(savemap((dir + "/map.txt").c_str(), alignsupport::gridFieldMap(48, 0.0)), 1);
  sample::CalibImageSetup cal = sample::smallCalibSetup();
  for (double w : {525.0, 600.0}) cal.channels.push_back({w, 1.0, 0.4, -0.3});
  ASSERT_TRUE(sample::writeCalibImage(dir + "/cal.zq", cal));
}

}  // namespace appsupport
