#include "create4c.h"

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "common.h"
#include "getfocusimage.h"
#include "imsubs_c2.h"
#include "locate4c.h"
#include "map_file.h"
#include "messages.h"
#include "numeric_rules.h"
#include "pairing4c.h"
#include "path_identity.h"
#include "run_progress.h"
#include "shown_name.h"
#include "zq_img_io.h"
#include "zq_metadata.h"
#include "zq_stream.h"

using corvane::formatted;
using corvane::printLine;
using corvane::to_string;
using corvane::verboseLine;

namespace {

constexpr int kInputStream = 1;
constexpr int kMaxReferenceIndex = 5;
constexpr int kResultReferenceUnfiltered = 100;
constexpr int kResultChannelUnfiltered = 101;
// Fewer landmarks than an affine transform needs.
constexpr std::size_t kMinLandmarks = 3;

// The calibration's progress: the status file it goes to (null: none) and the steps of the run,
// four per channel besides the reference, in whole percents.
struct CalibrationProgress {
  explicit CalibrationProgress(const char* statusFile) : run(statusFile, PercentForm::Whole) {}
  RunProgress run;
  unsigned long total = 0;

  void channel(const char* what, int wavelength, unsigned long step) {
    run.show("Channel : " + to_string<int>(wavelength) + " " + what, static_cast<int64_t>(step),
             static_cast<int64_t>(total));
  }
};

// The channels a calibration against the reference wavelength processes.
int channelsToCalibrate(const ZqFileInfo& info, int refWl) {
  int n = 0;
  for (int i = 0; i < info.numW; ++i) n += info.waves[i].wavelength != refWl ? 1 : 0;
  return n;
}

// Why the image cannot be calibrated against the channel at `channelIndex`, or an empty string.
std::string refuseImage(const ZqFileInfo& info, int channelIndex) {
  if (info.numCols != info.numRows)
    return formatted("Calibration File not Square (%d, %d)", info.numCols, info.numRows);
  if (info.numCols <= 0)
    return formatted("Calibration File has empty planes (%d, %d)", info.numCols, info.numRows);
  if (info.numW > ZqFileInfo::kMaxWaves)
    return formatted("Calibration File has too many wavelengths (%d, at most %d)", info.numW,
                     ZqFileInfo::kMaxWaves);
  // The map stores the pixel size in thousandths as an int.
  if (!(info.pixelSizeX > 0.0 && numeric::trunc_plus_half_if_int(info.pixelSizeX * 1000.0)))
    return formatted("Calibration File has an invalid pixel size (%g)", info.pixelSizeX);
  // The map records one pixel size: a calibration of pixels sized otherwise along y would be
  // applied at the wrong scale to every row.
  if (!samePixelSizes(info))
    return "Calibration File has unequal pixel sizes (" + pixelSizesText(info) + ")";
  if (channelIndex < 0 || channelIndex > kMaxReferenceIndex ||
      !(info.waves[channelIndex].wavelength > 0.0))
    return formatted("Invalid Channel Index (%d)", channelIndex);
  return std::string();
}

// A map without entries would leave every image the alignment is given as it was.
std::string refuseNothingToCalibrate(const ZqFileInfo& info, int refWl) {
  if (info.numW == 1)
    return formatted(
        "Nothing to calibrate: the image holds one wavelength, the reference channel %d; a "
        "calibration needs at least one other channel",
        refWl);
  if (channelsToCalibrate(info, refWl) == 0)
    return formatted(
        "Nothing to calibrate: every channel of the image has the reference channel's "
        "wavelength %d",
        refWl);
  return std::string();
}

// The best-focus plane of wavelength index `wave` into `plane`. Why there is none, or an empty
// string: a plane that could not be read names the file, the plane and the reason; a channel
// whose every plane holds one value gets `blank`.
std::string readFocusPlane(const char* input, ZqStream& image, const ZqFileInfo& info, int wave,
                           math::MatrixD& plane, const std::string& blank) {
  int z = -1;
  FocusReadFailure f;
  const int focus = getfocusimage(image, wave, info, plane, z, &f);
  if (focus == 2)
    return formatted("Could not read plane z %d, wavelength %d, time 0 of \"%s\": %s", f.z, wave,
                     numeric::shown_name(input).c_str(), IMRtErrText(f.status));
  return focus != 0 ? blank : std::string();
}

// A plane that shows next to no landmark because its light does not stand out of the noise (a
// dark channel, a filter or laser that passes nothing, beads far too faint): the run ends saying
// so, rather than as a channel of too few pairs. Empty when the plane has landmarks or signal.
std::string refuseWithoutSignal(const math::MatrixD& plane, const std::vector<PeakInfo>& peaks,
                                const char* which, int wavelength) {
  if (peaks.size() >= kMinLandmarks) return std::string();
  const double snr = brightestSpotSnr(plane);
  if (snr >= kLandmarkSnr) return std::string();
  return formatted(
      "%s %d: too little signal for the noise: its brightest spot stands %.1f noise deviations "
      "above the background, a landmark needs %.0f (%d landmarks found)",
      which, wavelength, snr, kLandmarkSnr, static_cast<int>(peaks.size()));
}

// What a calibration works with once the image and its reference channel are accepted.
struct Calibration {
  const char* input = nullptr;
  ZqStream image;  // the calibration image, open until the run closes it or returns early
  ZqFileInfo info;
  int refWl = 0;
  math::MatrixD referencePlane;
  DataMap map;
  int result = 0;  // 0, or the code of the last location that skipped its grid filter
};

// Locates the landmarks of channel index `wave` and of the reference, pairs them and adds the
// pairs to the map. Returns why the channel cannot be calibrated, or an empty string.
std::string calibrateChannel(Calibration& c, int wave, CalibrationProgress& progress,
                             unsigned long step) {
  const int wl = truncWavelength(c.info.waves[wave].wavelength);
  progress.channel("Processing Channels", wl, step);
  const std::time_t start = std::time(nullptr);
  math::MatrixD channelPlane;
  std::string refused = readFocusPlane(
      c.input, c.image, c.info, wave, channelPlane,
      formatted("Channel %d: every plane holds one value (a blank channel, index %d): no "
                "landmarks to pair with the reference channel %d",
                wl, wave, c.refWl));
  if (!refused.empty()) return refused;

  progress.channel("Locate Reference Peaks", wl, step + 1);
  std::vector<PeakInfo> referencePeaks;
  if (locate4c(c.referencePlane, 1, referencePeaks) == 0) c.result = kResultReferenceUnfiltered;
  refused = refuseWithoutSignal(c.referencePlane, referencePeaks, "Reference channel", c.refWl);
  if (!refused.empty()) return refused;

  progress.channel("Locate Warped Peaks", wl, step + 2);
  std::vector<PeakInfo> channelPeaks;
  if (locate4c(channelPlane, 2, channelPeaks) == 0) c.result = kResultChannelUnfiltered;
  refused = refuseWithoutSignal(channelPlane, channelPeaks, "Channel", wl);
  if (!refused.empty()) return refused;

  progress.channel("Matching Peaks", wl, step + 3);
  ChannelPairing pairing = pairChannel(
      channelPeaks, referencePeaks, static_cast<int>(c.referencePlane.rows()), c.info.numCols,
      pickSpacing(referencePeaks), "Channel " + to_string<int>(wl), to_string<int>(c.refWl),
      landmarkSnr(c.referencePlane, referencePeaks) >= kBrightSnr &&
          landmarkSnr(channelPlane, channelPeaks) >= kBrightSnr);
  // An entry whose pairs cannot be trusted would misalign the channel while claiming success.
  if (!pairing.refusal.empty()) return pairing.refusal;
  c.map.maps.push_back(pairing.correction);
  c.map.channels.push_back(wl);

  verboseLine(
      formatted("create4c: ellapsed time (s): %.1f", std::difftime(std::time(nullptr), start)));
  return std::string();
}

// The image is closed first: a failed close ends the run before any map is written.
std::string closeAndSave(ZqStream& image, const char* input, const std::string& name,
                         const DataMap& map) {
  verboseLine("create4c: saving map file: ");
  if (const int st = image.close())
    return formatted("Could not close \"%s\": %s", numeric::shown_name(input).c_str(),
                     IMRtErrText(st));
  std::string why;
  if (savemap(name.c_str(), map, &why) == 0)
    return formatted("Could not write map file \"%s\": %s", numeric::shown_name(name).c_str(),
                     why.c_str());
  return std::string();
}

}  // namespace

std::string defaultMapName(const std::string& input, int refWl) {
  return dropFromFileName(input, 2) + "_" + to_string<int>(refWl) + "_ref_dewarp.txt";
}


RunOutcome create4c(const char* input, const char* output, int channelIndex,
                    const char* statusFile) {
  CalibrationProgress progress(statusFile);
  Calibration c;
  c.input = input;
  if (c.image.open(kInputStream, input) != 0)
    return runFailure(corvane::openFailureLine(input, c.image.openFailure()));
  printLine("Zq Input file Opened");

  ZqFileInfo& info = c.info;
  readZqFile(c.image.number(), info);
  std::string refused = refuseImage(info, channelIndex);
  if (!refused.empty()) return runFailure(refused);

  c.refWl = truncWavelength(info.waves[channelIndex].wavelength);
  printLine(formatted("Using Channel: %d (%d)", c.refWl, channelIndex));
  refused = refuseNothingToCalibrate(info, c.refWl);
  if (refused.empty())
    refused = readFocusPlane(
        input, c.image, info, channelIndex, c.referencePlane,
        formatted("Reference channel %d: every plane holds one value (a blank channel, index %d): "
                  "no landmarks to calibrate against",
                  c.refWl, channelIndex));
  if (!refused.empty()) return runFailure(refused);

  const std::string name = (output != nullptr && std::strlen(output) >= 3)
                               ? std::string(output)
                               : defaultMapName(input, c.refWl);
  if (sameFile(input, name.c_str()))
    return runFailure(
        formatted("Map file is the input file (\"%s\")", numeric::shown_name(name).c_str()));

  c.map.ref_channel = c.refWl;
  c.map.mapSize = info.numCols;
  c.map.mapPixelSize = numeric::trunc_plus_half(info.pixelSizeX * 1000.0);
  progress.total = 4ul * static_cast<unsigned long>(info.numW) - 4ul;
  unsigned long step = 0;
  for (int i = 0; i < info.numW; ++i) {
    if (info.waves[i].wavelength == static_cast<double>(c.refWl)) continue;
    refused = calibrateChannel(c, i, progress, step);
    if (!refused.empty()) return runFailure(refused);
    step += 4;
  }

  refused = closeAndSave(c.image, input, name, c.map);
  if (!refused.empty()) return runFailure(refused);
  verboseLine("create4c: process complete: ");
  return {c.result, std::string()};
}

std::string create4cMapName(const char* input, const char* output, int channelIndex) {
  if (output != nullptr && std::strlen(output) >= 3) return output;
  if (input == nullptr || channelIndex < 0 || channelIndex > kMaxReferenceIndex) return "";
  // The default name carries the reference wavelength, which only the image's header holds.
  ZqStream image;
  if (access(input, R_OK) != 0 || image.open(kInputStream, input) != 0) return "";
  const double wavelength = ZqImgGetNumW(image.number()) > channelIndex
                                ? ZqImgGetWavelength(image.number(), channelIndex)
                                : 0.0;
  image.close();
  if (!(wavelength > 0.0)) return "";
  return defaultMapName(input, truncWavelength(wavelength));
}
