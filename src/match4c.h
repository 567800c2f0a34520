#pragma once
// The diagnosis driver's landmark comparison: the nearest-neighbour searches of the matcher,
// results discarded.
#include <vector>

#include "common.h"

// Always prints its line; the two numbers are not read. Returns 0.
int match4c(const std::vector<PeakInfo>& first, const std::vector<PeakInfo>& second, double,
            double);
