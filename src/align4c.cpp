// Alignment driver: global affine fit per channel, local correction of its residuals, and the
// resampling of every plane through the corrected pixel positions.
#include "align4c.h"

#include <omp.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "align_fit.h"
#include "align_grid.h"
#include "align_naming.h"
#include "align_progress.h"
#include "common.h"
#include "im_attrs.h"
#include "im_exthdr.h"
#include "im_stream.h"
#include "imsubs_c2.h"
#include "map_file.h"
#include "map_fold_check.h"
#include "matchglobal4c.h"
#include "numeric_rules.h"
#include "path_identity.h"
#include "pixel_types.h"
#include "resample.h"
#include "run_files.h"
#include "shown_name.h"
#include "status_file.h"
#include "zq_img_io.h"
#include "zq_metadata.h"
#include "zq_stream.h"

namespace {

const int kInStream = 1;
const int kOutStream = 2;

void printLine(const std::string& text) { std::cout << text << '\n' << std::flush; }

void verboseLine(const std::string& text) {
  if (g_verboseFlg) printLine(text);
}

// The run's streams. What an early return or an exception leaves open is closed by the handles,
// the output without its header: an unfinished output must not look like a complete image. The
// output is declared last so that it is closed first.
struct RunStreams {
  ZqStream in;
  ZqStream out;
};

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

std::string formatDouble(double wavelength) {
  std::ostringstream s;
  s << wavelength;
  return s.str();
}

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

// A failed image transfer of the run: the one line that names the file, the plane and the reason.
std::string transferFailure(const PlaneTransferError& e, const std::string& file) {
  return std::string("align4c: could not ") + e.action + " plane z " + std::to_string(e.z) +
         ", wavelength " + std::to_string(e.w) + ", time " + std::to_string(e.t) +
         (e.p > 0 ? ", position " + std::to_string(e.p) : std::string()) + " of " +
         numeric::shown_name(file) + ": " + e.reason;
}

// What the checks establish about a run before its output exists.
struct AlignSetup {
  DataMap map;
  std::string outName;
  ZqFileInfo info;
  int scale = 0;
  double span = 0.0;
  int nProcess = 0;  // the channels to resample: every one but the reference
};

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
           " is not a whole multiple of image pixel size " + formatDouble(info.pixelSizeX) +
           " (ratio " + formatDouble(mapPixel / imagePixel) +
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
        own += (k == 0 ? "" : ", ") + formatDouble(info.waves[k].wavelength);
      return "align4c: the map's reference wavelength " + std::to_string(map.ref_channel) +
             " is none of the image's wavelengths (" + own + "), and wavelength " +
             formatDouble(info.waves[w].wavelength) + " has no map entry within " +
             formatDouble(kEntryToleranceNm) + " nm (map wavelengths " + waves +
             "): " + numeric::shown_name(input);
    }
    return "align4c: channel " + std::to_string(w) + " (wavelength " +
           formatDouble(info.waves[w].wavelength) + ") has no map entry within " +
           formatDouble(kEntryToleranceNm) + " nm (map wavelengths " + waves + ", reference " +
           std::to_string(map.ref_channel) + "): " + numeric::shown_name(input);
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
           formatDouble(reach) + " map pixels a side, less than one pixel of the calibrated field " +
           "(map pixel size " + std::to_string(map.mapPixelSize) + ", image pixel size " +
           formatDouble(info.pixelSizeX) + ")";
  if (row < 0 || col < 0 || static_cast<double>(row) + reach > field ||
      static_cast<double>(col) + reach > field)
    return "align4c: start row " + std::to_string(row) + " and start column " +
           std::to_string(col) + " put the " + std::to_string(n) + " x " + std::to_string(n) +
           " image (" + formatDouble(reach) + " map pixels a side) outside the calibrated field of " +
           std::to_string(map.mapSize) + " x " + std::to_string(map.mapSize) + " pixels";
  return std::string();
}

// The first map entry a channel is corrected with whose pairs would fold the warp: its failure
// line, or an empty string. The whole entry is looked at, in map pixels: a wrong pair anywhere in
// it shows the map is not one of this instrument's.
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
      return "align4c: map entry for wavelength " + formatDouble(info.waves[w].wavelength) + " (" +
             std::to_string(map.channels[l]) + ") holds " + std::to_string(folding.size()) +
             " landmark pairs far off the displacement of their neighbours, which would fold the "
             "warp: " +
             describeFoldingPairs(folding);
  }
  return std::string();
}

// Reads the map, opens the input and returns what the run cannot do, or an empty string.
std::string openAndCheck(const char* input, const char* output, const char* mapFile, ZqStream& in,
                         AlignSetup& s) {
  DataMap& map = s.map;
  if (loadmap(mapFile, map) == 0)
    return "align4c: could not read alignment parameters file: " + numeric::shown_name(mapFile);
  if (map.maps.empty())
    return "align4c: alignment parameters file holds no map entries: " +
           numeric::shown_name(mapFile);

  s.outName =
      output != nullptr ? std::string(output) : alignDefaultOutputName(input, map.ref_channel);
  if (sameFile(s.outName.c_str(), input))
    return "align4c: output file would replace the input file: " + numeric::shown_name(s.outName);
  if (sameFile(s.outName.c_str(), mapFile))
    return "align4c: output file would replace the alignment parameters file: " +
           numeric::shown_name(s.outName);

  if (const int st = in.open(kInStream, input))
    return "Could not open \"" + numeric::shown_name(input) + "\" for reading: " + IMRtErrText(st) +
           "\n";
  verboseLine("align4c: reading .zq image file to be dewarped: " + numeric::shown_name(input));
  ZqFileInfo& info = s.info;
  readZqFile(in.number(), info);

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
    return "align4c: invalid image pixel size " + formatDouble(info.pixelSizeX) + ": " +
           numeric::shown_name(input);
  const std::optional<int> scale = numeric::trunc_plus_half_if_int(
      static_cast<double>(map.mapPixelSize) / (1000.0 * info.pixelSizeX));
  if (!scale || *scale < 1)
    return "align4c: map pixel size " + std::to_string(map.mapPixelSize) +
           " and image pixel size " + formatDouble(info.pixelSizeX) + " give no usable scale";
  s.scale = *scale;

  s.nProcess = info.numW;
  for (int w = 0; w < info.numW; ++w) {
    if (isReference(info, w, map)) {
      --s.nProcess;
      break;
    }
  }
  printLine("align4c: found " + std::to_string(s.nProcess) +
            " wavelengths to process in: " + numeric::shown_name(input));

  s.span = static_cast<double>(static_cast<unsigned int>(s.scale) *
                               static_cast<unsigned int>(map.mapSize));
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
                              formatDouble(info.waves[w].wavelength) + " (" +
                              std::to_string(map.channels[l]) + ")";
    if (e.refPoints.rows() != 2 || e.warpedPoints.rows() != 2 || e.refPoints.cols() == 0 ||
        e.warpedPoints.cols() != e.refPoints.cols())
      return which + " has no landmark pairs";
    double outside = 0.0;
    if (const char* set = outsideField(e, map.mapSize, outside))
      return which + " holds a " + set + " landmark at " + formatDouble(outside) +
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
             formatDouble(info.pixelSizeX) + ")";
  }
  return std::string();
}

// Copies every plane of the reference channel w unchanged but for non-finite pixels, which become
// 0, on the writer's thread. The channel counts one in the progress once its last plane is written.
void copyReferenceChannel(const AlignSetup& s, int w, AlignProgress& progress, PlaneWriter& writer,
                          RunStreams& streams) {
  const ZqFileInfo& info = s.info;
  verboseLine("align4c: saving reference data");
  const size_t planeValues = static_cast<size_t>(info.numCols) * static_cast<size_t>(info.numCols);
  const int positions = positionsOf(info);
  for (int z = 0; z < info.numZ; ++z) {
    for (int p = 0; p < positions; ++p) {
      for (int t = 0; t < info.numT; ++t) {
        progress.update(w, s.nProcess, z, info.numZ, info.numT * positions);
        writer.copy(streams.in, streams.out, z, w, t, p, sectionRecord(info, z, w, t, p),
                    planeValues);
      }
    }
  }
  writer.countDone();
  progress.flush();
  std::fflush(stdout);
}

// A channel's correction, made before its turn: the fit of its landmark pairs.
struct FittedChannel {
  int w = -1;
  ChannelFit fit;
};

FittedChannel fitOf(const AlignSetup& s, int w, unsigned int startRow, unsigned int startCol,
                    const math::MatrixD& U) {
  const size_t l = mapEntryFor(s.map, s.info.waves[w].wavelength).value();
  FittedChannel f;
  f.w = w;
  math::MatrixD refSel, warpedSel;
  selectPairs(s.map.maps[l], s.scale, s.span, s.info.numCols, startRow, startCol, refSel,
              warpedSel);
  f.fit = computeChannelFit(refSel, warpedSel, U);
  return f;
}

// Whether the next channel is fitted while this one's planes are still being read: the fit's
// corrected positions are then held beside this channel's, which is kept to grids that take little
// of the planes' budget.
bool fitAhead(const ZqFileInfo& info) {
  const double positionsBytes =
      2.0 * sizeof(double) * static_cast<double>(info.numCols) * static_cast<double>(info.numRows);
  return planChannel(info).readTwoAhead && positionsBytes <= kChannelBudgetBytes / 8.0;
}

// Corrects channel w with its fit: the channel's lines, then, where next is another channel (>= 0),
// next's fit made into *ahead while the planes of w are still being read, and the planes of w
// resampled (read ahead into planes) into the output through writer.
void correctChannel(const AlignSetup& s, const FittedChannel& f, int next, unsigned int startRow,
                    unsigned int startCol, const math::MatrixD& U, AlignProgress& progress,
                    PlaneWriter& writer, RunStreams& streams, ChannelPlanes& planes,
                    std::optional<FittedChannel>* ahead) {
  const ZqFileInfo& info = s.info;
  const int w = f.w;
  const double wavelength = info.waves[w].wavelength;
  const size_t l = mapEntryFor(s.map, wavelength).value();
  std::cout << "align4c: processing wavelength " << wavelength << " (" << s.map.channels[l] << ")"
            << '\n'
            << std::flush;
  printChannelFit(f.fit);
  if (next >= 0) *ahead = fitOf(s, next, startRow, startCol, U);
  resampleChannel(streams.out, streams.in, s.nProcess, progress, w, f.fit.X, f.fit.Y, info, writer,
                  &planes);
}

// Sets the intensity minimum, maximum and mean of channel w of an output from its sections'
// values (every plane has as many pixels). Only once no other thread uses the image library.
void recordWaveStats(int stream, const ZqFileInfo& info, int w) {
  if (info.numZ <= 0 || info.numT <= 0) return;
  double lo = 0.0, hi = 0.0, sum = 0.0;
  const int positions = positionsOf(info);
  for (int p = 0; p < positions; ++p) {
    for (int z = 0; z < info.numZ; ++z) {
      for (int t = 0; t < info.numT; ++t) {
        const bool first = p == 0 && z == 0 && t == 0;
        const double mn = ZqImgGetSectionValue(stream, z, w, t, p, ZQ_SLOT_MIN);
        const double mx = ZqImgGetSectionValue(stream, z, w, t, p, ZQ_SLOT_MAX);
        if (first || mn < lo) lo = mn;
        if (first || mx > hi) hi = mx;
        sum += ZqImgGetSectionValue(stream, z, w, t, p, ZQ_SLOT_MEAN);
      }
    }
  }
  const double planes =
      static_cast<double>(info.numZ) * static_cast<double>(info.numT) * static_cast<double>(positions);
  ZqImgSetIntenStats(stream, w, lo, hi, sum / planes);
}

// Gives a created output the input's stage positions, with an extended header record for every
// section of them (the output is created with one position).
bool keepPositions(int stream, const ZqFileInfo& info) {
  if (positionsOf(info) == 1) return true;
  const int64_t sections = numeric::count_product(info.numZ, info.numW, info.numT, info.numP);
  if (sections > INT_MAX) return false;
  return IMAlZWTP(stream, info.numZ, info.numW, info.numT, info.numP, info.imageSequence) == 0 &&
         IMAlExHdrType(stream, 4, 1, static_cast<int>(sections)) == 0;
}

// Both closes are looked at: the output's header and the last of its data reach the disk only
// here, and the run is complete only when the file has been put in place under its name. Returns
// the run's failure line, or an empty string.
std::string closeAndCommit(RunStreams& streams, PendingOutput& pending, const char* input,
                           const std::string& outName) {
  if (const int st = streams.in.close())
    return "align4c: could not close " + numeric::shown_name(input) + ": " + IMRtErrText(st);
  if (const int st = streams.out.close())
    return "align4c: could not complete output file " + numeric::shown_name(outName) + ": " +
           IMRtErrText(st);
  if (!pending.commit())
    return "align4c: could not put output file in place: " + numeric::shown_name(outName) + ": " +
           std::strerror(errno);
  return std::string();
}

}  // namespace

RunOutcome align4c(const char* input, const char* output, const char* mapFile,
                   unsigned int startRow, unsigned int startCol, const char* statusFile) {
  AlignProgress progress(statusFile);
  verboseLine("Version 4C");
  verboseLine("align4c: process 2: apply alignment procedure");
  verboseLine("align4c: reading map file for image dewarping process: " +
              numeric::shown_name(mapFile));
  updateStatus(statusFile, "Alignment Started", 1.0);
  printLine("Using Alignment Parameters File: " + numeric::shown_name(mapFile));

  RunStreams streams;
  AlignSetup s;
  std::string refused = openAndCheck(input, output, mapFile, streams.in, s);
  if (refused.empty()) refused = unservable(s, startRow, startCol, input);
  if (refused.empty()) refused = checkPairs(s, startRow, startCol);
  if (refused.empty()) refused = foldedEntry(s);
  if (!refused.empty()) return runFailure(refused);
  const ZqFileInfo& info = s.info;
  const std::string& outName = s.outName;
  PendingOutput pending(outName);
  if (!pending.create())
    return runFailure("align4c: could not create output file: " + numeric::shown_name(outName) +
                      ": " + std::strerror(errno));
  errno = 0;
  if (const int st = streams.out.create(kOutStream, pending.name(), info)) {
    const int err = errno;
    return runFailure("align4c: could not create output file: " + numeric::shown_name(outName) +
                      ": " + IMRtErrText(st) +
                      (err != 0 ? std::string(": ") + std::strerror(err) : ""));
  }
  if (!keepPositions(streams.out.number(), info))
    return runFailure("align4c: could not create output file: " + numeric::shown_name(outName) +
                      ": " + std::to_string(info.numP) + " stage positions");
  if (const int st = writeZqFile(streams.out.number(), info))
    return runFailure("align4c: could not set the section records of output file " +
                      numeric::shown_name(outName) + ": " + IMRtErrText(st));

  const unsigned int mapSize = static_cast<unsigned int>(s.map.mapSize);
  const unsigned int halfField = static_cast<unsigned int>(s.map.mapSize / 2 + 1);
  if (startRow > mapSize || startRow > halfField) printLine("align4c: row value invalid");
  if (startCol > mapSize || startCol > halfField) printLine("align4c: column value invalid");

  if (g_verboseFlg) {
    std::cout << "align4c: warped image pixel size: " << 1000 * info.pixelSizeX << '\n'
              << std::flush;
  }
  verboseLine("align4c: performing global alignment");
  const time_t t0 = std::time(nullptr);

  // The pixel grid does not depend on the channel: built once, when some channel needs it.
  math::MatrixD U;
  if (s.nProcess > 0) initializeU(U, static_cast<unsigned long>(info.numCols));

  // Set before the plane writer starts: it is the only user of the output from then on.
  for (int w = 0; w < info.numW; ++w)
    ZqImgSetWavelength(streams.out.number(), w, info.waves[w].wavelength);
  try {
    // The planes of one channel are written while the next channel is fitted and resampled.
    PlaneWriter writer(&progress);
    // The planes of a channel are read while it is fitted, and where memory allows while the
    // channel before it is resampled: the reads then never hold up the resampling.
    const bool twoAhead = planChannel(info).readTwoAhead;
    auto nextCorrected = [&](int from) {
      for (int k = from; k < info.numW; ++k)
        if (!isReference(info, k, s.map)) return k;
      return -1;
    };
    // A channel's fit does not need its planes: the next channel is fitted while the planes of
    // this one are still being read (the first channel's, which nothing else overlaps).
    const bool ahead = fitAhead(info);
    std::unique_ptr<ChannelPlanes> next;
    std::optional<FittedChannel> fitted;
    for (int w = 0; w < info.numW; ++w) {
      if (isReference(info, w, s.map)) {
        copyReferenceChannel(s, w, progress, writer, streams);
        continue;
      }
      std::unique_ptr<ChannelPlanes> planes = std::move(next);
      if (!planes) planes = std::make_unique<ChannelPlanes>(streams.in, w, info, writer);
      const int after = nextCorrected(w + 1);
      if (twoAhead && after >= 0)
        next = std::make_unique<ChannelPlanes>(streams.in, after, info, writer);
      const FittedChannel current =
          fitted && fitted->w == w ? std::move(*fitted) : fitOf(s, w, startRow, startCol, U);
      fitted.reset();
      correctChannel(s, current, ahead ? after : -1, startRow, startCol, U, progress, writer,
                     streams, *planes, &fitted);
    }
    writer.drain();
    progress.flush();
  } catch (const PlaneTransferError& e) {
    const std::string file = e.stream == streams.in.number() ? std::string(input) : outName;
    return runFailure(transferFailure(e, file));
  }
  // The wavelengths' statistics describe the pixels written, as the sections' values do.
  for (int w = 0; w < info.numW; ++w) recordWaveStats(streams.out.number(), info, w);
  const time_t t1 = std::time(nullptr);
  if (g_verboseFlg) {
    std::printf("align4c: elapsed time (s): %ld\n", static_cast<long>(t1 - t0));
    std::fflush(stdout);
  }
  const std::string failure = closeAndCommit(streams, pending, input, outName);
  if (!failure.empty()) return runFailure(failure);
  verboseLine("align4c: process complete: ");
  return RunOutcome();
}

std::string alignOutputPath(const char* input, const char* output, const char* mapFile) {
  return output != nullptr ? std::string(output)
                           : alignDefaultOutputName(input, readMapRefChannel(mapFile));
}
