/*
 * Fills K with the outer product of two sampled one-dimensional Gaussians over integer offsets
 * from a centre index.
 */
#include "gaussian.h"

#include <cmath>

namespace math {

bool gaussian(int n, double sigma, MatrixD& K) {
  K.resize(n, n);
  const double s2 = sigma * sigma;
  if (n == 0) return true;
  // For n = 4, c0 = 1 - 2 = -1, so the offsets run -1..2 and the peak sits at index 1.
  const int c0 = 1 - static_cast<int>(std::trunc((n + 1) * 0.5));
  for (int r = 0; r < n; ++r) {
    const int dr = c0 + r;
    const double a = static_cast<double>(dr * dr);
    for (int c = 0; c < n; ++c) {
      const int dc = c0 + c;
      const double b = static_cast<double>(dc * dc);
      K(r, c) = std::exp(b / s2 * -0.5) * std::exp(a / s2 * -0.5);
    }
  }
  return true;
}

}  // namespace math
