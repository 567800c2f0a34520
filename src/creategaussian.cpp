/*
 * Builds a square template as the outer product of one Gaussian profile with itself.
 */
#include "creategaussian.h"

#include <cmath>

namespace {

double gaussianFactor(int index, double mu, double sigma) {
  // Index + 1 makes mu 1-based: mu = 3 peaks at index 2.
  const double u = (index + 1 - mu);
  return std::exp(-0.5 * (u / sigma) * (u / sigma));
}

}  // namespace

void createGaussian(math::MatrixD& T, int n, double mu, double sigma) {
  T.resize(n, n);
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      T(i, j) = gaussianFactor(j, mu, sigma) * gaussianFactor(i, mu, sigma);
    }
  }
}
