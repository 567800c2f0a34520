// Pairing of a channel's landmarks about its bulk displacement, the pairs' check of each other and
// the refusals, on landmark lists.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "common.h"
#include "matchglobal4c.h"
#include "pairing4c.h"

namespace {

struct Landmarks {
  std::vector<PeakInfo> ref, warped;
};

PeakInfo at(double x, double y) {
  PeakInfo p(static_cast<int>(x), static_cast<int>(y), 0.0, 0.0);
  p.x = x;
  p.y = y;
  return p;
}

// A grid of `spacing` over a centred square of side `extent` (the whole 512 field when 0), the
// channel seeing each bead at ref * (1 + mag) about the centre + shift, with centroid noise.
Landmarks gridLandmarks(double spacing, double extent, double sx, double sy, double mag = 0,
                        double noise = 0.03, uint32_t seed = 1) {
  Landmarks L;
  std::mt19937_64 rng(seed);
  std::normal_distribution<double> n(0.0, noise);
  const double c = 255.5, half = extent > 0 ? extent / 2 : 400;
  for (double u = -half; u <= half + 1e-9; u += spacing) {
    for (double v = -half; v <= half + 1e-9; v += spacing) {
      const double x = c + u + 0.3, y = c + v + 0.7;
      const double wx = c + (1 + mag) * (x - c) + sx + n(rng),
                   wy = c + (1 + mag) * (y - c) + sy + n(rng);
      const bool refIn = x > 5 && y > 5 && x < 506 && y < 506;
      const bool chIn = wx > 5 && wy > 5 && wx < 506 && wy < 506;
      if (refIn) L.ref.push_back(at(x + n(rng), y + n(rng)));
      if (chIn) L.warped.push_back(at(wx, wy));
    }
  }
  return L;
}

// Every pair's channel landmark is where the channel shows its reference landmark.
int wrongPairs(const WarpCorrection& c, double sx, double sy, double mag = 0) {
  int wrong = 0;
  for (Eigen::Index p = 0; p < c.refPoints.cols(); ++p) {
    const double ex = 255.5 + (1 + mag) * (c.refPoints(0, p) - 255.5) + sx;
    const double ey = 255.5 + (1 + mag) * (c.refPoints(1, p) - 255.5) + sy;
    if (std::hypot(ex - c.warpedPoints(0, p), ey - c.warpedPoints(1, p)) > 0.5) ++wrong;
  }
  return wrong;
}

ChannelPairing pair(const Landmarks& L, double spacing) {
  return pairChannel(L.warped, L.ref, 512, 512, spacing, "Channel 550", "500");
}

}  // namespace

// A finite patch is paired right at any displacement; a field-filling grid is paired right where
// its displacement is under a quarter of the spacing, and refused otherwise, naming the spacing and
// two displacements one grid step apart.
TEST(PairChannel, DisplacementFoundOrAmbiguityRefused) {
  const struct {
    const char* name;
    double spacing, extent, sx, sy, mag;
    bool refused;
  } cases[] = {
      {"patch, half a spacing", 24, 240, 12.0, -3.0, 0, false},
      {"patch, 0.7 of a spacing", 24, 240, -16.8, 5.0, 0, false},
      {"patch, 3.4 spacings", 30, 210, 101.0, -40.0, 0, false},
      {"patch, 30 px and 1% magnification", 52, 312, 30.0, 4.0, 0.01, false},
      {"filled, a few pixels", 30, 0, 2.5, -1.5, 0, false},
      {"filled, 0.4 of a spacing", 30, 0, 12.0, 0.0, 0, true},
      {"filled, 0.7 of a spacing", 30, 0, -21.0, 3.0, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Landmarks L = gridLandmarks(c.spacing, c.extent, c.sx, c.sy, c.mag);
    const ChannelPairing p = pair(L, c.spacing);
    if (c.refused) {
      EXPECT_NE(p.refusal.find("Channel 550: the bead grid fills the field"), std::string::npos)
          << p.refusal;
      EXPECT_NE(p.refusal.find("reference channel 500"), std::string::npos);
      EXPECT_NE(p.refusal.find("grid spacing of 30.0 pixels"), std::string::npos) << p.refusal;
      continue;
    }
    ASSERT_EQ(p.refusal, "");
    EXPECT_EQ(wrongPairs(p.correction, c.sx, c.sy, c.mag), 0);
    EXPECT_GE(p.correction.refPoints.cols(), static_cast<Eigen::Index>(0.9 * L.warped.size()));
    EXPECT_NEAR(p.shiftX, c.sx, 1.0);
    EXPECT_NEAR(p.shiftY, c.sy, 1.0);
    EXPECT_EQ(p.correction.tag, 80);
    EXPECT_EQ(p.correction.planeRows, 512);
  }
}

// Refusals say why: too few beads, beads that agree on no displacement, pairs on one line.
TEST(PairChannel, RefusalsSayWhy) {
  Landmarks few = gridLandmarks(30, 60, 1, 1);
  few.warped.erase(few.warped.begin() + 3, few.warped.end());
  EXPECT_NE(pair(few, 30).refusal.find("only 3 beads found in it and 9 in the reference channel "
                                       "500, at least 4 are needed: too little bead signal"),
            std::string::npos)
      << pair(few, 30).refusal;

  // Noise picks: no displacement lines up more than chance.
  Landmarks noise;
  std::mt19937_64 rng(5);
  std::uniform_real_distribution<double> u(10, 500);
  for (int k = 0; k < 30; ++k) noise.ref.push_back(at(u(rng), u(rng)));
  for (int k = 0; k < 30; ++k) noise.warped.push_back(at(u(rng), u(rng)));
  const std::string why = pair(noise, 0).refusal;
  EXPECT_NE(why.find("too little bead signal for the noise"), std::string::npos) << why;

  // One row of the grid seen in the channel: its pairs lie on one line.
  Landmarks row = gridLandmarks(30, 150, 2, 1);
  std::vector<PeakInfo> line;
  for (const PeakInfo& p : row.warped)
    if (std::fabs(p.x - row.warped[12].x) < 1) line.push_back(p);
  row.warped = line;
  const std::string onLine = pair(row, 30).refusal;
  EXPECT_NE(onLine.find("lie on one line"), std::string::npos) << onLine;
}

// Three wrong pairs fit an affine map exactly; with every pair checked against the others, a
// small entry keeps only pairs that agree, and a pair off its neighbours by half a pixel in a
// large one is dropped while the smooth optics residual is kept.
TEST(RejectInconsistentPairs, LeaveOneOutAndNeighbours) {
  using pairing4c_detail::rejectInconsistentPairs;
  WarpCorrection small;
  small.refPoints.resize(2, 6);
  small.warpedPoints.resize(2, 6);
  const double pts[6][2] = {{50, 60}, {300, 80}, {120, 400}, {420, 380}, {250, 250}, {90, 200}};
  for (int p = 0; p < 6; ++p) {
    small.refPoints.col(p) << pts[p][0], pts[p][1];
    small.warpedPoints.col(p) << 1.002 * pts[p][0] + 3.1, 0.998 * pts[p][1] - 2.2;
  }
  small.warpedPoints(0, 4) += 2.0;  // a landmark taken for another
  double tol = 0;
  EXPECT_EQ(rejectInconsistentPairs(small, tol), 1);
  ASSERT_EQ(small.refPoints.cols(), 5);
  for (Eigen::Index p = 0; p < 5; ++p) EXPECT_NE(small.refPoints(0, p), 250.0);

  // A field of pairs under a smooth 3-pixel warp beyond the affine part, bright landmarks, one
  // pair half a pixel off.
  WarpCorrection large;
  std::vector<std::array<double, 4>> cols;
  std::mt19937_64 rng(2);
  std::normal_distribution<double> n(0.0, 0.02);
  for (int i = 0; i < 15; ++i)
    for (int j = 0; j < 15; ++j) {
      const double x = 20 + 32 * i, y = 25 + 32 * j;
      const double wx = x + 3 * std::sin(x / 150.0) + 1.5 + n(rng);
      const double wy = y + 3 * std::cos(y / 170.0 + 0.3) - 0.5 + n(rng);
      cols.push_back({x, y, wx, wy});
    }
  cols[100][2] += 0.45;
  cols[100][3] -= 0.2;
  large.refPoints.resize(2, static_cast<Eigen::Index>(cols.size()));
  large.warpedPoints.resize(2, static_cast<Eigen::Index>(cols.size()));
  for (size_t k = 0; k < cols.size(); ++k) {
    large.refPoints.col(static_cast<Eigen::Index>(k)) << cols[k][0], cols[k][1];
    large.warpedPoints.col(static_cast<Eigen::Index>(k)) << cols[k][2], cols[k][3];
  }
  EXPECT_EQ(rejectInconsistentPairs(large, tol), 1);
  EXPECT_DOUBLE_EQ(tol, 0.3);
  for (Eigen::Index p = 0; p < large.refPoints.cols(); ++p)
    EXPECT_FALSE(large.refPoints(0, p) == cols[100][0] && large.refPoints(1, p) == cols[100][1]);
}

namespace {

// count beads at random places of the 512 field, at least 10 px apart, and where a second camera
// turned by turnDeg, magnified by 1 + mag about the centre and shifted by (sx, sy) sees them
// (those inside its field), with centroid noise of 0.03 px.
struct CameraLandmarks {
  Landmarks L;
  double turnDeg, mag, sx, sy;
  void channel(double x, double y, double& wx, double& wy) const {
    const double c = 255.5, a = turnDeg * 3.14159265358979323846 / 180.0;
    wx = c + (1 + mag) * (std::cos(a) * (x - c) - std::sin(a) * (y - c)) + sx;
    wy = c + (1 + mag) * (std::sin(a) * (x - c) + std::cos(a) * (y - c)) + sy;
  }
};

CameraLandmarks cameraLandmarks(int count, double turnDeg, double mag, double sx, double sy,
                                uint32_t seed) {
  CameraLandmarks out{{}, turnDeg, mag, sx, sy};
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> u(6, 505);
  std::normal_distribution<double> n(0.0, 0.03);
  std::vector<std::array<double, 2>> placed;
  for (int attempt = 0; attempt < 100 * count && static_cast<int>(placed.size()) < count;
       ++attempt) {
    const double x = u(rng), y = u(rng);
    bool apart = true;
    for (const auto& q : placed) apart = apart && std::hypot(x - q[0], y - q[1]) >= 10;
    if (!apart) continue;
    placed.push_back({x, y});
    double wx, wy;
    out.channel(x, y, wx, wy);
    out.L.ref.push_back(at(x + n(rng), y + n(rng)));
    if (wx > 5 && wy > 5 && wx < 506 && wy < 506)
      out.L.warped.push_back(at(wx + n(rng), wy + n(rng)));
  }
  return out;
}

}  // namespace

// A second camera turned by up to 3 degrees, magnified by up to 2% and tens of pixels off: the
// turn and magnification come from the neighbour vectors alone, and every bead of the overlap is
// paired with itself.
TEST(PairChannel, SecondCameraTurnedAndMagnified) {
  const struct {
    double turn, mag, sx, sy;
  } cases[] = {
      {0, 0, 0, 0}, {1, 0.015, 30, 4}, {2, 0.02, -60, 20}, {-3, -0.02, 25, -45}, {2, 0, 0, 0}};
  uint32_t seed = 11;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.turn << " degrees, " << c.mag << ", (" << c.sx << ", " << c.sy << ")");
    const CameraLandmarks cam = cameraLandmarks(700, c.turn, c.mag, c.sx, c.sy, seed++);
    const pairing4c_detail::Turn t = pairing4c_detail::turnAndMagnification(
        peakCentres(cam.L.ref), peakCentres(cam.L.warped), 15.0);
    ASSERT_TRUE(t.found);
    EXPECT_NEAR(t.angleDeg, c.turn, 0.1);
    EXPECT_NEAR(t.scale, 1 + c.mag, 0.002);
    const ChannelPairing p =
        pairChannel(cam.L.warped, cam.L.ref, 512, 512, 0, "Channel 550", "500", true);
    ASSERT_EQ(p.refusal, "");
    int wrong = 0;
    for (Eigen::Index k = 0; k < p.correction.refPoints.cols(); ++k) {
      double wx, wy;
      cam.channel(p.correction.refPoints(0, k), p.correction.refPoints(1, k), wx, wy);
      if (std::hypot(wx - p.correction.warpedPoints(0, k), wy - p.correction.warpedPoints(1, k)) >
          0.5)
        ++wrong;
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_GE(static_cast<double>(p.correction.refPoints.cols()), 0.9 * cam.L.warped.size());
  }
}

// Bright beads whose patterns differ (another slide, or a channel showing other beads) are
// refused for that reason, never for too little signal.
TEST(PairChannel, BrightBeadsThatDoNotAgreeAreNotBlamedOnTheSignal) {
  const CameraLandmarks a = cameraLandmarks(300, 0, 0, 0, 0, 21);
  const CameraLandmarks b = cameraLandmarks(300, 0, 0, 0, 0, 22);
  const std::string why =
      pairChannel(b.L.ref, a.L.ref, 512, 512, 0, "Channel 550", "500", true).refusal;
  EXPECT_NE(why.find("Channel 550: "), std::string::npos) << why;
  EXPECT_NE(why.find("the beads are bright, but their patterns do not agree"), std::string::npos)
      << why;
  EXPECT_EQ(why.find("too little"), std::string::npos) << why;
}
