#pragma once
// Kept as part of the library's design and tested with it; neither program uses it.
#include "mathtypes.h"

namespace math {

// Resamples the table in (rows of (x, y), x ascending, at least 2 rows, exactly 2 columns) at
// every integer from floor(x first) to floor(x last): out gets rows (x, y). Throws
// math::Exception "Invalid input size" or "Invalid data, no range"; otherwise returns true.
bool linearInterpolate(const MatrixD& in, MatrixD& out);

}  // namespace math
