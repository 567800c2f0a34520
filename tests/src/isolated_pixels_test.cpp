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

// How the camera turns light into pixel values beyond the noise: a background falling by the
// share `vignetting` from the centre to the corners and rising by `ramp` counts from the first
// column to the last (stray light), values read as whole counts, cut at 0 (a camera without
// offset), and an offset added to every pixel.
struct Camera {
  double vignetting = 0, ramp = 0;
  bool whole = false;
  double offset = 0;
  bool noiseless = false;  // the light alone, rendered without noise
};

// A grid of beads with sub-pixel phases that run through the whole pixel and brightness from 0.7
// to 1.3 times the slide's, imaged by pixels that integrate the light, with Poisson and read
// noise.
math::MatrixD slide(const SlideCase& c, int size, double spacing, std::vector<Bead>& beads,
                    unsigned seed, const Camera& camera = {}) {
  beads.clear();
  int n = 0;
  for (double r = 12.0; r < size - 12; r += spacing)
    for (double q = 12.0; q < size - 12; q += spacing, ++n)
      beads.push_back({r + 0.13 * (n % 8), q + 0.37 * (n % 3), 0.7 + 0.06 * (n * 7 % 11)});
  math::MatrixD light(size, size);
  const double centre = 0.5 * (size - 1);
  for (int i = 0; i < size; ++i)
    for (int j = 0; j < size; ++j)
      light(i, j) = c.background * (1.0 - camera.vignetting *
                                               ((i - centre) * (i - centre) +
                                                (j - centre) * (j - centre)) /
                                               (2.0 * centre * centre)) +
                    camera.ramp * j / (size - 1);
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
  for (Eigen::Index k = 0; k < light.size(); ++k) {
    double& v = light.data()[k];
    if (!camera.noiseless)
      v = static_cast<double>(std::poisson_distribution<long>(v)(rng)) + read(rng);
    v += camera.offset;
    if (camera.whole) v = std::max(0.0, std::round(v));
  }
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

namespace {

// The light the beads of a slide give pixel (i, j), without background or noise.
double beadLight(const SlideCase& c, const std::vector<Bead>& beads, int i, int j) {
  double sum = 0.0;
  for (const Bead& b : beads)
    if (std::fabs(b.row - i) < 8 * c.sigma + 1 && std::fabs(b.col - j) < 8 * c.sigma + 1)
      sum += c.photons * b.brightness * pixelMass(i, b.row, c.sigma) * pixelMass(j, b.col, c.sigma);
  return sum;
}

// A camera column that reads one value in every row.
struct DeadColumn {
  int col;
  double value;
};

// Kills the share of the plane's pixels (at places drawn from seed, reading 0) and the columns;
// returns the flags of every dead pixel.
std::vector<unsigned char> killPixels(math::MatrixD& plane, double share,
                                      const std::vector<DeadColumn>& columns, unsigned seed) {
  std::vector<unsigned char> dead(static_cast<size_t>(plane.size()), 0);
  std::mt19937 rng(seed);
  std::uniform_int_distribution<Eigen::Index> at(0, plane.size() - 1);
  for (long n = std::lround(share * static_cast<double>(plane.size())); n > 0; --n) {
    const Eigen::Index k = at(rng);
    plane.data()[k] = 0.0;
    dead[static_cast<size_t>(k)] = 1;
  }
  for (const DeadColumn& c : columns) {
    for (Eigen::Index i = 0; i < plane.rows(); ++i) {
      plane(i, c.col) = c.value;
      dead[static_cast<size_t>(i * plane.cols() + c.col)] = 1;
    }
  }
  return dead;
}

struct DarkCase {
  const char* name;
  SlideCase c;
  double spacing;
  Camera camera;
};

// Slides whose darkest pixels all hold light: landmarks so close that the background between
// them lies in the pits of their light, cameras without offset on a background near 0 (most
// pixels read 0 or 1), strong vignetting and stray light.
const DarkCase kDarkSlides[] = {
    {"sigma 1.5, 8 apart, bright", {"", 1.5, 400000, 100, 2}, 8, {}},
    {"sigma 1.5, 10 apart, bright, background near 0", {"", 1.5, 400000, 2, 1}, 10, {0, 0, true}},
    {"sigma 1, 6 apart, bright", {"", 1.0, 190000, 100, 2}, 6, {}},
    {"sigma 1, 7 apart, background near 0", {"", 1.0, 190000, 1, 0.5}, 7, {0, 0, true}},
    {"sigma 0.5, 6 apart", {"", 0.5, 30000, 100, 2}, 6, {}},
    {"defocused, 12 apart", {"", 3.0, 400000, 100, 2}, 12, {}},
    {"faint, background near 0", {"", 1.2, 150, 1, 0.5}, 12, {0, 0, true}},
    {"vignetting and stray light", {"", 1.5, 20000, 100, 2}, 20, {0.8, 300, false}},
    {"vignetting, background near 0", {"", 1.5, 2000, 10, 1}, 20, {0.9, 0, true}},
    {"background at the offset", {"", 1.5, 20000, 0.5, 2}, 12, {0, 0, true, 100}},
    {"sharp, background at the offset", {"", 0.5, 30000, 0.5, 1}, 8, {0, 0, true, 100}},
    {"rendered without noise, vignetting", {"", 1.5, 20000, 100, 0}, 12, {0.8, 0, true, 0, true}},
    {"rendered without noise, in floats", {"", 1.0, 20000, 100, 0}, 7, {0.5, 50, false, 0, true}},
};

}  // namespace

TEST(DeadPixels, NoLegitimateDarkPixelIsCalledDead) {
  for (const DarkCase& d : kDarkSlides) {
    for (unsigned seed : {1u, 2u, 3u}) {
      SCOPED_TRACE(::testing::Message() << d.name << " seed " << seed);
      std::vector<Bead> beads;
      const math::MatrixD plane = slide(d.c, 256, d.spacing, beads, seed, d.camera);
      const DeadPixels dead = findDeadPixels(plane);
      EXPECT_EQ(dead.count, 0u);
      EXPECT_TRUE(dead.flags.empty());
    }
  }
}

// 0.5% of the camera's pixels read 0, and four columns are dead: two reading 0 side by side, one
// reading 0 and one a low constant. On a camera whose offset lifts the background well above the
// noise every one is found, whatever light falls on it, and nothing else.
TEST(DeadPixels, DeadPixelsAndColumnsAreFound) {
  const DarkCase cases[] = {
      {"nyquist", {"", 1.5, 20000, 100, 2}, 20, {0, 0, true, 100}},
      {"background at the offset", {"", 1.5, 20000, 0.5, 2}, 20, {0, 0, true, 100}},
      {"sharp", {"", 0.5, 30000, 100, 2}, 14, {0, 0, true, 100}},
      {"defocused, close", {"", 3.0, 50000, 100, 2}, 16, {0, 0, true, 100}},
      {"vignetting and stray light", {"", 1.5, 20000, 100, 2}, 20, {0.6, 300, true, 100}},
      {"sigma 1.5, 12 apart, bright", {"", 1.5, 400000, 20, 2}, 12, {0, 0, true, 100}},
      {"rendered without noise", {"", 1.5, 20000, 100, 0}, 20, {0.5, 0, true, 0, true}},
  };
  for (const DarkCase& d : cases) {
    SCOPED_TRACE(d.name);
    std::vector<Bead> beads;
    math::MatrixD plane = slide(d.c, 256, d.spacing, beads, 5, d.camera);
    const std::vector<unsigned char> truth =
        killPixels(plane, 0.005, {{40, 0.0}, {101, 20.0}, {180, 0.0}, {181, 0.0}}, 6);
    const DeadPixels dead = findDeadPixels(plane);
    EXPECT_EQ(dead.columns, 4u);
    ASSERT_EQ(dead.flags.size(), truth.size());
    std::size_t missed = 0, wrong = 0;
    for (std::size_t k = 0; k < truth.size(); ++k) {
      missed += truth[k] && !dead.flags[k] ? 1 : 0;
      wrong += !truth[k] && dead.flags[k] ? 1 : 0;
    }
    EXPECT_EQ(missed, 0u);
    EXPECT_EQ(wrong, 0u);
  }
}

// On a background near 0 (Poisson noise of 10 photons a pixel, no offset) a dead pixel reads
// like the background: it is found where a bead's light falls on it, and the dead columns are
// found whole.
TEST(DeadPixels, OnADarkBackgroundDeadPixelsAreFoundInTheBeads) {
  const SlideCase c{"", 1.5, 2000, 10, 0};
  std::vector<Bead> beads;
  math::MatrixD plane = slide(c, 512, 14, beads, 7);
  const std::vector<unsigned char> truth =
      killPixels(plane, 0.005, {{40, 0.0}, {101, 2.0}, {180, 0.0}, {181, 0.0}}, 8);
  const DeadPixels dead = findDeadPixels(plane);
  EXPECT_EQ(dead.columns, 4u);
  ASSERT_EQ(dead.flags.size(), truth.size());
  int inBeads = 0, foundInBeads = 0, wrong = 0;
  const Eigen::Index cols = plane.cols();
  for (Eigen::Index k = 0; k < plane.size(); ++k) {
    const std::size_t f = static_cast<std::size_t>(k);
    wrong += !truth[f] && dead.flags[f] ? 1 : 0;
    if (!truth[f]) continue;
    const int i = static_cast<int>(k / cols), j = static_cast<int>(k % cols);
    // Light of some 0.4 of a bead's peak (140 counts) and more: the pixels about its centre.
    // Beside a dead column the live neighbours stand on one slope of the bead alone.
    if (beadLight(c, beads, i, j) < 60.0 || std::abs(j - 40) <= 1 || std::abs(j - 101) <= 1 ||
        (j >= 179 && j <= 182))
      continue;
    ++inBeads;
    foundInBeads += dead.flags[f] ? 1 : 0;
  }
  EXPECT_EQ(wrong, 0);
  EXPECT_GT(inBeads, 40);
  EXPECT_EQ(foundInBeads, inBeads);
}

// Dead pixels and columns on and beside the beads, left in, pull the landmarks up to a pixel off.
// Left out, every bead keeps its landmark, which stays where the same slide without them puts it
// (the same noise), within a small part of the fit's own noise.
TEST(DeadPixels, LandmarksBesideDeadPixelsStayOnTheirBeads) {
  const DarkCase cases[] = {{"offset", {"", 1.5, 20000, 100, 2}, 0, {0, 0, true, 100}},
                            {"dark", {"", 1.5, 2000, 10, 0}, 0, {}}};
  for (const DarkCase& d : cases) {
    for (const int size : {256, 600}) {  // both template sets
      SCOPED_TRACE(::testing::Message() << d.name << " " << size);
      std::vector<Bead> beads;
      math::MatrixD plane = slide(d.c, size, size > 512 ? 32.0 : 20.0, beads, 9, d.camera);
      const math::MatrixD clean = plane;
      // Columns through a bead's centre and beside one.
      const int a = static_cast<int>(std::lround(beads[40].col));
      killPixels(plane, 0.005, {{a, 0.0}, {a + 21, 0.0}, {size / 2 + 3, 0.0}}, 10);
      std::vector<PeakInfo> cleanPeaks, peaks;
      locate4c(clean, 1, cleanPeaks);
      locate4c(plane, 1, peaks);
      ASSERT_GT(cleanPeaks.size(), 0.9 * beads.size());
      EXPECT_EQ(peaks.size(), cleanPeaks.size());
      std::vector<double> moved;
      for (const PeakInfo& c : cleanPeaks) {
        double nearest = 1e300;
        for (const PeakInfo& p : peaks)
          nearest = std::min(nearest, std::hypot(p.x - c.x, p.y - c.y));
        moved.push_back(nearest);
      }
      double sq = 0.0, most = 0.0;
      for (const double m : moved) {
        sq += m * m;
        most = std::max(most, m);
      }
      // Left in, the defects moved landmarks by 0.16 to 0.5 pixels RMS, up to 1.3 pixels.
      const bool dark = d.camera.offset == 0;
      EXPECT_LT(std::sqrt(sq / static_cast<double>(moved.size())), dark ? 0.08 : 0.02);
      EXPECT_LT(most, dark ? 0.5 : 0.1);
    }
  }
}
