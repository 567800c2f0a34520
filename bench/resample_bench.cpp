// Alignment timings on 1024 x 1024 planes: the per-channel set-up (global fit, local correction
// and the resampling interpolant over every pixel) and the parallel resampling of a Z stack.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <omp.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "align_fit.h"
#include "align_grid.h"
#include "common.h"
#include "im_stream.h"
#include "resample.h"
#include "scatteredInterpolant.h"
#include "zq_img_io.h"
#include "zq_metadata.h"
#include "zq_stream.h"

namespace {

const int kSide = 1024;

// Landmarks of a 24 x 24 bead grid and their channel positions under a small rotation, scale,
// shift and a smooth non-affine part, as a calibration would find them.
void landmarks(int n, math::MatrixD& ref, math::MatrixD& warped) {
  const int g = 24;
  ref.resize(2, g * g);
  warped.resize(2, g * g);
  std::mt19937 gen(5);
  std::normal_distribution<double> jitter(0.0, 0.05);
  for (int a = 0; a < g; ++a)
    for (int b = 0; b < g; ++b) {
      const int k = a * g + b;
      const double r = 10.0 + (n - 20.0) * a / (g - 1) + jitter(gen);
      const double c = 10.0 + (n - 20.0) * b / (g - 1) + jitter(gen);
      ref(0, k) = r;
      ref(1, k) = c;
      warped(0, k) = 0.9995 * r + 0.0012 * c + 1.3 + 0.4 * std::sin(r / 180.0);
      warped(1, k) = -0.0011 * r + 1.0004 * c - 0.8 + 0.3 * std::cos(c / 150.0);
    }
}

// Silences standard output (the fit prints its "max global warp" line) while in scope.
class QuietStdout {
 public:
  QuietStdout() : saved_(dup(1)) {
    std::fflush(stdout);
    const int devnull = open("/dev/null", O_WRONLY);
    dup2(devnull, 1);
    close(devnull);
  }
  ~QuietStdout() {
    std::fflush(stdout);
    dup2(saved_, 1);
    close(saved_);
  }

 private:
  int saved_;
};

struct Stack {
  std::string dir, in, out;
  int nz = 0;
  ~Stack() {
    std::remove(in.c_str());
    std::remove(out.c_str());
    rmdir(dir.c_str());
  }
};

// A float stack of nz planes, one channel, with a smooth pattern plus noise.
std::unique_ptr<Stack> makeStack(int nz) {
  auto s = std::make_unique<Stack>();
  char tmpl[] = "/tmp/corvane_bench_XXXXXX";
  if (mkdtemp(tmpl) == nullptr) return nullptr;
  s->dir = tmpl;
  s->in = s->dir + "/in.zq";
  s->out = s->dir + "/out.zq";
  s->nz = nz;
  if (ZqImgCreate(11, s->in.c_str(), kSide, kSide, nz, 1, 1, 0.065, 0.065, 0.2, 2, 2, 1) != 0)
    return nullptr;
  std::vector<float> plane(static_cast<size_t>(kSide) * kSide);
  std::mt19937 gen(9);
  std::uniform_real_distribution<float> noise(0.0f, 50.0f);
  for (int z = 0; z < nz; ++z) {
    for (int r = 0; r < kSide; ++r)
      for (int c = 0; c < kSide; ++c)
        plane[static_cast<size_t>(r) * kSide + c] =
            1000.0f + 500.0f * std::sin(0.05f * r + z) * std::cos(0.04f * c) + noise(gen);
    ZqImgMoveToZWT(11, z, 0, 0);
    ZqImgWrite(11, plane.data());
  }
  ZqImgClose(11);
  return s;
}

// One channel's set-up: fit, local correction and the triangulation of the n*n corrected pixels.
void BM_ChannelSetup(benchmark::State& state) {
  math::MatrixD ref, warped, U;
  landmarks(kSide, ref, warped);
  initializeU(U, kSide);
  for (auto _ : state) {
    ChannelFit fit;
    {
      QuietStdout quiet;
      fit = fitChannel(ref, warped, U);
    }
    const math::SIFunc SIr = math::scatteredInterpolant(fit.X, fit.Y, fit.X, "natural", "linear",
                                                      math::SIExtension::HoldHull);
    benchmark::DoNotOptimize(SIr.numSamples());
  }
}

// resampleChannel over a stack of range(0) planes on range(1) threads: the tiled weights made and
// applied, the planes written on the writer's thread; the corrected positions fitted once.
void BM_ResampleChannel(benchmark::State& state) {
  const int nz = static_cast<int>(state.range(0));
  const int threads = static_cast<int>(state.range(1));
  auto stack = makeStack(nz);
  if (!stack) {
    state.SkipWithError("stack not written");
    return;
  }
  math::MatrixD ref, warped, U;
  landmarks(kSide, ref, warped);
  initializeU(U, kSide);
  ChannelFit fit;
  {
    QuietStdout quiet;
    fit = fitChannel(ref, warped, U);
  }

  // A stack that cannot be opened, created or completed would time nothing but its failure.
  ZqStream in;
  if (in.open(1, stack->in.c_str()) != 0) {
    state.SkipWithError("stack not opened");
    return;
  }
  ZqFileInfo info;
  readZqFile(in.number(), info);
  omp_set_num_threads(threads);
  for (auto _ : state) {
    ZqStream out;
    if (out.create(2, stack->out.c_str(), info) != 0) {
      state.SkipWithError("output not created");
      break;
    }
    AlignProgress progress(nullptr);
    {
      PlaneWriter writer(&progress);
      resampleChannel(out, in, 1, progress, 0, fit.X, fit.Y, info, writer);
      writer.drain();
    }
    if (out.close() != 0) {
      state.SkipWithError("output not completed");
      break;
    }
    benchmark::DoNotOptimize(progress.done);
  }
  in.close();
  omp_set_num_threads(omp_get_num_procs());
  state.counters["planes/s"] =
      benchmark::Counter(static_cast<double>(nz) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
}

// The evaluations alone, range(0) planes on range(1) threads, no file access: how far the
// natural-neighbour evaluation itself scales with the threads.
void BM_EvaluateOnly(benchmark::State& state) {
  const int nz = static_cast<int>(state.range(0));
  const int threads = static_cast<int>(state.range(1));
  math::MatrixD ref, warped, U;
  landmarks(kSide, ref, warped);
  initializeU(U, kSide);
  ChannelFit fit;
  {
    QuietStdout quiet;
    fit = fitChannel(ref, warped, U);
  }
  const math::SIFunc SIr = math::scatteredInterpolant(fit.X, fit.Y, fit.X, "natural", "linear",
                                                      math::SIExtension::HoldHull);
  const math::MatrixD xq = U.row(0).transpose(), yq = U.row(1).transpose();
  math::MatrixD V(kSide, kSide);
  for (Eigen::Index k = 0; k < V.size(); ++k) V.data()[k] = static_cast<double>(k % 977);
  for (auto _ : state) {
#pragma omp parallel for num_threads(threads) schedule(static, 1)
    for (int z = 0; z < nz; ++z) {
      const math::VectorD R = SIr(xq, yq, V);
      benchmark::DoNotOptimize(R.data());
    }
  }
  state.counters["planes/s"] =
      benchmark::Counter(static_cast<double>(nz) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(BM_EvaluateOnly)
    ->Args({4, 1})
    ->Args({4, 4})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();
BENCHMARK(BM_ChannelSetup)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_ResampleChannel)
    ->Args({4, 1})
    ->Args({4, 4})
    ->Args({8, 1})
    ->Args({8, 4})
    ->Args({8, 8})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

BENCHMARK_MAIN();
