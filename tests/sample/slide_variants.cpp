#include "slide_variants.h"

#include <random>

namespace sample {

void displaceChannel(std::vector<ChannelWarp>& warps, int w, double dx, double dy, double mag) {
  if (w <= 0 || w >= static_cast<int>(warps.size())) return;
  ChannelWarp& cw = warps[static_cast<size_t>(w)];
  cw.tx += dx;
  cw.ty += dy;
  cw.a11 *= 1.0 + mag;
  cw.a12 *= 1.0 + mag;
  cw.a21 *= 1.0 + mag;
  cw.a22 *= 1.0 + mag;
}

std::vector<Bead> roughenSlide(const std::vector<Bead>& beads, double missing, double jitter,
                               double spread, uint32_t seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> u(0.0, 1.0), move(-jitter, jitter),
      bright(1.0 - spread, 1.0 + spread);
  std::vector<Bead> out;
  for (const Bead& b : beads) {
    const bool gone = u(rng) < missing;
    const double mx = move(rng), my = move(rng), k = bright(rng);
    if (gone) continue;
    out.push_back({{b.p.x + mx, b.p.y + my}, b.photons * k});
  }
  return out;
}

}  // namespace sample
