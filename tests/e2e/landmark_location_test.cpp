// corvane-calibrate on slides whose landmarks are easily located wrongly: a hot pixel beside a bead
// can pull its landmark 1 to 2 pixels off, a dead pixel or camera column push it away, and of a
// grid of more beads than the 400 first picks a map of a central patch would span a quarter of the
// grid.
#include <gtest/gtest.h>

#include <string>

#include "map_coverage.h"
#include "program_run.h"
#include "sample_gen.h"
#include "slide_defects.h"
#include "temp_file.h"

namespace {

constexpr int kWaves = 3;

testsupport::RunResult calibrate(const std::string& image, const std::string& map) {
  return testsupport::runProgram(
      {testsupport::builtProgram("corvane-calibrate"), image, map, "-channel", "0"});
}

bool completed(const testsupport::RunResult& r) {
  return r.exitStatus == 0 || r.exitStatus == 100 || r.exitStatus == 101;
}

}  // namespace

// Hot pixels of 10000 counts 1 or 2 pixels beside 12 beads of the reference channel and 12 other
// beads of a second channel, on slides with Poisson noise, out of focus in the outer Z planes.
TEST(LandmarkLocation, HotPixelsBesideBeadsLeaveLandmarksOnTheirBeads) {
  struct Slide {
    const char* name;
    int size;
    double spacing, angle, photons;
  };
  const Slide slides[] = {{"512 spacing 30", 512, 30, 1.3, 20000},
                          {"1024 dim, spacing 44", 1024, 44, 3.5, 5000}};
  for (const Slide& sl : slides) {
    SCOPED_TRACE(sl.name);
    testsupport::TempDir dir;
    const std::string image = dir.path() + "/slide.zq", map = dir.path() + "/slide.map";
    sample::GridSlide g;
    g.size = sl.size;
    g.spacing = sl.spacing;
    g.angleDeg = sl.angle;
    g.offsetX = 0.3;
    g.offsetY = 0.55;
    g.photons = sl.photons;
    const std::vector<sample::Bead> beads = sample::slideBeads(g);
    const std::vector<sample::ChannelWarp> warps = sample::defaultWarps(kWaves, sl.size);
    std::vector<sample::HotPixel> hot = sample::hotPixelsBesideBeads(beads, warps[0], 0, sl.size, 12);
    std::vector<sample::Bead> others(beads.begin() + beads.size() / 3, beads.end());
    for (const sample::HotPixel& h : sample::hotPixelsBesideBeads(others, warps[1], 1, sl.size, 12))
      hot.push_back(h);
    sample::StackSetup setup = sample::sampleSetup(sl.size, 3, kWaves, true, 5);
    sample::SlideDefects defects;
    defects.hot = hot;
    ASSERT_EQ(sample::writeBeadStack(image, setup, beads, warps, defects), 0);

    const testsupport::RunResult r = calibrate(image, map);
    ASSERT_TRUE(completed(r)) << r.exitStatus << "\n" << r.out << r.err;
    std::vector<sample::SlideScore> scores;
    ASSERT_TRUE(sample::scoreSlideMap(beads, warps, sl.size, map, scores));
    for (const sample::SlideScore& s : scores) {
      SCOPED_TRACE(s.wavelength);
      EXPECT_EQ(s.wrong, 0);
      EXPECT_GE(s.found, 0.95 * s.beads);
    }
    std::vector<sample::LandmarkErrors> errors;
    ASSERT_TRUE(sample::landmarkErrors(beads, warps, defects, map, errors));
    ASSERT_EQ(errors.size(), static_cast<size_t>(kWaves - 1));
    // The first entry pairs beads beside the hot pixels of both channels (a few lie outside the
    // accepted border in the other).
    EXPECT_GE(errors[0].nearDefect.n, 16);
    for (const sample::LandmarkErrors& e : errors) {
      SCOPED_TRACE(e.wavelength);
      // The fit's own noise on these beads is some 0.05 pixels RMS.
      EXPECT_LT(e.nearDefect.max, 0.25);
      EXPECT_LT(e.nearDefect.rms, 2.0 * e.other.rms + 0.02);
    }
  }
}

// A grid of 1521 beads that vary in brightness under illumination falling off towards the corners,
// with Poisson noise: the map pairs every bead, and its landmarks span the grid.
TEST(LandmarkLocation, GridOfMoreBeadsThanFirstPicksIsSpannedByTheMap) {
  constexpr int kSize = 1024, kGrid = 39;
  testsupport::TempDir dir;
  const std::string image = dir.path() + "/calib.zq", map = dir.path() + "/calib.map";
  const std::vector<sample::Bead> beads = sample::gridBeads(kSize, kGrid, 1.5, 20000, false);
  const std::vector<sample::ChannelWarp> warps = sample::defaultWarps(kWaves, kSize);
  ASSERT_EQ(sample::writeBeadStack(image, sample::sampleSetup(kSize, 3, kWaves, true, 3), beads,
                                   warps),
            0);
  const testsupport::RunResult r = calibrate(image, map);
  ASSERT_TRUE(completed(r)) << r.exitStatus << "\n" << r.out << r.err;

  std::vector<sample::SlideScore> scores;
  ASSERT_TRUE(sample::scoreSlideMap(beads, warps, kSize, map, scores));
  std::vector<double> coverage;
  ASSERT_TRUE(sample::mapHullCoverage(beads, warps, kSize, map, coverage));
  ASSERT_EQ(scores.size(), static_cast<size_t>(kWaves - 1));
  ASSERT_EQ(coverage.size(), scores.size());
  for (size_t k = 0; k < scores.size(); ++k) {
    SCOPED_TRACE(scores[k].wavelength);
    EXPECT_GT(scores[k].beads, 1400);
    EXPECT_EQ(scores[k].wrong, 0);
    EXPECT_GE(scores[k].found, 0.95 * scores[k].beads);
    EXPECT_GE(coverage[k], 0.9);
  }
}

// A camera with 0.5% of its pixels reading 0 and three dead columns (reading 0 on a background of
// 100 under read noise; reading a low constant on a background of 10 photons under Poisson noise),
// the same in every channel: the landmarks of the beads they touch stay as close to their beads
// as the others, and every bead that the slide without them gives is still paired. Left in, they
// took those landmarks 0.15 to 0.19 pixels RMS off, up to 0.9 pixels, and lost up to 5 beads.
TEST(LandmarkLocation, DeadPixelsAndColumnsLeaveLandmarksOnTheirBeads) {
  struct Camera {
    const char* name;
    bool poisson;
    double readNoise, columnValue;
  };
  const Camera cameras[] = {{"read noise, offset 100", false, 2, 0}, {"Poisson, dark", true, 0, 3}};
  constexpr int kSize = 1024;
  for (const Camera& cam : cameras) {
    SCOPED_TRACE(cam.name);
    sample::GridSlide g;
    g.size = kSize;
    g.spacing = 40;
    g.angleDeg = 1.3;
    g.offsetX = 0.3;
    g.offsetY = 0.6;
    g.photons = cam.poisson ? 2000 : 20000;
    const std::vector<sample::Bead> beads = sample::slideBeads(g);
    const std::vector<sample::ChannelWarp> warps = sample::defaultWarps(kWaves, kSize);
    sample::StackSetup setup = sample::sampleSetup(kSize, 1, kWaves, cam.poisson, 11);
    setup.readNoise = cam.readNoise;
    sample::SlideDefects defects;
    defects.dead = sample::deadPixelsOf(kSize, 0.005, 12);
    defects.deadColumns = sample::deadColumnsOf(kSize, 3, cam.columnValue, 13);
    std::vector<sample::SlideScore> clean, scores;
    for (const bool dead : {false, true}) {
      testsupport::TempDir dir;
      const std::string image = dir.path() + "/slide.zq", map = dir.path() + "/slide.map";
      ASSERT_EQ(sample::writeBeadStack(image, setup, beads, warps,
                                       dead ? defects : sample::SlideDefects()),
                0);
      const testsupport::RunResult r = calibrate(image, map);
      ASSERT_TRUE(completed(r)) << r.exitStatus << "\n" << r.out << r.err;
      ASSERT_TRUE(sample::scoreSlideMap(beads, warps, kSize, map, dead ? scores : clean));
      if (!dead) continue;
      std::vector<sample::LandmarkErrors> errors;
      ASSERT_TRUE(sample::landmarkErrors(beads, warps, defects, map, errors));
      ASSERT_EQ(errors.size(), static_cast<size_t>(kWaves - 1));
      for (const sample::LandmarkErrors& e : errors) {
        SCOPED_TRACE(e.wavelength);
        EXPECT_GE(e.nearDefect.n, 150);
        // The fit's own noise: some 0.002 pixels RMS under read noise, 0.07 under Poisson noise.
        EXPECT_LT(e.nearDefect.rms, 1.3 * e.other.rms + 0.005);
        EXPECT_LT(e.nearDefect.max, 0.3);
      }
    }
    ASSERT_EQ(scores.size(), clean.size());
    for (size_t k = 0; k < scores.size(); ++k) {
      SCOPED_TRACE(scores[k].wavelength);
      EXPECT_EQ(scores[k].wrong, 0);
      EXPECT_GE(scores[k].found, clean[k].found);
    }
  }
}
