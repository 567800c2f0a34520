/*
 * Computes a plane point's length, compares points by distance, normalises a point in place, and
 * writes a point to a stream.
 */
#include "point2d.h"

#include <cmath>
#include <ostream>

namespace math {

double Point2d::norm() const { return std::sqrt(x * x + y * y); }

bool Point2d::operator==(const Point2d& o) const {
  // Equality is by distance, so it is not transitive: with points 0.6e-6 apart, each equals its
  // neighbour, but the two ends, 1.2e-6 apart, do not.
  return (*this - o).norm() <= kDuplicateTolerance;
}

double Point2d::noralize() {
  const double n = norm();
  // For example, (3, 4) becomes (0.6, 0.8) and the call returns 5.
  if (std::fabs(n) > 1e-6) {
    x /= n;
    y /= n;
  }
  return n;
}

std::ostream& operator<<(std::ostream& os, const Point2d& p) {
  return os << "(" << p.x << ", " << p.y << ")";
}

}  // namespace math
