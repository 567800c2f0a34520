#include "findminmaxbin.h"

#include <cfloat>

int findMinMaxBin(const math::VectorI& counts, const math::VectorD& centres, double& minCentre,
                  double& maxCentre, double& modeCentre) {
  minCentre = DBL_MAX;
  // DBL_MIN, the smallest positive normal value: every bin centre in use is at least 1.
  maxCentre = DBL_MIN;
  int bestCount = -1;
  for (Eigen::Index i = 0; i < counts.size(); ++i) {
    if (counts[i] == 0) continue;
    if (counts[i] >= bestCount) {
      bestCount = counts[i];
      modeCentre = centres[i];
    }
    maxCentre = centres[i];
    if (minCentre >= DBL_MAX) minCentre = centres[i];
  }
  return 1;
}
