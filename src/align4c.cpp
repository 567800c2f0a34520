// Alignment driver: global affine fit per channel, local correction of its residuals, and the
// resampling of every plane through the corrected pixel positions.
#include "align4c.h"


#include <omp.h>

#include <cmath>
#include <cstdio>
#include <ctime>
#include <exception>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "im_stream.h"
#include "numeric_rules.h"
#include "shiftscalefind.h"
#include "zq_img_io.h"

namespace {

const int kInStream = 1;
const int kOutStream = 2;

void printLine(const std::string& text) { std::cout << text << '\n' << std::flush; }

void verboseLine(const std::string& text) {
  if (g_verboseFlg) printLine(text);
}

// Closes what an early return or an exception leaves open. The output is closed without writing
// its header: an unfinished output must not look like a complete image.
struct StreamGuard {
  bool inOpen = false;
  bool outOpen = false;
  ~StreamGuard() {
    if (outOpen) IMClose(kOutStream);
    if (inOpen) IMClose(kInStream);
  }
};

bool isReference(const ZqFileInfo& info, int w, const DataMap& map) {
  return info.waves[w].wavelength == static_cast<double>(map.ref_channel);
}

// The map entry of a wavelength: the first whose channel equals it truncated toward zero, else
// the first entry.
size_t entryFor(const DataMap& map, double wavelength) {
  if (const auto wanted = numeric::trunc_if_int(wavelength)) {
    for (size_t l = 0; l < map.channels.size() && l < map.maps.size(); ++l)
      if (map.channels[l] == *wanted) return l;
  }
  return 0;
}

// The landmark pairs of one channel in image pixels: the pairs inside the image, moved by the start
// offsets, when the image covers part of the calibrated field; otherwise, and when fewer than two
// pairs are inside, the whole entry scaled. Returns false in that last case.
bool selectPairs(const WarpCorrection& e, int scale, double span, int n, unsigned int startRow,
                 unsigned int startCol, math::MatrixD& refSel, math::MatrixD& warpedSel) {
  bool enoughInside = true;
  if (span > static_cast<double>(n)) {
    shiftScaleFind(e.refPoints, e.warpedPoints, scale, static_cast<int>(startRow),
                   static_cast<int>(startCol), n, refSel, warpedSel);
    if (refSel.size() > 2 && warpedSel.size() > 2) return true;
    enoughInside = false;
  }
  refSel = static_cast<double>(scale) * e.refPoints;
  warpedSel = static_cast<double>(scale) * e.warpedPoints;
  return enoughInside;
}

std::string formatDouble(double wavelength) {
  std::ostringstream s;
  s << wavelength;
  return s.str();
}

}  // namespace

int align4c(const char* input, const char* output, const char* mapFile, unsigned int startRow,
            unsigned int startCol, const char* statusFile) {
  detail::setAlignStatusFile(statusFile);
  verboseLine("Version 4C");
  verboseLine("align4c: process 2: apply alignment procedure");
  verboseLine(std::string("align4c: reading map file for image dewarping process: ") + mapFile);
  updateStatus(statusFile, "Alignment Started", 1.0);
  printLine(std::string("Using Alignment Parameters File: ") + mapFile);

  DataMap map;
  if (loadmap(mapFile, map) == 0) {
    printLine(std::string("align4c: could not read alignment parameters file: ") + mapFile);
    return 0;
  }
  if (map.maps.empty()) {
    printLine(std::string("align4c: alignment parameters file holds no map entries: ") + mapFile);
    return 0;
  }

  const std::string outName =
      output != nullptr ? std::string(output) : alignDefaultOutputName(input, map.ref_channel);
  if (sameFile(outName.c_str(), input)) {
    printLine("align4c: output file would replace the input file: " + outName);
    return 0;
  }
  if (sameFile(outName.c_str(), mapFile)) {
    printLine("align4c: output file would replace the alignment parameters file: " + outName);
    return 0;
  }

  StreamGuard guard;
  if (ZqImgOpen(kInStream, input, "ro") != 0) {
    std::printf("Could not open \"%s\" for reading\n\n", input);
    std::fflush(stdout);
    return 0;
  }
  guard.inOpen = true;
  verboseLine(std::string("align4c: reading .zq image file to be dewarped: ") + input);
  ZqFileInfo info;
  readZqFile(kInStream, info);

  // The grid is numCols x numCols while planes are read as numCols x numRows values.
  if (info.numCols <= 0 || info.numCols != info.numRows) {
    printLine("align4c: image planes must be square (" + std::to_string(info.numCols) + " x " +
              std::to_string(info.numRows) + "): " + input);
    return 0;
  }
  if (info.numW > ZqFileInfo::kMaxWaves) {
    printLine("align4c: " + std::to_string(info.numW) + " wavelengths, at most " +
              std::to_string(ZqFileInfo::kMaxWaves) + " are supported: " + input);
    return 0;
  }
  if (info.imageSequence > 14 || info.dataType > 8) {
    printLine(std::string("align4c: unsupported pixel type or section order: ") + input);
    return 0;
  }
  if (!std::isfinite(info.pixelSizeX) || !(info.pixelSizeX > 0.0)) {
    printLine("align4c: invalid image pixel size " + formatDouble(info.pixelSizeX) + ": " + input);
    return 0;
  }
  const double scaleRatio =
      static_cast<double>(map.mapPixelSize) / (1000.0 * info.pixelSizeX) + 0.5;
  if (!(scaleRatio >= 1.0 && scaleRatio < 2147483648.0)) {
    printLine("align4c: map pixel size " + std::to_string(map.mapPixelSize) +
              " and image pixel size " + formatDouble(info.pixelSizeX) + " give no usable scale");
    return 0;
  }
  const int scale = static_cast<int>(scaleRatio);

  int nProcess = info.numW;
  for (int w = 0; w < info.numW; ++w) {
    if (isReference(info, w, map)) {
      --nProcess;
      break;
    }
  }
  printLine("align4c: found " + std::to_string(nProcess) + " wavelengths to process in: " + input);

  const double span = static_cast<double>(static_cast<unsigned int>(scale) *
                                          static_cast<unsigned int>(map.mapSize));

  // The pairs every channel will be fitted with must exist and be numbers; refused before the
  // output exists.
  for (int w = 0; w < info.numW; ++w) {
    if (isReference(info, w, map)) continue;
    const size_t l = entryFor(map, info.waves[w].wavelength);
    const WarpCorrection& e = map.maps[l];
    const std::string which = "align4c: map entry for wavelength " +
                              formatDouble(info.waves[w].wavelength) + " (" +
                              std::to_string(map.channels[l]) + ")";
    if (e.refPoints.rows() != 2 || e.warpedPoints.rows() != 2 || e.refPoints.cols() == 0 ||
        e.warpedPoints.cols() != e.refPoints.cols()) {
      printLine(which + " has no landmark pairs");
      return 0;
    }
    math::MatrixD refSel, warpedSel;
    selectPairs(e, scale, span, info.numCols, startRow, startCol, refSel, warpedSel);
    if (!refSel.allFinite() || !warpedSel.allFinite()) {
      printLine(which + " holds a landmark that is not a number");
      return 0;
    }
  }

  if (ZqImgCreate(kOutStream, outName.c_str(), info.numCols, info.numRows, info.numZ, info.numW,
                  info.numT, info.pixelSizeX, info.pixelSizeY, info.pixelSizeZ, info.imageSequence,
                  info.dataType, 1) != 0) {
    printLine("align4c: could not create output file: " + outName);
    return 0;
  }
  guard.outOpen = true;
  writeZqFile(kOutStream, info);

  const unsigned int mapSize = static_cast<unsigned int>(map.mapSize);
  const unsigned int halfField = static_cast<unsigned int>(map.mapSize / 2 + 1);
  if (startRow > mapSize || startRow > halfField) printLine("align4c: row value invalid");
  if (startCol > mapSize || startCol > halfField) printLine("align4c: column value invalid");

  if (g_verboseFlg) {
    std::cout << "align4c: warped image pixel size: " << 1000 * info.pixelSizeX << '\n'
              << std::flush;
  }
  verboseLine("align4c: performing global alignment");
  const time_t t0 = std::time(nullptr);

  const int n = info.numCols;
  const Eigen::Index nn = static_cast<Eigen::Index>(n) * n;
  const std::vector<float>::size_type planeValues = static_cast<size_t>(nn);
  int done = 0;
  // The pixel grid does not depend on the channel: built once, when some channel needs it.
  math::MatrixD U;
  if (nProcess > 0) initializeU(U, static_cast<unsigned long>(n));

  for (int w = 0; w < info.numW; ++w) {
    const double wavelength = info.waves[w].wavelength;
    ZqImgSetWavelength(kOutStream, w, wavelength);

    if (isReference(info, w, map)) {
      verboseLine("align4c: saving reference data");
      std::vector<float> buffer(planeValues);
      for (int z = 0; z < info.numZ; ++z) {
        for (int t = 0; t < info.numT; ++t) {
          UpdateStatus(w, nProcess, z, info.numZ, info.numT, done);
          ZqImgMoveToZWT(kInStream, z, w, t);
          ZqImgRead(kInStream, buffer.data());
          for (float& v : buffer)
            if (std::isnan(v)) v = 0.0f;
          ZqImgMoveToZWT(kOutStream, z, w, t);
          ZqImgWrite(kOutStream, buffer.data());
          const size_t s = sectionIndex(info, z, w, t);
          ZqImageInfo section = s < info.sections.size() ? info.sections[s] : ZqImageInfo{};
          SetZqParameters(section, kOutStream, z, w, t);
        }
      }
      flushAlignStatus();
      std::fflush(stdout);
      ++done;
      continue;
    }

    const size_t l = entryFor(map, wavelength);
    std::cout << "align4c: processing wavelength " << wavelength << " (" << map.channels[l] << ")"
              << '\n'
              << std::flush;

    math::MatrixD refSel, warpedSel;
    if (!selectPairs(map.maps[l], scale, span, n, startRow, startCol, refSel, warpedSel))
      printLine("align4c: Invalid Alignment, not enough centroids found!");
    const ChannelFit fit = fitChannel(refSel, warpedSel, U);
    resampleChannel(kOutStream, kInStream, nProcess, done, w, fit.X, fit.Y, info);
  }
  const time_t t1 = std::time(nullptr);
  if (g_verboseFlg) {
    std::printf("align4c: elapsed time (s): %ld\n", static_cast<long>(t1 - t0));
    std::fflush(stdout);
  }
  guard.inOpen = false;
  ZqImgClose(kInStream);
  guard.outOpen = false;
  if (ZqImgClose(kOutStream) != 0) {
    printLine("align4c: could not complete output file: " + outName);
    return 0;
  }
  verboseLine("align4c: process complete: ");
  return 1;
}
