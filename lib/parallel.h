#pragma once
// How many threads the short parallel loops take, and how a failure leaves a parallel loop.
#include <atomic>
#include <exception>

namespace math {

// The threads for a parallel loop that is over in a few milliseconds: every OpenMP thread, but no
// more than the processors left once those set aside (ThreadsAside) are counted. Such a loop
// waits at its end for its slowest thread, and a thread that shares its processor with other work
// of the program runs only every other time slice, each longer than the whole loop. A long loop
// that hands out its work as it goes is not held up so and takes every thread.
int shortLoopThreads();

// Sets n processors aside for as long as it lives, for a thread of the program's own that works
// beside the OpenMP threads (such as one that reads and writes planes).
class ThreadsAside {
 public:
  explicit ThreadsAside(int n);
  ~ThreadsAside();
  ThreadsAside(const ThreadsAside&) = delete;
  ThreadsAside& operator=(const ThreadsAside&) = delete;

 private:
  int n_;
};

// The first failure of the steps of a parallel region, carried out of it. An exception may not
// leave an OpenMP region (the run time terminates), and a thread that skips a loop shared among
// the team leaves the others waiting at its barrier: so every thread goes through the loop, each
// step runs through attempt(), which catches its failure, and once one has failed the steps still
// to come are skipped. After the region, rethrowIfFailed() throws the first failure.
class RegionFailure {
 public:
  bool failed() const { return failed_.load(std::memory_order_relaxed); }

  // Runs step() unless a step has failed already; its exception is kept, not thrown.
  template <typename Step>
  void attempt(Step&& step) noexcept {
    if (failed()) return;
    try {
      step();
    } catch (...) {
      record(std::current_exception());
    }
  }

  // Outside the region only.
  void rethrowIfFailed() const {
    if (error_) std::rethrow_exception(error_);
  }

 private:
  void record(const std::exception_ptr& e) noexcept {
#pragma omp critical(RegionFailure)
    {
      if (!error_) error_ = e;
    }
    failed_.store(true, std::memory_order_relaxed);
  }

  std::atomic<bool> failed_{false};
  std::exception_ptr error_;
};

// body(i) for every i in [0, n), spread dynamically over up to threads threads. The first failure
// is thrown once every thread has left the loop; the iterations not yet begun by then are skipped.
// On one thread (or for one iteration) the loop runs here, and a failure ends it at once.
template <typename Body>
void parallelFor(long n, int threads, Body body) {
  if (threads <= 1 || n <= 1) {
    for (long i = 0; i < n; ++i) body(i);
    return;
  }
  RegionFailure failure;
#pragma omp parallel for num_threads(threads) schedule(dynamic)
  for (long i = 0; i < n; ++i) failure.attempt([&] { body(i); });
  failure.rethrowIfFailed();
}

}  // namespace math
