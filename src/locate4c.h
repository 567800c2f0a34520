#pragma once
// Landmark localisation on one square calibration plane: correlation peak picking (pass 1), a
// Gaussian fit of every peak, and the grid-consistency filter (pass 2).
#include <vector>

#include "common.h"
#include "mathtypes.h"

// Appends the landmarks of `plane` (N x N, N > 0) to `peaks`, which the caller passes empty.
// kind 1 announces the reference plane, kind 2 another channel's plane. Returns 1 when the grid
// filter ran; 0 when it was not applied (perfect grid in pass 1, or grid directions not 90
// degrees apart): the list is usable either way.
int locate4c(const math::MatrixD& plane, int kind, std::vector<PeakInfo>& peaks);

// Pass 2 on fitted peaks and the grid distance g of pass 1: removes the peaks with fewer than two
// neighbours at distance g along a grid direction. Returns 1, or 0 (nothing removed) when the
// two grid directions are not 90 degrees apart within 2 degrees, or when of 10 or more peaks
// fewer than half have two such neighbours (scattered beads, no grid).
int gridFilter4c(std::vector<PeakInfo>& peaks, double g);

// Removes, keeping the order, every peak whose fitted centre has x <= 0 (never fitted, or fitted
// off the plane) or is not finite.
void removeUnusableCentres(std::vector<PeakInfo>& peaks);

// Pixel noise deviation of a plane that is mostly background, from the median absolute
// difference of horizontally neighbouring pixels over an even sample of some 65536 of its pixels
// (all of a smaller plane): uneven illumination does not count as noise.
double backgroundNoise(const math::MatrixD& plane);

// Removes, keeping the order, the fitted peaks that are no landmark: a fit that left the pick's
// neighbourhood (more than r away), or too little light at the pick above the fitted background
// against the plane's noise.
void removeNoisePicks(std::vector<PeakInfo>& peaks, const math::MatrixD& plane, int r);

// A landmark's light over the 3 x 3 pixels at its peak stands at least this many noise deviations
// of such a sum above the background; noise reaches about 6.
constexpr double kLandmarkSnr = 10.0;

// How far the located landmarks stand out of the plane's noise: the median, over the peaks, of
// the light of the 3 x 3 pixels at the pick above the fitted background, in noise deviations of
// such a sum. 0 without peaks or without noise.
double landmarkSnr(const math::MatrixD& plane, const std::vector<PeakInfo>& peaks);
// Landmarks this far out of the noise are located alike in every channel that shows them: a
// pairing of such landmarks that fails is not short of signal.
constexpr double kBrightSnr = 2.0 * kLandmarkSnr;

// How far the brightest 3 x 3 spot of the plane (isolated bright pixels left out) stands above
// the smooth background around it, in noise deviations of such a sum: below kLandmarkSnr the
// plane shows no landmark. 0 for a plane without noise or smaller than 3 x 3.
double brightestSpotSnr(const math::MatrixD& plane);

// The closest spacing of beads that the location finds whole on a plane of side N, measured on
// lattices of beads of sigma 1.5 pixels: 9 pixels above 512 (one more than the radius of 8 that
// each pick of pass 1 clears, as a pick clears its neighbours within it), 7 up to 512 (radius 4,
// where the light of closer beads runs together). Closer beads are picked in part, a different
// part in every channel.
int closestLocatedSpacing(Eigen::Index N);

// The most populated nearest-neighbour distance (1-pixel bins) of the peaks' pick positions, as
// pass 1 analyses its picks; 0 for fewer than two peaks or coinciding picks.
double pickSpacing(const std::vector<PeakInfo>& peaks);

namespace corvane {

// sqrt(a * a + b * b).
double norm(double a, double b);
// Histogram of the entries of M that are >= 0 (positive) or < 0 (!positive); NaN never counts.
void hist(bool positive, const math::MatrixD& M, const math::VectorD& centres,
          math::VectorI& counts);
// Index of the first maximum.
int maxIndex(math::VectorI& v);

}  // namespace corvane

// First maximum in row-major order (strictly larger replaces; a NaN never wins, a NaN at (0, 0)
// stays). Returns the value.
double findMaxValue(const math::MatrixD& M, double& value, int& row, int& col);
// v = start, start + step, ... with (stop - start) / step values; asserts that count is > 0.
math::VectorD& genRange(math::VectorD& v, double start, double step, double stop);
// Means and population standard deviations of amplitude, sigma and background (NaN when empty).
void centroidStats(std::vector<PeakInfo>& peaks, double& meanAmplitude, double& stdAmplitude,
                   double& meanSigma, double& stdSigma, double& meanBackground,
                   double& stdBackground);

// One row (x, y) per peak.
math::MatrixD centroidxy(std::vector<PeakInfo>& peaks);
// Every non-NaN entry of M becomes NaN unless A at the same place lies within tol of a1 or of a2
// as a direction, that is modulo 180 degrees (ends included).
void addAngleMask(math::MatrixD& M, const math::MatrixD& A, double a1, double a2, double tol);

namespace locate4c_detail {

// findMaxValue over a matrix that is only ever cleared in discs, with per-row maxima kept up to
// date so a pick costs O(rows) instead of O(rows x cols). Gives exactly findMaxValue's answer.
class MaxTracker {
 public:
  explicit MaxTracker(const math::MatrixD& M);
  double find(const math::MatrixD& M, double& value, int& row, int& col) const;
  // Call after entries of rows [first, last] changed.
  void refreshRows(const math::MatrixD& M, int first, int last);
  // Call after entries of rows [first, last] within columns [colFirst, colLast] were set to 0:
  // a row whose positive maximum lies outside those columns keeps it, and is not scanned again.
  void clearedRows(const math::MatrixD& M, int first, int last, int colFirst, int colLast);

 private:
  void refreshRow(const math::MatrixD& M, int i);
  std::vector<double> rowMax_;
  std::vector<int> rowArg_;
};

// Each point's distance to its nearest other point, kept up to date as points are added: the
// second column of knnsearch(P, P, "k,2") (DBL_MAX while there is one point), at O(n) per point.
class NearestDistances {
 public:
  void add(double row, double col);
  const math::VectorD& distances() const { return d_; }

 private:
  std::vector<double> rows_, cols_;
  math::VectorD d_;
};

}  // namespace locate4c_detail
