#pragma once
// The calibration map text file, written by the calibration and read by the alignment, and the
// choice of a map entry for a wavelength.
#include <cstddef>
#include <optional>
#include <string>

#include "common.h"

// The map channel of a wavelength: truncated toward zero, 0 for NaN, infinities and values beyond
// the int range.
int truncWavelength(double wavelength);

// How far (nanometres) a channel's wavelength may lie from a map entry's and still take that
// entry, when the map has none of its own.
constexpr double kEntryToleranceNm = 10.0;

// The map entry of a wavelength: the first whose channel equals it truncated toward zero; else the
// entry whose channel lies nearest, when within kEntryToleranceNm; else none.
std::optional<size_t> mapEntryFor(const DataMap& map, double wavelength);

// Writes the calibration map text file under a temporary name beside `path` and renames it into
// place. Returns 1 when the whole file was written, closed and put in place; 0 when it could not
// be, with errno telling why, the temporary file removed and a file of that name as it was; with
// `reason` given, it is set to why in words (a temporary replaced while the map was written says
// so: its errno alone would read as "File exists").
int savemap(const char* path, const DataMap& map, std::string* reason = nullptr);

// Reads a calibration map text file into map. A UTF-8 byte-order mark before the first line (as
// some editors write) is read as nothing. Returns 1 when the file was read to its end and was well
// formed; 0 when it cannot be opened, is not a regular file or is malformed, among others when
// its "ref_channel=", "mapSize=" or "mapPixelSize=" line is missing. On 0, map is left exactly as
// passed, and *reason (when given) says why in one line, for the caller to show with the file's
// name: the line at fault and how to mend it ("line 4: ..."), or the system's reason the file
// could not be read. Lines that are no key are reported on standard output and skipped.
int loadmap(const char* path, DataMap& map, std::string* reason = nullptr);

// The reference wavelength a calibration map file gives (its last "ref_channel=" line, as the map
// reader takes it), or 0 when there is none or the file cannot be read. Prints nothing.
int readMapRefChannel(const char* path);
