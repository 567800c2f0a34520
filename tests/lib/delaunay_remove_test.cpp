// Site removal and the SVG picture.
#include <gtest/gtest.h>

#include <random>
#include <sstream>

#include "delaunay_check.h"

namespace {

using math::Delaunay;
using math::DTriangle;
using math::Point2d;

// Number of triangles with vertex p.
unsigned long incident(const Delaunay& d, const Point2d* p) {
  // Adds one for each vertex slot equal to p, comparing pointers rather than coordinates, so a
  // copy of a vertex with the same coordinates counts as zero.
  unsigned long n = 0;
  for (unsigned long i = 0; i < d.NumTriangles(); ++i) {
    for (const Point2d* v : d.GetTriangle(i)->vertices) n += v == p;
  }
  return n;
}

// Used after a removal to confirm that no remaining triangle still points at the removed site.
bool references(const Delaunay& d, const Point2d* p) { return incident(d, p) > 0; }

// The stream output serves as a snapshot: the same text before and after a call means the call
// left the triangulation unchanged.
std::string printed(const Delaunay& d) {
  std::ostringstream os;
  os << d;
  return os.str();
}

// The corners live in the same object as the triangulation that points at them, and c is declared
// before d, so the array is initialised before the constructor takes its addresses. The seed is
// two triangles split along the diagonal from (0,0) to (10,10).
struct Square {
  Point2d c[4] = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
  Delaunay d{&c[0], &c[1], &c[2], &c[3]};
};

// Sites in 0.5..9.5 lie strictly inside the square, so each removal is an interior one. Removing a
// vertex of degree m deletes m triangles and refills the hole with m − 2, so the count always
// drops by exactly two.
TEST(DelaunayRemove, InteriorSitesOfRandomSet) {
  const unsigned seed = delaunaytest::seedFor(424242);
  std::mt19937_64 gen(seed);
  std::uniform_real_distribution<double> u(0.5, 9.5);
  std::vector<Point2d> sites(200);
  for (Point2d& p : sites) p = {u(gen), u(gen)};
  Square s;
  for (Point2d& p : sites) s.d.InsertSite(&p);
  testing::internal::CaptureStderr();
  // Every third site, indices 0, 3, …, 198, is removed: 67 removals. The check passes false, so it
  // tests the structure only, not the in-circle condition.
  for (size_t i = 0; i < sites.size(); i += 3) {
    const unsigned long before = s.d.NumTriangles();
    s.d.RemoveSite(&sites[i]);
    ASSERT_EQ(s.d.NumTriangles(), before - 2) << "site " << i;
    ASSERT_FALSE(references(s.d, &sites[i])) << "site " << i;
    ASSERT_EQ(delaunaytest::checkTriangulation(s.d, false), "") << "site " << i;
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  // What is left still takes new sites.
  Point2d extra{5.05, 4.95};
  // A site inserted after many removals must still be located and linked in.
  s.d.InsertSite(&extra);
  EXPECT_TRUE(references(s.d, &extra));
  EXPECT_EQ(delaunaytest::checkTriangulation(s.d, false), "");
}

// 81 sites give 2 + 2·81 = 164 triangles, and each removal takes two away, so the count ends at
// the two seed triangles.
TEST(DelaunayRemove, GridSitesWithCollinearNeighbours) {
  // Every grid site has neighbours exactly opposite each other, so a ring can admit no strictly
  // convex flip; removal must still end without a flat or inverted triangle.
  Square s;
  std::vector<Point2d> sites;
  for (int i = 1; i < 10; ++i) {
    for (int j = 1; j < 10; ++j) sites.push_back({double(j), double(i)});
  }
  for (Point2d& p : sites) s.d.InsertSite(&p);
  std::mt19937 gen(delaunaytest::seedFor(99));
  std::vector<size_t> order(sites.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::shuffle(order.begin(), order.end(), gen);
  testing::internal::CaptureStderr();
  for (size_t i : order) {
    const unsigned long before = s.d.NumTriangles();
    s.d.RemoveSite(&sites[i]);
    ASSERT_EQ(s.d.NumTriangles(), before - 2) << sites[i];
    ASSERT_EQ(delaunaytest::checkTriangulation(s.d, false), "") << sites[i];
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(delaunaytest::validationMessages(s.d), "");
  EXPECT_EQ(s.d.NumTriangles(), 2u);
}

// After the centre is added there are 4 triangles (2 + 2·1). The point q = (5, 1) lies inside the
// triangle (0,0), (10,0), (5,5), so inserting it splits that triangle into three. Removing q must
// merge those three back into the original triangle with no flip.
TEST(DelaunayRemove, ThreeRingMergesWithoutFlip) {
  Square s;
  Point2d centre{5, 5}, q{5, 1};
  s.d.InsertSite(&centre);
  const std::set<std::array<long, 3>> before = [&] {
    std::set<std::array<long, 3>> out;
    for (unsigned long i = 0; i < s.d.NumTriangles(); ++i) {
      std::array<long, 3> ids;
      for (int k = 0; k < 3; ++k) {
        const Point2d* v = s.d.GetTriangle(i)->vertices[k];
        // The difference between pointers gives a corner's position 0..3 in s.c. The centre is a
        // separate object, so it is mapped to id 4 explicitly.
        ids[k] = v == &centre ? 4 : static_cast<long>(v - s.c);
      }
      std::sort(ids.begin(), ids.end());
      out.insert(ids);
    }
    return out;
  }();
  s.d.InsertSite(&q);  // degree 3: its three triangles fill the triangle (c0, c1, centre)
  ASSERT_EQ(s.d.NumTriangles(), 6u);
  s.d.RemoveSite(&q);
  EXPECT_EQ(s.d.NumTriangles(), 4u);
  EXPECT_EQ(delaunaytest::checkTriangulation(s.d), "");
  std::set<std::array<long, 3>> after;
  for (unsigned long i = 0; i < s.d.NumTriangles(); ++i) {
    std::array<long, 3> ids;
    for (int k = 0; k < 3; ++k) {
      const Point2d* v = s.d.GetTriangle(i)->vertices[k];
      ids[k] = v == &centre ? 4 : static_cast<long>(v - s.c);
    }
    std::sort(ids.begin(), ids.end());
    after.insert(ids);
  }
  EXPECT_TRUE(after == before);
}

TEST(DelaunayRemove, CornerTakesItsTrianglesAlong) {
  Square s;
  Point2d a{3, 3}, b{7, 6};
  s.d.InsertSite(&a);
  s.d.InsertSite(&b);
  const unsigned long around = incident(s.d, &s.c[0]);
  ASSERT_GE(around, 2u);
  const unsigned long before = s.d.NumTriangles();
  // A hull corner leaves no hole to refill, so its incident triangles simply go, and the count
  // drops by exactly that number.
  s.d.RemoveSite(&s.c[0]);
  EXPECT_EQ(s.d.NumTriangles(), before - around);
  EXPECT_FALSE(references(s.d, &s.c[0]));
  EXPECT_EQ(delaunaytest::checkTriangulation(s.d, false), "");
}

TEST(DelaunayRemove, ForeignPointerChangesNothing) {
  Square s;
  Point2d a{3, 3};
  s.d.InsertSite(&a);
  const std::string before = printed(s.d);
  // twin and corner copy the coordinates of real vertices but are different objects, so removal,
  // which matches by pointer, refuses them. Outside the square the refusal comes from the
  // insertion locate message instead.
  Point2d twin = a, corner = s.c[2], nowhere{6, 2}, outside{20, 20};
  struct Case {
    Point2d* p;
    const char* message;
  } cases[] = {{&twin, "RemoveSite:: Not a vertex (3, 3)\n"},
               {&corner, "RemoveSite:: Not a vertex (10, 10)\n"},
               {&nowhere, "RemoveSite:: Not a vertex (6, 2)\n"},
               {&outside, "InsertSite:: Could not find (20, 20)\n"}};
  for (const Case& c : cases) {
    testing::internal::CaptureStderr();
    s.d.RemoveSite(c.p);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
    EXPECT_EQ(printed(s.d), before);
  }
}

TEST(DelaunayRemove, RemovingEverythingLeavesUsableEmptyTriangulation) {
  Square s;
  std::vector<Point2d> sites = {{2, 3}, {7, 2}, {6, 7}, {3, 8}, {5, 5}};
  for (Point2d& p : sites) s.d.InsertSite(&p);
  testing::internal::CaptureStderr();
  for (Point2d& p : sites) s.d.RemoveSite(&p);
  // After the five sites are gone, removing one corner can take away every triangle of a later
  // corner, which is then reported as not found.
  for (Point2d& c : s.c) s.d.RemoveSite(&c);
  const std::string removal = testing::internal::GetCapturedStderr();
  EXPECT_EQ(s.d.NumTriangles(), 0u);
  EXPECT_EQ(printed(s.d), "Delaunay numTriangles: 0\n");
  Point2d late{5, 5};
  testing::internal::CaptureStderr();
  // With no triangles nothing can be located, so both the insertion and the removal report "Could
  // not find".
  s.d.InsertSite(&late);
  s.d.RemoveSite(&late);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "InsertSite:: Could not find (5, 5)\nInsertSite:: Could not find (5, 5)\n");
  EXPECT_EQ(s.d.Locate(late), nullptr);
  std::ostringstream svg;
  s.d.ToSVG(svg);
  EXPECT_NE(svg.str().find("</svg>"), std::string::npos);
  // Corners whose triangles are already gone are "not found"; nothing else is reported.
  std::istringstream lines(removal);
  for (std::string line; std::getline(lines, line);) {
    EXPECT_EQ(line.rfind("InsertSite:: Could not find ", 0), 0u) << line;
  }
}

// Each triangle draws all three of its edges, so the shared diagonal appears twice, in opposite
// directions. The box −1 −1 12 12 pads the 0..10 extent by 1 on each side. The transform flips y
// so that the picture is upright.
TEST(DelaunaySVG, SeedTriangles) {
  Square s;
  std::ostringstream os;
  s.d.ToSVG(os);
  EXPECT_EQ(os.str(),
            "<svg xmlns=\"http://www.w3.org/2000/svg\" height=\"400\" width=\"400\" viewBox=\" -1 -1 "
            "12 12\" transform=\"translate(0, 400) scale(1,-1) \" version=\"1.1\">\n"
            "<line x1=\"0\" y1=\"0\" x2=\"10\" y2=\"0\" stroke=\"blue\" stroke-width=\"0.05\"/>\n"
            "<line x1=\"10\" y1=\"0\" x2=\"10\" y2=\"10\" stroke=\"blue\" stroke-width=\"0.05\"/>\n"
            "<line x1=\"10\" y1=\"10\" x2=\"0\" y2=\"0\" stroke=\"blue\" stroke-width=\"0.05\"/>\n"
            "<line x1=\"0\" y1=\"0\" x2=\"10\" y2=\"10\" stroke=\"blue\" stroke-width=\"0.05\"/>\n"
            "<line x1=\"10\" y1=\"10\" x2=\"0\" y2=\"10\" stroke=\"blue\" stroke-width=\"0.05\"/>\n"
            "<line x1=\"0\" y1=\"10\" x2=\"0\" y2=\"0\" stroke=\"blue\" stroke-width=\"0.05\"/>\n"
            "</svg>\n");
}

TEST(DelaunaySVG, ViewBoxHasTwoSignificantDigits) {
  struct Case {
    Point2d lo, hi;
    const char* viewBox;
  } cases[] = {
      {{0.1, 0.2}, {512.3, 12.345}, "viewBox=\" -51 -51 6.1e+02 1.1e+02\""},
      {{0, 0}, {0.0516, 0.0516}, "viewBox=\" -0.0052 -0.0052 0.062 0.062\""},
      {{-0.000001, 0}, {0.000002, 1}, "viewBox=\" -1.3e-06 -3e-07 3.6e-06 1\""},
  };
  // Each expected box is the bounding box widened on every side by a tenth of its x extent. In the
  // first case that tenth is 51.22, so x starts at 0.1 − 51.22 ≈ −51 and the width is 512.2 +
  // 102.44 ≈ 6.1e+02. Values are printed with two significant digits.
  for (const Case& c : cases) {
    Point2d q[4] = {c.lo, {c.hi.x, c.lo.y}, c.hi, {c.lo.x, c.hi.y}};
    Delaunay d(&q[0], &q[1], &q[2], &q[3]);
    std::ostringstream os;
    d.ToSVG(os);
    EXPECT_NE(os.str().find(c.viewBox), std::string::npos) << os.str().substr(0, 200);
  }
}

}  // namespace
