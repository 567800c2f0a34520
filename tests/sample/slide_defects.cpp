/*
 * Builds camera defects for synthetic bead slides, writes stacks with those defects applied, and
 * measures how a map's landmarks fare near them. The three generators fill the lists of a
 * SlideDefects. writeBeadStack renders each plane, adds the hot pixels, then overwrites the dead
 * pixels and columns. landmarkErrors reads a map's pairs and matches each side to its nearest bead
 * with nearestBead. besideDefect then sorts each side's distance by whether a defect lies within 3
 * pixels.
 */
#include "slide_defects.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <set>

namespace sample {

std::vector<HotPixel> hotPixelsBesideBeads(const std::vector<Bead>& beads, const ChannelWarp& warp,
                                           int w, int size, int count, double counts) {
  std::vector<HotPixel> hot;
  if (count <= 0 || beads.empty()) return hot;
  // Eight directions, the pixel 1 or 2 away along each.
  const int dirs[8][2] = {{0, 1}, {1, 1}, {1, 0}, {1, -1}, {0, -1}, {-1, -1}, {-1, 0}, {-1, 1}};
  // Spreads the picks evenly over the list. For example, 100 beads and count 8 give a stride of
  // 12, starting at bead 6: beads 6, 18, …, 90. With fewer beads than count the stride is 1, so
  // every bead is tried.
  const size_t stride = std::max<size_t>(1, beads.size() / static_cast<size_t>(count));
  for (size_t k = stride / 2; k < beads.size() && static_cast<int>(hot.size()) < count;
       k += stride) {
    const Vec2 q = warp.apply(beads[k].p);
    // n counts the pixels placed so far, so a bead skipped at the edge advances neither the
    // direction nor the 1-or-2 step. For example, the third placed pixel (n = 2) is 1 pixel along
    // dirs[2], one row down.
    const int n = static_cast<int>(hot.size());
    const int step = 1 + n % 2;
    HotPixel h;
    h.w = w;
    h.row = static_cast<int>(std::lround(q.y)) + step * dirs[n % 8][0];
    h.col = static_cast<int>(std::lround(q.x)) + step * dirs[n % 8][1];
    h.counts = counts;
    // A rejected bead is not replaced, so fewer than count pixels can come back.
    if (h.row < 8 || h.col < 8 || h.row >= size - 8 || h.col >= size - 8) continue;
    hot.push_back(h);
  }
  return hot;
}

std::vector<DeadPixel> deadPixelsOf(int size, double share, uint32_t seed) {
  std::vector<DeadPixel> dead;
  // The negated test also turns away a NaN share.
  if (size <= 0 || !(share > 0)) return dead;
  const long long all = static_cast<long long>(size) * size;
  // For example, a share of 0.001 of a 512 x 512 camera gives 262 pixels. The cap at all lets the
  // loop below end.
  const long long count = std::min(all, std::llround(share * static_cast<double>(all)));
  std::mt19937_64 rng(seed ^ 0x5eedd0adULL);
  std::uniform_int_distribution<long long> at(0, all - 1);
  // Draws repeat until count distinct indices are taken. Index k is row k / size, column k % size.
  std::set<long long> taken;
  while (static_cast<long long>(taken.size()) < count) {
    const long long k = at(rng);
    if (taken.insert(k).second)
      dead.push_back({static_cast<int>(k / size), static_cast<int>(k % size)});
  }
  return dead;
}

std::vector<DeadColumn> deadColumnsOf(int size, int count, double value, uint32_t seed) {
  std::vector<DeadColumn> cols;
  // Columns are drawn from [8, size - 9], which is empty for size 16 or less.
  if (size <= 16 || count <= 0) return cols;
  std::mt19937_64 rng(seed ^ 0xc01dc01dULL);
  std::uniform_int_distribution<int> at(8, size - 9);
  std::set<int> taken;
  // That range holds exactly size - 16 columns, so capping count there lets the loop end.
  while (static_cast<int>(taken.size()) < std::min(count, size - 16)) {
    const int c = at(rng);
    if (taken.insert(c).second) cols.push_back({c, value});
  }
  return cols;
}

int writeBeadStack(const std::string& path, const StackSetup& setup, const std::vector<Bead>& beads,
                   const std::vector<ChannelWarp>& warps, const SlideDefects& defects) {
  // One generator serves every plane, so the noise depends on the order the callback is called in.
  std::mt19937_64 rng(setup.seed);
  const bool noisy = setup.poisson || setup.readNoise > 0;
  const std::vector<Bead> none;
  return testsupport::writeZqStack(
      path, layoutOf(setup), [&](int z, int w, int, std::vector<float>& plane) {
        const bool dark = std::find(defects.darkChannels.begin(), defects.darkChannels.end(), w) !=
                          defects.darkChannels.end();
        // A dark channel is rendered from the empty list, giving background and noise only. warps
        // needs an entry for every channel index w.
        renderPlane(plane, setup, dark ? none : beads, warps[static_cast<size_t>(w)], z,
                    noisy ? &rng : nullptr);
        for (const HotPixel& h : defects.hot) {
          // A hot pixel with z < 0 marks every plane of its channel; otherwise it marks only plane
          // z.
          if (h.w != w || (h.z >= 0 && h.z != z)) continue;
          float& v = plane[static_cast<size_t>(h.row) * static_cast<size_t>(setup.size) +
                           static_cast<size_t>(h.col)];
          // For example, 60000 + 10000 is clipped to 65535.
          v = static_cast<float>(std::min(65535.0, v + h.counts));
        }
        const size_t n = static_cast<size_t>(setup.size);
        // Dead pixels and columns are applied after the hot pixels, so they win where both fall,
        // and they apply in every channel.
        for (const DeadPixel& d : defects.dead)
          plane[static_cast<size_t>(d.row) * n + static_cast<size_t>(d.col)] = 0.0f;
        for (const DeadColumn& c : defects.deadColumns)
          for (size_t row = 0; row < n; ++row)
            plane[row * n + static_cast<size_t>(c.col)] = static_cast<float>(c.value);
      });
}

namespace {

// Index of the bead nearest to p where channel `warp` shows it, and its distance.
int nearestBead(const std::vector<Bead>& beads, const ChannelWarp& warp, Vec2 p, double& d) {
  int best = -1;
  // With no beads the result is -1 and d stays 1e300. Ties keep the earlier bead.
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

bool besideDefect(const SlideDefects& defects, int w, Vec2 q) {
  // Hot pixels count only in their own channel; dead pixels and columns count in all. A column is
  // judged by x distance alone.
  const double near = 3.0;
  for (const HotPixel& h : defects.hot)
    if (h.w == w && std::hypot(h.col - q.x, h.row - q.y) <= near) return true;
  for (const DeadPixel& d : defects.dead)
    if (std::hypot(d.col - q.x, d.row - q.y) <= near) return true;
  for (const DeadColumn& c : defects.deadColumns)
    if (std::fabs(c.col - q.x) <= near) return true;
  return false;
}

}  // namespace

bool landmarkErrors(const std::vector<Bead>& beads, const std::vector<ChannelWarp>& warps,
                    const SlideDefects& defects, const std::string& map,
                    std::vector<LandmarkErrors>& out) {
  std::vector<MapPairs> pairs;
  if (!readMapPairs(map, pairs)) return false;
  out.clear();
  for (const MapPairs& mp : pairs) {
    // An unknown wavelength fails the call, leaving out with the entries built so far.
    const int w = mapEntryChannel(mp.wavelength, warps.size());
    if (w < 0) return false;
    std::vector<double> nearDefect, other;
    for (size_t p = 0; p < mp.ref.size(); ++p) {
      double dr, dw;
      // The reference side is found where channel 0 shows the beads.
      const int i = nearestBead(beads, warps[0], mp.ref[p], dr);
      const int j = nearestBead(beads, warps[static_cast<size_t>(w)], mp.warped[p], dw);
      // Pairs that name two different beads, or no bead at all, are dropped here.
      if (i < 0 || i != j) continue;
      // Each side is sorted on its own, so one pair can add one value to each list.
      const Vec2 b = beads[static_cast<size_t>(i)].p;
      (besideDefect(defects, 0, warps[0].apply(b)) ? nearDefect : other).push_back(dr);
      (besideDefect(defects, w, warps[static_cast<size_t>(w)].apply(b)) ? nearDefect : other)
          .push_back(dw);
    }
    LandmarkErrors e;
    e.wavelength = mp.wavelength;
    e.nearDefect = errorStats(nearDefect);
    e.other = errorStats(other);
    out.push_back(e);
  }
  return true;
}

}  // namespace sample
