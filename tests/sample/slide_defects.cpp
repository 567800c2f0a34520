#include "slide_defects.h"

#include <algorithm>
#include <cmath>

namespace sample {

std::vector<HotPixel> hotPixelsBesideBeads(const std::vector<Bead>& beads, const ChannelWarp& warp,
                                           int w, int size, int count, double counts) {
  std::vector<HotPixel> hot;
  if (count <= 0 || beads.empty()) return hot;
  // Eight directions, the pixel 1 or 2 away along each.
  const int dirs[8][2] = {{0, 1}, {1, 1}, {1, 0}, {1, -1}, {0, -1}, {-1, -1}, {-1, 0}, {-1, 1}};
  const size_t stride = std::max<size_t>(1, beads.size() / static_cast<size_t>(count));
  for (size_t k = stride / 2; k < beads.size() && static_cast<int>(hot.size()) < count;
       k += stride) {
    const Vec2 q = warp.apply(beads[k].p);
    const int n = static_cast<int>(hot.size());
    const int step = 1 + n % 2;
    HotPixel h;
    h.w = w;
    h.row = static_cast<int>(std::lround(q.y)) + step * dirs[n % 8][0];
    h.col = static_cast<int>(std::lround(q.x)) + step * dirs[n % 8][1];
    h.counts = counts;
    if (h.row < 8 || h.col < 8 || h.row >= size - 8 || h.col >= size - 8) continue;
    hot.push_back(h);
  }
  return hot;
}

int writeBeadStack(const std::string& path, const StackSetup& setup, const std::vector<Bead>& beads,
                   const std::vector<ChannelWarp>& warps, const SlideDefects& defects) {
  std::mt19937_64 rng(setup.seed);
  const bool noisy = setup.poisson || setup.readNoise > 0;
  const std::vector<Bead> none;
  return testsupport::writeZqStack(
      path, layoutOf(setup), [&](int z, int w, int, std::vector<float>& plane) {
        const bool dark = std::find(defects.darkChannels.begin(), defects.darkChannels.end(), w) !=
                          defects.darkChannels.end();
        renderPlane(plane, setup, dark ? none : beads, warps[static_cast<size_t>(w)], z,
                    noisy ? &rng : nullptr);
        for (const HotPixel& h : defects.hot) {
          if (h.w != w || (h.z >= 0 && h.z != z)) continue;
          float& v = plane[static_cast<size_t>(h.row) * static_cast<size_t>(setup.size) +
                           static_cast<size_t>(h.col)];
          v = static_cast<float>(std::min(65535.0, v + h.counts));
        }
      });
}

namespace {

// Index of the bead nearest to p where channel `warp` shows it, and its distance.
int nearestBead(const std::vector<Bead>& beads, const ChannelWarp& warp, Vec2 p, double& d) {
  int best = -1;
  d = 1e300;
  for (size_t k = 0; k < beads.size(); ++k) {
    const Vec2 q = warp.apply(beads[k].p);
    const double e = std::hypot(q.x - p.x, q.y - p.y);
    if (e < d) {
      d = e;
      best = static_cast<int>(k);
    }
  }
  return best;
}

bool besideHotPixel(const std::vector<HotPixel>& hot, int w, Vec2 q) {
  for (const HotPixel& h : hot)
    if (h.w == w && std::hypot(h.col - q.x, h.row - q.y) <= 3.0) return true;
  return false;
}

}  // namespace

bool landmarkErrors(const std::vector<Bead>& beads, const std::vector<ChannelWarp>& warps,
                    const std::vector<HotPixel>& hot, const std::string& map,
                    std::vector<LandmarkErrors>& out) {
  std::vector<MapPairs> pairs;
  if (!readMapPairs(map, pairs)) return false;
  out.clear();
  for (const MapPairs& mp : pairs) {
    const int w = mapEntryChannel(mp.wavelength, warps.size());
    if (w < 0) return false;
    std::vector<double> nearHot, other;
    for (size_t p = 0; p < mp.ref.size(); ++p) {
      double dr, dw;
      const int i = nearestBead(beads, warps[0], mp.ref[p], dr);
      const int j = nearestBead(beads, warps[static_cast<size_t>(w)], mp.warped[p], dw);
      if (i < 0 || i != j) continue;
      const Vec2 b = beads[static_cast<size_t>(i)].p;
      (besideHotPixel(hot, 0, warps[0].apply(b)) ? nearHot : other).push_back(dr);
      (besideHotPixel(hot, w, warps[static_cast<size_t>(w)].apply(b)) ? nearHot : other)
          .push_back(dw);
    }
    LandmarkErrors e;
    e.wavelength = mp.wavelength;
    e.nearHot = errorStats(nearHot);
    e.other = errorStats(other);
    out.push_back(e);
  }
  return true;
}

}  // namespace sample
