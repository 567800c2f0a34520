// math::scatteredInterpolant and math::SIFunc: input reading, values, extrapolation, value
// replacement, ownership, and concurrent evaluation of one interpolant.
#include <gtest/gtest.h>

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>
#include <random>
#include <type_traits>
#include <vector>

#include "scatteredInterpolant.h"
#include "test_seed.h"

namespace {

using math::MatrixD;
using math::SIFunc;
using math::VectorD;

unsigned testSeed() { return testsupport::testSeed("NN_TEST_SEED", 777u); }

MatrixD row(std::initializer_list<double> v) {
  MatrixD m(1, static_cast<Eigen::Index>(v.size()));
  std::copy(v.begin(), v.end(), m.data());
  return m;
}

static_assert(!std::is_copy_constructible<SIFunc>::value, "an SIFunc must not be copied");
static_assert(!std::is_copy_assignable<SIFunc>::value, "an SIFunc must not be copied");
static_assert(std::is_nothrow_move_constructible<SIFunc>::value, "an SIFunc can be moved");

TEST(ScatteredInterpolant, ShortestInputDecidesAndStorageOrderIsFlat) {
  // x, y, v of 3, 4 and 5 elements: three samples.
  SIFunc f = math::scatteredInterpolant(row({0, 10, 0}), row({0, 0, 10, 99}), row({1, 2, 3, 4, 5}),
                                        "natural", "linear");
  EXPECT_EQ(f.numSamples(), 3);
  VectorD at = f(row({0, 10, 0}), row({0, 0, 10}));
  EXPECT_NEAR(at[0], 1, 1e-12);
  EXPECT_NEAR(at[1], 2, 1e-12);
  EXPECT_NEAR(at[2], 3, 1e-12);

  // A 2 x 3 matrix is read row by row.
  MatrixD x(2, 3), y(2, 3), v(2, 3);
  x << 0, 1, 2, 0, 1, 2;
  y << 0, 0, 0, 1, 1, 1;
  v << 10, 11, 12, 13, 14, 15;
  SIFunc g = math::scatteredInterpolant(x, y, v, "natural", "linear");
  MatrixD xq(3, 1), yq(3, 1);
  xq << 2, 0, 1;
  yq << 0, 1, 1;
  VectorD r = g(xq, yq);
  EXPECT_NEAR(r[0], 12, 1e-12);
  EXPECT_NEAR(r[1], 13, 1e-12);
  EXPECT_NEAR(r[2], 14, 1e-12);
  EXPECT_EQ(g(MatrixD(0, 0), yq).size(), 0);
}

TEST(ScatteredInterpolant, FloatValuesAndReplacedValues) {
  math::MatrixF vf(1, 4);
  vf << 1.5f, 2.5f, 3.5f, 4.5f;
  SIFunc f = math::scatteredInterpolantF(row({0, 4, 0, 4}), row({0, 0, 4, 4}), vf, "natural", "linear");
  VectorD r = f(row({4, 0}), row({0, 4}));
  EXPECT_NEAR(r[0], 2.5, 1e-12);
  EXPECT_NEAR(r[1], 3.5, 1e-12);
  VectorD s = f(row({4, 0}), row({0, 4}), row({-1, -2, -3, -4, 99}));
  EXPECT_NEAR(s[0], -2, 1e-12);
  EXPECT_NEAR(s[1], -3, 1e-12);
  // The replacement is for that call only.
  EXPECT_EQ(f(row({4}), row({0}))[0], r[0]);
}

TEST(ScatteredInterpolant, TooFewReplacementValuesThrow) {
  SIFunc f = math::scatteredInterpolant(row({0, 4, 0}), row({0, 0, 4}), row({1, 2, 3}), "natural", "linear");
  try {
    f(row({1}), row({1}), row({1, 2}));
    ADD_FAILURE() << "no exception";
  } catch (const math::Exception& e) {
    EXPECT_STREQ(e.what(), "delaunay_replace_z: 2 values for 3 samples");
  }
}

TEST(ScatteredInterpolant, NoUsableSamplesThrow) {
  struct Case {
    MatrixD x, y;
    const char* message;
  };
  const Case cases[] = {
      {MatrixD(0, 0), MatrixD(0, 0), "scatteredInterpolant: no samples"},
      {row({NAN, INFINITY}), row({1, 2}), "scatteredInterpolant: no sample has finite coordinates"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    try {
      SIFunc f = math::scatteredInterpolant(c.x, c.y, row({1, 2}), "natural", "linear");
      ADD_FAILURE() << "no exception";
    } catch (const math::Exception& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

TEST(ScatteredInterpolant, MoveTransfersOwnership) {
  SIFunc f = math::scatteredInterpolant(row({0, 4, 0}), row({0, 0, 4}), row({1, 2, 3}), "natural", "linear");
  SIFunc g(std::move(f));
  EXPECT_NEAR(g(row({4}), row({0}))[0], 2, 1e-12);
  EXPECT_THROW(f(row({4}), row({0})), math::Exception);
  SIFunc h = math::scatteredInterpolant(row({0, 1, 0}), row({0, 0, 1}), row({5, 5, 5}), "natural", "linear");
  h = std::move(g);
  EXPECT_NEAR(h(row({0}), row({4}))[0], 3, 1e-12);
}

TEST(ScatteredInterpolant, NonFiniteQueriesAndSamples) {
  SIFunc f = math::scatteredInterpolant(row({0, 4, NAN, 0, 4}), row({0, 0, 1, 4, 4}), row({1, 2, 50, 3, 4}),
                                        "natural", "linear");
  VectorD r = f(row({NAN, 2, INFINITY}), row({1, 1, 1}));
  EXPECT_TRUE(std::isnan(r[0]));
  EXPECT_TRUE(std::isnan(r[2]));
  // The sample without a position takes no part: same as never given.
  SIFunc g = math::scatteredInterpolant(row({0, 4, 0, 4}), row({0, 0, 4, 4}), row({1, 2, 3, 4}), "natural", "linear");
  EXPECT_EQ(r[1], g(row({2}), row({1}))[0]);
}

struct Field {
  MatrixD x, y, v1, v2;
};

Field randomField(unsigned seed, int n) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> u(0, 50);
  Field f{MatrixD(1, n), MatrixD(1, n), MatrixD(1, n), MatrixD(1, n)};
  for (int i = 0; i < n; ++i) {
    f.x(i) = u(rng);
    f.y(i) = u(rng);
    f.v1(i) = std::cos(f.x(i) / 9) * f.y(i);
    f.v2(i) = u(rng) - 25;
  }
  return f;
}

void randomQueries(std::mt19937_64& rng, int n, double lo, double hi, MatrixD* xq, MatrixD* yq) {
  std::uniform_real_distribution<double> u(lo, hi);
  xq->resize(1, n);
  yq->resize(1, n);
  for (int i = 0; i < n; ++i) {
    (*xq)(i) = u(rng);
    (*yq)(i) = u(rng);
  }
}

// Values, including extrapolated ones far outside, are linear in the sample values.
TEST(ScatteredInterpolant, LinearInValuesIncludingExtrapolation) {
  const unsigned seed = testSeed();
  Field fd = randomField(seed, 800);
  SIFunc f = math::scatteredInterpolant(fd.x, fd.y, fd.v1, "natural", "linear");
  std::mt19937_64 rng(seed + 1);
  MatrixD xq, yq;
  randomQueries(rng, 4000, -30, 80, &xq, &yq);
  // Queries farther from the samples than the largest float, beside the sides and beyond the
  // corners, still get an extrapolated value.
  const double far[][2] = {{1e39, 1e39}, {-1e39, 5e38}, {4e38, -4e38}, {25, 1e39},
                           {-1e39, 25}, {1e300, -1e300}, {-1e300, 1e300}};
  const Eigen::Index n0 = xq.size();
  xq.conservativeResize(1, n0 + 7);
  yq.conservativeResize(1, n0 + 7);
  for (Eigen::Index k = 0; k < 7; ++k) {
    xq(n0 + k) = far[k][0];
    yq(n0 + k) = far[k][1];
  }
  const MatrixD mix = 2.5 * fd.v1 - 0.75 * fd.v2;
  VectorD a = f(xq, yq, fd.v1), b = f(xq, yq, fd.v2), c = f(xq, yq, mix);
  EXPECT_EQ(a, f(xq, yq));
  for (Eigen::Index i = 0; i < a.size(); ++i) {
    ASSERT_TRUE(std::isfinite(a[i])) << xq(i) << " " << yq(i);
    ASSERT_NEAR(c[i], 2.5 * a[i] - 0.75 * b[i], 1e-9 * (1 + std::fabs(c[i]))) << xq(i) << " " << yq(i);
  }
}

// Shuffled query order changes only where each search starts: the same values up to the order of
// summation. Threads evaluating the same call concurrently give exactly a lone call's values.
TEST(ScatteredInterpolant, ShuffledOrderAndConcurrentCallsAgree) {
  const unsigned seed = testSeed();
  Field fd = randomField(seed + 2, 3000);
  SIFunc f = math::scatteredInterpolant(fd.x, fd.y, fd.v1, "natural", "linear");
  std::mt19937_64 rng(seed + 3);
  MatrixD xq, yq;
  randomQueries(rng, 20000, -2, 52, &xq, &yq);
  const VectorD ref = f(xq, yq);

  std::vector<Eigen::Index> perm(static_cast<size_t>(xq.size()));
  std::iota(perm.begin(), perm.end(), 0);
  std::shuffle(perm.begin(), perm.end(), rng);
  MatrixD xs(1, xq.size()), ys(1, xq.size());
  for (size_t i = 0; i < perm.size(); ++i) {
    xs(static_cast<Eigen::Index>(i)) = xq(perm[i]);
    ys(static_cast<Eigen::Index>(i)) = yq(perm[i]);
  }
  const VectorD shuffled = f(xs, ys);
  for (size_t i = 0; i < perm.size(); ++i)
    ASSERT_NEAR(shuffled[static_cast<Eigen::Index>(i)], ref[perm[i]], 1e-12 * (1 + std::fabs(ref[perm[i]])));

  // Eight threads, each with its own values, against lone calls with the same values.
  const int nthreads = 8;
  std::vector<MatrixD> values(nthreads);
  std::vector<VectorD> lone(nthreads), together(nthreads);
  for (int t = 0; t < nthreads; ++t) {
    values[static_cast<size_t>(t)] = fd.v1 * (t + 1) + fd.v2 * t;
    lone[static_cast<size_t>(t)] = f(xq, yq, values[static_cast<size_t>(t)]);
  }
#pragma omp parallel for num_threads(nthreads) schedule(static, 1)
  for (int t = 0; t < nthreads; ++t) together[static_cast<size_t>(t)] = f(xq, yq, values[static_cast<size_t>(t)]);
  for (int t = 0; t < nthreads; ++t) EXPECT_EQ(together[static_cast<size_t>(t)], lone[static_cast<size_t>(t)]) << t;
}

TEST(ScatteredInterpolant, FarOutsideIsFiniteAndSitesKeepTheirValues) {
  Field fd = randomField(testSeed() + 4, 200);
  SIFunc f = math::scatteredInterpolant(fd.x, fd.y, fd.v1, "natural", "linear");
  VectorD far = f(row({-1e4, 1e4, 25, 25}), row({-1e4, 25, 1e5, -3}));
  for (Eigen::Index i = 0; i < far.size(); ++i) EXPECT_TRUE(std::isfinite(far[i]));
  VectorD at = f(fd.x, fd.y, fd.v2);
  for (Eigen::Index i = 0; i < at.size(); ++i) ASSERT_NEAR(at[i], fd.v2(i), 1e-10);
}

}  // namespace

namespace {

// Values held from the hull: beyond the hull a point takes the value of its nearest hull point
// (exactly: the same evaluation), also beyond a hull corner and very far out, where the default
// linear extrapolation runs away; a constant field is kept everywhere, near the corner sites too.
TEST(ScatteredInterpolant, HoldHullTakesTheValueOfTheNearestHullPoint) {
  // Sites of a slightly irregular quadrilateral plus two inside; the right hull edge runs from
  // (10, 0) to (10, 10).
  const MatrixD x = row({0, 10, 10, 1, 4, 6}), y = row({1, 0, 10, 9, 3, 7});
  const MatrixD v = row({1, 2, 4, 3, 5, -2});
  const SIFunc hold = math::scatteredInterpolant(x, y, v, "natural", "linear",
                                                 math::SIExtension::HoldHull);
  const SIFunc linear = math::scatteredInterpolant(x, y, v, "natural", "linear");
  EXPECT_EQ(hold.extension(), math::SIExtension::HoldHull);
  EXPECT_EQ(linear.extension(), math::SIExtension::Linear);
  struct Case {
    double qx, qy;  // beyond the hull
    double bx, by;  // its nearest hull point
  };
  const Case cases[] = {{10.5, 5, 10, 5},   {15, 2.5, 10, 2.5}, {1e6, 7.5, 10, 7.5},
                        {30, 30, 10, 10},   {10.5, -3, 10, 0},  {-1e5, -1e5, 0, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "query " << c.qx << ", " << c.qy);
    const VectorD out = hold(row({c.qx}), row({c.qy}));
    const VectorD base = hold(row({c.bx}), row({c.by}));
    EXPECT_EQ(out[0], base[0]);
    EXPECT_GE(out[0], -2.0);
    EXPECT_LE(out[0], 5.0);
  }
  // At hull samples their own values; far out the default runs away, the held value does not.
  EXPECT_NEAR(hold(row({10}), row({10}))[0], 4.0, 1e-12);
  EXPECT_NEAR(hold(row({40}), row({45}))[0], 4.0, 1e-12);
  EXPECT_GT(std::abs(linear(row({1e6}), row({7.5}))[0]), 100.0);
  const VectorD extreme = hold(row({1e300, -1e300}), row({5, 1e300}));
  for (Eigen::Index i = 0; i < extreme.size(); ++i) {
    EXPECT_GE(extreme[i], -2.0);
    EXPECT_LE(extreme[i], 5.0);
  }

  // A constant field stays constant everywhere; the default is pulled to 0 by the corner sites.
  const MatrixD c = row({7, 7, 7, 7, 7, 7});
  const MatrixD qx = row({10, 9.9, 5, 0.2, 0, -3, 50}), qy = row({5, 9.9, 0.6, 1, 1, 12, -40});
  const VectorD held = hold(qx, qy, c);
  for (Eigen::Index i = 0; i < held.size(); ++i) EXPECT_NEAR(held[i], 7.0, 1e-12) << "query " << i;
  EXPECT_LT(linear(row({10}), row({5}), c)[0], 6.9);
}

// Of a hull of many edges, a point beyond a corner takes the corner's value, however far out and
// however the distances to the neighbouring edges compare (all of them within a hair of one
// another far out).
TEST(ScatteredInterpolant, HoldHullFindsTheNearestOfManyEdges) {
  constexpr int kCorners = 64;
  MatrixD x(1, kCorners + 1), y(1, kCorners + 1), v(1, kCorners + 1);
  for (int k = 0; k < kCorners; ++k) {
    const double a = 2.0 * M_PI * k / kCorners;
    x(k) = 100.0 * std::cos(a);
    y(k) = 100.0 * std::sin(a);
    v(k) = k % 2 == 0 ? k : -k;
  }
  x(kCorners) = y(kCorners) = v(kCorners) = 0.0;
  const SIFunc hold = math::scatteredInterpolant(x, y, v, "natural", "linear",
                                                 math::SIExtension::HoldHull);
  for (int k = 0; k < kCorners; ++k) {
    for (const double out : {1.0 + 1e-9, 1.001, 2.0, 1e4, 1e9}) {
      SCOPED_TRACE(::testing::Message() << "corner " << k << ", " << out << " times as far");
      const VectorD held = hold(row({x(k) * out}), row({y(k) * out}));
      EXPECT_EQ(held[0], hold(row({x(k)}), row({y(k)}))[0]);
      EXPECT_NEAR(held[0], v(k), 1e-9);
    }
  }
}

}  // namespace
