/*
 * Builds synthetic bead calibration stacks and writes them as float image files through
 * writeZqStack. writeCalibImage first lays out, for each channel, the distorted bead grid, the
 * beads actually drawn (grid plus extra spots) and a random brightness for each bead, all from one
 * generator seeded by the grid seed. A fill callback then renders each plane on request, moving
 * and blurring the beads by their distance from the middle plane. With a truth pointer it records
 * each channel's true grid centres and the in-focus plane as the file stores it.
 */
#include "calib_image.h"

#include <cstdio>
#include <cstdlib>
#include <random>

#include "zq_stack_writer.h"

namespace testsupport {

namespace {
// Passed to the writer as the pixel type; the fill buffers hold float samples.
constexpr int kFloatPixels = 2;
}  // namespace

CalibImageSetup smallCalibSetup() {
  CalibImageSetup setup;
  setup.grid.size = 96;
  setup.grid.spacing = 16;
  setup.grid.angleDeg = 2;
  setup.grid.background = 100;
  setup.grid.noise = 2;
  setup.grid.margin = 8;
  setup.numZ = 3;
  return setup;
}

CalibImageSetup threeChannelCalibSetup() {
  CalibImageSetup setup;
  setup.grid.size = 256;
  setup.grid.spacing = 20;
  setup.grid.angleDeg = 1.5;
  setup.grid.background = 100;
  setup.grid.noise = 3;
  setup.grid.seed = 4;
  setup.grid.margin = 10;
  setup.numZ = 5;
  setup.channels = {{525, 1.002, 1.3, -0.8}, {600}, {680, 0.998, -2.1, 0.6}};
  return setup;
}

bool writeCalibImage(const std::string& path, const CalibImageSetup& setup, CalibImageTruth* truth) {
  // A row or column count of zero or less falls back to the grid size, so by default the plane is
  // square.
  const int nx = setup.numCols > 0 ? setup.numCols : setup.grid.size;
  const int ny = setup.numRows > 0 ? setup.numRows : setup.grid.size;
  const int nw = static_cast<int>(setup.channels.size());
  ZqStackLayout layout;
  layout.nx = nx;
  layout.ny = ny;
  layout.nz = setup.numZ;
  layout.nw = nw;
  layout.pixelSize = setup.pixelSize;
  layout.pixelSizeZ = 0.2;
  layout.imageSequence = 0;
  layout.pixelType = kFloatPixels;
  layout.wavesOutermost = true;
  // Each channel's grid, its true bead centres and the drawn beads' brightness.
  std::mt19937 rng(setup.grid.seed);
  // Gains come from one generator channel after channel, so adding or reordering channels changes
  // the brightness of every later channel.
  std::uniform_real_distribution<double> spread(0.7, 1.3);
  std::vector<BeadGridSetup> grids;
  std::vector<std::vector<Bead>> drawn;
  std::vector<std::vector<double>> gains;
  for (const CalibChannel& ch : setup.channels) {
    layout.wavelengths.push_back(ch.wavelength);
    BeadGridSetup g = setup.grid;
    g.scale = ch.scale;
    g.shiftRow = ch.shiftRow;
    g.shiftCol = ch.shiftCol;
    const std::vector<Bead> beads = beadCentres(g);
    std::vector<Bead> d = beads;
    // The extra spots are drawn in every channel but never listed among the true centres.
    d.insert(d.end(), setup.spots.begin(), setup.spots.end());
    // Real beads differ in brightness; equal peaks would order the picks by sub-pixel phase.
    std::vector<double> gain(d.size());
    for (double& v : gain) v = spread(rng);
    if (truth) truth->beads.push_back(beads);
    grids.push_back(g);
    drawn.push_back(std::move(d));
    gains.push_back(std::move(gain));
  }
  // With 5 planes, focus is 2 and planes 0 to 4 lie 2, 1, 0, 1, 2 planes away; with 4 planes,
  // focus is also 2, so plane 0 is farther off than plane 3.
  const int focus = setup.numZ / 2;
  const auto fill = [&](int z, int w, int, std::vector<float>& buffer) {
    const CalibChannel& ch = setup.channels[static_cast<std::size_t>(w)];
    const BeadGridSetup& g = grids[static_cast<std::size_t>(w)];
    const int away = z - focus;
    math::MatrixD plane;
    if (ch.blank) {
      plane = math::MatrixD::Constant(nx, ny, 50.0);
    } else if (nx != ny) {
      // A non-square file only has to be refused: a ramp will do.
      plane.resize(nx, ny);
      for (Eigen::Index k = 0; k < plane.size(); ++k) plane.data()[k] = 100.0 + k % 97;
    } else {
      std::vector<Bead> moved;
      for (const Bead& b : drawn[static_cast<std::size_t>(w)])
        moved.push_back({b.row + setup.driftPerPlane * away, b.col - setup.driftPerPlane * away});
      BeadGridSetup pg = g;
      pg.size = nx;
      // Each channel and plane gets its own noise seed: seed 1, channel 1, plane 2 gives 131 + 19
      // = 150.
      pg.seed = g.seed * 131 + static_cast<std::uint32_t>(w * 17 + z);
      plane = math::MatrixD::Constant(nx, ny, pg.background);
      // One bead at a time so each gets its own brightness.
      BeadGridSetup single = pg;
      // Background and noise are zeroed so the summed single-bead renderings add neither; the
      // plane starts at the background, and noise is added once below.
      single.noise = 0;
      single.background = 0;
      for (std::size_t k = 0; k < moved.size(); ++k) {
        single.amplitude = pg.amplitude * gains[static_cast<std::size_t>(w)][k];
        // The blur is 1.5 one plane off and 3 two planes off with the default, and renderBeads
        // combines it in quadrature with the bead sigma.
        plane += renderBeads(single, {moved[k]}, setup.blurPerPlane * std::abs(away));
      }
      addGaussianNoise(plane, pg.noise, pg.seed);
    }
    for (Eigen::Index k = 0; k < plane.size(); ++k)
      buffer[static_cast<std::size_t>(k)] = static_cast<float>(plane.data()[k]);
    if (truth && z == focus) {
      // The truth plane is read back from the float buffer, so it carries the same rounding as the
      // file.
      math::MatrixD stored(nx, ny);
      for (Eigen::Index k = 0; k < stored.size(); ++k)
        stored.data()[k] = static_cast<double>(buffer[static_cast<std::size_t>(k)]);
      truth->focusPlanes.push_back(stored);
    }
  };
  // The writer's 0 result means success.
  return writeZqStack(path, layout, fill) == 0;
}

}  // namespace testsupport
