#pragma once
#include "mathtypes.h"

namespace math {

// Normalised cross-correlation of the template T with the image A, full size
// (Ar + Tr - 1) x (Ac + Tc - 1), not cropped. Values lie in [-1, 1] up to rounding; where the
// template or the image window has no variation (denominator 0 or below) or a NaN is involved,
// the result is 0. Returns true.
bool normxcorr2(const MatrixD& T, MatrixD A, MatrixD& C);

}  // namespace math
