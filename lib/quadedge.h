#pragma once
// Quad-edge triangulation kernel (Guibas and Stolfi): the edge algebra, the topological operators
// and an incremental Delaunay triangulation built on them. Sites are caller-owned math::Point2d
// held by address, as in math::Delaunay, whose predicates this kernel shares.
// Kept as part of the library's design and tested with it; neither program uses it.
#include <iosfwd>
#include <list>

#include "point2d.h"

namespace math {

class QuadEdge;

// Both members quiet NaN: the end point of an edge that has none. Read-only.
extern const Point2d NullPoint;
// Number given to the last quad edge made; reset by each QEDelaunay's construction and destruction.
// One counter for the process: build quad edges from one thread at a time.
extern int gQEdgeID;

// One of the four directed edges of a quad edge: rotations 0 and 2 are the primal edge in its two
// directions, 1 and 3 the dual edges.
class Edge {
 public:
  Edge* Rot();
  Edge* invRot();
  Edge* Sym();
  Edge* Onext() { return next; }
  Edge* Oprev() { return Rot()->Onext()->Rot(); }
  Edge* Dnext() { return Sym()->Onext()->Sym(); }
  Edge* Dprev() { return invRot()->Onext()->invRot(); }
  Edge* Lnext() { return invRot()->Onext()->Rot(); }
  Edge* Lprev() { return Onext()->Sym(); }
  Edge* Rnext() { return Rot()->Onext()->invRot(); }
  Edge* Rprev() { return Sym()->Onext(); }

  Point2d* Org() { return origin; }
  Point2d* Dest() { return Sym()->origin; }
  // As Org and Dest, but the address of NullPoint for a missing end. Never write through it.
  Point2d* Org2d() const;
  Point2d* Dest2d() const;
  void EndPoints(Point2d* org, Point2d* dest);

  QuadEdge* QEdge();
  int QEdgeId() const;

  signed char rotation = 0;
  Edge* next = nullptr;      // next edge counter-clockwise around the origin
  Point2d* origin = nullptr;  // null for dual edges and edges without end points
};

class QuadEdge {
 public:
  // An isolated edge: edges 0 and 2 are their own Onext, the duals 1 and 3 each other's.
  QuadEdge();
  QuadEdge(const QuadEdge&) = delete;
  QuadEdge& operator=(const QuadEdge&) = delete;

  Edge edges[4];  // first member: an edge finds its quad edge by stepping back its rotation
  int id = 0;
};

// Stepping through the quad edge's array keeps every address inside the array it points into.
inline Edge* Edge::Rot() { return &QEdge()->edges[(rotation + 1) & 3]; }
inline Edge* Edge::invRot() { return &QEdge()->edges[(rotation + 3) & 3]; }
inline Edge* Edge::Sym() { return &QEdge()->edges[(rotation + 2) & 3]; }
inline QuadEdge* Edge::QEdge() { return reinterpret_cast<QuadEdge*>(this - rotation); }

// A new isolated quad edge, numbered from gQEdgeID. The caller owns it.
QuadEdge* MakeEdge();
// Joins or separates the origin rings of a and b (and the matching dual rings).
void Splice(Edge* a, Edge* b);
// A new edge from a's destination to b's origin, sharing the left face of both.
Edge* Connect(Edge* a, Edge* b);
// Turns e counter-clockwise inside the quadrilateral of its two triangles.
void Swap(Edge* e);

// Twice the signed area of a, b, c (plain double).
double TriArea(const Point2d& a, const Point2d& b, const Point2d& c);
// For a, b, c counter-clockwise: d strictly inside their circle (exact).
bool InCircle(const Point2d& a, const Point2d& b, const Point2d& c, const Point2d& d);
// a, b, c strictly counter-clockwise (exact).
bool Ccw(const Point2d& a, const Point2d& b, const Point2d& c);
bool LeftOf(const Point2d& p, Edge* e);
bool RightOf(const Point2d& p, Edge* e);
// p on the closed segment of e (exact: collinear and between the ends; no tolerance).
bool OnEdge(const Point2d& p, Edge* e);

std::ostream& operator<<(std::ostream& os, const Edge& e);
std::ostream& operator<<(std::ostream& os, const QuadEdge& q);

class QEDelaunay {
 public:
  // The corners of a convex quadrilateral, counter-clockwise; later sites must lie strictly inside.
  QEDelaunay(Point2d* a, Point2d* b, Point2d* c, Point2d* d);
  ~QEDelaunay();
  QEDelaunay(const QEDelaunay&) = delete;
  QEDelaunay& operator=(const QEDelaunay&) = delete;

  // An edge whose end or segment holds p, or with p in its left triangle; null when the walk does
  // not end on a triangle (p outside the quadrilateral or not finite).
  Edge* Locate(const Point2d& p);
  // Inserts p (kept by address). A site within 1e-6 of a corner of the triangle that holds it (of
  // either triangle beside the edge it lies on), as in math::Delaunay, is skipped silently; one
  // that is not strictly inside the quadrilateral, or not finite, is refused with
  // "InsertSite:: Could not find (x, y)" on standard error.
  void InsertSite(Point2d* p);
  void DeleteEdge(Edge* e);
  unsigned long NumEdges() const { return static_cast<unsigned long>(quadEdges.size()); }
  // Always null: quad edges are not addressed by position.
  QuadEdge* GetEdge(unsigned long i) const;

  // The quad edges in creation order (read-only use).
  const std::list<QuadEdge*>& Edges() const { return quadEdges; }

 private:
  QuadEdge* append(QuadEdge* q);

  std::list<QuadEdge*> quadEdges;
};

// "NumEdges: " and the count, a newline, then each quad edge by GetEdge ("NULL" for null).
std::ostream& operator<<(std::ostream& os, const QEDelaunay& d);

}  // namespace math
