// math::SIWeights and math::SIFunc::evaluateSets: the weights computed once must reproduce
// SIFunc::operator()(xq, yq, v) for any value set, inside the samples' hull, in the band between the
// hull and the corner rectangle, beyond it (extrapolation), at the samples themselves, and at
// non-finite positions; and the documented NaN rule.
#include <gtest/gtest.h>

#include <omp.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "scatteredInterpolant.h"
#include "temp_file.h"
#include "test_seed.h"
#include "tiled_weights.h"
#include "zq_img_io.h"
#include "zq_stack_writer.h"

namespace {

using math::MatrixD;
using math::SIFunc;
using math::SIWeights;
using math::VectorD;

unsigned testSeed() { return testsupport::testSeed("NN_TEST_SEED", 4242u); }

struct Scene {
  MatrixD x, y;    // sites, 1 x ns
  MatrixD xq, yq;  // queries, nq x 1
  std::vector<MatrixD> values;
};

// Sites scattered in [10, 90]^2; queries of every kind, more than two blocks of them so that block
// boundaries are crossed.
Scene makeScene(unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> in(10.0, 90.0);
  const int ns = 300;
  Scene s;
  s.x.resize(1, ns);
  s.y.resize(1, ns);
  for (int i = 0; i < ns; ++i) {
    s.x(0, i) = in(rng);
    s.y(0, i) = in(rng);
  }
  std::vector<double> qx, qy;
  auto add = [&](double a, double b) {
    qx.push_back(a);
    qy.push_back(b);
  };
  // A raster over and well beyond the corner rectangle (samples' bounds plus one unit).
  for (int i = 0; i < 140; ++i)
    for (int j = 0; j < 140; ++j) add(-20.0 + i * 140.0 / 139.0, -20.0 + j * 140.0 / 139.0);
  // The band between the samples' bounding box and the corner rectangle, on every side.
  const double xmin = s.x.minCoeff(), xmax = s.x.maxCoeff(), ymin = s.y.minCoeff(), ymax = s.y.maxCoeff();
  std::uniform_real_distribution<double> frac(0.0, 1.0);
  for (int i = 0; i < 200; ++i) {
    const double t = frac(rng), u = frac(rng);
    add(xmin - u, ymin + t * (ymax - ymin));
    add(xmax + u, ymin + t * (ymax - ymin));
    add(xmin + t * (xmax - xmin), ymin - u);
    add(xmin + t * (xmax - xmin), ymax + u);
  }
  // Corner regions and far away; at the samples; non-finite positions.
  add(xmin - 50, ymin - 70);
  add(xmax + 1e4, ymax + 3e3);
  add(xmax + 0.5, ymax + 0.5);
  for (int i = 0; i < ns; i += 7) add(s.x(0, i), s.y(0, i));
  add(NAN, 50);
  add(50, INFINITY);
  s.xq = Eigen::Map<MatrixD>(qx.data(), static_cast<Eigen::Index>(qx.size()), 1);
  s.yq = Eigen::Map<MatrixD>(qy.data(), static_cast<Eigen::Index>(qy.size()), 1);

  std::normal_distribution<double> noise(0.0, 100.0);
  MatrixD random(1, ns), ramp(1, ns), constant = MatrixD::Constant(1, ns, 1234.5);
  for (int i = 0; i < ns; ++i) {
    random(0, i) = noise(rng);
    ramp(0, i) = 3.0 * s.x(0, i) - 2.0 * s.y(0, i) + 7.0;
  }
  s.values = {random, ramp, constant};
  return s;
}

// Rounding bound of a weighted sum: a few ulps of the sum of magnitudes of its terms.
double bound(const SIWeights& w, Eigen::Index q, const MatrixD& v) {
  std::vector<int> sites;
  std::vector<double> weights;
  w.entries(q, sites, weights);
  double mag = 0.0;
  for (size_t k = 0; k < sites.size(); ++k) mag += std::fabs(weights[k] * v(0, sites[k]));
  return 1e-12 * (1.0 + mag);
}

void expectSame(double expected, double actual, double tol, Eigen::Index q) {
  if (std::isnan(expected)) {
    EXPECT_TRUE(std::isnan(actual)) << "query " << q;
  } else {
    EXPECT_NEAR(actual, expected, tol) << "query " << q;
  }
}

TEST(SIWeights, ApplyingTheWeightsEqualsEvaluationForEveryValueSet) {
  const unsigned seed = testSeed();
  const Scene s = makeScene(seed);
  const SIFunc f = math::scatteredInterpolant(s.x, s.y, s.values[0], "natural", "linear");
  const SIWeights w = f.weights(s.xq, s.yq);
  ASSERT_EQ(w.numQueries(), s.xq.size());
  ASSERT_EQ(w.numSamples(), 300);
  EXPECT_GT(w.bytes(), w.numEntries() * 12);

  std::vector<const MatrixD*> sets;
  for (const MatrixD& v : s.values) sets.push_back(&v);
  const std::vector<VectorD> together = f.evaluateSets(s.xq, s.yq, sets);
  ASSERT_EQ(together.size(), s.values.size());

  // Queries outside every circumcircle are extrapolated: their weights are the only negative ones.
  int extrapolated = 0;
  std::vector<int> sites;
  std::vector<double> weights;
  for (Eigen::Index q = 0; q < w.numQueries(); ++q) {
    w.entries(q, sites, weights);
    bool negative = false;
    for (double x : weights) negative = negative || x < 0;
    extrapolated += negative ? 1 : 0;
  }
  std::printf("%d of %d queries extrapolated\n", extrapolated, static_cast<int>(w.numQueries()));
  EXPECT_GT(extrapolated, 1000);

  for (size_t k = 0; k < s.values.size(); ++k) {
    const MatrixD& v = s.values[k];
    const VectorD expected = f(s.xq, s.yq, v);
    const VectorD applied = w.apply(v);
    ASSERT_EQ(applied.size(), expected.size());
    for (Eigen::Index q = 0; q < expected.size(); ++q) {
      const double tol = bound(w, q, v);
      expectSame(expected[q], applied[q], tol, q);
      expectSame(expected[q], together[k][q], tol, q);
    }
  }

}

// HoldHull: the weights reproduce the evaluation too; every weight is a share (no negative weight,
// they sum to 1, so no value leaves the range of the sample values however far out); values vary
// continuously across the hull; and deep inside, where no corner site is a natural neighbour, the
// values are those of the default interpolant bit for bit.
TEST(SIWeights, HoldHullWeightsAreSharesAndEqualEvaluation) {
  const Scene s = makeScene(testSeed() + 2);
  const SIFunc f = math::scatteredInterpolant(s.x, s.y, s.values[0], "natural", "linear",
                                             math::SIExtension::HoldHull);
  const SIFunc linear = math::scatteredInterpolant(s.x, s.y, s.values[0], "natural", "linear");
  const SIWeights w = f.weights(s.xq, s.yq);
  std::vector<const MatrixD*> sets;
  for (const MatrixD& v : s.values) sets.push_back(&v);
  const std::vector<VectorD> together = f.evaluateSets(s.xq, s.yq, sets);
  for (size_t k = 0; k < s.values.size(); ++k) {
    const MatrixD& v = s.values[k];
    const VectorD expected = f(s.xq, s.yq, v);
    const VectorD applied = w.apply(v);
    const VectorD byDefault = linear(s.xq, s.yq, v);
    const double lo = v.minCoeff(), hi = v.maxCoeff();
    int deep = 0;
    for (Eigen::Index q = 0; q < expected.size(); ++q) {
      const double tol = bound(w, q, v);
      expectSame(expected[q], applied[q], tol, q);
      expectSame(expected[q], together[k][q], tol, q);
      if (!std::isfinite(s.xq(q)) || !std::isfinite(s.yq(q))) continue;
      ASSERT_GE(expected[q], lo - 1e-9 * (1 + std::abs(lo))) << "query " << q;
      ASSERT_LE(expected[q], hi + 1e-9 * (1 + std::abs(hi))) << "query " << q;
      if (s.xq(q) > 30 && s.xq(q) < 70 && s.yq(q) > 30 && s.yq(q) < 70) {
        ASSERT_EQ(expected[q], byDefault[q]) << "query " << q;
        ++deep;
      }
    }
    EXPECT_GT(deep, 1500);
  }
  std::vector<int> sites;
  std::vector<double> weights;
  for (Eigen::Index q = 0; q < w.numQueries(); ++q) {
    w.entries(q, sites, weights);
    if (!std::isfinite(s.xq(q)) || !std::isfinite(s.yq(q))) {
      ASSERT_EQ(weights.size(), 1u);
      EXPECT_TRUE(std::isnan(weights[0]));
      continue;
    }
    double sum = 0;
    for (double x : weights) {
      ASSERT_GE(x, 0.0) << "query " << q;
      sum += x;
    }
    ASSERT_NEAR(sum, 1.0, 1e-9) << "query " << q;
  }
  // Continuity: rows of queries 0.002 apart across the hull on both sides. The ramp's slope is 3.6;
  // near the hull the held values can be steeper (up to about 10 here), a step would show as a jump.
  std::vector<double> qx, qy;
  for (double yr : {37.0, 71.5})
    for (double x0 : {0.0, 80.0})
      for (int i = 0; i <= 10000; ++i) {
        qx.push_back(x0 + 0.002 * i);
        qy.push_back(yr);
      }
  const MatrixD rx = Eigen::Map<MatrixD>(qx.data(), static_cast<Eigen::Index>(qx.size()), 1);
  const MatrixD ry = Eigen::Map<MatrixD>(qy.data(), static_cast<Eigen::Index>(qy.size()), 1);
  const VectorD r = f(rx, ry, s.values[1]);
  for (Eigen::Index i = 1; i < r.size(); ++i) {
    const size_t k = static_cast<size_t>(i);
    if (qx[k] > qx[k - 1] && qx[k] - qx[k - 1] < 0.01) {
      ASSERT_LE(std::abs(r[i] - r[i - 1]), 0.002 * 20) << "at " << qx[k] << ", " << qy[k];
    }
  }
}

TEST(SIWeights, EntriesLeaveOutCornersAndNonFinitePositionsAreNaN) {
  const Scene s = makeScene(testSeed());
  const SIFunc f = math::scatteredInterpolant(s.x, s.y, s.values[0], "natural", "linear");
  const SIWeights w = f.weights(s.xq, s.yq);
  std::vector<int> sites;
  std::vector<double> weights;
  const Eigen::Index nq = w.numQueries();
  for (Eigen::Index q = 0; q < nq - 2; ++q) {
    w.entries(q, sites, weights);
    ASSERT_FALSE(sites.empty()) << "query " << q;
    for (size_t k = 0; k < sites.size(); ++k) {
      EXPECT_GE(sites[k], 0);
      EXPECT_LT(sites[k], 300);
      EXPECT_TRUE(std::isfinite(weights[k]));
      EXPECT_NE(weights[k], 0.0);
    }
  }
  // A query at a sample carries (almost) all weight on it.
  const Eigen::Index atSample = nq - 2 - (300 + 6) / 7;
  w.entries(atSample, sites, weights);
  double onSite = 0;
  for (size_t k = 0; k < sites.size(); ++k)
    if (sites[k] == 0) onSite = weights[k];
  EXPECT_NEAR(onSite, 1.0, 1e-9);
  for (Eigen::Index q : {nq - 2, nq - 1}) {
    w.entries(q, sites, weights);
    ASSERT_EQ(sites.size(), 1u);
    EXPECT_TRUE(std::isnan(weights[0]));
    EXPECT_TRUE(std::isnan(w.apply(s.values[2])[q]));
  }
}

TEST(SIWeights, NaNValueMakesNaNExactlyWhereItsSiteHasWeight) {
  const Scene s = makeScene(testSeed());
  const SIFunc f = math::scatteredInterpolant(s.x, s.y, s.values[0], "natural", "linear");
  const SIWeights w = f.weights(s.xq, s.yq);
  const int bad = 17;
  MatrixD v = s.values[0];
  v(0, bad) = NAN;
  const VectorD applied = w.apply(v);
  const VectorD clean = w.apply(s.values[0]);
  std::vector<int> sites;
  std::vector<double> weights;
  int touched = 0;
  for (Eigen::Index q = 0; q < w.numQueries() - 2; ++q) {
    w.entries(q, sites, weights);
    bool uses = false;
    for (int site : sites) uses = uses || site == bad;
    if (uses) {
      ++touched;
      EXPECT_TRUE(std::isnan(applied[q])) << "query " << q;
    } else {
      EXPECT_EQ(applied[q], clean[q]) << "query " << q;
    }
  }
  EXPECT_GT(touched, 10);
}

TEST(SIWeights, ResultDoesNotDependOnThreadCount) {
  const Scene s = makeScene(testSeed() + 1);
  const SIFunc f = math::scatteredInterpolant(s.x, s.y, s.values[0], "natural", "linear");
  const int saved = omp_get_max_threads();
  omp_set_num_threads(1);
  const VectorD one = f.weights(s.xq, s.yq).apply(s.values[0]);
  omp_set_num_threads(4);
  const VectorD four = f.weights(s.xq, s.yq).apply(s.values[0]);
  omp_set_num_threads(saved);
  // Each block's search starts afresh, so the order in which a query's neighbours are found, and
  // with it the rounding of the sum, may change with the split; nothing else may.
  const SIWeights w = f.weights(s.xq, s.yq);
  for (Eigen::Index q = 0; q < one.size(); ++q) expectSame(one[q], four[q], bound(w, q, s.values[0]), q);
}

TEST(SIWeights, RefusesShortValueSetsAndEmptyQueries) {
  const Scene s = makeScene(testSeed());
  const SIFunc f = math::scatteredInterpolant(s.x, s.y, s.values[0], "natural", "linear");
  const SIWeights w = f.weights(s.xq, s.yq);
  const MatrixD shortValues(1, 299);
  try {
    w.apply(shortValues);
    FAIL() << "expected math::Exception";
  } catch (const math::Exception& e) {
    EXPECT_STREQ(e.what(), "SIWeights: fewer values than samples");
  }
  try {
    f.evaluateSets(s.xq, s.yq, {&s.values[0], &shortValues});
    FAIL() << "expected math::Exception";
  } catch (const math::Exception& e) {
    EXPECT_STREQ(e.what(), "SIFunc: fewer values than samples");
  }
  const SIWeights none = f.weights(MatrixD(0, 1), s.yq);
  EXPECT_EQ(none.numQueries(), 0);
  EXPECT_EQ(none.apply(s.values[0]).size(), 0);
  EXPECT_EQ(f.evaluateSets(s.xq, MatrixD(0, 0), {&s.values[0]})[0].size(), 0);

  SIFunc moved = math::scatteredInterpolant(s.x, s.y, s.values[0], "natural", "linear");
  SIFunc taker = std::move(moved);
  EXPECT_THROW(moved.weights(s.xq, s.yq), math::Exception);  // NOLINT(bugprone-use-after-move)
}

}  // namespace

namespace {

// Held weights of a gently warped pixel grid of side x side, in tiles of 16 (those at the right and
// bottom edges cut short).
SIWeights warpedGridWeights(Eigen::Index side) {
  MatrixD x(side * side, 1), y(side * side, 1);
  for (Eigen::Index i = 0; i < side; ++i)
    for (Eigen::Index j = 0; j < side; ++j) {
      x(i * side + j) = static_cast<double>(i) + 0.4 * std::sin(0.3 * static_cast<double>(j)) + 0.25;
      y(i * side + j) = static_cast<double>(j) + 0.3 * std::cos(0.2 * static_cast<double>(i)) - 0.15;
    }
  return math::gridWeights(x, y, side, side, 16, nullptr, math::SIExtension::HoldHull);
}

// Every block of w applied to all planes of in at once, into out (made to their size, NaN first).
template <typename How>
void applyAtOnce(const SIWeights& w, const std::vector<std::vector<float>>& in,
                 std::vector<std::vector<float>>& out, How how) {
  out.assign(in.size(), std::vector<float>(in[0].size(), NAN));
  std::vector<const float*> inPtr;
  std::vector<float*> outPtr;
  for (size_t p = 0; p < in.size(); ++p) {
    inPtr.push_back(in[p].data());
    outPtr.push_back(out[p].data());
  }
  for (size_t b = 0; b < w.numBlocks(); ++b)
    SIWeights::applyBlock(w.block(b), inPtr.data(), outPtr.data(), static_cast<int>(in.size()), how);
}

// Several value sets at once give each set's values bit for bit as one at a time: for any number of
// sets (fewer than, as many as and more than are summed together), rounded or not, over tiles cut
// short at the grid's right and bottom edges.
TEST(SIWeights, ManyPlanesAtOnceEqualOneAtATime) {
  constexpr Eigen::Index kSide = 45;
  const SIWeights w = warpedGridWeights(kSide);
  std::mt19937 rng(testSeed());
  std::uniform_real_distribution<float> value(-10.0f, 4000.0f);
  const size_t values = static_cast<size_t>(kSide * kSide);
  for (const int planes : {1, 3, 8, 11, 17}) {
    for (const bool integer : {false, true}) {
      SCOPED_TRACE(::testing::Message() << planes << " planes, rounded " << integer);
      std::vector<std::vector<float>> in(static_cast<size_t>(planes), std::vector<float>(values));
      for (std::vector<float>& p : in)
        for (float& v : p) v = value(rng);
      std::vector<std::vector<float>> together;
      applyAtOnce(w, in, together, integer);
      std::vector<std::vector<float>> alone(in.size(), std::vector<float>(values, NAN));
      for (size_t b = 0; b < w.numBlocks(); ++b)
        for (size_t p = 0; p < in.size(); ++p)
          SIWeights::applyBlock(w.block(b), in[p].data(), alone[p].data(), integer);
      for (size_t p = 0; p < in.size(); ++p)
        for (size_t k = 0; k < values; ++k) {
          ASSERT_FALSE(std::isnan(alone[p][k])) << "plane " << p << ", pixel " << k;
          ASSERT_EQ(together[p][k], alone[p][k]) << "plane " << p << ", pixel " << k;
        }
    }
  }
}

// The pixels the image library's writer stores for the float planes `rounded` in a file of the
// given pixel type: the planes written as the sections of a stack, then read back as the file's
// bytes (a new file is in the host's byte order; its data start after the 1024-byte header and
// the extended header, whose size is the header's int at byte 92).
template <typename T>
std::vector<std::vector<T>> writerPixels(const std::vector<std::vector<float>>& rounded, int side,
                                         int pixelType) {
  testsupport::TempFile file(".dv");
  testsupport::ZqStackLayout layout;
  layout.nx = side;
  layout.ny = side;
  layout.nz = static_cast<int>(rounded.size());
  layout.pixelType = pixelType;
  const int status = testsupport::writeZqStack(
      file.path(), layout,
      [&](int z, int, int, std::vector<float>& plane) { plane = rounded[static_cast<size_t>(z)]; },
      [](int stream) { ZqImgSetTypeConversionState(stream, 1); });
  EXPECT_EQ(status, 0);
  const std::string bytes = testsupport::readFileBytes(file.path());
  int32_t extended = 0;
  EXPECT_GE(bytes.size(), 1024u);
  if (bytes.size() >= 1024) std::memcpy(&extended, bytes.data() + 92, sizeof extended);
  const size_t planeBytes = static_cast<size_t>(side) * static_cast<size_t>(side) * sizeof(T);
  const size_t data = 1024 + static_cast<size_t>(extended);
  EXPECT_EQ(bytes.size(), data + rounded.size() * planeBytes);
  std::vector<std::vector<T>> pixels(rounded.size(), std::vector<T>(rounded[0].size()));
  for (size_t p = 0; p < rounded.size() && bytes.size() >= data + (p + 1) * planeBytes; ++p)
    std::memcpy(pixels[p].data(), bytes.data() + data + p * planeBytes, planeBytes);
  return pixels;
}

// Packed pixels of type T against what the image library's writer stores for the same values
// rounded to float.
template <typename T>
void expectPacked(const SIWeights& w, math::PixelType type, int pixelType, int side,
                  const std::vector<std::vector<float>>& in,
                  const std::vector<std::vector<float>>& rounded) {
  SCOPED_TRACE(::testing::Message() << "pixel type " << pixelType);
  std::vector<math::PlaneBuffer> packed;
  std::vector<const float*> inPtr;
  std::vector<math::PlaneBuffer*> outPtr;
  packed.reserve(in.size());
  for (size_t p = 0; p < in.size(); ++p) {
    packed.emplace_back(type, in[p].size());
    inPtr.push_back(in[p].data());
    outPtr.push_back(&packed.back());
  }
  for (size_t b = 0; b < w.numBlocks(); ++b)
    SIWeights::applyBlock(w.block(b), inPtr.data(), outPtr.data(), static_cast<int>(in.size()));
  const std::vector<std::vector<T>> stored = writerPixels<T>(rounded, side, pixelType);
  for (size_t p = 0; p < in.size(); ++p) {
    for (size_t k = 0; k < in[p].size(); ++k)
      ASSERT_EQ(packed[p].get<T>(k), stored[p][k])
          << "plane " << p << ", pixel " << k << ", value " << rounded[p][k];
  }
}

// Values written as an integer file's pixels are the rounded values clamped as the image library
// clamps them, packed from the start of each plane: beyond every type's range, NaN and infinities
// among the values.
TEST(SIWeights, PackedPixelsAreTheRoundedValuesClamped) {
  constexpr Eigen::Index kSide = 40;
  const SIWeights w = warpedGridWeights(kSide);
  std::mt19937 rng(testSeed());
  std::uniform_real_distribution<float> value(-3e9f, 3e9f);
  std::uniform_real_distribution<float> narrow(-300.0f, 70000.0f);
  const size_t values = static_cast<size_t>(kSide * kSide);
  std::vector<std::vector<float>> in(9, std::vector<float>(values));
  for (size_t p = 0; p < in.size(); ++p)
    for (size_t k = 0; k < values; ++k) in[p][k] = p % 2 == 0 ? narrow(rng) : value(rng);
  in[0][5] = NAN;
  in[1][77] = INFINITY;
  in[2][300] = -INFINITY;
  std::vector<std::vector<float>> rounded;
  applyAtOnce(w, in, rounded, true);
  expectPacked<uint8_t>(w, math::PixelType::U8, 0, static_cast<int>(kSide), in, rounded);
  expectPacked<int16_t>(w, math::PixelType::I16, 1, static_cast<int>(kSide), in, rounded);
  expectPacked<uint16_t>(w, math::PixelType::U16, 6, static_cast<int>(kSide), in, rounded);
  expectPacked<int32_t>(w, math::PixelType::I32, 7, static_cast<int>(kSide), in, rounded);
}

}  // namespace
