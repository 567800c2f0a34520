#pragma once
// The copy of an image file's metadata from an open stream into a ZqFileInfo and back onto another,
// and what both programs ask of the pixel sizes it holds.
#include <string>

#include "common.h"

// Copies the metadata of an open stream into info (sections are appended, with their whole
// records where they continue those info holds: ZqSectionRecords). Returns the stream check's
// code (1 or 3) when the stream is not open, with the five counts set to 0; otherwise the column
// count.
int readZqFile(int stream, ZqFileInfo& info);

// Copies pixel sizes, origin, lens, time stamp, up to 12 wavelength records and every section's
// record onto an open, writable stream. Dimensions, pixel type and sequence are set at creation.
// A section with its whole record in info.records gets every int and float of it, the stream's
// records laid out anew as the input's ints and floats per section where those hold the minimum,
// maximum and mean (float slots 5 to 7), else as 8 ints and 32 floats (at least the input's ints)
// with the input's values in their own slots; any other section gets its ten values.
// Returns 0, or the image library's status of the first record or value that could not be set (the
// stream check's code when the stream is not open): an output whose section records were not set
// would carry zeros where the input has stage positions, exposures and wavelengths. The header's
// values are set as far as the library accepts them.
int writeZqFile(int stream, const ZqFileInfo& info);
// Sets the minimum, maximum and mean of section (z, w, t, p)'s record: each as a 32-bit float,
// one beyond the float range as the largest finite float of its sign (numeric::saturate_to_float).
// Returns 0, or the status of the first value that could not be set (the rest are not tried).
int writeSectionStats(int stream, int z, int w, int t, int p, double min, double max, double mean);
// Sets the values of one section's record (minimum, maximum, mean, position, time, exposure time,
// excitation and emission wavelengths) at (z, w, t, p) of an open, writable stream. Returns 0, or
// the status of the first value that could not be set (the rest are not tried).
int writeSectionInfo(int stream, int z, int w, int t, const ZqImageInfo& section, int p = 0);

// Whether the image's pixels are as tall as they are wide: its x and y pixel sizes equal within
// the rounding of the 32-bit floats the header keeps (a size stored through the cell size and the
// sampling of its axis may come back a unit or two in the last place off). A map is made and
// applied at one pixel size: with another size along y, rows would be calibrated or corrected at
// the wrong scale. False for a size that is not a number.
bool samePixelSizes(const ZqFileInfo& info);

// The two pixel sizes as a refusal names them, "x 0.08, y 0.04": each with the digits that tell
// its 32-bit value apart, so that two sizes refused as unequal never read alike.
std::string pixelSizesText(const ZqFileInfo& info);
