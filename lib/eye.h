#pragma once
// Kept as part of the library's design and tested with it; neither program uses it.
#include "mathtypes.h"

namespace math {

// n x n identity (n must not be negative).
MatrixD eye(int n);

}  // namespace math
