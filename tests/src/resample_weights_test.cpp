// The channel's resampling, through real files, against evaluating the interpolant over its
// corrected positions on every plane and against the weights of that one interpolant; and the
// residual correction of fitChannel against evaluating its two interpolants.
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "align_fit.h"
#include "align_fixture.h"
#include "align_grid.h"
#include "common.h"
#include "im_stream.h"
#include "resample.h"
#include "scatteredInterpolant.h"
#include "temp_file.h"
#include "test_seed.h"
#include "zq_img_io.h"
#include "zq_metadata.h"
#include "zq_stream.h"

namespace {

using alignsupport::readAllSections;
using alignsupport::StackSetup;
using alignsupport::writeStack;

unsigned testSeed() { return testsupport::testSeed("RESAMPLE_TEST_SEED", 2026u); }

// Corrected positions of a channel: the grid rotated, scaled, shifted and bent a little, so that
// part of the grid falls outside the sites' hull (extrapolated) and no four sites are cocircular.
void warpedSites(int n, math::MatrixD& X, math::MatrixD& Y) {
  math::MatrixD U;
  initializeU(U, static_cast<unsigned long>(n));
  X.resize(U.cols(), 1);
  Y.resize(U.cols(), 1);
  const double a = 0.02, c = (n - 1) / 2.0;
  for (Eigen::Index k = 0; k < U.cols(); ++k) {
    const double i = U(0, k) - c, j = U(1, k) - c;
    X(k) = c + 1.01 * (std::cos(a) * i - std::sin(a) * j) + 1.3 + 0.4 * std::sin(U(1, k) / 7.0);
    Y(k) = c + 0.99 * (std::sin(a) * i + std::cos(a) * j) - 0.8 + 0.3 * std::cos(U(0, k) / 5.0);
  }
}

// A stack of uniform random pixels in [0, 4000) drawn from `seed`, in z, w, t, row, column order,
// NaN at the given indices of that order.
bool writeNoisyStack(const std::string& path, const StackSetup& setup, unsigned seed,
                     const std::vector<int>& nanAt) {
  const int nx = setup.nx, ny = setup.ny;
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> pixel(0.0f, 4000.0f);
  std::vector<float> values(static_cast<size_t>(setup.nz * setup.nw * setup.nt * ny * nx));
  for (float& v : values) v = pixel(rng);
  for (const int k : nanAt) values[static_cast<size_t>(k)] = std::numeric_limits<float>::quiet_NaN();
  return writeStack(path, setup, [&](int z, int w, int t, int row, int col) {
    return values[static_cast<size_t>((((z * setup.nw + w) * setup.nt + t) * ny + row) * nx + col)];
  });
}

struct Resampled {
  std::vector<std::vector<float>> sections;
  int done = 0;
};

// Channel 1 of in resampled into out (created like the driver's output) through the channel's one
// route, over the given memory budget, on three threads.
Resampled resample(const std::string& in, const std::string& out, const math::MatrixD& X,
                   const math::MatrixD& Y, double budgetBytes = kChannelBudgetBytes) {
  Resampled r;
  ZqStream input, output;
  EXPECT_EQ(input.open(1, in.c_str()), 0);
  ZqFileInfo info;
  readZqFile(1, info);
  EXPECT_EQ(output.create(2, out.c_str(), info), 0);
  writeZqFile(2, info);
  AlignProgress progress(nullptr);
  progress.done = 3;  // carried over from earlier channels
  omp_set_num_threads(3);
  {
    PlaneWriter writer(&progress);
    resampleChannel(output, input, 2, progress, 1, X, Y, info, writer, nullptr, budgetBytes);
    writer.drain();
  }
  omp_set_num_threads(omp_get_num_procs());
  r.done = progress.done;
  EXPECT_EQ(input.close(), 0);
  EXPECT_EQ(output.close(), 0);
  r.sections = readAllSections(out);
  return r;
}

// The planes of a stack file as the resampling takes them: NaN pixels as 0.
std::vector<std::vector<float>> inputPlanes(const std::string& path) {
  std::vector<std::vector<float>> planes = readAllSections(path);
  for (std::vector<float>& p : planes)
    for (float& v : p)
      if (std::isnan(v)) v = 0.0f;
  return planes;
}

// The channel's planes against the interpolant over its corrected positions evaluated on every
// plane (the whole set triangulated at once, every grid point searched again), with the values
// held from the hull as the alignment holds them; NaN pixels count as 0.
TEST(ResampleWeights, ChannelGivesTheInterpolantOnEveryPlane) {
  const unsigned seed = testSeed();
  testsupport::TempDir dir;
  const int n = 40;
  StackSetup setup;
  setup.nx = setup.ny = n;
  setup.nz = 5;
  setup.nw = 2;
  setup.nt = 2;
  setup.wavelengths = {528, 600};
  const std::string in = dir.path() + "/in.zq";
  // One NaN pixel in section (z 0, w 0, t 0), one in (z 1, w 1, t 0).
  ASSERT_TRUE(writeNoisyStack(in, setup, seed,
                              {7 * n + 3, (1 * setup.nw + 1) * setup.nt * n * n + 20 * n + 20}));

  math::MatrixD U, X, Y;
  initializeU(U, n);
  warpedSites(n, X, Y);
  const math::SIFunc SIr =
      math::scatteredInterpolant(X, Y, X, "natural", "linear", math::SIExtension::HoldHull);
  const math::MatrixD xq = U.row(0).transpose(), yq = U.row(1).transpose();

  const Resampled got = resample(in, dir.path() + "/out.zq", X, Y);
  const std::vector<std::vector<float>> planes = inputPlanes(in);
  EXPECT_EQ(got.done, 3 + setup.nz * setup.nt);
  ASSERT_EQ(got.sections.size(), static_cast<size_t>(setup.nz * setup.nw * setup.nt));
  int compared = 0;
  for (int z = 0; z < setup.nz; ++z)
    for (int t = 0; t < setup.nt; ++t) {
      const size_t s = static_cast<size_t>((z * setup.nw + 1) * setup.nt + t);
      const std::vector<float>& a = got.sections[s];
      ASSERT_EQ(a.size(), static_cast<size_t>(n * n));
      const math::MatrixD V =
          Eigen::Map<const math::MatrixF>(planes[s].data(), n, n).cast<double>();
      const math::VectorD b = SIr(xq, yq, V);
      for (size_t k = 0; k < a.size(); ++k) {
        ASSERT_TRUE(std::isfinite(a[k])) << "z " << z << " t " << t << " pixel " << k;
        // Float rounding of the written value, plus the double sums' own rounding, which the
        // extrapolation near the edges magnifies a little.
        const double e = b[static_cast<Eigen::Index>(k)];
        ASSERT_NEAR(a[k], e, 1e-6 * (1.0 + std::fabs(e)) * 4)
            << "z " << z << " t " << t << " pixel " << k;
        ++compared;
      }
    }
  EXPECT_EQ(compared, setup.nz * setup.nt * n * n);
  // The other channel was not written by this call.
  for (float v : got.sections[0]) ASSERT_EQ(v, 0.0f);
}

// Large planes through weights made in tiles (no interpolant over all the sites): a few planes read
// whole and resampled tile by tile, or more planes than the budget takes in batches, give the
// planes of the weights of the one interpolant shared by all planes.
struct TiledCase {
  int nz;
  double budgetBytes;  // 0: only up to 8 planes are resampled in one batch
};

class ResampleTiled : public testing::TestWithParam<TiledCase> {};

TEST_P(ResampleTiled, TiledChannelGivesThePlanesOfTheSharedWeights) {
  testsupport::TempDir dir;
  const int n = 128;
  StackSetup setup;
  setup.nx = setup.ny = n;
  setup.nz = GetParam().nz;
  setup.nw = 2;
  setup.nt = 2;
  setup.wavelengths = {528, 600};
  const std::string in = dir.path() + "/in.zq";
  ASSERT_TRUE(writeNoisyStack(in, setup, testSeed(), {(1 * setup.nt + 1) * n * n + 60 * n + 61}));
  math::MatrixD U, X, Y;
  initializeU(U, n);
  warpedSites(n, X, Y);
  const math::SIFunc SIr =
      math::scatteredInterpolant(X, Y, X, "natural", "linear", math::SIExtension::HoldHull);
  const math::SIWeights shared = SIr.weights(U.row(0).transpose(), U.row(1).transpose());

  const Resampled tiled = resample(in, dir.path() + "/tiled.zq", X, Y, GetParam().budgetBytes);
  const std::vector<std::vector<float>> planes = inputPlanes(in);

  EXPECT_EQ(tiled.done, 3 + setup.nz * setup.nt);
  ASSERT_EQ(tiled.sections.size(), planes.size());
  long same = 0, total = 0;
  std::vector<float> expected(static_cast<size_t>(n * n));
  for (size_t s = 0; s < planes.size(); ++s) {
    ASSERT_EQ(tiled.sections[s].size(), expected.size());
    const bool resampled =
        s % static_cast<size_t>(setup.nw * setup.nt) >= static_cast<size_t>(setup.nt);
    if (resampled)
      shared.apply(planes[s].data(), expected.data());
    else
      std::fill(expected.begin(), expected.end(), 0.0f);  // channel 0 is not written
    for (size_t k = 0; k < expected.size(); ++k) {
      const float a = tiled.sections[s][k], b = expected[k];
      ASSERT_NEAR(a, b, 2e-7f * (1.0f + std::fabs(b))) << "section " << s << " pixel " << k;
      same += a == b;
      ++total;
    }
  }
  // The tiles' rounding (see math::gridWeights) reaches a written float only now and then.
  EXPECT_GE(same, total - total / 1000);
}

// 6 and 10 planes are read whole and resampled tile by tile; 10 planes over a smaller budget go
// in batches of 8 and 2.
INSTANTIATE_TEST_SUITE_P(Planes, ResampleTiled,
                         testing::Values(TiledCase{3, kChannelBudgetBytes},
                                         TiledCase{5, kChannelBudgetBytes}, TiledCase{5, 0.0}));

TEST(ResampleWeights, ResidualCorrectionEqualsEvaluatingBothInterpolants) {
  const unsigned seed = testSeed();
  std::mt19937 rng(seed);
  std::normal_distribution<double> jitter(0.0, 0.3);
  // More than 65536 pixels: the carried grid is formed in blocks of columns on several threads.
  const int n = 320, g = 6;
  math::MatrixD ref(2, g * g), warped(2, g * g);
  for (int a = 0; a < g; ++a)
    for (int b = 0; b < g; ++b) {
      const int k = a * g + b;
      ref(0, k) = 6 + 60.0 * a + jitter(rng);
      ref(1, k) = 6 + 60.0 * b + jitter(rng);
      warped(0, k) = 1.002 * ref(0, k) + 0.01 * ref(1, k) + 0.7 + 0.5 * std::sin(ref(1, k) / 9);
      warped(1, k) = -0.008 * ref(0, k) + 0.998 * ref(1, k) - 1.1 + 0.4 * std::cos(ref(0, k) / 11);
    }
  math::MatrixD U;
  initializeU(U, n);
  testing::internal::CaptureStdout();
  const ChannelFit fit = fitChannel(ref, warped, U);
  testing::internal::GetCapturedStdout();

  // The straightforward path: two interpolants that hold their values from the landmarks' hull, each
  // evaluated at every carried pixel.
  math::MatrixD A1(3, g * g), A2(3, g * g);
  A1 << ref, math::MatrixD::Ones(1, g * g);
  A2 << warped, math::MatrixD::Ones(1, g * g);
  const math::MatrixD L = (fit.G * A2).topRows(2);
  const math::MatrixD dx = L.row(0) - A1.row(0), dy = L.row(1) - A1.row(1);
  const math::MatrixD Ug = fit.G * U;
  const math::MatrixD gx = Ug.row(0).transpose(), gy = Ug.row(1).transpose();
  const math::SIFunc SIx = math::scatteredInterpolant(L.row(0), L.row(1), dx, "natural", "linear",
                                                      math::SIExtension::HoldHull);
  const math::SIFunc SIy = math::scatteredInterpolant(L.row(0), L.row(1), dy, "natural", "linear",
                                                      math::SIExtension::HoldHull);
  const math::VectorD X = gx - SIx(gx, gy), Y = gy - SIy(gx, gy);
  ASSERT_EQ(fit.X.size(), X.size());
  ASSERT_EQ(fit.Y.size(), Y.size());
  for (Eigen::Index k = 0; k < X.size(); ++k) {
    // fitChannel puts positions within 1e-9 of a pixel on it.
    ASSERT_NEAR(fit.X(k), X(k), 2e-9) << "pixel " << k;
    ASSERT_NEAR(fit.Y(k), Y(k), 2e-9) << "pixel " << k;
  }
}

}  // namespace
