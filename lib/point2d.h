#pragma once
// The plane point shared by the triangulation kernels. Sites are held by address, so this stays a
// plain aggregate: callers lay points out in their own arrays and hand the triangulation pointers.
#include <iosfwd>

namespace math {

// Two points of the triangulation closer than this are one (the later is refused).
constexpr double kDuplicateTolerance = 1e-6;

struct Point2d {
  double x;
  double y;

  Point2d operator-(const Point2d& o) const { return Point2d{x - o.x, y - o.y}; }
  Point2d operator+(const Point2d& o) const { return Point2d{x + o.x, y + o.y}; }
  // Dot product.
  double operator|(const Point2d& o) const { return x * o.x + y * o.y; }
  double norm() const;
  // Equal within kDuplicateTolerance; NaN is never equal.
  bool operator==(const Point2d& o) const;
  // Scales to unit length unless the length is at most 1e-6; returns the length before.
  double noralize();
};

// Declared beside the type (not at global scope) so that argument-dependent lookup finds them from
// any namespace, whatever other operator/ or operator* is visible there.
inline Point2d operator/(const Point2d& a, double s) { return Point2d{a.x / s, a.y / s}; }
inline Point2d operator*(double s, const Point2d& a) { return Point2d{s * a.x, s * a.y}; }

// "(x, y)" in the stream's current number format, no newline.
std::ostream& operator<<(std::ostream& os, const Point2d& p);

}  // namespace math
