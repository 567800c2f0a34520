#include "create4c.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdarg>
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
#include "numeric_rules.h"
#include "pairing4c.h"
#include "path_identity.h"
#include "run_progress.h"
#include "status_file.h"
#include "to_string.h"
#include "zq_img_io.h"
#include "zq_metadata.h"

using corvane::to_string;

namespace {

constexpr int kInputStream = 1;
constexpr int kMaxReferenceIndex = 5;
constexpr int kResultReferenceUnfiltered = 100;
constexpr int kResultChannelUnfiltered = 101;
// Fewer landmarks than an affine transform needs.
constexpr std::size_t kMinLandmarks = 3;

std::atomic<const char*> g_mapFile{nullptr};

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
  void failed(const char* line) const {
    reportFailure(run.statusFile(), "Calibration failed: ", line);
  }
};

[[noreturn]] void fail(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The line is the run's reason: printed, and recorded in the status file when the program has
// named one.
void fail(const char* format, ...) {
  va_list ap, again;
  va_start(ap, format);
  va_copy(again, ap);
  std::vprintf(format, ap);
  va_end(ap);
  std::fflush(stdout);
  char line[4096];
  if (std::vsnprintf(line, sizeof line, format, again) > 0) reportRunFailure(line);
  va_end(again);
  std::exit(1);
}

// A plane of the calibration image that could not be read ends the run: the line names the file,
// the plane and the reason, and the status file records the failure.
[[noreturn]] void failRead(const CalibrationProgress& progress, const char* input, int wave,
                           const FocusReadFailure& f) {
  char line[1024];
  std::snprintf(line, sizeof line, "Could not read plane z %d, wavelength %d, time 0 of \"%s\": %s",
                f.z, wave, input, IMRtErrText(f.status));
  progress.failed(line);
  fail("%s\n", line);
}

// The channels a calibration against the reference wavelength processes.
int channelsToCalibrate(const ZqFileInfo& info, int refWl) {
  int n = 0;
  for (int i = 0; i < info.numW; ++i) n += info.waves[i].wavelength != refWl ? 1 : 0;
  return n;
}

// A plane that shows next to no landmark because its light does not stand out of the noise (a
// dark channel, a filter or laser that passes nothing, beads far too faint): the run ends saying
// so, rather than as a channel of too few pairs.
void refuseWithoutSignal(const math::MatrixD& plane, const std::vector<PeakInfo>& peaks,
                         const char* which, int wavelength) {
  if (peaks.size() >= kMinLandmarks) return;
  const double snr = brightestSpotSnr(plane);
  if (snr >= kLandmarkSnr) return;
  fail("%s %d: too little signal for the noise: its brightest spot stands %.1f noise deviations "
       "above the background, a landmark needs %.0f (%d landmarks found)\n",
       which, wavelength, snr, kLandmarkSnr, static_cast<int>(peaks.size()));
}

void publishMapFile(const std::string& name) {
  if (g_mapFile.load() != nullptr && std::strcmp(g_mapFile.load(), name.c_str()) == 0) return;
  char* copy = strdup(name.c_str());  // kept for the life of the process: a handler may read it
  if (copy) g_mapFile.store(copy);
}

}  // namespace

std::string defaultMapName(const std::string& input, int refWl) {
  return dropFromFileName(input, 2) + "_" + to_string<int>(refWl) + "_ref_dewarp.txt";
}

const char* create4cMapFile() { return g_mapFile.load(); }

int create4c(const char* input, const char* output, int channelIndex, const char* statusFile) {
  CalibrationProgress progress(statusFile);
  if (ZqImgOpen(kInputStream, input, "ro") != 0)
    fail("Could not open \"%s\" for reading\n\n", input);
  int result = 0;
  std::puts("Zq Input file Opened");
  std::fflush(stdout);

  ZqFileInfo info;
  readZqFile(kInputStream, info);
  if (info.numCols != info.numRows)
    fail("Calibration File not Square (%d, %d)\n", info.numCols, info.numRows);
  if (info.numCols <= 0)
    fail("Calibration File has empty planes (%d, %d)\n", info.numCols, info.numRows);
  if (info.numW > ZqFileInfo::kMaxWaves)
    fail("Calibration File has too many wavelengths (%d, at most %d)\n", info.numW,
         ZqFileInfo::kMaxWaves);
  // The map stores the pixel size in thousandths as an int.
  if (!(info.pixelSizeX > 0.0 && numeric::trunc_plus_half_if_int(info.pixelSizeX * 1000.0)))
    fail("Calibration File has an invalid pixel size (%g)\n", info.pixelSizeX);
  if (channelIndex < 0 || channelIndex > kMaxReferenceIndex ||
      !(info.waves[channelIndex].wavelength > 0.0))
    fail("Invalid Channel Index (%d)\n", channelIndex);

  const double refWavelength = info.waves[channelIndex].wavelength;
  const int refWl = truncWavelength(refWavelength);
  std::printf("Using Channel: %d (%d)\n", refWl, channelIndex);
  std::fflush(stdout);
  // A map without entries would leave every image the alignment is given as it was.
  if (info.numW == 1)
    fail("Nothing to calibrate: the image holds one wavelength, the reference channel %d; a "
         "calibration needs at least one other channel\n",
         refWl);
  if (channelsToCalibrate(info, refWl) == 0)
    fail("Nothing to calibrate: every channel of the image has the reference channel's "
         "wavelength %d\n",
         refWl);

  math::MatrixD referencePlane;
  int z = -1;
  FocusReadFailure readFailure;
  const int focus = getfocusimage(channelIndex, info, referencePlane, z, &readFailure);
  if (focus == 2) failRead(progress, input, channelIndex, readFailure);
  if (focus != 0)
    fail("Reference channel %d: every plane holds one value (a blank channel, index %d): no "
         "landmarks to calibrate against\n",
         refWl, channelIndex);

  const std::string name = (output != nullptr && std::strlen(output) >= 3)
                               ? std::string(output)
                               : defaultMapName(input, refWl);
  if (sameFile(input, name.c_str())) fail("Map file is the input file (\"%s\")\n", name.c_str());
  publishMapFile(name);

  DataMap map;
  map.ref_channel = refWl;
  map.mapSize = info.numCols;
  map.mapPixelSize = numeric::trunc_plus_half(info.pixelSizeX * 1000.0);
  progress.total = 4ul * static_cast<unsigned long>(info.numW) - 4ul;
  unsigned long step = 0;

  for (int i = 0; i < info.numW; ++i) {
    const double wavelength = info.waves[i].wavelength;
    if (wavelength == static_cast<double>(refWl)) continue;
    const int wl = truncWavelength(wavelength);

    progress.channel("Processing Channels", wl, step);
    const std::time_t start = std::time(nullptr);
    math::MatrixD channelPlane;
    const int channelFocus = getfocusimage(i, info, channelPlane, z, &readFailure);
    if (channelFocus == 2) failRead(progress, input, i, readFailure);
    if (channelFocus != 0)
      fail("Channel %d: every plane holds one value (a blank channel, index %d): no landmarks to "
           "pair with the reference channel %d\n",
           wl, i, refWl);

    progress.channel("Locate Reference Peaks", wl, step + 1);
    std::vector<PeakInfo> referencePeaks;
    if (locate4c(referencePlane, 1, referencePeaks) == 0) result = kResultReferenceUnfiltered;
    refuseWithoutSignal(referencePlane, referencePeaks, "Reference channel", refWl);

    progress.channel("Locate Warped Peaks", wl, step + 2);
    std::vector<PeakInfo> channelPeaks;
    if (locate4c(channelPlane, 2, channelPeaks) == 0) result = kResultChannelUnfiltered;
    refuseWithoutSignal(channelPlane, channelPeaks, "Channel", wl);

    progress.channel("Matching Peaks", wl, step + 3);
    ChannelPairing pairing = pairChannel(
        channelPeaks, referencePeaks, static_cast<int>(referencePlane.rows()), info.numCols,
        pickSpacing(referencePeaks), "Channel " + to_string<int>(wl), to_string<int>(refWl),
        landmarkSnr(referencePlane, referencePeaks) >= kBrightSnr &&
            landmarkSnr(channelPlane, channelPeaks) >= kBrightSnr);
    if (!pairing.refusal.empty()) {
      // An entry whose pairs cannot be trusted would misalign the channel while claiming success.
      progress.failed(pairing.refusal.c_str());
      IMClose(kInputStream);
      fail("%s\n", pairing.refusal.c_str());
    }
    const WarpCorrection& correction = pairing.correction;
    map.maps.push_back(correction);
    map.channels.push_back(wl);

    if (g_verboseFlg) {
      std::printf("create4c: ellapsed time (s): %.1f\n", std::difftime(std::time(nullptr), start));
      std::fflush(stdout);
    }
    step += 4;
  }

  if (g_verboseFlg) {
    std::puts("create4c: saving map file: ");
    std::fflush(stdout);
  }
  // The image is closed first: a failed close ends the run before any map is written.
  if (const int st = IMClose(kInputStream)) {
    char line[1024];
    std::snprintf(line, sizeof line, "Could not close \"%s\": %s", input, IMRtErrText(st));
    progress.failed(line);
    fail("%s\n", line);
  }
  if (savemap(name.c_str(), map) == 0) {
    const int err = errno;
    fail("Could not write map file \"%s\": %s\n", name.c_str(), std::strerror(err));
  }
  if (g_verboseFlg) {
    std::puts("create4c: process complete: ");
    std::fflush(stdout);
  }
  return result;
}

std::string create4cMapName(const char* input, const char* output, int channelIndex) {
  if (output != nullptr && std::strlen(output) >= 3) return output;
  if (input == nullptr || channelIndex < 0 || channelIndex > kMaxReferenceIndex) return "";
  // The default name carries the reference wavelength, which only the image's header holds.
  if (access(input, R_OK) != 0 || ZqImgOpen(kInputStream, input, "ro") != 0) return "";
  const double wavelength = ZqImgGetNumW(kInputStream) > channelIndex
                                ? ZqImgGetWavelength(kInputStream, channelIndex)
                                : 0.0;
  IMClose(kInputStream);
  if (!(wavelength > 0.0)) return "";
  return defaultMapName(input, truncWavelength(wavelength));
}
