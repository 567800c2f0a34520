// Calibration slides whose channels are displaced by a large part of the bead spacing, or whose
// beads are faint: the map pairs every bead with itself, or the calibration refuses the channel
// and says why. A wrong pair with a successful exit would misalign the channel while claiming
// success.
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "program_run.h"
#include "sample_gen.h"
#include "slide_variants.h"
#include "temp_file.h"
#include "zq_stack_writer.h"

namespace {

struct PairingCase {
  std::string name;
  sample::GridSlide slide;
  double shareX = 0, shareY = 0;  // channel 1's displacement, in spacings
  double shiftX = 0, shiftY = 0;  // and in pixels
  double mag = 0;                 // the last channel's extra magnification
  double turnDeg = 0;             // channel 1 turned by this much (a second camera)
  double cameraMag = 0;           // and magnified by this much more
  bool nanPixel = false;          // float pixels, one NaN pixel in every plane
  double missing = 0, jitter = 0, spread = 0;
  int randomBeads = 0;  // beads at random places instead of the grid
  int waves = 2;
  // Whether the picture decides the displacement: then the map must pair the beads.
  bool decidable = true;
  // Share of the beads the map must pair where it is written. Location loses beads of irregular
  // slides and beside gaps; what is paired must still be right.
  double minFound = 0.8;
  uint32_t seed = 3;
  double tolerance = 1.0;  // pixels between a pair's side and its bead
  // Illumination: a background of this many photons (0: 10), falling by the share vignetting
  // towards the corners, plus a stray-light ramp of strayRamp counts across the field.
  double background = 0, vignetting = 0, strayRamp = 0;
};

void PrintTo(const PairingCase& c, std::ostream* os) { *os << c.name; }

struct Outcome {
  testsupport::RunResult run;
  std::string status;
  std::vector<sample::SlideScore> scores;
  bool mapWritten = false;
  std::string mapPath;
};

Outcome calibrate(const PairingCase& c, testsupport::TempDir& dir) {
  Outcome o;
  std::vector<sample::Bead> beads =
      c.randomBeads > 0
          ? sample::randomBeads(c.slide.size, c.randomBeads, 2.0 * c.slide.spacing / 3, 10.0,
                                c.slide.photons, c.seed)
          : sample::slideBeads(c.slide);
  if (c.missing > 0 || c.jitter > 0 || c.spread > 0)
    beads = sample::roughenSlide(beads, c.missing, c.jitter, c.spread, c.seed);
  std::vector<sample::ChannelWarp> warps = sample::defaultWarps(c.waves, c.slide.size);
  sample::displaceChannel(warps, 1, c.shiftX + c.shareX * c.slide.spacing,
                          c.shiftY + c.shareY * c.slide.spacing);
  if (c.mag != 0) sample::displaceChannel(warps, c.waves - 1, 0, 0, c.mag);
  if (c.turnDeg != 0 || c.cameraMag != 0)
    sample::displaceChannel(warps, 1, 0, 0, c.cameraMag, c.turnDeg);
  // Focus drifts through three planes; Poisson noise on a background of 10 and read noise.
  sample::StackSetup setup = sample::sampleSetup(c.slide.size, 3, c.waves, true, c.seed);
  setup.readNoise = 2;
  if (c.background > 0) setup.background = c.background;
  setup.vignetting = c.vignetting;
  setup.strayRamp = c.strayRamp;
  const std::string image = dir.path() + "/slide.zq", map = dir.path() + "/slide.map",
                    status = dir.path() + "/status.txt";
  if (c.nanPixel) {
    // A camera's float stack with a dead pixel: NaN in every plane, away from the beads' edge.
    setup.pixelType = 2;
    std::mt19937_64 rng(setup.seed);
    EXPECT_EQ(testsupport::writeZqStack(
                  image, sample::layoutOf(setup),
                  [&](int z, int w, int, std::vector<float>& plane) {
                    sample::renderPlane(plane, setup, beads, warps[static_cast<size_t>(w)], z,
                                        &rng);
                    plane[static_cast<size_t>(37 + 11 * w) * static_cast<size_t>(setup.size) +
                          static_cast<size_t>(101 + 7 * z)] = NAN;
                  }),
              0);
  } else {
    EXPECT_EQ(sample::writeBeadStack(image, setup, beads, warps), 0);
  }
  o.run = testsupport::runProgram({testsupport::builtProgram("corvane-calibrate"), image, map,
                                   "-channel", "0", "-statusFile", status});
  o.status = testsupport::readFileBytes(status);
  o.mapWritten = sample::scoreSlideMap(beads, warps, c.slide.size, map, o.scores, c.tolerance);
  o.mapPath = map;
  return o;
}

// Exit 0/100/101 with a map whose every pair is one bead, covering the beads; or, where allowed,
// exit 1 with the reason in the status file and no map.
void expectRightOrRefused(const PairingCase& c, const Outcome& o, bool refusalAllowed,
                          const char* refusal, double minFound) {
  const int st = o.run.exitStatus;
  if (st == 1) {
    EXPECT_TRUE(refusalAllowed) << o.status;
    EXPECT_FALSE(o.mapWritten);
    EXPECT_NE(o.status.find("Calibration failed: Channel 550: "), std::string::npos) << o.status;
    EXPECT_NE(o.status.find(refusal), std::string::npos) << o.status;
    EXPECT_NE(o.status.find("reference channel 500"), std::string::npos) << o.status;
    return;
  }
  ASSERT_TRUE(st == 0 || st == 100 || st == 101) << st << "\n" << o.run.out << o.run.err;
  ASSERT_TRUE(o.mapWritten);
  EXPECT_EQ(sample::mapFolds(o.mapPath), "");
  ASSERT_EQ(o.scores.size(), static_cast<size_t>(c.waves - 1));
  for (const sample::SlideScore& s : o.scores) {
    SCOPED_TRACE(s.wavelength);
    EXPECT_EQ(s.wrong, 0) << s.pairs << " pairs";
    EXPECT_GE(s.found, minFound * s.beads) << s.pairs << " pairs";
  }
}

sample::GridSlide grid(int size, double spacing, double angle, double extent, double photons) {
  sample::GridSlide g;
  g.size = size;
  g.spacing = spacing;
  g.angleDeg = angle;
  g.offsetX = 0.3;
  g.offsetY = 0.6;
  g.extent = extent;
  g.photons = photons;
  return g;
}

std::vector<PairingCase> displacementCases() {
  std::vector<PairingCase> cases;
  const double shares[][2] = {{0.3, 0.1}, {0.5, -0.2}, {0.55, 0.0}, {0.7, 0.3}, {-0.65, 0.5}};
  int k = 0;
  for (const auto& s : shares) {
    char name[64];
    PairingCase filled;
    std::snprintf(name, sizeof name, "filled_%d", k);
    filled.name = name;
    filled.slide = grid(512, 28 + 4 * k, 1.3, 0, 2000);
    filled.shareX = s[0];
    filled.shareY = s[1];
    filled.decidable = false;
    cases.push_back(filled);
    PairingCase patch = filled;
    std::snprintf(name, sizeof name, "patch_%d", k);
    patch.name = name;
    patch.slide = grid(512, 20 + 2 * k, 0.7, 300, 2000);
    patch.decidable = true;
    cases.push_back(patch);
    PairingCase rough = filled;
    std::snprintf(name, sizeof name, "gaps_%d", k);
    rough.name = name;
    rough.missing = 0.2;
    rough.jitter = 0.5;
    rough.spread = 0.3;
    rough.seed = 10 + static_cast<uint32_t>(k);
    rough.decidable = true;
    rough.minFound = 0;
    cases.push_back(rough);
    if (k % 2 == 0) {
      PairingCase scattered = filled;
      std::snprintf(name, sizeof name, "irregular_%d", k);
      scattered.name = name;
      scattered.randomBeads = 120;
      scattered.seed = 20 + static_cast<uint32_t>(k);
      scattered.decidable = true;
      scattered.minFound = 0;
      cases.push_back(scattered);
    }
    ++k;
  }
  // Two cameras 30 px apart at a spacing of 52, and a third channel magnified 1% more.
  PairingCase twoCameras;
  twoCameras.name = "shift30_mag1pc";
  twoCameras.slide = grid(512, 52, 0.7, 400, 2000);
  twoCameras.shiftX = 30;
  twoCameras.shiftY = 4;
  twoCameras.mag = 0.01;
  twoCameras.waves = 3;
  cases.push_back(twoCameras);
  PairingCase twoCamerasFilled = twoCameras;
  twoCamerasFilled.name = "shift30_mag1pc_filled";
  twoCamerasFilled.slide.extent = 0;
  twoCamerasFilled.decidable = false;
  cases.push_back(twoCamerasFilled);
  return cases;
}

class DisplacedChannel : public ::testing::TestWithParam<PairingCase> {};

TEST_P(DisplacedChannel, RightPairsOrAmbiguityRefused) {
  const PairingCase& c = GetParam();
  testsupport::TempDir dir;
  const Outcome o = calibrate(c, dir);
  expectRightOrRefused(c, o, !c.decidable, "fit alike at a grid spacing of", c.minFound);
  // The refusal gives the two candidate displacements.
  if (o.run.exitStatus == 1) {
    EXPECT_NE(o.status.find(") and ("), std::string::npos) << o.status;
  }
}

INSTANTIATE_TEST_SUITE_P(Slides, DisplacedChannel, ::testing::ValuesIn(displacementCases()),
                         [](const ::testing::TestParamInfo<PairingCase>& info) {
                           return info.param.name;
                         });

// A slide whose second camera is displaced by (dx, dy), turned by turn degrees and magnified by
// 1 + mag; at least 90% of its beads must be found and paired within 1.5 px.
PairingCase camera(const char* name, sample::GridSlide slide, double dx, double dy, double turn,
                   double mag, uint32_t seed) {
  PairingCase c;
  c.name = name;
  c.slide = slide;
  c.shiftX = dx;
  c.shiftY = dy;
  c.turnDeg = turn;
  c.cameraMag = mag;
  c.seed = seed;
  c.minFound = 0.9;
  c.tolerance = 1.5;
  return c;
}

// Slides as labs calibrate two-camera rigs with: a second camera tens of pixels off, turned by
// degrees and magnified by percents; grids ending inside the field, random and jittered beads.
// Each must be paired bead for bead over the overlap of the two channels, never refused.
std::vector<PairingCase> twoCameraCases() {
  std::vector<PairingCase> cases;
  // A grid over 80% of the field, spacing 40: one grid step off must not explain it as well.
  for (uint32_t seed : {1u, 2u, 3u}) {
    const std::string name = "grid80_cam30_turn1_mag1p5_" + std::to_string(seed);
    cases.push_back(camera(name.c_str(), grid(512, 40, 0.4, 410, 3000), 30, 4, 1.0, 0.015, seed));
  }
  PairingCase r30 =
      camera("random_cam30_turn1_mag1p5", grid(512, 18, 0, 0, 3000), 30, -6, 1.0, 0.015, 4);
  r30.randomBeads = 450;
  cases.push_back(r30);
  PairingCase r60 =
      camera("random_cam60_turn2_mag2", grid(512, 18, 0, 0, 3000), -60, 12, 2.0, 0.02, 5);
  r60.randomBeads = 600;
  cases.push_back(r60);
  PairingCase turn = camera("random_turn2", grid(512, 15, 0, 0, 3000), 0, 0, 2.0, 0, 6);
  turn.randomBeads = 700;
  cases.push_back(turn);
  PairingCase turnBack =
      camera("random_turnback3_demag2", grid(512, 18, 0, 0, 3000), 14, 20, -3.0, -0.02, 7);
  turnBack.randomBeads = 500;
  cases.push_back(turnBack);
  // A dense slide: 1500 beads at least 7 px apart, every one located and paired.
  PairingCase dense =
      camera("dense_random_1500", grid(512, 10.5, 0, 0, 3000), 20, -8, 1.0, 0.01, 13);
  dense.randomBeads = 1500;
  cases.push_back(dense);
  // Random beads and no rotation: whatever the angle histogram of their neighbours shows (on the
  // first three slides two maxima 90 degrees apart, which would engage the grid filter), they are
  // paired, not refused; the last two hold more beads than the first picks.
  const struct {
    uint32_t seed;
    double spacing;
    int beads;
  } randomSlides[] = {{102, 20, 600}, {117, 18, 700}, {133, 18, 200}, {9, 18, 450}, {11, 22, 750}};
  for (const auto& r : randomSlides) {
    PairingCase c = camera(("random_plain_" + std::to_string(r.seed)).c_str(),
                           grid(512, r.spacing, 0, 0, 3000), 0, 0, 0, 0, r.seed);
    c.randomBeads = r.beads;
    cases.push_back(c);
  }
  // Beads jittered by 5 to 15% of the spacing: most are kept and paired.
  for (double share : {0.05, 0.1, 0.15}) {
    const std::string name = "jittered_" + std::to_string(static_cast<int>(share * 100));
    PairingCase j = camera(name.c_str(), grid(512, 40, 1.1, 0, 3000), 0, 0, 0, 0,
                           30 + static_cast<uint32_t>(share * 100));
    j.jitter = share * 40;
    cases.push_back(j);
  }
  PairingCase nan = camera("float_nan_pixel", grid(256, 24, 1.3, 0, 3000), 0, 0, 0, 0, 12);
  nan.shareX = 0.05;
  nan.shareY = -0.08;
  nan.nanPixel = true;
  cases.push_back(nan);
  // Field-filling grids at small offsets pass as before.
  for (int k = 0; k < 3; ++k) {
    const std::string name = "filled_small_" + std::to_string(k);
    PairingCase f = camera(name.c_str(), grid(512, 28 + 6 * k, 0.9 + k, 0, 2000), 0, 0, 0, 0,
                           40 + static_cast<uint32_t>(k));
    f.shareX = 0.05 * (k + 1);
    f.shareY = -0.05 * k;
    f.minFound = 0.8;
    f.tolerance = 1.0;
    cases.push_back(f);
  }
  return cases;
}

class TwoCameraSlide : public ::testing::TestWithParam<PairingCase> {};

TEST_P(TwoCameraSlide, PairedBeadForBead) {
  const PairingCase& c = GetParam();
  testsupport::TempDir dir;
  const Outcome o = calibrate(c, dir);
  expectRightOrRefused(c, o, false, "", c.minFound);
}

INSTANTIATE_TEST_SUITE_P(Slides, TwoCameraSlide, ::testing::ValuesIn(twoCameraCases()),
                         [](const ::testing::TestParamInfo<PairingCase>& info) {
                           return info.param.name;
                         });

// Slides that are paired bead for bead however they depart from a well-lit grid near no
// displacement: grids over 60 to 80% of the field with the second camera two to four spacings
// away (turned and magnified or not), where every displacement a grid step from the true one
// fits nearly as well as it; vignetting and stray light under a high background, where the
// spread of the plane is the illumination's, not the noise's; and a sparse slide, whose pairs lie
// far apart under the optics' smooth warp.
std::vector<PairingCase> demandingCases() {
  std::vector<PairingCase> cases;
  cases.push_back(camera("grid60_2spacings", grid(512, 25, 1.0, 310, 3000), 50, 6, 0, 0, 51));
  cases.push_back(camera("grid80_4spacings", grid(512, 20, 1.3, 410, 3000), -80, 10, 0, 0, 52));
  cases.push_back(
      camera("grid70_3spacings_turn2_mag1p5", grid(512, 30, 0.5, 360, 3000), 75, -40, 2, 0.015, 53));
  cases.push_back(
      camera("grid60_3spacings_turn1_mag1", grid(512, 25, 1.0, 310, 3000), 60, 45, -1, 0.01, 54));
  cases.push_back(
      camera("grid80_2spacings_turn3_mag2", grid(512, 28, 0.8, 410, 3000), -35, 50, 3, 0.02, 55));
  // A background of 1000 photons a pixel, beads of 4000.
  const struct {
    const char* name;
    double vignetting, strayRamp;
  } light[] = {{"vignetting30", 0.3, 0}, {"vignetting50", 0.5, 0}, {"stray_ramp400", 0, 400}};
  uint32_t seed = 60;
  for (const auto& l : light) {
    PairingCase g = camera((std::string(l.name) + "_grid").c_str(), grid(512, 30, 1.0, 400, 4000),
                          12, 5, 0, 0, ++seed);
    g.background = 1000;
    g.vignetting = l.vignetting;
    g.strayRamp = l.strayRamp;
    g.minFound = 0.85;
    cases.push_back(g);
    PairingCase r = g;
    r.name = std::string(l.name) + "_random";
    r.slide = grid(512, 24, 0, 0, 4000);
    r.randomBeads = 250;
    r.shiftX = 20;
    r.shiftY = -8;
    r.seed = ++seed;
    cases.push_back(r);
  }
  // Fifteen beads: every one located is paired and kept.
  PairingCase sparse = camera("sparse_15_beads", grid(512, 60, 0, 0, 3000), 30, 4, 1, 0.015, 70);
  sparse.randomBeads = 15;
  sparse.minFound = 1.0;
  cases.push_back(sparse);
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Demanding, TwoCameraSlide, ::testing::ValuesIn(demandingCases()),
                         [](const ::testing::TestParamInfo<PairingCase>& info) {
                           return info.param.name;
                         });

// Faint beads over a background of 10 photons and read noise: at 150 photons a bead the location
// finds next to nothing, at 300 it finds a different few beads in each channel. Over several
// noise draws every map pairs beads with themselves, or the channel is refused for too little
// signal. So too beads of 1000 photons over a flat background of 1000 photons a pixel, whose noise
// swamps them.
TEST(FaintSlide, RightPairsOrTooLittleSignal) {
  const struct {
    double photons;
    uint32_t seed;
    double background;
  } draws[] = {{150, 1, 0}, {150, 2, 0}, {300, 1, 0},     {300, 2, 0},    {300, 3, 0},
               {300, 4, 0}, {300, 5, 0}, {1000, 1, 1000}, {1000, 2, 1000}};
  for (const auto& d : draws) {
    SCOPED_TRACE(testing::Message()
                 << d.photons << " photons, seed " << d.seed << ", background " << d.background);
    PairingCase c;
    c.slide = grid(512, 36, 1.3, 0, d.photons);
    c.seed = d.seed;
    c.background = d.background;
    testsupport::TempDir dir;
    const Outcome o = calibrate(c, dir);
    if (o.run.exitStatus == 1) {
      // Refused where the beads are located (either channel) or where they are paired.
      EXPECT_FALSE(o.mapWritten);
      EXPECT_TRUE(std::regex_search(
          o.status, std::regex("^0\\.00\nCalibration failed: (Reference channel 500|Channel 550): "
                               ".*too little (bead )?signal for the noise")))
          << o.status;
      continue;
    }
    expectRightOrRefused(c, o, false, "", 0.0);
  }
}

}  // namespace
