#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "align_grid.h"
#include "align_naming.h"
#include "align_progress.h"
#include "temp_file.h"

using testsupport::readFileBytes;
using testsupport::TempFile;

TEST(AlignGrid, InitializeUHoldsRowColumnOne) {
  math::MatrixD U;
  initializeU(U, 3);
  math::MatrixD expected(3, 9);
  expected << 0, 0, 0, 1, 1, 1, 2, 2, 2,  //
      0, 1, 2, 0, 1, 2, 0, 1, 2,          //
      1, 1, 1, 1, 1, 1, 1, 1, 1;
  EXPECT_EQ(U, expected);
  initializeU(U, 0);
  EXPECT_EQ(U.rows(), 3);
  EXPECT_EQ(U.cols(), 0);
}

TEST(AlignGrid, AssignWLGCopiesOneRowWithoutResizing) {
  math::MatrixD M(3, 4);
  M << 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12;
  math::VectorD v = math::VectorD::Constant(6, -1.0);
  assignWLG(v, M, 1);
  math::VectorD expected(6);
  expected << 5, 6, 7, 8, -1, -1;
  EXPECT_EQ(v, expected);
  assignWLG(v, math::MatrixD(3, 0), 7);  // no columns: untouched, the row is not looked at
  EXPECT_EQ(v, expected);
}

struct SplitCase {
  int numZ, threads;
  std::vector<std::pair<int, int>> ranges;  // per thread, [first, last)
};

const SplitCase kSplits[] = {
    {10, 4, {{0, 3}, {3, 6}, {6, 9}, {9, 10}}},
    {3, 8, {{0, 1}, {1, 2}, {2, 3}, {3, 3}, {3, 3}, {3, 3}, {3, 3}, {3, 3}}},
    {8, 4, {{0, 2}, {2, 4}, {4, 6}, {6, 8}}},
    {1, 1, {{0, 1}}},
    {5, 3, {{0, 2}, {2, 4}, {4, 5}}},
    {9, 4, {{0, 3}, {3, 6}, {6, 9}, {9, 9}}},  // q = 3: the last thread has nothing left
    {0, 2, {{0, 0}, {0, 0}}},
};

TEST(AlignGrid, StaticZSplit) {
  for (const auto& c : kSplits) {
    SCOPED_TRACE(::testing::Message() << c.numZ << " planes on " << c.threads << " threads");
    std::vector<int> seen(static_cast<size_t>(c.numZ), 0);
    for (int k = 0; k < c.threads; ++k) {
      const auto r = resampleZRange(c.numZ, c.threads, k);
      const auto& e = c.ranges[static_cast<size_t>(k)];
      if (e.first >= e.second) {
        EXPECT_GE(r.first, r.second) << "thread " << k;
      } else {
        EXPECT_EQ(r, e) << "thread " << k;
      }
      for (int z = r.first; z < r.second; ++z) ++seen[static_cast<size_t>(z)];
    }
    for (int z = 0; z < c.numZ; ++z) EXPECT_EQ(seen[static_cast<size_t>(z)], 1) << "plane " << z;
  }
}

struct ProgressCase {
  int w, nWaves, z, nz, nt, done;
  const char* bytes;
};

// 30 planes, one time point, two channels to resample: 85/60 percent per written plane.
const ProgressCase kProgress[] = {
    {1, 2, 0, 30, 1, 0, "10.00\nWavelength: 2 Z: 1 of 30"},
    {1, 2, 1, 30, 1, 1, "11.42\nWavelength: 2 Z: 2 of 30"},
    {2, 2, 29, 30, 1, 59, "93.58\nWavelength: 3 Z: 30 of 30"},
    {2, 2, 29, 30, 1, 60, "95.00\nWavelength: 3 Z: 30 of 30"},
    // A reference-only image: nothing to resample, the percentage must not divide by zero.
    {0, 0, 0, 4, 2, 0, "10.00\nWavelength: 1 Z: 1 of 4"},
    {0, 0, 3, 4, 2, 1, "10.00\nWavelength: 1 Z: 4 of 4"},
};

TEST(AlignGrid, StatusMessagesAndPercentages) {
  TempFile f(".status");
  AlignProgress progress(f.c_str());
  for (const auto& c : kProgress) {
    SCOPED_TRACE(c.bytes);
    progress.done = c.done;
    progress.update(c.w, c.nWaves, c.z, c.nz, c.nt);
    progress.flush();  // a state held back by the rate limit
    EXPECT_EQ(readFileBytes(f.path()), c.bytes);
  }
  AlignProgress none(nullptr);
  none.update(0, 1, 0, 1, 1);  // no status file: nothing written anywhere
  EXPECT_EQ(readFileBytes(f.path()), "10.00\nWavelength: 1 Z: 4 of 4");
  // Products past 32 bits still give the plain ratio.
  EXPECT_DOUBLE_EQ(progressPercent(100000, int64_t{100000} * 100000 * 1), 10.0 + 85.0 / 100000.0);
}

// The file is rewritten only when what it shows changes, at most every minimum interval; the first
// state of a run is written at once and the last one held back reaches the file on flush.
TEST(AlignGrid, StatusRewritesAreLimited) {
  TempFile f(".status");
  auto update = [](AlignProgress& progress, int z, int done) {
    progress.done = done;
    progress.update(0, 2, z, 30, 1);
  };
  // An interval no test run lasts: every state after the first is held back.
  AlignProgress progress(f.c_str(), std::chrono::hours(24));
  update(progress, 0, 0);
  EXPECT_EQ(readFileBytes(f.path()), "10.00\nWavelength: 1 Z: 1 of 30");
  // Within the interval of that write: held back, the file unchanged.
  update(progress, 1, 1);
  update(progress, 2, 2);
  EXPECT_EQ(readFileBytes(f.path()), "10.00\nWavelength: 1 Z: 1 of 30");
  progress.flush();
  EXPECT_EQ(readFileBytes(f.path()), "12.83\nWavelength: 1 Z: 3 of 30");
  progress.flush();  // nothing held back: nothing written
  std::remove(f.c_str());
  progress.flush();
  EXPECT_EQ(readFileBytes(f.path()), "");
  // No interval: every new state may be written at once. The same state again is not rewritten,
  // whenever it comes.
  AlignProgress immediate(f.c_str(), std::chrono::milliseconds(0));
  update(immediate, 2, 2);  // its first state, written at once: the one the file showed
  std::remove(f.c_str());
  update(immediate, 2, 2);
  EXPECT_EQ(readFileBytes(f.path()), "");
  // A new state once the interval has passed since the last write is written at once.
  update(immediate, 3, 3);
  EXPECT_EQ(readFileBytes(f.path()), "14.25\nWavelength: 1 Z: 4 of 30");
  // A new run writes its first state at once.
  AlignProgress next(f.c_str());
  next.done = 30;
  next.update(1, 2, 0, 30, 1);
  EXPECT_EQ(readFileBytes(f.path()), "52.50\nWavelength: 2 Z: 1 of 30");
}

struct NameCase {
  const char* input;
  int ref;
  const char* output;
};

const NameCase kNames[] = {
    {"cells.zq", 528, "cells_528_dewarp.zq"},
    {"ab", 528, "ab_528_dewarp.zq"},
    {"abc", 0, "_0_dewarp.zq"},
    {"/data/run.zqx", -5, "/data/run._-5_dewarp.zq"},
    // The name part is shorter than three characters: the directory must stay whole.
    {"dir/ab", 528, "dir/ab_528_dewarp.zq"},
    {"d/a", 600, "d/a_600_dewarp.zq"},
    {"dir/", 600, "dir/_600_dewarp.zq"},
};

TEST(AlignGrid, DefaultOutputName) {
  for (const auto& c : kNames) EXPECT_EQ(alignDefaultOutputName(c.input, c.ref), c.output);
}
