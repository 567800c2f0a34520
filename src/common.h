#pragma once
// Records shared by every step of the landmark registration pipeline and both programs, the status
// file a host application polls, the copy of an image file's metadata between streams, and the
// calibration map text file.
#include <locale.h>

#include <cstddef>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "mathtypes.h"

// Console switches of the running program. Each program's main defines them (tests, tools and
// benchmarks link a definition of their own with both off). Only the argument parsers set them.
extern bool g_verboseFlg;
extern bool g_diagnosticFlg;

// One wavelength (channel) of an image file.
struct ZqWaveInfo {
  double wavelength = 0.0;
  double intenMin = 0.0;
  double intenMax = 0.0;
  double intenMean = 0.0;
  double displayMin = 0.0;
  double displayMax = 0.0;
  double displayExp = 0.0;
};

// The per-section values of one (z, w, t) section.
struct ZqImageInfo {
  double min = 0.0;
  double max = 0.0;
  double mean = 0.0;
  double posX = 0.0;
  double posY = 0.0;
  double posZ = 0.0;
  double time = 0.0;
  double expTime = 0.0;
  double excitationWavelength = 0.0;
  double emissionWavelength = 0.0;
};

// The metadata of one open image file. A record declared without initialiser starts with every
// number zero and no sections.
struct ZqFileInfo {
  static constexpr int kMaxWaves = 12;

  int stream = 0;
  int numCols = 0;  // pixels per row of a section: the plane width used throughout the pipeline
  int numRows = 0;
  int numZ = 0;
  int numW = 0;
  int numT = 0;
  int numP = 0;  // stage positions (the image library's fifth index P)
  double pixelSizeX = 0.0;
  double pixelSizeY = 0.0;
  double pixelSizeZ = 0.0;
  int dataType = 0;
  double originX = 0.0;
  double originY = 0.0;
  double originZ = 0.0;
  int lensID = 0;
  double timeStamp = 0.0;
  int imageSequence = 0;
  ZqWaveInfo waves[kMaxWaves] = {};
  // Section (z, w, t, p) at index t + numT * (w + numW * (z + numZ * p)): p outermost, then z,
  // then w, then t (a stack of one position keeps the order of z, w and t alone).
  std::vector<ZqImageInfo> sections;
};

// Index of section (z, w, t, p) in ZqFileInfo::sections, computed in size_t so that large stacks
// cannot wrap.
inline size_t sectionIndex(const ZqFileInfo& info, int z, int w, int t, int p = 0) {
  return static_cast<size_t>(t) +
         static_cast<size_t>(info.numT) *
             (static_cast<size_t>(w) +
              static_cast<size_t>(info.numW) *
                  (static_cast<size_t>(z) + static_cast<size_t>(info.numZ) * static_cast<size_t>(p)));
}

// Stage positions of a stack: its numP, at least 1 (a record read from no stream has 0).
inline int positionsOf(const ZqFileInfo& info) { return info.numP > 1 ? info.numP : 1; }

// One located landmark.
struct PeakInfo {
  PeakInfo(int pickRow, int pickCol, double pickScore, double planeValue)
      : row(pickRow), col(pickCol), score(pickScore), intensity(planeValue) {}

  int row;
  int col;
  double score;
  double intensity;
  double background = 0.0;
  double amplitude = 0.0;
  double x = 0.0;  // sub-pixel centre along the first matrix index
  double y = 0.0;  // sub-pixel centre along the second matrix index
  double sigma = 0.0;
};

// One channel's calibration: column k of both matrices is one matched landmark pair, row 0 the
// first matrix index (x), row 1 the second (y). Copies are deep.
struct WarpCorrection {
  WarpCorrection() = default;
  WarpCorrection(const WarpCorrection&) = default;
  WarpCorrection& operator=(const WarpCorrection&) = default;
  WarpCorrection(WarpCorrection&&) = default;
  WarpCorrection& operator=(WarpCorrection&&) = default;

  int planeRows = 0;           // not stored in a map file
  int tag = 0;                 // not stored in a map file
  math::MatrixD refPoints;     // 2 x n, reference channel
  math::MatrixD warpedPoints;  // 2 x n, this channel
};

// A whole calibration map. Invariant: maps and channels have the same length.
struct DataMap {
  int ref_channel = 0;   // reference wavelength truncated toward zero
  int mapSize = 0;       // numCols of the (square) calibration image
  int mapPixelSize = 0;  // calibration pixelSizeX * 1000, rounded
  std::vector<WarpCorrection> maps;
  std::vector<int> channels;  // wavelength (truncated) of maps[i]
};

// The map channel of a wavelength: truncated toward zero, 0 for NaN, infinities and values beyond
// the int range.
int truncWavelength(double wavelength);

// How far (nanometres) a channel's wavelength may lie from a map entry's and still take that
// entry, when the map has none of its own.
constexpr double kEntryToleranceNm = 10.0;

// The map entry of a wavelength: the first whose channel equals it truncated toward zero; else the
// entry whose channel lies nearest, when within kEntryToleranceNm; else none.
std::optional<size_t> mapEntryFor(const DataMap& map, double wavelength);

// Makes the calling thread format and parse numbers in the C locale while in scope, whatever
// locale a host program has set: the status and map files are read by other programs.
class ScopedCLocale {
 public:
  ScopedCLocale();
  ~ScopedCLocale();
  ScopedCLocale(const ScopedCLocale&) = delete;
  ScopedCLocale& operator=(const ScopedCLocale&) = delete;

 private:
  locale_t previous_;
};

// Replaces the whole status file with "%.2f\n%s" (percentage, message; no final line feed).
// A null path does nothing; failures are silent because the status file is advisory. Never
// blocks: a FIFO without a reader is skipped.
void updateStatus(const char* path, const char* message, double percent);

// Copies the metadata of an open stream into info (sections are appended). Returns the stream
// check's code (1 or 3) when the stream is not open, with the five counts set to 0; otherwise the
// column count.
int readZqFile(int stream, ZqFileInfo& info);

// Copies pixel sizes, origin, lens, time stamp, up to 12 wavelength records and every section's
// values onto an open, writable stream. Dimensions, pixel type and sequence are set at creation.
// Returns 0, or the image library's status of the first section value that could not be set (the
// stream check's code when the stream is not open): an output whose section records were not set
// would carry zeros where the input has stage positions, exposures and wavelengths. The header's
// values are set as far as the library accepts them.
int writeZqFile(int stream, const ZqFileInfo& info);
// Sets the values of one section's record (minimum, maximum, mean, position, time, exposure time,
// excitation and emission wavelengths) at (z, w, t, p) of an open, writable stream. Returns 0, or
// the status of the first value that could not be set (the rest are not tried).
int writeSectionInfo(int stream, int z, int w, int t, const ZqImageInfo& section, int p = 0);

// Writes the calibration map text file under a temporary name beside `path` and renames it into
// place. Returns 1 when the whole file was written, closed and put in place; 0 when it could not
// be, with errno telling why, the temporary file removed and a file of that name as it was.
int savemap(const char* path, const DataMap& map);

// True when both paths name one file: the same text, or the same device and inode (a link or
// another spelling of the path); for names that do not exist yet, the same name in the same
// resolved directory. Used to refuse a run that would overwrite its own input.
bool sameFile(const char* a, const char* b);

// A file of the run and what it is to the user ("input file", "map file", "output file").
struct RunFile {
  const char* role;
  const char* path;  // null: none, skipped
};

// The reference wavelength a calibration map file gives (its last "ref_channel=" line, as the map
// reader takes it), or 0 when there is none or the file cannot be read. Prints nothing.
int readMapRefChannel(const char* path);

namespace corvane {

// Decimal text as an output string stream writes it.
template <typename T>
std::string to_string(const T& value) {
  std::ostringstream os;
  os << value;
  return os.str();
}

}  // namespace corvane

// The path without the last `drop` characters of its file-name part (a shorter file name stays
// whole), so that a derived output name never cuts into the directory.
std::string dropFromFileName(const std::string& path, std::size_t drop);

// Reads a calibration map text file into map. Returns 1 when the file was read to its end and
// was well formed; 0 when it cannot be opened, is not a regular file or is malformed (a message
// naming the line is printed on standard output). On 0, map is left exactly as passed.
int loadmap(const char* path, DataMap& map);
