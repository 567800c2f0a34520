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
