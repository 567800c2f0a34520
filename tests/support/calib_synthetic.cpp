#include "calib_synthetic.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

namespace testsupport {

std::vector<Bead> beadCentres(const BeadGridSpec& spec) {
  const double a = spec.angleDeg * 3.14159265358979323846 / 180.0;
  const double ca = std::cos(a), sa = std::sin(a);
  const double c = (spec.size - 1) / 2.0;
  const int reach = static_cast<int>(2.0 * spec.size / spec.spacing) + 2;
  std::vector<Bead> out;
  for (int i = -reach; i <= reach; ++i) {
    for (int j = -reach; j <= reach; ++j) {
      double r = spec.originRow + spec.spacing * (i * ca - j * sa);
      double q = spec.originCol + spec.spacing * (i * sa + j * ca);
      r = spec.scale * (r - c) + c + spec.shiftRow;
      q = spec.scale * (q - c) + c + spec.shiftCol;
      if (r < spec.margin || q < spec.margin || r > spec.size - 1 - spec.margin ||
          q > spec.size - 1 - spec.margin)
        continue;
      out.push_back({r, q});
    }
  }
  return out;
}

math::MatrixD renderBeads(const BeadGridSpec& spec, const std::vector<Bead>& beads,
                          double blurSigma) {
  const int N = spec.size;
  math::MatrixD P = math::MatrixD::Constant(N, N, spec.background);
  const double s = std::sqrt(spec.sigma * spec.sigma + blurSigma * blurSigma);
  // Blurring spreads the same flux: the peak falls with the square of the width.
  const double amp = spec.amplitude * (spec.sigma * spec.sigma) / (s * s);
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
  if (spec.noise > 0.0) {
    std::mt19937 rng(spec.seed);
    std::normal_distribution<double> nd(0.0, spec.noise);
    for (Eigen::Index k = 0; k < P.size(); ++k) P.data()[k] += nd(rng);
  }
  return P;
}

double nearestBeadDistance(const std::vector<Bead>& beads, double row, double col) {
  double best = std::numeric_limits<double>::infinity();
  for (const Bead& b : beads) best = std::min(best, std::hypot(b.row - row, b.col - col));
  return best;
}

}  // namespace testsupport
