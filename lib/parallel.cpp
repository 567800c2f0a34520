// How many threads the short parallel loops take.
#include "parallel.h"

#include <omp.h>

#include <algorithm>
#include <atomic>

namespace math {

namespace {

std::atomic<int> g_aside{0};

}  // namespace

int shortLoopThreads() {
  const int free = omp_get_num_procs() - g_aside.load(std::memory_order_relaxed);
  return std::max(1, std::min(omp_get_max_threads(), free));
}

ThreadsAside::ThreadsAside(int n) : n_(n) { g_aside.fetch_add(n_, std::memory_order_relaxed); }

ThreadsAside::~ThreadsAside() { g_aside.fetch_sub(n_, std::memory_order_relaxed); }

}  // namespace math
