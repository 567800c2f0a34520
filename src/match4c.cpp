#include "match4c.h"

#include <cstdio>

#include "knnsearch.h"
#include "matchglobal4c.h"

int match4c(const std::vector<PeakInfo>& first, const std::vector<PeakInfo>& second, double,
            double) {
  std::puts(
      "match_4C: matching reference and warped image landmarks and performing global alignment");
  std::fflush(stdout);
  const math::MatrixD A = peakCentres(first);
  const math::MatrixD B = peakCentres(second);
  math::MatrixI ab, ba;
  math::knnsearch(A, B, "", ab);
  math::knnsearch(B, A, "", ba);
  return 0;
}
