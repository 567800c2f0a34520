#pragma once
// Pixels that no landmark's light can make: single bright ones (hot pixels, cosmic-ray hits) and
// dark ones that read no light (dead pixels, dead camera columns), found in a plane and kept out
// of the landmark location and fit.
#include <cstddef>
#include <vector>

#include "mathtypes.h"

// The background of a plane that is mostly background: its median, and the deviation of its pixel
// noise, from an even sample of some 65536 of its pixels (all of a smaller plane). The noise is
// judged from the differences of horizontally neighbouring pixels, which uneven illumination
// (vignetting, stray light) leaves alone while it spreads the plane's values far wider than the
// noise does.
struct PlaneBackground {
  double level = 0.0;
  double noise = 0.0;
};
PlaneBackground planeBackground(const math::MatrixD& plane);

// The smooth background of a plane: the medians of square blocks of it, interpolated bilinearly
// between the blocks' centres (and extended linearly beyond the outer ones), so that a landmark
// is judged against the background around it under vignetting or a stray-light ramp. Landmarks
// cover a small share of every block and do not move its median far.
// With a quantile below one half, the level is that quantile of the blocks instead: a level that
// the background's darker pixels reach too where landmarks stand so close that they raise the
// median. NaN pixels are left out.
class BackgroundLevel {
 public:
  explicit BackgroundLevel(const math::MatrixD& plane, double quantile = 0.5);
  double at(Eigen::Index row, Eigen::Index col) const;
  // The lowest and the highest level anywhere in the plane: the interpolation is bilinear between
  // the lines through the blocks' centres, so its extremes lie where those lines and the plane's
  // edges cross.
  double lowest() const;
  double highest() const;

 private:
  template <typename Better>
  double extreme(Better better) const;
  double centre(int block, Eigen::Index size) const;
  // The block and the interpolation weight of the next one along an axis of `blocks` blocks.
  void locate(double pos, int blocks, Eigen::Index size, int& block, double& weight) const;
  int side_ = 1;
  int rows_ = 0, cols_ = 0;  // blocks
  Eigen::Index planeRows_ = 0, planeCols_ = 0;
  std::vector<double> median_;
  // locate() of every row and every column of the plane.
  struct Place {
    int block = 0;
    double weight = 0.0;
  };
  std::vector<Place> rowAt_, colAt_;
};

// The pixels of a plane that read no light: flags (row-major, one per pixel; empty when there are
// none), how many, how many whole columns among them, and the background's noise they were judged
// by.
struct DeadPixels {
  std::vector<unsigned char> flags;
  std::size_t count = 0;
  std::size_t columns = 0;
  double noise = 0.0;
};

// A column is dead when nearly all its pixels (kStuckColumnShare) read one value, no higher than
// the median of the nearest column on either side that is not stuck at that value or lower, which
// reads that value in fewer than half its pixels: light and noise never leave a column of a camera
// at one value (a plane without noise reads one value in most pixels of every column, and a
// column below the others is dead there too). A pixel is dead when it reads kDeadMargin
// deviations of the background's noise less than the darker part of the background around it (a
// low quantile of blocks, dead columns left out), or when it reads less than that level and stays
// that margin under kDeadShare times the mean height of the two opposite neighbours in every
// direction: a pixel inside a landmark on a background near 0. A bead's edge, a saddle between
// two landmarks and the background between beads each have a direction in which their neighbours
// are darker, and the pits amid a lattice of landmarks hold their light. Neighbours found dead are
// left out of the means, which are judged again for them. The noise is judged on the darker half
// of the background, between the landmarks' slopes.
DeadPixels findDeadPixels(const math::MatrixD& plane);

// A plane with its isolated and dead pixels replaced by the light around them, the flags of
// those pixels (row-major, one per pixel; empty when there are none), how many of each, and the
// ratio the isolated ones were judged by.
struct CleanedPlane {
  math::MatrixD plane;
  std::vector<unsigned char> isolated;
  std::size_t count = 0;
  std::size_t dead = 0;
  std::size_t deadColumns = 0;
  double ratio = 0.0;
};

// Dead pixels (findDeadPixels) are replaced first by the median of the live pixels of their 3 x 3
// neighbourhood (5 x 5 where none is live). On that plane a pixel is isolated when its height
// above the local background exceeds `ratio` times the height of its second brightest neighbour,
// plus kIsolatedMargin noise deviations, and is replaced by the median of its 3 x 3
// neighbourhood. The ratio is twice what the plane's own peaks reach (their 90th percentile),
// within kIsolatedRatioMin and kIsolatedRatioMax. A plane without such pixels comes back
// unchanged.
CleanedPlane removeIsolatedPixels(const math::MatrixD& plane);

// A landmark imaged with a Gaussian of width sigma and integrated over pixels: no pixel of it
// stands higher above the background than 4.3 times its second brightest neighbour for sigma 0.5
// pixels (a bead under-sampled by binning), 5.5 for sigma 0.45, 1.6 for sigma 1 and 1.2 for 1.5.
// One optics images every landmark of a plane alike, so the plane's peaks tell what its beads
// reach: beads of sigma 1.5 give a ratio of 2.5, by which a hot pixel is found once it stands
// some 2 times higher than the peak of the bead beside it; beads of sigma 0.45 and more keep all
// their pixels under the largest ratio, 6, which a plane of too few peaks to tell also gets.
constexpr double kIsolatedRatioMin = 2.5;
constexpr double kIsolatedRatioMax = 6.0;
constexpr double kIsolatedRatioFactor = 2.0;
// Peaks needed to judge the plane's sharpness.
constexpr std::size_t kIsolatedRatioSample = 16;
// Noise deviations a pixel must stand out by: a background pixel of a megapixel plane reaches 5 by
// chance.
constexpr double kIsolatedMargin = 8.0;
// A cosmic-ray track of up to this many pixels side by side is found whole, and so is a cluster of
// dead pixels.
constexpr int kIsolatedRounds = 4;

// Deviations of the background's noise a dead pixel reads below the darker part of the
// background, or below the share of its neighbours' light: noise reaches 5 among a megapixel.
constexpr double kDeadMargin = 6.0;
// The least noise a plane is judged to have, as a share of its background level.
constexpr double kLeastNoiseShare = 1e-3;
// The darker part of the background is the darkest tenth of each block: dead pixels of some
// per cent of a camera stay below it, and landmarks standing close leave a tenth of a block to the
// background between them.
constexpr double kDeadLowQuantile = 0.1;
// Inside a landmark a pixel reads less than this share of the mean of its two opposite
// neighbours in every direction only when dead or in a pit amid close landmarks, which holds their
// light; noise takes a background pixel that far below its neighbours only from far below the
// background.
constexpr double kDeadShare = 0.4;
// Share of a dead column's pixels at its one value, and the share of a live neighbour's pixels
// that may read it (a dark, quantised background reads one value in most pixels of every
// column).
constexpr double kStuckColumnShare = 0.9;
constexpr double kStuckNeighbourShare = 0.5;
// Rows of a column looked at first, and the share of them that must read one value before the
// column is looked at whole.
constexpr int kStuckColumnSample = 17;
constexpr double kStuckColumnGate = 8.0 / 17.0;
// The nearest live column is looked for this far to each side.
constexpr int kStuckNeighbourReach = 3;
