#pragma once
#include "mathtypes.h"

namespace math {

// n x n identity (n must not be negative).
MatrixD eye(int n);

}  // namespace math
