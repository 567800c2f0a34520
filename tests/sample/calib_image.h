#pragma once
// Calibration images for the calibration tests, drawn with the slide renderer: a bead grid seen in
// channels of chosen wavelengths, each magnified and displaced about the field's centre, written
// with the project's image library; and single planes of beads for the landmark tests.
#include <cstdint>
#include <string>
#include <vector>

#include "mathtypes.h"
#include "sample_gen.h"

namespace sample {

// Positions here are the pipeline's (row, column) where named so; a Bead's p is the renderer's
// (x, y) = (column, row).

// A slide of beads peaking near 900 counts at width 1.2 on a grid of the given spacing through
// (originRow, originCol), turned by angleDeg from the rows towards the columns, over the whole
// field.
GridSlide calibSlide(int size, double spacing, double angleDeg, double originRow = 10.3,
                     double originCol = 11.6);

// A plane of `size` x `size` as the pipeline holds it (element (row, column)) showing
// `beads` of width `sigma` on `background`, with Gaussian read noise of deviation `noise` drawn
// from `seed` (none when noise is 0).
math::MatrixD beadPlane(const std::vector<Bead>& beads, int size, double sigma, double background,
                        double noise = 0, uint32_t seed = 1);

// The beads that lie at least `margin` pixels inside a field of side `size`.
std::vector<Bead> beadsInside(const std::vector<Bead>& beads, int size, double margin);

// Distance from p to the nearest of `beads`.
double nearestBeadDistance(const std::vector<Bead>& beads, Vec2 p);

struct Spot {
  double row, col;
};

struct CalibChannel {
  double wavelength;
  double scale = 1.0;  // about the field's centre
  double shiftRow = 0.0;
  double shiftCol = 0.0;
  bool blank = false;  // every plane holds one constant value
};

struct CalibImageSetup {
  GridSlide slide;  // field size, grid spacing, turn and phase, bead flux
  double sigma = 1.2;
  double background = 100;
  double noise = 2;     // Gaussian read noise
  double spread = 0.3;  // bead brightness varies by up to this share from bead to bead
  double margin = 8;    // the slide's grid ends this far inside the field
  uint32_t seed = 1;
  std::vector<CalibChannel> channels;
  int numZ = 3;              // the middle plane is in focus
  double pixelSize = 0.065;  // stored as given (also 0 or NaN)
  std::vector<Spot> spots;   // bright spots off the grid, on the slide
  int numCols = 0;           // 0: slide.size (set both to write a non-square file)
  int numRows = 0;
};

// The in-focus plane of each channel, as the file stores it (float precision), and where each
// channel shows the slide's beads.
struct CalibImageTruth {
  std::vector<math::MatrixD> focusPlanes;
  std::vector<std::vector<Bead>> beads;
};

// A small image: three planes of 96 x 96, beads 16 apart on a grid turned by 2 degrees,
// background 100, noise 2. No channels: the caller adds them.
CalibImageSetup smallCalibSetup();

// The end-to-end image: five planes of 256 x 256, beads 20 apart on a grid turned by 1.5 degrees,
// background 100, noise 3 (seed 4), the grid ending 10 pixels inside the field; channels 525
// (magnified 1.002 about the centre, shifted by 1.3, -0.8), 600 (as the slide) and 680 (0.998,
// shifted by -2.1, 0.6).
CalibImageSetup threeChannelCalibSetup();

// The channel's map of the slide.
ChannelWarp channelWarp(const CalibChannel& ch, int size);

// Writes the file (float pixels). Returns false after a message on failure.
bool writeCalibImage(const std::string& path, const CalibImageSetup& setup,
                     CalibImageTruth* truth = nullptr);

}  // namespace sample
