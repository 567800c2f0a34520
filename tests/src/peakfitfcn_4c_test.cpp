// The Gaussian landmark model and its fit on a disc of pixels.
#include <gtest/gtest.h>

#include <cmath>

#include "common.h"
#include "optim.h"
#include "peakfitfcn_4c.h"

namespace {

// Packs the model's five parameters in the order fitfcn and peakfitfcn_4C take them: background,
// amplitude, centre x, centre y, width.
math::VectorD params(double b, double a, double x, double y, double s) {
  math::VectorD p(5);
  p << b, a, x, y, s;
  return p;
}

// Samples the model at every integer pixel (i, j) of an n x n plane, where row i*n+j of X holds
// (i, j).
math::MatrixD gaussianPlane(int n, const math::VectorD& p) {
  math::MatrixD X(n * n, 2);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) X.row(i * n + j) << i, j;
  const math::VectorD v = fitfcn(p, X);
  math::MatrixD P(n, n);
  for (int k = 0; k < n * n; ++k) P.data()[k] = v[k];
  return P;
}

const math::OptionMap kOptions =
    math::optimoptions("lsqcurvefit", "TolFun", "1e-6", "Display", "off", nullptr);

}  // namespace

TEST(FitFcn, ValuesAtCentreAndOneSigma) {
  math::MatrixD X(3, 2);
  // The first point is the centre, giving 10 + 50 = 60; the second lies two pixels off in x, one
  // width of 2, giving 10 + 50·e^-0.5.
  X << 7, 9, 9, 9, 8.5, -3;
  const math::VectorD F = fitfcn(params(10, 50, 7, 9, 2), X);
  EXPECT_DOUBLE_EQ(F[0], 60);
  EXPECT_DOUBLE_EQ(F[1], 10 + 50 * std::exp(-0.5));
  // An amplitude of 0 leaves only the background, whatever the centre and width.
  const math::VectorD flat = fitfcn(params(10, 0, 1, 1, 1), X);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(flat[i], 10);
  // The width enters squared.
  EXPECT_DOUBLE_EQ(fitfcn(params(1, 2, 3, 4, -1.5), X)[2], fitfcn(params(1, 2, 3, 4, 1.5), X)[2]);
}

// Recovers sub-pixel centres of noiseless beads far from and next to the plane's edges.
TEST(PeakFit, RecoversNoiselessCentres) {
  struct Case {
    double x, y, R;
  };
  // The last two beads sit within a disc radius of the plane's near and far edges.
  const Case cases[] = {{50.3, 49.71, 4}, {50.5, 50.5, 8}, {3.2, 60.9, 4}, {96.6, 97.25, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.x << "," << c.y << " R=" << c.R);
    const math::VectorD truth = params(120, 900, c.x, c.y, 1.3);
    const math::MatrixD plane = gaussianPlane(100, truth);
    // The fit starts at the truncated centre pixel, with that pixel's value as amplitude and a
    // narrow width.
    const math::VectorD p0 = params(100, plane(int(c.x), int(c.y)), int(c.x), int(c.y), 0.5);
    const math::VectorD lb = params(0, 0, 1, 1, 0.1), ub = params(1e4, 1e4, 100, 100, 5);
    const math::VectorD fit = peakfitfcn_4C(plane, c.R, p0, lb, ub, kOptions);
    ASSERT_EQ(fit.size(), 5);
    EXPECT_NEAR(fit[2], c.x, 0.01);
    EXPECT_NEAR(fit[3], c.y, 0.01);
    // The width is compared by magnitude, as its sign does not change the model.
    EXPECT_NEAR(std::fabs(fit[4]), 1.3, 0.01);
    EXPECT_NEAR(fit[0], 120, 0.5);
    EXPECT_NEAR(fit[1], 900, 1.0);
  }
}

// A disc that holds no pixel of the plane gives the start parameters back.
TEST(PeakFit, CentreOutsidePlaneReturnsStart) {
  const math::MatrixD plane = math::MatrixD::Constant(20, 20, 5.0);
  for (const double x : {-40.0, 300.0, 1e300}) {
    const math::VectorD p0 = params(100, 5, x, 10, 0.5);
    const math::VectorD fit = peakfitfcn_4C(plane, 4, p0, p0, p0, kOptions);
    EXPECT_EQ(fit, p0);
  }
}
