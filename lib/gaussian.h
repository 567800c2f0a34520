#pragma once
// Kept as part of the library's design and tested with it; neither program uses it.
#include "mathtypes.h"

namespace math {

// Separable, unnormalised n x n Gaussian kernel of standard deviation sigma with peak 1 at the
// centre (at n/2 - 1 for even n). Always returns true.
bool gaussian(int n, double sigma, MatrixD& K);

}  // namespace math
