// A value of the scattered interpolant depends on the query alone: evaluating the same grid again,
// or from several threads at once, gives the same bits, also where the Sibson weights have to be
// taken at perturbed positions (the extrapolation's base points on the corner rectangle).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "nn.h"
#include "nn_fixture.h"
#include "scatteredInterpolant.h"

namespace {

using math::MatrixD;
using math::VectorD;

bool sameBits(const VectorD& a, const VectorD& b, Eigen::Index* firstDiff) {
  if (a.size() != b.size()) return false;
  for (Eigen::Index i = 0; i < a.size(); ++i)
    if (std::memcmp(&a[i], &b[i], sizeof(double)) != 0) {
      *firstDiff = i;
      return false;
    }
  return true;
}

TEST(NnRepeatable, SameValuesAgainAndFromSeveralThreads) {
  // A 20 x 20 grid of unit spacing turned by 1e-9 rad (a near-lattice, as an almost identity warp
  // gives) with a smooth field, and a 128 x 128 query grid of step 0.25 from 12 units before it
  // (default extension: linear from the corner rectangle).
  std::vector<point> pts;
  MatrixD x(1, 400), y(1, 400), v(1, 400);
  const double s = std::sin(1e-9), co = std::cos(1e-9);
  for (int j = 0; j < 20; ++j)
    for (int i = 0; i < 20; ++i) {
      const Eigen::Index k = j * 20 + i;
      x(k) = co * i - s * j;
      y(k) = s * i + co * j;
      v(k) = std::sin(0.3 * i) * std::cos(0.2 * j) + 0.05 * i;
      pts.push_back({x(k), y(k), v(k)});
    }
  MatrixD xq(128, 128), yq(128, 128);
  for (Eigen::Index r = 0; r < 128; ++r)
    for (Eigen::Index c = 0; c < 128; ++c) {
      xq(r, c) = -12.0 + 0.25 * static_cast<double>(c);
      yq(r, c) = -12.0 + 0.25 * static_cast<double>(r);
    }

  // The queries do reach the perturbation: some on the corner rectangle's sides and beyond it on
  // the lines of the grid's edges take their weights at perturbed positions.
  {
    nntest::Built b(pts);
    int perturbed = 0;
    for (Eigen::Index k = 0; k < xq.size(); ++k) {
      point q = {xq(k), yq(k), 0};
      b.nn->dx = 0;
      nnpi_interpolate_point(b.nn, &q);
      if (b.nn->dx != 0) ++perturbed;
    }
    std::printf("%d queries evaluated at perturbed positions\n", perturbed);
    ASSERT_GT(perturbed, 50);
  }

  const math::SIFunc f = math::scatteredInterpolant(x, y, v, "natural", "linear");
  const VectorD first = f(xq, yq);
  Eigen::Index at = -1;
  EXPECT_TRUE(sameBits(first, f(xq, yq), &at)) << "query " << at;

  // Three threads, each evaluating the grid with its own values, against lone calls.
  const int nthreads = 3;
  std::vector<MatrixD> values(nthreads);
  std::vector<VectorD> lone(nthreads), together(nthreads);
  for (int t = 0; t < nthreads; ++t) {
    values[static_cast<size_t>(t)] = v * (t + 1) + MatrixD::Constant(1, 400, 0.5 * t);
    lone[static_cast<size_t>(t)] = f(xq, yq, values[static_cast<size_t>(t)]);
  }
#pragma omp parallel for num_threads(nthreads) schedule(static, 1)
  for (int t = 0; t < nthreads; ++t) together[static_cast<size_t>(t)] = f(xq, yq, values[static_cast<size_t>(t)]);
  for (int t = 0; t < nthreads; ++t)
    EXPECT_TRUE(sameBits(together[static_cast<size_t>(t)], lone[static_cast<size_t>(t)], &at)) << "thread " << t << ", query " << at;
  EXPECT_TRUE(sameBits(lone[0], first, &at)) << "query " << at;
}

}  // namespace
