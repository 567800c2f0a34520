#pragma once
// Alignment driver: applies a calibration map to a multi-channel image file and writes a corrected
// copy; the non-reference channels are resampled plane by plane, several Z planes at a time.
#include <string>

#include "run_outcome.h"

// Runs one alignment. output may be null (default name: the input without its last three
// characters, "_", the map's reference wavelength, "_dewarp.zq"); statusFile may be null.
// Returns status 0 when the corrected file was written, closed and put in place under its name;
// kRunFailed with the one line that says why when the run was refused or failed, which the caller
// prints and records. The output is written under a temporary name beside it and appears only
// complete: after a refusal, a failure or an exception no output is left and an earlier file of
// the name is untouched. Exceptions (allocation failures, failures of the interpolant) propagate
// to the caller; the streams are closed and the temporary file removed on the way out.
RunOutcome align4c(const char* input, const char* output, const char* mapFile,
                   unsigned int startRow, unsigned int startCol, const char* statusFile);

// The file an alignment with these arguments writes: the output argument, or the default name
// built with the reference wavelength of the map file (0 when the map gives none). Reads only the
// map's reference line and prints nothing, so a front end can check its other paths against it
// before the run starts.
std::string alignOutputPath(const char* input, const char* output, const char* mapFile);
