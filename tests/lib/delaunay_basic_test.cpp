// The point, the triangle record, the seed, the messages and the printers of the triangulation.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>

#include "delaunay_check.h"

namespace {

using math::Delaunay;
using math::DTriangle;
using math::Point2d;

// Formats a point through its operator<< with default stream settings, so comparisons below rely
// on the default precision.
std::string str(const Point2d& p) {
  std::ostringstream os;
  os << p;
  return os.str();
}

TEST(Point2d, Arithmetic) {
  const Point2d a{3, 4}, b{1, -2};
  EXPECT_EQ(str(a - b), "(2, 6)");
  EXPECT_EQ(str(a + b), "(4, 2)");
  // The | operator is the dot product: 3*1 + 4*(-2) = -5. The norm is sqrt(9 + 16) = 5.
  EXPECT_EQ(a | b, -5.0);
  EXPECT_EQ(a.norm(), 5.0);
  EXPECT_EQ(str(a / 2.0), "(1.5, 2)");
  EXPECT_EQ(str(2.0 * a), "(6, 8)");
}

TEST(Point2d, EqualWithinOneMicron) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Points within 1e-6 compare equal and 2e-6 apart do not, while NaN coordinates never compare
  // equal, even to themselves.
  EXPECT_TRUE((Point2d{0, 0} == Point2d{1e-6, 0}));
  EXPECT_FALSE((Point2d{0, 0} == Point2d{2e-6, 0}));
  EXPECT_FALSE((Point2d{nan, 0} == Point2d{nan, 0}));
}

TEST(Point2d, Noralize) {
  Point2d a{3, 4};
  // noralize scales to unit length and returns the old norm: (3, 4) becomes (0.6, 0.8) and returns
  // 5.
  EXPECT_EQ(a.noralize(), 5.0);
  EXPECT_DOUBLE_EQ(a.x, 0.6);
  EXPECT_DOUBLE_EQ(a.y, 0.8);
  // A vector of length 1e-7 is left unscaled, yet its norm is still returned.
  Point2d tiny{1e-7, 0};
  EXPECT_EQ(tiny.noralize(), 1e-7);
  EXPECT_EQ(tiny.x, 1e-7);
}

TEST(Point2d, PrinterUsesStreamFormat) {
  std::ostringstream os;
  // The printer honours the stream's precision, so 1.23456 at precision 3 prints as 1.23.
  os.precision(3);
  os << Point2d{1.23456, -0.5};
  EXPECT_EQ(os.str(), "(1.23, -0.5)");
}

TEST(DTriangle, PrinterAndQueries) {
  Point2d v[3] = {{1, 2}, {4, 2}, {2, 5}};
  Point2d w[3] = {{0, 0}, {1, 0}, {0, 1}};
  DTriangle t(&v[0], &v[1], &v[2], 7);
  DTriangle n3(&w[0], &w[1], &w[2], 3), n12(&w[0], &w[1], &w[2], 12), other(&w[0], &w[1], &w[2], 9);
  t.neighbors[0] = &n3;
  t.neighbors[2] = &n12;
  std::ostringstream os;
  os << t;
  // The printer writes the index, then each vertex with the index of the neighbour in the same
  // slot, or "none" if that slot is empty.
  EXPECT_EQ(os.str(), "7: (1, 2)->3 (4, 2)->none (2, 5)->12 ");

  // Opposite returns the vertex in the slot where the neighbour sits. Null matches the first empty
  // slot, which is 1; a triangle that is not a neighbour gives nullptr, and Opposite2d gives a NaN
  // point for it.
  EXPECT_EQ(t.Opposite(&n3), &v[0]);
  EXPECT_EQ(t.Opposite(&n12), &v[2]);
  EXPECT_EQ(t.Opposite(nullptr), &v[1]);  // the empty slot holds "null"
  EXPECT_EQ(t.Opposite(&other), nullptr);
  EXPECT_TRUE(std::isnan(t.Opposite2d(&other)->x));
  EXPECT_EQ(t.AdjacentIndex(&n12), 2u);
  // A triangle that is not a neighbour also gets index 0, the same answer as a real neighbour in
  // slot 0.
  EXPECT_EQ(t.AdjacentIndex(&other), 0u);
  t.Swap(&n12, &other);
  EXPECT_EQ(t.neighbors[2], &other);

  // OnEdge returns the number of the vertex opposite the edge the point lies on, or -1 if it lies
  // on none.
  EXPECT_EQ(t.OnEdge({2.5, 2}), 2);   // V0-V1
  EXPECT_EQ(t.OnEdge({3, 3.5}), 0);   // V1-V2
  EXPECT_EQ(t.OnEdge({1.5, 3.5}), 1); // V2-V0
  EXPECT_EQ(t.OnEdge({2, 3}), -1);
  EXPECT_TRUE(t.Inside({2, 3}));
  // Inside counts the boundary as inside, so a vertex is inside, while a NaN coordinate is not.
  EXPECT_TRUE(t.Inside({1, 2}));
  EXPECT_FALSE(t.Inside({0, 0}));
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_FALSE(t.Inside({nan, 3}));
}

TEST(DTriangle, NullVertexPrints) {
  Point2d a{0, 0}, b{1, 0};
  testing::internal::CaptureStderr();
  // The constructor prints its complaint about the repeated vertex but still builds the triangle.
  DTriangle t(&a, &b, &a, 4);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Bad Triangle: 136 \n");
  t.vertices[1] = nullptr;
  std::ostringstream os;
  os << t;
  // A null vertex prints as (NULL, NULL) instead of being dereferenced.
  EXPECT_EQ(os.str(), "4: (0, 0)->none (NULL, NULL)->none (0, 0)->none ");
}

TEST(PointInTriangle, EitherOrientationClosed) {
  const Point2d a{0, 0}, b{4, 0}, c{0, 4};
  // Both vertex orders are accepted and the boundary counts as inside; 2.0000001 is already
  // outside the hypotenuse.
  EXPECT_TRUE(math::PointInTriangle(a, b, c, {1, 1}));
  EXPECT_TRUE(math::PointInTriangle(a, c, b, {1, 1}));
  EXPECT_TRUE(math::PointInTriangle(a, b, c, {2, 2}));  // on the hypotenuse
  EXPECT_FALSE(math::PointInTriangle(a, b, c, {2.0000001, 2}));
}

TEST(IsOnEdge, AbsoluteTolerance) {
  const Point2d a{0, 0}, b{10, 0};
  // The on-edge test uses an absolute tolerance: 5e-7 off the segment is refused, as is a
  // collinear point past its end, while 1e-17 from an endpoint is accepted.
  EXPECT_TRUE(math::IsOnEdge({5, 0}, a, b));
  EXPECT_FALSE(math::IsOnEdge({5, 5e-7}, a, b));
  EXPECT_FALSE(math::IsOnEdge({11, 0}, a, b));
  EXPECT_TRUE(math::IsOnEdge({1e-17, 0}, a, b));
}

TEST(Predicates, ExactSigns) {
  // Collinear in exact arithmetic although the plain formula rounds (0.1 is not representable).
  const Point2d a{0.1, 0.1}, b{0.2, 0.2}, c{0.30000000000000004, 0.30000000000000004};
  EXPECT_EQ(math::orientationSign(a, b, c), 0);
  EXPECT_EQ(math::orientationSign({0, 0}, {1, 0}, {0, 1}), 1);
  EXPECT_EQ(math::orientationSign({0, 0}, {0, 1}, {1, 0}), -1);
  // nearly lies one unit in the last place above the line y = x, and the exact predicate still
  // gives 1.
  const Point2d nearly{0.5, std::nextafter(0.5, 1.0)};
  EXPECT_EQ(math::orientationSign({0, 0}, {1, 1}, nearly), 1);
  // Unit square corners are cocircular; the centre is inside, a far point outside.
  EXPECT_EQ(math::inCircleSign({0, 0}, {1, 0}, {1, 1}, {0, 1}), 0);
  EXPECT_EQ(math::inCircleSign({0, 0}, {1, 0}, {1, 1}, {0.5, 0.5}), 1);
  EXPECT_EQ(math::inCircleSign({0, 0}, {1, 0}, {1, 1}, {3, 3}), -1);
  // Points one unit in the last place above and below the corner (0, 1) of the cocircular square
  // fall outside and inside the circle respectively.
  EXPECT_EQ(math::inCircleSign({0, 0}, {1, 0}, {1, 1}, {0, std::nextafter(1.0, 2.0)}), -1);
  EXPECT_EQ(math::inCircleSign({0, 0}, {1, 0}, {1, 1}, {0, std::nextafter(1.0, 0.0)}), 1);
}

struct ValidateCase {
  const char* name;
  // The arrange function rewires t, n or the vertex array before validation.
  void (*arrange)(DTriangle& t, DTriangle& n, Point2d* v);
  std::string expected;  // "%" stands for the printed triangle t
};

// t = (v0, v1, v2) counter-clockwise; n = (v4, v3, v4) shares no vertex with t unless arranged.
const ValidateCase kValidate[] = {
    {"Clockwise", [](DTriangle& t, DTriangle&, Point2d* v) { t.vertices[1] = &v[2], t.vertices[2] = &v[1]; },
     "Validate Triangle: 693 %\n"},
    {"RepeatedNeighbour",
     [](DTriangle& t, DTriangle& n, Point2d*) { t.neighbors[0] = t.neighbors[2] = &n, n.neighbors[0] = &t; },
     "Validate Triangle: 701 %\nValidate Neighbor: 638 %\nValidate Neighbor: 644 %\n"
     "Validate Neighbor: 638 %\nValidate Neighbor: 644 %\n"},
    {"RepeatedVertex", [](DTriangle& t, DTriangle&, Point2d* v) { t.vertices[2] = &v[1]; },
     "Validate Triangle: 693 %\nValidate Triangle: 708 %\n"},
    {"NoBackLink", [](DTriangle& t, DTriangle& n, Point2d*) { t.neighbors[0] = &n; },
     "Validate Neighbor: 683 %\n"},
    {"BackLinkSlot0", [](DTriangle& t, DTriangle& n, Point2d*) { t.neighbors[0] = &n, n.neighbors[0] = &t; },
     "Validate Neighbor: 638 %\nValidate Neighbor: 644 %\n"},
    {"BackLinkSlot1", [](DTriangle& t, DTriangle& n, Point2d*) { t.neighbors[0] = &n, n.neighbors[1] = &t; },
     "Validate Neighbor: 654 %\nValidate Neighbor: 660 %\n"},
    {"BackLinkSlot2", [](DTriangle& t, DTriangle& n, Point2d*) { t.neighbors[0] = &n, n.neighbors[2] = &t; },
     "Validate Neighbor: 672 %\nValidate Neighbor: 678 %\n"},
    {"SecondEndOnly", [](DTriangle& t, DTriangle& n, Point2d*) { t.neighbors[0] = &n, n.neighbors[0] = &t, n.vertices[1] = t.vertices[1]; },
     "Validate Neighbor: 644 %\n"},
    {"Sound", [](DTriangle& t, DTriangle& n, Point2d*) { t.neighbors[0] = &n, n.neighbors[1] = &t, n.vertices[0] = t.vertices[1], n.vertices[2] = t.vertices[2]; },
     ""},
};

TEST(ValidateTriangle, CheckNumbers) {
  for (const ValidateCase& c : kValidate) {
    SCOPED_TRACE(c.name);
    // Each case gets fresh points and triangles, so no arrangement leaks into the next one.
    Point2d v[5] = {{0, 0}, {2, 0}, {0, 2}, {3, 3}, {9, 9}};
    DTriangle t(&v[0], &v[1], &v[2], 1);
    testing::internal::CaptureStderr();
    // n repeats v4 and so prints "Bad Triangle" when built; that line is captured and dropped here
    // so that only ValidateTriangle's output is compared.
    DTriangle n(&v[4], &v[3], &v[4], 2);
    testing::internal::GetCapturedStderr();  // its "Bad Triangle" line
    c.arrange(t, n, v);
    testing::internal::CaptureStderr();
    math::ValidateTriangle(&t);
    const std::string got = testing::internal::GetCapturedStderr();
    // t is printed after arrange, because the expected text embeds t as it stands at validation.
    std::ostringstream tri;
    tri << t;
    std::string expected;
    // Every "%" in the expected text is replaced by the printed t and other characters are copied,
    // so an empty expectation stays empty.
    for (char ch : c.expected) {
      if (ch == '%') {
        expected += tri.str();
      } else {
        expected += ch;
      }
    }
    EXPECT_EQ(got, expected);
  }
}

// Captures the whole-triangulation printer, which both seed tests and the refusal test compare
// against.
std::string printed(const Delaunay& d) {
  std::ostringstream os;
  os << d;
  return os.str();
}

TEST(DelaunaySeed, CocircularRectangleAndPrinter) {
  Point2d c[4] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  Delaunay d(&c[0], &c[1], &c[2], &c[3]);
  // The four corners of the unit square lie on one circle, and the seed splits along p0-p2; the
  // two triangles name each other in one slot each.
  EXPECT_EQ(printed(d),
            "Delaunay numTriangles: 2\n"
            " 0: (0, 0)->none (1, 0)->1 (1, 1)->none \n"
            " 1: (0, 0)->none (1, 1)->none (0, 1)->0 \n");
  testing::internal::CaptureStdout();
  d.Print();
  // Print writes the same text as operator<< followed by one more newline.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), printed(d) + "\n");
  // An index past the last triangle gives null. GetIndex gives 0 for a triangle it does not hold,
  // the same answer as for triangle 0.
  EXPECT_EQ(d.GetTriangle(2), nullptr);
  EXPECT_EQ(d.GetIndex(d.GetTriangle(1)), 1u);
  DTriangle stranger(&c[0], &c[1], &c[2], 99);
  EXPECT_EQ(d.GetIndex(&stranger), 0u);
}

TEST(DelaunaySeed, DiagonalFollowsCircle) {
  // p3 inside the circle through p0, p1, p2: diagonal p1-p3.
  Point2d in[4] = {{0, 0}, {4, 0}, {4, 4}, {1, 2}};
  Delaunay d1(&in[0], &in[1], &in[2], &in[3]);
  // With p3 inside the circle through the first three points, the diagonal runs p1-p3.
  EXPECT_EQ(printed(d1),
            "Delaunay numTriangles: 2\n"
            " 0: (0, 0)->1 (4, 0)->none (1, 2)->none \n"
            " 1: (1, 2)->none (4, 0)->none (4, 4)->0 \n");
  Point2d out[4] = {{0, 0}, {4, 0}, {4, 4}, {-3, 6}};
  Delaunay d2(&out[0], &out[1], &out[2], &out[3]);
  // With p3 outside that circle, the split falls back to the diagonal p0-p2.
  EXPECT_EQ(printed(d2),
            "Delaunay numTriangles: 2\n"
            " 0: (0, 0)->none (4, 0)->1 (4, 4)->none \n"
            " 1: (0, 0)->none (4, 4)->none (-3, 6)->0 \n");
}

struct Seeded {
  // The corners leave a margin of one unit around the sites in [0, 10] that the tests insert.
  Point2d c[4] = {{-1, -1}, {11, -1}, {11, 11}, {-1, 11}};
  Delaunay d{&c[0], &c[1], &c[2], &c[3]};
};

TEST(DelaunayInsert, OneSiteJoinsAllFourCorners) {
  Seeded s;
  Point2d p{4, 3};
  s.d.InsertSite(&p);
  // An interior site splits both seed triangles into four. Each of them touches the site and keeps
  // its own index, 0 to 3.
  ASSERT_EQ(s.d.NumTriangles(), 4u);
  for (unsigned long i = 0; i < 4; ++i) {
    const DTriangle* t = s.d.GetTriangle(i);
    EXPECT_TRUE(t->vertices[0] == &p || t->vertices[1] == &p || t->vertices[2] == &p);
    EXPECT_EQ(t->index, i);
  }
  EXPECT_EQ(delaunaytest::checkTriangulation(s.d), "");
}

struct RefusedCase {
  const char* name;
  Point2d site;
  const char* message;
};

const double kInf = std::numeric_limits<double>::infinity();
const double kNan = std::numeric_limits<double>::quiet_NaN();
// Duplicates are caught within the equality tolerance of the earlier site. Sites outside the seed,
// including NaN and infinity, cannot be located and are printed in the message.
const RefusedCase kRefused[] = {
    {"Corner", {-1, -1}, "Duplicate point\n"},
    {"NearEarlierSite", {4 + 5e-7, 3}, "Duplicate point\n"},
    {"Outside", {12, 5}, "InsertSite:: Could not find (12, 5)\n"},
    {"FarOutside", {-1e9, 1e9}, "InsertSite:: Could not find (-1e+09, 1e+09)\n"},
    {"NaN", {kNan, 5}, "InsertSite:: Could not find (nan, 5)\n"},
    {"Infinite", {5, kInf}, "InsertSite:: Could not find (5, inf)\n"},
};

TEST(DelaunayInsert, RefusedSitesChangeNothing) {
  for (const RefusedCase& c : kRefused) {
    SCOPED_TRACE(c.name);
    Seeded s;
    Point2d first{4, 3}, again = c.site, later{7, 8};
    s.d.InsertSite(&first);
    const std::string before = printed(s.d);
    testing::internal::CaptureStderr();
    s.d.InsertSite(&again);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
    // A refused site leaves the printout unchanged, and a later good site still gives 2 + 2 + 2 =
    // 6 triangles.
    EXPECT_EQ(printed(s.d), before);
    // Still usable afterwards.
    testing::internal::CaptureStderr();
    s.d.InsertSite(&later);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(s.d.NumTriangles(), 6u);
    EXPECT_EQ(delaunaytest::checkTriangulation(s.d), "");
  }
}

TEST(DelaunayInsert, SiteOnOuterBoundarySplitsOneTriangle) {
  Seeded s;
  Point2d p{5, -1}, q{-1, 4}, r{5, 5};
  testing::internal::CaptureStderr();
  s.d.InsertSite(&p);
  s.d.InsertSite(&q);
  s.d.InsertSite(&r);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  // A site on the outer boundary splits only the triangle that edge belongs to, while (5, 5) lies
  // on the seed diagonal and splits two.
  EXPECT_EQ(s.d.NumTriangles(), 6u);  // +1, +1, +2
  EXPECT_EQ(delaunaytest::checkTriangulation(s.d), "");
  unsigned long hull = 0;
  for (unsigned long i = 0; i < s.d.NumTriangles(); ++i) {
    for (const DTriangle* n : s.d.GetTriangle(i)->neighbors) hull += n == nullptr;
  }
  // The hull is the four corners plus the two boundary sites, six edges in all, so six neighbour
  // slots are null.
  EXPECT_EQ(hull, 6u);
}

TEST(DelaunayInsert, Split2OnBoundaryAndOffEdge) {
  Seeded s;
  Point2d p{11, 3};
  DTriangle* t = s.d.Locate(p);
  ASSERT_NE(t, nullptr);
  // (11, 3) lies on the right boundary, so Split2 turns one triangle into two.
  s.d.Split2(t, &p);
  EXPECT_EQ(s.d.NumTriangles(), 3u);
  Point2d inside{2, 8};
  s.d.Split2(s.d.Locate(inside), &inside);  // on no edge: nothing to do
  EXPECT_EQ(s.d.NumTriangles(), 3u);
  // A null triangle is passed on purpose and changes nothing.
  s.d.Split2(nullptr, &inside);
  EXPECT_EQ(delaunaytest::checkTriangulation(s.d), "");
}

TEST(DelaunayInsert, SiteAHairOffAnInteriorEdge) {
  // The seed diagonal runs from (0, 0) to (10, 10); the site lies one unit in the last place above
  // it, which the plain distance formula puts above 2^-52.
  Point2d c[4] = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
  Delaunay d(&c[0], &c[1], &c[2], &c[3]);
  Point2d p{3.3, std::nextafter(3.3, 4.0)};
  testing::internal::CaptureStderr();
  d.InsertSite(&p);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  ASSERT_EQ(d.NumTriangles(), 4u);
  for (unsigned long i = 0; i < 4; ++i) {
    const DTriangle* t = d.GetTriangle(i);
    const Point2d &a = *t->vertices[0], &b = *t->vertices[1], &e = *t->vertices[2];
    // Twice each triangle's signed area must exceed 1, so no triangle came out flat or clockwise.
    EXPECT_GT((b.x - a.x) * (e.y - a.y) - (b.y - a.y) * (e.x - a.x), 1.0) << *t;
  }
  EXPECT_EQ(delaunaytest::checkTriangulation(d), "");
}

TEST(DelaunayInsert, ExactlyOnEdgeBeyondTheDistanceTolerance) {
  // p is the exact midpoint of the seed diagonal p0-p2, yet the distance formula of IsOnEdge
  // rounds to more than 2^-52: taken for a point inside one triangle, it would make a flat one.
  Point2d c[4] = {{2.1807337792308719, 2.192684857952294},
                  {6, 2},
                  {4.519302481424436, 13.502233286454718},
                  {1, 13}};
  Point2d p{3.3500181303276539, 7.847459072203506};
  // These asserts set up the case the test relies on: exact arithmetic puts p on p0-p2 while the
  // distance tolerance says it is not on the edge.
  ASSERT_EQ(math::orientationSign(c[0], c[2], p), 0);
  ASSERT_FALSE(math::IsOnEdge(p, c[0], c[2]));
  Delaunay d(&c[0], &c[1], &c[2], &c[3]);
  ASSERT_EQ(d.GetTriangle(0)->vertices[2], &c[2]);  // the diagonal is p0-p2
  testing::internal::CaptureStderr();
  d.InsertSite(&p);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  ASSERT_EQ(d.NumTriangles(), 4u);
  for (unsigned long i = 0; i < 4; ++i) {
    const DTriangle* t = d.GetTriangle(i);
    // All four triangles must touch p, which means p was inserted on the edge and split both sides
    // of the diagonal.
    EXPECT_TRUE(t->vertices[0] == &p || t->vertices[1] == &p || t->vertices[2] == &p) << *t;
  }
  EXPECT_EQ(delaunaytest::checkTriangulation(d), "");
  EXPECT_EQ(delaunaytest::validationMessages(d), "");
}

TEST(DelaunayLocate, WalkAndScan) {
  Seeded s;
  std::vector<Point2d> sites;
  // Thirty sites run down a line from (0, 10), so locating has to cross many thin triangles.
  for (int i = 0; i < 30; ++i) sites.push_back({0.3 * i, 10 - 0.3 * i * 0.9});
  for (Point2d& p : sites) s.d.InsertSite(&p);
  for (const Point2d& q : {Point2d{0.5, 0.5}, Point2d{9.9, 9.9}, Point2d{5, 5}}) {
    DTriangle* t = s.d.Locate(q);
    ASSERT_NE(t, nullptr);
    EXPECT_TRUE(t->Inside(q));
    DTriangle* u = s.d.LocateSimple(q);
    ASSERT_NE(u, nullptr);
    EXPECT_TRUE(u->Inside(q));
  }
  // Both locators give null for a point outside the seed square.
  EXPECT_EQ(s.d.Locate({20, 20}), nullptr);
  EXPECT_EQ(s.d.LocateSimple({20, 20}), nullptr);
}

}  // namespace
