// Natural-neighbour evaluation on the alignment driver's workload: sites are the pixel positions of
// a 1024 x 1024 plane moved by a smooth warp, queries are the pixel grid in raster order. Reports
// evaluations per second per thread of math::SIFunc for 1 to 8 threads (each thread evaluates a
// whole plane with its own values, as the parallel resampling does), beside CGAL's Sibson
// natural-neighbour coordinates on the same sites (plus the same four corners) and queries.
//
//   scatteredinterpolant_bench [--benchmark_filter=...]   NN_BENCH_SIZE=N for an N x N plane
#define CGAL_NDEBUG 1
#define CGAL_DISABLE_GMP 1
#define CGAL_NO_GMP 1

#include <CGAL/Delaunay_triangulation_2.h>
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Triangulation_vertex_base_with_info_2.h>
#include <CGAL/natural_neighbor_coordinates_2.h>
#include <benchmark/benchmark.h>
#include <omp.h>

#include <time.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "nn.h"
#include "scatteredInterpolant.h"

namespace {

struct Workload {
  int size = 0;
  math::MatrixD x, y, v, xq, yq;
  std::unique_ptr<math::SIFunc> f;
};

Workload& workload() {
  static Workload w = [] {
    Workload w;
    const char* env = std::getenv("NN_BENCH_SIZE");
    w.size = env ? std::atoi(env) : 1024;
    const int n = w.size;
    w.x.resize(1, n * n);
    w.y.resize(1, n * n);
    w.v.resize(1, n * n);
    w.xq.resize(1, n * n);
    w.yq.resize(1, n * n);
    const double twoPi = 2 * M_PI;
    for (int r = 0; r < n; ++r)
      for (int c = 0; c < n; ++c) {
        const int i = r * n + c;
        // A smooth misregistration of a few pixels, as between two colour channels.
        w.x(i) = r + 1.5 * std::sin(twoPi * c / n) + 0.002 * (c - n / 2.0);
        w.y(i) = c + 1.2 * std::cos(twoPi * r / n) - 0.003 * (r - n / 2.0);
        w.v(i) = std::sin(r / 17.0) * std::cos(c / 23.0) * 1000;
        w.xq(i) = r;
        w.yq(i) = c;
      }
    const auto t0 = std::chrono::steady_clock::now();
    w.f = std::make_unique<math::SIFunc>(math::scatteredInterpolant(w.x, w.y, w.v, "natural", "linear"));
    const auto t1 = std::chrono::steady_clock::now();
    std::printf("triangulation of %d sites built in %.2f s\n", n * n,
                std::chrono::duration<double>(t1 - t0).count());
    return w;
  }();
  return w;
}

double threadCpuSeconds() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec);
}

// Each of the given number of threads evaluates the whole grid once with its own values.
void BM_SIFuncPlanePerThread(benchmark::State& state) {
  Workload& w = workload();
  const int threads = static_cast<int>(state.range(0));
  std::vector<math::MatrixD> values(static_cast<size_t>(threads));
  for (int t = 0; t < threads; ++t) values[static_cast<size_t>(t)] = w.v * (1.0 + t);
  double checksum = 0;
  double cpuSeconds = 0;  // summed over the threads: stays meaningful on a loaded machine
  for (auto _ : state) {
#pragma omp parallel for num_threads(threads) schedule(static, 1) reduction(+ : checksum, cpuSeconds)
    for (int t = 0; t < threads; ++t) {
      const double c0 = threadCpuSeconds();
      math::VectorD r = (*w.f)(w.xq, w.yq, values[static_cast<size_t>(t)]);
      cpuSeconds += threadCpuSeconds() - c0;
      checksum += r.sum();
    }
  }
  benchmark::DoNotOptimize(checksum);
  const double evals = static_cast<double>(w.xq.size()) * threads * static_cast<double>(state.iterations());
  state.counters["evals/s/thread"] =
      benchmark::Counter(evals / threads, benchmark::Counter::kIsRate);
  state.counters["evals/cpu_s"] = evals / cpuSeconds;
}
BENCHMARK(BM_SIFuncPlanePerThread)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// Queries in a 16-pixel frame around the plane: the band outside the samples' bounds and beyond the
// corner rectangle, where values come from the hull extrapolation.
void BM_SIFuncOutsideFrame(benchmark::State& state) {
  Workload& w = workload();
  const int n = w.size;
  std::vector<double> qx, qy;
  for (int r = -16; r < n + 16; ++r)
    for (int c = -16; c < n + 16; ++c)
      if (r < 0 || c < 0 || r >= n || c >= n) {
        qx.push_back(r);
        qy.push_back(c);
      }
  const math::MatrixD xq = Eigen::Map<math::MatrixD>(qx.data(), 1, static_cast<Eigen::Index>(qx.size()));
  const math::MatrixD yq = Eigen::Map<math::MatrixD>(qy.data(), 1, static_cast<Eigen::Index>(qy.size()));
  double checksum = 0;
  for (auto _ : state) checksum += (*w.f)(xq, yq).sum();
  benchmark::DoNotOptimize(checksum);
  state.counters["evals/s/thread"] = benchmark::Counter(
      static_cast<double>(xq.size()) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SIFuncOutsideFrame)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

typedef CGAL::Exact_predicates_inexact_constructions_kernel K;
typedef CGAL::Triangulation_vertex_base_with_info_2<double, K> Vb;
typedef CGAL::Triangulation_data_structure_2<Vb> Tds;
typedef CGAL::Delaunay_triangulation_2<K, Tds> DT;
typedef std::pair<DT::Vertex_handle, K::FT> Coord;

// CGAL's Sibson coordinates and the weighted sum of the values, queries in raster order, each
// located from the face of the previous query.
void BM_CgalSibsonPlane(benchmark::State& state) {
  Workload& w = workload();
  static DT dt = [&] {
    const double xmin = w.x.minCoeff() - 1, xmax = w.x.maxCoeff() + 1;
    const double ymin = w.y.minCoeff() - 1, ymax = w.y.maxCoeff() + 1;
    std::vector<std::pair<K::Point_2, double>> pts = {
        {K::Point_2(xmin, ymin), 0.0}, {K::Point_2(xmax, ymin), 0.0}, {K::Point_2(xmax, ymax), 0.0},
        {K::Point_2(xmin, ymax), 0.0}};
    for (Eigen::Index i = 0; i < w.x.size(); ++i) pts.push_back({K::Point_2(w.x(i), w.y(i)), w.v(i)});
    DT t;
    t.insert(pts.begin(), pts.end());
    return t;
  }();
  double checksum = 0;
  long failed = 0;
  std::vector<Coord> coords;
  for (auto _ : state) {
    DT::Face_handle hint;
    for (Eigen::Index i = 0; i < w.xq.size(); ++i) {
      const K::Point_2 p(w.xq(i), w.yq(i));
      hint = dt.locate(p, hint);
      coords.clear();
      auto r = CGAL::natural_neighbor_coordinates_2(dt, p, std::back_inserter(coords), CGAL::Identity<Coord>(), hint);
      if (!r.third) {
        ++failed;
        continue;
      }
      double s = 0;
      for (const Coord& c : coords) s += c.second * c.first->info();
      checksum += s / r.second;
    }
  }
  benchmark::DoNotOptimize(checksum);
  state.counters["evals/s/thread"] =
      benchmark::Counter(static_cast<double>(w.xq.size()) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
  state.counters["no_value"] = static_cast<double>(failed);
}
BENCHMARK(BM_CgalSibsonPlane)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
