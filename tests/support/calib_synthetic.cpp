#include "calib_synthetic.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

namespace testsupport {

// Grid point (i, j) is the origin plus i and j steps along the rotated axes; the reach of
// 2·size/spacing + 2 steps each way covers the plane for any rotation and origin inside it. Points
// are then scaled about the centre, shifted, and dropped within the margin of an edge. With size
// 96 and spacing 16, reach is 14.
std::vector<Bead> beadCentres(const BeadGridSetup& setup) {
  const double a = setup.angleDeg * 3.14159265358979323846 / 180.0;
  const double ca = std::cos(a), sa = std::sin(a);
  const double c = (setup.size - 1) / 2.0;
  const int reach = static_cast<int>(2.0 * setup.size / setup.spacing) + 2;
  std::vector<Bead> out;
  for (int i = -reach; i <= reach; ++i) {
    for (int j = -reach; j <= reach; ++j) {
      double r = setup.originRow + setup.spacing * (i * ca - j * sa);
      double q = setup.originCol + setup.spacing * (i * sa + j * ca);
      r = setup.scale * (r - c) + c + setup.shiftRow;
      q = setup.scale * (q - c) + c + setup.shiftCol;
      if (r < setup.margin || q < setup.margin || r > setup.size - 1 - setup.margin ||
          q > setup.size - 1 - setup.margin)
        continue;
      out.push_back({r, q});
    }
  }
  return out;
}

math::MatrixD renderBeads(const BeadGridSetup& setup, const std::vector<Bead>& beads,
                          double blurSigma) {
  const int N = setup.size;
  math::MatrixD P = math::MatrixD::Constant(N, N, setup.background);
  const double s = std::sqrt(setup.sigma * setup.sigma + blurSigma * blurSigma);
  // Blurring spreads the same flux: the peak falls with the square of the width.
  const double amp = setup.amplitude * (setup.sigma * setup.sigma) / (s * s);
  // Beyond six widths a bead's contribution is negligible; the loops below also clip this window
  // to the plane.
  const int reach = static_cast<int>(std::ceil(6.0 * s));
  for (const Bead& b : beads) {
    const int r0 = static_cast<int>(std::floor(b.row));
    const int c0 = static_cast<int>(std::floor(b.col));
    for (int i = std::max(0, r0 - reach); i <= std::min(N - 1, r0 + reach); ++i) {
      const double du = (i - b.row) / s;
      const double e1 = std::exp(-0.5 * du * du);
      for (int j = std::max(0, c0 - reach); j <= std::min(N - 1, c0 + reach); ++j) {
        const double dv = (j - b.col) / s;
        P(i, j) += amp * e1 * std::exp(-0.5 * dv * dv);
      }
    }
  }
  // Noise uses the setup's seed, so the same setup renders the same plane.
  addGaussianNoise(P, setup.noise, setup.seed);
  return P;
}

void addGaussianNoise(math::MatrixD& plane, double sd, std::uint32_t seed) {
  if (sd <= 0.0) return;
  std::mt19937 rng(seed);
  std::normal_distribution<double> nd(0.0, sd);
  // Values are drawn in storage order, so one seed gives the same noise pattern for a given plane
  // shape.
  for (Eigen::Index k = 0; k < plane.size(); ++k) plane.data()[k] += nd(rng);
}

double nearestBeadDistance(const std::vector<Bead>& beads, double row, double col) {
  double best = std::numeric_limits<double>::infinity();
  // For an empty list the result stays infinity.
  for (const Bead& b : beads) best = std::min(best, std::hypot(b.row - row, b.col - col));
  return best;
}

}  // namespace testsupport
