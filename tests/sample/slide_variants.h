#pragma once
// Calibration slides as labs meet them beyond the uniform grid: channels on a second camera
// displaced by tens of pixels, a channel magnified differently, grids with beads missing or set
// irregularly, faint beads.
#include <cstdint>
#include <vector>

#include "sample_gen.h"

namespace sample {

// Adds (dx, dy) pixels to the displacement of channel `w`, multiplies its magnification by
// (1 + mag) and turns it by angleDeg about the image centre (a second camera).
void displaceChannel(std::vector<ChannelWarp>& warps, int w, double dx, double dy, double mag = 0,
                     double angleDeg = 0);

// Removes the share `missing` of the beads (as a slide with gaps in its grid) and moves each of
// the others by up to `jitter` pixels in each direction (beads dried where they fell), drawn from
// `seed`; every bead's brightness varies by +-`spread` of its value.
std::vector<Bead> roughenSlide(const std::vector<Bead>& beads, double missing, double jitter,
                               double spread, uint32_t seed);

}  // namespace sample
