// Cost and verdict of the alignment's folding-pair check on calibration maps: per map entry the
// pairs, the pairs found far off their neighbours' displacement and the time the check took (the
// fastest of 20 runs), to set beside the alignment's seconds.
//   fold_check_bench map.txt...
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "common.h"
#include "map_file.h"
#include "map_fold_check.h"


int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s map.txt...\n", argv[0]);
    return 2;
  }
  std::printf("%-40s %6s %7s %7s %10s\n", "map", "entry", "pairs", "folding", "check ms");
  for (int a = 1; a < argc; ++a) {
    DataMap map;
    if (loadmap(argv[a], map) == 0) {
      std::fprintf(stderr, "%s: cannot read\n", argv[a]);
      return 1;
    }
    for (size_t l = 0; l < map.maps.size(); ++l) {
      const WarpCorrection& e = map.maps[l];
      double best = 1e30;
      std::vector<FoldingPair> found;
      for (int rep = 0; rep < 20; ++rep) {
        const auto t0 = std::chrono::steady_clock::now();
        found = foldingPairs(e.refPoints, e.warpedPoints);
        const auto t1 = std::chrono::steady_clock::now();
        best = std::min(best, std::chrono::duration<double, std::milli>(t1 - t0).count());
      }
      std::printf("%-40s %6d %7ld %7zu %10.3f\n", argv[a], map.channels[l],
                  static_cast<long>(e.refPoints.cols()), found.size(), best);
      if (!found.empty()) std::printf("  %s\n", describeFoldingPairs(found).c_str());
    }
  }
  return 0;
}
