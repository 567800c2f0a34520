#pragma once
// Whether an alignment can be served: the checks of the image, of the map's entries for its
// channels and of the field they cover, made before any output exists. They look at the image's
// record and the map alone, so that every refusal can be tried without files.
#include <string>

#include "common.h"

// What the checks establish about a run before its output exists.
struct AlignSetup {
  DataMap map;
  std::string outName;
  ZqFileInfo info;
  int scale = 0;      // image pixels a map pixel
  double span = 0.0;  // the calibrated field in image pixels
  int nProcess = 0;   // the channels to resample: every one but the reference
};

// Whether channel w of the image is the map's reference channel.
bool isReference(const ZqFileInfo& info, int w, const DataMap& map);

// The landmark pairs of entry e in the image's pixels (n x n image, pixels scale times smaller
// than the map's over a field of span image pixels), moved by the start offsets for a partial
// field.
void selectPairs(const WarpCorrection& e, int scale, double span, int n, unsigned int startRow,
                 unsigned int startCol, math::MatrixD& refSel, math::MatrixD& warpedSel);

// The checks of the image s.info of file input (named in the refusals) against s.map: planes
// that are square, a supported number of wavelengths, section order and pixel type, pixels of one
// size along x and y, a pixel size that gives the map a scale. Sets s.scale, s.span and
// s.nProcess. Returns the refusal, or an empty string.
std::string admitImage(AlignSetup& s, const char* input);

// The checks of a run with these start offsets once the image is admitted: every channel has an
// entry that serves it, the image lies within the calibrated field, every entry used holds pairs
// that define an affine map inside the field and none that would fold the warp. Returns the
// first refusal, or an empty string.
std::string admitRun(const AlignSetup& s, unsigned int startRow, unsigned int startCol,
                     const char* input);
