// Linear interpolation over the triangles of the natural-neighbour triangulation.
#include <cmath>
#include <cstdlib>
#include <new>

#include "nn.h"

// Fits one plane z = a x + b y + c per triangle by elimination between the edge vectors taken from
// vertex 2. The plane array always gets at least one slot, so malloc is never asked for zero
// bytes.
lpi* lpi_build(delaunay* d, delaunaywork* w) {
  lpi* l = static_cast<lpi*>(malloc(sizeof(lpi)));
  if (l == nullptr) throw std::bad_alloc();
  l->d = d;
  l->work = w;
  l->planes = static_cast<lpi_plane*>(malloc(sizeof(lpi_plane) * static_cast<size_t>(d->ntriangles > 0 ? d->ntriangles : 1)));
  if (l->planes == nullptr) throw std::bad_alloc();
  for (long i = 0; i < d->ntriangles; ++i) {
    const long* v = d->triangles[i].vids;
    const point* p0 = &d->points[v[0]];
    const point* p1 = &d->points[v[1]];
    const point* p2 = &d->points[v[2]];
    const double x02 = p0->x - p2->x, y02 = p0->y - p2->y, z02 = p0->z - p2->z;
    const double x12 = p1->x - p2->x, y12 = p1->y - p2->y, z12 = p1->z - p2->z;
    lpi_plane* pl = &l->planes[i];
    // Eliminating through y12 when it is non-zero, else through x12, avoids dividing by zero on an
    // edge parallel to the x axis.
    if (y12 != 0.0) {
      const double k = y02 / y12;
      pl->a = (z02 - k * z12) / (x02 - k * x12);
      pl->b = (z12 - pl->a * x12) / y12;
    } else {
      const double k = x02 / x12;
      pl->b = (z02 - k * z12) / (y02 - k * y12);
      pl->a = (z12 - pl->b * y12) / x12;
    }
    pl->c = p2->z - p2->x * pl->a - p2->y * pl->b;
  }
  return l;
}

void lpi_destroy(lpi* l) {
  free(l->planes);
  free(l);
}

void lpi_interpolate_point(lpi* l, point* p) {
  // The search starts from the triangle found for the previous point, kept in the shared work. A
  // negative index gives NaN and leaves that start unchanged.
  const int t = delaunay_xytoi(l->d, p, l->work->first_id);
  if (t < 0) {
    p->z = NAN;
    return;
  }
  l->work->first_id = t;
  const lpi_plane* pl = &l->planes[t];
  p->z = (p->x * pl->a + p->y * pl->b) + pl->c;
}

// Builds the triangulation, work and planes for pin, then fills z for each pout point and frees
// them all. The lpi is destroyed before the triangulation it refers to.
void lpi_interpolate_points(long nin, point pin[], long nout, point pout[]) {
  delaunay* d = delaunay_build(nin, pin, 0, nullptr, 0, nullptr);
  delaunaywork* w = delaunaywork_create(d);
  lpi* l = lpi_build(d, w);
  for (long i = 0; i < nout; ++i) lpi_interpolate_point(l, &pout[i]);
  lpi_destroy(l);
  delaunay_destroy(d);
  delaunaywork_destroy(w);
}
