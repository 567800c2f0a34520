// The alignment's pixel grid and its split of Z planes over threads.
#include "align_grid.h"

#include <cassert>

void initializeU(math::MatrixD& U, unsigned long n) {
  const Eigen::Index side = static_cast<Eigen::Index>(n);
  U.resize(3, side * side);
#pragma omp parallel for schedule(dynamic, 16) if (side >= 256)
  // Each row writes only its own n columns, so rows can be filled on separate threads.
  for (Eigen::Index i = 0; i < side; ++i) {
    for (Eigen::Index j = 0; j < side; ++j) {
      // Row-major order: for n = 4, pixel (1, 2) lands in column 6.
      const Eigen::Index k = i * side + j;
      U(0, k) = static_cast<double>(i);
      U(1, k) = static_cast<double>(j);
      U(2, k) = 1.0;
    }
  }
}

void assignWLG(math::VectorD& v, const math::MatrixD& M, int r) {
  const Eigen::Index cols = M.cols();
  // With no columns there is nothing to copy, so neither v nor r is checked.
  if (cols == 0) return;
  assert(r >= 0 && r < M.rows() && "assignWLG: r must be a row of M");
  assert(v.size() >= cols && "assignWLG: v must hold a value per column of M");
  // Only the first cols elements of v are written; any beyond keep their values.
  v.head(cols) = M.row(r).transpose();
}

std::pair<int, int> resampleZRange(int numZ, int p, int k) {
  if (numZ <= 0 || p <= 0 || k < 0) return {0, 0};
  // Ceiling of numZ / p: numZ = 10, p = 4 gives q = 3, so the ranges are [0,3), [3,6), [6,9),
  // [9,10).
  const int q = numZ / p + (numZ % p != 0 ? 1 : 0);
  const long first = static_cast<long>(k) * q;
  // A thread past the last block gets an empty range: numZ = 5, p = 4 gives q = 2, and thread 3
  // starts at 6, so it gets [5, 5).
  if (first >= numZ) return {numZ, numZ};
  const long last = first + q < numZ ? first + q : numZ;
  return {static_cast<int>(first), static_cast<int>(last)};
}
