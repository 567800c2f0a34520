#pragma once
// Natural-neighbour library: C-style records and functions for interpolating values given at
// scattered sample points (triangulation adapter, Sibson and linear interpolation, point utilities).
// A built `delaunay` is read-only; every search keeps its state in a `delaunaywork`, so several
// threads may share one triangulation, each with its own work record and interpolator.
#include "hash.h"
#include "istack.h"

struct point {
  double x;
  double y;
  double z;
};

struct circle {
  double x;
  double y;
  double r;
};

int circle_build1(circle* c, const point* p0, const point* p1, const point* p2);
int circle_build2(circle* c, const point* p0, const point* p1, const point* p2);
int circle_contains(const circle* c, const point* p);

extern const char* nn_version;
extern int nn_rule;
extern int nn_verbose;
extern int nn_test_vertice;

// Triangulation adapter

struct triangle {
  long vids[3];
};

struct triangle_neighbours {
  long tids[3];
};

struct hull_edge {
  long tid;
  long edge;
};

struct delaunay {
  long npoints;
  point* points;
  double xmin;
  double xmax;
  double ymin;
  double ymax;
  long ntriangles;
  triangle* triangles;
  circle* circles;
  triangle_neighbours* neighbours;
  int* n_point_triangles;
  int** point_triangles;
  long nedges;
  hull_edge* edges;
};

struct delaunaywork {
  int* flags;
  long first_id;
  istack* t_in;
  istack* t_out;
  int nflags;
  int nflagsallocated;
  int* flagids;
  double* z;
  // When not null, every triangle a circle search accepts or crosses is pushed here (the caller
  // empties it): the triangles a value depended on.
  istack* trace;
};

struct nnpi;

delaunay* delaunay_build(long np, point* points, int ns, int* segments, int nh, double* holes);
// The same for a part of a larger sample set: the bounds (and so the corner points and the
// perturbation steps) are those given, those of the whole set, and refused sites print nothing.
// Every finite sample must lie within the bounds.
// Either way the layout depends only on the triangles: each starts at its smallest point id and
// they are ordered by their ids. A part given in the order of the whole set then lists the
// triangles it shares with the whole set's triangulation with the same vertex order and in the
// same relative order, so that its circles and Sibson weights round the same.
delaunay* delaunay_build_within(long np, point* points, double xmin, double xmax, double ymin,
                                double ymax);
// The four corner points a triangulation with the given bounds {xmin, xmax, ymin, ymax} starts
// from (its points 0 to 3, value 0), counter-clockwise from (xmin - 1, ymin - 1): for callers that
// must find the same corners without building it.
void delaunay_corners(const double bounds[4], point out[4]);
void delaunay_destroy(delaunay* d);
delaunaywork* delaunaywork_create(const delaunay* d);
void delaunaywork_destroy(delaunaywork* w);
int delaunay_xytoi(const delaunay* d, const point* p, long start);
void delaunay_circles_find(const delaunay* d, delaunaywork* w, const point* p, long* n, int** ids);
// The caller guarantees at least npoints - 4 values.
void delaunay_replace_z(const delaunay* d, delaunaywork* w, const double* values);
// Checked form: throws math::Exception when nvalues is below the number of samples.
void delaunay_replace_z(const delaunay* d, delaunaywork* w, const double* values, long nvalues);
double delaunay_extrapolate(const delaunay* d, nnpi* nn, const point* q);
// The two points delaunay_extrapolate interpolates at, for callers that need its weights rather than
// its value: the base point b on the hull (0 when q is not finite or there is no hull edge), and the
// point 0.1 units beyond b on the side away from q.
int delaunay_extrapolate_base(const delaunay* d, const point* q, point* base);
point delaunay_extrapolate_inner(const point& b, const point& q);

// Sibson interpolation

struct nnpi {
  delaunay* d;
  delaunaywork* work;
  double wmin;
  long n;
  long ncircles;
  long nvertices;
  long nallocated;
  int* vertices;
  double* weights;
  double dx;
  double dy;
  hashtable* bad;
  // Per point of the triangulation: 1 + its index in `vertices`, 0 when not listed. Keeps adding a
  // weight constant-time for points with many neighbours (queries outside the hull can have
  // hundreds).
  int* slots;
  // Per triangle: 1 while it is among the triangles found for the current point, else 0.
  unsigned char* found;
};

nnpi* nnpi_create(delaunay* d, delaunaywork* w);
void nnpi_destroy(nnpi* nn);
void nnpi_reset(nnpi* nn);
void nnpi_setwmin(nnpi* nn, double wmin);
long nnpi_get_nvertices(nnpi* nn);
int* nnpi_get_vertices(nnpi* nn);
double* nnpi_get_weights(nnpi* nn);
void nnpi_calculate_weights(nnpi* nn, point* p);
void nnpi_interpolate_point(nnpi* nn, point* p);
void nnpi_interpolate_points(long nin, point pin[], double wmin, long nout, point pout[]);

struct nnhpi_weights {
  long nvertices;
  int* vertices;
  double* weights;
};

struct nnhpi {
  nnpi* interpolator;
  hashtable* ht_data;
  hashtable* ht_weights;
  long n;
};

// Null (nothing created) when size is not positive or d holds no points.
nnhpi* nnhpi_create(delaunay* d, delaunaywork* w, int size);
void nnhpi_destroy(nnhpi* nn);
void nnhpi_interpolate(nnhpi* nn, point* p);
void nnhpi_modify_data(nnhpi* nn, point* p);
void nnhpi_setwmin(nnhpi* nn, double wmin);

// Linear interpolation

struct lpi_plane {
  double a;
  double b;
  double c;
};

struct lpi {
  delaunay* d;
  delaunaywork* work;
  lpi_plane* planes;
};

lpi* lpi_build(delaunay* d, delaunaywork* w);
void lpi_destroy(lpi* l);
void lpi_interpolate_point(lpi* l, point* p);
void lpi_interpolate_points(long nin, point pin[], long nout, point pout[]);

// Point utilities

void points_read(const char* fname, int dim, int* n, point** points);
void points_generate(double xmin, double xmax, double ymin, double ymax, int nx, int ny, int* nout,
                     point** pout);
void points_getrange(long n, point points[], double zoom, double* xmin, double* xmax,
                     double* ymin, double* ymax);
void points_scale(long n, point points[], double k);
double points_scaletosquare(int n, point* points);
void points_thinlin(int* n, point** points, double rmax);
void points_thingrid(int* n, point** points, int nx, int ny);
int str2double(const char* token, double* value);
[[noreturn]] void nn_quit(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Element types of the qsort comparators.
struct indexedvalue {
  double* v;
  int i;
};

struct indexedpoint {
  point* p;
  point* v0;
  point* v;
  int i;
};

int compare_int(const void* p1, const void* p2);
int cmp_iv(const void* p1, const void* p2);
int compare_indexedpoints(const void* pp1, const void* pp2);
