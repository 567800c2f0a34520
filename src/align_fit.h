#pragma once
// One channel's correction geometry: global affine fit of its landmark pairs and local
// correction of the residuals the fit leaves.
#include "mathtypes.h"
#include "scatteredInterpolant.h"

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

// The global part of one channel's correction: the affine map G (3 x 3, homogeneous) that carries
// the channel's landmarks onto the reference landmarks in the least-squares sense, the channel
// landmarks it carries (2 x m) and its residual at each (carried minus reference landmark).
struct GlobalFit {
  math::MatrixD G;
  math::MatrixD carried;
  math::MatrixD residual;
};

// refSel and warpedSel: 2 x m landmark pairs (m >= 1), same columns.
GlobalFit fitGlobal(const math::MatrixD& refSel, const math::MatrixD& warpedSel);

// The warp of one channel's correction apart from any grid: the global fit and the interpolant of
// the residuals it leaves, so that the corrected position of any point can be had exactly as the
// alignment computes it for its pixels.
class ChannelWarp {
 public:
  explicit ChannelWarp(GlobalFit fit);
  ChannelWarp(const math::MatrixD& refSel, const math::MatrixD& warpedSel)
      : ChannelWarp(fitGlobal(refSel, warpedSel)) {}

  const math::MatrixD& G() const { return global.G; }
  // The residual at each landmark G carries (2 x m).
  const math::MatrixD& residuals() const { return global.residual; }
  // Corrected positions (X, Y, k x 1 each) of the points U (3 x k, homogeneous (row, column, 1),
  // as initializeU gives a grid's): each carried by G, then moved back by the residual
  // interpolated there.
  void correct(const math::MatrixD& U, math::MatrixD& X, math::MatrixD& Y) const;

 private:
  // correct for points gx, gy (k x 1 each) that G has already carried.
  void correctCarried(const math::MatrixD& gx, const math::MatrixD& gy, math::MatrixD& X,
                      math::MatrixD& Y) const;

  GlobalFit global;
  math::MatrixD dx, dy;
  math::SIFunc interpolant;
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

