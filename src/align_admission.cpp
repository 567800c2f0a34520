// Whether an alignment can be served, decided from the image's record and the map.
#include "align_admission.h"

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "im_status.h"
#include "map_file.h"
#include "map_fold_check.h"
#include "matchglobal4c.h"
#include "messages.h"
#include "numeric_rules.h"
#include "pixel_types.h"
#include "shown_name.h"
#include "zq_metadata.h"

bool isReference(const ZqFileInfo& info, int w, const DataMap& map) {
  return info.waves[w].wavelength == static_cast<double>(map.ref_channel);
}

// The landmark pairs of one channel in image pixels: the whole entry scaled, and when the image
// covers part of the calibrated field, moved by the start offsets. A partial field is corrected
// with every pair of the entry, not only those inside it: its pixels then take the positions the
// whole field gives them, while a fit of the pairs inside alone would tilt and bend the correction
// to those few pairs, most of all towards the crop's edges.
void selectPairs(const WarpCorrection& e, int scale, double span, int n, unsigned int startRow,
                 unsigned int startCol, math::MatrixD& refSel, math::MatrixD& warpedSel) {
  const double s = static_cast<double>(scale);
  if (span > static_cast<double>(n)) {
    Eigen::Vector2d offset(static_cast<double>(static_cast<int>(startRow)),
                           static_cast<double>(static_cast<int>(startCol)));
    refSel = s * (e.refPoints.colwise() - offset);
    warpedSel = s * (e.warpedPoints.colwise() - offset);
    return;
  }
  refSel = s * e.refPoints;
  warpedSel = s * e.warpedPoints;
}

namespace {

// A finite landmark coordinate far outside the calibrated field, or null (with the set it is in).
// A channel's landmarks may lie a little beyond the field (the channel is displaced against the
// reference), so only a coordinate more than the field's own width beyond its edges is refused:
// such a map was not made from this field. Not-a-number coordinates are left to the pair
// selection (dropped in a partial field, refused otherwise).
const char* outsideField(const WarpCorrection& e, int mapSize, double& value) {
  const double size = static_cast<double>(mapSize);
  const double lo = -size, hi = 2.0 * size;
  const math::MatrixD* sets[2] = {&e.refPoints, &e.warpedPoints};
  const char* names[2] = {"reference", "channel"};
  for (int s = 0; s < 2; ++s) {
    const math::MatrixD& P = *sets[s];
    for (Eigen::Index k = 0; k < P.size(); ++k) {
      const double v = P.data()[k];
      if (std::isfinite(v) && !(v >= lo && v <= hi)) {
        value = v;
        return names[s];
      }
    }
  }
  return nullptr;
}

// True when the bounding box of the points (2 x m, image pixels) meets the image's n x n pixels.
bool meetsImage(const math::MatrixD& P, int n) {
  if (P.cols() == 0) return false;
  const double lo = -0.5, hi = static_cast<double>(n) - 0.5;
  return P.row(0).maxCoeff() >= lo && P.row(0).minCoeff() <= hi && P.row(1).maxCoeff() >= lo &&
         P.row(1).minCoeff() <= hi;
}

// What the map cannot serve for this image, found before the output exists: the failure line, or
// an empty string. A pixel-size ratio that is not a whole number (a binned or rescaled image) would
// be rounded to one and misplace every landmark; a channel without an entry has no correction of
// its own; an image reaching beyond the calibrated field has no calibration there.
std::string unservable(const AlignSetup& s, unsigned int startRow, unsigned int startCol,
                       const char* input) {
  const DataMap& map = s.map;
  const ZqFileInfo& info = s.info;
  // The map's pixel size is a whole number of thousandths: a ratio is whole within that rounding.
  const double mapPixel = static_cast<double>(map.mapPixelSize);
  const double imagePixel = 1000.0 * info.pixelSizeX;
  if (!(std::abs(mapPixel - s.scale * imagePixel) <= 0.5 + 1e-6 * mapPixel))
    return "align4c: map pixel size " + std::to_string(map.mapPixelSize) +
           " is not a whole multiple of image pixel size " + corvane::to_string(info.pixelSizeX) +
           " (ratio " + corvane::to_string(mapPixel / imagePixel) +
           "): a binned or rescaled image cannot be aligned with this map";

  // Every channel but the reference is corrected with its entry: one it has none for would be
  // corrected with another band's distortion. Without the reference in the stack every channel
  // is corrected into its frame, which its entries describe.
  for (int w = 0; w < info.numW; ++w) {
    if (isReference(info, w, map) || mapEntryFor(map, info.waves[w].wavelength)) continue;
    std::string waves;
    for (size_t l = 0; l < map.channels.size(); ++l)
      waves += (l == 0 ? "" : ", ") + std::to_string(map.channels[l]);
    if (s.nProcess == info.numW) {
      std::string own;
      for (int k = 0; k < info.numW; ++k)
        own += (k == 0 ? "" : ", ") + corvane::to_string(info.waves[k].wavelength);
      return "align4c: the map's reference wavelength " + std::to_string(map.ref_channel) +
             " is none of the image's wavelengths (" + own + "), and wavelength " +
             corvane::to_string(info.waves[w].wavelength) + " has no map entry within " +
             corvane::to_string(kEntryToleranceNm) + " nm (map wavelengths " + waves +
             "): " + numeric::shown_name(input);
    }
    return "align4c: channel " + std::to_string(w) + " (wavelength " +
           corvane::to_string(info.waves[w].wavelength) + ") has no map entry within " +
           corvane::to_string(kEntryToleranceNm) + " nm (map wavelengths " + waves +
           ", reference " + std::to_string(map.ref_channel) + "): " + numeric::shown_name(input);
  }

  // The image's extent in map pixels, from its offsets, must lie within the calibrated field:
  // beyond it there is no calibration, only extrapolation.
  const int n = info.numCols;
  // The offsets reach the driver as the 32-bit values the front end read.
  const int row = static_cast<int>(startRow), col = static_cast<int>(startCol);
  const double reach = static_cast<double>(n) / s.scale;  // the image's side in map pixels
  const double field = static_cast<double>(map.mapSize);
  // An image within one map pixel holds no landmark spacing to be corrected by: the pixel sizes
  // are not of this calibration.
  if (reach < 1.0)
    return "align4c: the " + std::to_string(n) + " x " + std::to_string(n) + " image covers " +
           corvane::to_string(reach) +
           " map pixels a side, less than one pixel of the calibrated field " + "(map pixel size " +
           std::to_string(map.mapPixelSize) + ", image pixel size " +
           corvane::to_string(info.pixelSizeX) + ")";
  if (row < 0 || col < 0 || static_cast<double>(row) + reach > field ||
      static_cast<double>(col) + reach > field)
    return "align4c: start row " + std::to_string(row) + " and start column " +
           std::to_string(col) + " put the " + std::to_string(n) + " x " + std::to_string(n) +
           " image (" + corvane::to_string(reach) +
           " map pixels a side) outside the calibrated field of " + std::to_string(map.mapSize) +
           " x " + std::to_string(map.mapSize) + " pixels";
  return std::string();
}

// The first map entry a channel is corrected with whose pairs would fold the warp: its failure
// line, or an empty string. The whole entry is looked at, in map pixels: a wrong pair anywhere in
// it shows the map is not one of this instrument's, and a warp that turns over at the map's
// pixels turns over in every image corrected with it, whatever its crop.
std::string foldedEntry(const AlignSetup& s) {
  const DataMap& map = s.map;
  const ZqFileInfo& info = s.info;
  std::vector<bool> seen(map.maps.size(), false);
  for (int w = 0; w < info.numW; ++w) {
    if (isReference(info, w, map)) continue;
    const size_t l = mapEntryFor(map, info.waves[w].wavelength).value();
    if (seen[l]) continue;
    seen[l] = true;
    const WarpCorrection& e = map.maps[l];
    const std::vector<FoldingPair> folding = foldingPairs(e.refPoints, e.warpedPoints);
    if (!folding.empty())
      return "align4c: map entry for wavelength " + corvane::to_string(info.waves[w].wavelength) +
             " (" + std::to_string(map.channels[l]) + ") holds " + std::to_string(folding.size()) +
             " landmark pairs far off the displacement of their neighbours, which would fold the "
             "warp: " +
             describeFoldingPairs(folding);
    // Pairs close together whose displacements differ by pixels turn the warp over however
    // close they stand: judged on the cells of the corrected positions themselves.
    const WarpFold folds = warpFolds(e.refPoints, e.warpedPoints, map.mapSize);
    if (folds.unjudged)
      return "align4c: map entry for wavelength " + corvane::to_string(info.waves[w].wavelength) +
             " (" + std::to_string(map.channels[l]) +
             ") holds landmark pairs whose displacements differ steeply from their neighbours' "
             "over more than an " +
             std::to_string(kMostCheckedField) +
             "-pixel field: too much to check whether they fold the warp";
    if (folds.cells > 0) {
      const bool one = folds.pairs.size() == 1;
      return "align4c: map entry for wavelength " + corvane::to_string(info.waves[w].wavelength) +
             " (" + std::to_string(map.channels[l]) + ") holds " +
             std::to_string(folds.pairs.size()) +
             (one ? " landmark pair whose displacement turns " :
                    " landmark pairs whose displacements turn ") +
             std::to_string(folds.cells) + (folds.cells == 1 ? " cell" : " cells") +
             " of one map pixel over (the first at row " + std::to_string(folds.at.front().first) +
             ", column " + std::to_string(folds.at.front().second) +
             "), which would fold the warp: " + describeFoldingPairs(folds.pairs);
    }
  }
  return std::string();
}

// The pairs every channel will be fitted with must exist and be numbers; refused before the output
// exists. Returns the refusal, or an empty string.
std::string checkPairs(const AlignSetup& s, unsigned int startRow, unsigned int startCol) {
  const DataMap& map = s.map;
  const ZqFileInfo& info = s.info;
  for (int w = 0; w < info.numW; ++w) {
    if (isReference(info, w, map)) continue;
    const size_t l = mapEntryFor(map, info.waves[w].wavelength).value();
    const WarpCorrection& e = map.maps[l];
    const std::string which = "align4c: map entry for wavelength " +
                              corvane::to_string(info.waves[w].wavelength) + " (" +
                              std::to_string(map.channels[l]) + ")";
    if (e.refPoints.rows() != 2 || e.warpedPoints.rows() != 2 || e.refPoints.cols() == 0 ||
        e.warpedPoints.cols() != e.refPoints.cols())
      return which + " has no landmark pairs";
    double outside = 0.0;
    if (const char* set = outsideField(e, map.mapSize, outside))
      return which + " holds a " + set + " landmark at " + corvane::to_string(outside) +
             ", far outside the map's field of " + std::to_string(map.mapSize) + " pixels";
    math::MatrixD refSel, warpedSel;
    selectPairs(e, s.scale, s.span, info.numCols, startRow, startCol, refSel, warpedSel);
    if (!refSel.allFinite() || !warpedSel.allFinite())
      return which + " holds a landmark that is not a number";
    // A global affine fit needs three pairs that are not on one line, on both sides; with fewer
    // the fit is undetermined and the channel would be carried onto a line.
    if (!pairsSpanPlane(refSel, warpedSel))
      return which + " cannot define an affine map: it needs 3 landmark pairs not on one line (" +
             std::to_string(refSel.cols()) + " pairs)";
    // A partial field lies within the calibrated field (unservable), wherever the landmarks are.
    if (s.span <= static_cast<double>(info.numCols) &&
        (!meetsImage(refSel, info.numCols) || !meetsImage(warpedSel, info.numCols)))
      return which + " puts the image outside the calibrated field (map pixel size " +
             std::to_string(map.mapPixelSize) + ", image pixel size " +
             corvane::to_string(info.pixelSizeX) + ")";
  }
  return std::string();
}

}  // namespace

std::string admitImage(AlignSetup& s, const char* input) {
  const DataMap& map = s.map;
  const ZqFileInfo& info = s.info;
  // The grid is numCols x numCols while planes are read as numCols x numRows values.
  if (info.numCols <= 0 || info.numCols != info.numRows)
    return "align4c: image planes must be square (" + std::to_string(info.numCols) + " x " +
           std::to_string(info.numRows) + "): " + numeric::shown_name(input);
  if (info.numW > ZqFileInfo::kMaxWaves)
    return "align4c: " + std::to_string(info.numW) + " wavelengths, at most " +
           std::to_string(ZqFileInfo::kMaxWaves) + " are supported: " + numeric::shown_name(input);
  if (info.imageSequence < 0 || info.imageSequence > 14)
    return "align4c: unsupported section order: " + numeric::shown_name(input);
  // Complex planes would lose their phase (read as magnitude, written back with none).
  const numeric::FilePixelType* type = numeric::filePixelType(info.dataType);
  if (type == nullptr || !type->resamplable) {
    char description[64] = "";
    IMRtDataTypeDesc(info.dataType, description, static_cast<int>(sizeof description));
    return "align4c: pixel type " + std::to_string(info.dataType) + " (" + description +
           ") cannot be resampled: " + numeric::shown_name(input);
  }
  if (!std::isfinite(info.pixelSizeX) || !(info.pixelSizeX > 0.0))
    return "align4c: invalid image pixel size " + corvane::to_string(info.pixelSizeX) + ": " +
           numeric::shown_name(input);
  // The map holds one pixel size: the rows of an image sampled otherwise along y would be
  // corrected at the wrong scale.
  if (!samePixelSizes(info))
    return "align4c: image pixel sizes differ (" + pixelSizesText(info) +
           "): the map corrects pixels of one size along x and y: " + numeric::shown_name(input);
  const std::optional<int> scale = numeric::trunc_plus_half_if_int(
      static_cast<double>(map.mapPixelSize) / (1000.0 * info.pixelSizeX));
  if (!scale || *scale < 1)
    return "align4c: map pixel size " + std::to_string(map.mapPixelSize) +
           " and image pixel size " + corvane::to_string(info.pixelSizeX) + " give no usable scale";
  s.scale = *scale;

  s.nProcess = info.numW;
  for (int w = 0; w < info.numW; ++w) {
    if (isReference(info, w, map)) {
      --s.nProcess;
      break;
    }
  }
  s.span = static_cast<double>(static_cast<unsigned int>(s.scale) *
                               static_cast<unsigned int>(map.mapSize));
  return std::string();
}

std::string admitRun(const AlignSetup& s, unsigned int startRow, unsigned int startCol,
                     const char* input) {
  std::string refused = unservable(s, startRow, startCol, input);
  if (refused.empty()) refused = checkPairs(s, startRow, startCol);
  if (refused.empty()) refused = foldedEntry(s);
  return refused;
}
