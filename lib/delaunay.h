#pragma once
// Incremental planar Delaunay triangulation (Lawson flips) over caller-owned sites.
//
// The triangulation never copies a site: it keeps the pointers it is given, so a caller maps a
// vertex back to its own data by address. Seed it with four corners that enclose every later site,
// insert sites one at a time, then read the triangles with NumTriangles/GetTriangle.
//
// Geometric decisions (which triangle holds a site, whether it lies on an edge, whether an edge is
// locally Delaunay) are made with exact orientation and in-circle predicates, so no insertion can
// leave a zero-area or inverted triangle behind, whatever the rounding of the input.
#include <cstddef>
#include <iosfwd>
#include <utility>
#include <vector>

#include "exact_predicates.h"
#include "point2d.h"

namespace math {

// 2^-52: the absolute distance under which IsOnEdge accepts a point on a segment.
extern const double EPS;
// Both members quiet NaN; stands in for a missing opposite vertex. Read-only.
extern const Point2d nanPoint;

class DTriangle {
 public:
  DTriangle(Point2d* a, Point2d* b, Point2d* c, unsigned long index);

  // The vertex opposite neighbour n, or null when n is no neighbour.
  Point2d* Opposite(DTriangle* n);
  // As Opposite, but the address of nanPoint instead of null. Never write through it.
  Point2d* Opposite2d(DTriangle* n);
  // The slot that holds n: 1 or 2, otherwise 0 (also when n is no neighbour at all).
  unsigned long AdjacentIndex(const DTriangle* n) const;
  // Every neighbour slot that holds from is set to to.
  void Swap(DTriangle* from, DTriangle* to);
  // Delaunay test of the edge opposite vertices[k]: false when the far vertex lies strictly
  // inside this triangle's circumcircle. True for a boundary edge.
  bool IsValid(unsigned long k);
  // Index of the vertex opposite the edge that holds p (tested V0-V1, V1-V2, V2-V0), or -1.
  int OnEdge(const Point2d& p);
  // p in the closed triangle.
  bool Inside(const Point2d& p);
  // The triangle as by operator<< and a newline, on standard output.
  void Print();

  unsigned long index;        // creation number, never renumbered
  Point2d* vertices[3];       // counter-clockwise (y up)
  DTriangle* neighbors[3];    // neighbors[k] across the edge opposite vertices[k]; null on the hull
};

// "index: " then per vertex "(x, y)->" and the neighbour's index and a space ("none " when missing).
std::ostream& operator<<(std::ostream& os, const DTriangle& t);

// p in the closed triangle a, b, c (either orientation); NaN never lies inside.
bool PointInTriangle(const Point2d& a, const Point2d& b, const Point2d& c, const Point2d& p);
// p on the segment a-b within EPS (absolute distance).
bool IsOnEdge(const Point2d& p, const Point2d& a, const Point2d& b);

// Consistency checks: each failed test writes one line on standard error ("Validate Triangle: " or
// "Validate Neighbor: ", its check number, a space and the triangle). They never change anything.
void ValidateTriangle(DTriangle* t);
void ValidateNeighbor(DTriangle* t, int k);

class Delaunay {
 public:
  // The four corners of a convex quadrilateral, counter-clockwise, enclosing every later site.
  // Each interior site adds two triangles; a site on the quadrilateral's boundary splits only the
  // triangle there and adds one.
  Delaunay(Point2d* p0, Point2d* p1, Point2d* p2, Point2d* p3);
  ~Delaunay();
  Delaunay(const Delaunay&) = delete;
  Delaunay& operator=(const Delaunay&) = delete;

  // Inserts one site (kept by address). A site within 1e-6 of a vertex is refused with
  // "Duplicate point"; one outside the triangulation, or with a non-finite coordinate, with
  // "InsertSite:: Could not find (x, y)". Both on standard error; nothing changes then.
  // Returns the vertex a refused duplicate lies at, else null.
  const Point2d* InsertSite(Point2d* p);
  // Inserts the n sites in an order of its own, whatever the order given: along a Hilbert curve
  // through their bounding box, in rounds from coarse to fine, so that each is found by a short
  // walk from the one before and lands in a small triangle. The result is that of InsertSite for
  // each in the given order, up to the choice among cocircular sites: a site within
  // kDuplicateTolerance of an earlier one (in the given order) that was kept is refused, and so is
  // one with a non-finite coordinate, each with InsertSite's message, in the given order. Every
  // site must lie inside the triangulation and away from the vertices already in it (a site outside
  // or at such a vertex is refused as by InsertSite, but still refuses later sites close to it).
  void InsertSites(Point2d* const* sites, size_t n);
  // Without messages, refused sites are left out silently (a caller that builds part of a larger
  // point set reports them once for the whole set).
  void SetMessages(bool on) { messages = on; }
  // A triangle containing p (boundary included), or null. Starts at the last triangle found.
  DTriangle* Locate(const Point2d& p);
  // The same by scanning the list.
  DTriangle* LocateSimple(const Point2d& p);
  // Three-way split of t at a point inside it.
  void Split3(DTriangle* t, Point2d* p);
  // Split of the edge of t that holds p (and of the triangle across it, if any).
  void Split2(DTriangle* t, Point2d* p);

  unsigned long NumTriangles() const { return static_cast<unsigned long>(triangles.size()); }
  // The triangle at list position i, null when i >= NumTriangles().
  DTriangle* GetTriangle(unsigned long i) const;
  // The list position of t; 0 when t is not in the list.
  unsigned long GetIndex(const DTriangle* t) const;
  // The triangulation as by operator<< and one more newline, on standard output.
  void Print();

  // Takes the vertex p (compared by address) out of the triangulation. An interior vertex is
  // removed by flipping its ring down to three triangles and merging them; a vertex on the outer
  // boundary takes its triangles with it. The result is consistent but need not be Delaunay.
  // A pointer that is not a vertex changes nothing ("RemoveSite:: Not a vertex (x, y)"; a point
  // outside the triangulation: "InsertSite:: Could not find (x, y)").
  void RemoveSite(Point2d* p);
  void cleanAdjacent(Point2d* p, std::vector<DTriangle*>& ring);
  void flipAndDelete(Point2d* p, unsigned long i, std::vector<DTriangle*>& ring);
  // An SVG picture of every triangle edge.
  void ToSVG(std::ostream& os);

  friend std::ostream& operator<<(std::ostream& os, const Delaunay& d);

 private:
  DTriangle* newTriangle(Point2d* a, Point2d* b, Point2d* c);
  void splitEdge(DTriangle* t, int e, Point2d* p);
  void legalize(DTriangle* t, unsigned long k);
  // Turns the edge that t (across from its vertex k) shares with n (across from its vertex j)
  // into the other diagonal of their quadrilateral, relinking the outer neighbours. Each keeps the
  // vertex in that slot and takes the other's far vertex; the new edge lies across from the next
  // slot, (k + 1) % 3 of t and (j + 1) % 3 of n.
  static void flipEdge(DTriangle* t, unsigned long k, DTriangle* n, unsigned long j);
  void removeTriangle(DTriangle* t);

  // Pending edges of the flip cascade; kept here so an insertion allocates nothing but triangles.
  std::vector<std::pair<DTriangle*, unsigned long>> flipStack;

  // The triangles, in blocks that are never moved (neighbours link them by address): one
  // allocation for many triangles, and all of them go at once with the triangulation. A triangle
  // taken out by RemoveSite stays in its block until then.
  std::vector<std::vector<DTriangle>> store;
  std::vector<DTriangle*> triangles;
  unsigned long nextIndex = 0;
  unsigned long scanStart = 0;
  DTriangle* lastFound = nullptr;
  bool messages = true;
  Point2d maxCorner{0, 0};
  Point2d minCorner{0, 0};
};

// "Delaunay numTriangles: " and the count, then one line per triangle, each led by a space.
std::ostream& operator<<(std::ostream& os, const Delaunay& d);

}  // namespace math
