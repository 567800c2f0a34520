#pragma once
// Internals shared by the units of the natural-neighbour library; not part of its interface.
#include "nn.h"

namespace nn_detail {

// The centre that circle_build2 gives for p0, p1, p2 (NaN beyond its radius limit), without the
// radius: returns 0 for collinear points like circle_build2. Same decisions, fewer square roots.
int circle_build2_centre(double* cx, double* cy, const point* p0, const point* p1, const point* p2);

}  // namespace nn_detail
