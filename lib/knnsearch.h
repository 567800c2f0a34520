#pragma once
// Exhaustive k-nearest-neighbour search between two point sets (one point per row).
#include <string>

#include "mathtypes.h"

namespace math {

// For every row of Y, the k nearest rows of X by Euclidean distance. opts is "" (k = 1) or
// pairs "k,<n>" split at every ',' and ' '. idx(q, c) is the 0-based row of X of the (c+1)-th
// nearest point, dist(q, c) its distance; when X has fewer than k usable rows the remaining
// positions hold index 0 and distance DBL_MAX. Ties go to the lower row of X. On failure a
// message goes to standard error, false is returned and the outputs are left untouched.
bool knnsearch(const MatrixD& X, const MatrixD& Y, std::string opts, MatrixI& idx, MatrixD& dist);
bool knnsearch(const MatrixD& X, const MatrixD& Y, std::string opts, MatrixI& idx);
bool knnsearch(const MatrixD& X, const MatrixD& Y, std::string opts, MatrixD& dist);

}  // namespace math
