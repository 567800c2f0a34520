#pragma once
// Sub-pixel landmark fit: an isotropic 2-D Gaussian on a flat background.
#include <vector>

#include "mathtypes.h"
#include "optim.h"

// The landmark model, p = (background, amplitude, centre row, centre column, sigma); one value per
// row of X, whose columns are (row, column). No normalisation: the centre value is p[0] + p[1].
math::VectorD fitfcn(const math::VectorD& p, const math::MatrixD& X);

// Fits fitfcn by least squares to the pixels of `plane` within distance R of (p0[2], p0[3]) and
// returns the fitted parameters. lb, ub and options are handed to the fit unchanged. Pixels
// flagged in `skip` (row-major, one flag per pixel of the plane, or null) are left out.
math::VectorD peakfitfcn_4C(const math::MatrixD& plane, double R, const math::VectorD& p0,
                            const math::VectorD& lb, const math::VectorD& ub,
                            const math::OptionMap& options,
                            const std::vector<unsigned char>* skip = nullptr);
