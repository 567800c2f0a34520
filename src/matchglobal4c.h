#pragma once
// Pairing of a channel's landmarks with the reference channel's by mutual nearest neighbour.
#include <vector>

#include "common.h"

// Fills `correction` with the mutual-nearest-neighbour pairs in increasing reference order:
// planeRows = the argument, tag = 80, refPoints and warpedPoints 2 x n (rows x, y). No distance
// limit. Returns 0.
int matchGlobal4c(const std::vector<PeakInfo>& warped, const std::vector<PeakInfo>& ref,
                  int planeRows, WarpCorrection& correction);

// n x 2 table of the fitted centres (x, y), in list order.
math::MatrixD peakCentres(const std::vector<PeakInfo>& peaks);

// The centres of both lists and each one's nearest neighbour in the other list (first column of
// knnsearch): nearestWarped(j) is the row of `warped` closest to ref row j, nearestRef(k) the row
// of `ref` closest to warped row k.
struct NearestBothWays {
  math::MatrixD warped, ref;
  math::MatrixI nearestWarped, nearestRef;
};
NearestBothWays nearestBothWays(const std::vector<PeakInfo>& warped,
                                const std::vector<PeakInfo>& ref);

// Drops, keeping the order, the pairs whose channel landmark lies more than `tolerance` pixels
// from where the channel's global affine fit puts it: least squares over the pairs, refitted
// without the pairs far off until the kept set settles, so a minority of wrong pairs cannot pull
// the fit. Fewer than 4 pairs are left as they are (3 pairs fit exactly). Returns the number
// dropped.
int rejectOffGlobalFit(WarpCorrection& correction, double tolerance);

// The tolerance of rejectOffGlobalFit for landmarks `spacing` pixels apart: at least 3 pixels, and
// a quarter of the spacing where that is more. What lies beyond the affine part is the objective's
// own warp, which reaches several pixels at the edges of a large field; a pair matched to the
// wrong landmark lies a whole spacing off.
double globalFitTolerance(double spacing);

// True when the pairs hold at least 3 landmarks not on one line, on the reference side and on
// the channel side: the least an affine fit can be determined from.
bool pairsSpanPlane(const WarpCorrection& correction);
// The same for 2 x m reference and channel landmarks.
bool pairsSpanPlane(const math::MatrixD& ref, const math::MatrixD& warped);
