// The short loops' thread count: the OpenMP team, but no more than the processors that are not set
// aside for the program's own threads, and never none.
#include <gtest/gtest.h>

#include <omp.h>

#include <algorithm>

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

}  // namespace
