#pragma once
// Single bright pixels that no landmark's light can make (hot pixels, cosmic-ray hits): found in a
// plane and kept out of the landmark location and fit.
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
class BackgroundLevel {
 public:
  explicit BackgroundLevel(const math::MatrixD& plane);
  double at(Eigen::Index row, Eigen::Index col) const;
  // The lowest level anywhere in the plane: the interpolation is bilinear between the lines
  // through the blocks' centres, so its lowest value lies where those lines and the plane's edges
  // cross.
  double lowest() const;

 private:
  double centre(int block, Eigen::Index size) const;
  // The block and the interpolation weight of the next one along an axis of `blocks` blocks.
  void locate(double pos, int blocks, Eigen::Index size, int& block, double& weight) const;
  int side_ = 1;
  int rows_ = 0, cols_ = 0;  // blocks
  Eigen::Index planeRows_ = 0, planeCols_ = 0;
  std::vector<double> median_;
};

// A plane with its isolated pixels replaced by the median of their 3 x 3 neighbourhood, the flags
// of those pixels (row-major, one per pixel; empty when there are none) and the ratio they were
// judged by.
struct CleanedPlane {
  math::MatrixD plane;
  std::vector<unsigned char> isolated;
  std::size_t count = 0;
  double ratio = 0.0;
};

// A pixel is isolated when its height above the local background exceeds `ratio` times the
// height of its second brightest neighbour, plus kIsolatedMargin noise deviations. The ratio is
// twice what the plane's own peaks reach (their 90th percentile), within kIsolatedRatioMin and
// kIsolatedRatioMax. A plane without such pixels comes back unchanged.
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
// A cosmic-ray track of up to this many pixels side by side is found whole.
constexpr int kIsolatedRounds = 4;
