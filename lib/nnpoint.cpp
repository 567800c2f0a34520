// The point and circle records of the natural-neighbour library.
#include <cfloat>
#include <cmath>

#include "nn.h"
#include "nn_internal.h"

namespace {

// Centre of the circle through p0, p1, p2 relative to p0; false when the points are collinear.
bool circumcentre(const point* p0, const point* p1, const point* p2, double* cx, double* cy,
                  double* x1, double* y1, double* x2, double* y2) {
  *x1 = p1->x - p0->x;
  *y1 = p1->y - p0->y;
  *x2 = p2->x - p0->x;
  *y2 = p2->y - p0->y;
  double det = *x1 * *y2 - *y1 * *x2;
  // A NaN det is not 0: NaN input goes on and gives a NaN circle with status 1.
  if (det == 0.0) return false;
  double f = (*x1 * (*x1 - *x2) + *y1 * (*y1 - *y2)) / det;
  *cx = (f * *y2 + *x2) / 2.0;
  *cy = (*y2 - f * *x2) / 2.0;
  return true;
}

}  // namespace

int circle_build1(circle* c, const point* p0, const point* p1, const point* p2) {
  double cx, cy, x1, y1, x2, y2;
  if (!circumcentre(p0, p1, p2, &cx, &cy, &x1, &y1, &x2, &y2)) {
    c->x = c->y = c->r = NAN;
    return 0;
  }
  c->r = hypot(cx, cy);
  c->x = cx + p0->x;
  c->y = cy + p0->y;
  return 1;
}

int circle_build2(circle* c, const point* p0, const point* p1, const point* p2) {
  double cx, cy, x1, y1, x2, y2;
  if (!circumcentre(p0, p1, p2, &cx, &cy, &x1, &y1, &x2, &y2)) {
    c->x = c->y = c->r = NAN;
    return 0;
  }
  c->r = hypot(cx, cy);
  if (c->r > 1e7 * (fabs(x1) + fabs(x2) + fabs(y1) + fabs(y2))) {
    c->x = c->y = NAN;
    return 1;
  }
  c->x = cx + p0->x;
  c->y = cy + p0->y;
  return 1;
}

// hypot(dx, dy) <= r. The squared comparison settles every case that is clear by a wide relative
// margin; only the near-boundary cases (and NaN, overflow, tiny radii) pay for hypot, so the answer
// is always that of the hypot comparison.
int circle_contains(const circle* c, const point* p) {
  double dx = c->x - p->x;
  double dy = c->y - p->y;
  double d2 = dx * dx + dy * dy;
  double r2 = c->r * c->r;
  if (r2 >= DBL_MIN && r2 <= DBL_MAX) {
    if (d2 < r2 * (1.0 - 1e-12)) return 1;
    if (d2 > r2 * (1.0 + 1e-12)) return 0;
  }
  return hypot(dx, dy) <= c->r;
}

int nn_detail::circle_build2_centre(double* ccx, double* ccy, const point* p0, const point* p1,
                                    const point* p2) {
  double cx, cy, x1, y1, x2, y2;
  if (!circumcentre(p0, p1, p2, &cx, &cy, &x1, &y1, &x2, &y2)) {
    *ccx = *ccy = NAN;
    return 0;
  }
  // hypot(cx, cy) > limit, settled by the squares where the margin is wide.
  const double limit = 1e7 * (fabs(x1) + fabs(x2) + fabs(y1) + fabs(y2));
  const double r2 = cx * cx + cy * cy;
  const double l2 = limit * limit;
  bool beyond;
  if (l2 >= DBL_MIN && l2 <= DBL_MAX && r2 <= DBL_MAX && r2 < l2 * (1.0 - 1e-12))
    beyond = false;
  else if (l2 >= DBL_MIN && l2 <= DBL_MAX && r2 > l2 * (1.0 + 1e-12))
    beyond = true;
  else
    beyond = hypot(cx, cy) > limit;
  if (beyond) {
    *ccx = *ccy = NAN;
    return 1;
  }
  *ccx = cx + p0->x;
  *ccy = cy + p0->y;
  return 1;
}
