// Utilities on arrays of points: reading, generating, bounds, scaling and thinning; the number
// parser, the fatal-error exit and the qsort comparators of the natural-neighbour library.
#include <cerrno>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "nn.h"

namespace {

// Appends to a growing point array (room for 1024 at first, doubling).
struct PointBuffer {
  // Owned by the buffer until release(); push() may move it with realloc, so no pointer into it
  // outlives a push.
  point* data = nullptr;
  int n = 0;
  int capacity = 0;

  // Capacity goes 0, 1024, 2048, … and growth is refused once it passes INT_MAX / 2, where
  // doubling would overflow an int. Every failure ends the process through nn_quit, so push never
  // returns with a partial state.
  void push(const point& p, const char* who) {
    if (n == capacity) {
      if (capacity > INT_MAX / 2) nn_quit("%s: too many points\n", who);
      int grown = capacity == 0 ? 1024 : capacity * 2;
      point* q = static_cast<point*>(realloc(data, sizeof(point) * static_cast<size_t>(grown)));
      if (q == nullptr) nn_quit("%s: out of memory\n", who);
      data = q;
      capacity = grown;
    }
    data[n++] = p;
  }

  // Hands the array over, shrunk to its count (null when empty).
  point* release() {
    if (n == 0) {
      free(data);
      data = nullptr;
      return nullptr;
    }
    // If the shrinking realloc fails, the original, larger block is still valid and is handed over
    // instead. Clearing data drops the buffer's ownership.
    point* q = static_cast<point*>(realloc(data, sizeof(point) * static_cast<size_t>(n)));
    point* out = q != nullptr ? q : data;
    data = nullptr;
    return out;
  }
};

constexpr size_t kLineLength = 1023;  // characters of a line, its end excluded

}  // namespace

// Flushes stdout first so that normal output already written appears before the error text. It
// never returns: the process exits with status 1.
void nn_quit(const char* format, ...) {
  fflush(stdout);
  fputs("  error: libnn: ", stderr);
  va_list args;
  va_start(args, format);
  vfprintf(stderr, format, args);
  va_end(args);
  exit(1);
}

// Any prefix strtod accepts counts and the rest is ignored, so "3.5abc" gives 3.5. A null token or
// one with no number at its start gives NaN and 0. errno is not examined.
int str2double(const char* token, double* value) {
  if (token == nullptr) {
    *value = NAN;
    return 0;
  }
  char* end = nullptr;
  double v = strtod(token, &end);
  if (end == token) {
    *value = NAN;
    return 0;
  }
  *value = v;
  return 1;
}

// A dim other than 2 or 3 yields no points. A null name, "stdin" or "-" reads standard input,
// which is left open. For dim 2 each z stays NaN.
void points_read(const char* fname, int dim, int* n, point** points) {
  *n = 0;
  *points = nullptr;
  if (dim != 2 && dim != 3) return;

  const bool use_stdin = fname == nullptr || strcmp(fname, "stdin") == 0 || strcmp(fname, "-") == 0;
  FILE* f = use_stdin ? stdin : fopen(fname, "r");
  if (f == nullptr) nn_quit("%s: %s\n", fname, strerror(errno));

  PointBuffer buf;
  char line[kLineLength + 1];
  for (;;) {
    // Lines are read whole but kept only up to kLineLength characters: a longer line, or one with
    // a NUL byte, is skipped entirely, so that no fragment of it is ever read as a point.
    size_t len = 0;
    bool any = false;
    bool unreadable = false;
    int ch;
    // `any` tells end of file from an empty line, so a last line without a newline is still read.
    while ((ch = getc(f)) != EOF) {
      any = true;
      if (ch == '\n') break;
      // A line of exactly kLineLength characters is kept, because the newline breaks the loop
      // before this test. The next character after that marks the line unreadable.
      if (ch == '\0' || len == kLineLength)
        unreadable = true;
      else
        line[len++] = static_cast<char>(ch);
    }
    if (!any) break;
    line[len] = '\0';
    if (unreadable) continue;
    if (line[0] == '#') continue;
    // Runs of separators count as one, so "1, 2;3" gives three numbers. A line with fewer than dim
    // numbers is skipped, and extra tokens are ignored.
    const char* seps = " ,;\t\r\n";
    char* save = nullptr;
    point p = {NAN, NAN, NAN};
    char* tok = strtok_r(line, seps, &save);
    if (!str2double(tok, &p.x)) continue;
    tok = strtok_r(nullptr, seps, &save);
    if (!str2double(tok, &p.y)) continue;
    if (dim == 3) {
      tok = strtok_r(nullptr, seps, &save);
      if (!str2double(tok, &p.z)) continue;
    }
    buf.push(p, "points_read");
  }

  // A failing close is fatal. The gathered points are freed before quitting.
  if (!use_stdin && fclose(f) != 0) {
    free(buf.data);
    nn_quit("%s: %s\n", fname, strerror(errno));
  }
  *n = buf.n;
  *points = buf.release();
}

// Fills an nx-by-ny grid in row order with x varying fastest. For example, xmin 0, xmax 1 and nx 3
// give x = 0, 0.5, 1, and a single column or row sits at the midpoint of its range.
void points_generate(double xmin, double xmax, double ymin, double ymax, int nx, int ny, int* nout,
                     point** pout) {
  if (nx < 1 || ny < 1) {
    *nout = 0;
    *pout = nullptr;
    return;
  }
  long long count = static_cast<long long>(nx) * ny;
  if (count > INT_MAX) nn_quit("points_generate: %d x %d points are too many\n", nx, ny);
  *nout = static_cast<int>(count);
  *pout = static_cast<point*>(malloc(sizeof(point) * static_cast<size_t>(count)));
  if (*pout == nullptr) nn_quit("points_generate: out of memory\n");

  double stepx, stepy, x0, y0;
  if (nx == 1) {
    stepx = 0.0;
    x0 = (xmin + xmax) / 2.0;
  } else {
    stepx = (xmax - xmin) / (nx - 1);
    x0 = xmin;
  }
  if (ny == 1) {
    stepy = 0.0;
    y0 = (ymin + ymax) / 2.0;
  } else {
    stepy = (ymax - ymin) / (ny - 1);
    y0 = ymin;
  }
  point* p = *pout;
  double y = y0;
  for (int j = 0; j < ny; ++j, y += stepy) {
    double x = x0;
    // Only x and y are written.
    for (int i = 0; i < nx; ++i, x += stepx, ++p) {
      p->x = x;
      p->y = y;
    }
  }
}

// Only bounds passed in as NaN are computed; the others keep their given values. With n = 0,
// computed bounds stay at ±DBL_MAX.
void points_getrange(long n, point points[], double zoom, double* xmin, double* xmax,
                     double* ymin, double* ymax) {
  const bool cxmin = xmin != nullptr && std::isnan(*xmin);
  const bool cxmax = xmax != nullptr && std::isnan(*xmax);
  const bool cymin = ymin != nullptr && std::isnan(*ymin);
  const bool cymax = ymax != nullptr && std::isnan(*ymax);
  if (cxmin) *xmin = DBL_MAX;
  if (cxmax) *xmax = -DBL_MAX;
  if (cymin) *ymin = DBL_MAX;
  if (cymax) *ymax = -DBL_MAX;
  for (long i = 0; i < n; ++i) {
    const point* p = &points[i];
    if (cxmin && p->x < *xmin) *xmin = p->x;
    if (cxmax && p->x > *xmax) *xmax = p->x;
    if (cymin && p->y < *ymin) *ymin = p->y;
    if (cymax && p->y > *ymax) *ymax = p->y;
  }
  // Scales a range about its centre when both of its ends were computed. For example, x over [0,
  // 10] with zoom 2 becomes [-5, 15].
  if (zoom > 0.0 && zoom != 1.0) {
    if (cxmin && cxmax) {
      const double c = (*xmax + *xmin) / 2.0;
      const double h = (*xmax - *xmin) / 2.0 * zoom;
      *xmin = c - h;
      *xmax = c + h;
    }
    if (cymin && cymax) {
      const double c = (*ymax + *ymin) / 2.0;
      const double h = (*ymax - *ymin) / 2.0 * zoom;
      *ymin = c - h;
      *ymax = c + h;
    }
  }
}

// Divides y only, the same change points_scaletosquare makes with the factor it returns.
void points_scale(long n, point points[], double k) {
  for (long i = 0; i < n; ++i) points[i].y /= k;
}

// k = y extent / x extent, so dividing y by k makes both extents equal. For example, x over [0, 4]
// and y over [0, 2] give k = 0.5 and y over [0, 4]. A zero extent or an empty array gives NaN with
// the points unchanged.
double points_scaletosquare(int n, point* points) {
  if (n < 1) return NAN;
  double xmin = points[0].x, xmax = xmin, ymin = points[0].y, ymax = ymin;
  for (int i = 1; i < n; ++i) {
    const point* p = &points[i];
    if (p->x < xmin)
      xmin = p->x;
    else if (p->x > xmax)
      xmax = p->x;
    if (p->y < ymin)
      ymin = p->y;
    else if (p->y > ymax)
      ymax = p->y;
  }
  if (xmax == xmin || ymax == ymin) return NAN;
  const double k = (ymax - ymin) / (xmax - xmin);
  for (int i = 0; i < n; ++i) points[i].y /= k;
  return k;
}

// Walks the points in order and groups each run whose path length stays within rmax; each run
// becomes its mean. With rmax 1 and x = 0, 0.6, 1.2, the step to 1.2 would make the length 1.2, so
// the output is 0.3 and then 1.2. A point with any NaN coordinate ends the run and is dropped.
// Takes over *pin and frees it.
void points_thinlin(int* nin, point** pin, double rmax) {
  const point* in = *pin;
  PointBuffer out;
  bool open = false;
  int count = 0;
  double sx = 0.0, sy = 0.0, sz = 0.0, length = 0.0;
  point last = {0.0, 0.0, 0.0};
  auto close_run = [&]() {
    if (open) out.push(point{sx / count, sy / count, sz / count}, "points_thinlin");
    open = false;
  };
  auto open_run = [&](const point& p) {
    open = true;
    count = 1;
    sx = p.x;
    sy = p.y;
    sz = p.z;
    length = 0.0;
    last = p;
  };
  for (int i = 0; i < *nin; ++i) {
    const point& p = in[i];
    if (std::isnan(p.x) || std::isnan(p.y) || std::isnan(p.z)) {
      close_run();
      continue;
    }
    if (!open) {
      open_run(p);
      continue;
    }
    const double s = hypot(p.x - last.x, p.y - last.y);
    if (length + s <= rmax) {
      count++;
      sx += p.x;
      sy += p.y;
      sz += p.z;
      length += s;
      last = p;
    } else {
      // The point that breaks a run starts the next one rather than being lost.
      close_run();
      open_run(p);
    }
  }
  close_run();
  free(*pin);
  *nin = out.n;
  *pin = out.release();
}

// Bins the points over their bounding box into nx by ny cells and replaces each non-empty cell by
// the mean of its points. Output comes in cell order, row by row in y. A count below 1 empties the
// array.
void points_thingrid(int* nin, point** pin, int nx, int ny) {
  if (nx < 1 || ny < 1) {
    free(*pin);
    *pin = nullptr;
    *nin = 0;
    return;
  }
  const long long ncells = static_cast<long long>(nx) * ny;
  if (ncells > INT_MAX) nn_quit("points_thingrid: %d x %d cells are too many\n", nx, ny);
  const point* in = *pin;
  const int n = *nin;

  double xmin = DBL_MAX, xmax = -DBL_MAX, ymin = DBL_MAX, ymax = -DBL_MAX;
  for (int i = 0; i < n; ++i) {
    if (in[i].x < xmin) xmin = in[i].x;
    if (in[i].x > xmax) xmax = in[i].x;
    if (in[i].y < ymin) ymin = in[i].y;
    if (in[i].y > ymax) ymax = in[i].y;
  }
  // A point at xmax gives f = nx and is clamped into the last cell.
  const double wx = nx > 1 ? (xmax - xmin) / nx : 0.0;
  const double wy = ny > 1 ? (ymax - ymin) / ny : 0.0;

  // Cell of a coordinate; a zero width (all points at one position) puts everything in cell 0, and
  // the result is clamped so that no point can land outside the grid.
  auto cell = [](double v, double vmin, double w, int cells) -> int {
    if (cells == 1 || !(w > 0.0)) return 0;
    const double f = (v - vmin) / w;
    const double r = rint(f);
    // Snaps f to an integer within 1e-15, so a point on a cell boundary that rounding puts just
    // below it goes to the upper cell. For example, 2.9999999999999996 gives cell 3, not 2.
    const double c = fabs(r - f) < 1e-15 ? r : floor(f);
    // Negative and NaN cell values both land in cell 0.
    if (!(c >= 0.0)) return 0;
    if (c >= cells - 1) return cells - 1;
    return static_cast<int>(c);
  };

  const size_t nc = static_cast<size_t>(ncells);
  int* count = static_cast<int*>(calloc(nc, sizeof(int)));
  double* sums = static_cast<double*>(calloc(nc * 3, sizeof(double)));
  if (count == nullptr || sums == nullptr) nn_quit("points_thingrid: out of memory\n");
  for (int k = 0; k < n; ++k) {
    const point& p = in[k];
    // Only NaN x or y is skipped. A NaN z is summed and makes that cell's mean z NaN.
    if (std::isnan(p.x) || std::isnan(p.y)) continue;
    const size_t c = static_cast<size_t>(cell(p.y, ymin, wy, ny)) * static_cast<size_t>(nx) +
                     static_cast<size_t>(cell(p.x, xmin, wx, nx));
    count[c]++;
    sums[3 * c] += p.x;
    sums[3 * c + 1] += p.y;
    sums[3 * c + 2] += p.z;
  }
  PointBuffer out;
  for (size_t c = 0; c < nc; ++c)
    if (count[c] > 0)
      out.push(point{sums[3 * c] / count[c], sums[3 * c + 1] / count[c], sums[3 * c + 2] / count[c]},
               "points_thingrid");
  free(count);
  free(sums);
  free(*pin);
  *nin = out.n;
  *pin = out.release();
}

// Ascending order, written without subtraction so it cannot overflow.
int compare_int(const void* p1, const void* p2) {
  const int a = *static_cast<const int*>(p1);
  const int b = *static_cast<const int*>(p2);
  return a > b ? 1 : (a == b ? 0 : -1);
}

// Descending by the value v points to. NaN compares equal to everything.
int cmp_iv(const void* p1, const void* p2) {
  const double a = *static_cast<const indexedvalue*>(p1)->v;
  const double b = *static_cast<const indexedvalue*>(p2)->v;
  if (a > b) return -1;
  if (a < b) return 1;
  return 0;
}

int compare_indexedpoints(const void* pp1, const void* pp2) {
  const indexedpoint* ip1 = static_cast<const indexedpoint*>(pp1);
  const indexedpoint* ip2 = static_cast<const indexedpoint*>(pp2);
  const point* p = ip1->p;
  const point* v0 = ip1->v0;
  const point* a = ip1->v;
  const point* b = ip2->v;
  // s(u, w) is the cross product (p − u) × (w − u). Its sign tells which side of the line from u
  // to w p lies on.
  auto s = [p](const point* u, const point* w) {
    return (p->x - u->x) * (w->y - u->y) - (p->y - u->y) * (w->x - u->x);
  };
  // Orders the two vertices around p, using p and v0 from the first argument only. It never
  // returns 0, so distinct entries are always ranked.
  if (s(a, b) > 0.0) return (s(a, v0) > 0.0 && !(s(b, v0) > 0.0)) ? 1 : -1;
  return (!(s(b, v0) > 0.0) || s(a, v0) > 0.0) ? 1 : -1;
}
