#pragma once
#include "mathtypes.h"

namespace math {

// dim 0: one sum per column; any other dim: one sum per row (dim 1 means row sums here).
VectorD sum(const MatrixD& M, int dim);
// As sum, skipping NaN entries; a line of NaN sums to 0.
VectorD nansum(const MatrixD& M, int dim);

}  // namespace math
