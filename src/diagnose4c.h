#pragma once
// Assessment of an aligned image: the landmarks of every channel's best-focus plane are located
// again and compared with the reference channel's named by the calibration map.

// Returns 1 after a finished run, 0 when the map cannot be read or a needed channel has no usable
// focus plane (after a message). An image that cannot be opened ends the process with status 1.
int diagnose4c(const char* image, const char* map, const char* statusFile);
