// The short loops' thread count: the OpenMP team, but no more than the processors that are not set
// aside for the program's own threads, and never none. A failure inside a parallel loop: it must
// reach the caller once, after the loop, instead of ending the process.
#include <gtest/gtest.h>

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "parallel.h"

namespace {

TEST(ShortLoopThreads, TeamCappedByTheProcessorsNotSetAside) {
  const int saved = omp_get_max_threads();
  const int procs = omp_get_num_procs();
  struct Case {
    int team, aside;
  };
  const Case cases[] = {{1, 0}, {1, 1}, {procs, 0}, {procs, 1}, {procs + 3, 1}, {2, procs}, {procs, procs + 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "team " << c.team << ", set aside " << c.aside);
    omp_set_num_threads(c.team);
    {
      const math::ThreadsAside aside(c.aside);
      EXPECT_EQ(math::shortLoopThreads(), std::max(1, std::min(c.team, procs - c.aside)));
    }
    EXPECT_EQ(math::shortLoopThreads(), std::min(c.team, procs));  // given back
  }
  // Nested: each counts while it lives.
  omp_set_num_threads(procs);
  {
    const math::ThreadsAside one(1);
    {
      const math::ThreadsAside two(1);
      EXPECT_EQ(math::shortLoopThreads(), std::max(1, procs - 2));
    }
    EXPECT_EQ(math::shortLoopThreads(), std::max(1, procs - 1));
  }
  omp_set_num_threads(saved);
}

struct LoopCase {
  long n;
  int threads;
};
// One thread and one iteration run without a region; the rest share the loop.
constexpr LoopCase kLoops[] = {{1, 4}, {200, 1}, {200, 2}, {200, 4}, {5000, 8}};

TEST(ParallelFor, OneFailureReachesTheCallerOnceAfterTheLoop) {
  for (const LoopCase& c : kLoops) {
    SCOPED_TRACE(::testing::Message() << c.n << " iterations on " << c.threads << " threads");
    const long bad = c.n / 2;
    std::vector<std::atomic<int>> ran(static_cast<size_t>(c.n));
    std::atomic<int> thrown{0};
    long caught = -1;
    try {
      math::parallelFor(c.n, c.threads, [&](long i) {
        ++ran[static_cast<size_t>(i)];
        if (i == bad) {
          ++thrown;
          throw std::out_of_range(std::to_string(i));
        }
      });
    } catch (const std::out_of_range& e) {
      caught = std::stol(e.what());
    }
    EXPECT_EQ(caught, bad);
    EXPECT_EQ(thrown.load(), 1);
    for (long i = 0; i < c.n; ++i) EXPECT_LE(ran[static_cast<size_t>(i)].load(), 1) << i;
  }
}

TEST(ParallelFor, AfterAFailureTheStepsNotBegunAreSkipped) {
  for (const LoopCase& c : kLoops) {
    SCOPED_TRACE(::testing::Message() << c.n << " iterations on " << c.threads << " threads");
    // Every step fails: a thread sees its own failure before it takes another step, so no thread
    // runs more than one.
    std::atomic<long> ran{0};
    EXPECT_THROW(math::parallelFor(c.n, c.threads,
                                   [&](long) {
                                     ++ran;
                                     throw std::bad_alloc();
                                   }),
                 std::bad_alloc);
    EXPECT_GE(ran.load(), 1);
    EXPECT_LE(ran.load(), std::max(1, c.threads));
  }
}

TEST(ParallelFor, WithoutFailureEveryIterationRunsOnce) {
  for (const LoopCase& c : kLoops) {
    SCOPED_TRACE(::testing::Message() << c.n << " iterations on " << c.threads << " threads");
    std::vector<std::atomic<int>> ran(static_cast<size_t>(c.n));
    math::parallelFor(c.n, c.threads, [&](long i) { ++ran[static_cast<size_t>(i)]; });
    for (long i = 0; i < c.n; ++i) EXPECT_EQ(ran[static_cast<size_t>(i)].load(), 1) << i;
  }
}

TEST(RegionFailure, KeepsTheFirstAndSkipsWhatFollows) {
  math::RegionFailure failure;
  EXPECT_FALSE(failure.failed());
  EXPECT_NO_THROW(failure.rethrowIfFailed());
  int ran = 0;
  failure.attempt([&] { ++ran; });
  failure.attempt([&] {
    ++ran;
    throw std::runtime_error("first");
  });
  EXPECT_TRUE(failure.failed());
  failure.attempt([&] {
    ++ran;
    throw std::runtime_error("second");
  });
  EXPECT_EQ(ran, 2);
  try {
    failure.rethrowIfFailed();
    ADD_FAILURE() << "no failure rethrown";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "first");
  }
}

}  // namespace
