#include "match4c.h"

#include <cstdio>

#include "matchglobal4c.h"

int match4c(const std::vector<PeakInfo>& first, const std::vector<PeakInfo>& second, double,
            double) {
  std::puts(
      "match_4C: matching reference and warped image landmarks and performing global alignment");
  std::fflush(stdout);
  nearestBothWays(first, second);
  return 0;
}
