#pragma once
// Shared set-up of the natural-neighbour tests: the random seed and a built interpolator.
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "nn.h"
#include "test_seed.h"

namespace nntest {

// Seed for the random tests: NN_TEST_SEED from the environment, else the given default.
inline unsigned seedFor(unsigned fallback) {
  return testsupport::testSeed("NN_TEST_SEED", fallback);
}

// A triangulation of `pts` with its work area and Sibson interpolator, released together.
struct Built {
  delaunay* d;
  delaunaywork* w;
  nnpi* nn;
  explicit Built(std::vector<point>& pts) {
    d = delaunay_build(static_cast<long>(pts.size()), pts.data(), 0, nullptr, 0, nullptr);
    w = delaunaywork_create(d);
    nn = nnpi_create(d, w);
  }
  ~Built() {
    nnpi_destroy(nn);
    delaunaywork_destroy(w);
    delaunay_destroy(d);
  }
  Built(const Built&) = delete;
  Built& operator=(const Built&) = delete;
};

// One line of the CGAL oracle's output: the neighbour count, then id and weight of each neighbour.
// Empty when the line names none.
inline std::map<int, double> oracleWeights(const std::string& line) {
  std::istringstream ls(line);
  long n = 0;
  ls >> n;
  std::map<int, double> weights;
  for (long k = 0; k < n; ++k) {
    int id = -1;
    double w = 0;
    ls >> id >> w;
    weights[id] = w;
  }
  return weights;
}

}  // namespace nntest
