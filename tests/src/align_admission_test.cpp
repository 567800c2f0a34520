// Whether an alignment can be served, decided from an image's record and a map held in memory:
// every refusal the run makes before any output exists, and the runs it must not refuse.
#include "align_admission.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <string>

#include "align_fixture.h"
#include "common.h"

namespace {

constexpr int kField = 256;  // the calibrated field, in map pixels of 65 nm

// A two-channel stack of the calibrated field (reference 528 and 612) at the calibration's pixel
// size, and the map of a slide of 5 x 5 beads whose second channel is turned, scaled, shifted and
// bent by about a pixel.
AlignSetup wholeField() {
  AlignSetup s;
  s.map = alignsupport::gridFieldMap(kField, 0.8);
  ZqFileInfo& info = s.info;
  info.numCols = info.numRows = kField;
  info.numZ = 3;
  info.numW = 2;
  info.numT = 1;
  info.numP = 1;
  info.pixelSizeX = info.pixelSizeY = 0.065;
  info.pixelSizeZ = 0.2;
  info.dataType = 6;
  info.imageSequence = 0;
  info.waves[0].wavelength = 528.0;
  info.waves[1].wavelength = 612.0;
  return s;
}

WarpCorrection& entry(AlignSetup& s) { return s.map.maps[0]; }

// The image's pixels of one size along x and y.
void setPixelSize(AlignSetup& s, double size) { s.info.pixelSizeX = s.info.pixelSizeY = size; }

// The 32-bit float `units` units in the last place above (below, for a negative count) v, as
// the image's header holds a pixel size.
double floatUnitsAway(float v, int units) {
  for (int k = 0; k < std::abs(units); ++k) v = std::nextafter(v, units > 0 ? 1.0f : 0.0f);
  return v;
}

// The entry cut down to its first pairs.
void keepPairs(AlignSetup& s, Eigen::Index pairs) {
  entry(s).refPoints.conservativeResize(2, pairs);
  entry(s).warpedPoints.conservativeResize(2, pairs);
}

// One more pair beside pair `beside` of the entry: its reference landmark refApart before that
// pair's along the rows, its channel landmark channelApart beyond that pair's.
void addCrossingPair(WarpCorrection& e, Eigen::Index beside, double refApart, double channelApart) {
  const Eigen::Index k = e.refPoints.cols();
  e.refPoints.conservativeResize(2, k + 1);
  e.warpedPoints.conservativeResize(2, k + 1);
  e.refPoints.col(k) = e.refPoints.col(beside) - Eigen::Vector2d(refApart, 0.0);
  e.warpedPoints.col(k) = e.warpedPoints.col(beside) + Eigen::Vector2d(channelApart, 0.0);
}

struct Case {
  const char* name;
  std::function<void(AlignSetup&)> change;
  unsigned startRow, startCol;
  const char* refusal;  // a part of the refusal; null: admitted
};

// What admission makes of the case: the refusal of the image checks, else of the run's.
std::string admission(const Case& c) {
  AlignSetup s = wholeField();
  c.change(s);
  std::string refused = admitImage(s, "cells.zq");
  if (refused.empty()) refused = admitRun(s, c.startRow, c.startCol, "cells.zq");
  return refused;
}

const Case kCases[] = {
    {"whole field", [](AlignSetup&) {}, 0, 0, nullptr},
    {"a channel 3 nm off its entry", [](AlignSetup& s) { s.info.waves[1].wavelength = 615.4; }, 0,
     0, nullptr},
    {"a stack without the reference, its channels served",
     [](AlignSetup& s) { s.info.waves[0].wavelength = 609.0; }, 0, 0, nullptr},
    {"8-byte reals", [](AlignSetup& s) { s.info.dataType = 8; }, 0, 0, nullptr},
    {"pixels half the calibration's (twice the planes' side)",
     [](AlignSetup& s) {
       s.info.numCols = s.info.numRows = 2 * kField;
       setPixelSize(s, 0.0325);
     },
     0, 0, nullptr},
    {"a quarter field inside, at an offset",
     [](AlignSetup& s) { s.info.numCols = s.info.numRows = kField / 2; }, kField / 4, kField / 2,
     nullptr},
    {"rectangular planes", [](AlignSetup& s) { s.info.numRows = 200; }, 0, 0,
     "image planes must be square (256 x 200): cells.zq"},
    {"too many wavelengths", [](AlignSetup& s) { s.info.numW = 13; }, 0, 0,
     "13 wavelengths, at most 12 are supported"},
    {"an unknown section order", [](AlignSetup& s) { s.info.imageSequence = 15; }, 0, 0,
     "unsupported section order"},
    {"complex pixels", [](AlignSetup& s) { s.info.dataType = 4; }, 0, 0, "pixel type 4 ("},
    {"a pixel type the file does not know", [](AlignSetup& s) { s.info.dataType = 5; }, 0, 0,
     ") cannot be resampled: cells.zq"},
    {"no pixel size",
     [](AlignSetup& s) { s.info.pixelSizeX = std::numeric_limits<double>::quiet_NaN(); }, 0, 0,
     "invalid image pixel size nan"},
    // The header keeps pixel sizes as 32-bit floats, each through a cell size and a sampling:
    // sizes a few units in their last place apart are one size, more are not.
    {"y 4 float units above x",
     [](AlignSetup& s) {
       setPixelSize(s, 0.065f);
       s.info.pixelSizeY = floatUnitsAway(0.065f, 4);
     },
     0, 0, nullptr},
    {"y 4 float units below x",
     [](AlignSetup& s) {
       setPixelSize(s, 0.065f);
       s.info.pixelSizeY = floatUnitsAway(0.065f, -4);
     },
     0, 0, nullptr},
    {"y 5 float units above x",
     [](AlignSetup& s) {
       setPixelSize(s, 0.065f);
       s.info.pixelSizeY = floatUnitsAway(0.065f, 5);
     },
     0, 0, "image pixel sizes differ (x 0.065, y 0.065000035)"},
    {"rows sampled twice as finely (the map's 65 nm along x)",
     [](AlignSetup& s) { s.info.pixelSizeY = 0.0325; }, 0, 0,
     "image pixel sizes differ (x 0.065, y 0.0325): the map corrects pixels of one size along x "
     "and y: cells.zq"},
    {"no y pixel size",
     [](AlignSetup& s) { s.info.pixelSizeY = std::numeric_limits<double>::quiet_NaN(); }, 0, 0,
     "image pixel sizes differ (x 0.065, y nan)"},
    {"binned 2 x 2 against the calibration",
     [](AlignSetup& s) {
       s.info.numCols = s.info.numRows = kField / 2;
       setPixelSize(s, 0.13);
     },
     0, 0, "is not a whole multiple of image pixel size 0.13"},
    {"a channel without an entry within 10 nm",
     [](AlignSetup& s) { s.info.waves[1].wavelength = 680.0; }, 0, 0,
     "channel 1 (wavelength 680) has no map entry within 10 nm (map wavelengths 612, reference "
     "528)"},
    {"neither the reference nor an entry",
     [](AlignSetup& s) {
       s.info.waves[0].wavelength = 488.0;
       s.info.waves[1].wavelength = 612.0;
     },
     0, 0, "the map's reference wavelength 528 is none of the image's wavelengths (488, 612)"},
    {"a crop reaching beyond the field",
     [](AlignSetup& s) { s.info.numCols = s.info.numRows = kField / 2; }, kField / 2 + 1, 0,
     "outside the calibrated field of 256 x 256 pixels"},
    {"a stack larger than the field",
     [](AlignSetup& s) { s.info.numCols = s.info.numRows = 2 * kField; }, 0, 0,
     "outside the calibrated field"},
    {"less than one map pixel",
     [](AlignSetup& s) {
       s.info.numCols = s.info.numRows = 1;
       setPixelSize(s, 0.0325);
     },
     0, 0, "less than one pixel of the calibrated field"},
    {"an entry of two pairs", [](AlignSetup& s) { keepPairs(s, 2); }, 0, 0,
     "cannot define an affine map: it needs 3 landmark pairs not on one line (2 pairs)"},
    {"an entry of one row of beads",
     [](AlignSetup& s) {
       WarpCorrection& e = entry(s);
       for (Eigen::Index k = 0; k < e.refPoints.cols(); ++k) {
         e.refPoints(0, k) = 100.0;
         e.warpedPoints(0, k) = 100.4;
       }
     },
     0, 0, "cannot define an affine map"},
    {"an entry without pairs", [](AlignSetup& s) { keepPairs(s, 0); }, 0, 0,
     "map entry for wavelength 612 (612) has no landmark pairs"},
    {"a landmark that is not a number",
     [](AlignSetup& s) { entry(s).warpedPoints(1, 7) = std::numeric_limits<double>::quiet_NaN(); },
     0, 0, "holds a landmark that is not a number"},
    {"a landmark far beyond the field", [](AlignSetup& s) { entry(s).refPoints(0, 3) = 5000.0; }, 0,
     0, "holds a reference landmark at 5000, far outside the map's field of 256 pixels"},
    {"a pair matched to the neighbouring bead",
     [](AlignSetup& s) {
       WarpCorrection& e = entry(s);
       const Eigen::Vector2d a = e.warpedPoints.col(12);
       e.warpedPoints.col(12) = e.warpedPoints.col(13);
       e.warpedPoints.col(13) = a;
     },
     0, 0, "far off the displacement of their neighbours, which would fold the warp"},
    // Two landmarks a hair apart whose channel points stand pixels apart the other way: no pair is
    // far off its neighbours, but the warp turns over between them.
    {"landmarks 0.01 px apart, channel points 2.5 px apart",
     [](AlignSetup& s) { addCrossingPair(entry(s), 6, 0.01, 2.5); }, 0, 0,
     "holds 1 landmark pair whose displacement turns 1 cell of one map pixel over (the first at "
     "row 68, column 63), which would fold the warp: pair 25 at (65.0, 64.9) off by (2.5, 0.0)"},
    {"landmarks 2.5 px apart, channel points 0.01 px apart",
     [](AlignSetup& s) { addCrossingPair(entry(s), 12, 2.5, 0.01); }, 0, 0,
     "which would fold the warp: pair"},
    {"the same in a crop at half the pixel size",
     [](AlignSetup& s) {
       addCrossingPair(entry(s), 12, 2.5, 0.01);
       s.info.numCols = s.info.numRows = kField / 2;
       setPixelSize(s, 0.0325);
     },
     kField / 4, kField / 4, "which would fold the warp: pair"},
    // The same landmarks with channel points apart the same way squeeze the warp, but it keeps its
    // orientation.
    {"landmarks 0.01 px apart, channel points 2.5 px apart the same way",
     [](AlignSetup& s) { addCrossingPair(entry(s), 6, -0.01, 2.5); }, 0, 0, nullptr},
};

TEST(AlignAdmission, RefusesWhatItCannotServeAndAdmitsTheRest) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string refused = admission(c);
    if (c.refusal == nullptr) {
      EXPECT_EQ(refused, "");
    } else {
      EXPECT_NE(refused.find(c.refusal), std::string::npos) << refused;
      EXPECT_EQ(refused.rfind("align4c: ", 0), 0u) << refused;
    }
  }
}

// What the image checks establish for the run: the map's scale, the field in image pixels and the
// channels to resample (every one but the reference, all of them without it).
TEST(AlignAdmission, ImageChecksSetScaleFieldAndChannels) {
  struct Expect {
    const char* name;
    std::function<void(AlignSetup&)> change;
    int scale;
    double span;
    int nProcess;
  };
  const Expect cases[] = {
      {"calibration's pixels", [](AlignSetup&) {}, 1, kField, 1},
      {"half the pixel size",
       [](AlignSetup& s) {
         s.info.numCols = s.info.numRows = 2 * kField;
         setPixelSize(s, 0.0325);
       },
       2, 2.0 * kField, 1},
      {"no reference channel", [](AlignSetup& s) { s.info.waves[0].wavelength = 609.0; }, 1, kField,
       2},
  };
  for (const Expect& c : cases) {
    SCOPED_TRACE(c.name);
    AlignSetup s = wholeField();
    c.change(s);
    ASSERT_EQ(admitImage(s, "cells.zq"), "");
    EXPECT_EQ(s.scale, c.scale);
    EXPECT_EQ(s.span, c.span);
    EXPECT_EQ(s.nProcess, c.nProcess);
  }
}

}  // namespace
