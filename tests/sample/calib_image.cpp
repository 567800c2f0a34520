/*
 * Builds the calibration test inputs with the slide renderer: calibSlide turns a (row, column)
 * grid description into a GridSlide, beadPlane renders one plane as a double matrix, and
 * writeCalibImage writes a float stack of several planes and channels. writeCalibImage keeps the
 * grid beads inside the margin and varies their brightness. The writer's callback then renders
 * each plane through that channel's warp. When truth is requested, it also records each channel's
 * warped bead positions and its in-focus plane, read from the same float buffer that is written.
 * One random generator serves every rendered plane, so the noise a plane gets depends on the order
 * in which the writer asks for planes.
 */
#include "calib_image.h"

#include <Eigen/Dense>
#include <cmath>
#include <limits>
#include <random>

#include "slide_variants.h"
#include "zq_stack_writer.h"

namespace sample {

namespace {

constexpr int kFloatPixels = 2;

// A plane in file order (x fastest) as the pipeline holds it: row y, column x.
math::MatrixD asMatrix(const std::vector<float>& plane, int nx, int ny) {
  using RowMajorF = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
  // The row-major map makes element (y, x) equal to plane[y * nx + x]; with nx = 4, element (1, 2)
  // is plane[6].
  return Eigen::Map<const RowMajorF>(plane.data(), ny, nx).cast<double>();
}

}  // namespace

GridSlide calibSlide(int size, double spacing, double angleDeg, double originRow,
                     double originCol) {
  GridSlide s;
  s.size = size;
  s.spacing = spacing;
  // Turning the grid by angleDeg from rows towards columns turns it from x away from y.
  s.angleDeg = -angleDeg;
  // The origin is measured from the corner and becomes an offset from the field centre (size - 1)
  // / 2: for size 96 and originCol 11.6, offsetX = 11.6 - 47.5 = -35.9.
  s.offsetX = originCol - 0.5 * (size - 1);
  s.offsetY = originRow - 0.5 * (size - 1);
  // A bead of width 1.2 peaks near 900 counts, hundreds of noise deviations above the background.
  s.photons = 9000;
  return s;
}

math::MatrixD beadPlane(const std::vector<Bead>& beads, int size, double sigma, double background,
                        double noise, uint32_t seed) {
  StackSetup s;
  s.size = size;
  s.numZ = 1;
  s.numW = 1;
  s.sigma = sigma;
  s.background = background;
  s.readNoise = noise;
  s.seed = seed;
  // The generator is passed only when noise > 0, so a noiseless plane does not depend on seed.
  std::mt19937_64 rng(seed);
  std::vector<float> plane;
  renderPlane(plane, s, beads, ChannelWarp(), 0, noise > 0 ? &rng : nullptr);
  return asMatrix(plane, size, size);
}

// The bounds are inclusive: for size 96 and margin 8, a bead is kept when both coordinates lie in
// [8, 87].
std::vector<Bead> beadsInside(const std::vector<Bead>& beads, int size, double margin) {
  std::vector<Bead> out;
  for (const Bead& b : beads)
    if (b.p.x >= margin && b.p.y >= margin && b.p.x <= size - 1 - margin &&
        b.p.y <= size - 1 - margin)
      out.push_back(b);
  return out;
}

// An empty list gives infinity.
double nearestBeadDistance(const std::vector<Bead>& beads, Vec2 p) {
  double best = std::numeric_limits<double>::infinity();
  for (const Bead& b : beads) best = std::min(best, std::hypot(b.p.x - p.x, b.p.y - p.y));
  return best;
}

CalibImageSetup smallCalibSetup() {
  CalibImageSetup setup;
  // The default origin (10.3, 11.6) applies.
  setup.slide = calibSlide(96, 16, 2);  // noise, margin and planes as the set-up's defaults
  return setup;
}

CalibImageSetup threeChannelCalibSetup() {
  CalibImageSetup setup;
  setup.slide = calibSlide(256, 20, 1.5);
  setup.noise = 3;
  setup.seed = 4;
  setup.margin = 10;
  setup.numZ = 5;
  setup.channels = {{525, 1.002, 1.3, -0.8}, {600}, {680, 0.998, -2.1, 0.6}};
  return setup;
}

ChannelWarp channelWarp(const CalibChannel& ch, int size) {
  ChannelWarp w;
  w.cx = w.cy = 0.5 * (size - 1);
  w.a11 = w.a22 = ch.scale;
  // Column shifts move x and row shifts move y, since a Bead's p is (column, row).
  w.tx = ch.shiftCol;
  w.ty = ch.shiftRow;
  return w;
}

bool writeCalibImage(const std::string& path, const CalibImageSetup& setup,
                     CalibImageTruth* truth) {
  const int size = setup.slide.size;
  // A count of 0 falls back to the slide's size.
  const int nx = setup.numCols > 0 ? setup.numCols : size;
  const int ny = setup.numRows > 0 ? setup.numRows : size;
  StackSetup stack;
  stack.size = size;
  stack.numZ = setup.numZ;
  stack.numW = static_cast<int>(setup.channels.size());
  stack.pixelSize = setup.pixelSize;
  stack.sigma = setup.sigma;
  stack.background = setup.background;
  stack.readNoise = setup.noise;
  stack.seed = setup.seed;
  stack.pixelType = kFloatPixels;
  testsupport::ZqStackLayout layout = layoutOf(stack);
  layout.nx = nx;
  layout.ny = ny;
  layout.pixelSizeZ = 0.2;
  layout.wavesOutermost = true;
  // Channel order in the file follows setup.channels, which is how fill finds a plane's channel
  // from its index w.
  layout.wavelengths.clear();
  for (const CalibChannel& ch : setup.channels) layout.wavelengths.push_back(ch.wavelength);
  // Real beads differ in brightness; equal peaks would order the picks by sub-pixel phase.
  std::vector<Bead> beads = roughenSlide(beadsInside(slideBeads(setup.slide), size, setup.margin),
                                         0, 0, setup.spread, setup.seed);
  // Truth is taken before spots are added, so it lists only grid beads; margin 0 drops beads that
  // a channel's warp moves out of the field.
  if (truth) {
    for (const CalibChannel& ch : setup.channels) {
      std::vector<Bead> shown;
      const ChannelWarp warp = channelWarp(ch, size);
      for (const Bead& b : beads) shown.push_back({warp.apply(b.p), b.photons});
      truth->beads.push_back(beadsInside(shown, size, 0));
    }
  }
  for (const Spot& s : setup.spots) beads.push_back({{s.col, s.row}, setup.slide.photons});
  std::mt19937_64 rng(setup.seed);
  // The middle plane, e.g. 3 planes give z = 1 and 5 planes give z = 2.
  const int focus = setup.numZ / 2;
  const auto fill = [&](int z, int w, int, std::vector<float>& plane) {
    const CalibChannel& ch = setup.channels[static_cast<std::size_t>(w)];
    if (ch.blank) {
      plane.assign(plane.size(), 50.0f);
    } else if (nx != ny) {
      // A non-square file only has to be refused: a ramp will do.
      for (std::size_t k = 0; k < plane.size(); ++k) plane[k] = static_cast<float>(100 + k % 97);
    } else {
      renderPlane(plane, stack, beads, channelWarp(ch, size), z, setup.noise > 0 ? &rng : nullptr);
    }
    // This is recorded after the float buffer is filled, so the truth matches the file's
    // precision; planes are appended in call order.
    if (truth && z == focus) truth->focusPlanes.push_back(asMatrix(plane, nx, ny));
  };
  // The writer returns 0 on success.
  return testsupport::writeZqStack(path, layout, fill) == 0;
}

}  // namespace sample
