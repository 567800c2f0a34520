#pragma once
// The name of the alignment's output when none is given.
#include <string>

// The default output name for an input path and reference wavelength. Only the file name part of
// the path is shortened: "dir/ab" gives "dir/ab_528_dewarp.zq".
std::string alignDefaultOutputName(const char* input, int refChannel);
