// Insertion speed and memory of math::Delaunay beside CGAL's Delaunay_triangulation_2 on the same
// points in the same run. CGAL appears here only, as the yardstick.
//
// Layouts: uniform random sites (400, 10000), and the alignment driver's 1024 x 1024 pixel grid
// moved by a smooth warp of a few pixels, inserted row by row (1,048,576 sites).
// BM_Compare times the natural-neighbour library's delaunay_build and delaunay_build_within beside
// CGAL on the inputs where an insertion order of the caller's can hurt: 200,000 uniform sites in
// random order, 50,000 sites on four collinear runs given in turn (one site of each run, then the
// next of each), and 1,000,000 sites in near-duplicate pairs 1e-7 to 1e-5 apart, shuffled. After
// the runs a table gives each build's time over CGAL's: processor time of the thread (every build
// here runs in one thread), so that other work on the machine does not count; the fastest
// iteration counts.
// Counters: bytes_peak is the largest growth of live heap bytes during the build (counted through
// the global allocation functions of this program; delaunay_build's own arrays come from calloc
// and are not counted), triangles the final count. BM_NnBuild is the natural-neighbour library's
// build of the same sites: the insertion (in an order of its own) plus the derived topology.
#define NDEBUG
#define CGAL_NDEBUG
// Header-only exact fallback (Boost.Multiprecision) instead of linking GMP.
#define CGAL_DISABLE_GMP 1

#include <benchmark/benchmark.h>

#include <CGAL/Delaunay_triangulation_2.h>
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <map>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "delaunay.h"
#include "nn.h"

namespace {

std::atomic<long long> liveBytes{0};
std::atomic<long long> peakBytes{0};

void noteAlloc(size_t n) {
  const long long now = liveBytes += static_cast<long long>(n);
  long long peak = peakBytes.load();
  while (now > peak && !peakBytes.compare_exchange_weak(peak, now)) {
  }
}

// A size header in front of each block lets delete subtract what new added.
constexpr size_t kHeader = alignof(std::max_align_t);

void* countedAlloc(size_t n) {
  void* raw = std::malloc(n + kHeader);
  if (!raw) throw std::bad_alloc();
  *static_cast<size_t*>(raw) = n;
  noteAlloc(n);
  return static_cast<char*>(raw) + kHeader;
}

void countedFree(void* p) {
  if (!p) return;
  void* raw = static_cast<char*>(p) - kHeader;
  liveBytes -= static_cast<long long>(*static_cast<size_t*>(raw));
  std::free(raw);
}

}  // namespace

void* operator new(size_t n) { return countedAlloc(n); }
void* operator new[](size_t n) { return countedAlloc(n); }
void operator delete(void* p) noexcept { countedFree(p); }
void operator delete[](void* p) noexcept { countedFree(p); }
void operator delete(void* p, size_t) noexcept { countedFree(p); }
void operator delete[](void* p, size_t) noexcept { countedFree(p); }

namespace {

using math::Point2d;

std::vector<Point2d> randomSites(size_t n) {
  std::mt19937_64 gen(12345);
  std::uniform_real_distribution<double> u(0.0, 1024.0);
  std::vector<Point2d> s(n);
  for (Point2d& p : s) p = {u(gen), u(gen)};
  return s;
}

// A 1024 x 1024 pixel grid under a smooth displacement of up to about 3 pixels, row by row.
std::vector<Point2d> warpedGrid() {
  std::vector<Point2d> s;
  s.reserve(1024 * 1024);
  const double k = 2 * M_PI / 1024;
  for (int r = 0; r < 1024; ++r) {
    for (int c = 0; c < 1024; ++c) {
      const double x = c, y = r;
      const double dx = 2.5 * std::sin(k * 0.7 * x + 0.3) * std::cos(k * 1.1 * y) + 0.001 * x;
      const double dy = 1.8 * std::cos(k * 0.9 * x) * std::sin(k * 0.6 * y + 1.0) - 0.002 * y;
      s.push_back({x + dx, y + dy});
    }
  }
  return s;
}

const std::vector<Point2d>& sites(int layout) {
  static const std::vector<Point2d> r400 = randomSites(400);
  static const std::vector<Point2d> r10k = randomSites(10000);
  static const std::vector<Point2d> grid = warpedGrid();
  return layout == 0 ? r400 : layout == 1 ? r10k : grid;
}

const char* layoutName(int layout) {
  return layout == 0 ? "random400" : layout == 1 ? "random10000" : "warpedGrid1024x1024";
}

void BM_Delaunay(benchmark::State& state) {
  const int layout = static_cast<int>(state.range(0));
  std::vector<Point2d> pts = sites(layout);
  double xmin = 1e300, xmax = -1e300, ymin = 1e300, ymax = -1e300;
  for (const Point2d& p : pts) {
    xmin = std::min(xmin, p.x), xmax = std::max(xmax, p.x);
    ymin = std::min(ymin, p.y), ymax = std::max(ymax, p.y);
  }
  Point2d corners[4] = {{xmin - 1, ymin - 1}, {xmax + 1, ymin - 1}, {xmax + 1, ymax + 1},
                        {xmin - 1, ymax + 1}};
  long long peak = 0;
  unsigned long triangles = 0;
  for (auto _ : state) {
    const long long before = liveBytes.load();
    peakBytes = before;
    {
      math::Delaunay d(&corners[0], &corners[1], &corners[2], &corners[3]);
      for (Point2d& p : pts) d.InsertSite(&p);
      triangles = d.NumTriangles();
      benchmark::DoNotOptimize(triangles);
    }
    peak = peakBytes.load() - before;
  }
  state.SetLabel(layoutName(layout));
  state.counters["triangles"] = static_cast<double>(triangles);
  state.counters["bytes_peak"] = static_cast<double>(peak);
  state.counters["sites_per_s"] =
      benchmark::Counter(static_cast<double>(pts.size()), benchmark::Counter::kIsIterationInvariantRate);
}

// The natural-neighbour library's build on the same sites: math::Delaunay fed in its own order
// (InsertSites), plus the derived topology (circles, neighbour ids, per-point triangle lists).
void BM_NnBuild(benchmark::State& state) {
  const int layout = static_cast<int>(state.range(0));
  const std::vector<Point2d>& s = sites(layout);
  std::vector<point> pts(s.size());
  for (size_t i = 0; i < s.size(); ++i) pts[i] = point{s[i].x, s[i].y, 0.0};
  long long peak = 0;
  long triangles = 0;
  for (auto _ : state) {
    const long long before = liveBytes.load();
    peakBytes = before;
    delaunay* d = delaunay_build(static_cast<long>(pts.size()), pts.data(), 0, nullptr, 0, nullptr);
    triangles = d->ntriangles;
    benchmark::DoNotOptimize(triangles);
    delaunay_destroy(d);
    peak = peakBytes.load() - before;
  }
  state.SetLabel(std::string(layoutName(layout)) + " (delaunay_build)");
  state.counters["triangles"] = static_cast<double>(triangles);
  state.counters["bytes_peak"] = static_cast<double>(peak);
  state.counters["sites_per_s"] =
      benchmark::Counter(static_cast<double>(pts.size()), benchmark::Counter::kIsIterationInvariantRate);
}

using K = CGAL::Exact_predicates_inexact_constructions_kernel;
using DT = CGAL::Delaunay_triangulation_2<K>;

// One site at a time in the same order, each located from the previous site's face: the same
// work as the kernel above. state.range(1) = 1 inserts the whole range at once instead (CGAL then
// sorts spatially first), for reference.
void BM_CGAL(benchmark::State& state) {
  const int layout = static_cast<int>(state.range(0));
  const bool range = state.range(1) == 1;
  const std::vector<Point2d>& pts = sites(layout);
  std::vector<K::Point_2> cp;
  cp.reserve(pts.size());
  for (const Point2d& p : pts) cp.emplace_back(p.x, p.y);
  long long peak = 0;
  size_t faces = 0;
  for (auto _ : state) {
    const long long before = liveBytes.load();
    peakBytes = before;
    {
      DT t;
      if (range) {
        t.insert(cp.begin(), cp.end());
      } else {
        DT::Face_handle hint;
        for (const K::Point_2& p : cp) hint = t.insert(p, hint)->face();
      }
      faces = t.number_of_faces();
      benchmark::DoNotOptimize(faces);
    }
    peak = peakBytes.load() - before;
  }
  state.SetLabel(std::string(layoutName(layout)) + (range ? " (range insert)" : ""));
  state.counters["triangles"] = static_cast<double>(faces);
  state.counters["bytes_peak"] = static_cast<double>(peak);
  state.counters["sites_per_s"] =
      benchmark::Counter(static_cast<double>(pts.size()), benchmark::Counter::kIsIterationInvariantRate);
}

// Order-sensitive inputs, each build beside CGAL's.

// 200,000 uniform sites, in the random order they were drawn in.
std::vector<point> uniformSet() {
  std::mt19937_64 gen(2029);
  std::uniform_real_distribution<double> u(0.0, 1024.0);
  std::vector<point> s(200000);
  for (point& p : s) p = {u(gen), u(gen), 0.0};
  return s;
}

// 50,000 sites on four runs, given in turn: one site of each run, then the next of each. Two runs
// are exactly collinear (a row and a column: exact arithmetic decides), two are slanted lines
// whose rounded coordinates are collinear only within rounding.
std::vector<point> collinearSet() {
  const int per = 12500;
  std::vector<point> s;
  s.reserve(4 * per);
  for (int i = 0; i < per; ++i) {
    const double t = 1024.0 * i / per;
    s.push_back({t, 200.0, 0.0});
    s.push_back({t, 0.37 * t + 350.0, 0.0});
    s.push_back({t, 900.0 - 0.61 * t, 0.0});
    s.push_back({600.0, t, 0.0});
  }
  return s;
}

// 500,000 uniform sites, each with a twin 1e-7 to 1e-5 away (log-uniform, any direction; those
// within 1e-6 are duplicates to the triangulation), the million shuffled.
std::vector<point> nearDuplicateSet() {
  std::mt19937_64 gen(31);
  std::uniform_real_distribution<double> u(0.0, 1024.0);
  std::uniform_real_distribution<double> e(-7.0, -5.0);
  std::uniform_real_distribution<double> a(0.0, 2 * M_PI);
  std::vector<point> s;
  s.reserve(1000000);
  for (int i = 0; i < 500000; ++i) {
    const point p{u(gen), u(gen), 0.0};
    const double d = std::pow(10.0, e(gen)), phi = a(gen);
    s.push_back(p);
    s.push_back({p.x + d * std::cos(phi), p.y + d * std::sin(phi), 0.0});
  }
  std::shuffle(s.begin(), s.end(), gen);
  return s;
}

const char* kSetNames[] = {"uniform 200000, random order", "4 collinear runs 50000, interleaved",
                           "near-duplicate pairs 1000000"};
const char* kBuildNames[] = {"delaunay_build", "delaunay_build_within", "CGAL",
                             "Delaunay::InsertSites"};

const std::vector<point>& compareSet(int set) {
  static const std::vector<point> sets[] = {uniformSet(), collinearSet(), nearDuplicateSet()};
  return sets[set];
}

// Fastest iteration in seconds of the thread's processor time, by set and build.
std::map<std::pair<int, int>, double> fastest;

double threadSeconds() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// state.range(0): the set; state.range(1): 0 delaunay_build, 1 delaunay_build_within over the
// sites' own bounds, 2 CGAL's range insertion (which sorts spatially first, as both builds do; one
// site at a time in the given order, as BM_CGAL does, CGAL takes minutes on these sets), 3 the
// triangulation alone that both builds start from (math::Delaunay::InsertSites, without the
// record the builds derive from it). Refused duplicates are reported on standard error by
// delaunay_build: run with 2>/dev/null.
void BM_Compare(benchmark::State& state) {
  const int set = static_cast<int>(state.range(0));
  const int build = static_cast<int>(state.range(1));
  std::vector<point> pts = compareSet(set);
  double b[4] = {1e300, -1e300, 1e300, -1e300};
  for (const point& p : pts) {
    b[0] = std::min(b[0], p.x), b[1] = std::max(b[1], p.x);
    b[2] = std::min(b[2], p.y), b[3] = std::max(b[3], p.y);
  }
  std::vector<K::Point_2> cp;
  if (build == 2) {
    cp.reserve(pts.size());
    for (const point& p : pts) cp.emplace_back(p.x, p.y);
  }
  double best = 1e300;
  double triangles = 0;
  for (auto _ : state) {
    const double t0 = threadSeconds();
    if (build < 2) {
      const long n = static_cast<long>(pts.size());
      delaunay* d = build == 0 ? delaunay_build(n, pts.data(), 0, nullptr, 0, nullptr)
                               : delaunay_build_within(n, pts.data(), b[0], b[1], b[2], b[3]);
      triangles = static_cast<double>(d->ntriangles);
      delaunay_destroy(d);
    } else if (build == 2) {
      DT t;
      t.insert(cp.begin(), cp.end());
      triangles = static_cast<double>(t.number_of_faces());
    } else {
      std::vector<Point2d> sites(pts.size() + 4);
      std::vector<Point2d*> given(pts.size());
      sites[0] = {b[0] - 1, b[2] - 1}, sites[1] = {b[1] + 1, b[2] - 1};
      sites[2] = {b[1] + 1, b[3] + 1}, sites[3] = {b[0] - 1, b[3] + 1};
      for (size_t i = 0; i < pts.size(); ++i) {
        sites[4 + i] = {pts[i].x, pts[i].y};
        given[i] = &sites[4 + i];
      }
      math::Delaunay d(&sites[0], &sites[1], &sites[2], &sites[3]);
      d.SetMessages(false);
      d.InsertSites(given.data(), given.size());
      triangles = static_cast<double>(d.NumTriangles());
    }
    best = std::min(best, threadSeconds() - t0);
  }
  fastest[{set, build}] = best;
  state.SetLabel(std::string(kSetNames[set]) + ", " + kBuildNames[build]);
  state.counters["triangles"] = triangles;
}

void compareArgs(benchmark::internal::Benchmark* b) {
  for (int set = 0; set < 3; ++set)
    for (int build = 0; build < 4; ++build) b->Args({set, build});
}

// Each build's fastest time over CGAL's, for the sets run.
void printRatios() {
  if (fastest.empty()) return;
  std::printf("\n%-36s %-22s %9s %8s\n", "set", "build", "cpu s", "/ CGAL");
  for (const auto& [key, seconds] : fastest) {
    std::printf("%-36s %-22s %9.3f", kSetNames[key.first], kBuildNames[key.second], seconds);
    const auto c = fastest.find({key.first, 2});
    if (c == fastest.end())
      std::printf(" %8s\n", "-");
    else
      std::printf(" %8.2f\n", seconds / c->second);
  }
}

BENCHMARK(BM_Delaunay)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CGAL)->Args({0, 0})->Args({1, 0})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Delaunay)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_NnBuild)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NnBuild)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_CGAL)->Args({2, 0})->Args({2, 1})->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Compare)->Apply(compareArgs)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

// delaunay_bench [google benchmark options]; --benchmark_filter=BM_Compare runs only the
// comparison and its table.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  printRatios();
  return 0;
}
