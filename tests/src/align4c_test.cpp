// The alignment driver end to end on small stacks: files in, corrected file out.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <omp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "align4c.h"
#include "align_fixture.h"
#include "align_grid.h"
#include "common.h"
#include "im_stream.h"
#include "map_file.h"
#include "messages.h"
#include "program_run.h"
#include "resample.h"
#include "run_files.h"
#include "temp_file.h"
#include "zq_img_io.h"
#include "zq_metadata.h"
#include "zq_stream.h"

using alignsupport::readAllSections;
using alignsupport::squareStack;
using alignsupport::StackSetup;
using alignsupport::affine;
using alignsupport::AlignRun;
using alignsupport::exists;
using alignsupport::lattice;
using alignsupport::oneEntryMap;
using alignsupport::runAlign;
using alignsupport::throughInverse;
using alignsupport::writeStack;
using testsupport::readFileBytes;
using testsupport::TempDir;

namespace {

const float kNaNf = std::numeric_limits<float>::quiet_NaN();

ZqFileInfo infoOf(const std::string& path) {
  ZqFileInfo info;
  EXPECT_EQ(ZqImgOpen(43, path.c_str(), "ro"), 0);
  readZqFile(43, info);
  IMClose(43);
  return info;
}

class AlignDriver : public ::testing::Test {
 protected:
  void TearDown() override { omp_set_num_threads(omp_get_num_procs()); }
  std::string path(const char* name) const { return dir.path() + "/" + name; }
  TempDir dir;
};

}  // namespace

// Identity map: every plane comes back unchanged; the reference channel bit for bit with its
// NaN pixel as 0; every section's values, the waves and the sizes are those of the input, but for
// the minima, maxima and means, which are those of the planes written.
TEST_F(AlignDriver, IdentityMapKeepsPlanesAndMetadata) {
  StackSetup setup;
  setup.nx = setup.ny = 20;
  setup.nz = 3;
  setup.nw = 2;
  setup.nt = 2;
  setup.wavelengths = {528.0, 600.0};
  auto fn = [](int z, int w, int t, int r, int c) -> float {
    if (z == 1 && t == 0 && r == 3 && c == 4) return kNaNf;
    return static_cast<float>(500.0 + 40.0 * std::sin(0.3 * r + z) * std::cos(0.2 * c - w) +
                              7.0 * t);
  };
  ASSERT_TRUE(writeStack(path("in.zq"), setup, fn));
  const math::MatrixD ref = lattice(1.0, 19.0, 3.0);
  ASSERT_EQ(savemap(path("map.txt").c_str(), oneEntryMap(20, 65, ref, ref)), 1);

  const AlignRun r = runAlign(path("in.zq"), nullptr, path("map.txt"));
  ASSERT_EQ(r.result, 1) << r.out;
  const std::string out = path("in_528_dewarp.zq");
  EXPECT_EQ(r.out, "Using Alignment Parameters File: " + path("map.txt") +
                       "\n"
                       "align4c: found 1 wavelengths to process in: " +
                       path("in.zq") +
                       "\n"
                       "align4c: processing wavelength 600 (600)\n"
                       "align4c: max global warp (0.000, 0.000)\n");

  const auto got = readAllSections(out);
  ASSERT_EQ(got.size(), 12u);
  for (int z = 0; z < 3; ++z)
    for (int w = 0; w < 2; ++w)
      for (int t = 0; t < 2; ++t) {
        const auto& plane = got[static_cast<size_t>(t + 2 * (w + 2 * z))];
        ASSERT_EQ(plane.size(), 400u);
        for (int p = 0; p < 400; ++p) {
          const float want = fn(z, w, t, p / 20, p % 20);
          SCOPED_TRACE(::testing::Message() << "z" << z << " w" << w << " t" << t << " p" << p);
          // The reference is copied bit for bit, the other channel resampled at its own pixels;
          // NaN pixels become 0 in both.
          EXPECT_EQ(plane[static_cast<size_t>(p)], std::isnan(want) ? 0.0f : want);
        }
      }

  const ZqFileInfo a = infoOf(path("in.zq")), b = infoOf(out);
  EXPECT_EQ(b.numCols, 20);
  EXPECT_EQ(b.numZ * b.numW * b.numT, 12);
  EXPECT_EQ(b.dataType, a.dataType);
  EXPECT_EQ(b.pixelSizeX, a.pixelSizeX);
  EXPECT_EQ(b.originY, a.originY);
  EXPECT_EQ(b.lensID, a.lensID);
  EXPECT_EQ(b.timeStamp, a.timeStamp);
  ASSERT_EQ(a.sections.size(), b.sections.size());
  for (int w = 0; w < ZqFileInfo::kMaxWaves; ++w) {
    SCOPED_TRACE(w);
    ZqWaveInfo want = a.waves[w];
    if (w < 2) {
      double lo = INFINITY, hi = -INFINITY, sum = 0.0;
      for (int z = 0; z < 3; ++z)
        for (int t = 0; t < 2; ++t) {
          const ZqImageInfo& s = b.sections[static_cast<size_t>(t + 2 * (w + 2 * z))];
          lo = std::min(lo, s.min);
          hi = std::max(hi, s.max);
          sum += s.mean;
        }
      want.intenMin = lo;
      want.intenMax = hi;
      want.intenMean = static_cast<float>(sum / 6.0);
    }
    EXPECT_EQ(0, std::memcmp(&want, &b.waves[w], sizeof want));
  }
  for (size_t k = 0; k < a.sections.size(); ++k) {
    SCOPED_TRACE(k);
    const std::vector<float>& plane = got[k];
    ZqImageInfo want = a.sections[k];
    want.min = *std::min_element(plane.begin(), plane.end());
    want.max = *std::max_element(plane.begin(), plane.end());
    double sum = 0.0;
    for (float v : plane) sum += v;
    want.mean = static_cast<float>(sum / static_cast<double>(plane.size()));
    EXPECT_EQ(0, std::memcmp(&want, &b.sections[k], sizeof want));
  }
}

// A channel shifted by (2, -3) against the reference comes back exactly shifted in the interior.
TEST_F(AlignDriver, IntegerShiftGivesExactlyShiftedInterior) {
  const StackSetup setup = squareStack(24, 2, {600.0, 528.0}, 6);  // 2-byte unsigned
  std::mt19937 gen(11);
  std::vector<float> values(2 * 24 * 24);
  for (float& v : values) v = static_cast<float>(gen() % 1000);
  auto fn = [&](int z, int, int, int r, int c) {
    return values[static_cast<size_t>(z * 576 + r * 24 + c)];
  };
  ASSERT_TRUE(writeStack(path("in.zq"), setup, fn));
  const math::MatrixD ref = lattice(2.0, 21.0, 4.0);
  math::MatrixD warped = ref;
  warped.row(0).array() += 2.0;
  warped.row(1).array() -= 3.0;
  ASSERT_EQ(savemap(path("map.txt").c_str(), oneEntryMap(24, 65, ref, warped)), 1);
  const std::string out = path("out.zq");
  ASSERT_EQ(runAlign(path("in.zq"), out.c_str(), path("map.txt")).result, 1);
  const auto got = readAllSections(out);
  ASSERT_EQ(got.size(), 4u);
  for (int z = 0; z < 2; ++z) {
    const auto& plane = got[static_cast<size_t>(2 * z)];  // w 0, the shifted channel
    for (int i = 0; i + 2 < 24; ++i)
      for (int j = 3; j < 24; ++j)
        EXPECT_EQ(plane[static_cast<size_t>(i * 24 + j)], fn(z, 0, 0, i + 2, j - 3))
            << "z" << z << " " << i << "," << j;
  }
}

// Channels on both sides of the reference, each shifted by its own entry's whole pixels, come back
// exactly shifted by their own shift, with their lines in channel order: planes large enough to be
// read ahead, so that a channel is fitted while the one before it is still to be resampled.
TEST_F(AlignDriver, EveryChannelTakesItsOwnFitInOrder) {
  const int n = 128;
  const std::vector<double> waves = {600.0, 528.0, 650.0, 700.0};
  const StackSetup setup = squareStack(n, 2, waves, 6);  // 2-byte unsigned
  std::mt19937 gen(5);
  std::vector<float> values(static_cast<size_t>(2 * 4 * n * n));
  for (float& v : values) v = static_cast<float>(gen() % 4000);
  auto fn = [&](int z, int w, int, int r, int c) {
    return values[static_cast<size_t>(((z * 4 + w) * n + r) * n + c)];
  };
  ASSERT_TRUE(writeStack(path("in.zq"), setup, fn));
  ASSERT_TRUE(planChannel(infoOf(path("in.zq"))).readTwoAhead);
  struct Shift {
    int w, rows, cols;
  };
  const Shift shifts[] = {{0, 2, -3}, {2, -1, 2}, {3, 3, 1}};
  const math::MatrixD ref = lattice(2.0, n - 3.0, 9.0);
  DataMap map = oneEntryMap(n, 65, ref, ref);
  map.maps.clear();
  map.channels.clear();
  for (const Shift& sh : shifts) {
    WarpCorrection e;
    e.refPoints = ref;
    e.warpedPoints = ref;
    e.warpedPoints.row(0).array() += sh.rows;
    e.warpedPoints.row(1).array() += sh.cols;
    map.maps.push_back(e);
    map.channels.push_back(static_cast<int>(waves[static_cast<size_t>(sh.w)]));
  }
  ASSERT_EQ(savemap(path("map.txt").c_str(), map), 1);
  const std::string out = path("out.zq");
  const AlignRun r = runAlign(path("in.zq"), out.c_str(), path("map.txt"));
  ASSERT_EQ(r.result, 1) << r.out;
  const size_t found = r.out.find("align4c: processing wavelength 600 (600)\n");
  ASSERT_NE(found, std::string::npos) << r.out;
  std::string lines = r.out.substr(found);
  // A whole-pixel shift leaves the global fit no residual, of either sign.
  for (size_t at; (at = lines.find("-0.000")) != std::string::npos;) lines.erase(at, 1);
  const std::string warp = "align4c: max global warp (0.000, 0.000)\n";
  EXPECT_EQ(lines, "align4c: processing wavelength 600 (600)\n" + warp +
                       "align4c: processing wavelength 650 (650)\n" + warp +
                       "align4c: processing wavelength 700 (700)\n" + warp);
  const auto got = readAllSections(out);
  ASSERT_EQ(got.size(), 8u);
  for (const Shift& sh : shifts) {
    for (int z = 0; z < 2; ++z) {
      SCOPED_TRACE(::testing::Message() << "w" << sh.w << " z" << z);
      const auto& plane = got[static_cast<size_t>(z * 4 + sh.w)];
      int wrong = 0;
      for (int i = std::max(0, -sh.rows); i < n - std::max(0, sh.rows); ++i)
        for (int j = std::max(0, -sh.cols); j < n - std::max(0, sh.cols); ++j)
          if (plane[static_cast<size_t>(i * n + j)] != fn(z, sh.w, 0, i + sh.rows, j + sh.cols)) ++wrong;
      EXPECT_EQ(wrong, 0);
    }
  }
}

// An affine map applied to a linear ramp reproduces the ramp through the inverse map; with the
// image covering part of the calibrated field, the landmarks are moved by the start offsets
// first (a run that ignored them would be off by the map's rotation of the offset), and pairs far
// outside the image are fitted with the others, as for the whole field.
TEST_F(AlignDriver, AffineRampWholeAndPartialField) {
  const int n = 32;
  const math::MatrixD A = affine(0.99, 0.03, 0.8, -0.025, 1.01, -1.2);
  auto ramp = [](double r, double c) { return 2.0 * r - 1.25 * c + 300.0; };
  ASSERT_TRUE(writeStack(path("in.zq"), squareStack(n, 1, {528.0, 600.0}),
                         [&](int, int, int, int r, int c) { return float(ramp(r, c)); }));

  struct FieldCase {
    const char* name;
    int mapSize;
    unsigned startRow, startCol;
    const char* warning;
  };
  const FieldCase cases[] = {{"whole", n, 0, 0, nullptr},
                             {"partial", 1000, 501, 502, "align4c: column value invalid\n"}};
  for (const auto& fc : cases) {
    SCOPED_TRACE(fc.name);
    // In field coordinates the map is A about the image's start; in image coordinates it is A.
    const math::MatrixD refImage = lattice(1.0, n - 2.0, 4.0);
    math::MatrixD refField = refImage, warpedField = throughInverse(A, refImage);
    refField.row(0).array() += fc.startRow;
    refField.row(1).array() += fc.startCol;
    warpedField.row(0).array() += fc.startRow;
    warpedField.row(1).array() += fc.startCol;
    // In a partial field, pairs far outside the image, under the same map.
    math::MatrixD refAll = refField, warpedAll = warpedField;
    if (fc.mapSize > n) {
      const math::MatrixD far = lattice(100.0, 400.0, 150.0);
      const math::MatrixD farWarped = throughInverse(A, far);
      const Eigen::Index m = refField.cols();
      refAll.conservativeResize(2, m + far.cols());
      warpedAll.conservativeResize(2, m + far.cols());
      refAll.rightCols(far.cols()) = far;
      warpedAll.rightCols(far.cols()) = farWarped;
    }
    ASSERT_EQ(savemap(path("map.txt").c_str(), oneEntryMap(fc.mapSize, 65, refAll, warpedAll)), 1);
    const std::string out = path("out.zq");
    const AlignRun r =
        runAlign(path("in.zq"), out.c_str(), path("map.txt"), fc.startRow, fc.startCol);
    ASSERT_EQ(r.result, 1) << r.out;
    EXPECT_EQ(r.out.find("row value invalid"), std::string::npos);
    if (fc.warning) {
      EXPECT_NE(r.out.find(fc.warning), std::string::npos) << r.out;
    }
    EXPECT_EQ(r.out.find("Invalid Alignment"), std::string::npos) << r.out;
    const auto plane = alignsupport::readSection(out, 0, 1, 0);
    ASSERT_EQ(plane.size(), static_cast<size_t>(n * n));
    const math::MatrixD Ainv = A.inverse();
    for (int i = 3; i < n - 3; ++i)
      for (int j = 3; j < n - 3; ++j) {
        const double r0 = Ainv(0, 0) * i + Ainv(0, 1) * j + Ainv(0, 2);
        const double r1 = Ainv(1, 0) * i + Ainv(1, 1) * j + Ainv(1, 2);
        EXPECT_NEAR(plane[static_cast<size_t>(i * n + j)], ramp(r0, r1), 2e-3) << i << "," << j;
      }
  }
}

// A partial field with one landmark pair inside is corrected with the whole entry like any other,
// without a word; a landmark of the entry that is not a number is refused, as for the whole field,
// also where it lies outside the image.
TEST_F(AlignDriver, PartialFieldWithOnePairInsideTakesTheWholeEntry) {
  ASSERT_TRUE(writeStack(path("in.zq"), squareStack(16, 1, {528.0, 600.0}),
                         [](int, int, int, int r, int c) { return float(r + c); }));
  math::MatrixD ref = lattice(100.0, 140.0, 10.0);
  ref(0, 0) = 5.0;
  ref(1, 0) = 6.0;
  ASSERT_EQ(savemap(path("map.txt").c_str(), oneEntryMap(200, 65, ref, ref)), 1);
  const AlignRun r = runAlign(path("in.zq"), path("out.zq").c_str(), path("map.txt"));
  EXPECT_EQ(r.result, 1);
  EXPECT_EQ(r.out.find("Invalid Alignment"), std::string::npos) << r.out;

  math::MatrixD withNaN = ref;
  withNaN(0, withNaN.cols() - 1) = std::nan("");
  ASSERT_EQ(savemap(path("nan.txt").c_str(), oneEntryMap(200, 65, withNaN, ref)), 1);
  const AlignRun refused = runAlign(path("in.zq"), path("nan_out.zq").c_str(), path("nan.txt"));
  EXPECT_EQ(refused.result, 0);
  EXPECT_NE(refused.out.find("holds a landmark that is not a number"), std::string::npos)
      << refused.out;
  EXPECT_FALSE(exists(path("nan_out.zq")));
}

// seen is the concatenation of a subsequence of states that keeps the first and the last of them
// and never repeats a state twice in a row.
bool gluedSubsequence(const std::string& seen, const std::vector<std::string>& states, size_t i,
                      size_t pos, const std::string* previous) {
  if (pos == seen.size()) return previous != nullptr && *previous == states.back();
  for (size_t k = i; k < states.size(); ++k) {
    if (k > 0 && i == 0) break;  // the first state is always there
    const std::string& s = states[k];
    if ((previous == nullptr || *previous != s) && seen.compare(pos, s.size(), s) == 0 &&
        gluedSubsequence(seen, states, k + 1, pos + s.size(), &s))
      return true;
  }
  return false;
}

// The status file follows the run plane by plane (one thread, so the order is fixed), at most
// every 100 ms and only when what it shows changes: the states written are some of the planes'
// states in order, the first and the last always among them.
TEST_F(AlignDriver, StatusFileSequence) {
  StackSetup setup;
  setup.nx = setup.ny = 12;
  setup.nz = 3;
  setup.nw = 2;
  setup.nt = 2;
  setup.wavelengths = {528.0, 600.0};
  ASSERT_TRUE(
      writeStack(path("in.zq"), setup, [](int, int, int, int r, int c) { return float(r * c); }));
  const math::MatrixD ref = lattice(1.0, 10.0, 3.0);
  ASSERT_EQ(savemap(path("map.txt").c_str(), oneEntryMap(12, 65, ref, ref)), 1);
  const std::string fifo = path("status.fifo");
  testsupport::FifoCapture capture(fifo);
  omp_set_num_threads(1);
  const AlignRun r =
      runAlign(path("in.zq"), path("out.zq").c_str(), path("map.txt"), 0, 0, fifo.c_str());
  const std::string seenText = capture.finish();
  EXPECT_EQ(r.result, 1);
  const std::vector<std::string> expected = {
      "1.00\nAlignment Started",        "10.00\nWavelength: 1 Z: 1 of 3",
      "10.00\nWavelength: 1 Z: 1 of 3", "10.00\nWavelength: 1 Z: 2 of 3",
      "10.00\nWavelength: 1 Z: 2 of 3", "10.00\nWavelength: 1 Z: 3 of 3",
      "10.00\nWavelength: 1 Z: 3 of 3", "24.17\nWavelength: 2 Z: 1 of 3",
      "38.33\nWavelength: 2 Z: 1 of 3", "52.50\nWavelength: 2 Z: 2 of 3",
      "66.67\nWavelength: 2 Z: 2 of 3", "80.83\nWavelength: 2 Z: 3 of 3",
      "95.00\nWavelength: 2 Z: 3 of 3"};
  // Updates reach the reader glued together: match the stream.
  EXPECT_TRUE(gluedSubsequence(seenText, expected, 0, 0, nullptr)) << seenText;
}

// Non-finite pixels (NaN, +Inf, -Inf, +Inf beside -Inf, as a saturated or broken detector row
// leaves them) are read as 0 in every channel: the output equals that of the same stack with 0
// written there, byte for byte, so nothing infinite spreads to neighbours and no NaN is made; every
// pixel and every recorded statistic is finite. Small planes and large ones, floats and 8-byte
// reals (the three ways planes are read and resampled).
TEST_F(AlignDriver, NonFinitePixelsAreReadAsZero) {
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    int n, dataType;
  };
  const Case cases[] = {{16, 2}, {160, 2}, {16, 8}};
  for (const Case& k : cases) {
    SCOPED_TRACE(::testing::Message() << k.n << " px, type " << k.dataType);
    const int n = k.n;
    auto light = [](int z, int w, int r, int c) {
      return static_cast<float>(800.0 + 60.0 * std::sin(0.4 * r + z) * std::cos(0.3 * c + w));
    };
    // Defects in both channels: lone +Inf and -Inf, +Inf beside -Inf, a NaN.
    auto defect = [n, inf](int z, int w, int r, int c) -> float {
      if (r == 5 && c == 6) return w == 0 ? inf : -inf;
      if (r == 9 && (c == 9 || c == 10)) return c == 9 ? inf : -inf;
      if (z == 1 && r == n - 3 && c == 2) return kNaNf;
      if (w == 1 && r == 2 && c == n - 4) return inf;
      return 1.0f;  // no defect
    };
    StackSetup setup = squareStack(n, 2, {528.0, 612.0}, k.dataType);
    ASSERT_TRUE(writeStack(path("bad.zq"), setup, [&](int z, int w, int, int r, int c) {
      const float d = defect(z, w, r, c);
      return d == 1.0f ? light(z, w, r, c) : d;
    }));
    ASSERT_TRUE(writeStack(path("zeros.zq"), setup, [&](int z, int w, int, int r, int c) {
      return defect(z, w, r, c) == 1.0f ? light(z, w, r, c) : 0.0f;
    }));
    ASSERT_EQ(savemap(path("map.txt").c_str(), alignsupport::gridFieldMap(n, 0.6)), 1);
    ASSERT_EQ(runAlign(path("bad.zq"), path("bad_out.zq"), path("map.txt")).result, 1);
    ASSERT_EQ(runAlign(path("zeros.zq"), path("zeros_out.zq"), path("map.txt")).result, 1);

    const auto bad = readAllSections(path("bad_out.zq"));
    const auto zeros = readAllSections(path("zeros_out.zq"));
    ASSERT_EQ(bad.size(), 4u);
    ASSERT_EQ(zeros.size(), 4u);
    for (size_t p = 0; p < bad.size(); ++p) {
      SCOPED_TRACE(p);
      ASSERT_EQ(bad[p].size(), static_cast<size_t>(n * n));
      EXPECT_EQ(0, std::memcmp(bad[p].data(), zeros[p].data(), bad[p].size() * sizeof(float)));
      for (float v : bad[p]) ASSERT_TRUE(std::isfinite(v));
    }
    const ZqFileInfo info = infoOf(path("bad_out.zq"));
    for (const ZqImageInfo& sec : info.sections)
      EXPECT_TRUE(std::isfinite(sec.min) && std::isfinite(sec.max) && std::isfinite(sec.mean));
    for (int w = 0; w < 2; ++w)
      EXPECT_TRUE(std::isfinite(info.waves[w].intenMin) && std::isfinite(info.waves[w].intenMax) &&
                  std::isfinite(info.waves[w].intenMean));
    // The reference channel is copied: its defects are 0 there.
    EXPECT_EQ(bad[0][static_cast<size_t>(5 * n + 6)], 0.0f);
    EXPECT_EQ(bad[0][static_cast<size_t>(9 * n + 10)], 0.0f);
    unlink(path("bad_out.zq").c_str());
    unlink(path("zeros_out.zq").c_str());
  }
}

// An image whose only channel is the reference: nothing to resample, the copy's progress stays at
// 10 percent instead of dividing by zero.
TEST_F(AlignDriver, ReferenceOnlyImage) {
  StackSetup setup;
  setup.nx = setup.ny = 8;
  setup.nz = 2;
  setup.wavelengths = {528.0};
  ASSERT_TRUE(writeStack(path("in.zq"), setup,
                         [](int z, int, int, int r, int c) { return float(z + r - c); }));
  const math::MatrixD ref = lattice(1.0, 7.0, 3.0);
  ASSERT_EQ(savemap(path("map.txt").c_str(), oneEntryMap(8, 65, ref, ref)), 1);
  const std::string status = path("status.txt");
  const AlignRun r =
      runAlign(path("in.zq"), path("out.zq").c_str(), path("map.txt"), 0, 0, status.c_str());
  EXPECT_EQ(r.result, 1);
  EXPECT_NE(r.out.find("align4c: found 0 wavelengths to process in: "), std::string::npos);
  EXPECT_EQ(readFileBytes(status), "10.00\nWavelength: 1 Z: 2 of 2");
  EXPECT_EQ(readAllSections(path("out.zq")), readAllSections(path("in.zq")));
}

struct RefusalCase {
  const char* name;
  StackSetup setup;
  const char* mapText;  // %s-free map text; null: the default one-entry map
  const char* output;   // null: path("out.zq")
  const char* message;  // expected line (prefix), the input path may follow
};

// Each of these ends the run with a message before the output exists.
TEST_F(AlignDriver, RefusedRunsCreateNoOutput) {
  auto setup = [](int nx, int ny, int nw, double px) {
    StackSetup s;
    s.nx = nx;
    s.ny = ny;
    s.nw = nw;
    s.pixelSize = px;
    for (int w = 0; w < nw; ++w) s.wavelengths.push_back(w == 0 ? 528.0 : 600.0 + w);
    return s;
  };
  const char* goodMap =
      "ref_channel=528\nmapSize=16\nmapPixelSize=65\nmap=0\nchannel=600\npoints=3\n"
      "0 2 2 2 2\n1 2 12 2 12\n2 12 7 12 7\n";
  const RefusalCase cases[] = {
      {"non-square", setup(16, 12, 2, 0.065), goodMap, nullptr,
       "align4c: image planes must be square (16 x 12): "},
      {"one row", setup(1, 16, 2, 0.065), goodMap, nullptr,
       "align4c: image planes must be square (1 x 16): "},
      {"one column", setup(16, 1, 2, 0.065), goodMap, nullptr,
       "align4c: image planes must be square (16 x 1): "},
      {"zero pixel size", setup(16, 16, 2, 0.0), goodMap, nullptr,
       "align4c: invalid image pixel size 0: "},
      {"NaN pixel size", setup(16, 16, 2, std::nan("")), goodMap, nullptr,
       "align4c: invalid image pixel size nan: "},
      {"scale rounds to 0", setup(16, 16, 2, 0.065),
       "ref_channel=528\nmapSize=16\nmapPixelSize=10\nmap=0\nchannel=600\npoints=3\n"
       "0 2 2 2 2\n1 2 12 2 12\n2 12 7 12 7\n",
       nullptr, "align4c: map pixel size 10 and image pixel size 0.065 give no usable scale"},
      {"13 wavelengths", setup(16, 16, 13, 0.065), goodMap, nullptr,
       "align4c: 13 wavelengths, at most 12 are supported: "},
      {"entry without pairs", setup(16, 16, 2, 0.065),
       "ref_channel=528\nmapSize=16\nmapPixelSize=65\nmap=0\nchannel=601\npoints=0\n", nullptr,
       "align4c: map entry for wavelength 601 (601) has no landmark pairs"},
      {"NaN landmark", setup(16, 16, 2, 0.065),
       "ref_channel=528\nmapSize=16\nmapPixelSize=65\nmap=0\nchannel=601\npoints=1\n0 nan 1 1 1\n",
       nullptr,
       "align4c: map entry for wavelength 601 (601) holds a landmark that is not a number"},
      {"output not creatable", setup(16, 16, 2, 0.065), goodMap, "/nonexistent-dir/out.zq",
       "align4c: could not create output file: /nonexistent-dir/out.zq"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string in = path("in.zq"), out = c.output ? c.output : path("out.zq");
    unlink(in.c_str());
    if (!writeStack(in, c.setup, [](int, int, int, int r, int) { return float(r); })) {
      ADD_FAILURE() << "fixture not written";
      continue;
    }
    testsupport::writeFileBytes(path("map.txt"), c.mapText);
    testing::internal::CaptureStderr();
    const AlignRun r = runAlign(in, out.c_str(), path("map.txt"));
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(r.result, 0);
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
    EXPECT_FALSE(exists(out));
  }
  // An input that cannot be opened.
  testing::internal::CaptureStderr();
  const AlignRun r = runAlign(path("missing.zq"), path("out.zq").c_str(), path("map.txt"));
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(r.result, 0);
  EXPECT_NE(r.out.find("Could not open \"" + path("missing.zq") +
                       "\" for reading: Unable to open image file\n\n"),
            std::string::npos)
      << r.out;
  EXPECT_FALSE(exists(path("out.zq")));
}

namespace {

// What the output's temporary is replaced by as soon as it is made, and the file that names.
std::string g_otherFile;
bool g_hardLink = false;

void replaceTemporary(int dirFd, const char* base) {
  unlinkat(dirFd, base, 0);
  if (g_hardLink)
    linkat(AT_FDCWD, g_otherFile.c_str(), dirFd, base, 0);
  else
    symlinkat(g_otherFile.c_str(), dirFd, base);
}

}  // namespace

// The output's temporary replaced, as soon as it is made, by a link (symbolic or hard) to another
// file of mode 0600, as another user who may write to the directory could: the image goes to the
// file the run made, never through the link; the run fails saying so, the other file keeps its
// bytes and its mode, and the earlier output stays as it was.
TEST_F(AlignDriver, TemporaryReplacedByALinkFailsTheRunAndTouchesNothingElse) {
  ASSERT_TRUE(writeStack(path("in.zq"), squareStack(16, 2, {528.0, 600.0}),
                         [](int z, int w, int, int r, int c) { return float(z + w + r + c); }));
  testsupport::writeFileBytes(
      path("map.txt"),
      "ref_channel=528\nmapSize=16\nmapPixelSize=65\nmap=0\nchannel=600\npoints=3\n"
      "0 2 2 2 2\n1 2 12 2 12\n2 12 7 12 7\n");
  for (const bool hard : {false, true}) {
    SCOPED_TRACE(hard ? "hard link" : "symbolic link");
    g_otherFile = path("private.txt");
    g_hardLink = hard;
    testsupport::writeFileBytes(g_otherFile, "someone else's\n");
    ASSERT_EQ(chmod(g_otherFile.c_str(), 0600), 0);
    testsupport::writeFileBytes(path("out.zq"), "earlier output\n");
    ASSERT_EQ(chmod(path("out.zq").c_str(), 0644), 0);
    setTemporaryMadeHook(replaceTemporary);
    const AlignRun r = runAlign(path("in.zq"), path("out.zq"), path("map.txt"));
    setTemporaryMadeHook(nullptr);
    EXPECT_EQ(r.result, 0);
    EXPECT_NE(r.out.find("align4c: could not put output file in place: " + path("out.zq") +
                         ": its temporary file \"" + path("out.zq.")),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("\" was replaced while the output was written"), std::string::npos)
        << r.out;
    EXPECT_EQ(readFileBytes(g_otherFile), "someone else's\n");
    EXPECT_EQ(testsupport::fileMode(g_otherFile), mode_t{0600});
    EXPECT_EQ(readFileBytes(path("out.zq")), "earlier output\n");
    EXPECT_EQ(testsupport::fileMode(path("out.zq")), mode_t{0644});
    // What was put in the temporary's place is not the run's to remove.
    unlink(g_otherFile.c_str());
  }
}

// Corrected positions none of which is a number give no weights: the failure reaches the caller
// before any plane is read or written, for small planes and for planes resampled in one batch.
TEST_F(AlignDriver, ChannelWithoutUsablePositionsFailsBeforeAnyPlane) {
  for (const int n : {8, 128}) {
    SCOPED_TRACE(::testing::Message() << n << " x " << n);
    StackSetup setup;
    setup.nx = setup.ny = n;
    setup.nz = 6;
    ASSERT_TRUE(
        writeStack(path("in.zq"), setup, [](int, int, int, int r, int c) { return float(r + c); }));
    ZqStream in, out;
    ASSERT_EQ(in.open(1, path("in.zq").c_str()), 0);
    ZqFileInfo info;
    readZqFile(1, info);
    ASSERT_EQ(ZqImgCreate(2, path("out.zq").c_str(), n, n, 6, 1, 1, 0.065, 0.065, 0.13, 2, 2, 1),
              0);
    out.adopt(2);
    const math::MatrixD X =
        math::MatrixD::Constant(n * n, 1, std::numeric_limits<double>::quiet_NaN());
    const math::MatrixD Y = X;
    AlignProgress progress(nullptr);
    {
      PlaneWriter writer(&progress);
      EXPECT_THROW(resampleChannel(out, in, 1, progress, 0, X, Y, info, writer), math::Exception);
      writer.drain();
    }
    EXPECT_EQ(progress.done, 0);
  }
}

// A plane that cannot be written (here the output stream is open for reading only) stops the
// planes; the failed transfer, with its stream, plane and the library's status, reaches the caller:
// from the loop for small planes, written as they are resampled, and from the writer for planes
// handed to it.
TEST_F(AlignDriver, FailedWriteStopsThePlanesAndReachesCaller) {
  for (const int n : {8, 128}) {
    SCOPED_TRACE(::testing::Message() << n << " x " << n);
    StackSetup setup;
    setup.nx = setup.ny = n;
    setup.nz = 6;
    auto fn = [](int z, int, int, int r, int c) { return float(z + r + c); };
    ASSERT_TRUE(writeStack(path("in.zq"), setup, fn));
    ASSERT_TRUE(writeStack(path("out.zq"), setup, fn));
    const std::string before = readFileBytes(path("out.zq"));
    ZqStream in, out;
    ASSERT_EQ(in.open(1, path("in.zq").c_str()), 0);
    ZqFileInfo info;
    readZqFile(1, info);
    ASSERT_EQ(out.open(2, path("out.zq").c_str()), 0);
    math::MatrixD U;
    initializeU(U, static_cast<unsigned long>(n));
    const math::MatrixD X = U.row(0).transpose(), Y = U.row(1).transpose();
    AlignProgress progress(nullptr);
    testing::internal::CaptureStderr();
    try {
      PlaneWriter writer(&progress);
      resampleChannel(out, in, 1, progress, 0, X, Y, info, writer);
      writer.drain();
      ADD_FAILURE() << "no failure reported";
    } catch (const PlaneTransferError& e) {
      EXPECT_STREQ(e.action, "write");
      EXPECT_EQ(e.stream, 2);
      EXPECT_EQ(e.w, 0);
      EXPECT_NE(e.status, 0);
    }
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(progress.done, 0);
    out.discard();
    in.discard();
    EXPECT_EQ(readFileBytes(path("out.zq")), before);
  }
}

// Planes large enough to be resampled from memory: the planes of one channel are written on the
// writer's thread while the next channel is read and resampled, on one thread or on four. Both
// runs must print the same channel lines in the same order (the verbose ones too; the per-plane
// lines interleave with the threads) and write the same planes, bit for bit.
TEST_F(AlignDriver, OneAndFourThreadsGiveTheSameRun) {
  const int n = 128;
  StackSetup setup;
  setup.nx = setup.ny = n;
  setup.nz = 3;
  setup.nw = 4;
  // The reference between the others, and first (then its copy overlaps the first fit).
  for (const std::vector<double>& waves :
       {std::vector<double>{600, 528, 650, 700}, std::vector<double>{528, 600, 650, 700}}) {
    SCOPED_TRACE(waves[0]);
    setup.wavelengths = waves;
    ASSERT_TRUE(writeStack(path("in.zq"), setup, [](int z, int w, int, int r, int c) {
      return static_cast<float>(300.0 + 50.0 * std::sin(0.35 * r + z) * std::cos(0.25 * c + w));
    }));
    const math::MatrixD ref = lattice(1.0, n - 2.0, 4.0);
    DataMap map = oneEntryMap(n, 65, ref, throughInverse(affine(0.99, 0.03, 0.8, -0.025, 1.01, -1.2), ref));
    const math::MatrixD A650 = affine(1.01, -0.02, -0.6, 0.015, 0.995, 0.9);
    const math::MatrixD A700 = affine(1.0, 0.0, 0.4, 0.0, 1.0, -0.3);
    math::MatrixD bent = throughInverse(A650, ref);  // a residual for the local correction
    for (Eigen::Index k = 0; k < bent.cols(); ++k) bent(0, k) += 0.3 * std::sin(0.4 * bent(1, k));
    for (const auto& [channel, refPts, warped] :
         {std::make_tuple(650, ref, bent), std::make_tuple(700, ref, throughInverse(A700, ref))}) {
      WarpCorrection e;
      e.refPoints = refPts;
      e.warpedPoints = warped;
      map.maps.push_back(e);
      map.channels.push_back(channel);
    }
    ASSERT_EQ(savemap(path("map.txt").c_str(), map), 1);

    const bool verbose = corvane::verbose();
    corvane::setConsoleSwitches(true, corvane::diagnostic());
    omp_set_num_threads(1);
    const AlignRun inTurn = runAlign(path("in.zq"), path("turn.zq").c_str(), path("map.txt"));
    omp_set_num_threads(4);
    const AlignRun ahead = runAlign(path("in.zq"), path("ahead.zq").c_str(), path("map.txt"));
    corvane::setConsoleSwitches(verbose, corvane::diagnostic());
    ASSERT_EQ(inTurn.result, 1) << inTurn.out;
    ASSERT_EQ(ahead.result, 1) << ahead.out;
    // Without the per-plane lines and the run's own timing line.
    auto withoutElapsed = [](const std::string& s) {
      std::string kept;
      for (size_t p = 0; p < s.size();) {
        const size_t e = std::min(s.find('\n', p), s.size() - 1);
        const std::string line = s.substr(p, e + 1 - p);
        p = e + 1;
        bool drop = line.rfind("Wave: ", 0) == 0;
        for (const char* prefix : {"align4c: resampling", "align4c: evaluating", "align4c: writing",
                                   "align4c: elapsed time"})
          drop = drop || line.rfind(prefix, 0) == 0;
        if (!drop) kept += line;
      }
      return kept;
    };
    const std::string turnOut = withoutElapsed(inTurn.out);
    std::string aheadOut = withoutElapsed(ahead.out);
    for (size_t at; (at = aheadOut.find("ahead.zq")) != std::string::npos;) aheadOut.replace(at, 8, "turn.zq");
    EXPECT_EQ(turnOut, aheadOut);
    const auto a = readAllSections(path("turn.zq"));
    const auto b = readAllSections(path("ahead.zq"));
    ASSERT_EQ(a.size(), 12u);
    ASSERT_EQ(a.size(), b.size());
    for (size_t s = 0; s < a.size(); ++s)
      EXPECT_EQ(0, std::memcmp(a[s].data(), b[s].data(), a[s].size() * sizeof(float))) << "section " << s;
  }
}
