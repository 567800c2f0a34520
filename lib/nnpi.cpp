// Sibson natural-neighbour interpolation over a read-only triangulation.
#include <cassert>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "exact_predicates.h"
#include "nn.h"
#include "nn_internal.h"

int nn_rule = 0;
int nn_verbose = 0;
int nn_test_vertice = -1;

namespace {

// A point whose weights keep failing is given up after this many perturbed positions (its value
// is then NaN, which the scattered interpolant extrapolates).
constexpr int kMaxPerturbations = 64;
// Perturbation scale relative to the samples' extent; the corner margin (2 units across) stands in
// when the samples have no extent in a direction.
constexpr double kPerturbation = 1e-5;

// Running out of memory is reported like any allocation of the program: std::bad_alloc, which the
// front ends turn into their message and exit status.
void* nn_alloc(size_t n, const char* /*what*/) {
  void* p = malloc(n);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

void add_weight(nnpi* nn, int vertex, double w) {
  const int slot = nn->slots[vertex];
  if (slot > 0) {
    nn->weights[slot - 1] += w;
    return;
  }
  if (nn->nvertices == nn->nallocated) {
    long grown = nn->nallocated + 10;
    int* v = static_cast<int*>(realloc(nn->vertices, sizeof(int) * static_cast<size_t>(grown)));
    if (v == nullptr) throw std::bad_alloc();
    nn->vertices = v;
    double* wt = static_cast<double*>(realloc(nn->weights, sizeof(double) * static_cast<size_t>(grown)));
    if (wt == nullptr) throw std::bad_alloc();
    nn->weights = wt;
    nn->nallocated = grown;
  }
  nn->vertices[nn->nvertices] = vertex;
  nn->weights[nn->nvertices] = w;
  nn->nvertices++;
  nn->slots[vertex] = static_cast<int>(nn->nvertices);
}

void normalize_weights(nnpi* nn) {
  double sum = 0.0;
  for (long i = 0; i < nn->nvertices; ++i) sum += nn->weights[i];
  for (long i = 0; i < nn->nvertices; ++i) nn->weights[i] /= sum;
}

void release_bad(hashtable* bad) {
  ht_process(bad, free);
  ht_destroy(bad);
}

// Centre of the circle through the origin, u and v, relative to the origin; false when the three
// are collinear (or the centre overflows).
inline bool centre_through_origin(double ux, double uy, double vx, double vy, double* cx, double* cy) {
  const double det = 2.0 * (ux * vy - uy * vx);
  if (det == 0.0) return false;
  const double u2 = ux * ux + uy * uy;
  const double v2 = vx * vx + vy * vy;
  *cx = (u2 * vy - v2 * uy) / det;
  *cy = (v2 * ux - u2 * vx) / det;
  return std::isfinite(*cx) && std::isfinite(*cy);
}

// Sibson weights (twice the areas, not normalised) of a p inside the hull, from the cavity of
// triangles whose circumcircles hold p. Each neighbour V loses to p the convex polygon bounded by
// the Voronoi vertices of V inside p's cell (circumcentres of the cavity's triangles around V) and
// by the two new vertices on the cavity's boundary edges at V (centres of the circles through p
// and that edge). Its area is summed with every point taken relative to p, along the polygon's
// sides, each side split where it meets the line of its two sites (the edge's midpoint, or the
// midpoint between p and V on the bisector that closes the polygon): so every term belongs to one
// triangle, and a triangle's terms for a vertex V_k come to (V_k+1 - V_k-1) x c plus, for each
// of its edges on the boundary, the term of that edge's new vertex. The centres of circles through
// p and an edge inside the cavity, which run off to infinity as p nears that edge's line, never
// enter.
//
// Whether an edge of the cavity lies on its boundary is decided once for both of its triangles
// (the triangle across it was not found); a boundary edge must have p strictly on its inner side
// (exact orientation), which holds everywhere inside the hull. Returns -1 when it does not (p
// outside the hull or on its boundary), 1 otherwise.
int inside_weights(nnpi* nn, const point* p, long ncircles, const int* ids) {
  const delaunay* d = nn->d;
  const point* pts = d->points;
  unsigned char* found = nn->found;
  for (long i = 0; i < ncircles; ++i) found[ids[i]] = 1;
  const math::Point2d q{p->x, p->y};
  int status = 1;
  for (long i = 0; i < ncircles && status > 0; ++i) {
    const int tid = ids[i];
    const long* tv = d->triangles[tid].vids;
    const point* v[3] = {&pts[tv[0]], &pts[tv[1]], &pts[tv[2]]};
    double rx[3], ry[3];
    for (int k = 0; k < 3; ++k) {
      rx[k] = v[k]->x - p->x;
      ry[k] = v[k]->y - p->y;
      if (rx[k] == 0.0 && ry[k] == 0.0) {
        // p is this sample: it takes p's whole cell.
        for (long m = 0; m < nn->nvertices; ++m) nn->slots[nn->vertices[m]] = 0;
        nn->nvertices = 0;
        add_weight(nn, static_cast<int>(tv[k]), 1.0);
        status = 0;
        break;
      }
    }
    if (status == 0) break;
    // Circumcentre relative to p, built on the triangle's own sides.
    const double e1x = v[1]->x - v[0]->x, e1y = v[1]->y - v[0]->y;
    const double e2x = v[2]->x - v[0]->x, e2y = v[2]->y - v[0]->y;
    double cx, cy;
    if (!centre_through_origin(e1x, e1y, e2x, e2y, &cx, &cy)) continue;  // collinear: never found
    cx += rx[0];
    cy += ry[0];
    // (V_k+1 - V_k-1) for k = 0, 1, 2: V1 - V2, V2 - V0, V0 - V1.
    double w[3] = {(e1x - e2x) * cy - (e1y - e2y) * cx, e2x * cy - e2y * cx, e1y * cx - e1x * cy};
    for (int j = 0; j < 3; ++j) {
      const long nb = d->neighbours[tid].tids[j];
      if (nb >= 0 && found[nb]) continue;
      const int a = (j + 1) % 3;
      const int b = (j + 2) % 3;
      double gx, gy;
      if (math::orientationSign(math::Point2d{v[a]->x, v[a]->y}, math::Point2d{v[b]->x, v[b]->y}, q) <= 0 ||
          !centre_through_origin(rx[a], ry[a], rx[b], ry[b], &gx, &gy)) {
        status = -1;
        break;
      }
      w[a] += gx * ry[b] - gy * rx[b];
      w[b] += rx[a] * gy - ry[a] * gx;
    }
    if (status < 0) break;
    for (int k = 0; k < 3; ++k) add_weight(nn, static_cast<int>(tv[k]), w[k]);
  }
  for (long i = 0; i < ncircles; ++i) found[ids[i]] = 0;
  if (status < 0) return status;
  // The exact areas are never negative; what rounding leaves below 0 is 0.
  for (long i = 0; i < nn->nvertices; ++i)
    if (nn->weights[i] < 0.0) nn->weights[i] = 0.0;
  return 1;
}

// Weights (not normalised) of a p on or beyond the hull of the triangulation, where Sibson's areas
// are unbounded (and of one whose found triangles inside_weights refused): every found triangle
// gives the signed areas between its circumcentre and the centres of the circles through p and two
// of its vertices. Fails when a degenerate edge (p on the line of a triangle edge, or its circle
// beyond circle_build2's radius limit) could not be closed by the triangle on its other side.
int outside_weights(nnpi* nn, const point* p, long ncircles, const int* ids) {
  const delaunay* d = nn->d;
  bool failed = false;
  for (long i = 0; i < ncircles; ++i) {
    const int tid = ids[i];
    const circle* c = &d->circles[tid];
    const long* tv = d->triangles[tid].vids;
    const int v[3] = {static_cast<int>(tv[0]), static_cast<int>(tv[1]), static_cast<int>(tv[2])};
    circle s[3];
    bool coincides = false;
    for (int j = 0; j < 3 && !coincides; ++j) {
      const point* a = &d->points[v[(j + 1) % 3]];
      const point* b = &d->points[v[(j + 2) % 3]];
      if (nn_detail::circle_build2_centre(&s[j].x, &s[j].y, a, b, p)) continue;
      if ((fabs(a->x - p->x) + fabs(a->y - p->y)) / c->r < 1e-8) {
        add_weight(nn, v[(j + 1) % 3], 1e100);
        coincides = true;
      } else if ((fabs(b->x - p->x) + fabs(b->y - p->y)) / c->r < 1e-8) {
        add_weight(nn, v[(j + 2) % 3], 1e100);
        coincides = true;
      }
    }
    if (coincides) continue;

    for (int j = 0; j < 3; ++j) {
      const int j1 = (j + 1) % 3;
      const int j2 = (j + 2) % 3;
      const double dj =
          (s[j1].x - c->x) * (s[j2].y - c->y) - (s[j2].x - c->x) * (s[j1].y - c->y);
      if (!std::isnan(dj)) {
        add_weight(nn, v[j], dj);
        continue;
      }
      // p on the line of the edge (v[j], w): the two triangles on either side of it together give
      // a quadrilateral in place of the two unbounded triangle terms.
      int w;
      const circle* valid;
      if (std::isnan(s[j1].x)) {
        w = v[j2];
        valid = &s[j2];
      } else {
        w = v[j1];
        valid = &s[j1];
      }
      if (std::isnan(valid->x) || std::isnan(c->x)) {
        // Both sub-circles through v[j] degenerate (or no circumcircle): no finite term exists
        // here; a perturbed position gives one.
        failed = true;
        continue;
      }
      if (nn->bad == nullptr) nn->bad = ht_create_i2(100);
      int key[2] = {v[j], w};
      double* q = static_cast<double*>(ht_find(nn->bad, key));
      if (q == nullptr) {
        q = static_cast<double*>(nn_alloc(8 * sizeof(double), "nnpi"));
        q[0] = valid->x;
        q[1] = valid->y;
        q[2] = c->x;
        q[3] = c->y;
        ht_insert(nn->bad, key, q);
        add_weight(nn, v[j], 0.0);
      } else {
        q[4] = c->x;
        q[5] = c->y;
        q[6] = valid->x;
        q[7] = valid->y;
        double area = 0.0;
        for (int k = 0; k < 4; ++k) {
          const int k1 = (k + 1) % 4;
          area += (q[2 * k] + q[2 * k1]) * (q[2 * k + 1] - q[2 * k1 + 1]);
        }
        free(q);
        ht_delete(nn->bad, key);
        add_weight(nn, v[j], fabs(area));
      }
    }
  }

  if (nn->bad != nullptr && ht_getnentries(nn->bad) > 0) {
    ht_process(nn->bad, free);
    ht_destroy(nn->bad);
    nn->bad = nullptr;
    return 0;
  }
  return failed ? 0 : 1;
}

// Weights (not normalised) of p. Fails when p must be evaluated at perturbed positions instead.
int calculate_weights(nnpi* nn, const point* p) {
  long ncircles = 0;
  int* ids = nullptr;
  delaunay_circles_find(nn->d, nn->work, p, &ncircles, &ids);
  nn->ncircles = ncircles;
  if (ncircles == 0) return 1;
  // The hull is the rectangle of the corner points 0 and 2; on or beyond it, inside_weights would
  // only fail.
  const point* pts = nn->d->points;
  if (p->x > pts[0].x && p->x < pts[2].x && p->y > pts[0].y && p->y < pts[2].y) {
    if (inside_weights(nn, p, ncircles, ids) > 0) return 1;
    nnpi_reset(nn);
    nn->ncircles = ncircles;
  }
  return outside_weights(nn, p, ncircles, ids);
}

double perturbation_step(double lo, double hi) {
  double step = (hi - lo) * kPerturbation;
  return (step > 0.0 && std::isfinite(step)) ? step : 2.0 * kPerturbation;
}

uint64_t mix64(uint64_t z) {
  z += 0x9e3779b97f4a7c15ull;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  return z ^ (z >> 31);
}

uint64_t bits_of(double v) {
  uint64_t b;
  memcpy(&b, &v, sizeof b);
  return b;
}

// The draw-th perturbed position of p: offsets in [0, dx) x [0, dy) taken from a hash of p's own
// coordinates and the draw's number, so that a query's value never depends on what was evaluated
// before it or on another thread.
void perturb(const point* p, double dx, double dy, uint64_t draw, point* out) {
  const uint64_t h = mix64(mix64(bits_of(p->x)) ^ mix64(bits_of(p->y) + 0x632be59bd9b4e019ull) ^ draw);
  const double r1 = static_cast<double>(h >> 33);                // 31 bits each, as a
  const double r2 = static_cast<double>(h & 0x7fffffffull);      // 31-bit generator's draws
  out->x = p->x + dx * r1 * 4.656612873077393e-10;  // 2^-31
  out->y = p->y + dy * r2 * 4.656612873077393e-10;
}

}  // namespace

nnpi* nnpi_create(delaunay* d, delaunaywork* w) {
  nnpi* nn = static_cast<nnpi*>(nn_alloc(sizeof(nnpi), "nnpi_create"));
  nn->d = d;
  nn->work = w;
  nn->wmin = -DBL_MAX;
  nn->n = 0;
  nn->ncircles = 0;
  nn->nvertices = 0;
  nn->nallocated = 10;
  nn->vertices = nullptr;
  nn->weights = nullptr;
  nn->dx = 0.0;
  nn->dy = 0.0;
  nn->bad = nullptr;
  nn->slots = nullptr;
  nn->found = nullptr;
  // Owned until complete: an allocation that fails frees those made before it.
  std::unique_ptr<nnpi, void (*)(nnpi*)> owned(nn, nnpi_destroy);
  nn->vertices = static_cast<int*>(nn_alloc(10 * sizeof(int), "nnpi_create"));
  nn->weights = static_cast<double*>(nn_alloc(10 * sizeof(double), "nnpi_create"));
  nn->slots = static_cast<int*>(calloc(static_cast<size_t>(d->npoints), sizeof(int)));
  if (nn->slots == nullptr) throw std::bad_alloc();
  nn->found = static_cast<unsigned char*>(calloc(static_cast<size_t>(d->ntriangles > 0 ? d->ntriangles : 1), 1));
  if (nn->found == nullptr) throw std::bad_alloc();
  return owned.release();
}

void nnpi_destroy(nnpi* nn) {
  free(nn->found);
  free(nn->slots);
  free(nn->vertices);
  free(nn->weights);
  if (nn->bad != nullptr) release_bad(nn->bad);
  free(nn);
}

void nnpi_reset(nnpi* nn) {
  for (long i = 0; i < nn->nvertices; ++i) nn->slots[nn->vertices[i]] = 0;
  nn->nvertices = 0;
  nn->ncircles = 0;
  if (nn->bad != nullptr) {
    release_bad(nn->bad);
    nn->bad = nullptr;
  }
}

void nnpi_setwmin(nnpi* nn, double wmin) { nn->wmin = (wmin == 0.0) ? -1e-6 : wmin; }
long nnpi_get_nvertices(nnpi* nn) { return nn->nvertices; }
int* nnpi_get_vertices(nnpi* nn) { return nn->vertices; }
double* nnpi_get_weights(nnpi* nn) { return nn->weights; }

void nnpi_calculate_weights(nnpi* nn, point* p) {
  nnpi_reset(nn);
  // A non-finite position has no neighbours; perturbing it would never succeed.
  if (!std::isfinite(p->x) || !std::isfinite(p->y)) return;
  if (calculate_weights(nn, p)) {
    normalize_weights(nn);
    return;
  }

  nnpi_reset(nn);
  const delaunay* d = nn->d;
  nn->dx = perturbation_step(d->xmin, d->xmax);
  nn->dy = perturbation_step(d->ymin, d->ymax);

  uint64_t draw = 0;
  point p1 = {p->x + nn->dx, p->y + nn->dy, NAN};
  for (int tries = 0; !calculate_weights(nn, &p1); ++tries) {
    nnpi_reset(nn);
    if (tries == kMaxPerturbations) return;
    perturb(p, nn->dx, nn->dy, draw++, &p1);
  }
  normalize_weights(nn);
  const long m1 = nn->nvertices;
  std::vector<int> v1(nn->vertices, nn->vertices + m1);
  std::vector<double> w1(nn->weights, nn->weights + m1);

  nnpi_reset(nn);
  point p2 = {2.0 * p->x - p1.x, 2.0 * p->y - p1.y, NAN};
  for (int tries = 0; !calculate_weights(nn, &p2) || nn->nvertices == 0; ++tries) {
    nnpi_reset(nn);
    if (tries == kMaxPerturbations) return;
    perturb(p, nn->dx, nn->dy, draw++, &p2);
  }
  normalize_weights(nn);
  if (m1 == 0) return;
  for (long i = 0; i < nn->nvertices; ++i) nn->weights[i] /= 2.0;
  for (long i = 0; i < m1; ++i) add_weight(nn, v1[static_cast<size_t>(i)], w1[static_cast<size_t>(i)] / 2.0);
}

void nnpi_interpolate_point(nnpi* nn, point* p) {
  nnpi_calculate_weights(nn, p);
  nn->n++;
  if (nn->nvertices == 0) {
    p->z = NAN;
    return;
  }
  const double* z = nn->work != nullptr ? nn->work->z : nullptr;
  const point* pts = nn->d->points;
  p->z = 0.0;
  for (long i = 0; i < nn->nvertices; ++i) {
    const double w = nn->weights[i];
    if (w < nn->wmin) {
      p->z = NAN;
      return;
    }
    const int v = nn->vertices[i];
    p->z = w * (z != nullptr ? z[v] : pts[v].z) + p->z;
  }
}

void nnpi_interpolate_points(long nin, point pin[], double wmin, long nout, point pout[]) {
  delaunay* d = delaunay_build(nin, pin, 0, nullptr, 0, nullptr);
  delaunaywork* w = delaunaywork_create(d);
  nnpi* nn = nnpi_create(d, w);
  nnpi_setwmin(nn, wmin);
  for (long i = 0; i < nout; ++i) nnpi_interpolate_point(nn, &pout[i]);
  nnpi_destroy(nn);
  delaunay_destroy(d);
  delaunaywork_destroy(w);
}

// Cached weights

static void free_nn_weights(void* data) {
  nnhpi_weights* w = static_cast<nnhpi_weights*>(data);
  free(w->vertices);
  free(w->weights);
  free(w);
}

nnhpi* nnhpi_create(delaunay* d, delaunaywork* w, int size) {
  // A weight cache needs at least one bucket, and the data table one per point: without them
  // there would be no table, and the first interpolation would dereference it.
  if (size <= 0 || d == nullptr || d->npoints <= 0) return nullptr;
  nnhpi* nn = static_cast<nnhpi*>(nn_alloc(sizeof(nnhpi), "nnhpi_create"));
  nn->interpolator = nnpi_create(d, w);
  assert(d->npoints <= INT_MAX && "nnhpi_create: bucket count fits an int");
  nn->ht_data = ht_create_d2(static_cast<int>(d->npoints));
  for (long i = 0; i < d->npoints; ++i) ht_insert(nn->ht_data, &d->points[i].x, &d->points[i]);
  nn->ht_weights = ht_create_d2(size);
  nn->n = 0;
  return nn;
}

void nnhpi_destroy(nnhpi* nn) {
  ht_destroy(nn->ht_data);
  ht_process(nn->ht_weights, free_nn_weights);
  ht_destroy(nn->ht_weights);
  nnpi_destroy(nn->interpolator);
  free(nn);
}

void nnhpi_interpolate(nnhpi* nn, point* p) {
  nnpi* in = nn->interpolator;
  nnhpi_weights* w = static_cast<nnhpi_weights*>(ht_find(nn->ht_weights, &p->x));
  if (w == nullptr) {
    nnpi_calculate_weights(in, p);
    w = static_cast<nnhpi_weights*>(nn_alloc(sizeof(nnhpi_weights), "nnhpi_interpolate"));
    w->nvertices = in->nvertices;
    const size_t nv = static_cast<size_t>(in->nvertices);
    w->vertices = static_cast<int*>(nn_alloc(sizeof(int) * (nv > 0 ? nv : 1), "nnhpi_interpolate"));
    w->weights = static_cast<double*>(nn_alloc(sizeof(double) * (nv > 0 ? nv : 1), "nnhpi_interpolate"));
    if (nv > 0) {
      memcpy(w->vertices, in->vertices, sizeof(int) * nv);
      memcpy(w->weights, in->weights, sizeof(double) * nv);
    }
    ht_insert(nn->ht_weights, &p->x, w);
    in->n++;
  }
  nn->n++;
  if (w->nvertices == 0) {
    p->z = NAN;
    return;
  }
  const point* pts = in->d->points;
  p->z = 0.0;
  for (long i = 0; i < w->nvertices; ++i) {
    if (w->weights[i] < in->wmin) {
      p->z = NAN;
      return;
    }
    p->z = w->weights[i] * pts[w->vertices[i]].z + p->z;
  }
}

void nnhpi_modify_data(nnhpi* nn, point* p) {
  point* orig = static_cast<point*>(ht_find(nn->ht_data, &p->x));
  assert(orig != ((void*)0));
  orig->z = p->z;
}

void nnhpi_setwmin(nnhpi* nn, double wmin) { nn->interpolator->wmin = wmin; }
