#include "site_index.h"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "parallel.h"

namespace math {
namespace detail {

// The buckets hold their samples in sample order: the samples are cut into contiguous shares,
// each share counts its samples per cell, and a share's samples of a cell come after those of the
// shares before it. Every step runs on a thread a share; the shares are few, as each holds a count
// for every cell (together at most two per sample).
struct SiteIndex::Shares {
  Shares(long n, long count, size_t cells, long nx, long ny)
      : n(n), count(count), cells(cells), outlineSize(2 * static_cast<size_t>(nx + ny)),
        cell(new long[static_cast<size_t>(n)]),
        slot(new long[static_cast<size_t>(count) * cells]),
        outlines(new double[static_cast<size_t>(count) * outlineSize]) {}

  // The first sample of share k (k = count: one past the last sample).
  long begin(long k) const { return n * k / count; }
  // Share k's count (then next slot) for each cell.
  long* slots(long k) const { return slot.get() + static_cast<size_t>(k) * cells; }
  // Share k's outline: per row of cells the smallest and the largest x, then per column the
  // smallest and the largest y.
  double* outline(long k) const { return outlines.get() + static_cast<size_t>(k) * outlineSize; }
  // The first cell of block b when the cells are cut into as many blocks as there are shares.
  size_t cellBegin(long b) const {
    return b == count ? cells : cells / static_cast<size_t>(count) * static_cast<size_t>(b);
  }

  const long n;
  const long count;
  const size_t cells;
  const size_t outlineSize;
  // Not zeroed: every share fills its parts on its own thread (zeroing them first would be a
  // serial pass over as much memory as the samples' positions).
  const std::unique_ptr<long[]> cell;  // each sample's cell; -1: not finite
  const std::unique_ptr<long[]> slot;
  const std::unique_ptr<double[]> outlines;
};

SiteIndex::SiteIndex(const double* x, const double* y, long n, const double bounds[4])
    : x(x), y(y), x0(bounds[0]), y0(bounds[2]), x1(bounds[1]), y1(bounds[3]) {
  chooseCells(n);
  const size_t cells = static_cast<size_t>(nx) * static_cast<size_t>(ny);
  const long shares =
      n > 65536 ? std::min<long>({8L, static_cast<long>(shortLoopThreads()),
                                  std::max(1L, static_cast<long>(2 * static_cast<size_t>(n) / cells))})
                : 1;
  Shares s(n, shares, cells, nx, ny);
  countShares(s);
  firstSlots(s);
  fillBuckets(s);
  mergeOutlines(s);
}

// About four samples a cell, at most 65536 cells a side.
void SiteIndex::chooseCells(long n) {
  const double w = x1 - x0, h = y1 - y0;
  side = std::sqrt(std::max(w, 1e-300) * std::max(h, 1e-300) * 4.0 / static_cast<double>(std::max(n, 1L)));
  side = std::max({side, w / 65536.0, h / 65536.0, 1e-300});
  nx = std::min(65536L, static_cast<long>(w / side) + 1);
  ny = std::min(65536L, static_cast<long>(h / side) + 1);
  while (static_cast<double>(nx) * static_cast<double>(ny) > 4.0 * static_cast<double>(n) + 16.0) {
    side *= 1.5;
    nx = std::min(65536L, static_cast<long>(w / side) + 1);
    ny = std::min(65536L, static_cast<long>(h / side) + 1);
  }
}

// Each share's samples counted per cell, each sample's cell noted, and the share's outline.
void SiteIndex::countShares(Shares& s) const {
  const size_t cells = s.cells;
#pragma omp parallel for num_threads(static_cast<int>(s.count)) schedule(static, 1) if (s.count > 1)
  for (long k = 0; k < s.count; ++k) {
    long* count = s.slots(k);
    std::fill(count, count + cells, 0L);
    double* e0 = s.outline(k);
    double* e1 = e0 + ny;
    double* e2 = e1 + ny;
    double* e3 = e2 + nx;
    std::fill(e0, e0 + ny, INFINITY);
    std::fill(e1, e1 + ny, -INFINITY);
    std::fill(e2, e2 + nx, INFINITY);
    std::fill(e3, e3 + nx, -INFINITY);
    for (long i = s.begin(k); i < s.begin(k + 1); ++i) {
      if (!std::isfinite(x[i]) || !std::isfinite(y[i])) {
        s.cell[static_cast<size_t>(i)] = -1;
        continue;
      }
      const long cx = clampX(x[i]), cy = clampY(y[i]);
      const size_t c = static_cast<size_t>(cx) * static_cast<size_t>(ny) + static_cast<size_t>(cy);
      s.cell[static_cast<size_t>(i)] = static_cast<long>(c);
      ++count[c];
      e0[cy] = std::min(e0[cy], x[i]);
      e1[cy] = std::max(e1[cy], x[i]);
      e2[cx] = std::min(e2[cx], y[i]);
      e3[cx] = std::max(e3[cx], y[i]);
    }
  }
}

// Counts become first slots: cell by cell, share by share. The cells go in as many blocks as
// there are shares, one a thread; each block's total first, then its slots from the totals of the
// blocks before it.
void SiteIndex::firstSlots(Shares& s) {
  const long shares = s.count;
  const size_t cells = s.cells;
  start.assign(cells + 1, 0);
  std::vector<long> blockStart(static_cast<size_t>(shares) + 1, 0);
#pragma omp parallel for num_threads(static_cast<int>(shares)) schedule(static, 1) if (shares > 1)
  for (long b = 0; b < shares; ++b) {
    long total = 0;
    for (size_t c = s.cellBegin(b); c < s.cellBegin(b + 1); ++c)
      for (long k = 0; k < shares; ++k) total += s.slots(k)[c];
    blockStart[static_cast<size_t>(b) + 1] = total;
  }
  for (long b = 0; b < shares; ++b) blockStart[static_cast<size_t>(b) + 1] += blockStart[static_cast<size_t>(b)];
#pragma omp parallel for num_threads(static_cast<int>(shares)) schedule(static, 1) if (shares > 1)
  for (long b = 0; b < shares; ++b) {
    long next = blockStart[static_cast<size_t>(b)];
    for (size_t c = s.cellBegin(b); c < s.cellBegin(b + 1); ++c) {
      start[c] = next;
      for (long k = 0; k < shares; ++k) {
        long& v = s.slots(k)[c];
        const long here = v;
        v = next;
        next += here;
      }
    }
  }
  start[cells] = blockStart[static_cast<size_t>(shares)];
}

// Every finite sample into the next slot of its cell, share by share in sample order.
void SiteIndex::fillBuckets(Shares& s) {
  ids.resize(static_cast<size_t>(start[s.cells]));
#pragma omp parallel for num_threads(static_cast<int>(s.count)) schedule(static, 1) if (s.count > 1)
  for (long k = 0; k < s.count; ++k) {
    long* next = s.slots(k);
    for (long i = s.begin(k); i < s.begin(k + 1); ++i)
      if (s.cell[static_cast<size_t>(i)] >= 0)
        ids[static_cast<size_t>(next[static_cast<size_t>(s.cell[static_cast<size_t>(i)])]++)] = static_cast<int>(i);
  }
}

// The whole outline: the shares' outlines merged.
void SiteIndex::mergeOutlines(const Shares& s) {
  edge[0].assign(static_cast<size_t>(ny), INFINITY);
  edge[1].assign(static_cast<size_t>(ny), -INFINITY);
  edge[2].assign(static_cast<size_t>(nx), INFINITY);
  edge[3].assign(static_cast<size_t>(nx), -INFINITY);
  for (long k = 0; k < s.count; ++k) {
    const double* e = s.outline(k);
    for (long c = 0; c < ny; ++c) {
      edge[0][static_cast<size_t>(c)] = std::min(edge[0][static_cast<size_t>(c)], e[c]);
      edge[1][static_cast<size_t>(c)] = std::max(edge[1][static_cast<size_t>(c)], e[ny + c]);
    }
    for (long c = 0; c < nx; ++c) {
      edge[2][static_cast<size_t>(c)] = std::min(edge[2][static_cast<size_t>(c)], e[2 * ny + c]);
      edge[3][static_cast<size_t>(c)] = std::max(edge[3][static_cast<size_t>(c)], e[2 * ny + nx + c]);
    }
  }
}

}  // namespace detail
}  // namespace math
