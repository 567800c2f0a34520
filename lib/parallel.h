#pragma once
// How many threads the short parallel loops take.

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

}  // namespace math
