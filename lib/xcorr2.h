#pragma once
// Kept as part of the library's design and tested with it; neither program uses it.
#include "mathtypes.h"

namespace math {

// Full 2-D cross-correlation (B not flipped): C is (Ar + Br - 1) x (Ac + Bc - 1) and
// C(D, j) = sum over the overlap of A(m, n) * B(m - D + Br - 1, n - j + Bc - 1), every element
// summed in the fixed order b outer, c inner, starting at 0.0. Output rows are split over the
// OpenMP threads; the result does not depend on the thread count. Returns true.
bool xcorr2(const MatrixD& A, const MatrixD& B, MatrixD& C);

}  // namespace math
