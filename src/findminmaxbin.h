#pragma once
// Summary of a nearest-neighbour distance histogram.
#include "mathtypes.h"

// Over the populated bins (counts[i] != 0): minCentre = centre of the first, maxCentre = centre of
// the last, modeCentre = centre of the most populated (the later bin on equal counts). With no
// populated bin minCentre stays DBL_MAX, maxCentre DBL_MIN and modeCentre is not written.
// Returns 1.
int findMinMaxBin(const math::VectorI& counts, const math::VectorD& centres, double& minCentre,
                  double& maxCentre, double& modeCentre);
