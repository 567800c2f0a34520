/*
 * Counts data values into bins whose upper edges are the midpoints between consecutive centres,
 * scanning the edges linearly for each value.
 */
#include "hist.h"

#include <cfloat>
#include <vector>

namespace math {

bool hist(const VectorD& data, const VectorD& centers, VectorI& counts) {
  const Eigen::Index n = centers.size();
  counts = VectorI::Zero(n);
  if (n == 0) return true;  // no bins, nothing counted
  std::vector<double> edges(static_cast<std::size_t>(n));
  // Centres 0, 1 and 2 give edges 0.5, 1.5 and DBL_MAX, so the value 1.5 falls in bin 1.
  for (Eigen::Index k = 0; k + 1 < n; ++k) edges[k] = (centers(k) + centers(k + 1)) * 0.5;
  edges[n - 1] = DBL_MAX;
  for (Eigen::Index i = 0; i < data.size(); ++i) {
    const double x = data(i);
    for (Eigen::Index k = 0; k < n; ++k) {
      if (x <= edges[k]) {
        ++counts(k);
        break;
      }
    }
  }
  return true;
}

}  // namespace math
