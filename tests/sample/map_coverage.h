#pragma once
// How much of a slide's grid a calibration map spans.
#include <string>
#include <vector>

#include "sample_gen.h"

namespace sample {

// Convex hull (counter-clockwise, the orientation insideConvex uses); the points themselves for
// fewer than 3.
std::vector<Vec2> convexHull(std::vector<Vec2> points);

// Area of the convex hull of the points (0 for fewer than 3).
double hullArea(std::vector<Vec2> points);

// Per channel of the map (in its order): the area of the hull of the entry's reference landmarks
// over the area of the hull of the beads that lie inside the accepted border in the reference and
// in that channel. False when the map cannot be read.
bool mapHullCoverage(const std::vector<Bead>& beads, const std::vector<ChannelWarp>& warps,
                     int size, const std::string& map, std::vector<double>& out);

}  // namespace sample
