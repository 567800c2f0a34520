// Triangulation layer of the natural-neighbour library: a read-only copy of the topology of a
// math::Delaunay, plus the per-evaluation search state in delaunaywork.
#include <algorithm>
#include <cassert>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "delaunay.h"
#include "mathtypes.h"
#include "nn.h"

const char* nn_version = "1.85.1";

namespace {

// Triangulations are sized by the sample count; ids must stay within int for the search.
void* checked_alloc(size_t count, size_t size, const char* /*what*/) {
  if (count == 0) return nullptr;
  void* p = calloc(count, size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

bool finite_xy(const point& p) { return std::isfinite(p.x) && std::isfinite(p.y); }

// Visibility walk from start to the triangle that holds p. A walk that exceeds the triangle count
// has cycled (possible only on a damaged triangulation) and is given up.
int walk_to(const delaunay* d, const point* p, long start) {
  if (d->ntriangles <= 0) return -1;
  long t = (start < 0 || start >= d->ntriangles) ? 0 : start;
  const point* pts = d->points;
  long steps = 0;
  for (;;) {
    const long* v = d->triangles[t].vids;
    int i = 0;
    for (; i < 3; ++i) {
      const point* a = &pts[v[i]];
      const point* b = &pts[v[(i + 1) % 3]];
      if ((b->x - p->x) * (a->y - p->y) > (a->x - p->x) * (b->y - p->y)) break;
    }
    if (i == 3) return static_cast<int>(t);
    t = d->neighbours[t].tids[(i + 2) % 3];
    if (t < 0) return -1;
    if (++steps > d->ntriangles) return -1;
  }
}

void mark(delaunaywork* w, int id) {
  if (w->nflags == w->nflagsallocated) {
    int grown_n = w->nflagsallocated + 100;
    int* grown = static_cast<int*>(realloc(w->flagids, sizeof(int) * static_cast<size_t>(grown_n)));
    if (grown == nullptr) throw std::bad_alloc();
    w->flagids = grown;
    w->nflagsallocated = grown_n;
  }
  w->flags[id] = 1;
  w->flagids[w->nflags++] = id;
}

bool near_circle(const circle* c, const point* p) {
  const double dx = c->x - p->x;
  const double dy = c->y - p->y;
  return dx * dx + dy * dy <= c->r * c->r * (1.0 + 1e-9);
}

void report_bad_triangle(const math::DTriangle* t) { std::cerr << "Bad Triangle: " << *t << "\n"; }

}  // namespace

namespace {

// Copies the samples behind the four corner points and sets the bounds: those given, else those
// of the finite samples. sites[i] is point i's position as the triangulation's vertex.
void copySamples(delaunay* d, long np, const point* points, const double* bounds,
                 std::vector<math::Point2d>& sites) {
  long nfinite = 0;
  for (long i = 0; i < np; ++i) {
    const point& p = points[i];
    // Non-finite positions belong to no triangle and take no part in the bounds.
    if (finite_xy(p)) {
      ++nfinite;
      if (p.x < d->xmin) d->xmin = p.x;
      if (p.x > d->xmax) d->xmax = p.x;
      if (p.y < d->ymin) d->ymin = p.y;
      if (p.y > d->ymax) d->ymax = p.y;
    }
    d->points[4 + i] = p;
    sites[4 + i] = math::Point2d{p.x, p.y};
  }
  if (bounds != nullptr) {
    d->xmin = bounds[0];
    d->xmax = bounds[1];
    d->ymin = bounds[2];
    d->ymax = bounds[3];
  } else if (nfinite == 0) {
    // No bounds to enclose: a unit square around the origin keeps the corner rectangle defined.
    d->xmin = d->xmax = d->ymin = d->ymax = 0.0;
  }

  const double box[4] = {d->xmin, d->xmax, d->ymin, d->ymax};
  delaunay_corners(box, d->points);
  for (int k = 0; k < 4; ++k) sites[k] = math::Point2d{d->points[k].x, d->points[k].y};
}

// The finite samples triangulated inside the corners, in the triangulation's own order; of two
// sites within the duplicate tolerance the first in the given order is kept.
std::unique_ptr<math::Delaunay> triangulate(const delaunay* d, std::vector<math::Point2d>& sites,
                                            bool messages) {
  auto built = std::make_unique<math::Delaunay>(&sites[0], &sites[1], &sites[2], &sites[3]);
  built->SetMessages(messages);
  std::vector<math::Point2d*> given;
  given.reserve(sites.size() - 4);
  for (size_t i = 4; i < sites.size(); ++i)
    if (finite_xy(d->points[i])) given.push_back(&sites[i]);
  built->InsertSites(given.data(), given.size());
  return built;
}

// A triangle's point ids turned to start at the smallest, and by how many places it was turned.
struct Turned {
  int v[3];
  unsigned char turn;
};

// Each triangle is turned to start at its smallest point id and the triangles go in the order of
// their first two ids (a counter-clockwise triangle is known by its first directed edge), so the
// layout, and with it every rounding of the circles and of the searches, depends only on which
// triangles there are: not on the order the sites went in, nor, for a part of a larger set, on
// what else was selected with it. A part triangulated on its own then gives the values of the
// whole set's triangulation to the bit wherever it has the same triangles. (Ids fit an int:
// asserted by the caller; 13 bytes a triangle while building.)
// Returns order, where order[j] is the list triangle that becomes triangle j; tv gets every list
// triangle turned.
std::vector<unsigned> canonicalOrder(const math::Delaunay& tri, const math::Point2d* base,
                                     size_t npoints, std::vector<Turned>& tv) {
  const size_t ntz = tri.NumTriangles();
  tv.resize(ntz);
  for (size_t i = 0; i < ntz; ++i) {
    const math::DTriangle* t = tri.GetTriangle(static_cast<unsigned long>(i));
    int v[3];
    for (int k = 0; k < 3; ++k) v[k] = static_cast<int>(t->vertices[k] - base);
    if (v[0] == v[1] || v[1] == v[2] || v[0] == v[2]) report_bad_triangle(t);
    const int r = v[0] <= v[1] ? (v[0] <= v[2] ? 0 : 2) : (v[1] <= v[2] ? 1 : 2);
    for (int k = 0; k < 3; ++k) tv[i].v[k] = v[(k + r) % 3];
    tv[i].turn = static_cast<unsigned char>(r);
  }
  // A counting sort by first id, then each run of one first id sorted by second id.
  std::vector<unsigned> order(ntz);
  std::vector<unsigned> first(npoints + 1, 0);
  for (size_t i = 0; i < ntz; ++i) ++first[static_cast<size_t>(tv[i].v[0]) + 1];
  for (size_t j = 1; j <= npoints; ++j) first[j] += first[j - 1];
  for (size_t i = 0; i < ntz; ++i)
    order[first[static_cast<size_t>(tv[i].v[0])]++] = static_cast<unsigned>(i);
  // first[j] is now where the triangles of first id j end.
  unsigned from = 0;
  for (size_t j = 0; j < npoints; ++j) {
    std::sort(order.begin() + from, order.begin() + first[j],
              [&tv](unsigned a, unsigned b) { return tv[a].v[1] < tv[b].v[1]; });
    from = first[j];
  }
  return order;
}

// Fills triangles, neighbours and circles in the canonical order and counts each point's
// triangles in n_point_triangles. Returns the hull edges (triangles without a neighbour there).
std::vector<hull_edge> copyTriangles(delaunay* d, const math::Delaunay& tri,
                                     const std::vector<Turned>& tv,
                                     const std::vector<unsigned>& order) {
  const size_t ntz = order.size();
  // Neighbours are pointers; their creation numbers map them back to positions.
  unsigned long maxindex = 0;
  for (size_t i = 0; i < ntz; ++i)
    maxindex = std::max(maxindex, tri.GetTriangle(static_cast<unsigned long>(i))->index);
  std::vector<long> position(maxindex + 1, -1);
  for (size_t j = 0; j < ntz; ++j)
    position[tri.GetTriangle(order[j])->index] = static_cast<long>(j);

  std::vector<hull_edge> hull;
  for (long i = 0; i < d->ntriangles; ++i) {
    const Turned& from = tv[order[static_cast<size_t>(i)]];
    const math::DTriangle* t = tri.GetTriangle(order[static_cast<size_t>(i)]);
    long* vids = d->triangles[i].vids;
    for (int k = 0; k < 3; ++k) {
      vids[k] = from.v[k];
      const math::DTriangle* nb = t->neighbors[(k + from.turn) % 3];
      d->neighbours[i].tids[k] = nb ? position[nb->index] : -1;
      if (!nb) hull.push_back(hull_edge{i, k});
      d->n_point_triangles[vids[k]]++;
    }
    // A collinear triangle keeps its all-NaN circle, which no containment test accepts.
    if (!circle_build1(&d->circles[i], &d->points[vids[0]], &d->points[vids[1]],
                       &d->points[vids[2]]))
      report_bad_triangle(t);
  }
  return hull;
}

// Each point's list of triangles, from the counts in n_point_triangles. All lists share one block
// (owned through point_triangles[first non-empty]); see delaunay_destroy.
void listPointTriangles(delaunay* d) {
  const size_t npoints = static_cast<size_t>(d->npoints);
  size_t total = 0;
  for (size_t j = 0; j < npoints; ++j) total += static_cast<size_t>(d->n_point_triangles[j]);
  int* block = static_cast<int*>(checked_alloc(total, sizeof(int), "delaunay_build"));
  size_t offset = 0;
  for (size_t j = 0; j < npoints; ++j) {
    if (d->n_point_triangles[j] > 0) {
      d->point_triangles[j] = block + offset;
      offset += static_cast<size_t>(d->n_point_triangles[j]);
    }
    d->n_point_triangles[j] = 0;
  }
  for (long i = 0; i < d->ntriangles; ++i)
    for (int k = 0; k < 3; ++k) {
      long v = d->triangles[i].vids[k];
      d->point_triangles[v][d->n_point_triangles[v]++] = static_cast<int>(i);
    }
}

delaunay* build(long np, point* points, const double* bounds) {
  assert(np >= 0 && np <= INT_MAX - 4 && "delaunay_build: sample count fits the search's ints");
  // Owned until complete: an allocation that fails on the way frees what was built so far (the
  // arrays not yet made are null, as calloc left them).
  std::unique_ptr<delaunay, void (*)(delaunay*)> owned(
      static_cast<delaunay*>(checked_alloc(1, sizeof(delaunay), "delaunay_build")),
      delaunay_destroy);
  delaunay* d = owned.get();
  d->npoints = np + 4;
  d->xmin = DBL_MAX;
  d->xmax = -DBL_MAX;
  d->ymin = DBL_MAX;
  d->ymax = -DBL_MAX;
  const size_t npoints = static_cast<size_t>(d->npoints);
  d->points = static_cast<point*>(checked_alloc(npoints, sizeof(point), "delaunay_build"));
  std::vector<math::Point2d> sites(npoints);
  copySamples(d, np, points, bounds, sites);

  const std::unique_ptr<math::Delaunay> tri = triangulate(d, sites, bounds == nullptr);
  const long nt = static_cast<long>(tri->NumTriangles());
  assert(nt <= INT_MAX && "delaunay_build: triangle ids fit the search's ints");
  d->ntriangles = nt;
  if (nt == 0) return owned.release();

  const size_t ntz = static_cast<size_t>(nt);
  d->triangles = static_cast<triangle*>(checked_alloc(ntz, sizeof(triangle), "delaunay_build"));
  d->circles = static_cast<circle*>(checked_alloc(ntz, sizeof(circle), "delaunay_build"));
  d->neighbours = static_cast<triangle_neighbours*>(
      checked_alloc(ntz, sizeof(triangle_neighbours), "delaunay_build"));
  d->n_point_triangles = static_cast<int*>(checked_alloc(npoints, sizeof(int), "delaunay_build"));
  d->point_triangles = static_cast<int**>(checked_alloc(npoints, sizeof(int*), "delaunay_build"));

  std::vector<Turned> tv;
  const std::vector<unsigned> order = canonicalOrder(*tri, sites.data(), npoints, tv);
  const std::vector<hull_edge> hull = copyTriangles(d, *tri, tv, order);
  listPointTriangles(d);

  d->nedges = static_cast<long>(hull.size());
  if (d->nedges > 0) {
    d->edges =
        static_cast<hull_edge*>(checked_alloc(hull.size(), sizeof(hull_edge), "delaunay_build"));
    memcpy(d->edges, hull.data(), hull.size() * sizeof(hull_edge));
  }
  return owned.release();
}

}  // namespace

void delaunay_corners(const double bounds[4], point out[4]) {
  const double cx[4] = {bounds[0] - 1.0, bounds[1] + 1.0, bounds[1] + 1.0, bounds[0] - 1.0};
  const double cy[4] = {bounds[2] - 1.0, bounds[2] - 1.0, bounds[3] + 1.0, bounds[3] + 1.0};
  for (int k = 0; k < 4; ++k) out[k] = point{cx[k], cy[k], 0.0};
}

delaunay* delaunay_build(long np, point* points, int, int*, int, double*) {
  return build(np, points, nullptr);
}

delaunay* delaunay_build_within(long np, point* points, double xmin, double xmax, double ymin,
                                double ymax) {
  const double bounds[4] = {xmin, xmax, ymin, ymax};
  return build(np, points, bounds);
}

void delaunay_destroy(delaunay* d) {
  if (d == nullptr) return;
  if (d->point_triangles != nullptr) {
    // The lists are slices of one block that starts at the first non-empty list.
    for (long j = 0; j < d->npoints; ++j)
      if (d->point_triangles[j] != nullptr) {
        free(d->point_triangles[j]);
        break;
      }
  }
  free(d->point_triangles);
  free(d->n_point_triangles);
  free(d->neighbours);
  free(d->circles);
  free(d->triangles);
  free(d->edges);
  free(d->points);
  free(d);
}

delaunaywork* delaunaywork_create(const delaunay* d) {
  delaunaywork* w = static_cast<delaunaywork*>(checked_alloc(1, sizeof(delaunaywork), "delaunaywork_create"));
  w->flags = static_cast<int*>(checked_alloc(static_cast<size_t>(d->ntriangles), sizeof(int), "delaunaywork_create"));
  w->first_id = -1;
  return w;
}

void delaunaywork_destroy(delaunaywork* w) {
  free(w->flags);
  istack_destroy(w->t_in);
  istack_destroy(w->t_out);
  free(w->flagids);
  free(w->z);
  free(w);
}

int delaunay_xytoi(const delaunay* d, const point* p, long start) {
  if (p->x < d->xmin || p->x > d->xmax || p->y < d->ymin || p->y > d->ymax) return -1;
  return walk_to(d, p, start);
}

void delaunay_circles_find(const delaunay* d, delaunaywork* w, const point* p, long* n, int** ids) {
  if (w->t_in == nullptr) {
    w->t_in = istack_create();
    w->t_out = istack_create();
  }
  const int nt = static_cast<int>(d->ntriangles);

  if (nt <= 20) {
    istack_reset(w->t_out);
    for (int i = 0; i < nt; ++i)
      if (circle_contains(&d->circles[i], p)) {
        istack_push(w->t_out, i);
        if (w->trace != nullptr) istack_push(w->trace, i);
      }
    *n = w->t_out->nentries;
    *ids = w->t_out->entries;
    return;
  }

  int seed = -1;
  bool untested = false;
  if (w->first_id >= 0 && circle_contains(&d->circles[w->first_id], p)) {
    seed = static_cast<int>(w->first_id);
  } else {
    // The walk ignores the samples' bounds: points in the band between them and the corner
    // rectangle are located too, instead of costing a scan of every triangle.
    int t = walk_to(d, p, w->first_id);
    w->first_id = t;
    if (t >= 0) {
      seed = t;
      untested = true;
    } else {
      for (int i = 0; i < w->t_out->nentries && seed < 0; ++i)
        if (circle_contains(&d->circles[w->t_out->entries[i]], p)) seed = w->t_out->entries[i];
      // Outside the hull, any triangle whose circle holds p is reached from a triangle on a hull
      // edge that faces p, so those few are enough as seeds there.
      for (long e = 0; e < d->nedges && seed < 0; ++e)
        if (circle_contains(&d->circles[d->edges[e].tid], p)) seed = static_cast<int>(d->edges[e].tid);
      const bool inside_hull = p->x >= d->points[0].x && p->x <= d->points[2].x &&
                               p->y >= d->points[0].y && p->y <= d->points[2].y;
      for (int i = 0; i < nt && seed < 0 && inside_hull; ++i)
        if (circle_contains(&d->circles[i], p)) seed = i;
      if (seed < 0) {
        istack_reset(w->t_out);
        *n = 0;
        *ids = nullptr;
        return;
      }
      w->first_id = seed;
    }
  }

  // The triangles whose circumcircle holds p form the cavity that inserting p would open: an
  // edge-connected region when p lies inside the hull. Outside it, the parts of that region are
  // joined through the hull edges that face p, so a triangle on the hull brings in the (few)
  // triangles of every hull edge. Either way the search need only cross edges.
  istack* t_in = w->t_in;
  istack* t_out = w->t_out;
  istack_reset(t_in);
  istack_reset(t_out);
  istack_push(t_in, seed);
  mark(w, seed);
  while (t_in->nentries > 0) {
    int t = istack_pop(t_in);
    const bool accepted = (untested && t == seed) || circle_contains(&d->circles[t], p);
    // A triangle whose circle passes within rounding of p is crossed as well: ties (p at a site,
    // p cocircular with a triangle) may otherwise split the accepted triangles into parts.
    if (!accepted && !near_circle(&d->circles[t], p)) continue;
    if (accepted) istack_push(t_out, t);
    if (w->trace != nullptr) istack_push(w->trace, t);
    const long* nb = d->neighbours[t].tids;
    for (int k = 0; k < 3; ++k) {
      const long tt = nb[k];
      if (tt >= 0) {
        if (w->flags[tt] == 0) {
          istack_push(t_in, static_cast<int>(tt));
          mark(w, static_cast<int>(tt));
        }
        continue;
      }
      for (long e = 0; e < d->nedges; ++e) {
        const long th = d->edges[e].tid;
        if (w->flags[th] == 0) {
          istack_push(t_in, static_cast<int>(th));
          mark(w, static_cast<int>(th));
        }
      }
    }
  }
  *n = t_out->nentries;
  *ids = t_out->entries;

  for (int i = 0; i < w->nflags; ++i) w->flags[w->flagids[i]] = 0;
  w->nflags = 0;
}

void delaunay_replace_z(const delaunay* d, delaunaywork* w, const double* values) {
  if (w->z == nullptr)
    w->z = static_cast<double*>(checked_alloc(static_cast<size_t>(d->npoints), sizeof(double), "delaunay_replace_z"));
  for (int k = 0; k < 4; ++k) w->z[k] = d->points[k].z;
  for (long i = 0; i < d->npoints - 4; ++i) w->z[4 + i] = values[i];
}

void delaunay_replace_z(const delaunay* d, delaunaywork* w, const double* values, long nvalues) {
  if (nvalues < d->npoints - 4)
    throw math::Exception("delaunay_replace_z: " + std::to_string(nvalues) + " values for " +
                          std::to_string(d->npoints - 4) + " samples");
  delaunay_replace_z(d, w, values);
}

int delaunay_extrapolate_base(const delaunay* d, const point* q, point* base) {
  if (!finite_xy(*q)) return 0;
  point b = {NAN, NAN, NAN};
  bool found = false;
  // No bound on the nearest endpoint: a query farther than any float (3.4e38) from the hull
  // still has one, and its distance may even overflow to infinity.
  double m = std::numeric_limits<double>::infinity();
  for (long e = 0; e < d->nedges; ++e) {
    const long tid = d->edges[e].tid;
    const long edge = d->edges[e].edge;
    assert(edge < 3 && edge >= 0);
    const point& A = d->points[d->triangles[tid].vids[(edge + 1) % 3]];
    const point& B = d->points[d->triangles[tid].vids[(edge + 2) % 3]];
    const double c = (B.x - A.x) * (q->y - A.y) - (B.y - A.y) * (q->x - A.x);
    if (std::min(A.x, B.x) <= q->x && q->x <= std::max(A.x, B.x) && c <= 0) {
      b.x = q->x;
      b.y = (A.y + B.y) / 2.0;
      found = true;
      break;
    }
    if (std::min(A.y, B.y) <= q->y && q->y <= std::max(A.y, B.y) && c <= 0) {
      b.x = (A.x + B.x) / 2.0;
      b.y = q->y;
      found = true;
      break;
    }
    const double da = hypot(q->x - A.x, q->y - A.y);
    if (da < m || !found) {
      b.x = A.x;
      b.y = A.y;
      m = da;
      found = true;
    }
    const double db = hypot(q->x - B.x, q->y - B.y);
    if (db < m) {
      b.x = B.x;
      b.y = B.y;
      m = db;
      found = true;
    }
  }
  *base = b;
  return found ? 1 : 0;
}

point delaunay_extrapolate_inner(const point& b, const point& q) {
  const double dist = hypot(b.x - q.x, b.y - q.y);
  return point{b.x + 0.1 * (b.x - q.x) / dist, b.y + 0.1 * (b.y - q.y) / dist, NAN};
}

double delaunay_extrapolate(const delaunay* d, nnpi* nn, const point* q) {
  point b;
  if (!delaunay_extrapolate_base(d, q, &b)) return NAN;

  nnpi_interpolate_point(nn, &b);
  const double z0 = b.z;
  const double dist = hypot(b.x - q->x, b.y - q->y);
  point b1 = delaunay_extrapolate_inner(b, *q);
  nnpi_interpolate_point(nn, &b1);
  const double z1 = b1.z;
  const double r = z0 + (z0 - z1) * dist / hypot(b.x - b1.x, b.y - b1.y);
  return std::isnan(r) ? z0 : r;
}
