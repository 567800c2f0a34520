#pragma once
// Records shared by every step of the landmark registration pipeline and both programs.
#include <cstddef>
#include <vector>

#include "mathtypes.h"

// One wavelength (channel) of an image file.
struct ZqWaveInfo {
  double wavelength = 0.0;
  double intenMin = 0.0;
  double intenMax = 0.0;
  double intenMean = 0.0;
  double displayMin = 0.0;
  double displayMax = 0.0;
  double displayExp = 0.0;
};

// The per-section values of one (z, w, t) section.
struct ZqImageInfo {
  double min = 0.0;
  double max = 0.0;
  double mean = 0.0;
  double posX = 0.0;
  double posY = 0.0;
  double posZ = 0.0;
  double time = 0.0;
  double expTime = 0.0;
  double excitationWavelength = 0.0;
  double emissionWavelength = 0.0;
};

// Every section's whole record of an image file's extended header, as the file holds it: numInts
// ints, then numFloats floats (their bits as stored), for each of the first `count` sections of
// ZqFileInfo::sections, in that order. The ten values of ZqImageInfo are some of these slots; the
// others (the photosensor value, unnamed floats, the ints, another writer's slots) are kept only
// here, so that a copy of the file carries them.
struct ZqSectionRecords {
  int numInts = 0;
  int numFloats = 0;
  size_t count = 0;
  std::vector<int> ints;      // section k's from k * numInts
  std::vector<float> floats;  // section k's from k * numFloats
};

// The metadata of one open image file. A record declared without initialiser starts with every
// number zero and no sections.
struct ZqFileInfo {
  static constexpr int kMaxWaves = 12;

  int stream = 0;
  int numCols = 0;  // pixels per row of a section: the plane width used throughout the pipeline
  int numRows = 0;
  int numZ = 0;
  int numW = 0;
  int numT = 0;
  int numP = 0;  // stage positions (the image library's fifth index P)
  double pixelSizeX = 0.0;
  double pixelSizeY = 0.0;
  double pixelSizeZ = 0.0;
  int dataType = 0;
  double originX = 0.0;
  double originY = 0.0;
  double originZ = 0.0;
  int lensID = 0;
  double timeStamp = 0.0;
  int imageSequence = 0;
  ZqWaveInfo waves[kMaxWaves] = {};
  // Section (z, w, t, p) at index t + numT * (w + numW * (z + numZ * p)): p outermost, then z,
  // then w, then t (a stack of one position keeps the order of z, w and t alone).
  std::vector<ZqImageInfo> sections;
  ZqSectionRecords records;
};

// Index of section (z, w, t, p) in ZqFileInfo::sections, computed in size_t so that large stacks
// cannot wrap.
inline size_t sectionIndex(const ZqFileInfo& info, int z, int w, int t, int p = 0) {
  return static_cast<size_t>(t) +
         static_cast<size_t>(info.numT) *
             (static_cast<size_t>(w) +
              static_cast<size_t>(info.numW) *
                  (static_cast<size_t>(z) + static_cast<size_t>(info.numZ) * static_cast<size_t>(p)));
}

// Stage positions of a stack: its numP, at least 1 (a record read from no stream has 0).
inline int positionsOf(const ZqFileInfo& info) { return info.numP > 1 ? info.numP : 1; }

// One located landmark.
struct PeakInfo {
  PeakInfo(int pickRow, int pickCol, double pickScore, double planeValue)
      : row(pickRow), col(pickCol), score(pickScore), intensity(planeValue) {}

  int row;
  int col;
  double score;
  double intensity;
  double background = 0.0;
  double amplitude = 0.0;
  double x = 0.0;  // sub-pixel centre along the first matrix index
  double y = 0.0;  // sub-pixel centre along the second matrix index
  double sigma = 0.0;
};

// One channel's calibration: column k of both matrices is one matched landmark pair, row 0 the
// first matrix index (x), row 1 the second (y). Copies are deep.
struct WarpCorrection {
  WarpCorrection() = default;
  WarpCorrection(const WarpCorrection&) = default;
  WarpCorrection& operator=(const WarpCorrection&) = default;
  WarpCorrection(WarpCorrection&&) = default;
  WarpCorrection& operator=(WarpCorrection&&) = default;

  int planeRows = 0;           // not stored in a map file
  int tag = 0;                 // not stored in a map file
  math::MatrixD refPoints;     // 2 x n, reference channel
  math::MatrixD warpedPoints;  // 2 x n, this channel
};

// A whole calibration map. Invariant: maps and channels have the same length.
struct DataMap {
  int ref_channel = 0;   // reference wavelength truncated toward zero
  int mapSize = 0;       // numCols of the (square) calibration image
  int mapPixelSize = 0;  // calibration pixelSizeX * 1000, rounded
  std::vector<WarpCorrection> maps;
  std::vector<int> channels;  // wavelength (truncated) of maps[i]
};
