// Cost and verdict of the alignment's checks of a map entry, and the cost of its warp, on
// calibration maps: per map entry the pairs, the pairs found far off their neighbours' displacement
// and the time the folding-pair check took, the cells of the map's field the warp turns over and
// the time that check took (each the fastest of --repeat runs; -1 cells: pairs steep over too large
// an area to be checked); with --grid N, the time
// of the channel's correction on an N x N image (global fit, residual interpolation at every
// pixel), the whole entry placed at --start ROW COL (map pixels) as the alignment places a partial
// field.
// To set beside the alignment's seconds.
//   fold_check_bench [--repeat R] [--grid N [--start ROW COL]] map.txt...
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "align_fit.h"
#include "align_grid.h"
#include "common.h"
#include "map_file.h"
#include "map_fold_check.h"

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
  int repeat = 20, grid = 0, row = 0, col = 0;
  int a = 1;
  for (; a < argc && argv[a][0] == '-'; ++a) {
    if (std::strcmp(argv[a], "--repeat") == 0 && a + 1 < argc) {
      repeat = std::max(1, std::atoi(argv[++a]));
    } else if (std::strcmp(argv[a], "--grid") == 0 && a + 1 < argc) {
      grid = std::max(0, std::atoi(argv[++a]));
    } else if (std::strcmp(argv[a], "--start") == 0 && a + 2 < argc) {
      row = std::atoi(argv[++a]);
      col = std::atoi(argv[++a]);
    } else {
      break;
    }
  }
  if (a >= argc) {
    std::fprintf(stderr, "usage: %s [--repeat R] [--grid N [--start ROW COL]] map.txt...\n",
                 argv[0]);
    return 2;
  }
  math::MatrixD U;
  if (grid > 0) initializeU(U, static_cast<unsigned long>(grid));
  std::printf("%-40s %6s %7s %7s %7s %10s %10s %10s %10s\n", "map", "entry", "pairs", "folding",
              "cells", "load ms", "check ms", "fold ms", grid > 0 ? "warp ms" : "");
  for (; a < argc; ++a) {
    DataMap map;
    const Clock::time_point t0 = Clock::now();
    std::string why;
    if (loadmap(argv[a], map, &why) == 0) {
      std::fprintf(stderr, "%s: cannot read: %s\n", argv[a], why.c_str());
      return 1;
    }
    const double loadMs = msSince(t0);
    for (size_t l = 0; l < map.maps.size(); ++l) {
      const WarpCorrection& e = map.maps[l];
      double best = 1e30, bestFold = 1e30;
      std::vector<FoldingPair> found;
      WarpFold folds;
      for (int rep = 0; rep < repeat; ++rep) {
        const Clock::time_point t1 = Clock::now();
        found = foldingPairs(e.refPoints, e.warpedPoints);
        best = std::min(best, msSince(t1));
        const Clock::time_point t3 = Clock::now();
        folds = warpFolds(e.refPoints, e.warpedPoints, map.mapSize);
        bestFold = std::min(bestFold, msSince(t3));
      }
      double warpMs = 0.0;
      if (grid > 0) {
        // The entry as the alignment fits it: whole, moved by the offsets, at the map's pixels.
        const Eigen::Vector2d offset(row, col);
        const math::MatrixD ref = e.refPoints.colwise() - offset;
        const math::MatrixD warped = e.warpedPoints.colwise() - offset;
        const Clock::time_point t2 = Clock::now();
        const ChannelFit fit = computeChannelFit(ref, warped, U);
        warpMs = msSince(t2);
        if (fit.X.size() != U.cols()) return 1;
      }
      std::printf("%-40s %6d %7ld %7zu %7ld %10.1f %10.3f %10.3f", argv[a], map.channels[l],
                  static_cast<long>(e.refPoints.cols()), found.size(),
                  folds.unjudged ? -1L : folds.cells, loadMs, best,
                  bestFold);
      if (grid > 0) std::printf(" %10.1f", warpMs);
      std::printf("\n");
      if (!found.empty()) std::printf("  %s\n", describeFoldingPairs(found).c_str());
      if (folds.cells > 0) std::printf("  %s\n", describeFoldingPairs(folds.pairs).c_str());
    }
  }
  return 0;
}
