#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <random>

#include "align_fit.h"
#include "align_grid.h"
#include "scatteredInterpolant.h"

namespace {

math::MatrixD rows2(std::initializer_list<double> r0, std::initializer_list<double> r1) {
  math::MatrixD m(2, static_cast<Eigen::Index>(r0.size()));
  Eigen::Index k = 0;
  for (double v : r0) m(0, k++) = v;
  k = 0;
  for (double v : r1) m(1, k++) = v;
  return m;
}

// Resamples one plane the way the driver does: sites at the corrected positions, values of the
// plane, queried at the grid.
math::VectorD resamplePlane(const ChannelFit& fit, const math::MatrixD& U, const math::MatrixD& V) {
  const math::SIFunc SIr = math::scatteredInterpolant(fit.X, fit.Y, fit.X, "natural", "linear");
  const math::MatrixD xq = U.row(0).transpose(), yq = U.row(1).transpose();
  return SIr(xq, yq, V);
}

// Landmarks on a coarse lattice inside an n x n plane.
math::MatrixD lattice(int n, int step, int margin) {
  std::vector<double> r, c;
  for (int i = margin; i < n - margin; i += step)
    for (int j = margin; j < n - margin; j += step) {
      r.push_back(i + 0.5 * ((i * 7 + j) % 3) / 3.0);  // a little off the lattice: no cocircular
      c.push_back(j + 0.5 * ((j * 5 + i) % 4) / 4.0);  // quadruples of sites
    }
  math::MatrixD m(2, static_cast<Eigen::Index>(r.size()));
  for (size_t k = 0; k < r.size(); ++k) {
    m(0, static_cast<Eigen::Index>(k)) = r[k];
    m(1, static_cast<Eigen::Index>(k)) = c[k];
  }
  return m;
}

}  // namespace

// Expected values from scripts/oracles/align_affine_fit.py (numpy lstsq).
TEST(AlignFit, GlobalAffineMatchesLeastSquaresOracle) {
  const math::MatrixD ref =
      rows2({22.942570927080023, 40.069929725423435, 29.17714873916691, 47.72273399106785,
             46.92159024340208, 57.92786318206469, 5.461656545141148, 29.553849303837893,
             49.53161113046919, 39.362322035409115, 48.305414675804904, 6.878189694074917},
            {22.73276811892736, 27.26403089474395, 47.40899729936817, 16.728589787530552,
             10.205625803011175, 32.33953633174783, 56.56578031349473, 38.17984087316758,
             51.38225057145661, 26.913464103429174, 39.52664905336404, 20.53318825486088});
  const math::MatrixD warped =
      rows2({23.83428960480856, 40.725113313992644, 29.438407880739714, 48.44522646993694,
             47.74675425914858, 58.20579758976735, 5.776451075913846, 29.95796089157997,
             49.5268458843795, 39.925471196054026, 48.49559057856445, 7.944459408925001},
            {20.999439533123883, 25.83660063784672, 46.022498321558494, 15.30526746900241,
             8.825684453757283, 31.30048436854088, 54.96579044606806, 36.725337869786465,
             50.36847391908626, 25.526396220852657, 38.28563921568113, 18.60824639616775});
  const double expectedG[9] = {1.0104140745878964,
                               0.021213805566247267,
                               -1.546136690326516,
                               -0.014573262829011686,
                               0.9907272254043822,
                               2.2278585353549403,
                               0,
                               0,
                               1};
  math::MatrixD U;
  initializeU(U, 8);
  testing::internal::CaptureStdout();
  const ChannelFit fit = fitChannel(ref, warped, U);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "align4c: max global warp (0.081, 0.070)\n");
  ASSERT_EQ(fit.G.rows(), 3);
  ASSERT_EQ(fit.G.cols(), 3);
  for (int k = 0; k < 9; ++k) EXPECT_NEAR(fit.G.data()[k], expectedG[k], 1e-9) << "element " << k;
  EXPECT_NEAR(fit.maxDx, 0.08125388831921043, 1e-9);
  EXPECT_NEAR(fit.maxDy, 0.07025260445850279, 1e-9);
  EXPECT_EQ(fit.X.rows(), 64);
  EXPECT_EQ(fit.X.cols(), 1);
}

// The residual interpolation is exact at its sites: a channel landmark that sits on a pixel is
// moved exactly onto its reference landmark, whatever non-affine part the pairs hold.
TEST(AlignFit, LandmarkOnPixelLandsOnItsReference) {
  const int n = 40;
  math::MatrixD warped(2, 9), ref(2, 9);
  int k = 0;
  for (int i : {6, 19, 33})
    for (int j : {5, 21, 34}) {
      warped(0, k) = i;
      warped(1, k) = j;
      ref(0, k) = i + 1.0 + 0.02 * j + 0.3 * std::sin(0.2 * j);
      ref(1, k) = j - 2.0 + 0.01 * i * i / n + 0.25 * std::cos(0.3 * i);
      ++k;
    }
  math::MatrixD U;
  initializeU(U, n);
  testing::internal::CaptureStdout();
  const ChannelFit fit = fitChannel(ref, warped, U);
  testing::internal::GetCapturedStdout();
  for (k = 0; k < 9; ++k) {
    const Eigen::Index pixel =
        static_cast<Eigen::Index>(warped(0, k)) * n + static_cast<Eigen::Index>(warped(1, k));
    EXPECT_NEAR(fit.X(pixel, 0), ref(0, k), 1e-9) << "landmark " << k;
    EXPECT_NEAR(fit.Y(pixel, 0), ref(1, k), 1e-9) << "landmark " << k;
  }
}

// The channel is shifted by (2, -3) against the reference: output(i, j) = input(i + 2, j - 3).
// Every query falls on a site: the corrected positions must sit exactly on the pixels (rounding
// noise of the fit removed), else the interpolation's degenerate-position handling leaks weight to
// the neighbours and a random plane is not reproduced exactly.
TEST(AlignFit, IntegerShiftGivesExactlyShiftedInterior) {
  const int n = 32;
  const math::MatrixD ref = lattice(n, 6, 2);
  math::MatrixD warped = ref;
  warped.row(0).array() += 2.0;
  warped.row(1).array() -= 3.0;
  math::MatrixD U;
  initializeU(U, n);
  testing::internal::CaptureStdout();
  const ChannelFit fit = fitChannel(ref, warped, U);
  testing::internal::GetCapturedStdout();
  math::MatrixD V(n, n);
  std::mt19937 gen(7);
  std::uniform_real_distribution<double> dist(0.0, 1000.0);
  for (Eigen::Index k = 0; k < V.size(); ++k) V.data()[k] = std::round(dist(gen));
  const math::VectorD R = resamplePlane(fit, U, V);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      if (i + 2 >= n || j - 3 < 0) continue;
      EXPECT_EQ(R[i * n + j], V(i + 2, j - 3)) << i << "," << j;
    }
}

// An affine map reproduces a linear ramp through the inverse map (natural-neighbour
// interpolation is exact for linear functions).
TEST(AlignFit, AffineMapOnLinearRamp) {
  const int n = 48;
  math::MatrixD A(3, 3);  // channel -> reference
  A << 0.98, 0.05, 1.25, -0.04, 1.02, -0.75, 0, 0, 1;
  const math::MatrixD Ainv = A.inverse();
  const math::MatrixD ref = lattice(n, 7, 3);
  math::MatrixD refH(3, ref.cols());
  refH.topRows(2) = ref;
  refH.row(2).setOnes();
  const math::MatrixD warped = (Ainv * refH).topRows(2);

  math::MatrixD U;
  initializeU(U, n);
  testing::internal::CaptureStdout();
  const ChannelFit fit = fitChannel(ref, warped, U);
  testing::internal::GetCapturedStdout();
  EXPECT_NEAR((fit.G - A).cwiseAbs().maxCoeff(), 0.0, 1e-9);

  auto ramp = [](double r, double c) { return 3.0 * r - 1.5 * c + 40.0; };
  math::MatrixD V(n, n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) V(i, j) = ramp(i, j);
  const math::VectorD R = resamplePlane(fit, U, V);
  int checked = 0;
  for (int i = 4; i < n - 4; ++i)
    for (int j = 4; j < n - 4; ++j) {
      const Eigen::Vector3d p = Ainv * Eigen::Vector3d(i, j, 1.0);
      EXPECT_NEAR(R[i * n + j], ramp(p(0), p(1)), 1e-6) << i << "," << j;
      ++checked;
    }
  EXPECT_GT(checked, 1000);
}
