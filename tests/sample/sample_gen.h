#pragma once
// Synthetic microscope data for end-to-end runs: bead images whose channels are displaced by known
// affine transforms plus a smooth non-linear warp, written through the project's own image library,
// and an independent bead localiser to measure how well the channels were brought back together.
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace sample {

// Pixel coordinates: x along the image row (column index), y along the column (row index); the
// centre of pixel (row r, column c) is (c, r).
struct Vec2 {
  double x = 0, y = 0;
};

// Carries a position of the reference channel to the position where the same object appears in
// one channel: an affine part about the image centre plus a smooth sinusoidal warp.
struct ChannelWarp {
  double a11 = 1, a12 = 0, a21 = 0, a22 = 1, tx = 0, ty = 0;
  double cx = 0, cy = 0;
  double amp = 0, kx = 0, ky = 0, phase = 0;

  Vec2 apply(Vec2 p) const;
  Vec2 applyAffine(Vec2 p) const;
  Vec2 invert(Vec2 q) const;  // Newton iteration; the warp is a small perturbation of identity
};

// Channel 0 is the reference (identity); the others get distinct affine displacements of a few
// pixels and a warp of about one pixel.
std::vector<ChannelWarp> defaultWarps(int numW, int size, double warpAmplitude = 1.0,
                                      bool affineOnly = false);

struct Bead {
  Vec2 p;  // position in the reference frame
  double photons = 0;
};

// A G x G grid, rotated by angleDeg about the image centre, spanning most of the field.
std::vector<Bead> gridBeads(int size, int grid, double angleDeg, double photons);
// The corners of that grid (its convex hull), counter-clockwise, moved inwards by inset pixels.
std::vector<Vec2> gridHull(int size, int grid, double angleDeg, double inset = 0);
// count beads at random positions, at least minSep apart and margin away from the border.
std::vector<Bead> randomBeads(int size, int count, double minSep, double margin, double photons,
                              uint32_t seed);

struct StackSetup {
  int size = 512;
  int numZ = 3;
  int numW = 4;
  double pixelSize = 0.1;  // micrometres
  double sigma = 1.5;      // in-focus Gaussian width in pixels
  double zRange = 1.5;     // planes from focus at which the width has grown by sqrt(2)
  double background = 100;
  bool poisson = false;
  uint32_t seed = 1;
  int pixelType = 6;  // 16-bit unsigned
};

// The stack parameters of a sample run: noise-free beads on a background of 100, or Poisson noise
// on a background of 10.
StackSetup sampleSetup(int size, int numZ, int numW, bool poisson, uint32_t seed);

// Renders one plane of channel w at focal plane z (bead photons conserved, pixel-integrated PSF).
void renderPlane(std::vector<float>& plane, const StackSetup& setup, const std::vector<Bead>& beads,
                 const ChannelWarp& warp, int z, std::mt19937_64* rng);

// Writes a stack with wavelengths 500, 550, ... through the image library. Returns 0 or the
// library's status.
int writeBeadStack(const std::string& path, const StackSetup& setup, const std::vector<Bead>& beads,
                   const std::vector<ChannelWarp>& warps);

// Writes a stack whose channel w holds f(warps[w]^-1(q)) at pixel q: after a perfect alignment
// every channel holds f in the reference frame.
int writeFunctionStack(const std::string& path, const StackSetup& setup,
                       const std::vector<ChannelWarp>& warps, double (*f)(double x, double y));

// Reads plane (z, w, 0) of an image file. Returns false when the file or plane cannot be read.
bool readPlane(const std::string& path, int z, int w, std::vector<float>& plane, int& nx, int& ny);

struct GaussFit {
  bool ok = false;
  Vec2 c;
  double amplitude = 0, sigma = 0, background = 0;
};
// Least-squares fit of a symmetric Gaussian on a flat background in a (2r+1)^2 window around the
// guess (Gauss-Newton with Levenberg damping, written independently of the pipeline's own fit).
GaussFit fitGaussian(const std::vector<float>& plane, int nx, int ny, Vec2 guess, int r);

// Sum of (value - background) in a (2r+1)^2 window around c.
double beadIntensity(const std::vector<float>& plane, int nx, int ny, Vec2 c, int r,
                     double background);

bool insideConvex(const std::vector<Vec2>& hullCcw, Vec2 p);

struct ErrorStats {
  int n = 0;
  double rms = 0, p95 = 0, max = 0;
};
ErrorStats errorStats(std::vector<double> d);

}  // namespace sample

namespace sample {

// Matched landmark pairs of one channel as a calibration map file stores them: (row, column) of
// the reference landmark and of the channel's landmark.
struct MapPairs {
  int wavelength = 0;
  std::vector<Vec2> ref, warped;  // x = column, y = row
};
// Reads the pairs of every channel of a map file (independently of the pipeline's reader).
bool readMapPairs(const std::string& path, std::vector<MapPairs>& out);

struct BandReport {
  ErrorStats before, affine, after;
};
// One bead of the outer band: its position in the reference frame and its distance to the
// reference channel's bead after the affine part alone and after the alignment.
struct BeadDistance {
  Vec2 p;
  double affine = 0, after = 0;
};
struct ChannelReport {
  int channel = 0;
  BandReport interior, outer;
  int lost = 0;  // beads that the independent fit could not locate
  std::vector<BeadDistance> outerBeads;
};

struct MeasureSetup {
  StackSetup stack;
  int grid = 10;            // calibration grid
  double gridAngle = 1.5;   // degrees
  std::vector<Bead> beads;  // the beads of the sample stack, in the reference frame
  std::vector<ChannelWarp> warps;
};

// Locates every bead in the focus plane of the input and of the aligned output, and reports per
// channel the distance to the reference channel's bead before alignment, after the affine part of
// the map alone (fitted here by least squares on the map's pairs) and after the alignment,
// separately inside the hull of the channel's landmarks (interior) and outside it (outer band).
bool measureAlignment(const MeasureSetup& setup, const std::string& input, const std::string& aligned,
                      const std::string& map, std::vector<ChannelReport>& out);

std::string formatReport(const std::vector<ChannelReport>& reports);

}  // namespace sample
