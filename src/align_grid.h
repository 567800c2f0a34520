#pragma once
// The alignment's pixel grid and its split of Z planes over threads.
#include <utility>

#include "mathtypes.h"

// U becomes 3 x n*n; column i*n + j holds (i, j, 1), i outer.
void initializeU(math::MatrixD& U, unsigned long n);

// v(k) = M(r, k) for every column k of M; v must already hold that many elements.
void assignWLG(math::VectorD& v, const math::MatrixD& M, int r);

// The Z planes [first, last) that thread k of p takes: q = numZ / p, plus 1 when numZ is not a
// multiple of p; thread k takes k*q up to min(numZ, k*q + q). Empty when k*q >= numZ.
std::pair<int, int> resampleZRange(int numZ, int p, int k);
