#pragma once
// Orientation and in-circle signs that are exact for every finite double input.
//
// The plain double evaluation is accepted when it clears a forward error bound (inline, a few
// operations); only nearly degenerate inputs (points on a line, four points on a circle, as on
// regular grids) go on to exact evaluation with floating-point expansions.
#include <cmath>

#include "point2d.h"

namespace math {
namespace detail {

int orientationExact(const Point2d& a, const Point2d& b, const Point2d& c);
int inCircleExact(const Point2d& a, const Point2d& b, const Point2d& c, const Point2d& d);

constexpr double kOrientBound = 3.3306690738754716e-16;    // (3 + 16 eps) eps, eps = 2^-53
constexpr double kInCircleBound = 1.1102230246251577e-15;  // (10 + 96 eps) eps

}  // namespace detail

// Sign of (b - a) x (c - a): positive when a, b, c turn counter-clockwise; 0 for NaN input.
inline int orientationSign(const Point2d& a, const Point2d& b, const Point2d& c) {
  const double left = (b.x - a.x) * (c.y - a.y);
  const double right = (b.y - a.y) * (c.x - a.x);
  const double det = left - right;
  const double bound = detail::kOrientBound * (std::fabs(left) + std::fabs(right));
  if (det > bound) return 1;
  if (-det > bound) return -1;
  return detail::orientationExact(a, b, c);
}

// Sign of the in-circle determinant: for a, b, c counter-clockwise, positive when d lies strictly
// inside their circumcircle, zero when the four points are cocircular (or for NaN input).
inline int inCircleSign(const Point2d& a, const Point2d& b, const Point2d& c, const Point2d& d) {
  const double adx = a.x - d.x, ady = a.y - d.y;
  const double bdx = b.x - d.x, bdy = b.y - d.y;
  const double cdx = c.x - d.x, cdy = c.y - d.y;
  const double bdxcdy = bdx * cdy, cdxbdy = cdx * bdy;
  const double cdxady = cdx * ady, adxcdy = adx * cdy;
  const double adxbdy = adx * bdy, bdxady = bdx * ady;
  const double alift = adx * adx + ady * ady;
  const double blift = bdx * bdx + bdy * bdy;
  const double clift = cdx * cdx + cdy * cdy;
  const double det =
      alift * (bdxcdy - cdxbdy) + blift * (cdxady - adxcdy) + clift * (adxbdy - bdxady);
  const double permanent = (std::fabs(bdxcdy) + std::fabs(cdxbdy)) * alift +
                           (std::fabs(cdxady) + std::fabs(adxcdy)) * blift +
                           (std::fabs(adxbdy) + std::fabs(bdxady)) * clift;
  const double bound = detail::kInCircleBound * permanent;
  if (det > bound) return 1;
  if (-det > bound) return -1;
  return detail::inCircleExact(a, b, c, d);
}

}  // namespace math
