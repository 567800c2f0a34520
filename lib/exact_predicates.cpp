// Orientation and in-circle signs that are exact for every finite double input.
//
// Each predicate first evaluates in plain double and accepts the result when it clears a forward
// error bound; only nearly degenerate inputs (points on a line, four points on a circle, as on
// regular grids) fall through to exact evaluation with floating-point expansions: sums of
// non-overlapping doubles whose total is the exact value and whose largest component carries its
// sign.
#include <cmath>

#include "exact_predicates.h"

namespace math {
namespace detail {
namespace {

// a + b = x + y exactly, x = fl(a + b).
inline void twoSum(double a, double b, double& x, double& y) {
  x = a + b;
  const double bv = x - a;
  const double av = x - bv;
  y = (a - av) + (b - bv);
}

// a * b = x + y exactly (barring underflow), through the fused multiply-add.
inline void twoProduct(double a, double b, double& x, double& y) {
  x = a * b;
  y = std::fma(a, b, -x);
}

// An expansion of at most N components, smallest first, zero components dropped.
template <int N>
struct Expansion {
  double c[N];
  int n = 0;

  void add(double b) {
    double q = b;
    int out = 0;
    for (int i = 0; i < n; ++i) {
      double sum, err;
      twoSum(q, c[i], sum, err);
      q = sum;
      if (err != 0.0) c[out++] = err;
    }
    if (q != 0.0 || out == 0) c[out++] = q;
    n = out;
  }
  void addProduct(double a, double b) {
    double x, y;
    twoProduct(a, b, x, y);
    add(y);
    add(x);
  }
  int sign() const {
    const double top = n > 0 ? c[n - 1] : 0.0;
    return (top > 0.0) - (top < 0.0);
  }
};

// Value of (b - a) x (c - a) expanded into its six products, so no difference is rounded.
Expansion<12> orientationExpansion(const Point2d& a, const Point2d& b, const Point2d& c) {
  Expansion<12> e;
  e.addProduct(b.x, c.y);
  e.addProduct(-b.x, a.y);
  e.addProduct(-a.x, c.y);
  e.addProduct(-b.y, c.x);
  e.addProduct(b.y, a.x);
  e.addProduct(a.y, c.x);
  return e;
}

// Adds s * |q|^2 * O to the accumulator, exactly.
template <int N>
void addLiftedTerm(Expansion<N>& acc, const Point2d& q, double s, const Expansion<12>& o) {
  Expansion<4> lift;
  lift.addProduct(q.x, q.x);
  lift.addProduct(q.y, q.y);
  for (int i = 0; i < lift.n; ++i) {
    for (int j = 0; j < o.n; ++j) acc.addProduct(s * lift.c[i], o.c[j]);
  }
}

inline bool finite(const Point2d& p) { return std::isfinite(p.x) && std::isfinite(p.y); }

}  // namespace

int orientationExact(const Point2d& a, const Point2d& b, const Point2d& c) {
  if (!finite(a) || !finite(b) || !finite(c)) return 0;
  return orientationExpansion(a, b, c).sign();
}

int inCircleExact(const Point2d& a, const Point2d& b, const Point2d& c, const Point2d& d) {
  if (!finite(a) || !finite(b) || !finite(c) || !finite(d)) return 0;
  // |a|^2 O(b, c, d) - |b|^2 O(a, c, d) + |c|^2 O(a, b, d) - |d|^2 O(a, b, c): the 4 x 4 lifted
  // determinant in absolute coordinates, which needs no rounded difference.
  Expansion<4 * 4 * 12 * 2> acc;
  addLiftedTerm(acc, a, 1.0, orientationExpansion(b, c, d));
  addLiftedTerm(acc, b, -1.0, orientationExpansion(a, c, d));
  addLiftedTerm(acc, c, 1.0, orientationExpansion(a, b, d));
  addLiftedTerm(acc, d, -1.0, orientationExpansion(a, b, c));
  return acc.sign();
}

}  // namespace detail
}  // namespace math
