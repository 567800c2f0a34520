#pragma once
// Pairing of a channel's landmarks with the reference channel's for the calibration map: the
// channel's map (displacement, and the turn and magnification of a second camera) is found from
// the whole landmark pattern first, the landmarks are paired under it, and pairs that the others
// contradict are dropped. A channel whose pairing the picture cannot decide, or that leaves most
// beads without partner, is refused rather than mapped wrongly.
#include <string>
#include <vector>

#include "common.h"

struct ChannelPairing {
  // The pairs in increasing reference order, filled as matchGlobal4c fills them.
  WarpCorrection correction;
  // Where the channel shows the centre of the field's reference position, less that position
  // (x along the first matrix index, y along the second).
  double shiftX = 0, shiftY = 0;
  // Empty when the pairs stand; otherwise why the channel cannot be calibrated, in words that
  // name `channelName` and `referenceName` (the caller's names of the two channels).
  std::string refusal;
};

// The largest displacement of a channel against the reference that the pairing searches, along
// either axis and either way, on a square field of side fieldSize: a quarter of the field, at most
// 512 pixels.
double displacementReach(int fieldSize);

// Pairs the landmarks of a channel (`warped`) with those of the reference channel (`ref`), both
// located on square planes of side `fieldSize`; `spacing` is the typical distance between
// neighbouring landmarks of the reference (0: estimated here). `planeRows` goes to the
// correction's planeRows. `beadsBright`: the located beads of both channels stand far out of the
// noise, so a refusal blames the bead patterns, not the signal, naming what can make them
// disagree: other beads in the two channels, a displacement beyond displacementReach, beads
// closer than closestLocatedSpacing.
//
// The channel's map is searched among displacements of the reference as it stands and of the
// reference turned and magnified as its neighbour vectors say (turnAndMagnification), each refined
// to an affine map from the pairs it makes, first about the field's centre and then over the whole
// field. The map taken must leave at most half of the beads of the overlap without partner and be
// told apart from every other (a grid step off) by its misses or the scatter of its pairs.
ChannelPairing pairChannel(const std::vector<PeakInfo>& warped, const std::vector<PeakInfo>& ref,
                           int planeRows, int fieldSize, double spacing,
                           const std::string& channelName, const std::string& referenceName,
                           bool beadsBright = false);

namespace pairing4c_detail {

struct Shift {
  double x = 0, y = 0;
};

// The displacements w - r of channel landmark w against reference landmark r, each component at
// most `reach`, voted into a histogram and summed over windows a fifth of the spacing wide: the
// cross-correlation of the two landmark sets drawn as points. Of a reference of many landmarks
// those nearest its centre vote (a few thousand). Returns its local maxima at least half a spacing
// apart, those scoring at least a quarter of the best: at most `most` of them, those scoring
// nearly as well as the best (three quarters) by increasing displacement and then the others by
// score, followed by those of the nine strongest that score above every one of them (`listed`,
// when given, receives the number before those).
std::vector<Shift> shiftCandidates(const math::MatrixD& ref, const math::MatrixD& warped,
                                   double spacing, double reach, int most,
                                   std::size_t* listed = nullptr);

// How the channel's landmark pattern is turned and magnified against the reference's (x along
// the first matrix index, y along the second; the angle turns x towards y).
struct Turn {
  double angleDeg = 0, scale = 1;
  bool found = false;  // false when the two patterns show no common neighbour vectors
};

// The turn and magnification from the vectors between each landmark and its nearest others:
// under a turn and a magnification every such vector of the reference reappears in the channel
// turned and stretched alike, wherever the channel is displaced. The histograms of the vectors'
// directions and log-lengths are correlated over turns up to 4 degrees and magnifications up to
// 3%; `spacing` is the typical distance between neighbouring landmarks.
Turn turnAndMagnification(const math::MatrixD& ref, const math::MatrixD& warped, double spacing);

// Drops pairs that the other pairs contradict until every kept pair agrees with them: the residual
// of a pair after the global affine fit, against the residual that its neighbouring pairs predict
// there (an exact leave-one-out affine fit while the entry is small) may differ by at most the
// returned tolerance. Returns the number dropped; `tolerance` receives the limit used.
int rejectInconsistentPairs(WarpCorrection& correction, double& tolerance);

}  // namespace pairing4c_detail
