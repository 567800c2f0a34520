#pragma once
// Assessment of an aligned image: the landmarks of every channel's best-focus plane are located
// again and compared with the reference channel's named by the calibration map.
#include "run_outcome.h"

// Returns status 0 after a finished run; kRunFailed with the line that says why when the image
// cannot be opened or is not square, the map cannot be read or a needed channel has no usable
// focus plane.
RunOutcome diagnose4c(const char* image, const char* map, const char* statusFile);
