// What the alignment refuses (stacks and maps it cannot serve right) and what it keeps exact:
// pixel-size ratios, partial fields, foreign reference wavelengths, folding maps, wide pixel types
// and the statistics recorded for the written planes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "align4c.h"
#include "align_fixture.h"
#include "common.h"
#include "im_section.h"
#include "im_stream.h"
#include "map_file.h"
#include "temp_file.h"
#include "test_seed.h"
#include "zq_img_io.h"

using alignsupport::affine;
using alignsupport::AlignRun;
using alignsupport::exists;
using alignsupport::lattice;
using alignsupport::oneEntryMap;
using alignsupport::readAllSections;
using alignsupport::runAlign;
using alignsupport::squareStack;
using alignsupport::StackSetup;
using alignsupport::throughInverse;
using alignsupport::writeStack;
using testsupport::readFileBytes;
using testsupport::TempDir;

namespace {

constexpr int kRawStream = 44;

// A stack of raw pixels of any type (bytes per pixel bpp): pixel(z, w, k, bytes) stores pixel k of
// plane (z, w) at bytes.
using RawPixel = std::function<void(int z, int w, size_t k, unsigned char* at)>;
bool writeRawStack(const std::string& path, int n, int nz, const std::vector<double>& waves,
                   int type, int bpp, const RawPixel& pixel) {
  const int nw = static_cast<int>(waves.size());
  if (ZqImgCreate(kRawStream, path.c_str(), n, n, nz, nw, 1, 0.065, 0.065, 0.2, 0, type, 1) != 0)
    return false;
  for (int w = 0; w < nw; ++w) ZqImgSetWavelength(kRawStream, w, waves[static_cast<size_t>(w)]);
  ZqImgSetTypeConversionState(kRawStream, 0);
  std::vector<unsigned char> plane(static_cast<size_t>(n) * static_cast<size_t>(n) * static_cast<size_t>(bpp));
  bool ok = true;
  for (int z = 0; z < nz && ok; ++z)
    for (int w = 0; w < nw && ok; ++w) {
      for (size_t k = 0; k < static_cast<size_t>(n * n); ++k) pixel(z, w, k, &plane[k * static_cast<size_t>(bpp)]);
      ok = ZqImgMoveToZWT(kRawStream, z, w, 0) == 0 && IMWrSec(kRawStream, plane.data()) == 0;
    }
  return ZqImgClose(kRawStream) == 0 && ok;
}

// Every plane of a stack as the file's bytes, z outer, w inner (one time point).
std::vector<std::vector<unsigned char>> readRawPlanes(const std::string& path) {
  std::vector<std::vector<unsigned char>> all;
  if (ZqImgOpen(kRawStream, path.c_str(), "ro") != 0) return all;
  const size_t bytes = static_cast<size_t>(ZqImgGetNumCols(kRawStream)) *
                       static_cast<size_t>(ZqImgGetNumRows(kRawStream)) *
                       static_cast<size_t>(ZqImgGetBytesPerPixel(kRawStream));
  ZqImgSetTypeConversionState(kRawStream, 0);
  for (int z = 0; z < ZqImgGetNumZ(kRawStream); ++z)
    for (int w = 0; w < ZqImgGetNumW(kRawStream); ++w) {
      std::vector<unsigned char> p(bytes);
      if (ZqImgMoveToZWT(kRawStream, z, w, 0) != 0 || IMRdSec(kRawStream, p.data()) != 0) p.clear();
      all.push_back(std::move(p));
    }
  ZqImgClose(kRawStream);
  return all;
}

template <typename T>
T pixelAt(const std::vector<unsigned char>& plane, size_t k) {
  T v;
  std::memcpy(&v, plane.data() + k * sizeof(T), sizeof v);
  return v;
}

class AlignServe : public ::testing::Test {
 protected:
  std::string path(const char* name) const { return dir.path() + "/" + name; }
  TempDir dir;
};

}  // namespace

// A pixel-size ratio that is not a whole number within the map's whole-nanometre rounding (a stack
// binned 2 x 2 against the calibration, a map of 1.5 times the stack's pixels) is refused before
// the output exists, naming both sizes, and the status file says so; whole ratios run.
TEST_F(AlignServe, PixelSizeRatiosThatAreNotWholeAreRefused) {
  struct RatioCase {
    const char* name;
    int mapPixelSize;
    double stackPixel;
    int mapSize;  // the field in map pixels (the 16-pixel stack covers it)
    bool runs;
  };
  const RatioCase cases[] = {
      {"binned 2x2 (ratio 1/2)", 80, 0.16, 32, false},
      {"map pixels 1.5x the stack's", 120, 0.08, 11, false},
      {"same size", 65, 0.065, 16, true},
      {"ratio 2", 160, 0.08, 8, true},
      {"ratio 2 within the rounding", 81, 0.0404, 8, true},
  };
  for (const RatioCase& c : cases) {
    SCOPED_TRACE(c.name);
    StackSetup setup;
    setup.nw = 2;
    setup.wavelengths = {528.0, 600.0};
    setup.pixelSize = c.stackPixel;
    const std::string in = path("in.zq"), out = path("out.zq"), status = path("status.txt");
    unlink(out.c_str());
    ASSERT_TRUE(writeStack(in, setup, [](int, int, int, int r, int col) { return float(r + 2 * col); }));
    const double hi = c.mapSize - 1.5, step = (hi - 1.0) / 3.0;
    const math::MatrixD ref = lattice(1.0, hi, step);
    ASSERT_EQ(savemap(path("map.txt").c_str(), oneEntryMap(c.mapSize, c.mapPixelSize, ref, ref)), 1);
    const AlignRun r = runAlign(in, out, path("map.txt"), 0, 0, status.c_str());
    if (c.runs) {
      EXPECT_EQ(r.result, 1) << r.out;
      EXPECT_TRUE(exists(out));
      continue;
    }
    EXPECT_EQ(r.result, 0);
    const std::string line = "align4c: map pixel size " + std::to_string(c.mapPixelSize) +
                             " is not a whole multiple of image pixel size ";
    EXPECT_NE(r.out.find(line), std::string::npos) << r.out;
    EXPECT_EQ(readFileBytes(status).rfind("0.00\nAlignment failed: " + line, 0), 0u)
        << readFileBytes(status);
    EXPECT_FALSE(exists(out));
  }
}

// A partial field in a 1024-pixel calibrated field under a map that turns and magnifies the channel
// (about 10 pixels of displacement across the field). Whatever the pairs inside (0, 1, 2) the whole
// entry is fitted, placed at the image's offsets, without a word: the ramp lands where the
// distortion at that place of the field puts it, within 0.1 pixel. Offsets beyond half the
// field that keep the image inside only warn; an image not inside the field is refused.
TEST_F(AlignServe, PartialFieldsArePlacedAtTheirOffsetsOrRefused) {
  const int n = 32, field = 1024;
  const math::MatrixD A = affine(1.008, 0.01, 0.8, -0.009, 1.006, -1.2);
  auto ramp = [](double r, double c) { return 2.0 * r - 1.25 * c + 3000.0; };
  ASSERT_TRUE(writeStack(path("in.zq"), squareStack(n, 1, {528.0, 600.0}),
                         [&](int, int, int, int r, int c) { return float(ramp(r, c)); }));
  math::MatrixD ref = lattice(32.0, 992.0, 64.0);
  // One more pair beside the one at (96, 96), for the image at (90, 90) in the third case.
  ref.conservativeResize(2, ref.cols() + 1);
  ref.col(ref.cols() - 1) << 100.0, 110.0;
  ASSERT_EQ(savemap(path("map.txt").c_str(), oneEntryMap(field, 65, ref, throughInverse(A, ref))), 1);

  struct FieldCase {
    const char* name;
    int row, col;
    const char* warning;
  };
  const FieldCase placed[] = {
      {"no pair inside", 40, 40, nullptr},
      {"one pair inside", 90, 30, nullptr},
      {"two pairs inside", 90, 90, nullptr},
      {"past half the field, inside", 600, 940, "align4c: row value invalid\n"},
  };
  const math::MatrixD Ainv = A.inverse();
  for (const FieldCase& c : placed) {
    SCOPED_TRACE(c.name);
    const std::string out = path("out.zq");
    const AlignRun r = runAlign(path("in.zq"), out, path("map.txt"), static_cast<unsigned>(c.row),
                                static_cast<unsigned>(c.col));
    ASSERT_EQ(r.result, 1) << r.out;
    EXPECT_EQ(r.out.find("Invalid Alignment"), std::string::npos) << r.out;
    if (c.warning) {
      EXPECT_NE(r.out.find(c.warning), std::string::npos) << r.out;
    }
    const auto plane = alignsupport::readSection(out, 0, 1, 0);
    ASSERT_EQ(plane.size(), static_cast<size_t>(n * n));
    double worst = 0.0;
    int checked = 0;
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) {
        // Reference pixel (i, j) is field point (i + row, j + col); the channel pixel it came from,
        // where that lies well inside the channel's plane.
        const double fi = i + c.row, fj = j + c.col;
        const double r0 = Ainv(0, 0) * fi + Ainv(0, 1) * fj + Ainv(0, 2) - c.row;
        const double r1 = Ainv(1, 0) * fi + Ainv(1, 1) * fj + Ainv(1, 2) - c.col;
        if (r0 < 2.0 || r1 < 2.0 || r0 > n - 3.0 || r1 > n - 3.0) continue;
        ++checked;
        worst = std::max(worst, std::abs(plane[static_cast<size_t>(i * n + j)] - ramp(r0, r1)));
      }
    EXPECT_GT(checked, n * n / 4);
    // The ramp climbs at most 2 counts per pixel: 0.2 counts are 0.1 pixel.
    EXPECT_LT(worst, 0.2);
  }

  struct OutsideCase {
    const char* name;
    long row, col;
  };
  const OutsideCase outside[] = {
      {"negative row", -1, 0},
      {"negative column", 0, -40},
      {"reaching past the field's end", 1000, 0},
      {"far beyond", 100000, 100000},
      {"largest offset", INT_MAX, 0},
  };
  for (const OutsideCase& c : outside) {
    SCOPED_TRACE(c.name);
    const std::string out = path("outside.zq");
    const AlignRun r = runAlign(path("in.zq"), out, path("map.txt"),
                                static_cast<unsigned>(static_cast<int>(c.row)),
                                static_cast<unsigned>(static_cast<int>(c.col)));
    EXPECT_EQ(r.result, 0);
    EXPECT_NE(r.out.find("align4c: start row " + std::to_string(c.row) + " and start column " +
                         std::to_string(c.col) + " put the 32 x 32 image"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("outside the calibrated field of 1024 x 1024 pixels"), std::string::npos);
    EXPECT_FALSE(exists(out));
  }
}

// Each channel is corrected with its own wavelength's entry, else with the entry of the nearest
// wavelength within kEntryToleranceNm, else refused before any output exists (naming the channel and
// the map's wavelengths). A stack without the reference is aligned when every channel has an entry;
// a map whose reference is none of the stack's and whose entries serve none of it is refused. Every
// entry shifts by whole pixels of its own, so the output shows which entry was used.
TEST_F(AlignServe, ChannelsTakeTheirOwnOrNearestEntry) {
  const int n = 16;
  const math::MatrixD ref = lattice(2.0, 13.0, 4.0);
  const int entries[] = {680, 525, 750, 405, 488};
  DataMap map;
  map.ref_channel = 600;
  map.mapSize = n;
  map.mapPixelSize = 65;
  for (int k = 0; k < 5; ++k) {
    WarpCorrection e;
    e.refPoints = ref;
    e.warpedPoints = ref;
    e.warpedPoints.row(0).array() += 1.0 + k % 2;  // the channel's rows lie lower by 1 or 2
    e.warpedPoints.row(1).array() -= k;
    map.maps.push_back(e);
    map.channels.push_back(entries[k]);
  }
  ASSERT_EQ(savemap(path("map.txt").c_str(), map), 1);
  struct WaveCase {
    const char* name;
    std::vector<double> waves;
    int mapRef;
    std::vector<int> entryOf;  // the entry each wave is corrected with; -1: copied
    const char* expected;      // printed; null when the run succeeds and prints only the entries
  };
  const WaveCase cases[] = {
      {"own entries", {600.0, 680.0, 405.0}, 600, {-1, 0, 3}, nullptr},
      {"528 against 525", {600.0, 528.0}, 600, {-1, 1}, nullptr},
      {"10 nm off", {750.0, 600.0, 498.0}, 600, {2, -1, 4}, nullptr},
      {"no reference, every channel an entry", {525.0, 680.0}, 600, {1, 0}, nullptr},
      {"a channel without an entry", {600.0, 525.0, 800.0}, 600, {},
       "align4c: channel 2 (wavelength 800) has no map entry within 10 nm (map wavelengths 680, "
       "525, 750, 405, 488, reference 600): "},
      {"11 nm off", {600.0, 514.0}, 600, {},
       "align4c: channel 1 (wavelength 514) has no map entry within 10 nm"},
      {"reference 605 against 600, 600 has no entry", {600.0, 680.0}, 605, {},
       "align4c: the map's reference wavelength 605 is none of the image's wavelengths (600, 680), "
       "and wavelength 600 has no map entry within 10 nm (map wavelengths 680, 525, 750, 405, "
       "488): "},
  };
  auto value = [](int, int w, int, int r, int c) { return float(1000 * w + 31 * r + 7 * c); };
  for (const WaveCase& c : cases) {
    SCOPED_TRACE(c.name);
    StackSetup setup = squareStack(n, 1, c.waves);
    const std::string in = path("in.zq"), out = path("out.zq"), status = path("status.txt");
    unlink(out.c_str());
    ASSERT_TRUE(writeStack(in, setup, value));
    DataMap m = map;
    m.ref_channel = c.mapRef;
    ASSERT_EQ(savemap(path("map.txt").c_str(), m), 1);
    const AlignRun r = runAlign(in, out, path("map.txt"), 0, 0, status.c_str());
    if (c.expected != nullptr) {
      EXPECT_EQ(r.result, 0);
      EXPECT_NE(r.out.find(c.expected), std::string::npos) << r.out;
      EXPECT_EQ(r.out.find("processing wavelength"), std::string::npos) << r.out;
      EXPECT_EQ(readFileBytes(status).rfind("0.00\nAlignment failed: align4c: ", 0), 0u);
      EXPECT_FALSE(exists(out));
      continue;
    }
    ASSERT_EQ(r.result, 1) << r.out;
    for (size_t w = 0; w < c.waves.size(); ++w) {
      const int l = c.entryOf[w];
      SCOPED_TRACE(::testing::Message() << "wave " << w << " entry " << l);
      const auto plane = alignsupport::readSection(out, 0, static_cast<int>(w), 0);
      ASSERT_EQ(plane.size(), static_cast<size_t>(n * n));
      if (l >= 0) {
        std::ostringstream line;
        line << "align4c: processing wavelength " << c.waves[w] << " (" << entries[l] << ")\n";
        EXPECT_NE(r.out.find(line.str()), std::string::npos) << r.out;
      }
      const int dr = l < 0 ? 0 : 1 + l % 2, dc = l < 0 ? 0 : -l;
      for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
          const int si = i + dr, sj = j + dc;
          if (si < 0 || sj < 0 || si >= n || sj >= n) continue;
          EXPECT_NEAR(plane[static_cast<size_t>(i * n + j)], value(0, static_cast<int>(w), 0, si, sj),
                      1e-2)
              << i << "," << j;
        }
    }
  }
}

// A map of a real smooth warp with noisy pairs is applied; the same map with five pairs matched one
// or two beads off would fold the warp and is refused before anything is resampled, naming them.
TEST_F(AlignServe, FoldingMapIsRefusedSmoothNoisyMapIsNot) {
  const int n = 96;
  std::mt19937 gen(testsupport::testSeed("CORVANE_FOLD_SEED", 71));
  std::normal_distribution<double> noise(0.0, 0.2);
  const int side = 12;
  const double step = 8.0;
  math::MatrixD ref(2, side * side), warped(2, side * side);
  for (int i = 0; i < side; ++i)
    for (int j = 0; j < side; ++j) {
      const int k = i * side + j;
      const double r = 4.0 + step * i + 0.1 * (k % 3), c = 4.0 + step * j + 0.1 * (k % 5);
      ref(0, k) = r;
      ref(1, k) = c;
      warped(0, k) = 1.003 * r + 0.004 * c + 2.5 + 0.8 * std::sin(r / 30.0) + noise(gen);
      warped(1, k) = -0.004 * r + 0.998 * c - 1.5 + 0.6 * std::cos(c / 25.0) + noise(gen);
    }
  ASSERT_TRUE(writeStack(path("in.zq"), squareStack(n, 1, {528.0, 600.0}),
                         [](int, int, int, int r, int c) { return float(100 + r + 3 * c); }));
  ASSERT_EQ(savemap(path("map.txt").c_str(), oneEntryMap(n, 65, ref, warped)), 1);
  const AlignRun smooth = runAlign(path("in.zq"), path("out.zq"), path("map.txt"));
  EXPECT_EQ(smooth.result, 1) << smooth.out;

  // Pairs 14, 40, 77, 101 and 130 take the channel landmark of a bead one or two steps away.
  const int wrong[5][3] = {{14, 1, 0}, {40, 0, 2}, {77, -1, 1}, {101, 2, -2}, {130, -1, 0}};
  math::MatrixD folded = warped;
  for (const auto& wp : wrong) folded.col(wp[0]) = warped.col(wp[0] + wp[1] * side + wp[2]);
  ASSERT_EQ(savemap(path("folded.txt").c_str(), oneEntryMap(n, 65, ref, folded)), 1);
  const std::string out = path("folded.zq"), status = path("status.txt");
  const AlignRun r = runAlign(path("in.zq"), out, path("folded.txt"), 0, 0, status.c_str());
  EXPECT_EQ(r.result, 0);
  EXPECT_NE(r.out.find("align4c: map entry for wavelength 600 (600) holds 5 landmark pairs far off "
                       "the displacement of their neighbours, which would fold the warp: pair 14 at ("),
            std::string::npos)
      << r.out;
  for (const auto& wp : wrong)
    EXPECT_NE(r.out.find("pair " + std::to_string(wp[0]) + " at ("), std::string::npos) << wp[0];
  EXPECT_EQ(r.out.find("max global warp"), std::string::npos) << "fitted before it was refused";
  EXPECT_EQ(readFileBytes(status).rfind("0.00\nAlignment failed: align4c: map entry", 0), 0u);
  EXPECT_FALSE(exists(out));
}

// 32-bit integer and 8-byte real stacks: the reference channel comes back byte for byte (its NaN
// as 0), and the other channel is resampled in double: under an identity map it comes back byte
// for byte too, under a whole-pixel shift its interior is the input shifted, exactly.
TEST_F(AlignServe, WidePixelsAreCopiedAndResampledExactly) {
  const int n = 20;
  struct WideCase {
    const char* name;
    int type, bpp;
  };
  const WideCase cases[] = {{"int32", 7, 4}, {"float64", 8, 8}};
  const math::MatrixD ref = lattice(2.0, 17.0, 5.0);
  math::MatrixD shifted = ref;
  shifted.row(0).array() += 2.0;
  shifted.row(1).array() -= 3.0;
  for (const WideCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Values a float cannot hold.
    auto value = [&](int z, int w, size_t k) -> double {
      const double v = 123456789.0 + 7919.0 * static_cast<double>(k) - 3.0e8 * w + 11.0 * z;
      return c.type == 7 ? v : v * 1.0e290 + 1.0e-300 * static_cast<double>(k);
    };
    const RawPixel pixel = [&](int z, int w, size_t k, unsigned char* at) {
      if (c.type == 7) {
        const int32_t v = k == 7 ? INT32_MIN : static_cast<int32_t>(value(z, w, k));
        std::memcpy(at, &v, sizeof v);
      } else {
        const double v = (k == 5 && w == 0) ? std::numeric_limits<double>::quiet_NaN() : value(z, w, k);
        std::memcpy(at, &v, sizeof v);
      }
    };
    const std::string in = path("wide.zq");
    unlink(in.c_str());
    ASSERT_TRUE(writeRawStack(in, n, 2, {528.0, 600.0}, c.type, c.bpp, pixel));
    const auto input = readRawPlanes(in);
    ASSERT_EQ(input.size(), 4u);

    ASSERT_EQ(savemap(path("map.txt").c_str(), oneEntryMap(n, 65, ref, ref)), 1);
    ASSERT_EQ(runAlign(in, path("identity.zq"), path("map.txt")).result, 1);
    const auto same = readRawPlanes(path("identity.zq"));
    ASSERT_EQ(same.size(), 4u);
    for (size_t p = 0; p < 4; ++p) {
      std::vector<unsigned char> expected = input[p];
      if (c.type == 8 && p % 2 == 0) {
        const double zero = 0.0;
        std::memcpy(expected.data() + 5 * sizeof(double), &zero, sizeof zero);
      }
      EXPECT_EQ(same[p], expected) << "plane " << p;
    }

    ASSERT_EQ(savemap(path("shift.txt").c_str(), oneEntryMap(n, 65, ref, shifted)), 1);
    ASSERT_EQ(runAlign(in, path("shifted.zq"), path("shift.txt")).result, 1);
    const auto moved = readRawPlanes(path("shifted.zq"));
    ASSERT_EQ(moved.size(), 4u);
    for (int z = 0; z < 2; ++z) {
      EXPECT_EQ(moved[static_cast<size_t>(2 * z)], same[static_cast<size_t>(2 * z)]);
      const auto& plane = moved[static_cast<size_t>(2 * z + 1)];
      const auto& from = input[static_cast<size_t>(2 * z + 1)];
      for (int i = 0; i + 2 < n; ++i)
        for (int j = 3; j < n; ++j) {
          const size_t k = static_cast<size_t>(i * n + j), src = static_cast<size_t>((i + 2) * n + j - 3);
          if (c.type == 7)
            EXPECT_EQ(pixelAt<int32_t>(plane, k), pixelAt<int32_t>(from, src)) << i << "," << j;
          else
            EXPECT_EQ(pixelAt<double>(plane, k), pixelAt<double>(from, src)) << i << "," << j;
        }
    }
  }
}

// The minimum, maximum and mean recorded for every section and every wavelength are those of the
// pixels written, for integer, float and wide stacks, resampled or copied, on small planes (written
// by the threads that resample them) and on planes the writer's thread writes.
TEST_F(AlignServe, RecordedStatisticsDescribeTheWrittenPlanes) {
  const int nz = 3;
  std::mt19937 gen(testsupport::testSeed("CORVANE_STATS_SEED", 5));
  std::poisson_distribution<int> photons(900);
  const int cases[][2] = {{24, 1}, {24, 6}, {24, 2}, {24, 7}, {128, 1}, {128, 2}};
  for (const auto& tc : cases) {
    const int n = tc[0], type = tc[1];
    SCOPED_TRACE(::testing::Message() << n << " x " << n << ", type " << type);
    const math::MatrixD ref = lattice(2.0, n - 3.0, (n - 5.0) / 5.0);
    math::MatrixD warped = ref;
    warped.row(0).array() += 1.37;
    warped.row(1).array() -= 2.61;
    ASSERT_EQ(savemap(path("map.txt").c_str(), oneEntryMap(n, 65, ref, warped)), 1);
    const StackSetup setup = squareStack(n, nz, {600.0, 528.0}, type);
    // Background with Poisson noise, one bright bead near the edge that the shift moves out.
    const std::string in = path("in.zq"), out = path("out.zq");
    unlink(in.c_str());
    ASSERT_TRUE(writeStack(in, setup, [&](int z, int w, int, int r, int c) {
      const double bead = 3000.0 * std::exp(-((r - 1.0) * (r - 1.0) + (c - n + 2.0) * (c - n + 2.0)) / 3.0);
      return float(photons(gen) + bead + 10 * z + 5 * w);
    }));
    ASSERT_EQ(runAlign(in, out, path("map.txt")).result, 1);
    const auto planes = readAllSections(out);
    ASSERT_EQ(planes.size(), static_cast<size_t>(2 * nz));
    ASSERT_EQ(ZqImgOpen(kRawStream, out.c_str(), "ro"), 0);
    for (int w = 0; w < 2; ++w) {
      double lo = INFINITY, hi = -INFINITY, sum = 0.0;
      for (int z = 0; z < nz; ++z) {
        const auto& p = planes[static_cast<size_t>(2 * z + w)];
        double plo = INFINITY, phi = -INFINITY, psum = 0.0;
        for (float v : p) {
          plo = std::min(plo, double(v));
          phi = std::max(phi, double(v));
          psum += v;
        }
        const double mean = psum / static_cast<double>(p.size());
        EXPECT_EQ(ZqImgGetMin(kRawStream, z, w, 0), plo) << "z " << z << " w " << w;
        EXPECT_EQ(ZqImgGetMax(kRawStream, z, w, 0), phi) << "z " << z << " w " << w;
        EXPECT_NEAR(ZqImgGetMean(kRawStream, z, w, 0), mean, 1e-6 * mean) << "z " << z << " w " << w;
        lo = std::min(lo, plo);
        hi = std::max(hi, phi);
        sum += mean;
      }
      EXPECT_EQ(ZqImgGetIntenMin(kRawStream, w), lo);
      EXPECT_EQ(ZqImgGetIntenMax(kRawStream, w), hi);
      EXPECT_NEAR(ZqImgGetIntenMean(kRawStream, w), sum / nz, 1e-6 * sum / nz);
    }
    ZqImgClose(kRawStream);
  }
}
