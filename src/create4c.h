#pragma once
// The calibration: landmarks of every channel's best-focus plane paired with the reference
// channel's and written as a calibration map file.
#include <string>

#include "run_outcome.h"

// Calibrates `input` against the channel at index `channelIndex` (0..5) and writes the map to
// `output`, or to the default name when `output` has fewer than 3 characters. Returns status 0,
// or 100 / 101 when the last location that skipped its grid filter was on the reference / a
// channel plane (the map is written in every case). Unusable input, an image with no channel to
// calibrate besides the reference, a blank channel, a channel whose light does not stand out of
// the noise, an output that is the input, and a map that cannot be written fail the run: status
// kRunFailed with the one line that says why, which the caller prints and records. The map is
// written under a temporary name and renamed into place: a failed run leaves an earlier map of
// the name as it was.
RunOutcome create4c(const char* input, const char* output, int channelIndex,
                    const char* statusFile);

// The map file a calibration with these arguments writes: `output` when it has at least 3
// characters, else the default name, for which the image's header is read (stream 1, closed again).
// Empty when that name cannot be known (the image cannot be opened or the channel is invalid; the
// calibration then refuses to run).
std::string create4cMapName(const char* input, const char* output, int channelIndex);

// "<input without its last 2 characters>_<refWl>_ref_dewarp.txt". A file name part shorter than
// 2 characters is kept whole, so the cut never reaches into the directory part.
std::string defaultMapName(const std::string& input, int refWl);
