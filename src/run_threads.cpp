#include "run_threads.h"

#include <omp.h>
#include <pthread.h>

#include <condition_variable>
#include <mutex>
#include <vector>

bool runThreadsCanStart() {
  const int wanted = omp_get_max_threads() - 1;
  if (wanted <= 0) return true;
  // All of them alive at once, as the team will be, and ended again: what counts is whether the
  // process may have that many threads. Small stacks, so that an address space limit is not what
  // is tried.
  struct Gate {
    std::mutex lock;
    std::condition_variable opened;
    bool open = false;
  } gate;
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  pthread_attr_setstacksize(&attr, 64 * 1024);
  std::vector<pthread_t> started;
  started.reserve(static_cast<size_t>(wanted));
  for (int i = 0; i < wanted; ++i) {
    pthread_t t;
    auto wait = [](void* g) -> void* {
      Gate& gt = *static_cast<Gate*>(g);
      std::unique_lock<std::mutex> l(gt.lock);
      gt.opened.wait(l, [&gt] { return gt.open; });
      return nullptr;
    };
    if (pthread_create(&t, &attr, wait, &gate) != 0) break;
    started.push_back(t);
  }
  pthread_attr_destroy(&attr);
  {
    std::lock_guard<std::mutex> l(gate.lock);
    gate.open = true;
  }
  gate.opened.notify_all();
  for (pthread_t t : started) pthread_join(t, nullptr);
  return static_cast<int>(started.size()) == wanted;
}
