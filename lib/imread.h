#pragma once
// Kept as part of the library's design and tested with it; neither program uses it.
#include "mathtypes.h"

namespace math {

// Loads the first plane and channel of an image file through CImg's own loaders: M becomes
// height x width, one image line per row. CImg's exceptions propagate. Returns true.
bool imread(const char* path, MatrixUS& M);
bool imread(const char* path, MatrixD& M);
bool imread(const char* path, MatrixI& M);

}  // namespace math
