#pragma once
// Sensor defects on synthetic slides: hot pixels and cosmic-ray hits, which a camera adds to the
// light of the beads, and dead pixels and columns, which read no light at all.
#include <cstdint>
#include <string>
#include <vector>

#include "sample_gen.h"

namespace sample {

// A pixel that reads `counts` above its light: in every plane of channel w (z < 0, a hot pixel)
// or in plane z alone (a cosmic-ray hit).
struct HotPixel {
  int w = 0;
  int z = -1;
  int row = 0, col = 0;
  double counts = 10000;
};

// One hot pixel beside each of `count` beads spread evenly over the list, in channel w: 1 or 2
// pixels (in turn) from where the channel shows the bead, in a direction that turns from bead to
// bead. Beads whose pixel would fall within 8 pixels of the edge are passed over.
std::vector<HotPixel> hotPixelsBesideBeads(const std::vector<Bead>& beads, const ChannelWarp& warp,
                                           int w, int size, int count, double counts = 10000);

// A camera pixel that reads 0 whatever light falls on it, in every channel and plane (the channels
// share one camera).
struct DeadPixel {
  int row = 0, col = 0;
};
// A camera column whose every pixel reads `value` (0, or the low constant of a broken column
// amplifier), in every channel and plane.
struct DeadColumn {
  int col = 0;
  double value = 0;
};

// The given share of the pixels of a size x size camera, at distinct places drawn from seed.
std::vector<DeadPixel> deadPixelsOf(int size, double share, uint32_t seed);
// count columns reading value, at distinct places drawn from seed, none within 8 pixels of the
// field's edges.
std::vector<DeadColumn> deadColumnsOf(int size, int count, double value, uint32_t seed);

// What a slide's camera adds or leaves out: hot pixels, dead pixels and columns, and channels that
// show no beads at all (a filter that passes nothing, a laser that is off: the background and its
// noise alone).
struct SlideDefects {
  std::vector<HotPixel> hot;
  std::vector<int> darkChannels;
  std::vector<DeadPixel> dead;
  std::vector<DeadColumn> deadColumns;
};

// writeBeadStack with the defects: the hot pixels added to the planes after the noise (the sum
// clipped to the 16-bit range as the camera's), then the dead pixels and columns set to what they
// read.
int writeBeadStack(const std::string& path, const StackSetup& setup, const std::vector<Bead>& beads,
                   const std::vector<ChannelWarp>& warps, const SlideDefects& defects);

// How far a map's landmarks lie from the beads they stand for, in one channel: the sides of the
// pairs whose bead has a defect within 3 pixels in that side's channel (a hot pixel of that
// channel, a dead pixel, a dead column), and the others. A pair counts on its reference side and
// on its channel side; pairs of two different beads are left to scoreSlideMap.
struct LandmarkErrors {
  int wavelength = 0;
  ErrorStats nearDefect, other;
};
// False when the map cannot be read.
bool landmarkErrors(const std::vector<Bead>& beads, const std::vector<ChannelWarp>& warps,
                    const SlideDefects& defects, const std::string& map,
                    std::vector<LandmarkErrors>& out);

}  // namespace sample
