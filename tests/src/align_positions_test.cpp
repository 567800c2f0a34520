// Stacks of several stage positions (every position aligned, nothing dropped, the layout and the
// sections' records kept) and stacks against the extent of the calibrated field (larger ones
// refused, crops anywhere inside it aligned as the whole field is).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <string>
#include <vector>

#include "align_fixture.h"
#include "im_attrs.h"
#include "im_exthdr.h"
#include "im_section.h"
#include "map_file.h"
#include "temp_file.h"
#include "zq_img_io.h"

using alignsupport::AlignRun;
using alignsupport::exists;
using alignsupport::lattice;
using alignsupport::oneEntryMap;
using alignsupport::runAlign;
using testsupport::TempDir;

namespace {

constexpr int kStream = 46;

struct Layout {
  int n, nz, nt, np, sequence;
};

float pixel(int z, int w, int t, int p, int r, int c) {
  return float(1000 * p + 300 * t + 100 * w + 10 * z + 3 * r + 5 * c);
}

// A distinct value of slot `slot` for section (z, w, t, p), exact in float.
double recordValue(int slot, int z, int w, int t, int p) {
  return 0.5 * slot + 8.0 * z + 64.0 * w + 256.0 * t + 2048.0 * p;
}

constexpr int kKeptSlots[] = {ZQ_SLOT_POS_X, ZQ_SLOT_POS_Y, ZQ_SLOT_POS_Z, ZQ_SLOT_TIME,
                              ZQ_SLOT_EXP_TIME, ZQ_SLOT_EX_WAVELENGTH, ZQ_SLOT_EM_WAVELENGTH};

// Waves 528 (the reference) and 600, as a microscope writes a multi-position acquisition.
bool writePositions(const std::string& path, const Layout& l) {
  if (ZqImgCreate(kStream, path.c_str(), l.n, l.n, l.nz, 2, l.nt, 0.065, 0.065, 0.2, l.sequence, 2,
                  1) != 0)
    return false;
  bool ok = IMAlZWTP(kStream, l.nz, 2, l.nt, l.np, l.sequence) == 0 &&
            IMAlExHdrType(kStream, 4, 1, l.nz * 2 * l.nt * l.np) == 0;
  ZqImgSetWavelength(kStream, 0, 528.0);
  ZqImgSetWavelength(kStream, 1, 600.0);
  std::vector<float> plane(static_cast<size_t>(l.n * l.n));
  for (int p = 0; p < l.np && ok; ++p)
    for (int z = 0; z < l.nz && ok; ++z)
      for (int w = 0; w < 2 && ok; ++w)
        for (int t = 0; t < l.nt && ok; ++t) {
          for (int r = 0; r < l.n; ++r)
            for (int c = 0; c < l.n; ++c) plane[static_cast<size_t>(r * l.n + c)] = pixel(z, w, t, p, r, c);
          for (const int slot : kKeptSlots)
            ZqImgSetSectionValue(kStream, z, w, t, p, slot, recordValue(slot, z, w, t, p));
          ok = IMPosnZWTP(kStream, z, w, t, p) == 0 && ZqImgWrite(kStream, plane.data()) == 0;
        }
  return ZqImgClose(kStream) == 0 && ok;
}

}  // namespace

// A stack of 2 or 3 stage positions, in two section orders and on planes small and large (the two
// ways planes are resampled): the output keeps NumP and the order; every plane of every position is
// there, the reference copied and the channel shifted by the map's whole pixels, and every section
// keeps its record.
TEST(AlignPositions, EveryPositionIsAlignedAndKept) {
  const Layout layouts[] = {{16, 3, 2, 2, 2}, {16, 2, 3, 3, 7}, {16, 2, 1, 3, 0}, {128, 2, 2, 2, 2}};
  for (const Layout& l : layouts) {
    SCOPED_TRACE(::testing::Message() << l.n << " px, " << l.np << " positions, sequence " << l.sequence);
    TempDir dir;
    const std::string in = dir.path() + "/in.zq", out = dir.path() + "/out.zq";
    ASSERT_TRUE(writePositions(in, l));
    const math::MatrixD ref = lattice(2.0, l.n - 3.0, (l.n - 5.0) / 3.0);
    math::MatrixD warped = ref;
    warped.row(0).array() += 1.0;
    warped.row(1).array() -= 2.0;
    ASSERT_EQ(savemap((dir.path() + "/map.txt").c_str(), oneEntryMap(l.n, 65, ref, warped)), 1);
    const AlignRun r = runAlign(in, out, dir.path() + "/map.txt");
    ASSERT_EQ(r.result, 1) << r.out;

    ASSERT_EQ(ZqImgOpen(kStream, out.c_str(), "ro"), 0);
    EXPECT_EQ(ZqImgGetNumP(kStream), l.np);
    EXPECT_EQ(ZqImgGetImageSequence(kStream), l.sequence);
    EXPECT_EQ(ZqImgGetNumZ(kStream), l.nz);
    EXPECT_EQ(ZqImgGetNumT(kStream), l.nt);
    std::vector<float> plane(static_cast<size_t>(l.n * l.n));
    int wrong = 0;
    for (int p = 0; p < l.np; ++p)
      for (int z = 0; z < l.nz; ++z)
        for (int w = 0; w < 2; ++w)
          for (int t = 0; t < l.nt; ++t) {
            SCOPED_TRACE(::testing::Message() << "z " << z << " w " << w << " t " << t << " p " << p);
            ASSERT_EQ(IMPosnZWTP(kStream, z, w, t, p), 0);
            ASSERT_EQ(ZqImgRead(kStream, plane.data()), 0);
            for (int i = 0; i < l.n; ++i)
              for (int j = 0; j < l.n; ++j) {
                const int si = w == 0 ? i : i + 1, sj = w == 0 ? j : j - 2;
                if (si >= l.n || sj < 0) continue;
                const float got = plane[static_cast<size_t>(i * l.n + j)];
                if (std::abs(got - pixel(z, w, t, p, si, sj)) > 1e-2f && ++wrong < 5)
                  ADD_FAILURE() << "pixel " << i << "," << j << ": " << got << " expected "
                                << pixel(z, w, t, p, si, sj);
              }
            for (const int slot : kKeptSlots)
              EXPECT_EQ(ZqImgGetSectionValue(kStream, z, w, t, p, slot), recordValue(slot, z, w, t, p))
                  << "slot " << slot;
          }
    EXPECT_EQ(wrong, 0);
    ZqImgClose(kStream);
  }
}

// A map of a 32 px field on a 64 px stack at the same pixel size, or a crop reaching past the
// field's end, is refused before any output exists, naming both extents. Crops inside the field
// but beyond the landmarks' extent (border bands and corners) are aligned, and beyond the band
// their own planes' edges leave to the resampling they equal the whole field's output there.
TEST(AlignPositions, StacksAgainstTheCalibratedField) {
  TempDir dir;
  const int field = 128;
  ASSERT_EQ(savemap((dir.path() + "/map.txt").c_str(), alignsupport::gridFieldMap(field, 0.6)), 1);
  auto value = [](int r, int c) {
    return float(2000.0 + 400.0 * std::sin(0.11 * r) + 300.0 * std::cos(0.07 * c) + 2.0 * r);
  };
  auto writeCrop = [&](const std::string& path, int n, int row, int col) {
    return alignsupport::writeStack(path, alignsupport::squareStack(n, 1, {528.0, 612.0}),
                                    [&](int, int, int, int r, int c) { return value(r + row, c + col); });
  };
  const std::string whole = dir.path() + "/whole.zq", wholeOut = dir.path() + "/whole_out.zq";
  ASSERT_TRUE(writeCrop(whole, field, 0, 0));
  ASSERT_EQ(runAlign(whole, wholeOut, dir.path() + "/map.txt").result, 1);
  const std::vector<float> full = alignsupport::readSection(wholeOut, 0, 1, 0);
  ASSERT_EQ(full.size(), static_cast<size_t>(field * field));

  struct Crop {
    int n, row, col;
    const char* refused;
  };
  const Crop crops[] = {
      {2, 17, 100, nullptr},
      {3, 125, 125, nullptr},
      {16, 0, 112, nullptr},
      {24, 104, 0, nullptr},
      {256, 0, 0,
       "align4c: start row 0 and start column 0 put the 256 x 256 image (256 map pixels a side) "
       "outside the calibrated field of 128 x 128 pixels"},
      {16, 0, 113,
       "align4c: start row 0 and start column 113 put the 16 x 16 image (16 map pixels a side) "
       "outside the calibrated field of 128 x 128 pixels"},
  };
  const int band = 4;  // the displacement (about 3 px at the field's corners) and one pixel
  for (const Crop& c : crops) {
    SCOPED_TRACE(::testing::Message() << c.n << " x " << c.n << " at " << c.row << "," << c.col);
    const std::string in = dir.path() + "/crop.zq", out = dir.path() + "/crop_out.zq";
    unlink(in.c_str());
    unlink(out.c_str());
    ASSERT_TRUE(writeCrop(in, c.n, c.row, c.col));
    const AlignRun r = runAlign(in, out, dir.path() + "/map.txt", static_cast<unsigned>(c.row),
                                static_cast<unsigned>(c.col));
    if (c.refused != nullptr) {
      EXPECT_EQ(r.result, 0);
      EXPECT_NE(r.out.find(c.refused), std::string::npos) << r.out;
      EXPECT_FALSE(exists(out));
      continue;
    }
    ASSERT_EQ(r.result, 1) << r.out;
    const std::vector<float> plane = alignsupport::readSection(out, 0, 1, 0);
    ASSERT_EQ(plane.size(), static_cast<size_t>(c.n * c.n));
    for (int i = band; i < c.n - band; ++i)
      for (int j = band; j < c.n - band; ++j)
        EXPECT_NEAR(plane[static_cast<size_t>(i * c.n + j)],
                    full[static_cast<size_t>((i + c.row) * field + j + c.col)], 1e-2)
            << i << "," << j;
  }
}
