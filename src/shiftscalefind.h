#pragma once
// Landmark pairs of a calibration carried into the pixel frame of an image that covers only part
// of the calibrated field.
#include "mathtypes.h"

// Subtracts the offsets (calibration pixels) from both sides of every pair, scales by scale (image
// pixels per calibration pixel) and keeps, in input order, the pairs whose four coordinates all lie
// strictly between 0.5 and size + 0.5. refOut and warpedOut become 2 x kept.
void shiftScaleFind(const math::MatrixD& ref, const math::MatrixD& warped, int scale, int rowOffset,
                    int colOffset, int size, math::MatrixD& refOut, math::MatrixD& warpedOut);
