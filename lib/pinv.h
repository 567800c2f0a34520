#pragma once
#include "mathtypes.h"

namespace math {

// Moore-Penrose pseudo-inverse, cols(A) x rows(A). tol < 0 selects the default factor
// max(rows, cols) * (largest element of A) * 2^-52; tol is the relative factor handed to
// pseudoInverse. An empty A gives an empty result of the transposed shape; a non-finite A gives
// NaN of that shape.
MatrixD pinv(const MatrixD& A, double tol);

}  // namespace math

// Pseudo-inverse through a Jacobi SVD (column-pivoting QR preconditioner, thin U and V):
// singular values with |s| <= max(rows, cols) * epsilon * |s_0| count as zero (never fewer
// than the exactly zero ones).
template <typename MatrixType>
MatrixType pseudoInverse(const MatrixType& a, double epsilon);

extern template math::MatrixD pseudoInverse<math::MatrixD>(const math::MatrixD&, double);
