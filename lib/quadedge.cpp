#include "quadedge.h"

#include <cmath>
#include <iostream>
#include <limits>
#include <memory>

#include "delaunay.h"

namespace math {

const Point2d NullPoint = {std::numeric_limits<double>::quiet_NaN(),
                           std::numeric_limits<double>::quiet_NaN()};
int gQEdgeID = 0;

namespace {

inline bool isFinite(const Point2d& p) { return std::isfinite(p.x) && std::isfinite(p.y); }

// The face left of e is a triangle and p lies in it, boundary included.
bool inLeftTriangle(Edge* e, const Point2d& p) {
  Edge* f = e->Lnext();
  Edge* g = f->Lnext();
  if (g->Lnext() != e) return false;
  return orientationSign(*e->Org2d(), *e->Dest2d(), p) >= 0 &&
         orientationSign(*f->Org2d(), *f->Dest2d(), p) >= 0 &&
         orientationSign(*g->Org2d(), *g->Dest2d(), p) >= 0;
}

bool leftIsTriangle(Edge* e) { return e->Lnext()->Lnext()->Lnext() == e; }

bool bothFacesTriangles(Edge* e) { return leftIsTriangle(e) && leftIsTriangle(e->Sym()); }

// p within the duplicate tolerance of a corner of the triangle left of e, where Locate puts it,
// or, when p lies on e, of the triangle right of e too. The walk only compares p with the ends of
// the edges it crosses, so a site may end beside a vertex it never met: the corner opposite e.
bool nearCorner(Edge* e, const Point2d& p) {
  if (p == *e->Org2d() || p == *e->Dest2d()) return true;
  if (leftIsTriangle(e) && p == *e->Lnext()->Dest2d()) return true;
  Edge* s = e->Sym();
  return OnEdge(p, e) && leftIsTriangle(s) && p == *s->Lnext()->Dest2d();
}

}  // namespace

// Edge algebra

Point2d* Edge::Org2d() const { return origin ? origin : const_cast<Point2d*>(&NullPoint); }

Point2d* Edge::Dest2d() const {
  return reinterpret_cast<const QuadEdge*>(this - rotation)->edges[(rotation + 2) & 3].Org2d();
}

void Edge::EndPoints(Point2d* org, Point2d* dest) {
  origin = org;
  Sym()->origin = dest;
}

int Edge::QEdgeId() const { return reinterpret_cast<const QuadEdge*>(this - rotation)->id; }

QuadEdge::QuadEdge() {
  for (signed char r = 0; r < 4; ++r) edges[r].rotation = r;
  edges[0].next = &edges[0];
  edges[1].next = &edges[3];
  edges[2].next = &edges[2];
  edges[3].next = &edges[1];
}

QuadEdge* MakeEdge() {
  QuadEdge* q = new QuadEdge;
  q->id = ++gQEdgeID;
  return q;
}

void Splice(Edge* a, Edge* b) {
  Edge* alpha = a->Onext()->Rot();
  Edge* beta = b->Onext()->Rot();
  Edge* an = a->next;
  Edge* bn = b->next;
  Edge* alphan = alpha->next;
  Edge* betan = beta->next;
  a->next = bn;
  b->next = an;
  alpha->next = betan;
  beta->next = alphan;
}

Edge* Connect(Edge* a, Edge* b) {
  Edge* e = &MakeEdge()->edges[0];
  e->EndPoints(a->Dest(), b->Org());
  Splice(e, a->Lnext());
  Splice(e->Sym(), b);
  return e;
}

void Swap(Edge* e) {
  Edge* a = e->Oprev();
  Edge* b = e->Sym()->Oprev();
  Splice(e, a);
  Splice(e->Sym(), b);
  Splice(e, a->Lnext());
  Splice(e->Sym(), b->Lnext());
  e->EndPoints(a->Dest(), b->Dest());
}

// Predicates

double TriArea(const Point2d& a, const Point2d& b, const Point2d& c) {
  return (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
}

bool InCircle(const Point2d& a, const Point2d& b, const Point2d& c, const Point2d& d) {
  return inCircleSign(a, b, c, d) > 0;
}

bool Ccw(const Point2d& a, const Point2d& b, const Point2d& c) {
  return orientationSign(a, b, c) > 0;
}

bool LeftOf(const Point2d& p, Edge* e) { return Ccw(p, *e->Org2d(), *e->Dest2d()); }

bool RightOf(const Point2d& p, Edge* e) { return Ccw(p, *e->Dest2d(), *e->Org2d()); }

// Decided exactly, as the triangle kernel does: p lies on the closed segment when it is collinear
// with the ends by the exact orientation test and inside their box. A distance tolerance (1e-6
// was used once) calls a site beside a short edge "on" it; splitting the edge there leaves
// clockwise triangles as soon as sites are about that tolerance apart.
bool OnEdge(const Point2d& p, Edge* e) {
  const Point2d& a = *e->Org2d();
  const Point2d& b = *e->Dest2d();
  return orientationSign(a, b, p) == 0 && std::fmin(a.x, b.x) <= p.x &&
         p.x <= std::fmax(a.x, b.x) && std::fmin(a.y, b.y) <= p.y && p.y <= std::fmax(a.y, b.y);
}

std::ostream& operator<<(std::ostream& os, const Edge& e) {
  return os << "  (id: " << e.QEdgeId() << ") " << *e.Org2d() << "->" << *e.Dest2d()
            << " next(id: " << e.next->QEdgeId() << " " << *e.next->Org2d() << ")";
}

std::ostream& operator<<(std::ostream& os, const QuadEdge& q) {
  return os << "\n " << 0 << ": " << q.edges[0] << "\n " << 2 << ": " << q.edges[2] << "\n";
}

// QEDelaunay

QuadEdge* QEDelaunay::append(QuadEdge* q) {
  std::unique_ptr<QuadEdge> owned(q);
  quadEdges.push_back(q);
  return owned.release();
}

QEDelaunay::QEDelaunay(Point2d* a, Point2d* b, Point2d* c, Point2d* d) {
  gQEdgeID = 0;
  Edge* ea = &append(MakeEdge())->edges[0];
  ea->EndPoints(a, b);
  Edge* eb = &append(MakeEdge())->edges[0];
  eb->EndPoints(b, c);
  Edge* ec = &append(MakeEdge())->edges[0];
  ec->EndPoints(c, d);
  Edge* ed = &append(MakeEdge())->edges[0];
  ed->EndPoints(d, a);
  Splice(ea->Sym(), eb);
  Splice(eb->Sym(), ec);
  Splice(ec->Sym(), ed);
  Splice(ed->Sym(), ea);
  if (InCircle(*c, *d, *a, *b)) {
    append(Connect(ec, eb)->QEdge());
  } else {
    append(Connect(eb, ea)->QEdge());
  }
}

QEDelaunay::~QEDelaunay() {
  for (QuadEdge* q : quadEdges) delete q;
  quadEdges.clear();
  gQEdgeID = 0;
}

QuadEdge* QEDelaunay::GetEdge(unsigned long) const { return nullptr; }

Edge* QEDelaunay::Locate(const Point2d& p) {
  if (!isFinite(p) || quadEdges.empty()) return nullptr;
  Edge* e = &quadEdges.front()->edges[0];
  // Each step of the walk crosses towards p; in a Delaunay triangulation it never revisits an
  // edge, so more steps than edges mean p lies outside (the walk circles the hull) or the
  // triangulation is not what it should be. Either way: not found.
  const unsigned long limit = 4 * NumEdges() + 16;
  for (unsigned long step = 0; step < limit; ++step) {
    if (p == *e->Org2d() || p == *e->Dest2d() || OnEdge(p, e)) return e;
    if (RightOf(p, e)) {
      e = e->Sym();
    } else if (!RightOf(p, e->Onext())) {
      e = e->Onext();
    } else if (!RightOf(p, e->Dprev())) {
      e = e->Dprev();
    } else {
      if (!inLeftTriangle(e, p)) break;
      // p may lie exactly on another side of the triangle: that side is the edge to split.
      for (Edge* f : {e->Lnext(), e->Lnext()->Lnext()})
        if (OnEdge(p, f)) return f;
      return e;
    }
  }
  // The walk can circle when p lies exactly on the lines of edges without lying on the edges
  // (sites on a lattice with noise of one ulp); then every edge is asked directly, sites and
  // edges first. Rare, and a site outside the triangulation is not found either way.
  for (int pass = 0; pass < 2; ++pass)
    for (QuadEdge* q : quadEdges)
      for (int r : {0, 2}) {
        Edge* f = &q->edges[r];
        if (pass == 0 && (p == *f->Org2d() || p == *f->Dest2d() || OnEdge(p, f))) return f;
        if (pass == 1 && inLeftTriangle(f, p)) return f;
      }
  return nullptr;
}

void QEDelaunay::InsertSite(Point2d* p) {
  Edge* e = Locate(*p);
  if (!e) {
    std::cerr << "InsertSite:: Could not find " << *p << "\n";
    return;
  }
  if (nearCorner(e, *p)) return;
  if (OnEdge(*p, e)) {
    // Deleting an edge of the outer boundary would open the triangulation to the outside face.
    if (!bothFacesTriangles(e)) {
      std::cerr << "InsertSite:: Could not find " << *p << "\n";
      return;
    }
    e = e->Oprev();
    DeleteEdge(e->Onext());
  }
  Edge* base = &append(MakeEdge())->edges[0];
  base->EndPoints(e->Org(), p);
  Splice(base, e);
  Edge* first = base;
  do {
    base = Connect(e, base->Sym());
    append(base->QEdge());
    e = base->Oprev();
  } while (e->Lnext() != first);
  for (;;) {
    Edge* t = e->Oprev();
    if (RightOf(*t->Dest2d(), e) && InCircle(*e->Org2d(), *t->Dest2d(), *e->Dest2d(), *p)) {
      Swap(e);
      e = e->Oprev();
    } else if (e->Onext() == first) {
      break;
    } else {
      e = e->Onext()->Lprev();
    }
  }
}

void QEDelaunay::DeleteEdge(Edge* e) {
  Splice(e, e->Oprev());
  Splice(e->Sym(), e->Sym()->Oprev());
  QuadEdge* q = e->QEdge();
  quadEdges.remove(q);
  delete q;
}

std::ostream& operator<<(std::ostream& os, const QEDelaunay& d) {
  os << "NumEdges: " << d.NumEdges() << "\n";
  for (unsigned long i = 0; i < d.NumEdges(); ++i) {
    const QuadEdge* q = d.GetEdge(i);
    if (q) {
      os << *q;
    } else {
      os << "NULL";
    }
  }
  return os;
}

}  // namespace math
