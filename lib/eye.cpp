/*
 * Builds the identity by zero-filling, then setting each diagonal entry to 1.
 */
#include "eye.h"

namespace math {

MatrixD eye(int n) {
  MatrixD I = MatrixD::Zero(n, n);
  for (int i = 0; i < n; ++i) I(i, i) = 1.0;
  return I;
}

}  // namespace math
