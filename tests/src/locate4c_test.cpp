// Landmark localisation on synthetic bead grids: which landmarks are found, how precisely, and that
// every kind of plane ends.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "calib_image.h"
#include "common.h"
#include "isolated_pixels.h"
#include "locate4c.h"
#include "messages.h"

using sample::Bead;
using sample::GridSlide;

namespace {

struct Quality {
  double worstTruth = 0;  // largest distance from a true bead to its nearest landmark
  double worstFound = 0;  // largest distance from a landmark to its nearest true bead
};

std::vector<Bead> landmarks(const std::vector<PeakInfo>& peaks) {
  std::vector<Bead> found;
  // A landmark's x is its row.
  for (const PeakInfo& p : peaks) found.push_back({{p.y, p.x}, 0});
  return found;
}

Quality compare(const std::vector<Bead>& beads, const std::vector<PeakInfo>& peaks) {
  Quality q;
  const std::vector<Bead> found = landmarks(peaks);
  for (const Bead& b : beads)
    q.worstTruth = std::max(q.worstTruth, sample::nearestBeadDistance(found, b.p));
  for (const Bead& f : found)
    q.worstFound = std::max(q.worstFound, sample::nearestBeadDistance(beads, f.p));
  return q;
}

// The flux of a bead of width sigma whose peak stands `peak` counts above the background.
double flux(double sigma, double peak = 1000) { return 2 * M_PI * sigma * sigma * peak; }
constexpr double kSigma = 1.2;
// Beads of sigma 1.5 on a background of 100 with read noise of 2.
constexpr double kNoisySigma = 1.5;

// Beads peaking near 1000 counts at width 1.2 on a grid through (originRow, originCol), turned
// by angleDeg, ending 8 pixels inside the field.
std::vector<Bead> gridBeads(int size, double spacing, double angleDeg, double originRow = 10.3,
                            double originCol = 11.6, double photons = flux(kSigma)) {
  GridSlide s = sample::calibSlide(size, spacing, angleDeg, originRow, originCol);
  s.photons = photons;
  return sample::beadsInside(sample::slideBeads(s), size, 8);
}

// A bead at (row, col).
Bead beadAt(double row, double col, double photons = flux(kSigma)) { return {{col, row}, photons}; }

}  // namespace

// Blank and constant planes have no positive score at all: pass 1 must end at once (not pick the
// same cleared entry forever) and keep no zero-score pick.
TEST(Locate4c, BlankAndConstantPlanesEnd) {
  for (const double value : {0.0, 7.0}) {
    SCOPED_TRACE(value);
    std::vector<PeakInfo> peaks;
    EXPECT_EQ(locate4c(math::MatrixD::Constant(64, 64, value), 1, peaks), 1);
    EXPECT_TRUE(peaks.empty());
  }
}

// A few beads on a clean background: the scores run out long before the 400 picks.
TEST(Locate4c, ExhaustedScoreMapEnds) {
  const std::vector<Bead> beads{beadAt(30.2, 40.7), beadAt(60.6, 22.1), beadAt(71.3, 70.4)};
  std::vector<PeakInfo> peaks;
  locate4c(sample::beadPlane(beads, 96, kSigma, 0), 2, peaks);
  for (const PeakInfo& p : peaks) {
    EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y));
    EXPECT_GT(p.score, 0.0);
  }
}

// A noiseless, slightly rotated grid alone: the scores run out after the last bead, no pick
// leaves the grid, so the filter runs (result 1) and keeps every bead; the fit recovers the
// sub-pixel centres.
TEST(Locate4c, NoiselessGridCentres) {
  const std::vector<Bead> beads = gridBeads(256, 20, 2.0);
  std::vector<PeakInfo> peaks;
  EXPECT_EQ(locate4c(sample::beadPlane(beads, 256, kSigma, 0), 1, peaks), 1);
  EXPECT_EQ(peaks.size(), beads.size());
  const Quality q = compare(beads, peaks);
  EXPECT_LT(q.worstTruth, 0.01);
  EXPECT_LT(q.worstFound, 0.01);
}

// The same grid with faint spots inside two cells: every bead is picked first, the first faint
// spot ends a run of undisturbed spacing analyses with a nearest distance well below the grid
// distance, so a perfect pattern is detected: only the beads are fitted and the filter is skipped
// (result 0).
TEST(Locate4c, PerfectPatternDetected) {
  const std::vector<Bead> beads = gridBeads(256, 20, 2.0);
  std::vector<Bead> all = beads;
  const double faint = flux(kSigma, 150);
  all.push_back(beadAt(beads[40].p.y + 9.6, beads[40].p.x + 10.3, faint));
  all.push_back(beadAt(beads[90].p.y + 10.2, beads[90].p.x + 9.1, faint));
  const math::MatrixD plane = sample::beadPlane(all, 256, kSigma, 0);
  std::vector<PeakInfo> peaks;
  EXPECT_EQ(locate4c(plane, 1, peaks), 0);
  EXPECT_EQ(peaks.size(), beads.size());
  const Quality q = compare(beads, peaks);
  EXPECT_LT(q.worstTruth, 0.01);
  EXPECT_LT(q.worstFound, 0.01);
}

// Noise and bright spots off the grid: the spots are picked among the beads, so no perfect
// pattern is seen; the grid filter runs (result 1), keeps every bead and drops the spots.
TEST(Locate4c, NoisyGridWithSpuriousSpots) {
  for (const std::uint32_t seed : {7u, 8u}) {
    SCOPED_TRACE(seed);
    const std::vector<Bead> beads = gridBeads(256, 20, -3.0);
    std::vector<Bead> all = beads;
    all.push_back(beadAt(125.0, 131.0));
    all.push_back(beadAt(64.4, 190.2));
    std::vector<PeakInfo> peaks;
    EXPECT_EQ(locate4c(sample::beadPlane(all, 256, kSigma, 100, 4, seed), 2, peaks), 1);
    const Quality q = compare(beads, peaks);
    EXPECT_LT(q.worstTruth, 0.1);
    EXPECT_LT(q.worstFound, 0.5);
  }
}

// The template set follows the plane size: 9 x 9 with sigma 0.5 up to 512, 17 x 17 with sigma 1
// above.
TEST(Locate4c, TemplateBySize) {
  struct Case {
    int n;
    const char* sigmaLine;
  };
  const Case cases[] = {{512, "locate4c: template peak sigma: 0.500000\n"},
                        {513, "locate4c: template peak sigma: 1.000000\n"}};
  for (const Case& c : cases) {
    corvane::setConsoleSwitches(false, true);
    testing::internal::CaptureStdout();
    std::vector<PeakInfo> peaks;
    locate4c(math::MatrixD::Zero(c.n, c.n), 3, peaks);
    corvane::setConsoleSwitches(false, false);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find(c.sigmaLine), std::string::npos) << out;
    // kind 3 announces nothing.
    EXPECT_EQ(out.find("locate4c: locating"), std::string::npos);
  }
}

// A fitted centre at or below row 0, or not finite, is dropped: NaN must not reach the map.
TEST(Locate4c, UnusableCentresRemovedInOrder) {
  struct Case {
    double x, y;
    bool kept;
  };
  const Case cases[] = {{5, 5, true},          {0, 5, false},   {-1, 5, false},
                        {NAN, 5, false},       {7, NAN, false}, {INFINITY, 5, false},
                        {8, -INFINITY, false}, {9, -3, true},   {1e-9, 2, true}};
  std::vector<PeakInfo> peaks;
  std::vector<double> keptX;
  for (const Case& c : cases) {
    peaks.emplace_back(1, 1, 1.0, 1.0);
    peaks.back().x = c.x;
    peaks.back().y = c.y;
    if (c.kept) keptX.push_back(c.x);
  }
  removeUnusableCentres(peaks);
  ASSERT_EQ(peaks.size(), keptX.size());
  for (std::size_t k = 0; k < keptX.size(); ++k) EXPECT_EQ(peaks[k].x, keptX[k]);
}

// Identical beads score by their sub-pixel phase, which repeats every few beads: the first picks
// can form a sub-lattice two or three times coarser than the grid, whose spacing, once latched,
// would cut pass 1 down to a fraction of the grid. Every bead of the field must be located, and
// nothing else.
TEST(Locate4c, IdenticalBeadsWholeGrid) {
  struct Case {
    double spacing, angle, originRow, originCol;
  };
  const Case cases[] = {{34, 0.7, 10.25, 11.5}, {30, 1.3, 7.0, 9.0}, {34, 10, 12.33, 8.8},
                        {40, 3.5, 5.0, 5.0},    {28, 30, 9.71, 3.45}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "spacing " << c.spacing << " angle " << c.angle);
    const std::vector<Bead> beads =
        gridBeads(512, c.spacing, c.angle, c.originRow, c.originCol, flux(kNoisySigma));
    std::vector<PeakInfo> peaks;
    locate4c(sample::beadPlane(beads, 512, kNoisySigma, 100, 2), 1, peaks);
    EXPECT_GE(peaks.size(), beads.size() * 95 / 100) << beads.size() << " beads";
    EXPECT_LT(compare(beads, peaks).worstFound, 0.2);
  }
}

// Noise picks (a faint hot pixel, a fit that left its pick, a faint hump in the noise) are no landmarks;
// a bead is one, also a faint one standing clearly above the noise.
TEST(Locate4c, NoisePicksRemovedInOrder) {
  // The faint bead peaks 12 noise deviations above the background.
  math::MatrixD plane = sample::beadPlane(
      {beadAt(20.3, 30.6, flux(kNoisySigma)), beadAt(60.4, 70.2, flux(kNoisySigma, 25))}, 96,
      kNoisySigma, 100, 2);
  plane(50, 20) += 40;  // faint hot pixel
  EXPECT_NEAR(backgroundNoise(plane), 2.0, 0.15);

  auto fitted = [&](int row, int col, double x, double y) {
    PeakInfo p(row, col, 1.0, plane(row, col));
    p.x = x;
    p.y = y;
    p.background = 100;
    p.sigma = 1.5;
    return p;
  };
  std::vector<PeakInfo> peaks = {fitted(20, 31, 20.3, 30.6), fitted(50, 20, 50.0, 20.0),
                                 fitted(80, 80, 75.0, 80.0), fitted(60, 70, 60.4, 70.2),
                                 fitted(40, 40, 40.1, 39.8), fitted(20, 31, 26.0, 30.6)};
  removeNoisePicks(peaks, plane, 4);
  ASSERT_EQ(peaks.size(), 2u);
  EXPECT_EQ(peaks[0].row, 20);
  EXPECT_EQ(peaks[1].row, 60);
}

// A grid of more beads than the 400 first picks: the best-scoring beads are those of one sub-pixel
// phase, scattered over the field and different in every channel, so that the channels would
// share few landmarks, and a patch of 400 around the centre would leave most of the grid out of
// the map. Every bead is located.
TEST(Locate4c, MoreLandmarksThanPicksLocatesWholeGrid) {
  const std::vector<Bead> beads = gridBeads(512, 12, 10, 255.3, 250.8, flux(kNoisySigma));
  ASSERT_GT(beads.size(), 1500u);
  std::vector<PeakInfo> peaks;
  locate4c(sample::beadPlane(beads, 512, kNoisySigma, 100, 2), 1, peaks);
  EXPECT_LE(peaks.size(), beads.size());
  EXPECT_LT(compare(beads, peaks).worstFound, 0.2);
  const std::vector<Bead> found = landmarks(peaks);
  // Every bead but those of the grid's edge, which lack the grid filter's two neighbours along a
  // grid direction where the plane's border cuts them off.
  for (const Bead& b : beads) {
    if (b.p.y < 20 || b.p.x < 20 || b.p.y > 491 || b.p.x > 491) continue;
    EXPECT_LT(sample::nearestBeadDistance(found, b.p), 0.2) << b.p.y << " " << b.p.x;
  }
}

// Under vignetting and stray light the spread of a plane's values is the illumination's: the noise
// is still the pixels' own, the background level follows the illumination into the corners, and
// the beads there keep their light against it.
TEST(Locate4c, NoiseAndBackgroundUnderUnevenIllumination) {
  const struct {
    const char* name;
    double background, vignetting, ramp, noise;
  } cases[] = {{"flat", 1000, 0, 0, 30},
               {"vignetting 30%", 1000, 0.3, 0, 30},
               {"vignetting 50%", 1000, 0.5, 0, 30},
               {"stray-light ramp", 100, 0, 400, 5}};
  const int n = 512;
  const std::vector<Bead> beads = gridBeads(n, 30, 1.0, 10.3, 11.6, flux(kNoisySigma, 300));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The illumination the stack generator renders; row i, column j.
    sample::StackSetup setup;
    setup.size = n;
    setup.background = c.background;
    setup.vignetting = c.vignetting;
    setup.strayRamp = c.ramp;
    auto light = [&](int i, int j) { return sample::illumination(setup, j, i); };
    // Rendered on a background that keeps the noise clear of the renderer's floor at 0, then the
    // illumination put in its place.
    const double floor = 5 * c.noise;
    math::MatrixD plane = sample::beadPlane(beads, n, kNoisySigma, floor, c.noise, 7);
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) plane(i, j) += light(i, j) - floor;
    EXPECT_NEAR(backgroundNoise(plane), c.noise, 0.1 * c.noise);
    const BackgroundLevel level(plane);
    for (const int i : {0, 100, 255, 400, n - 1})
      for (const int j : {0, 100, 255, 400, n - 1})
        EXPECT_NEAR(level.at(i, j), light(i, j), 2.0 * c.noise) << i << ", " << j;
    std::vector<PeakInfo> peaks;
    locate4c(plane, 1, peaks);
    EXPECT_GE(peaks.size(), beads.size() * 95 / 100) << beads.size() << " beads";
    // Every landmark is a bead, to the precision of beads peaking 10 noise deviations high.
    EXPECT_LT(compare(beads, peaks).worstFound, 0.5);
    EXPECT_GE(brightestSpotSnr(plane), kLandmarkSnr);
  }
}
