#pragma once
// Image stacks for the alignment tests: written through the Zq layer on a stream of the tests'
// own (never 1 or 2, which the alignment driver uses), closed again before returning.
#include <functional>
#include <string>
#include <vector>

#include "common.h"

namespace alignsupport {

struct StackSetup {
  int nx = 16, ny = 16, nz = 1, nw = 1, nt = 1;
  double pixelSize = 0.065;
  int dataType = 2;                 // 4-byte float
  std::vector<double> wavelengths;  // one per wave; missing ones keep the library's default
};

// An n x n stack of nz planes for each of `wavelengths`, one time point, of pixel type dataType.
StackSetup squareStack(int n, int nz, std::vector<double> wavelengths, int dataType = 2);

using PixelFn = std::function<float(int z, int w, int t, int row, int col)>;

// The value of per-section slot k (0 min, 1 max, 2 mean, 3 posX, 4 posY, 5 posZ, 6 time,
// 7 exposure, 8 excitation, 9 emission) of section (z, w, t) in a stack written by writeStack:
// distinct for every section and slot, exact in float.
double sectionValue(int k, int z, int w, int t);

// Writes a stack whose pixel (row, col) of section (z, w, t) is fn(...); row is the first matrix
// index (value row * nx + col of the section). Also sets origin, lens, time stamp, wave statistics
// and display ranges and every section's values. Returns false when the library refused.
bool writeStack(const std::string& path, const StackSetup& setup, const PixelFn& fn);

// The map of a calibration on an n x n field at 65 nm pixels, reference 528: one entry, for 612,
// of 5 x 5 landmarks, the channel turned, scaled and shifted a little against the reference and
// its rows bent by bend * sin(0.4 col).
DataMap gridFieldMap(int n, double bend);

// One section of a stack file, nx * ny values in file order; empty when it cannot be read.
std::vector<float> readSection(const std::string& path, int z, int w, int t);

// Every section of a stack file in z, w, t order (z outermost), nx * ny values each.
std::vector<std::vector<float>> readAllSections(const std::string& path);

// Landmarks a little off a lattice (no four of them cocircular), in field coordinates: rows and
// columns lo, lo + step, ... up to hi.
math::MatrixD lattice(double lo, double hi, double step);

// The 3 x 3 homogeneous matrix of the affine map (a b tx; c d ty).
math::MatrixD affine(double a, double b, double tx, double c, double d, double ty);

// Channel landmarks for reference landmarks under the channel -> reference map A.
math::MatrixD throughInverse(const math::MatrixD& A, const math::MatrixD& ref);

// A map of one entry (reference wavelength refWave, entry for `channel`).
DataMap oneEntryMap(int mapSize, int mapPixelSize, const math::MatrixD& ref,
                    const math::MatrixD& warped, int refWave = 528, int channel = 600);

// A run of the alignment driver with what it printed, its failure reported as the program reports
// it (the reason printed and recorded in the status file): result 1 when the run completed, 0 when
// it was refused or failed.
struct AlignRun {
  int result = -1;
  std::string out;
};
AlignRun runAlign(const std::string& in, const char* out, const std::string& map,
                  unsigned row = 0, unsigned col = 0, const char* status = nullptr);
inline AlignRun runAlign(const std::string& in, const std::string& out, const std::string& map,
                         unsigned row = 0, unsigned col = 0, const char* status = nullptr) {
  return runAlign(in, out.c_str(), map, row, col, status);
}

bool exists(const std::string& path);

}  // namespace alignsupport
