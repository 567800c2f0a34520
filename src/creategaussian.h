#pragma once
// The landmark template: an unnormalised separable Gaussian of peak 1.
#include "mathtypes.h"

// T becomes n x n with T(i, j) = exp(-0.5 ((j + 1 - mu) / sigma)^2) exp(-0.5 ((i + 1 - mu) /
// sigma)^2): mu is 1-based, so the value 1 sits at (mu - 1, mu - 1).
void createGaussian(math::MatrixD& T, int n, double mu, double sigma);
