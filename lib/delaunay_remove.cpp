// Site removal and the SVG picture of a triangulation.
#include <algorithm>
#include <cstdio>
#include <iostream>
#include <ostream>
#include <string>

#include "delaunay.h"

namespace math {
namespace {

constexpr unsigned long kNext[3] = {1, 2, 0};
constexpr unsigned long kPrev[3] = {2, 0, 1};

// The slot of vertex p in t by address, or 3 when p is not a vertex of t.
unsigned long slotOf(const DTriangle* t, const Point2d* p) {
  for (unsigned long k = 0; k < 3; ++k) {
    if (t->vertices[k] == p) return k;
  }
  return 3;
}

// "%.2g": two significant digits, exponent form outside [1e-4, 1e2), trailing zeros dropped.
std::string twoDigits(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2g", v);
  return buf;
}

void svgEdge(std::ostream& os, const Point2d& a, const Point2d& b, double width) {
  os << "<line x1=\"" << a.x << "\" y1=\"" << a.y << "\" x2=\"" << b.x << "\" y2=\"" << b.y
     << "\" stroke=\"blue\" stroke-width=\"" << width << "\"/>\n";
}

}  // namespace

void Delaunay::removeTriangle(DTriangle* t) {
  auto it = std::find(triangles.begin(), triangles.end(), t);
  if (it != triangles.end()) triangles.erase(it);
  if (lastFound == t) lastFound = nullptr;
}

void Delaunay::RemoveSite(Point2d* p) {
  DTriangle* t0 = Locate(*p);
  if (!t0) {
    std::cerr << "InsertSite:: Could not find " << *p << "\n";
    return;
  }
  const unsigned long k = slotOf(t0, p);
  if (k == 3) {
    // A point at a vertex's place but not that vertex (or at no vertex at all): removing by the
    // wrong slot would rewire triangles that do not surround it.
    std::cerr << "RemoveSite:: Not a vertex " << *p << "\n";
    return;
  }
  std::vector<DTriangle*> ring{t0};
  bool open = false;
  DTriangle* t = t0->neighbors[kNext[k]];
  while (t != t0) {
    if (!t) {
      open = true;
      break;
    }
    ring.push_back(t);
    const unsigned long kt = slotOf(t, p);
    if (kt == 3) break;  // inconsistent links; stop rather than wander off the ring
    t = t->neighbors[kNext[kt]];
  }
  if (open) {
    ring.push_back(nullptr);
    t = t0->neighbors[kPrev[k]];
    while (t && t != t0) {
      ring.insert(ring.begin(), t);
      const unsigned long kt = slotOf(t, p);
      if (kt == 3) break;
      t = t->neighbors[kPrev[kt]];
    }
  }
  cleanAdjacent(p, ring);
  lastFound = triangles.empty() ? nullptr : triangles.front();
}

void Delaunay::cleanAdjacent(Point2d* p, std::vector<DTriangle*>& ring) {
  // A flip needs the quadrilateral of two neighbouring ring triangles strictly convex at both
  // ends of their common edge. When p lies exactly between two ring vertices (a grid point with
  // its four axis neighbours) no such pair exists; then, and only then, a flip that leaves p on
  // the new diagonal is allowed: the flat triangle it makes is one of the three merged at the end.
  for (bool flatAtP = false; ring.size() > 3;) {
    bool flipped = false;
    for (unsigned long i = 0; i < ring.size(); ++i) {
      DTriangle* a = ring[i];
      DTriangle* b = ring[(i + 1) % ring.size()];
      if (!a || !b) continue;
      const unsigned long ka = a->AdjacentIndex(b);
      const unsigned long kb = b->AdjacentIndex(a);
      const Point2d& P = *a->vertices[ka];
      const Point2d& R = *a->vertices[kNext[ka]];
      const Point2d& Q = *b->vertices[kb];
      const Point2d& S = *b->vertices[kNext[kb]];
      const int atR = orientationSign(P, R, Q);
      const int atS = orientationSign(Q, S, P);
      const bool convex = (atR > 0 || (flatAtP && atR == 0 && &R == p)) &&
                          (atS > 0 || (flatAtP && atS == 0 && &S == p));
      if (convex) {
        flipAndDelete(p, i, ring);
        flipped = true;
        break;
      }
    }
    if (flipped) {
      flatAtP = false;
    } else if (!flatAtP) {
      flatAtP = true;
    } else {
      break;
    }
  }

  if (std::find(ring.begin(), ring.end(), nullptr) != ring.end()) {
    for (DTriangle* r : ring) {
      if (!r) continue;
      for (DTriangle* m : r->neighbors) {
        if (m) m->Swap(r, nullptr);
      }
      removeTriangle(r);
    }
    ring.clear();
    return;
  }

  if (ring.size() == 3 && ring[0] != ring[1] && ring[1] != ring[2] && ring[0] != ring[2]) {
    DTriangle* r0 = ring[0];
    const unsigned long kp = slotOf(r0, p);
    Point2d* c = ring[1]->Opposite(r0);
    if (kp != 3 && c) {
      r0->vertices[kp] = c;
      for (DTriangle* ri : {ring[1], ring[2]}) {
        const unsigned long ki = slotOf(ri, p);
        DTriangle* outer = ki == 3 ? nullptr : ri->neighbors[ki];
        const Point2d* u = ri->vertices[kNext[ki % 3]];
        const Point2d* w = ri->vertices[kPrev[ki % 3]];
        for (unsigned long k = 0; k < 3; ++k) {
          if (r0->vertices[k] != u && r0->vertices[k] != w) {
            r0->neighbors[k] = outer;
            break;
          }
        }
        if (outer) outer->Swap(ri, r0);
      }
      removeTriangle(ring[1]);
      removeTriangle(ring[2]);
      ring.resize(1);
      return;
    }
  }
  std::cerr << "Error: cleanAdjacent could not remove triangle\n";
}

void Delaunay::flipAndDelete(Point2d* p, unsigned long i, std::vector<DTriangle*>& ring) {
  DTriangle* a = ring[i];
  DTriangle* b = ring[(i + 1) % ring.size()];
  const unsigned long ka = a->AdjacentIndex(b), kb = b->AdjacentIndex(a);
  flipEdge(a, ka, b, kb);
  DTriangle* leaving = a->vertices[kNext[ka]] == p ? b : a;
  ring.erase(std::find(ring.begin(), ring.end(), leaving));
}

void Delaunay::ToSVG(std::ostream& os) {
  const double m = (maxCorner.x - minCorner.x) * 0.1;
  const std::string viewBox = twoDigits(minCorner.x - m) + " " + twoDigits(minCorner.y - m) + " " +
                              twoDigits((maxCorner.x - minCorner.x) + 2 * m) + " " +
                              twoDigits((maxCorner.y - minCorner.y) + 2 * m);
  os << "<svg xmlns=\"http://www.w3.org/2000/svg\" height=\"400\" width=\"400\" viewBox=\" "
     << viewBox << "\" transform=\"translate(0, 400) scale(1,-1) \" version=\"1.1\">\n";
  const double width = m / 20;
  for (const DTriangle* t : triangles) {
    if (!t) continue;
    svgEdge(os, *t->vertices[0], *t->vertices[1], width);
    svgEdge(os, *t->vertices[1], *t->vertices[2], width);
    svgEdge(os, *t->vertices[2], *t->vertices[0], width);
  }
  os << "</svg>\n";
}

}  // namespace math
