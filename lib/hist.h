#pragma once
#include "mathtypes.h"

namespace math {

// Histogram over bin centres taken in the given order: a value goes to the first bin k with
// value <= (centers[k] + centers[k+1]) / 2, the last bin reaching up to DBL_MAX; NaN and
// +infinity are not counted. No centres give empty counts. Always returns true.
bool hist(const VectorD& data, const VectorD& centers, VectorI& counts);

}  // namespace math
