/*
 * Tests for the curve fitter math::lsqcurvefit and the option builder math::optimoptions. Data
 * come from a five-parameter Gaussian spot model sampled on a 9 by 9 grid, and each fit must
 * recover the parameters. The checks cover the exit flag, the residual norm and the untouched
 * second output. They also check that the Solvers registry is empty after every return or throw,
 * including on rejected or mismatched input. One test compares results with an external
 * least-squares oracle and is skipped when the oracle is absent.
 */
#include "optim.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <stdexcept>

#include "numerics_oracle.h"
#include "temp_file.h"

namespace {

using math::MatrixD;
using math::VectorD;

// The first argument becomes the "solver" entry and the rest are read as key, value pairs until
// nullptr. A repeated key keeps its last value, and a later "solver" pair replaces the first
// argument, as the third case shows.
TEST(Optimoptions, PairsUpToTheNullKey) {
  const math::OptionMap o =
      math::optimoptions("lsqcurvefit", "TolFun", "1e-6", "Display", "off", nullptr);
  const math::OptionMap want{{"Display", "off"}, {"TolFun", "1e-6"}, {"solver", "lsqcurvefit"}};
  EXPECT_EQ(o, want);
  EXPECT_EQ(math::optimoptions("lsqcurvefit", nullptr),
            (math::OptionMap{{"solver", "lsqcurvefit"}}));
  EXPECT_EQ(math::optimoptions("a", "k", "1", "k", "2", "solver", "b", nullptr),
            (math::OptionMap{{"k", "2"}, {"solver", "b"}}));
}

// The landmark model: background, amplitude, centre (row, column), sigma.
VectorD spot(const VectorD& p, const MatrixD& X) {
  VectorD y(X.rows());
  for (Eigen::Index i = 0; i < X.rows(); ++i) {
    // Squared distance from the centre (p[2], p[3]); e.g. grid point (24, 44) with centre (24.3,
    // 43.7) gives 0.09 + 0.09 = 0.18.
    const double d2 = (X(i, 0) - p[2]) * (X(i, 0) - p[2]) + (X(i, 1) - p[3]) * (X(i, 1) - p[3]);
    y(i) = p[0] + p[1] * std::exp(-d2 / (2.0 * p[4] * p[4]));
  }
  return y;
}

struct SpotData {
  MatrixD X;
  VectorD Y;
};

SpotData spotData(const VectorD& truth, double noise, unsigned seed) {
  std::mt19937 gen(seed);
  std::normal_distribution<double> nd(0.0, 1.0);
  SpotData d;
  // 81 points, rows 20..28 by columns 40..48, so centres near (24, 44) lie inside the grid.
  d.X.resize(81, 2);
  int i = 0;
  for (int r = 0; r < 9; ++r)
    for (int c = 0; c < 9; ++c, ++i) d.X.row(i) << 20 + r, 40 + c;
  d.Y = spot(truth, d.X);
  // Noise scales standard normal draws; with noise 0 the data equal the model exactly and the seed
  // has no effect.
  for (Eigen::Index k = 0; k < d.Y.size(); ++k) d.Y(k) += noise * nd(gen);
  return d;
}

TEST(Lsqcurvefit, FindsTheCentreOfAGaussianSpot) {
  VectorD truth(5);
  truth << 100, 800, 24.3, 43.7, 1.6;
  const SpotData d = spotData(truth, 0.0, 1);
  VectorD p0(5);
  p0 << 100, 700, 24, 44, 2;
  // Sentinels: resnorm and flag must be overwritten, while second must still hold 123 afterwards.
  double resnorm = -1, second = 123.0;
  int flag = -9;
  const VectorD lb, ub;
  const VectorD p = math::lsqcurvefit(spot, p0, d.X, d.Y, lb, ub, math::OptionMap{}, resnorm,
                                      second, flag);
  // Flags 1 to 4 count as converged.
  EXPECT_GE(flag, 1);
  EXPECT_LE(flag, 4);
  EXPECT_TRUE(p.isApprox(truth, 1e-8));
  EXPECT_LT(resnorm, 1e-6);
  EXPECT_EQ(second, 123.0);
  EXPECT_TRUE(Solvers.empty());

  // Options, bounds and the second output play no part.
  VectorD lb2 = VectorD::Constant(5, 1e9), ub2 = VectorD::Constant(5, -1e9);
  double r2 = 0, s2 = -5;
  int f2 = 0;
  const VectorD q = math::lsqcurvefit(spot, p0, d.X, d.Y, lb2, ub2,
                                      math::optimoptions("lsqcurvefit", "TolFun", "1", nullptr),
                                      r2, s2, f2);
  EXPECT_EQ(q, p);
  EXPECT_EQ(r2, resnorm);
  EXPECT_EQ(f2, flag);
}

TEST(Lsqcurvefit, ResidualNormIsTheNormNotItsSquare) {
  // A constant model c fitted to 0 and 0 with one parameter fixed by the data: the residuals
  // stay 3 and 4 whatever c is because the model ignores its parameter.
  auto model = [](const VectorD&, const MatrixD& X) {
    VectorD y(X.rows());
    y << -3, -4;
    return y;
  };
  double resnorm = 0, second = 0;
  int flag = 0;
  math::lsqcurvefit(model, VectorD::Ones(1), MatrixD::Zero(2, 1), VectorD::Zero(2), VectorD(),
                    VectorD(), {}, resnorm, second, flag);
  // Residuals 3 and 4 give sqrt(9 + 16) = 5, whereas the squared norm would be 25.
  EXPECT_DOUBLE_EQ(resnorm, 5.0);
}

TEST(Lsqcurvefit, RejectedInputReturnsTheStart) {
  VectorD p0(5);
  p0 << 1, 2, 3, 4, 5;
  double resnorm = 0, second = 0;
  int flag = -1;
  // Three observations for five parameters: flag 0 and the start returned unchanged.
  const VectorD p = math::lsqcurvefit(spot, p0, MatrixD::Zero(3, 2), VectorD::Zero(3), VectorD(),
                                      VectorD(), {}, resnorm, second, flag);
  EXPECT_EQ(flag, 0);
  EXPECT_EQ(p, p0);
  EXPECT_TRUE(Solvers.empty());
}

// Short inputs must not be read past their end, and a throwing model must not leave the registry
// holding a dangling record.
TEST(Lsqcurvefit, ShortDataAndThrowingModelLeaveNoRegistryEntry) {
  VectorD truth(5);
  truth << 10, 50, 24, 44, 1.5;
  const SpotData d = spotData(truth, 0.0, 2);
  double resnorm = 0, second = 0;
  int flag = 7;

  ::testing::internal::CaptureStderr();
  // Ten observed values against the 81 rows of X.
  VectorD p = math::lsqcurvefit(spot, truth, d.X, d.Y.head(10), VectorD(), VectorD(), {}, resnorm,
                                second, flag);
  EXPECT_EQ(flag, 0);
  EXPECT_EQ(p, truth);
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("observed values"), std::string::npos);
  EXPECT_TRUE(Solvers.empty());

  // The model yields only 3 values for 81 observations, so the fit ends with flag -1.
  auto shortModel = [](const VectorD& q, const MatrixD& X) { return spot(q, X).head(3).eval(); };
  ::testing::internal::CaptureStderr();
  p = math::lsqcurvefit(shortModel, truth, d.X, d.Y, VectorD(), VectorD(), {}, resnorm, second,
                        flag);
  EXPECT_EQ(flag, -1);
  EXPECT_TRUE(std::isnan(resnorm));  // no residual was computed for the returned parameters
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("fewer values"), std::string::npos);
  EXPECT_TRUE(Solvers.empty());

  int calls = 0;
  auto throwing = [&calls](const VectorD& q, const MatrixD& X) -> VectorD {
    // Throws on the fourth evaluation, once the fit is under way, so the registry must be emptied
    // as the exception leaves.
    if (++calls == 4) throw std::runtime_error("model failed");
    return spot(q, X);
  };
  EXPECT_THROW(math::lsqcurvefit(throwing, truth, d.X, d.Y, VectorD(), VectorD(), {}, resnorm,
                                 second, flag),
               std::runtime_error);
  EXPECT_TRUE(Solvers.empty());
}

TEST(Lsqcurvefit, MatchesScipyLeastsq) {
  SKIP_WITHOUT_NUMERICS_ORACLE();
  testsupport::TempDir dir;
  for (unsigned seed : {3u, 4u, 5u}) {
    SCOPED_TRACE(seed);
    VectorD truth(5);
    truth << 100 + seed, 600, 24.1 + 0.2 * seed, 43.8, 1.4 + 0.1 * seed;
    const SpotData d = spotData(truth, 5.0, seed);
    VectorD p0(5);
    p0 << 100, 500, 24, 44, 2;
    testsupport::writeMatrixText(dir.path() + "/x", d.X);
    testsupport::writeMatrixText(dir.path() + "/y", d.Y);
    testsupport::writeMatrixText(dir.path() + "/p0", p0);
    ASSERT_TRUE(testsupport::runNumericsOracle(
        {"leastsq", dir.path() + "/x", dir.path() + "/y", dir.path() + "/p0", dir.path() + "/o"}));
    const MatrixD ref = testsupport::readMatrixText(dir.path() + "/o");
    double resnorm = 0, second = 0;
    int flag = 0;
    const VectorD p = math::lsqcurvefit(spot, p0, d.X, d.Y, VectorD(), VectorD(), {}, resnorm,
                                        second, flag);
    for (int i = 0; i < 5; ++i) EXPECT_NEAR(p(i), ref.data()[i], 1e-7 * (1 + std::abs(ref.data()[i])));
    EXPECT_NEAR(resnorm, ref.data()[5], 1e-7 * ref.data()[5]);
    EXPECT_EQ(flag, static_cast<int>(ref.data()[6]));
    // Even with noise 5, the fitted centre must land within 0.05 of the truth.
    EXPECT_NEAR(p(2), truth(2), 0.05);
    EXPECT_NEAR(p(3), truth(3), 0.05);
  }
}

}  // namespace
