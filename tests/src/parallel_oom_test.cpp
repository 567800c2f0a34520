// Allocation failures on a worker thread of the parallel regions (the interpolant's weights and
// evaluations, the alignment's plane resampling): the failure reaches the caller as std::bad_alloc
// after the region, whichever allocation of the worker failed (its set-up included), and no thread
// is left waiting on another. This executable replaces the global operator new to make the k-th
// allocation of OpenMP thread 1 fail.
#include <gtest/gtest.h>
#include <omp.h>

// GCC 12 pairs the replaced operator new below with the library's delete in inlined code and
// warns on every new/delete of the unit; both sides are malloc and free here.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <new>
#include <random>
#include <string>
#include <thread>

#include "align_fixture.h"
#include "align_grid.h"
#include "common.h"
#include "im_stream.h"
#include "resample.h"
#include "scatteredInterpolant.h"
#include "temp_file.h"
#include "zq_img_io.h"
#include "zq_metadata.h"
#include "zq_stream.h"

namespace {

// Allocations of thread 1 left before the one that fails; negative: none fails.
std::atomic<long> g_countdown{-1};
std::atomic<int> g_injected{0};

bool injectFailure() {
  if (!omp_in_parallel() || omp_get_thread_num() != 1) return false;
  long left = g_countdown.load();
  while (left >= 0) {
    if (g_countdown.compare_exchange_weak(left, left - 1)) {
      if (left != 0) return false;
      ++g_injected;
      return true;
    }
  }
  return false;
}

}  // namespace

void* operator new(std::size_t n) {
  if (injectFailure()) throw std::bad_alloc();
  if (void* p = std::malloc(n != 0 ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

// Ends the process when a call does not return in time: a thread waiting for one that left its
// loop would otherwise hang the suite.
class Watchdog {
 public:
  explicit Watchdog(const char* what) : what_(what), thread_([this] { watch(); }) {}
  ~Watchdog() {
    {
      std::lock_guard<std::mutex> lock(m_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }

 private:
  void watch() {
    std::unique_lock<std::mutex> lock(m_);
    if (!cv_.wait_for(lock, std::chrono::seconds(60), [this] { return done_; })) {
      std::fprintf(stderr, "%s did not return: threads left waiting\n", what_);
      std::_Exit(3);
    }
  }
  const char* what_;
  std::mutex m_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread thread_;
};

struct Disarm {
  ~Disarm() { g_countdown = -1; }
};

// Sites like the corrected pixel positions of a channel: a grid carried by a slight warp.
void warpedGrid(int n, math::MatrixD& X, math::MatrixD& Y) {
  X.resize(static_cast<Eigen::Index>(n) * n, 1);
  Y.resize(X.rows(), 1);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      const Eigen::Index k = static_cast<Eigen::Index>(i) * n + j;
      X(k) = 0.998 * i + 0.021 * j + 0.37 + 0.2 * std::sin(0.3 * j);
      Y(k) = -0.017 * i + 1.003 * j - 0.61;
    }
}

class ParallelOom : public ::testing::Test {
 protected:
  void SetUp() override { omp_set_num_threads(4); }
  void TearDown() override {
    g_countdown = -1;
    omp_set_num_threads(omp_get_num_procs());
  }
};

}  // namespace

TEST_F(ParallelOom, InterpolantWeightsAndSets) {
  const int n = 96;
  math::MatrixD X, Y;
  warpedGrid(n, X, Y);
  const math::SIFunc SIr = math::scatteredInterpolant(X, Y, X, "natural", "linear");
  math::MatrixD U;
  initializeU(U, n);
  const math::MatrixD xq = U.row(0).transpose(), yq = U.row(1).transpose();
  const math::SIWeights reference = SIr.weights(xq, yq);
  const std::vector<math::VectorD> sets = SIr.evaluateSets(xq, yq, {&X, &Y});
  int threw = 0;
  for (long k = 0; k < 24; ++k) {
    SCOPED_TRACE(::testing::Message() << "allocation " << k << " of thread 1 fails");
    Disarm disarm;
    {
      Watchdog watch("SIFunc::weights");
      g_countdown = k;
      try {
        const math::SIWeights w = SIr.weights(xq, yq);
        EXPECT_EQ(w.numEntries(), reference.numEntries());
      } catch (const std::bad_alloc&) {
        ++threw;
      }
    }
    {
      Watchdog watch("SIFunc::evaluateSets");
      g_countdown = k;
      try {
        const std::vector<math::VectorD> got = SIr.evaluateSets(xq, yq, {&X, &Y});
        EXPECT_TRUE(got[0] == sets[0] && got[1] == sets[1]);
      } catch (const std::bad_alloc&) {
        ++threw;
      }
    }
  }
  // The first allocation of thread 1 is its set-up: that one fails at least.
  EXPECT_GE(threw, 2);
}

TEST_F(ParallelOom, PlaneResampling) {
  testsupport::TempDir dir;
  const int n = 128;
  // A channel resampled in one batch (tiles made and applied one by one), and one over its memory
  // budget (the weights of all tiles first, then batches of planes).
  struct Case {
    int nz;
    double budgetBytes;
  };
  int threw = 0;
  for (const Case c : {Case{8, kChannelBudgetBytes}, Case{12, 0.0}}) {
    SCOPED_TRACE(::testing::Message() << c.nz << " planes, budget " << c.budgetBytes);
    alignsupport::StackSetup setup;
    setup.nx = setup.ny = n;
    setup.nz = c.nz;
    ASSERT_TRUE(
        alignsupport::writeStack(dir.path() + "/in.zq", setup, [](int z, int, int, int r, int col) {
          return static_cast<float>(200.0 + 50.0 * std::sin(0.2 * r + z) * std::cos(0.15 * col));
        }));
    ZqStream in;
    ASSERT_EQ(in.open(1, (dir.path() + "/in.zq").c_str()), 0);
    ZqFileInfo info;
    readZqFile(1, info);
    math::MatrixD X, Y;
    warpedGrid(n, X, Y);
    // A status file makes every plane allocate inside the region too.
    const std::string status = dir.path() + "/status.txt";
    for (long k = 0; k < 40; k += (k < 8 ? 1 : 4)) {
      SCOPED_TRACE(::testing::Message() << "allocation " << k << " of thread 1 fails");
      const std::string out = dir.path() + "/out.zq";
      ASSERT_EQ(ZqImgCreate(2, out.c_str(), n, n, c.nz, 1, 1, 0.065, 0.065, 0.13, 2, 2, 1), 0);
      ZqStream output;
      output.adopt(2);
      Disarm disarm;
      AlignProgress progress(status.c_str());
      {
        Watchdog watch("resampleChannel");
        g_countdown = k;
        try {
          PlaneWriter writer(&progress);
          resampleChannel(output, in, 1, progress, 0, X, Y, info, writer, nullptr, c.budgetBytes);
          writer.drain();
          EXPECT_EQ(progress.done, c.nz);
        } catch (const std::bad_alloc&) {
          ++threw;
          EXPECT_LT(progress.done, c.nz);
        }
      }
      output.discard();
    }
    in.discard();
  }
  EXPECT_GE(threw, 2);
  EXPECT_GE(g_injected.load(), 2);
}
