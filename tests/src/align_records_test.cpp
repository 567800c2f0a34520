// The aligned stack's section records: every int and float of the input's records comes back, in
// the input's layout where it can hold the statistics, and only the minimum, maximum and mean are
// those of the planes written, finite however large the pixels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "align_fixture.h"
#include "common.h"
#include "im_exthdr.h"
#include "im_section.h"
#include "im_stream.h"
#include "map_file.h"
#include "temp_file.h"
#include "zq_img_io.h"
#include "zq_metadata.h"
#include "zq_stack_writer.h"

namespace {

constexpr int kStream = 46;

// The value of int slot i and float slot j of section s: distinct for every section and slot,
// exact in their types, some ints negative. Float slot 9 of section 0 is a NaN with a payload, so
// that only a copy of the stored bits gives it back.
int intSlot(int s, int i) { return (i % 2 ? -1 : 1) * (1000003 * (s + 1) + 17 * i); }
float floatSlot(int s, int j) {
  if (s == 0 && j == 9) {
    const uint32_t bits = 0x7fc01234u;
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
  }
  return 0.5f + 64.0f * static_cast<float>(s) + 0.125f * static_cast<float>(j);
}

bool sameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// An input's extended header as another writer may leave it: records of `ints` ints and `floats`
// floats, of stored type `type`; what the output's records must be laid out as.
struct Layout {
  const char* name;
  int type, ints, floats;
  int outInts, outFloats;
};
void PrintTo(const Layout& l, std::ostream* os) { *os << l.name; }
const Layout kLayouts[] = {
    {"the library's 8 ints + 32 floats", 4, 8, 32, 8, 32},
    {"another writer's 2 ints + 13 floats", 4, 2, 13, 2, 13},
    {"2 ints + 13 floats of no stored type", 0, 2, 13, 2, 13},
    {"type 1: one int, one float (no room for the statistics)", 1, 1, 1, 8, 32},
};

// Gives the freshly created stream st of `sections` sections records of the layout, each holding
// intSlot / floatSlot values (section numbers as the file counts them).
void layRecords(int st, const Layout& l, int nz, int nw, int nt) {
  const int sections = nz * nw * nt;
  if (l.type == 1) {
    ASSERT_EQ(IMAlExHdrType(st, 1, 1, sections), 0);
  } else if (l.ints != 8 || l.floats != 32 || l.type != 4) {
    ASSERT_EQ(IMAlExHdrSize2(st, l.ints, l.floats, sections, 2), 0);
    int type = 0, size = 0, ints = 0, floats = 0;
    ASSERT_EQ(IMRtExHdrInfo(st, &type, &size, &ints, &floats), 0);
    ASSERT_EQ(IMAlExHdrInfo(st, l.type, size, l.ints, l.floats), 0);
  }
  std::vector<int> iv(static_cast<size_t>(l.ints));
  std::vector<float> fv(static_cast<size_t>(l.floats));
  for (int z = 0; z < nz; ++z)
    for (int w = 0; w < nw; ++w)
      for (int t = 0; t < nt; ++t) {
        int s = 0;
        ASSERT_EQ(IMRtSecNum(st, z, w, t, &s), 0);
        for (int i = 0; i < l.ints; ++i) iv[static_cast<size_t>(i)] = intSlot(s, i);
        for (int j = 0; j < l.floats; ++j) fv[static_cast<size_t>(j)] = floatSlot(s, j);
        ASSERT_EQ(IMAlExHdrZWT(st, z, w, t, iv.data(), fv.data()), 0);
      }
}

// The records of a stack file as the image library reads them: the counts of its header and,
// for each (z, w, t), the section number and the record's ints and floats.
struct FileRecords {
  int ints = 0, floats = 0;
  struct Section {
    int number = -1;
    std::vector<int> ints;
    std::vector<float> floats;
  };
  std::vector<Section> sections;  // z outermost, then w, then t
};
FileRecords recordsOf(const std::string& path, int nz, int nw, int nt) {
  FileRecords r;
  EXPECT_EQ(ZqImgOpen(kStream, path.c_str(), "ro"), 0);
  int type = 0, size = 0;
  EXPECT_EQ(IMRtExHdrInfo(kStream, &type, &size, &r.ints, &r.floats), 0);
  for (int z = 0; z < nz; ++z)
    for (int w = 0; w < nw; ++w)
      for (int t = 0; t < nt; ++t) {
        FileRecords::Section s;
        s.ints.resize(static_cast<size_t>(r.ints));
        s.floats.resize(static_cast<size_t>(r.floats));
        EXPECT_EQ(IMRtSecNum(kStream, z, w, t, &s.number), 0);
        EXPECT_EQ(IMRtExHdrZWT(kStream, z, w, t, s.ints.data(), s.floats.data()), 0);
        r.sections.push_back(s);
      }
  IMClose(kStream);
  return r;
}

ZqFileInfo infoOf(const std::string& path) {
  ZqFileInfo info;
  EXPECT_EQ(ZqImgOpen(kStream, path.c_str(), "ro"), 0);
  readZqFile(kStream, info);
  IMClose(kStream);
  return info;
}

class AlignRecords : public ::testing::TestWithParam<Layout> {
 protected:
  std::string path(const char* name) const { return dir.path() + "/" + name; }
  testsupport::TempDir dir;
};

}  // namespace

// Before, every output record was rewritten as 8 ints and 32 floats holding only the ten named
// values: the ints, the photosensor value (float 0), float 9 and floats 12 and beyond came back as
// 0, in the reference channel (528, copied) as in the resampled one (600).
TEST_P(AlignRecords, EverySlotComesBackButTheStatistics) {
  const Layout& l = GetParam();
  const int n = 20, nz = 3, nw = 2, nt = 2;
  testsupport::ZqStackLayout stack;
  stack.nx = stack.ny = n;
  stack.nz = nz;
  stack.nw = nw;
  stack.nt = nt;
  stack.imageSequence = 2;
  stack.wavelengths = {528.0, 600.0};
  const auto fill = [n](int z, int w, int t, std::vector<float>& plane) {
    for (int r = 0; r < n; ++r)
      for (int c = 0; c < n; ++c)
        plane[static_cast<size_t>(r * n + c)] = static_cast<float>(
            500.0 + 40.0 * std::sin(0.3 * r + z) * std::cos(0.2 * c - w) + 7.0 * t);
  };
  ASSERT_EQ(testsupport::writeZqStack(path("in.zq"), stack, fill,
                                      [&](int st) { layRecords(st, l, nz, nw, nt); }),
            0);
  const math::MatrixD ref = alignsupport::lattice(1.0, 19.0, 3.0);
  ASSERT_EQ(savemap(path("map.txt").c_str(), alignsupport::oneEntryMap(n, 65, ref, ref)), 1);
  const alignsupport::AlignRun run = alignsupport::runAlign(path("in.zq"), path("out.zq"),
                                                            path("map.txt"));
  ASSERT_EQ(run.result, 1) << run.out;

  const FileRecords b = recordsOf(path("out.zq"), nz, nw, nt);
  ASSERT_EQ(b.ints, l.outInts);
  ASSERT_EQ(b.floats, l.outFloats);
  const std::vector<std::vector<float>> planes = alignsupport::readAllSections(path("out.zq"));
  ASSERT_EQ(planes.size(), b.sections.size());
  for (size_t k = 0; k < planes.size(); ++k) {
    const FileRecords::Section& got = b.sections[k];
    const int s = got.number;  // the same section number as in the input: same dimensions, order
    SCOPED_TRACE(::testing::Message() << "section " << s);
    for (int i = 0; i < l.outInts; ++i)
      EXPECT_EQ(got.ints[static_cast<size_t>(i)], i < l.ints ? intSlot(s, i) : 0) << "int " << i;
    const std::vector<float>& plane = planes[k];
    double lo = plane[0], hi = plane[0], sum = 0.0;
    for (float v : plane) {
      lo = std::min(lo, static_cast<double>(v));
      hi = std::max(hi, static_cast<double>(v));
      sum += v;
    }
    for (int j = 0; j < l.outFloats; ++j) {
      float want = j < l.floats ? floatSlot(s, j) : 0.0f;
      if (j == ZQ_SLOT_MIN) want = static_cast<float>(lo);
      if (j == ZQ_SLOT_MAX) want = static_cast<float>(hi);
      if (j == ZQ_SLOT_MEAN) want = static_cast<float>(sum / static_cast<double>(plane.size()));
      const float f = got.floats[static_cast<size_t>(j)];
      EXPECT_TRUE(sameBits(f, want)) << "float " << j << ": " << f << ", want " << want;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, AlignRecords, ::testing::ValuesIn(kLayouts),
                         [](const ::testing::TestParamInfo<Layout>& info) {
                           return std::to_string(info.param.type) + "_" +
                                  std::to_string(info.param.ints) + "ints_" +
                                  std::to_string(info.param.floats) + "floats";
                         });

namespace {

// A two-channel stack of 8-byte reals (528 the reference, 612 resampled), one plane per z.
bool writeReals(const std::string& path, int n, const std::vector<std::vector<double>>& planes) {
  const int nz = static_cast<int>(planes.size());
  if (ZqImgCreate(kStream, path.c_str(), n, n, nz, 2, 1, 0.065, 0.065, 0.2, 2, 8, 1) != 0)
    return false;
  ZqImgSetWavelength(kStream, 0, 528.0);
  ZqImgSetWavelength(kStream, 1, 612.0);
  ZqImgSetTypeConversionState(kStream, 0);
  bool ok = true;
  for (int z = 0; z < nz && ok; ++z)
    for (int w = 0; w < 2 && ok; ++w)
      ok = ZqImgMoveToZWT(kStream, z, w, 0) == 0 &&
           IMWrSec(kStream, const_cast<double*>(planes[static_cast<size_t>(z)].data())) == 0;
  return ZqImgClose(kStream) == 0 && ok;
}

}  // namespace

// A stack of 8-byte reals holding finite values beyond the 32-bit float range (±1e300): before,
// its recorded minimum, maximum and mean became ±inf. Each is now the largest finite float of its
// sign, in both channels and in the wavelengths' statistics; values within the range are kept.
TEST(AlignRecordStatistics, BeyondTheFloatRangeAreTheLargestFiniteFloat) {
  testsupport::TempDir dir;
  const int n = 20;
  std::vector<std::vector<double>> planes(3, std::vector<double>(static_cast<size_t>(n * n)));
  for (size_t k = 0; k < planes[0].size(); ++k) {
    // Mostly +1e300 with a -1e300 corner; mostly -1e300 with one +1e300; ordinary counts.
    planes[0][k] = k < 7 ? -1.0e300 : 1.0e300 * (1.0 + 1e-3 * static_cast<double>(k));
    planes[1][k] = k == 200 ? 1.0e300 : -1.0e300 * (1.0 + 1e-3 * static_cast<double>(k));
    planes[2][k] = 100.0 + static_cast<double>(k);
  }
  const std::string in = dir.path() + "/in.zq", out = dir.path() + "/out.zq";
  ASSERT_TRUE(writeReals(in, n, planes));
  const math::MatrixD ref = alignsupport::lattice(1.0, 19.0, 3.0);
  ASSERT_EQ(savemap((dir.path() + "/map.txt").c_str(),
                    alignsupport::oneEntryMap(n, 65, ref, ref, 528, 612)),
            1);
  const alignsupport::AlignRun run = alignsupport::runAlign(in, out, dir.path() + "/map.txt");
  ASSERT_EQ(run.result, 1) << run.out;

  const ZqFileInfo b = infoOf(out);
  struct Want {
    double min, max, mean;
  };
  const double big = FLT_MAX;
  const Want want[] = {{-big, big, big}, {-big, big, -big}, {100.0, 499.0, 299.5}};
  for (int w = 0; w < 2; ++w) {
    for (int z = 0; z < 3; ++z) {
      SCOPED_TRACE(::testing::Message() << "w" << w << " z" << z);
      const ZqImageInfo& s = b.sections[sectionIndex(b, z, w, 0)];
      EXPECT_EQ(s.min, want[z].min);
      EXPECT_EQ(s.max, want[z].max);
      EXPECT_EQ(s.mean, want[z].mean);
    }
    EXPECT_EQ(b.waves[w].intenMin, -big);
    EXPECT_EQ(b.waves[w].intenMax, big);
    // The mean of the sections' means: (big - big + 299.5) / 3.
    EXPECT_EQ(b.waves[w].intenMean, static_cast<float>(299.5 / 3.0));
  }
}
