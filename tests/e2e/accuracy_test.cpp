// End to end: calibrate on a synthetic bead grid, align a separate synthetic stack with the same
// distortion, and measure the result independently of the pipeline's own localisation. A
// regression in localisation, fit, matching or resampling shows up here as a larger error.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "program_run.h"
#include "sample_gen.h"
#include "temp_file.h"

namespace {

const int kSize = 512, kGrid = 10, kZ = 3, kW = 4, kBeads = 500;
const double kAngle = 1.5;

double ramp(double x, double y) { return 100.0 + 3.0 * x + 2.0 * y; }
double flat(double, double) { return 1000.0; }

// One calibration shared by every test of the suite: it is the expensive part.
class Alignment : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new testsupport::TempDir();
    const std::string d = dir_->path();
    warps_ = sample::defaultWarps(kW, kSize);
    const sample::StackSetup setup = sample::sampleSetup(kSize, kZ, kW, false, 1);
    ASSERT_EQ(sample::writeBeadStack(d + "/calib.zq", setup,
                                     sample::gridBeads(kSize, kGrid, kAngle, 20000), warps_),
              0);
    calibrateStatus_ = testsupport::runProgram({testsupport::builtProgram("corvane-calibrate"),
                                                d + "/calib.zq", d + "/calib.map", "-channel", "0",
                                                "-statusFile", d + "/cal.status"})
                           .exitStatus;
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }

  static std::string path(const char* name) { return dir_->path() + "/" + name; }

  // Aligns input into output with the shared map; returns the exit status.
  static int align(const std::string& input, const std::string& output) {
    return testsupport::runProgram({testsupport::builtProgram("corvane-align"), input,
                                    path("calib.map"), output, "-statusFile", path("align.status")})
        .exitStatus;
  }

  static testsupport::TempDir* dir_;
  static std::vector<sample::ChannelWarp> warps_;
  static int calibrateStatus_;
};

testsupport::TempDir* Alignment::dir_ = nullptr;
std::vector<sample::ChannelWarp> Alignment::warps_;
int Alignment::calibrateStatus_ = -1;

TEST_F(Alignment, BeadsRegisterToSubPixelAccuracyInsideTheGrid) {
  ASSERT_EQ(calibrateStatus_, 0);
  EXPECT_EQ(testsupport::readFileBytes(path("cal.status")), "100.00\nCalibration Completed");

  sample::MeasureSetup ms;
  ms.stack = sample::sampleSetup(kSize, kZ, kW, false, 2);
  ms.grid = kGrid;
  ms.gridAngle = kAngle;
  ms.beads = sample::randomBeads(kSize, kBeads, 12.0, 6.0, 20000, 2);
  ms.warps = warps_;
  ASSERT_EQ(sample::writeBeadStack(path("beads.zq"), ms.stack, ms.beads, warps_), 0);
  ASSERT_EQ(align(path("beads.zq"), path("beads_aligned.zq")), 0);
  EXPECT_EQ(testsupport::readFileBytes(path("align.status")), "100.00\nAlignment Completed");

  std::vector<sample::ChannelReport> reports;
  ASSERT_TRUE(sample::measureAlignment(ms, path("beads.zq"), path("beads_aligned.zq"),
                                       path("calib.map"), reports));
  std::printf("%s", sample::formatReport(reports).c_str());
  ASSERT_EQ(reports.size(), static_cast<size_t>(kW - 1));
  for (const sample::ChannelReport& r : reports) {
    SCOPED_TRACE(::testing::Message() << "channel " << r.channel);
    EXPECT_GT(r.interior.after.n, 250);
    // The distortion is several pixels; the affine part alone leaves about a pixel of warp.
    EXPECT_GT(r.interior.before.rms, 1.0);
    EXPECT_LT(r.interior.after.rms, 0.06);
    EXPECT_LT(r.interior.after.max, 0.3);
    EXPECT_LT(r.interior.after.rms, 0.2 * r.interior.affine.rms);
  }
}

// Resampling must neither create nor lose signal: a flat field stays flat, a linear ramp in the
// reference frame comes back as the same ramp, and bead photons are conserved.
TEST_F(Alignment, FlatFieldAndLinearRampAreReproducedInsideTheGrid) {
  ASSERT_EQ(calibrateStatus_, 0);
  // Float pixels: the checks are about resampling, not about the 16-bit conversion.
  sample::StackSetup setup = sample::sampleSetup(kSize, 1, kW, false, 3);
  setup.pixelType = 2;
  // Beyond the grid's hull the residual warp is only held from the hull, not known, so the check
  // keeps half a grid spacing inside it.
  const std::vector<sample::Vec2> hull =
      sample::gridHull(kSize, kGrid, kAngle, 0.5 * kSize / (kGrid + 1.0));
  struct Case {
    const char* name;
    double (*f)(double, double);
    double meanTol, maxTol;
  };
  // On the ramp the gradient (3.6 per pixel) times the registration error is the error.
  const Case cases[] = {{"flat", flat, 1e-3, 1e-2}, {"ramp", ramp, 0.2, 1.5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string in = path(c.name) + std::string(".zq");
    const std::string out = path(c.name) + std::string("_aligned.zq");
    ASSERT_EQ(sample::writeFunctionStack(in, setup, warps_, c.f), 0);
    ASSERT_EQ(align(in, out), 0);
    for (int w = 0; w < kW; ++w) {
      std::vector<float> plane;
      int nx = 0, ny = 0;
      ASSERT_TRUE(sample::readPlane(out, 0, w, plane, nx, ny));
      double worst = 0, sum = 0;
      int count = 0;
      for (int y = 0; y < ny; ++y)
        for (int x = 0; x < nx; ++x)
          if (sample::insideConvex(hull, {double(x), double(y)})) {
            const double e = std::abs(plane[size_t(y) * nx + x] - c.f(x, y));
            worst = std::max(worst, e);
            sum += e;
            ++count;
          }
      ASSERT_GT(count, 0);
      EXPECT_LT(sum / count, c.meanTol) << "channel " << w;
      EXPECT_LT(worst, c.maxTol) << "channel " << w;
    }
  }
}

TEST_F(Alignment, BeadPhotonsAreConserved) {
  ASSERT_EQ(calibrateStatus_, 0);
  sample::StackSetup setup = sample::sampleSetup(kSize, 1, kW, false, 4);
  setup.pixelType = 2;
  const std::vector<sample::Bead> beads = sample::randomBeads(kSize, 200, 16.0, 6.0, 20000, 4);
  ASSERT_EQ(sample::writeBeadStack(path("photons.zq"), setup, beads, warps_), 0);
  ASSERT_EQ(align(path("photons.zq"), path("photons_aligned.zq")), 0);
  const std::vector<sample::Vec2> hull =
      sample::gridHull(kSize, kGrid, kAngle, 0.5 * kSize / (kGrid + 1.0));
  std::vector<float> ref, plane;
  int nx = 0, ny = 0;
  ASSERT_TRUE(sample::readPlane(path("photons_aligned.zq"), 0, 0, ref, nx, ny));
  for (int w = 1; w < kW; ++w) {
    ASSERT_TRUE(sample::readPlane(path("photons_aligned.zq"), 0, w, plane, nx, ny));
    int checked = 0;
    for (const sample::Bead& b : beads) {
      if (!sample::insideConvex(hull, b.p)) continue;
      const double r0 = sample::beadIntensity(ref, nx, ny, b.p, 7, setup.background);
      const double rw = sample::beadIntensity(plane, nx, ny, b.p, 7, setup.background);
      EXPECT_NEAR(rw / r0, 1.0, 0.02) << "channel " << w << " bead at " << b.p.x << ", " << b.p.y;
      ++checked;
    }
    EXPECT_GT(checked, 100);
  }
}

}  // namespace
