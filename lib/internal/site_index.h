#pragma once
// The sample positions of a tiled weight computation bucketed in square cells (internal to the
// library): the samples of a region, and the bands of samples along the outline of the set, found
// without looking at all of them.
#include <algorithm>
#include <cmath>
#include <vector>

namespace math {
namespace detail {

// An axis-parallel rectangle [v[0], v[1]] x [v[2], v[3]] (bounds may be infinite).
struct Rect {
  double v[4];
};

// The sample positions bucketed in square cells, for finding the samples of a region without
// looking at all of them.
class SiteIndex {
 public:
  // Indexes the n samples (x[i], y[i]) (non-finite ones left out) within bounds {x0, x1, y0, y1}.
  // The positions are read, not copied: they must outlive the index.
  SiteIndex(const double* x, const double* y, long n, const double bounds[4]);

  // The outline's point furthest inwards on one side (the largest of the low-x outline, ...)
  // over the rows (sides 0, 1: y in [lo, hi]) or columns (sides 2, 3: x in [lo, hi]) of cells.
  double innermost(int side, double lo, double hi) const {
    const bool alongY = side < 2;
    const long a = (alongY ? clampY(lo) : clampX(lo)) - 1, b = (alongY ? clampY(hi) : clampX(hi)) + 1;
    const std::vector<double>& e = edge[side];
    double v = side % 2 == 0 ? -INFINITY : INFINITY;
    for (long c = std::max(a, 0L); c <= std::min(b, static_cast<long>(e.size()) - 1); ++c) {
      const double o = e[static_cast<size_t>(c)];
      if (std::isfinite(o)) v = side % 2 == 0 ? std::max(v, o) : std::min(v, o);
    }
    return v;
  }

  // The band of samples within depth of the outline on one side (0: low x, 1: high x, 2: low y,
  // 3: high y): those whose coordinate across that side is within depth of the outermost sample
  // of their row (sides 0, 1) or column (2, 3) of cells or of the rows or columns next to it.
  bool inBand(int side, double depth, double px, double py) const {
    const bool alongY = side < 2;  // sides 0 and 1 are outlined per row of cells (along y)
    const long c = alongY ? clampY(py) : clampX(px);
    const double v = alongY ? px : py;
    return side % 2 == 0 ? v <= bandLimit(side, c) + depth : v >= bandLimit(side, c) - depth;
  }

  // Every sample of a band, once.
  template <typename F>
  void forEachInBand(int side, double depth, F f) const {
    const bool alongY = side < 2;
    const long count = alongY ? ny : nx;
    for (long c = 0; c < count; ++c) {
      const double limit = side % 2 == 0 ? bandLimit(side, c) + depth : bandLimit(side, c) - depth;
      if (!std::isfinite(limit)) continue;
      // Cells across the band: those that can hold a coordinate on the band's side of limit.
      const long other = alongY ? nx : ny;
      const long k = alongY ? clampX(limit) : clampY(limit);
      const long from = side % 2 == 0 ? 0 : std::max(k - 1, 0L);
      const long to = side % 2 == 0 ? std::min(k + 1, other - 1) : other - 1;
      for (long o = from; o <= to; ++o) {
        const long cell = alongY ? o * ny + c : c * ny + o;
        for (long j = start[static_cast<size_t>(cell)]; j < start[static_cast<size_t>(cell) + 1]; ++j) {
          const int id = ids[static_cast<size_t>(j)];
          if (inBand(side, depth, x[id], y[id])) f(id);
        }
      }
    }
  }

  // A cell (by its rectangle, with a rounding margin) wholly inside a band.
  bool cellInBand(int side, double depth, long cx, long cy, double lx, double hx, double ly, double hy) const {
    switch (side) {
      case 0: return hx <= bandLimit(0, cy) + depth;
      case 1: return lx >= bandLimit(1, cy) - depth;
      case 2: return hy <= bandLimit(2, cx) + depth;
      default: return ly >= bandLimit(3, cx) - depth;
    }
  }

  // f(id) for every finite sample in [ax, bx] x [ay, by], and possibly a few near it, until f
  // returns false (then false). A cell that lies wholly inside one of the nskip rectangles skip
  // (with a rounding margin) is passed over.
  template <typename F>
  bool forEach(double ax, double bx, double ay, double by, const std::vector<Rect>* skip,
               F f) const {
    return forEach(ax, bx, ay, by, skip, [](long, long, double, double, double, double) { return false; }, f);
  }
  template <typename Skip, typename F>
  bool forEach(double ax, double bx, double ay, double by, const std::vector<Rect>* skip,
               Skip skipCell, F f) const {
    const long cx0 = clampX(ax) - 1, cx1 = clampX(bx) + 1, cy0 = clampY(ay) - 1, cy1 = clampY(by) + 1;
    for (long cx = std::max(cx0, 0L); cx <= std::min(cx1, nx - 1); ++cx) {
      for (long cy = std::max(cy0, 0L); cy <= std::min(cy1, ny - 1); ++cy) {
        bool inside = false;
        for (size_t r = 0; skip != nullptr && r < skip->size() && !inside; ++r) {
          const double m = side * 1e-6;
          const double lx = cx == 0 ? -INFINITY : x0 + static_cast<double>(cx) * side - m;
          const double hx = cx == nx - 1 ? INFINITY : x0 + static_cast<double>(cx + 1) * side + m;
          const double ly = cy == 0 ? -INFINITY : y0 + static_cast<double>(cy) * side - m;
          const double hy = cy == ny - 1 ? INFINITY : y0 + static_cast<double>(cy + 1) * side + m;
          const double* q = (*skip)[r].v;
          inside = lx >= q[0] && hx <= q[1] && ly >= q[2] && hy <= q[3];
        }
        if (!inside && skip != nullptr) {
          const double m = side * 1e-6;
          inside = skipCell(cx, cy, x0 + static_cast<double>(cx) * side - m,
                            x0 + static_cast<double>(cx + 1) * side + m,
                            y0 + static_cast<double>(cy) * side - m,
                            y0 + static_cast<double>(cy + 1) * side + m);
        }
        if (inside) continue;
        const long c = cx * ny + cy;
        for (long k = start[static_cast<size_t>(c)]; k < start[static_cast<size_t>(c) + 1]; ++k)
          if (!f(ids[static_cast<size_t>(k)])) return false;
      }
    }
    return true;
  }

  const double* x;
  const double* y;

 private:
  long clampX(double v) const { return clampCell((v - x0) / side, nx); }
  long clampY(double v) const { return clampCell((v - y0) / side, ny); }
  static long clampCell(double c, long n) {
    if (!(c >= 0.0)) return 0;
    if (c >= static_cast<double>(n - 1)) return n - 1;
    return static_cast<long>(c);
  }

  // The outline at row or column c, from it and its neighbours with samples, taken on the inner
  // side (so the band is, if anything, deeper); infinite beyond the samples (no band there).
  double bandLimit(int side, long c) const {
    const std::vector<double>& e = edge[side];
    const long count = static_cast<long>(e.size());
    double limit = side % 2 == 0 ? -INFINITY : INFINITY;
    bool any = false;
    for (long k = std::max(c - 1, 0L); k <= std::min(c + 1, count - 1); ++k) {
      if (!std::isfinite(e[static_cast<size_t>(k)])) continue;
      limit = any ? (side % 2 == 0 ? std::max(limit, e[static_cast<size_t>(k)])
                                   : std::min(limit, e[static_cast<size_t>(k)]))
                  : e[static_cast<size_t>(k)];
      any = true;
    }
    return any ? limit : (side % 2 == 0 ? -INFINITY : INFINITY);
  }

  // The cells' scratch while they are filled: a count for each cell and share, and the outline
  // of each share's samples.
  struct Shares;
  void chooseCells(long n);
  void countShares(Shares& s) const;
  void firstSlots(Shares& s);
  void fillBuckets(Shares& s);
  void mergeOutlines(const Shares& s);

  // The outline of the samples, seen from each side: per row of cells the smallest (0) and the
  // largest (1) x, per column of cells the smallest (2) and the largest (3) y.
  std::vector<double> edge[4];

  double x0, y0, x1, y1;
  double side = 1.0;
  long nx = 1, ny = 1;
  std::vector<long> start;
  std::vector<int> ids;
};

}  // namespace detail
}  // namespace math
