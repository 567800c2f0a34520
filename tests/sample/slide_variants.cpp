/*
 * Alters channel warps and bead lists to make slides less regular than the uniform grid.
 */
#include "slide_variants.h"

#include <cmath>
#include <random>

namespace sample {

void displaceChannel(std::vector<ChannelWarp>& warps, int w, double dx, double dy, double mag,
                     double angleDeg) {
  // The reference channel (0) and out-of-range indices are left unchanged.
  if (w <= 0 || w >= static_cast<int>(warps.size())) return;
  ChannelWarp& cw = warps[static_cast<size_t>(w)];
  cw.tx += dx;
  cw.ty += dy;
  const double a = angleDeg * 3.14159265358979323846 / 180.0;
  const double c = (1.0 + mag) * std::cos(a), s = (1.0 + mag) * std::sin(a);
  // The scaled rotation multiplies the linear part from the left. The translation is only shifted,
  // not turned.
  const double a11 = c * cw.a11 - s * cw.a21, a12 = c * cw.a12 - s * cw.a22;
  const double a21 = s * cw.a11 + c * cw.a21, a22 = s * cw.a12 + c * cw.a22;
  cw.a11 = a11;
  cw.a12 = a12;
  cw.a21 = a21;
  cw.a22 = a22;
}

std::vector<Bead> roughenSlide(const std::vector<Bead>& beads, double missing, double jitter,
                               double spread, uint32_t seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> u(0.0, 1.0), move(-jitter, jitter),
      bright(1.0 - spread, 1.0 + spread);
  std::vector<Bead> out;
  for (const Bead& b : beads) {
    const bool gone = u(rng) < missing;
    // Every bead consumes its four draws even when removed, so a given seed moves each kept bead
    // the same way whatever missing is.
    const double mx = move(rng), my = move(rng), k = bright(rng);
    if (gone) continue;
    out.push_back({{b.p.x + mx, b.p.y + my}, b.photons * k});
  }
  return out;
}

}  // namespace sample
