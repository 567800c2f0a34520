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

  // A record whose sections do not cover every (z, w, t, p) is copied as far as it goes.
  for (int p = 0; p < positionsOf(info); ++p) {
    for (int z = 0; z < info.numZ; ++z) {
      for (int w = 0; w < info.numW; ++w) {
        for (int t = 0; t < info.numT; ++t) {
          const size_t k = sectionIndex(info, z, w, t, p);
          if (k >= info.sections.size()) return 0;
          if (const int st = writeSectionInfo(stream, z, w, t, info.sections[k], p)) return st;
        }
      }
    }
  }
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
