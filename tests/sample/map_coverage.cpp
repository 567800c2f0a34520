/*
 * Measures how much of the accepted bead grid a channel map's reference points cover. For each map
 * entry it keeps the grid beads that stay inside the accepted border in both channel 0 and that
 * entry's channel. It then divides the hull area of the map's reference points by the hull area of
 * those beads' channel-0 positions.
 */
#include "map_coverage.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace sample {

namespace {

// This is positive when o, a, b turn counterclockwise.
double cross(Vec2 o, Vec2 a, Vec2 b) { return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x); }

bool insideBorder(Vec2 p, int size) {
  const double lo = kAcceptedBorder, hi = size - 1 - kAcceptedBorder;
  return p.x >= lo && p.y >= lo && p.x <= hi && p.y <= hi;
}

}  // namespace

std::vector<Vec2> convexHull(std::vector<Vec2> p) {
  std::sort(p.begin(), p.end(), [](Vec2 a, Vec2 b) { return a.x < b.x || (a.x == b.x && a.y < b.y); });
  // Sorted points are returned unchanged when there are fewer than three.
  if (p.size() < 3) return p;
  // Andrew's monotone chain: lower hull, then upper hull.
  std::vector<Vec2> h(2 * p.size());
  size_t k = 0;
  for (size_t i = 0; i < p.size(); ++i) {
    while (k >= 2 && cross(h[k - 2], h[k - 1], p[i]) <= 0) --k;
    h[k++] = p[i];
  }
  // Starting t at k + 1 stops the upper pass from popping the lower hull's points.
  for (size_t i = p.size() - 1, t = k + 1; i > 0; --i) {
    while (k >= t && cross(h[k - 2], h[k - 1], p[i - 1]) <= 0) --k;
    h[k++] = p[i - 1];
  }
  // The last point repeats the first.
  h.resize(k - 1);
  return h;
}

double hullArea(std::vector<Vec2> p) {
  // The shoelace sum gives 0 for fewer than three points or a collinear set.
  if (p.size() < 3) return 0.0;
  const std::vector<Vec2> h = convexHull(std::move(p));
  double a = 0.0;
  for (size_t i = 0; i < h.size(); ++i) {
    const Vec2 u = h[i], v = h[(i + 1) % h.size()];
    a += u.x * v.y - v.x * u.y;
  }
  return 0.5 * std::abs(a);
}

bool mapHullCoverage(const std::vector<Bead>& beads, const std::vector<ChannelWarp>& warps,
                     int size, const std::string& map, std::vector<double>& out) {
  std::vector<MapPairs> pairs;
  // out is left untouched when the map cannot be read.
  if (!readMapPairs(map, pairs)) return false;
  out.clear();
  for (const MapPairs& mp : pairs) {
    const int w = mapEntryChannel(mp.wavelength, warps.size());
    if (w < 0) return false;
    std::vector<Vec2> grid;
    for (const Bead& b : beads) {
      if (insideBorder(warps[0].apply(b.p), size) &&
          insideBorder(warps[static_cast<size_t>(w)].apply(b.p), size))
        grid.push_back(warps[0].apply(b.p));
    }
    const double all = hullArea(grid);
    // A grid with no area gives 0 rather than dividing by zero.
    out.push_back(all > 0.0 ? hullArea(mp.ref) / all : 0.0);
  }
  return true;
}

}  // namespace sample
