#pragma once
// Synthetic calibration planes for the landmark tests: Gaussian beads on a (rotated) square grid.
#include <cstdint>
#include <vector>

#include "mathtypes.h"

namespace testsupport {

struct BeadGridSetup {
  int size = 256;           // plane side N
  double spacing = 20.0;    // grid distance in pixels
  double angleDeg = 0.0;    // grid rotation
  double originRow = 10.3;  // a grid point (the grid extends both ways from it)
  double originCol = 11.6;
  int margin = 8;  // beads closer than this to an edge are left out
  double amplitude = 1000.0;
  double sigma = 1.2;
  double background = 0.0;
  double noise = 0.0;  // standard deviation of additive Gaussian noise
  std::uint32_t seed = 1;
  // Optional distortion applied to every bead centre: (row, col) -> scale * (p - c) + c + shift.
  double scale = 1.0;
  double shiftRow = 0.0;
  double shiftCol = 0.0;
};

struct Bead {
  double row;
  double col;
};

// Bead centres of the setup, in row-major grid order.
std::vector<Bead> beadCentres(const BeadGridSetup& setup);

// A plane with a Gaussian bead at each centre of `beads` (plus background and noise); blurSigma
// widens every bead (same flux).
math::MatrixD renderBeads(const BeadGridSetup& setup, const std::vector<Bead>& beads,
                          double blurSigma = 0.0);

// Adds Gaussian noise of standard deviation `sd` (none when sd <= 0), drawn from `seed`, to every
// value of the plane in storage order.
void addGaussianNoise(math::MatrixD& plane, double sd, std::uint32_t seed);

// Distance from (row, col) to the nearest of `beads`.
double nearestBeadDistance(const std::vector<Bead>& beads, double row, double col);

}  // namespace testsupport
