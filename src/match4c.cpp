/*
 * Prints its line, runs both nearest-neighbour searches between the two lists, discards them and
 * returns 0.
 */
#include "match4c.h"

#include <cstdio>

#include "matchglobal4c.h"
#include "messages.h"

int match4c(const std::vector<PeakInfo>& first, const std::vector<PeakInfo>& second, double,
            double) {
  corvane::printLine(
      "match_4C: matching reference and warped image landmarks and performing global alignment");
  nearestBothWays(first, second);
  return 0;
}
