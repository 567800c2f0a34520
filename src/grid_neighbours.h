#pragma once
// Nearest neighbours among the landmarks of one plane, in time that grows linearly with their
// number: the landmarks of a grid spread evenly over the plane.
#include "mathtypes.h"

// For every row of P (n x 2), the k nearest rows of P, itself included, in ascending distance:
// exactly what math::knnsearch(P, P, "k,<k>", idx, dist) gives (equal distances keep the lower
// index first; with fewer than k rows the rest hold index 0 and distance DBL_MAX). Points are
// sorted into square cells of about two points each and each search widens ring by ring until no
// point outside can come closer.
void nearestNeighbours(const math::MatrixD& P, int k, math::MatrixI& idx, math::MatrixD& dist);
