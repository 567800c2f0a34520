#include "sum.h"

#include <cmath>

namespace math {
namespace {

template <bool SkipNaN>
VectorD lineSums(const MatrixD& M, int dim) {
  // dim 0 sums each column; every other dim, 1 included, sums each row.
  const bool perColumn = dim == 0;
  VectorD s = VectorD::Zero(perColumn ? M.cols() : M.rows());
  for (Eigen::Index r = 0; r < M.rows(); ++r)
    for (Eigen::Index c = 0; c < M.cols(); ++c) {
      const double v = M(r, c);
      if (SkipNaN && std::isnan(v)) continue;
      s(perColumn ? c : r) += v;
    }
  return s;
}

}  // namespace

VectorD sum(const MatrixD& M, int dim) { return lineSums<false>(M, dim); }
VectorD nansum(const MatrixD& M, int dim) { return lineSums<true>(M, dim); }

}  // namespace math
