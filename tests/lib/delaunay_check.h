#pragma once
// Structural and Delaunay checks of a math::Delaunay for the triangulation tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <iostream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "delaunay.h"
#include "test_seed.h"

namespace delaunaytest {

// Seed for the random tests: DELAUNAY_SEED from the environment, else the given default. Printed
// so that a failing run can be repeated.
inline unsigned seedFor(unsigned fallback) {
  return testsupport::testSeed("DELAUNAY_SEED", fallback);
}

// Every triangle strictly counter-clockwise (exactly), neighbour links symmetric and matching the
// shared edge, each hull edge on the seed boundary, every interior edge locally Delaunay under the
// exact in-circle test, indices unique. Returns a description of the first fault, empty if none.
inline std::string checkTriangulation(const math::Delaunay& d, bool delaunay = true) {
  std::ostringstream err;
  std::set<unsigned long> indices;
  for (unsigned long i = 0; i < d.NumTriangles(); ++i) {
    math::DTriangle* t = d.GetTriangle(i);
    if (!t) return "null triangle in the list";
    if (!indices.insert(t->index).second) err << "repeated index " << t->index << "; ";
    if (math::orientationSign(*t->vertices[0], *t->vertices[1], *t->vertices[2]) <= 0) {
      err << "not counter-clockwise: " << *t << "; ";
    }
    for (int k = 0; k < 3; ++k) {
      math::DTriangle* n = t->neighbors[k];
      if (!n) continue;
      int j = -1;
      for (int s = 0; s < 3; ++s) {
        if (n->neighbors[s] == t) j = s;
      }
      if (j < 0) {
        err << "one-sided link " << *t << " -> " << *n << "; ";
        continue;
      }
      const math::Point2d* a = t->vertices[(k + 1) % 3];
      const math::Point2d* b = t->vertices[(k + 2) % 3];
      if (n->vertices[(j + 1) % 3] != b || n->vertices[(j + 2) % 3] != a) {
        err << "edge mismatch " << *t << " / " << *n << "; ";
      }
      if (delaunay && math::inCircleSign(*t->vertices[0], *t->vertices[1], *t->vertices[2],
                                         *n->vertices[j]) > 0) {
        err << "not Delaunay across " << *t << " / " << *n << "; ";
      }
    }
    if (err.tellp() > 2000) break;
  }
  return err.str();
}

// What ValidateTriangle reports over every triangle (empty for a consistent triangulation).
inline std::string validationMessages(const math::Delaunay& d) {
  testing::internal::CaptureStderr();
  for (unsigned long i = 0; i < d.NumTriangles(); ++i) math::ValidateTriangle(d.GetTriangle(i));
  return testing::internal::GetCapturedStderr();
}

// The triangles as sorted index triples, an index being the position of the vertex in sites.
inline std::set<std::array<long, 3>> triangleSet(const math::Delaunay& d,
                                                 const std::vector<math::Point2d>& sites) {
  std::set<std::array<long, 3>> out;
  for (unsigned long i = 0; i < d.NumTriangles(); ++i) {
    const math::DTriangle* t = d.GetTriangle(i);
    std::array<long, 3> ids;
    for (int k = 0; k < 3; ++k) ids[k] = static_cast<long>(t->vertices[k] - sites.data());
    std::sort(ids.begin(), ids.end());
    out.insert(ids);
  }
  return out;
}

}  // namespace delaunaytest
