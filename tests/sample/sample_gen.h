#pragma once
// Synthetic microscope data for end-to-end runs: bead images whose channels are displaced by known
// affine transforms plus a smooth non-linear warp, written through the project's own image library,
// and an independent bead localiser to measure how well the channels were brought back together.
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "zq_stack_writer.h"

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

// A G x G grid, rotated by angleDeg about the image centre, spanning most of the field. Varied
// beads differ by up to 10% in brightness under illumination that falls off towards the corners;
// uniform beads are identical under flat illumination (a fabricated grid, a good bead slide).
std::vector<Bead> gridBeads(int size, int grid, double angleDeg, double photons,
                            bool uniform = false);

// A calibration slide of identical beads under flat illumination: a square grid of the given
// spacing, turned by angleDeg about the image centre, one grid point at the centre moved by
// (offsetX, offsetY) (the beads' sub-pixel phase). extent = 0 lets the grid run over the whole
// field and past its edges; otherwise it covers a centred square of side extent pixels.
struct GridSlide {
  int size = 512;
  double spacing = 30;
  double angleDeg = 0;
  double offsetX = 0, offsetY = 0;
  double extent = 0;
  double photons = 20000;
};
std::vector<Bead> slideBeads(const GridSlide& slide);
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
  // Uneven illumination of the background: it falls by this share from the field's centre to its
  // corners (vignetting, quadratic in the distance from the centre), and stray light adds a ramp
  // rising by strayRamp counts from the first column to the last.
  double vignetting = 0;
  double strayRamp = 0;
  bool poisson = false;
  double readNoise = 0;  // standard deviation of additive Gaussian noise
  uint32_t seed = 1;
  int pixelType = 6;  // 16-bit unsigned
};

// The background light of the set-up's field at column x, row y, before the beads and the noise.
double illumination(const StackSetup& setup, int x, int y);

// The stack parameters of a sample run: noise-free beads on a background of 100, or Poisson noise
// on a background of 10.
StackSetup sampleSetup(int size, int numZ, int numW, bool poisson, uint32_t seed);

// Renders one plane of channel w at focal plane z (bead photons conserved, pixel-integrated PSF);
// with rng, Poisson noise (setup.poisson) and Gaussian read noise (setup.readNoise) are drawn.
void renderPlane(std::vector<float>& plane, const StackSetup& setup, const std::vector<Bead>& beads,
                 const ChannelWarp& warp, int z, std::mt19937_64* rng);

// The layout of a stack of this set-up: wavelengths 500, 550, ..., sections in z, w, t order.
testsupport::ZqStackLayout layoutOf(const StackSetup& setup);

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
  double rms = 0, median = 0, p95 = 0, max = 0;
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
// The channel a map entry of this wavelength stands for among `channels` of wavelengths 500, 550,
// ...; -1 for the reference and for a wavelength no channel has.
int mapEntryChannel(int wavelength, size_t channels);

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

namespace sample {

// How a calibration map stands against a slide's true beads, for one channel.
struct SlideScore {
  int wavelength = 0;
  int beads = 0;  // beads inside the accepted border, in the reference and in the channel
  int pairs = 0;  // pairs in the map entry
  int found = 0;  // of those beads, the ones the map pairs with themselves
  int wrong = 0;  // pairs whose two sides are not the same bead to within tolerance pixels
};

// Beads whose centre lies at least this far inside the edge, in every channel, must be located:
// landmark picks are accepted from row and column 4 up to size - 3.
constexpr double kAcceptedBorder = 5.0;

// Writes a map that pairs every bead with exactly where each channel but the first shows it
// (wavelengths 500, 550, ...; map pixels of pixelSizeNm). mismatch > 0: that many pairs, spread
// over the field, take the channel position of the bead one or two places further along the list
// (a neighbour along the grid's row), as a calibration that confused the two would. False when
// the map cannot be written.
bool writeExactMap(const std::string& path, const std::vector<Bead>& beads,
                   const std::vector<ChannelWarp>& warps, int size, int pixelSizeNm, int mismatch = 0);

// Scores every channel of a map written for a stack of these beads and warps (wavelengths 500,
// 550, ..., channel 0 the reference). False when the map cannot be read.
bool scoreSlideMap(const std::vector<Bead>& beads, const std::vector<ChannelWarp>& warps, int size,
                   const std::string& map, std::vector<SlideScore>& out, double tolerance = 1.0);

// What the alignment's fold checks find in every entry of a map: pairs far off their neighbours'
// displacement, cells of one map pixel the warp turns over and pairs steep over too large a field
// to be judged, one line per entry that has any; empty when there are none. A map a calibration
// writes must have none, or the alignment refuses it. "cannot read: <reason>" when the map cannot
// be read.
std::string mapFolds(const std::string& map);

}  // namespace sample

namespace sample {

// One calibration slide of the landmark sweep: identical beads under flat illumination.
struct SweepCase {
  std::string name;
  GridSlide slide;
  bool poisson = false;   // Poisson noise on a background of 10 (photons 2000 a bead)
  double readNoise = 0;   // else Gaussian noise of this deviation on a background of 100
  double warp = 1.0;      // amplitude of each channel's non-affine warp, in pixels
};

// The sweep at a field of `size` pixels: grid rotations 0 to 45 degrees, spacings 24 to 40 pixels
// at 512 (scaled with the size) and the closest the location takes (2.5 clearing radii), several
// sub-pixel offsets, Gaussian and Poisson noise, and grids that cover only the central part of the
// field, and channels warped by up to 6 pixels beyond their affine part (a strongly distorting
// objective). Every slide holds at most 400 beads in the field, so that a sweep stays quick; grids
// of thousands of beads have tests of their own.
std::vector<SweepCase> sweepCases(int size);

// The stack set-up of a sweep case: one Z plane per wavelength.
StackSetup sweepSetup(const SweepCase& c, int numW, uint32_t seed);

}  // namespace sample
