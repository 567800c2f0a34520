// delaunay_build inserts the samples along a space-filling curve rather than in input order. These
// tests hold it to the input-order triangulation: the same triangles for points in general
// position, the same survivor among coincident samples, and interpolated values that agree within
// rounding where cocircular samples leave the choice of diagonal open.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <iostream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "delaunay.h"
#include "nn.h"
#include "nn_fixture.h"
#include "scatteredInterpolant.h"

namespace {

using Triangle = std::array<long, 3>;

// Vertex ids of a triangle in ascending order: a triangle set that ignores the starting vertex.
Triangle canonical(long a, long b, long c) {
  Triangle t{a, b, c};
  std::sort(t.begin(), t.end());
  return t;
}

std::set<Triangle> builtTriangles(const delaunay* d) {
  std::set<Triangle> s;
  for (long i = 0; i < d->ntriangles; ++i) {
    const long* v = d->triangles[i].vids;
    s.insert(canonical(v[0], v[1], v[2]));
  }
  return s;
}

// The reference: math::Delaunay fed in input order, over the same corners as delaunay_build.
std::set<Triangle> inputOrderTriangles(const delaunay* d) {
  std::vector<math::Point2d> sites(static_cast<size_t>(d->npoints));
  for (size_t i = 0; i < sites.size(); ++i) sites[i] = {d->points[i].x, d->points[i].y};
  math::Delaunay tri(&sites[0], &sites[1], &sites[2], &sites[3]);
  testing::internal::CaptureStderr();
  for (size_t i = 4; i < sites.size(); ++i) tri.InsertSite(&sites[i]);
  testing::internal::GetCapturedStderr();
  std::set<Triangle> s;
  for (unsigned long i = 0; i < tri.NumTriangles(); ++i) {
    const math::DTriangle* t = tri.GetTriangle(i);
    s.insert(canonical(t->vertices[0] - sites.data(), t->vertices[1] - sites.data(),
                       t->vertices[2] - sites.data()));
  }
  return s;
}

enum class Layout { Uniform, Clustered, WarpedGrid };

std::vector<point> makeSamples(Layout layout, size_t n, std::mt19937_64& gen) {
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::normal_distribution<double> g(0.0, 1.0);
  std::vector<point> pts;
  if (layout == Layout::WarpedGrid) {
    const int side = static_cast<int>(std::lround(std::sqrt(static_cast<double>(n))));
    const double k = 2 * M_PI / side;
    const double phase = u(gen);
    for (int r = 0; r < side; ++r)
      for (int c = 0; c < side; ++c) {
        const double dx = 2.5 * std::sin(k * 0.7 * c + phase) * std::cos(k * 1.1 * r) + 0.001 * c;
        const double dy = 1.8 * std::cos(k * 0.9 * c) * std::sin(k * 0.6 * r + 1.0) - 0.002 * r;
        pts.push_back({c + dx, r + dy, 0.0});
      }
    return pts;
  }
  for (size_t i = 0; i < n; ++i) {
    if (layout == Layout::Uniform) {
      pts.push_back({1000 * u(gen), 1000 * u(gen), 0.0});
    } else if (i == 0) {
      pts.push_back({1e6, -1e6, 0.0});  // one far sample leaves the rest in a corner of the box
    } else {
      const double cx = (i % 2) ? 0.0 : 50.0;
      pts.push_back({cx + g(gen), 3 * g(gen), 0.0});
    }
  }
  return pts;
}

TEST(NnBuildOrder, SameTrianglesAsInputOrderInGeneralPosition) {
  const unsigned seed = nntest::seedFor(4242u);
  std::cout << "seed " << seed << " (set NN_TEST_SEED to repeat)\n";
  std::mt19937_64 gen(seed);
  struct Case {
    const char* name;
    Layout layout;
    size_t n;
  };
  const Case cases[] = {{"one", Layout::Uniform, 1},          {"three", Layout::Uniform, 3},
                        {"fifty", Layout::Uniform, 50},       {"uniform", Layout::Uniform, 20000},
                        {"clustered", Layout::Clustered, 5000}, {"warped grid", Layout::WarpedGrid, 40000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<point> pts = makeSamples(c.layout, c.n, gen);
    testing::internal::CaptureStderr();
    delaunay* d = delaunay_build(static_cast<long>(pts.size()), pts.data(), 0, nullptr, 0, nullptr);
    const std::string messages = testing::internal::GetCapturedStderr();
    EXPECT_EQ(messages, "");
    EXPECT_EQ(d->ntriangles, 2 + 2 * static_cast<long>(pts.size()));
    EXPECT_EQ(d->nedges, 4);
    EXPECT_TRUE(builtTriangles(d) == inputOrderTriangles(d));
    for (long j = 4; j < d->npoints; ++j) EXPECT_GT(d->n_point_triangles[j], 0) << "sample " << j - 4;
    delaunay_destroy(d);
  }
}

// Coincident samples (exactly, or within the 1e-6 tolerance) scattered so that along the curve the
// later one of a pair comes first for some pairs: the earlier one in input order must stay.
TEST(NnBuildOrder, EarlierOfCoincidentSamplesStays) {
  const unsigned seed = nntest::seedFor(99u);
  std::cout << "seed " << seed << " (set NN_TEST_SEED to repeat)\n";
  std::mt19937_64 gen(seed);
  std::vector<point> pts = makeSamples(Layout::Uniform, 3000, gen);
  std::uniform_int_distribution<size_t> pick(0, 999);
  std::vector<std::pair<size_t, size_t>> pairs;  // (kept, refused)
  for (int k = 0; k < 8; ++k) {
    const size_t first = pick(gen);
    const size_t later = 1000 + pick(gen) + 1000 * static_cast<size_t>(k % 2);
    if (std::any_of(pairs.begin(), pairs.end(), [&](const std::pair<size_t, size_t>& p) {
          return p.first == first || p.second == later;
        }))
      continue;
    pts[later] = pts[first];
    if (k % 2) pts[later].x += 5e-7;
    pts[later].z = 1.0;
    pairs.emplace_back(first, later);
  }
  testing::internal::CaptureStderr();
  delaunay* d = delaunay_build(static_cast<long>(pts.size()), pts.data(), 0, nullptr, 0, nullptr);
  const std::string messages = testing::internal::GetCapturedStderr();
  std::string expected;
  for (size_t k = 0; k < pairs.size(); ++k) expected += "Duplicate point\n";
  EXPECT_EQ(messages, expected);
  for (const auto& p : pairs) {
    EXPECT_GT(d->n_point_triangles[4 + p.first], 0) << "sample " << p.first;
    EXPECT_EQ(d->n_point_triangles[4 + p.second], 0) << "sample " << p.second;
    EXPECT_EQ(d->point_triangles[4 + p.second], nullptr);
    EXPECT_EQ(d->points[4 + p.second].z, 1.0);
  }
  EXPECT_EQ(d->ntriangles, 2 + 2 * static_cast<long>(pts.size() - pairs.size()));
  EXPECT_TRUE(builtTriangles(d) == inputOrderTriangles(d));
  delaunay_destroy(d);
}

// Interpolated values on a pixel grid (inside and around the samples) from samples at the
// corrected positions of a pixel grid, as the alignment uses them. The reference interpolant gets
// one extra sample, a copy of the first, at the end: a coincident sample sends delaunay_build back
// to input order, and the copy belongs to no triangle. An exact (translated) grid is all cocircular
// quadruples, where the two orders pick different diagonals; the values must still agree.
TEST(NnBuildOrder, InterpolantValuesAgreeWithInputOrder) {
  const unsigned seed = nntest::seedFor(7u);
  std::cout << "seed " << seed << " (set NN_TEST_SEED to repeat)\n";
  std::mt19937_64 gen(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  const int side = 120;
  for (const bool warped : {true, false}) {
    SCOPED_TRACE(warped ? "warped grid" : "translated grid");
    const Eigen::Index n = side * side;
    math::MatrixD x(1, n), y(1, n), v(1, n), x1(1, n + 1), y1(1, n + 1), v1(1, n + 1);
    const double k = 2 * M_PI / side;
    const double phase = u(gen);
    for (int r = 0; r < side; ++r)
      for (int c = 0; c < side; ++c) {
        const Eigen::Index i = r * side + c;
        double px = c + 0.25, py = r - 0.5;
        if (warped) {
          px += 1.5 * std::sin(k * 0.7 * c + phase) * std::cos(k * 1.1 * r) + 0.01 * r;
          py += 1.2 * std::cos(k * 0.9 * c) * std::sin(k * 0.6 * r + 1.0) - 0.02 * c;
        }
        x(0, i) = px;
        y(0, i) = py;
        v(0, i) = 100 + 10 * std::sin(0.05 * px) * std::cos(0.07 * py) + u(gen);
      }
    x1 << x, x(0, 0);
    y1 << y, y(0, 0);
    v1 << v, 1e6;
    const math::SIFunc fast = math::scatteredInterpolant(x, y, v, "natural", "linear");
    testing::internal::CaptureStderr();
    const math::SIFunc reference = math::scatteredInterpolant(x1, y1, v1, "natural", "linear");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Duplicate point\n");

    const int q = side + 6;
    math::MatrixD xq(q, q), yq(q, q);
    for (int r = 0; r < q; ++r)
      for (int c = 0; c < q; ++c) {
        xq(r, c) = c - 3 + 0.5 * (r % 2);
        yq(r, c) = r - 3;
      }
    const math::VectorD a = fast(xq, yq);
    const math::VectorD b = reference(xq, yq);
    ASSERT_EQ(a.size(), b.size());
    Eigen::Index finite = 0;
    double worst = 0;
    for (Eigen::Index i = 0; i < a.size(); ++i) {
      ASSERT_EQ(std::isnan(a(i)), std::isnan(b(i))) << "query " << i;
      if (std::isnan(a(i))) continue;
      ++finite;
      worst = std::max(worst, std::fabs(a(i) - b(i)) / std::max(1.0, std::fabs(b(i))));
    }
    EXPECT_GT(finite, a.size() * 9 / 10);
    EXPECT_LE(worst, 1e-9);
    std::cout << (warped ? "warped" : "translated") << ": largest relative difference " << worst << "\n";
  }
}

}  // namespace
