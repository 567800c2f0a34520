// The quad-edge algebra, its operators and the quad-edge Delaunay kernel, the latter checked
// against the triangle-based kernel (both must give the unique Delaunay triangulation).
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <sstream>

#include "delaunay_check.h"
#include "quadedge.h"

namespace {

using math::Edge;
using math::Point2d;
using math::QEDelaunay;
using math::QuadEdge;

TEST(QuadEdge, FreshEdgeAlgebra) {
  QuadEdge q;
  Edge* e = q.edges;
  EXPECT_EQ(e[0].Onext(), &e[0]);
  EXPECT_EQ(e[1].Onext(), &e[3]);
  EXPECT_EQ(e[1].Sym(), &e[3]);
  EXPECT_EQ(e[3].Rot(), &e[0]);
  EXPECT_EQ(e[0].invRot(), &e[3]);
  for (int r = 0; r < 4; ++r) {
    SCOPED_TRACE(r);
    EXPECT_EQ(e[r].rotation, r);
    EXPECT_EQ(e[r].Rot()->Rot(), e[r].Sym());
    EXPECT_EQ(e[r].Rot()->invRot(), &e[r]);
    EXPECT_EQ(e[r].Sym()->Sym(), &e[r]);
    EXPECT_EQ(e[r].QEdge(), &q);
    EXPECT_EQ(e[r].Org(), nullptr);
    EXPECT_TRUE(std::isnan(e[r].Dest2d()->x));
  }
  // An isolated edge is its own left and right face cycle.
  EXPECT_EQ(e[0].Lnext(), e[0].Sym());
  EXPECT_EQ(e[0].Oprev(), &e[0]);
}

TEST(QuadEdge, SpliceAndConnectMakeATriangle) {
  math::gQEdgeID = 0;
  Point2d a{0, 0}, b{1, 0}, c{0, 1};
  std::unique_ptr<QuadEdge> qa(math::MakeEdge()), qb(math::MakeEdge());
  EXPECT_EQ(qa->id, 1);
  EXPECT_EQ(qb->id, 2);
  Edge* ea = qa->edges;
  Edge* eb = qb->edges;
  ea->EndPoints(&a, &b);
  eb->EndPoints(&b, &c);
  math::Splice(ea->Sym(), eb);
  EXPECT_EQ(ea->Sym()->Onext(), eb);
  Edge* ec = math::Connect(eb, ea);
  std::unique_ptr<QuadEdge> qc(ec->QEdge());
  EXPECT_EQ(ec->QEdgeId(), 3);
  EXPECT_EQ(ec->Org(), &c);
  EXPECT_EQ(ec->Dest(), &a);
  EXPECT_EQ(ea->Lnext(), eb);
  EXPECT_EQ(eb->Lnext(), ec);
  EXPECT_EQ(ec->Lnext(), ea);
  EXPECT_EQ(ea->Lprev(), ec);
  EXPECT_EQ(ea->Rprev(), eb);  // around the outer face
  EXPECT_TRUE(math::LeftOf({0.2, 0.2}, ea));
  EXPECT_TRUE(math::RightOf({0.2, -0.2}, ea));
}

TEST(QuadEdge, SpliceIsItsOwnInverse) {
  QuadEdge p, q;
  math::Splice(&p.edges[0], &q.edges[0]);
  EXPECT_EQ(p.edges[0].Onext(), &q.edges[0]);
  EXPECT_EQ(q.edges[0].Onext(), &p.edges[0]);
  math::Splice(&p.edges[0], &q.edges[0]);
  EXPECT_EQ(p.edges[0].Onext(), &p.edges[0]);
  EXPECT_EQ(q.edges[0].Onext(), &q.edges[0]);
  EXPECT_EQ(p.edges[1].Onext(), &p.edges[3]);
}

TEST(QuadEdge, Predicates) {
  const Point2d a{0, 0}, b{4, 0}, c{0, 4};
  EXPECT_EQ(math::TriArea(a, b, c), 16.0);
  EXPECT_TRUE(math::Ccw(a, b, c));
  EXPECT_FALSE(math::Ccw(a, c, b));
  EXPECT_TRUE(math::InCircle(a, b, c, {1, 1}));
  EXPECT_FALSE(math::InCircle(a, b, c, {4, 4}));  // cocircular
  QuadEdge q;
  Point2d o{0, 0}, d{10, 0};
  q.edges[0].EndPoints(&o, &d);
  // On the edge means exactly on the closed segment: no distance tolerance either side.
  EXPECT_TRUE(math::OnEdge({5, 0}, &q.edges[0]));
  EXPECT_TRUE(math::OnEdge({10, 0}, &q.edges[0]));
  EXPECT_FALSE(math::OnEdge({5, 5e-7}, &q.edges[0]));
  EXPECT_FALSE(math::IsOnEdge({5, 5e-7}, o, d));
  EXPECT_FALSE(math::OnEdge({5, 2e-6}, &q.edges[0]));
  EXPECT_FALSE(math::OnEdge({10 + 5e-7, 0}, &q.edges[0]));
  EXPECT_FALSE(math::OnEdge({11, 0}, &q.edges[0]));
  EXPECT_FALSE(math::OnEdge({5, std::nan("")}, &q.edges[0]));
  Point2d s0{0, 0}, s1{3, 1};
  QuadEdge slant;
  slant.edges[0].EndPoints(&s0, &s1);
  EXPECT_TRUE(math::OnEdge({1.5, 0.5}, &slant.edges[0]));   // exactly on it
  EXPECT_FALSE(math::OnEdge({0.3, 0.1}, &slant.edges[0]));  // 0.1 is not a third of 0.3 in doubles
}

TEST(QuadEdge, Printers) {
  math::gQEdgeID = 0;
  Point2d a{0, 0}, b{1, 2};
  std::unique_ptr<QuadEdge> q(math::MakeEdge());
  q->edges[0].EndPoints(&a, &b);
  std::ostringstream os;
  os << *q;
  EXPECT_EQ(os.str(),
            "\n 0:   (id: 1) (0, 0)->(1, 2) next(id: 1 (0, 0))"
            "\n 2:   (id: 1) (1, 2)->(0, 0) next(id: 1 (1, 2))\n");
  std::ostringstream dual;
  dual << q->edges[1];
  EXPECT_EQ(dual.str(), "  (id: 1) (nan, nan)->(nan, nan) next(id: 1 (nan, nan))");
}

// The triangles of a quad-edge triangulation: every left face that is a counter-clockwise triangle.
std::set<std::array<long, 3>> faces(const QEDelaunay& d, const Point2d* base) {
  std::set<std::array<long, 3>> out;
  for (QuadEdge* q : d.Edges()) {
    for (int r : {0, 2}) {
      Edge* e = &q->edges[r];
      if (e->Lnext()->Lnext()->Lnext() != e) continue;
      if (!math::Ccw(*e->Org(), *e->Dest(), *e->Lnext()->Dest())) continue;
      std::array<long, 3> ids = {e->Org() - base, e->Dest() - base, e->Lnext()->Dest() - base};
      std::sort(ids.begin(), ids.end());
      out.insert(ids);
    }
  }
  return out;
}

TEST(QEDelaunay, SeedDiagonalAndPrinter) {
  Point2d sq[4] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  {
    QEDelaunay d(&sq[0], &sq[1], &sq[2], &sq[3]);
    EXPECT_EQ(d.NumEdges(), 5u);
    EXPECT_EQ(d.Edges().back()->id, 5);
    EXPECT_EQ(d.Edges().back()->edges[0].Org(), &sq[2]);  // cocircular: diagonal c-a
    EXPECT_EQ(d.Edges().back()->edges[0].Dest(), &sq[0]);
    std::ostringstream os;
    os << d;
    EXPECT_EQ(os.str(), "NumEdges: 5\nNULLNULLNULLNULLNULL");
  }
  EXPECT_EQ(math::gQEdgeID, 0);
  Point2d kite[4] = {{0, 0}, {4, 0}, {4, 4}, {1, 2}};  // b inside the circle through c, d, a
  QEDelaunay d(&kite[0], &kite[1], &kite[2], &kite[3]);
  EXPECT_EQ(d.Edges().back()->edges[0].Org(), &kite[3]);
  EXPECT_EQ(d.Edges().back()->edges[0].Dest(), &kite[1]);
}

TEST(QEDelaunay, SameTrianglesAsTriangleKernel) {
  const unsigned seed = delaunaytest::seedFor(31337);
  std::mt19937_64 gen(seed);
  std::uniform_real_distribution<double> u(0.0, 50.0);
  std::vector<Point2d> all = {{-1, -1}, {51, -1}, {51, 51}, {-1, 51}};
  for (int i = 0; i < 500; ++i) all.push_back({u(gen), u(gen)});
  QEDelaunay qe(&all[0], &all[1], &all[2], &all[3]);
  math::Delaunay tri(&all[0], &all[1], &all[2], &all[3]);
  testing::internal::CaptureStderr();
  for (size_t i = 4; i < all.size(); ++i) {
    qe.InsertSite(&all[i]);
    tri.InsertSite(&all[i]);
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(qe.NumEdges(), 5 + 3 * (all.size() - 4));
  const auto f = faces(qe, all.data());
  EXPECT_EQ(f.size(), tri.NumTriangles());
  EXPECT_TRUE(f == delaunaytest::triangleSet(tri, all));
  // Algebra identities on every edge of the result.
  for (QuadEdge* q : qe.Edges()) {
    for (Edge& e : q->edges) {
      ASSERT_EQ(e.Onext()->Oprev(), &e);
      ASSERT_EQ(e.Lnext()->Lprev(), &e);
      ASSERT_EQ(e.Dnext()->Dprev(), &e);
      ASSERT_EQ(e.Rnext()->Rprev(), &e);
      ASSERT_EQ(e.Rot()->Rot()->Rot()->Rot(), &e);
    }
  }
}

TEST(QEDelaunay, GridSitesOnEdges) {
  std::vector<Point2d> all = {{-1, -1}, {10, -1}, {10, 10}, {-1, 10}};
  for (int i = 0; i < 10; ++i) {
    for (int j = 0; j < 10; ++j) all.push_back({double(j), double(i)});
  }
  QEDelaunay qe(&all[0], &all[1], &all[2], &all[3]);
  testing::internal::CaptureStderr();
  for (size_t i = 4; i < all.size(); ++i) qe.InsertSite(&all[i]);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(qe.NumEdges(), 5 + 3 * (all.size() - 4));
  EXPECT_EQ(faces(qe, all.data()).size(), 2 + 2 * (all.size() - 4));
}

TEST(QEDelaunay, LatticeWithUlpNoise) {
  const unsigned seed = delaunaytest::seedFor(77);
  std::mt19937_64 gen(seed);
  std::vector<Point2d> all = {{-1, -1}, {10, -1}, {10, 10}, {-1, 10}};
  for (int i = 0; i < 20; ++i) {
    for (int j = 0; j < 20; ++j) {
      Point2d p{j * 0.45, i * 0.45};
      if (gen() % 2) p.x = std::nextafter(p.x, 100.0);
      if (gen() % 2) p.y = std::nextafter(p.y, -100.0);
      all.push_back(p);
    }
  }
  std::shuffle(all.begin() + 4, all.end(), gen);
  QEDelaunay qe(&all[0], &all[1], &all[2], &all[3]);
  testing::internal::CaptureStderr();
  for (size_t i = 4; i < all.size(); ++i) {
    qe.InsertSite(&all[i]);
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(qe.NumEdges(), 5 + 3 * (all.size() - 4));
  const auto f = faces(qe, all.data());
  EXPECT_EQ(f.size(), 2 + 2 * (all.size() - 4));
  // Every interior edge locally Delaunay (exactly).
  for (QuadEdge* q : qe.Edges()) {
    Edge* e = q->edges;
    if (e->Lnext()->Lnext()->Lnext() != e || e->Sym()->Lnext()->Lnext()->Lnext() != e->Sym()) continue;
    EXPECT_LE(math::inCircleSign(*e->Org(), *e->Dest(), *e->Lnext()->Dest(), *e->Sym()->Lnext()->Dest()), 0);
  }
}

// Sites a few 1e-6 apart, as a dense cluster of landmarks in micrometres gives: a site beside an
// edge but not on it must not split that edge, or the triangles around it turn clockwise.
TEST(QEDelaunay, CloseSitesKeepEveryTriangleCounterClockwise) {
  const unsigned seed = delaunaytest::seedFor(4242);
  std::mt19937_64 gen(seed);
  std::uniform_real_distribution<double> u(0.0, 4e-5);
  for (int trial = 0; trial < 20; ++trial) {
    SCOPED_TRACE(trial);
    std::vector<Point2d> all = {{-1e-5, -1e-5}, {5e-5, -1e-5}, {5e-5, 5e-5}, {-1e-5, 5e-5}};
    while (all.size() < 4 + 80) {
      const Point2d p{u(gen), u(gen)};
      bool apart = true;  // closer than 1e-6 counts as the same site
      for (const Point2d& q : all) apart = apart && !(p == q);
      if (apart) all.push_back(p);
    }
    QEDelaunay qe(&all[0], &all[1], &all[2], &all[3]);
    testing::internal::CaptureStderr();
    for (size_t i = 4; i < all.size(); ++i) qe.InsertSite(&all[i]);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    int clockwise = 0;
    for (QuadEdge* q : qe.Edges())
      for (int r : {0, 2}) {
        Edge* e = &q->edges[r];
        if (e->Lnext()->Lnext()->Lnext() != e) continue;
        if (math::orientationSign(*e->Org(), *e->Dest(), *e->Lnext()->Dest()) <= 0) ++clockwise;
      }
    EXPECT_EQ(clockwise, 0);
    EXPECT_EQ(faces(qe, all.data()).size(), 2 + 2 * (all.size() - 4));
  }
}

// A second site within 1e-6 of a vertex is skipped wherever the walk ends: also when the vertex is
// the corner of the located triangle opposite the edge the walk stopped at, or an apex beside an
// edge the site lies on. Twins 1e-7 to 9e-7 away in every direction reach all of these.
TEST(QEDelaunay, TwinsWithinToleranceAreSkipped) {
  const unsigned seed = delaunaytest::seedFor(1357);
  std::mt19937_64 gen(seed);
  std::uniform_real_distribution<double> u(0.0, 50.0), r(1e-7, 9e-7), a(0.0, 2 * M_PI);
  std::vector<Point2d> all = {{-1, -1}, {51, -1}, {51, 51}, {-1, 51}};
  const int n = 400;
  for (int i = 0; i < n; ++i) all.push_back({u(gen), u(gen)});
  for (int i = 0; i < n; ++i) {
    const double d = r(gen), phi = a(gen);
    all.push_back({all[4 + i].x + d * std::cos(phi), all[4 + i].y + d * std::sin(phi)});
  }
  // Sites on an integer lattice and twins on the lattice's edges, 5e-7 from a lattice vertex.
  for (int i = 0; i < 10; ++i) all.push_back({5.0 * i + 1, 25.0});
  for (int i = 0; i < 10; ++i) all.push_back({5.0 * i + 1 + 5e-7, 25.0});
  QEDelaunay qe(&all[0], &all[1], &all[2], &all[3]);
  testing::internal::CaptureStderr();
  for (size_t i = 4; i < all.size(); ++i) qe.InsertSite(&all[i]);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  const size_t kept = n + 10;
  EXPECT_EQ(qe.NumEdges(), 5 + 3 * kept);
  EXPECT_EQ(faces(qe, all.data()).size(), 2 + 2 * kept);
}

TEST(QEDelaunay, RefusedSites) {
  Point2d sq[4] = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
  QEDelaunay d(&sq[0], &sq[1], &sq[2], &sq[3]);
  Point2d inside{3, 4}, dup{3, 4 + 1e-7}, outside{20, 3}, boundary{10, 5}, nan{NAN, 1};
  d.InsertSite(&inside);
  ASSERT_EQ(d.NumEdges(), 8u);
  struct Case {
    Point2d* p;
    const char* message;
  } cases[] = {{&dup, ""},
               {&outside, "InsertSite:: Could not find (20, 3)\n"},
               {&boundary, "InsertSite:: Could not find (10, 5)\n"},
               {&nan, "InsertSite:: Could not find (nan, 1)\n"}};
  for (const Case& c : cases) {
    testing::internal::CaptureStderr();
    d.InsertSite(c.p);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
    EXPECT_EQ(d.NumEdges(), 8u);
  }
  EXPECT_EQ(d.Locate({-5, -5}), nullptr);
}

}  // namespace
