#pragma once
// Landmark pairs that would fold an alignment warp: pairs whose displacement lies far off the
// smooth displacement of their neighbours (a channel landmark matched to the wrong bead, or a pair
// from another calibration). Such a pair drags its neighbourhood across itself in the residual
// interpolation, so the warp turns inside out there.
#include <string>
#include <utility>
#include <vector>

#include "mathtypes.h"

// A pair whose displacement (channel minus reference landmark) differs from the median
// displacement of its nearest neighbours by more than a quarter of their median distance, after a
// least-squares affine part has been taken out of all displacements. Real calibrations move
// neighbouring beads together: their displacements differ by sub-pixel noise and a smooth warp,
// far below a quarter of the bead spacing, also along the edge of the grid where the neighbours
// lie on one side; a pair matched one grid step off differs by a whole step.
struct FoldingPair {
  Eigen::Index index = 0;  // column of the pair in the landmark matrices
  double refRow = 0.0, refCol = 0.0;  // its reference landmark
  double offRow = 0.0, offCol = 0.0;  // its displacement minus its neighbours'
};

// The folding pairs of 2 x m reference and channel landmarks (same columns), in column order.
// Pairs with a non-finite coordinate take no part. With fewer than four usable pairs there is no
// neighbourhood to compare with, and none is returned. The time grows about linearly with m for
// landmarks spread over the plane, as a calibration's are.
std::vector<FoldingPair> foldingPairs(const math::MatrixD& ref, const math::MatrixD& warped);

// Where the warp the alignment builds from the pairs turns over: cells of one pixel of the pairs'
// own frame (map pixels for a map entry) whose corrected positions, as the alignment computes
// them for its pixels, lose the orientation of the global affine map. The pixel is the resolution
// whatever the landmarks' spacing: two landmarks a hair apart whose displacements differ by pixels
// drag the cells around them across one another, while pairs whose steep differences stay below a
// pixel (noise between close beads, thin triangles along the hull) fold nothing the alignment
// resolves.
struct WarpFold {
  long cells = 0;  // cells that turn over
  // Each such cell by its corner of least row and column, in row then column order (the first
  // million found, where more turn over).
  std::vector<std::pair<long, long>> at;
  // The pairs that turn them over: pairs beside them whose displacement differs steeply from a
  // neighbour's, off by their displacement minus their neighbours' median.
  std::vector<FoldingPair> pairs;
  // Pairs steep over more cells than are computed (far more than any calibrated field holds, or
  // far outside any): not judged cell by cell, and no calibration's.
  bool unjudged = false;
};

// The side of the largest field whose cells warpFolds computes around steep pairs: pairs steep
// over more are unjudged.
constexpr long kMostCheckedField = 8192;

// The folds of the warp of 2 x m reference and channel landmarks (same columns). Pairs with a
// non-finite coordinate take no part; pairs that define no affine map fold nothing here. Only the
// cells near pairs whose displacement differs from a neighbour's by a twentieth of their distance
// (at least of a pixel) are computed: elsewhere the residual the affine map leaves varies too slowly
// to turn a cell over. The time grows about linearly with m for a calibration's landmarks. With a
// field above 0, only the cells of the field's field x field pixels count (no alignment computes
// others), which also bounds the time for maps whose pairs are steep everywhere.
WarpFold warpFolds(const math::MatrixD& ref, const math::MatrixD& warped, long field = 0);

// "pair k at (row, col) off by (drow, dcol)" for the first few pairs, then how many more.
std::string describeFoldingPairs(const std::vector<FoldingPair>& pairs);
