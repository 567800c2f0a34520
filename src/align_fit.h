#pragma once
// One channel's correction geometry: global affine fit of its landmark pairs and local
// correction of the residuals the fit leaves.
#include "mathtypes.h"

// The geometry of one channel's correction. G is the global affine map (3 x 3, homogeneous) that
// carries the channel's landmarks onto the reference landmarks in the least-squares sense; X and Y
// (n*n x 1) are every grid pixel of U carried by G and then moved back by the residual of G
// interpolated at its carried position: the pixel's corrected position in the reference frame.
struct ChannelFit {
  math::MatrixD G;
  double maxDx = 0.0;  // largest signed residual of G at the landmarks, first and second index
  double maxDy = 0.0;
  math::MatrixD X;
  math::MatrixD Y;
};

// refSel and warpedSel: 2 x m landmark pairs (m >= 1) in image pixels; U from initializeU. Prints
// the driver's "max global warp" line (and its verbose lines).
ChannelFit fitChannel(const math::MatrixD& refSel, const math::MatrixD& warpedSel,
                      const math::MatrixD& U);
// fitChannel in two steps, for a driver that fits a channel before its lines are due: the fit,
// printing nothing, and its lines.
ChannelFit computeChannelFit(const math::MatrixD& refSel, const math::MatrixD& warpedSel,
                             const math::MatrixD& U);
void printChannelFit(const ChannelFit& fit);

