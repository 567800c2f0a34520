#include "diagnose4c.h"

#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "common.h"
#include "getfocusimage.h"
#include "im_status.h"
#include "locate4c.h"
#include "map_file.h"
#include "match4c.h"
#include "messages.h"
#include "run_progress.h"
#include "shown_name.h"
#include "status_file.h"
#include "zq_img_io.h"
#include "zq_metadata.h"
#include "zq_stream.h"

namespace {

using corvane::formatted;
using corvane::to_string;
using corvane::verboseLine;

constexpr int kImageStream = 1;

// Step i of n: the text, i, " of " and n. With no step to count (one channel, or none besides the
// reference) the percentage is the start of the range, not the NaN of 0 / 0.
void UpdateStatus(RunProgress& progress, const char* text, int i, int n) {
  std::string message = text ? text : "";
  message += to_string<int>(i) + " of " + to_string<int>(n);
  progress.show(message, i, n);
}

}  // namespace

RunOutcome diagnose4c(const char* image, const char* map, const char* statusFile) {
  RunProgress progress(statusFile);
  const std::time_t start = std::time(nullptr);
  verboseLine("diagnose4c: process 3: assess an alignment procedure");
  updateStatus(statusFile, "Diagnose Started", 5.0);
  verboseLine("diagnose4c: reading dewarped image file: " + numeric::shown_name(image));
  // The image, open on its stream until the run returns.
  ZqStream stream;
  if (stream.open(kImageStream, image) != 0)
    return runFailure(corvane::openFailureLine(image, stream.openFailure()));
  ZqFileInfo info;
  readZqFile(stream.number(), info);
  // Landmark localisation takes square planes only: refused as the calibration refuses them.
  if (info.numCols != info.numRows || info.numCols <= 0)
    return runFailure("Image File not Square (" + to_string<int>(info.numCols) + ", " +
                      to_string<int>(info.numRows) + ")");

  verboseLine("diagnose4c: reading map file for image dewarping process: " +
              numeric::shown_name(map));
  DataMap dataMap;
  std::string unreadable;
  if (loadmap(map, dataMap, &unreadable) == 0)
    return runFailure("diagnose4c: could not read map file \"" + numeric::shown_name(map) +
                      "\": " + unreadable);

  // Only the image's own wavelengths: the records past numW are zero and would match a zero
  // reference, naming a channel that cannot be read.
  const int numW = info.numW < ZqFileInfo::kMaxWaves ? info.numW : ZqFileInfo::kMaxWaves;
  int k = 0;
  for (int w = 0; w < numW; ++w) {
    if (truncWavelength(info.waves[w].wavelength) == dataMap.ref_channel) {
      k = w;
      break;
    }
  }
  math::MatrixD referencePlane;
  int z = -1;
  if (getfocusimage(stream, k, info, referencePlane, z) != 0)
    return runFailure("diagnose4c: no usable focus plane in reference channel " +
                      to_string<int>(k));

  int j = 0;
  for (int i = 0; i < numW; ++i) {
    if (truncWavelength(info.waves[i].wavelength) == dataMap.ref_channel) continue;
    UpdateStatus(progress, "Loading image", j, numW - 1);
    ++j;
    math::MatrixD channelPlane;
    if (getfocusimage(stream, i, info, channelPlane, z) != 0)
      return runFailure("diagnose4c: no usable focus plane in channel " + to_string<int>(i));
    std::vector<PeakInfo> referencePeaks;
    std::vector<PeakInfo> channelPeaks;
    locate4c(referencePlane, 1, referencePeaks);
    locate4c(channelPlane, 1, channelPeaks);
    match4c(channelPeaks, referencePeaks, static_cast<double>(dataMap.mapSize),
            static_cast<double>(dataMap.mapPixelSize));
  }

  verboseLine(formatted("diagnose4c: elapsed time (s): %ld",
                        static_cast<long>(std::difftime(std::time(nullptr), start))));
  if (const int st = stream.close())
    return runFailure("Could not close \"" + numeric::shown_name(image) + "\": " + IMRtErrText(st));
  verboseLine("diagnose4c: process complete: ");
  return RunOutcome();
}
