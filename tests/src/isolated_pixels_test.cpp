// Hot pixels and cosmic-ray hits beside landmarks: found and kept out of the location, while no
// pixel of a bead's own light is ever taken for one, however sharp, bright or faint the bead.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <random>
#include <vector>

#include "common.h"
#include "isolated_pixels.h"
#include "locate4c.h"

namespace {

struct Bead {
  double row, col;
  double brightness;  // of the slide's photons per bead
};

struct SlideCase {
  const char* name;
  double sigma;       // in-focus width, pixels
  double photons;     // per bead
  double background;  // photons per pixel
  double readNoise;
};

// Beads at Nyquist sampling and defocused ones, from faint (150 photons: a peak of 10 above the
// background) to a peak of some 1400 counts, beside which a hot pixel of 10000 counts stands out.
constexpr SlideCase kSlides[] = {
    {"nyquist", 1.5, 20000, 100, 2},
    {"nyquist faint", 1.2, 150, 10, 1},
    {"nyquist dim background", 1.5, 2000, 1, 1},
    {"defocused", 3.0, 50000, 100, 2},
};
// Beads whose light rivals such a hot pixel, and sharp beads of binned cameras (sigma 0.5 pixels):
// a hot pixel beside one is told from its light only when it is several times brighter than the
// bead, but no pixel of the bead is ever taken for one.
constexpr SlideCase kBrightSlides[] = {
    {"nyquist bright", 1.2, 400000, 100, 2},
    {"sharp bright", 0.5, 30000, 100, 2},
    {"sharp faint", 0.5, 300, 10, 2},
};

// Fraction of a unit Gaussian of width s centred at m that falls on the pixel [k - 0.5, k + 0.5].
double pixelMass(int k, double m, double s) {
  const double a = 1.0 / (std::sqrt(2.0) * s);
  return 0.5 * (std::erf((k + 0.5 - m) * a) - std::erf((k - 0.5 - m) * a));
}

// A grid of beads with sub-pixel phases that run through the whole pixel and brightness from 0.7
// to 1.3 times the slide's, imaged by pixels that integrate the light, with Poisson and read
// noise.
math::MatrixD slide(const SlideCase& c, int size, double spacing, std::vector<Bead>& beads,
                    unsigned seed) {
  beads.clear();
  int n = 0;
  for (double r = 12.0; r < size - 12; r += spacing)
    for (double q = 12.0; q < size - 12; q += spacing, ++n)
      beads.push_back({r + 0.13 * (n % 8), q + 0.37 * (n % 3), 0.7 + 0.06 * (n * 7 % 11)});
  math::MatrixD light = math::MatrixD::Constant(size, size, c.background);
  const int reach = static_cast<int>(std::ceil(6 * c.sigma));
  for (const Bead& b : beads) {
    const int r0 = static_cast<int>(std::lround(b.row)), q0 = static_cast<int>(std::lround(b.col));
    for (int i = std::max(r0 - reach, 0); i <= std::min(r0 + reach, size - 1); ++i)
      for (int j = std::max(q0 - reach, 0); j <= std::min(q0 + reach, size - 1); ++j)
        light(i, j) += c.photons * b.brightness * pixelMass(i, b.row, c.sigma) *
                       pixelMass(j, b.col, c.sigma);
  }
  std::mt19937 rng(seed);
  std::normal_distribution<double> read(0.0, c.readNoise);
  for (Eigen::Index k = 0; k < light.size(); ++k)
    light.data()[k] =
        static_cast<double>(std::poisson_distribution<long>(light.data()[k])(rng)) + read(rng);
  return light;
}

struct Defect {
  int row, col;
  double counts;
};

// Hot pixels 1 and 2 pixels beside beads in all directions, a two-pixel cosmic-ray track beside
// one, and last a hot pixel on the background.
std::vector<Defect> defectsBeside(const std::vector<Bead>& beads) {
  const int dirs[8][2] = {{0, 1}, {1, 1}, {1, 0}, {1, -1}, {0, -1}, {-1, -1}, {-1, 0}, {-1, 1}};
  std::vector<Defect> d;
  for (int k = 0; k < 8; ++k) {
    const Bead& b = beads[static_cast<size_t>(3 + 5 * k)];
    const int step = 1 + k % 2;
    d.push_back({static_cast<int>(std::lround(b.row)) + step * dirs[k][0],
                 static_cast<int>(std::lround(b.col)) + step * dirs[k][1], 10000.0});
  }
  const Bead& b = beads[static_cast<size_t>(50)];
  const int r = static_cast<int>(std::lround(b.row)) + 2, q = static_cast<int>(std::lround(b.col));
  d.push_back({r, q, 8000.0});
  d.push_back({r, q + 1, 6000.0});
  d.push_back({static_cast<int>(beads[7].row + 9), static_cast<int>(beads[7].col + 9), 10000.0});
  return d;
}

}  // namespace

TEST(IsolatedPixels, NoBeadLightIsTakenForOne) {
  std::vector<SlideCase> all(std::begin(kSlides), std::end(kSlides));
  all.insert(all.end(), std::begin(kBrightSlides), std::end(kBrightSlides));
  for (const SlideCase& c : all) {
    for (unsigned seed : {1u, 2u}) {
      SCOPED_TRACE(::testing::Message() << c.name << " seed " << seed);
      std::vector<Bead> beads;
      const math::MatrixD plane = slide(c, 256, 20.0, beads, seed);
      const CleanedPlane cleaned = removeIsolatedPixels(plane);
      EXPECT_EQ(cleaned.count, 0u);
      EXPECT_TRUE(cleaned.isolated.empty());
      EXPECT_TRUE(cleaned.plane == plane);
    }
  }
}

TEST(IsolatedPixels, HotPixelsBesideBeadsAreFoundAndReplaced) {
  for (const SlideCase& c : kSlides) {
    SCOPED_TRACE(c.name);
    std::vector<Bead> beads;
    math::MatrixD plane = slide(c, 256, 20.0, beads, 3);
    const math::MatrixD light = plane;
    const std::vector<Defect> defects = defectsBeside(beads);
    for (const Defect& d : defects) plane(d.row, d.col) += d.counts;

    const CleanedPlane cleaned = removeIsolatedPixels(plane);
    EXPECT_EQ(cleaned.count, defects.size());
    ASSERT_EQ(cleaned.isolated.size(), static_cast<size_t>(plane.size()));
    for (const Defect& d : defects) {
      SCOPED_TRACE(::testing::Message() << d.row << ", " << d.col);
      EXPECT_EQ(cleaned.isolated[static_cast<size_t>(d.row * plane.cols() + d.col)], 1);
      // The replacement is the light around it, not the defect.
      EXPECT_LT(cleaned.plane(d.row, d.col), light(d.row, d.col) + 0.5 * d.counts);
    }
    math::MatrixD untouched = cleaned.plane;
    for (const Defect& d : defects) untouched(d.row, d.col) = plane(d.row, d.col);
    EXPECT_TRUE(untouched == plane);
  }
}

// A hot pixel of 10000 counts one or two pixels beside a bead, left in the fit, takes the landmark
// 1 to 2 pixels towards it: every landmark must stay within the fit's noise of its bead.
TEST(IsolatedPixels, LandmarksBesideHotPixelsStayOnTheirBeads) {
  const SlideCase c{"nyquist", 1.5, 20000, 100, 2};
  for (const int size : {256, 600}) {  // both template sets
    SCOPED_TRACE(size);
    std::vector<Bead> beads;
    math::MatrixD plane = slide(c, size, size > 512 ? 32.0 : 20.0, beads, 4);
    const std::vector<Defect> defects = defectsBeside(beads);
    for (const Defect& d : defects) plane(d.row, d.col) += d.counts;

    std::vector<PeakInfo> peaks;
    locate4c(plane, 1, peaks);
    ASSERT_GT(peaks.size(), 0.9 * beads.size());
    double worst = 0.0;
    for (const PeakInfo& p : peaks) {
      double nearest = 1e300;
      for (const Bead& b : beads) nearest = std::min(nearest, std::hypot(p.x - b.row, p.y - b.col));
      worst = std::max(worst, nearest);
    }
    EXPECT_LT(worst, 0.1);
    // Every bead beside a defect keeps its landmark (the defect lies up to 2 pixels diagonally
    // from the pixel of the bead's centre).
    for (size_t k = 0; k + 1 < defects.size(); ++k) {  // the last one is on the background
      const Defect& d = defects[k];
      bool found = false;
      for (const PeakInfo& p : peaks) found = found || std::hypot(p.x - d.row, p.y - d.col) <= 3.6;
      EXPECT_TRUE(found) << d.row << ", " << d.col;
    }
  }
}
