// Kept apart from the map and status file code so that programs and tests using only those do not
// pull in the image file library.
#include "zq_metadata.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "im_stream.h"
#include "numeric_rules.h"
#include "zq_img_io.h"

namespace {

// Where each value of a section's record is kept in the image file's extended header.
struct SlotField {
  int slot;
  double ZqImageInfo::*member;
};
constexpr SlotField kSectionSlots[] = {
    {ZQ_SLOT_MIN, &ZqImageInfo::min},
    {ZQ_SLOT_MAX, &ZqImageInfo::max},
    {ZQ_SLOT_MEAN, &ZqImageInfo::mean},
    {ZQ_SLOT_POS_X, &ZqImageInfo::posX},
    {ZQ_SLOT_POS_Y, &ZqImageInfo::posY},
    {ZQ_SLOT_POS_Z, &ZqImageInfo::posZ},
    {ZQ_SLOT_TIME, &ZqImageInfo::time},
    {ZQ_SLOT_EXP_TIME, &ZqImageInfo::expTime},
    {ZQ_SLOT_EX_WAVELENGTH, &ZqImageInfo::excitationWavelength},
    {ZQ_SLOT_EM_WAVELENGTH, &ZqImageInfo::emissionWavelength},
};

// The layout of an output's records that carries every slot of records of ints and floats: the
// same where it holds the statistics a run rewrites (float slots 5 to 7), else the image library's
// own of 8 ints and 32 floats, grown to the ints given.
struct RecordLayout {
  int ints = 0;
  int floats = 0;
  bool operator==(const RecordLayout& o) const { return ints == o.ints && floats == o.floats; }
};
RecordLayout carryingLayout(int ints, int floats) {
  constexpr int kStatistics = ZQ_SLOT_MEAN + 1;
  static_assert(ZQ_SLOT_MIN < kStatistics && ZQ_SLOT_MAX < kStatistics, "statistics slots");
  if (floats >= kStatistics) return {ints, floats};
  return {ints > 8 ? ints : 8, 32};
}

// Reads the whole records of the sections readZqFile appends, one section at a time as it walks
// them, into info.records when they continue the records already held: after sections without
// records, or records of another layout, none are kept and the sections' ten values are all that
// is copied.
class RecordReader {
 public:
  RecordReader(int stream, int64_t keep, ZqFileInfo& info) : stream_(stream) {
    ZqSectionRecords& r = info.records;
    int ints = 0, floats = 0, held = 0;
    ZqImgGetRecordLayout(stream, &ints, &floats, &held);
    if (ints + floats == 0 || r.count != info.sections.size()) return;
    if (r.count > 0 && (r.numInts != ints || r.numFloats != floats)) return;
    r.numInts = ints;
    r.numFloats = floats;
    // The records come from the extended header already in memory, which the file's length
    // bounds: no more are made room for than it holds whole.
    const size_t room = static_cast<size_t>(keep < held ? keep : held);
    r.ints.reserve(r.ints.size() + room * static_cast<size_t>(ints));
    r.floats.reserve(r.floats.size() + room * static_cast<size_t>(floats));
    iv_.resize(static_cast<size_t>(ints));
    fv_.resize(static_cast<size_t>(floats));
    records_ = &r;
  }

  // Appends the record of section (z, w, t, p), the next section appended.
  void add(int z, int w, int t, int p) {
    if (records_ == nullptr) return;
    // A record the header cannot give ends the records: later ones would not be in step.
    if (ZqImgGetSectionRecord(stream_, z, w, t, p, iv_.data(), fv_.data()) != 0) {
      records_ = nullptr;
      return;
    }
    records_->ints.insert(records_->ints.end(), iv_.begin(), iv_.end());
    records_->floats.insert(records_->floats.end(), fv_.begin(), fv_.end());
    ++records_->count;
  }

 private:
  int stream_;
  ZqSectionRecords* records_ = nullptr;  // null once no more records are kept
  std::vector<int> iv_;
  std::vector<float> fv_;
};

// Sets section (z, w, t, p)'s whole record from record k of r, on a stream whose records are
// laid out as `out`: the ints and floats both hold in their own slots, the rest zero.
int writeRecord(int stream, int z, int w, int t, int p, const ZqSectionRecords& r, size_t k,
                const RecordLayout& out, std::vector<int>& iv, std::vector<float>& fv) {
  const int* ints = r.ints.data() + k * static_cast<size_t>(r.numInts);
  const float* floats = r.floats.data() + k * static_cast<size_t>(r.numFloats);
  if (out.ints != r.numInts || out.floats != r.numFloats) {
    iv.assign(static_cast<size_t>(out.ints), 0);
    fv.assign(static_cast<size_t>(out.floats), 0.0f);
    std::copy(ints, ints + std::min(r.numInts, out.ints), iv.begin());
    std::copy(floats, floats + std::min(r.numFloats, out.floats), fv.begin());
    ints = iv.data();
    floats = fv.data();
  }
  return ZqImgSetSectionRecord(stream, z, w, t, p, ints, floats);
}

}  // namespace

int readZqFile(int stream, ZqFileInfo& info) {
  info.stream = stream;
  const int check = IMCheckStream(stream, "readZqFile");
  if (check != 0) {
    info.numCols = 0;
    info.numRows = 0;
    info.numZ = 0;
    info.numW = 0;
    info.numT = 0;
    info.numP = 0;
    return check;
  }
  info.numCols = ZqImgGetNumCols(stream);
  info.numRows = ZqImgGetNumRows(stream);
  info.numZ = ZqImgGetNumZ(stream);
  info.numW = ZqImgGetNumW(stream);
  info.numT = ZqImgGetNumT(stream);
  info.pixelSizeX = ZqImgGetPixelSizeX(stream);
  info.pixelSizeY = ZqImgGetPixelSizeY(stream);
  info.pixelSizeZ = ZqImgGetPixelSizeZ(stream);
  info.dataType = ZqImgGetDataType(stream);
  info.originX = ZqImgGetOriginX(stream);
  info.originY = ZqImgGetOriginY(stream);
  info.originZ = ZqImgGetOriginZ(stream);
  info.lensID = ZqImgGetLensID(stream);
  info.timeStamp = ZqImgGetTimeStamp(stream);
  info.imageSequence = ZqImgGetImageSequence(stream);

  for (int w = 0; w < ZqFileInfo::kMaxWaves; ++w) {
    ZqWaveInfo& wave = info.waves[w];
    if (w < info.numW) {
      wave.wavelength = ZqImgGetWavelength(stream, w);
      wave.intenMin = ZqImgGetIntenMin(stream, w);
      wave.intenMax = ZqImgGetIntenMax(stream, w);
      wave.intenMean = ZqImgGetIntenMean(stream, w);
      wave.displayMin = ZqImgGetDisplayMin(stream, w);
      wave.displayMax = ZqImgGetDisplayMax(stream, w);
      wave.displayExp = ZqImgGetDisplayExp(stream, w);
    } else {
      wave = ZqWaveInfo{};
    }
  }

  const int numP = ZqImgGetNumP(stream);
  info.numP = numP > 0 ? numP : 1;

  // The counts come from the file's header: records are kept only for the sections the file
  // can have, so a header that claims more costs no more memory than the file is long. Four
  // counts can overflow even 64 bits: the product saturates.
  const int64_t claimed = info.numZ > 0 && info.numW > 0 && info.numT > 0
                              ? numeric::count_product(info.numZ, info.numW, info.numT, info.numP)
                              : 0;
  const int64_t room = ZqImgGetNumSecsInFile(stream);
  const int64_t keep = claimed < room ? claimed : room;
  if (keep < claimed)
    std::fprintf(stderr,
                 "readZqFile %d: the header claims %lld sections, the file holds %lld of them\n",
                 stream, static_cast<long long>(claimed), static_cast<long long>(keep));
  RecordReader records(stream, keep, info);
  info.sections.reserve(info.sections.size() + static_cast<size_t>(keep));
  int64_t kept = 0;
  for (int p = 0; p < info.numP && kept < keep; ++p) {
    for (int z = 0; z < info.numZ && kept < keep; ++z) {
      for (int w = 0; w < info.numW && kept < keep; ++w) {
        for (int t = 0; t < info.numT && kept < keep; ++t, ++kept) {
          ZqImageInfo s;
          for (const SlotField& f : kSectionSlots)
            s.*f.member = ZqImgGetSectionValue(stream, z, w, t, p, f.slot);
          info.sections.push_back(s);
          records.add(z, w, t, p);
        }
      }
    }
  }

  info.numCols = ZqImgGetNumCols(stream);
  return info.numCols;
}

int writeSectionInfo(int stream, int z, int w, int t, const ZqImageInfo& s, int p) {
  for (const SlotField& f : kSectionSlots)
    if (const int st = ZqImgSetSectionValue(stream, z, w, t, p, f.slot, s.*f.member)) return st;
  return 0;
}

int writeZqFile(int stream, const ZqFileInfo& info) {
  if (const int check = IMCheckStream(stream, "writeZqFile")) return check;
  // The header's values are set as far as the library takes them (a pixel size of 0 is refused,
  // and the header is the input's all the same); only the section records can go missing.
  ZqImgSetPixelSize(stream, info.pixelSizeX, info.pixelSizeY, info.pixelSizeZ);
  ZqImgSetOrigin(stream, info.originX, info.originY, info.originZ);
  ZqImgSetLensID(stream, info.lensID);
  ZqImgSetTimeStamp(stream, info.timeStamp);

  for (int w = 0; w < info.numW && w < ZqFileInfo::kMaxWaves; ++w) {
    const ZqWaveInfo& wave = info.waves[w];
    ZqImgSetWavelength(stream, w, wave.wavelength);
    ZqImgSetIntenStats(stream, w, wave.intenMin, wave.intenMax, wave.intenMean);
    ZqImgSetDisplay(stream, w, wave.displayMin, wave.displayMax, wave.displayExp);
  }

  // Sections with whole records get them, laid out as the input's where the stream can keep the
  // statistics there; the others get their ten values.
  const ZqSectionRecords& r = info.records;
  RecordLayout out;
  if (r.count > 0) {
    ZqImgGetRecordLayout(stream, &out.ints, &out.floats, nullptr);
    const RecordLayout want = carryingLayout(r.numInts, r.numFloats);
    if (!(out == want)) {
      if (const int st = ZqImgSetRecordLayout(stream, want.ints, want.floats)) return st;
      out = want;
    }
  }
  std::vector<int> iv;
  std::vector<float> fv;
  // A record whose sections do not cover every (z, w, t, p) is copied as far as it goes.
  for (int p = 0; p < positionsOf(info); ++p) {
    for (int z = 0; z < info.numZ; ++z) {
      for (int w = 0; w < info.numW; ++w) {
        for (int t = 0; t < info.numT; ++t) {
          const size_t k = sectionIndex(info, z, w, t, p);
          if (k >= info.sections.size()) return 0;
          const int st = k < r.count ? writeRecord(stream, z, w, t, p, r, k, out, iv, fv)
                                     : writeSectionInfo(stream, z, w, t, info.sections[k], p);
          if (st != 0) return st;
        }
      }
    }
  }
  return 0;
}

int writeSectionStats(int stream, int z, int w, int t, int p, double min, double max,
                      double mean) {
  const std::pair<int, double> stats[] = {
      {ZQ_SLOT_MIN, min}, {ZQ_SLOT_MAX, max}, {ZQ_SLOT_MEAN, mean}};
  for (const auto& [slot, value] : stats)
    if (const int st =
            ZqImgSetSectionValue(stream, z, w, t, p, slot, numeric::saturate_to_float(value)))
      return st;
  return 0;
}

bool samePixelSizes(const ZqFileInfo& info) {
  const double x = info.pixelSizeX, y = info.pixelSizeY;
  // Four units in the last place of the larger float: the round trip through cell size and
  // sampling moves a size by at most one or two.
  return std::abs(x - y) <= 4.0 * FLT_EPSILON * std::max(std::abs(x), std::abs(y));
}

namespace {

// The shortest "%g" text of v with at least 6 digits that reads back as the same 32-bit float.
std::string floatText(double v) {
  char text[32] = "";
  for (int digits = 6; digits <= 9; ++digits) {
    std::snprintf(text, sizeof text, "%.*g", digits, v);
    if (!std::isfinite(v) || std::strtof(text, nullptr) == static_cast<float>(v)) break;
  }
  return text;
}

}  // namespace

std::string pixelSizesText(const ZqFileInfo& info) {
  return "x " + floatText(info.pixelSizeX) + ", y " + floatText(info.pixelSizeY);
}
