#include "delaunay.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <iostream>
#include <limits>
#include <memory>
#include <sstream>

namespace math {

const double EPS = std::numeric_limits<double>::epsilon();
const Point2d nanPoint = {std::numeric_limits<double>::quiet_NaN(),
                          std::numeric_limits<double>::quiet_NaN()};

namespace {

inline bool isFinite(const Point2d& p) { return std::isfinite(p.x) && std::isfinite(p.y); }

// O(a, b, c) in plain double; only used where a tolerance, not a sign, is wanted.
inline double orientation(const Point2d& a, const Point2d& b, const Point2d& c) {
  return (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
}

// A site whose distance to an edge's line is below this fraction of the edge's length is treated
// as lying on the edge when the edge split is sound (see edgeToSplit). Rounding of coordinates
// that were meant to be collinear (grids with a step such as 0.1, grids moved by a warp) leaves
// offsets of a few units of 1e-16 relative; 1e-10 is far above that and far below any sliver
// that the geometry itself could ask for.
constexpr double kNearEdge = 1e-10;

constexpr int kNext[3] = {1, 2, 0};
constexpr int kPrev[3] = {2, 0, 1};

}  // namespace

// DTriangle

DTriangle::DTriangle(Point2d* a, Point2d* b, Point2d* c, unsigned long idx)
    : index(idx), vertices{a, b, c}, neighbors{nullptr, nullptr, nullptr} {
  if (*a == *b || *b == *c || *a == *c) std::cerr << "Bad Triangle: " << 136 << " \n";
}

Point2d* DTriangle::Opposite(DTriangle* n) {
  for (int k = 0; k < 3; ++k) {
    if (neighbors[k] == n) return vertices[k];
  }
  return nullptr;
}

Point2d* DTriangle::Opposite2d(DTriangle* n) {
  Point2d* v = Opposite(n);
  // Callers only read through it; the constant lives in read-only storage.
  return v ? v : const_cast<Point2d*>(&nanPoint);
}

unsigned long DTriangle::AdjacentIndex(const DTriangle* n) const {
  if (neighbors[1] == n) return 1;
  if (neighbors[2] == n) return 2;
  return 0;
}

void DTriangle::Swap(DTriangle* from, DTriangle* to) {
  for (int k = 0; k < 3; ++k) {
    if (neighbors[k] == from) neighbors[k] = to;
  }
}

bool DTriangle::IsValid(unsigned long k) {
  DTriangle* n = neighbors[k];
  if (!n) return true;
  const Point2d* d = n->Opposite(this);
  if (!d || !isFinite(*d)) return true;
  const Point2d* a = vertices[0];
  const Point2d* b = vertices[1];
  const Point2d* c = vertices[2];
  if (orientationSign(*a, *b, *c) <= 0) std::swap(b, c);
  return inCircleSign(*a, *b, *c, *d) <= 0;
}

int DTriangle::OnEdge(const Point2d& p) {
  // Also exactly collinear points between the ends count: the absolute tolerance of IsOnEdge
  // misses them whenever the computed distance rounds above it.
  auto onSegment = [&p](const Point2d& a, const Point2d& b) {
    if (IsOnEdge(p, a, b)) return true;
    return orientationSign(a, b, p) == 0 && std::fmin(a.x, b.x) <= p.x &&
           p.x <= std::fmax(a.x, b.x) && std::fmin(a.y, b.y) <= p.y && p.y <= std::fmax(a.y, b.y);
  };
  if (onSegment(*vertices[0], *vertices[1])) return 2;
  if (onSegment(*vertices[1], *vertices[2])) return 0;
  if (onSegment(*vertices[2], *vertices[0])) return 1;
  return -1;
}

bool DTriangle::Inside(const Point2d& p) {
  return PointInTriangle(*vertices[0], *vertices[1], *vertices[2], p);
}

void DTriangle::Print() { std::cout << *this << "\n"; }

std::ostream& operator<<(std::ostream& os, const DTriangle& t) {
  os << t.index << ": ";
  for (int k = 0; k < 3; ++k) {
    if (t.vertices[k]) {
      os << *t.vertices[k] << "->";
    } else {
      os << "(NULL, NULL)->";
    }
    if (t.neighbors[k]) {
      os << t.neighbors[k]->index << " ";
    } else {
      os << "none ";
    }
  }
  return os;
}

// Free functions

bool PointInTriangle(const Point2d& a, const Point2d& b, const Point2d& c, const Point2d& p) {
  // A NaN coordinate would make every sign test false and so "agree"; such a point lies nowhere.
  if (!isFinite(p)) return false;
  const bool s1 = orientationSign(c, p, b) < 0;
  const bool s2 = orientationSign(b, p, a) < 0;
  const bool s3 = orientationSign(a, p, c) < 0;
  return s1 == s2 && s2 == s3;
}

bool IsOnEdge(const Point2d& p, const Point2d& a, const Point2d& b) {
  const double da = (p - a).norm();
  const double db = (p - b).norm();
  if (da < EPS || db < EPS) return true;
  const double dab = (a - b).norm();
  if (da > dab || db > dab) return false;
  const double dist = std::fabs((b.y - a.y) * p.x - (b.x - a.x) * p.y + b.x * a.y - b.y * a.x) /
                      std::sqrt((b.y - a.y) * (b.y - a.y) + (b.x - a.x) * (b.x - a.x));
  return dist < EPS;
}

void ValidateNeighbor(DTriangle* t, int k) {
  DTriangle* n = t->neighbors[k];
  if (!n) return;
  int j = -1;
  for (int s = 0; s < 3; ++s) {
    if (n->neighbors[s] == t) {
      j = s;
      break;
    }
  }
  if (j < 0) {
    std::cerr << "Validate Neighbor: " << 683 << " " << *t << "\n";
    return;
  }
  static constexpr int kFirst[3] = {638, 654, 672};
  static constexpr int kSecond[3] = {644, 660, 678};
  const Point2d* o1 = n->vertices[kNext[j]];
  const Point2d* o2 = n->vertices[kPrev[j]];
  const Point2d* e1 = t->vertices[kNext[k]];
  const Point2d* e2 = t->vertices[kPrev[k]];
  if (e1 != o1 && e1 != o2) std::cerr << "Validate Neighbor: " << kFirst[j] << " " << *t << "\n";
  if (e2 != o1 && e2 != o2) std::cerr << "Validate Neighbor: " << kSecond[j] << " " << *t << "\n";
}

void ValidateTriangle(DTriangle* t) {
  // Exact sign: a sliver that is genuinely counter-clockwise is not reported because its plain
  // double area rounds to zero, and a truly flat or inverted one always is.
  if (orientationSign(*t->vertices[0], *t->vertices[1], *t->vertices[2]) <= 0) {
    std::cerr << "Validate Triangle: " << 693 << " " << *t << "\n";
  }
  DTriangle* const* n = t->neighbors;
  if ((n[0] && n[0] == n[1]) || (n[1] && n[1] == n[2]) || (n[0] && n[0] == n[2])) {
    std::cerr << "Validate Triangle: " << 701 << " " << *t << "\n";
  }
  Point2d* const* v = t->vertices;
  if (v[0] == v[1] || v[1] == v[2] || v[0] == v[2]) {
    std::cerr << "Validate Triangle: " << 708 << " " << *t << "\n";
  }
  for (int k = 0; k < 3; ++k) ValidateNeighbor(t, k);
}

// Delaunay

Delaunay::Delaunay(Point2d* p0, Point2d* p1, Point2d* p2, Point2d* p3) {
  triangles.reserve(2);
  DTriangle* t0;
  DTriangle* t1;
  if (inCircleSign(*p0, *p1, *p2, *p3) > 0) {
    t0 = newTriangle(p0, p1, p3);
    t1 = newTriangle(p3, p1, p2);
    t0->neighbors[0] = t1;
    t1->neighbors[2] = t0;
  } else {
    t0 = newTriangle(p0, p1, p2);
    t1 = newTriangle(p0, p2, p3);
    t0->neighbors[1] = t1;
    t1->neighbors[2] = t0;
  }
  ValidateTriangle(t0);
  ValidateTriangle(t1);
  lastFound = t0;
  scanStart = 0;
  maxCorner = *p0;
  minCorner = *p0;
  for (const Point2d* q : {p1, p2, p3}) {
    if (q->x > maxCorner.x) maxCorner.x = q->x;
    if (q->y > maxCorner.y) maxCorner.y = q->y;
    if (q->x < minCorner.x) minCorner.x = q->x;
    if (q->y < minCorner.y) minCorner.y = q->y;
  }
}

Delaunay::~Delaunay() = default;

DTriangle* Delaunay::newTriangle(Point2d* a, Point2d* b, Point2d* c) {
  if (store.empty() || store.back().size() == store.back().capacity()) {
    // Blocks grow with the triangulation, from a few dozen triangles to a few thousand.
    std::vector<DTriangle> block;
    block.reserve(std::min<size_t>(4096, std::max<size_t>(64, triangles.size())));
    store.push_back(std::move(block));  // the block's triangles keep their addresses
  }
  store.back().emplace_back(a, b, c, nextIndex);
  DTriangle* t = &store.back().back();
  triangles.push_back(t);
  ++nextIndex;
  return t;
}

DTriangle* Delaunay::GetTriangle(unsigned long i) const {
  return i < triangles.size() ? triangles[i] : nullptr;
}

unsigned long Delaunay::GetIndex(const DTriangle* t) const {
  for (size_t i = 0; i < triangles.size(); ++i) {
    if (triangles[i] == t) return static_cast<unsigned long>(i);
  }
  return 0;
}

DTriangle* Delaunay::Locate(const Point2d& p) {
  if (!isFinite(p) || triangles.empty()) return nullptr;
  // The walk is cut off after n / 4 moves (at least 6), then the list is scanned. In a Delaunay
  // triangulation a walk from anywhere takes about sqrt(n) moves, so the cut-off only bounds
  // walks that cannot end (a site outside, a triangulation left non-Delaunay by a removal).
  const unsigned long limit = std::max(5ul, NumTriangles() / 4);
  DTriangle* t = lastFound ? lastFound : triangles[0];
  for (unsigned long moves = 0;; ++moves) {
    // Cross the first edge, from a slot that rotates with each move, that p lies strictly
    // beyond: a site on an edge's line cannot bounce between the two triangles of that edge,
    // and no fixed order of edges can make the walk circle.
    DTriangle* next = nullptr;
    bool outside = false;
    for (unsigned long i = 0; i < 3; ++i) {
      const unsigned long k = (moves + i) % 3;
      if (orientationSign(*t->vertices[kNext[k]], *t->vertices[kPrev[k]], p) < 0) {
        outside = true;
        next = t->neighbors[k];
        if (next) break;
      }
    }
    if (!outside) {
      lastFound = t;
      return t;
    }
    if (!next || moves > limit) return LocateSimple(p);
    t = next;
  }
}

DTriangle* Delaunay::LocateSimple(const Point2d& p) {
  const unsigned long n = NumTriangles();
  if (n == 0 || !isFinite(p)) return nullptr;
  for (unsigned long i = 0; i < n; ++i) {
    const unsigned long pos = (scanStart + i) % n;
    DTriangle* t = triangles[pos];
    if (t && t->Inside(p)) {
      scanStart = pos;
      return t;
    }
  }
  return nullptr;
}

namespace {

// The edge of t (holding site p strictly inside or on its boundary) that the insertion should
// split, or -1 for the three-way split. An edge is taken when p lies exactly on it, or when p is
// within kNearEdge of it and the edge split yields four strictly counter-clockwise triangles and
// the edge would be flipped away after a three-way split anyway (the far vertex lies inside the
// circle through the edge and p). Both ways then end in the same triangulation; the edge split
// merely never builds the sliver in between.
int edgeToSplit(DTriangle* t, const Point2d& p) {
  const Point2d* v[3] = {t->vertices[0], t->vertices[1], t->vertices[2]};
  int best = -1;
  double bestRatio = kNearEdge;
  for (int k = 0; k < 3; ++k) {
    const Point2d& a = *v[kNext[k]];
    const Point2d& b = *v[kPrev[k]];
    if (orientationSign(a, b, p) == 0) return k;
    const double len2 = (b - a) | (b - a);
    const double area = std::fabs(orientation(a, b, p));
    if (area <= bestRatio * len2) {
      bestRatio = area / len2;
      best = k;
    }
  }
  if (best < 0) return -1;
  DTriangle* n = t->neighbors[best];
  if (!n) return -1;
  const Point2d* f = n->Opposite(t);
  if (!f) return -1;
  const Point2d& e1 = *v[kNext[best]];
  const Point2d& e2 = *v[kPrev[best]];
  if (orientationSign(*f, e2, p) > 0 && orientationSign(*f, p, e1) > 0 &&
      inCircleSign(e1, e2, p, *f) > 0) {
    return best;
  }
  return -1;
}

}  // namespace

const Point2d* Delaunay::InsertSite(Point2d* p) {
  DTriangle* t = Locate(*p);
  if (!t) {
    if (messages) std::cerr << "InsertSite:: Could not find " << *p << "\n";
    return nullptr;
  }
  for (int k = 0; k < 3; ++k) {
    if (*p == *t->vertices[k]) {
      if (messages) std::cerr << "Duplicate point\n";
      return t->vertices[k];
    }
  }
  const int e = edgeToSplit(t, *p);
  if (e < 0) {
    Split3(t, p);
  } else {
    splitEdge(t, e, p);
  }
  return nullptr;
}

namespace {

// c as a cell number in 0 .. last; NaN (from an extent that overflows) goes to 0.
inline uint32_t cellNumber(double c, uint32_t last) {
  if (!(c >= 0.0)) return 0;
  return c < static_cast<double>(last) ? static_cast<uint32_t>(c) : last;
}

// Stable sort of keyed entries by their key, least significant 16 bits first; digits that are the
// same in every entry are skipped. Equal keys keep their order.
template <typename Entry, typename KeyOf>
void radixSort(std::vector<Entry>& v, int keyBits, KeyOf keyOf) {
  std::vector<Entry> tmp(v.size());
  std::vector<size_t> count(size_t{1} << 16);
  for (int shift = 0; shift < keyBits; shift += 16) {
    std::fill(count.begin(), count.end(), 0);
    for (const Entry& e : v) ++count[(keyOf(e) >> shift) & 0xffff];
    if (std::find(count.begin(), count.end(), v.size()) != count.end()) continue;
    size_t sum = 0;
    for (size_t& c : count) {
      const size_t here = c;
      c = sum;
      sum += here;
    }
    for (const Entry& e : v) tmp[count[(keyOf(e) >> shift) & 0xffff]++] = e;
    v.swap(tmp);
  }
}

// Marks every site within kDuplicateTolerance (operator==) of an earlier site, in the given
// order, that is not marked itself: what inserting them in that order refuses. Sites go into
// cells at least 1.5 tolerances wide (so that a rounded cell coordinate cannot put two close sites
// two cells apart; wider on large extents, so that a coordinate fits 32 bits), sorted by row and
// column: close sites share a cell or lie in adjacent ones, whose pairs a cursor along the next
// row finds. Only sites that share a cell or have an occupied neighbour cell are then taken in
// the given order, each compared with the sites already kept around it, so that many sites at
// one place cost no more than their number.
void markDuplicates(Point2d* const* s, const std::vector<size_t>& ids, std::vector<char>& refused) {
  if (ids.size() < 2) return;
  double x0 = s[ids[0]]->x, x1 = x0, y0 = s[ids[0]]->y, y1 = y0;
  for (size_t i : ids) {
    x0 = std::min(x0, s[i]->x), x1 = std::max(x1, s[i]->x);
    y0 = std::min(y0, s[i]->y), y1 = std::max(y1, s[i]->y);
  }
  const double h = std::max(1.5 * kDuplicateTolerance, std::max(x1 - x0, y1 - y0) / 2147483648.0);
  struct Entry {
    uint64_t key;  // row (x) in the high half, column (y) in the low half
    size_t id;
  };
  std::vector<Entry> cells(ids.size());
  for (size_t k = 0; k < ids.size(); ++k) {
    const Point2d& p = *s[ids[k]];
    const uint64_t cx = cellNumber((p.x - x0) / h, 0xffffffffu);
    const uint64_t cy = cellNumber((p.y - y0) / h, 0xfffffffeu);
    cells[k] = Entry{cx << 32 | cy, ids[k]};
  }
  radixSort(cells, 64, [](const Entry& e) { return e.key; });

  // Occupied cells as ranges of cells[], and the pairs of adjacent occupied cells.
  const size_t n = cells.size();
  std::vector<size_t> start;
  for (size_t k = 0; k < n; ++k)
    if (k == 0 || cells[k].key != cells[k - 1].key) start.push_back(k);
  const size_t ncells = start.size();
  start.push_back(n);
  std::vector<std::pair<size_t, size_t>> adjacent;
  size_t cursor = 0;  // first cell of the next row that may lie beside the current one
  for (size_t c = 0; c < ncells; ++c) {
    const uint64_t key = cells[start[c]].key;
    const uint64_t cy = key & 0xffffffffu;
    const uint64_t nextRow = (key | 0xffffffffu) + 1;
    if (c + 1 < ncells && cells[start[c + 1]].key == key + 1) adjacent.emplace_back(c, c + 1);
    const uint64_t lo = nextRow + (cy > 0 ? cy - 1 : 0), hi = nextRow + cy + 1;
    while (cursor < ncells && cells[start[cursor]].key < lo) ++cursor;
    for (size_t d = cursor; d < ncells && cells[start[d]].key <= hi; ++d)
      adjacent.emplace_back(c, d);
  }
  std::vector<size_t> firstAdj(ncells + 1, 0);
  for (const auto& a : adjacent) ++firstAdj[a.first + 1], ++firstAdj[a.second + 1];
  for (size_t c = 0; c < ncells; ++c) firstAdj[c + 1] += firstAdj[c];
  std::vector<size_t> adj(firstAdj[ncells]);
  {
    std::vector<size_t> fill(firstAdj.begin(), firstAdj.end() - 1);
    for (const auto& a : adjacent) adj[fill[a.first]++] = a.second, adj[fill[a.second]++] = a.first;
  }

  // (site, cell) of every site that has another in its cell or beside it, in the given order.
  std::vector<std::pair<size_t, size_t>> crowded;
  for (size_t c = 0; c < ncells; ++c)
    if (start[c + 1] - start[c] > 1 || firstAdj[c + 1] > firstAdj[c])
      for (size_t k = start[c]; k < start[c + 1]; ++k) crowded.emplace_back(cells[k].id, c);
  if (crowded.empty()) return;
  std::sort(crowded.begin(), crowded.end());
  // Per cell, the kept sites as a list through their positions in crowded.
  constexpr size_t kNone = static_cast<size_t>(-1);
  std::vector<size_t> keptHead(ncells, kNone);
  std::vector<size_t> keptNext(crowded.size(), kNone);
  auto closeToKept = [&](size_t c, const Point2d& p) {
    for (size_t k = keptHead[c]; k != kNone; k = keptNext[k])
      if (p == *s[crowded[k].first]) return true;
    return false;
  };
  for (size_t k = 0; k < crowded.size(); ++k) {
    const size_t c = crowded[k].second;
    const Point2d& p = *s[crowded[k].first];
    bool dup = closeToKept(c, p);
    for (size_t a = firstAdj[c]; !dup && a < firstAdj[c + 1]; ++a) dup = closeToKept(adj[a], p);
    if (dup) {
      refused[crowded[k].first] = 1;
    } else {
      keptNext[k] = keptHead[c];
      keptHead[c] = k;
    }
  }
}

// Position of cell (x, y) along the Hilbert curve through a 2^bits x 2^bits grid of cells.
uint32_t hilbertIndex(unsigned bits, uint32_t x, uint32_t y) {
  const uint32_t n = uint32_t{1} << bits;
  uint32_t d = 0;
  for (uint32_t q = n / 2; q > 0; q /= 2) {
    const uint32_t rx = (x & q) != 0, ry = (y & q) != 0;
    d += q * q * ((3 * rx) ^ ry);
    if (ry == 0) {
      if (rx == 1) {
        x = n - 1 - x;
        y = n - 1 - y;
      }
      std::swap(x, y);
    }
  }
  return d;
}

// The sites ids, cell by cell along a Hilbert curve through 2^16 x 2^16 cells over their bounding
// box, in the given order within a cell.
std::vector<size_t> alongCurve(Point2d* const* s, const std::vector<size_t>& ids) {
  if (ids.empty()) return {};
  constexpr unsigned kBits = 16;
  constexpr double kCells = 1u << kBits;
  double x0 = s[ids[0]]->x, x1 = x0, y0 = s[ids[0]]->y, y1 = y0;
  for (size_t i : ids) {
    x0 = std::min(x0, s[i]->x), x1 = std::max(x1, s[i]->x);
    y0 = std::min(y0, s[i]->y), y1 = std::max(y1, s[i]->y);
  }
  const double sx = x1 > x0 ? kCells / (x1 - x0) : 0.0, sy = y1 > y0 ? kCells / (y1 - y0) : 0.0;
  auto cellOf = [&](double v, double v0, double scale) {
    return cellNumber((v - v0) * scale, (1u << kBits) - 1);
  };
  struct Entry {
    uint32_t key;
    size_t id;
  };
  std::vector<Entry> e(ids.size());
  for (size_t k = 0; k < ids.size(); ++k) {
    const Point2d& p = *s[ids[k]];
    e[k] = Entry{hilbertIndex(kBits, cellOf(p.x, x0, sx), cellOf(p.y, y0, sy)), ids[k]};
  }
  radixSort(e, 32, [](const Entry& x) { return x.key; });
  std::vector<size_t> out(e.size());
  for (size_t k = 0; k < e.size(); ++k) out[k] = e[k].id;
  return out;
}

}  // namespace

// Sites in their given order (a raster, bands along an outline, runs along lines, or no order at
// all) would each land far from the one before, or beyond the hull of those before among long
// triangles that fan out to the corners, and open cascades of flips. Along the curve each walk is
// short; the coarse rounds (every 2^k-th site along the curve first, then in each round the sites
// halfway between those taken) span the region first, so that later sites land in small
// triangles. Duplicates are settled beforehand in the given order, which makes the result
// independent of the insertion order but for cocircular choices.
void Delaunay::InsertSites(Point2d* const* sites, size_t n) {
  std::vector<char> refused(n, 0);
  std::vector<size_t> ids;
  ids.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    if (isFinite(*sites[i])) {
      ids.push_back(i);
    } else {
      refused[i] = 1;
    }
  }
  markDuplicates(sites, ids, refused);
  if (messages) {
    // One write for all: standard error is unbuffered, and a set of near-duplicate pairs can
    // refuse hundreds of thousands of sites.
    std::ostringstream text;
    text.copyfmt(std::cerr);
    for (size_t i = 0; i < n; ++i) {
      if (!refused[i]) continue;
      if (isFinite(*sites[i])) {
        text << "Duplicate point\n";
      } else {
        text << "InsertSite:: Could not find " << *sites[i] << "\n";
      }
    }
    std::cerr << text.str();
  }
  ids.erase(std::remove_if(ids.begin(), ids.end(), [&](size_t i) { return refused[i] != 0; }),
            ids.end());
  const std::vector<size_t> order = alongCurve(sites, ids);
  const size_t m = order.size();
  triangles.reserve(triangles.size() + 2 * m);

  // The triangulation is built on a copy of the sites laid out along the curve, and its vertices
  // are turned back into the caller's pointers at the end (also when an allocation fails on the
  // way). The predicates read the coordinates of the vertices around each new site: in the
  // caller's order (random, say) nearly every such read would miss the cache, along the curve
  // they are close in memory as they are in the plane.
  std::vector<Point2d> local(m);
  for (size_t k = 0; k < m; ++k) local[k] = *sites[order[k]];
  struct Restore {
    Delaunay& d;
    const std::vector<Point2d>& local;
    Point2d* const* sites;
    const std::vector<size_t>& order;
    ~Restore() {
      const Point2d* begin = local.data();
      const Point2d* end = begin + local.size();
      const std::less<const Point2d*> before;  // a total order also for pointers into other arrays
      for (DTriangle* t : d.triangles)
        for (Point2d*& v : t->vertices)
          if (!before(v, begin) && before(v, end)) v = sites[order[static_cast<size_t>(v - begin)]];
    }
  } restore{*this, local, sites, order};
  size_t stride = 1;
  while (stride <= m / 2) stride *= 2;
  for (size_t k = 0; k < m; k += stride) InsertSite(&local[k]);
  for (; stride > 1; stride /= 2)
    for (size_t k = stride / 2; k < m; k += stride) InsertSite(&local[k]);
}

// The splits and flips do not run ValidateTriangle on the triangles they touch: with exact
// predicates a correct split or flip cannot break an invariant, and the checks (which only report)
// took a third of the insertion time. The tests validate every triangle of their results.
void Delaunay::Split3(DTriangle* t, Point2d* p) {
  Point2d* v0 = t->vertices[0];
  Point2d* v1 = t->vertices[1];
  Point2d* v2 = t->vertices[2];
  DTriangle* n0 = t->neighbors[0];
  DTriangle* n1 = t->neighbors[1];
  DTriangle* a = newTriangle(v1, v2, p);
  DTriangle* b = newTriangle(v2, v0, p);
  t->vertices[2] = p;
  a->neighbors[0] = b;
  a->neighbors[1] = t;
  a->neighbors[2] = n0;
  if (n0) n0->Swap(t, a);
  b->neighbors[0] = t;
  b->neighbors[1] = a;
  b->neighbors[2] = n1;
  if (n1) n1->Swap(t, b);
  t->neighbors[0] = a;
  t->neighbors[1] = b;
  legalize(t, 2);
  legalize(a, 2);
  legalize(b, 2);
}

void Delaunay::Split2(DTriangle* t, Point2d* p) {
  if (!t) return;
  for (int k = 0; k < 3; ++k) {
    if (*p == *t->vertices[k]) return;
  }
  const int e = t->OnEdge(*p);
  if (e < 0) return;  // not on an edge of t: nothing sound to split
  splitEdge(t, e, p);
}

void Delaunay::splitEdge(DTriangle* t, int e, Point2d* p) {
  const int e1 = kNext[e];
  const int e2 = kPrev[e];
  DTriangle* n = t->neighbors[e];
  DTriangle* a = newTriangle(t->vertices[e], p, t->vertices[e2]);
  a->neighbors[0] = n;
  a->neighbors[1] = t->neighbors[e1];
  a->neighbors[2] = t;
  if (t->neighbors[e1]) t->neighbors[e1]->Swap(t, a);
  t->vertices[e2] = p;
  t->neighbors[e1] = a;
  if (!n) {
    // An edge of the outer boundary: only t is split, and both halves keep the boundary.
    legalize(t, static_cast<unsigned long>(e2));
    legalize(a, 1);
    return;
  }
  const unsigned long j = n->AdjacentIndex(t);
  const unsigned long j1 = kNext[j];
  const unsigned long j2 = kPrev[j];
  n->neighbors[j] = a;
  DTriangle* b = newTriangle(n->vertices[j], p, n->vertices[j2]);
  b->neighbors[0] = t;
  b->neighbors[1] = n->neighbors[j1];
  b->neighbors[2] = n;
  if (n->neighbors[j1]) n->neighbors[j1]->Swap(n, b);
  n->neighbors[j1] = b;
  n->vertices[j2] = p;
  t->neighbors[e] = b;
  legalize(b, 1);
  legalize(t, static_cast<unsigned long>(e2));
  legalize(n, j2);
  legalize(a, 1);
}

void Delaunay::flipEdge(DTriangle* t, unsigned long k, DTriangle* n, unsigned long j) {
  const unsigned long k1 = kNext[k], k2 = kPrev[k];
  const unsigned long j1 = kNext[j], j2 = kPrev[j];
  DTriangle* x = n->neighbors[j1];
  t->neighbors[k] = x;
  n->vertices[j2] = t->vertices[k];
  t->vertices[k2] = n->vertices[j];
  if (x) x->Swap(n, t);
  DTriangle* y = t->neighbors[k1];
  n->neighbors[j] = y;
  if (y) y->Swap(t, n);
  t->neighbors[k1] = n;
  n->neighbors[j1] = t;
}

// Lawson's flips, depth first in the order of the recursive formulation (the edge of t, then the
// one of its former neighbour), but on an explicit stack: sites on a convex curve can cascade
// through a number of flips that grows with the triangulation.
void Delaunay::legalize(DTriangle* t0, unsigned long k0) {
  flipStack.clear();
  flipStack.emplace_back(t0, k0);
  while (!flipStack.empty()) {
    DTriangle* t = flipStack.back().first;
    const unsigned long k = flipStack.back().second;
    flipStack.pop_back();
    // IsValid(k), without its orientation test: every triangle here is counter-clockwise.
    DTriangle* n = t->neighbors[k];
    if (!n) continue;
    const unsigned long j = n->AdjacentIndex(t);
    if (n->neighbors[j] != t ||
        inCircleSign(*t->vertices[0], *t->vertices[1], *t->vertices[2], *n->vertices[j]) <= 0) {
      continue;
    }
    flipEdge(t, k, n, j);
    flipStack.emplace_back(n, static_cast<unsigned long>(kPrev[j]));
    flipStack.emplace_back(t, k);
  }
}

void Delaunay::Print() { std::cout << *this << "\n"; }

std::ostream& operator<<(std::ostream& os, const Delaunay& d) {
  os << "Delaunay numTriangles: " << d.NumTriangles() << "\n";
  for (const DTriangle* t : d.triangles) {
    if (t) {
      os << " " << *t << "\n";
    } else {
      os << " NULL\n";
    }
  }
  return os;
}

}  // namespace math
