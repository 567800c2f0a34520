// Cross-checks of the natural-neighbour library against independent implementations: CGAL's
// natural_neighbor_coordinates_2 (tests/tools/nn_cgal_oracle) for the Sibson weights, scipy's
// LinearNDInterpolator (scripts/oracles/lpi_scipy.py, through the numerics oracle) for the linear
// interpolation.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "nn.h"
#include "nn_fixture.h"
#include "numerics_oracle.h"
#include "temp_file.h"

namespace {

// Both tests draw from this seed; NN_TEST_SEED overrides the 4242 default, and the scipy test adds
// 1 so its samples differ from the CGAL test's.
unsigned testSeed() { return nntest::seedFor(4242u); }

using nntest::Built;

// Echoes the command before running it so a failing assertion's log shows what ran; returns the
// raw std::system status, which callers compare with 0.
int run(const std::string& cmd) {
  std::printf("running %s\n", cmd.c_str());
  return std::system(cmd.c_str());
}

// Random sites in the same four-corner triangulation as the library's (the corners are given to
// CGAL as ordinary sites), queries over the samples and in the band up to the corner rectangle.
TEST(NnOracle, SibsonCoordinatesAgreeWithCgal) {
  const unsigned seed = testSeed();
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> u(0, 100);
  std::vector<point> pts(3000);
  for (auto& p : pts) p = {u(rng), u(rng), 0};
  Built b(pts);

  testsupport::TempFile sites(".txt"), queries(".txt"), out(".txt");
  {
    std::ofstream s(sites.path());
    s.precision(17);
    // Only points that lie in at least one triangle are written, under their library id, so CGAL's
    // output ids compare directly with nn->vertices; 17 significant digits make each double read
    // back exactly.
    for (long j = 0; j < b.d->npoints; ++j)
      if (b.d->n_point_triangles[j] > 0) s << j << " " << b.d->points[j].x << " " << b.d->points[j].y << "\n";
  }
  std::vector<point> qs;
  for (int i = 0; i < 10000; ++i) qs.push_back({u(rng), u(rng), 0});
  std::uniform_real_distribution<double> band(-0.99, 0.99);
  // Band queries sit less than 0.99 beyond the samples' xmax (odd i) or below their ymin (even i),
  // outside the samples' hull but inside the corner rectangle.
  for (int i = 0; i < 1000; ++i) {
    const double t = band(rng);
    qs.push_back(i % 2 ? point{b.d->xmax + std::fabs(t), u(rng), 0} : point{u(rng), b.d->ymin - std::fabs(t), 0});
  }
  {
    std::ofstream q(queries.path());
    q.precision(17);
    for (const point& p : qs) q << p.x << " " << p.y << "\n";
  }
  const std::string oracle = std::string(CORVANE_BINARY_DIR) + "/tests/nn_cgal_oracle";
  // The temporary files are written before this check, so a skip still leaves them in place until
  // the test ends.
  if (access(oracle.c_str(), X_OK) != 0) GTEST_SKIP() << "CGAL oracle not built (libcgal-dev missing)";
  ASSERT_EQ(run(oracle + " " + sites.path() + " " +
                queries.path() + " " + out.path()),
            0);

  std::ifstream in(out.path());
  double maxDiff = 0;
  for (const point& q : qs) {
    std::string line;
    ASSERT_TRUE(std::getline(in, line));
    std::map<int, double> expected = nntest::oracleWeights(line);
    // An empty map means CGAL found no neighbours, which should not happen because the corner
    // points are given as sites and enclose every query.
    ASSERT_FALSE(expected.empty()) << q.x << " " << q.y;
    point p = q;
    nnpi_calculate_weights(b.nn, &p);
    std::map<int, double> got;
    // Weights are summed per vertex id so that repeated entries of one vertex count as a single
    // weight.
    for (long k = 0; k < b.nn->nvertices; ++k) got[b.nn->vertices[k]] += b.nn->weights[k];
    // Checking both directions makes a vertex missing on either side count as weight 0, because
    // operator[] inserts a zero.
    for (const auto& e : expected) maxDiff = std::max(maxDiff, std::fabs(got[e.first] - e.second));
    for (const auto& g : got) maxDiff = std::max(maxDiff, std::fabs(expected[g.first] - g.second));
    // maxDiff only grows, so the first query above 1e-9 stops the test at that point.
    ASSERT_LT(maxDiff, 1e-9) << q.x << " " << q.y;
  }
  std::printf("largest weight difference to CGAL: %.3g\n", maxDiff);
  EXPECT_EQ(b.nn->dx, 0.0) << "random queries should need no perturbation";
}

// Inside triangles without a corner point, the library's triangulation is the samples' own
// Delaunay triangulation, so its linear interpolation must equal scipy's.
TEST(NnOracle, LinearInterpolationAgreesWithScipy) {
  if (!testsupport::oracleCanImport({"scipy.interpolate"})) GTEST_SKIP() << "no scipy";
  const unsigned seed = testSeed();
  std::mt19937_64 rng(seed + 1);
  std::uniform_real_distribution<double> u(0, 30);
  std::vector<point> pts(500);
  for (auto& p : pts) p = {u(rng), u(rng), 0};
  for (auto& p : pts) p.z = std::sin(p.x / 3) * std::cos(p.y / 5) + 0.01 * p.x * p.y;
  Built b(pts);
  lpi* l = lpi_build(b.d, b.w);

  std::vector<point> qs;
  std::uniform_real_distribution<double> uq(-1, 31);
  for (int i = 0; i < 5000; ++i) qs.push_back({uq(rng), uq(rng), 0});
  testsupport::TempFile sites(".txt"), queries(".txt"), out(".txt");
  {
    std::ofstream s(sites.path()), q(queries.path());
    s.precision(17);
    q.precision(17);
    for (const point& p : pts) s << p.x << " " << p.y << " " << p.z << "\n";
    for (const point& p : qs) q << p.x << " " << p.y << "\n";
  }
  ASSERT_TRUE(testsupport::runNumericsOracle({"lpi", sites.path(), queries.path(), out.path()}));
  std::ifstream in(out.path());
  int compared = 0;
  for (point q : qs) {
    std::string tok;
    ASSERT_TRUE(in >> tok);
    const double expected = std::strtod(tok.c_str(), nullptr);
    // A negative triangle index means the query is outside the triangulation; lpi must then give
    // NaN.
    const int t = delaunay_xytoi(b.d, &q, -1);
    lpi_interpolate_point(l, &q);
    if (t < 0) {
      EXPECT_TRUE(std::isnan(q.z));
      continue;
    }
    const long* v = b.d->triangles[t].vids;
    // Triangles that touch a corner point (ids 0 to 3) do not exist in scipy's triangulation of
    // the samples alone, so they are not compared.
    if (v[0] < 4 || v[1] < 4 || v[2] < 4) continue;
    ASSERT_NEAR(q.z, expected, 1e-9) << q.x << " " << q.y;
    ++compared;
  }
  // Queries span [-1, 31] over samples in [0, 30], so most of the 5000 fall in triangles made only
  // of samples.
  EXPECT_GT(compared, 4000);
  lpi_destroy(l);
}

}  // namespace
