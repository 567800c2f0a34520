#pragma once
// Calibration image files for the calibration tests, written with the project's image library.
#include <string>
#include <vector>

#include "calib_synthetic.h"
#include "mathtypes.h"

namespace testsupport {

struct CalibChannel {
  double wavelength;
  double scale = 1.0;  // about the plane centre
  double shiftRow = 0.0;
  double shiftCol = 0.0;
  bool blank = false;  // every plane holds one constant value
};

struct CalibImageSetup {
  BeadGridSetup grid;  // size, spacing, rotation, bead profile, noise
  std::vector<CalibChannel> channels;
  int numZ = 3;                // the middle plane is the sharpest
  double blurPerPlane = 1.5;   // extra bead width per plane away from focus
  double driftPerPlane = 0.7;  // pixels of displacement per plane away from focus
  double pixelSize = 0.065;    // stored as given (also 0 or NaN)
  std::vector<Bead> spots;     // bright off-grid spots added to every channel
  int numCols = 0;             // 0: grid.size (set both to write a non-square file)
  int numRows = 0;
};

// The in-focus plane of each channel, as the file stores it (float precision), and the true bead
// centres of each channel.
struct CalibImageTruth {
  std::vector<math::MatrixD> focusPlanes;
  std::vector<std::vector<Bead>> beads;
};

// A small image: three planes of 96 x 96, beads 16 apart on a grid turned by 2 degrees,
// background 100, noise 2, margin 8. No channels: the caller adds them.
CalibImageSetup smallCalibSetup();

// The end-to-end image: five planes of 256 x 256, beads 20 apart on a grid turned by 1.5 degrees,
// background 100, noise 3 (seed 4), margin 10; channels 525 (magnified 1.002 about the centre,
// shifted by 1.3, -0.8), 600 (as the grid) and 680 (0.998, shifted by -2.1, 0.6).
CalibImageSetup threeChannelCalibSetup();

// Writes the file (float pixels). Returns false after a message on failure.
bool writeCalibImage(const std::string& path, const CalibImageSetup& setup,
                     CalibImageTruth* truth = nullptr);

}  // namespace testsupport
