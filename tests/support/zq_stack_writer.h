#pragma once
// Synthetic image stacks for tests, written and read back through the Zq layer on a stream of
// the tests' own, closed again before returning.
#include <functional>
#include <string>
#include <vector>

namespace testsupport {

// Never 1 or 2: the calibration and alignment drivers use those.
constexpr int kTestZqStream = 41;

struct ZqStackLayout {
  int nx = 16, ny = 16, nz = 1, nw = 1, nt = 1;
  double pixelSize = 0.065;  // x and y, stored as given (also 0 or NaN)
  double pixelSizeZ = 0.2;
  int imageSequence = 0;
  int pixelType = 2;                // 4-byte float
  std::vector<double> wavelengths;  // one per wave; missing ones keep the library's default
  bool wavesOutermost = false;      // section order w, z, t instead of z, w, t
};

// Fills `plane` (nx * ny values, row-major: value row * nx + col) for section (z, w, t). The
// buffer holds what the previous call left in it.
using ZqSectionFiller = std::function<void(int z, int w, int t, std::vector<float>& plane)>;
// Sets further header values on the freshly created stream.
using ZqHeaderSetter = std::function<void(int stream)>;

// Creates the file on kTestZqStream with the layout's sizes, pixel sizes and wavelengths, calls
// `header`, then fills and writes every section in layout order, stopping at the first refusal;
// closes the stream in every case. Returns 0, or the first status the library refused with
// (after a message on standard error).
int writeZqStack(const std::string& path, const ZqStackLayout& layout, const ZqSectionFiller& fill,
                 const ZqHeaderSetter& header = {});

// Section (z, w, t) of a stack file: `plane` gets nx * ny values in file order. False when the
// file or the section cannot be read.
bool readZqSection(const std::string& path, int z, int w, int t, std::vector<float>& plane, int& nx,
                   int& ny);

// Sets the x and y pixel sizes in the header of an existing image file (its z size kept), as
// another instrument's software would have written them, a size the library refuses (0) too: the
// library keeps such a size all the same. Returns 0, or the library's status of the open or the
// close.
int setPixelSizes(const std::string& path, float x, float y);

// Writes every section of a stream created for writing as a blank plane, as a writer must before
// the file can be read. Returns 0, or the first status the library refused with.
int writeBlankPlanes(int stream);

}  // namespace testsupport
