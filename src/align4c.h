#pragma once
// Alignment driver: applies a calibration map to a multi-channel image file and writes a corrected
// copy; the non-reference channels are resampled plane by plane, several Z planes at a time.
#include <chrono>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>

#include "common.h"
#include "mathtypes.h"
#include "scatteredInterpolant.h"

// Runs one alignment. output may be null (default name: the input without its last three
// characters, "_", the map's reference wavelength, "_dewarp.zq"); statusFile may be null.
// Returns 1 when the corrected file was written, closed and put in place under its name. Returns 0
// when the run was refused or failed; a one-line reason has then been printed on standard output
// (a failed transfer or close is also recorded in the status file) and the caller ends with
// status 1. The output is written under a temporary name beside it and appears only complete:
// after a refusal, a failure or an exception no output is left and an earlier file of the name
// is untouched. Exceptions (allocation failures, failures of the interpolant) propagate to the
// caller; the streams are closed and the temporary file removed on the way out.
int align4c(const char* input, const char* output, const char* mapFile, unsigned int startRow,
            unsigned int startCol, const char* statusFile);

// The temporary file the running alignment writes its output to (renamed to the output name once
// complete), or null. Lock-free, so a signal handler may read it and remove the file.
const char* align4cPendingOutput();

// The file an alignment with these arguments writes: the output argument, or the default name
// built with the reference wavelength of the map file (0 when the map gives none). Reads only the
// map's reference line and prints nothing, so a front end can check its other paths against it
// before the run starts.
std::string alignOutputPath(const char* input, const char* output, const char* mapFile);

// A section of an image stream that could not be positioned, read or written; the driver turns it
// into one line naming the file, the plane and the library's reason.
struct PlaneTransferError : std::runtime_error {
  PlaneTransferError(const char* action, int stream, int z, int w, int t, int status);
  const char* action;  // "position", "read" or "write"
  int stream, z, w, t;
  int status;  // the image library's status
};

// The default output name for an input path and reference wavelength. Only the file name part of
// the path is shortened: "dir/ab" gives "dir/ab_528_dewarp.zq".
std::string alignDefaultOutputName(const char* input, int refChannel);

// U becomes 3 x n*n; column i*n + j holds (i, j, 1), i outer.
void initializeU(math::MatrixD& U, unsigned long n);

// v(k) = M(r, k) for every column k of M; v must already hold that many elements.
void assignWLG(math::VectorD& v, const math::MatrixD& M, int r);

// The geometry of one channel's correction. G is the global affine map (3 x 3, homogeneous) that
// carries the channel's landmarks onto the reference landmarks in the least-squares sense; X and Y
// (n*n x 1) are every grid pixel of U carried by G and then moved back by the residual of G
// interpolated at its carried position: the pixel's corrected position in the reference frame.
struct ChannelFit {
  math::MatrixD G;
  double maxDx = 0.0;  // largest signed residual of G at the landmarks, first and second index
  double maxDy = 0.0;
  math::MatrixD X;
  math::MatrixD Y;
};

// refSel and warpedSel: 2 x m landmark pairs (m >= 1) in image pixels; U from initializeU. Prints
// the driver's "max global warp" line (and its verbose lines).
ChannelFit fitChannel(const math::MatrixD& refSel, const math::MatrixD& warpedSel,
                      const math::MatrixD& U);

// fitChannel in two parts, for a caller that fits a channel ahead of its turn: fitChannelSteps
// prints nothing and calls globalFitDone where fitChannel prints its lines (G, maxDx and maxDy
// are then set; an exception after that point leaves them set); reportChannelFit prints them.
void fitChannelSteps(const math::MatrixD& refSel, const math::MatrixD& warpedSel,
                     const math::MatrixD& U, ChannelFit& fit,
                     const std::function<void()>& globalFitDone);
void reportChannelFit(const ChannelFit& fit);

// The progress of one alignment: the status file it goes to (null: none) and the planes written so
// far (done, counted by whoever writes a plane; a caller sharing it between threads guards it).
// update writes "Wavelength: <w+1> Z: <z+1> of <nz>" with done*85 / (nWaves*nz*nt) + 10 percent
// to the status file (nothing when there is none). With no plane to resample (a zero
// denominator) the percentage stays at 10. The file is rewritten only when what it shows changes,
// and at most every 100 ms: the first state of a run is written at once, a later one may be held
// back until the next update or flush. update and flush are thread-safe.
class AlignProgress {
 public:
  explicit AlignProgress(const char* statusFile) : statusFile_(statusFile) {}
  AlignProgress(const AlignProgress&) = delete;
  AlignProgress& operator=(const AlignProgress&) = delete;

  const char* statusFile() const { return statusFile_; }
  void update(int w, int nWaves, int z, int nz, int nt);
  // Writes the state update last held back, if any: the last state of a stretch of updates.
  void flush();

  int done = 0;

 private:
  void writeState(const std::string& text, const char* message, double percent);

  const char* statusFile_;
  // The status file is for a host polling it: a rewrite per plane would cost more than the plane
  // itself on small planes.
  std::mutex lock_;
  bool written_ = false;  // a state of this run has been written
  std::string shown_;     // the percentage and message last written
  std::string pendingMessage_;
  double pendingPercent_ = 0.0;
  bool pending_ = false;
  std::chrono::steady_clock::time_point lastWrite_;
};

// Resamples every (z, t) plane of channel w from inStream at the pixel grid, through the
// natural-neighbour interpolant over the corrected positions (X[k], Y[k]) of the channel's pixels,
// and writes it to outStream at the same (z, w, t), with the section's values of info. Z planes
// are split statically over the OpenMP threads (one thread for planes too small to share); the
// image library calls alone hold the named critical section ZqFileAccess, the progress (status
// file, progress.done) a lock of its own, and the evaluation runs outside both. progress.done
// grows by one per plane written. A plane that cannot be positioned, read or written
// (PlaneTransferError) or an exception on any thread stops the remaining planes, and the first
// failure is thrown here once all threads have left the parallel region.
//
// The interpolant's weights at the grid do not depend on the plane; they are made in tiles, in
// parallel, each tile triangulating only the positions around it (math::gridWeights), so no
// triangulation of all n*n positions is ever held. Grid points beyond the positions' hull take the
// plane's values held from the hull (math::SIExtension::HoldHull). A channel of up to 8 planes of
// 128 x 128 pixels or more is read whole, each tile is applied to every plane and dropped (memory:
// the planes and the tiles at work), and then the planes are written. A channel of more such
// planes keeps the weights of all tiles and goes through its planes in batches of 8: a batch is
// read, resampled by all threads at once tile by tile (each weight read once for the batch), and
// written. Smaller planes are split statically over the threads (one thread when they are too
// small to share). Values equal those of the untiled interpolant within the rounding of its sums
// (see math::gridWeights). Values of an integer output are rounded to nearest before they are
// written (the image library's writer truncates).
void resampleChannel(int outStream, int inStream, int nProcess, AlignProgress& progress, int w,
                     const math::MatrixD& X, const math::MatrixD& Y, const ZqFileInfo& info);

// The same through an interpolant built over (X, Y) by the caller. SharedWeights computes its
// weights at the grid once (SIFunc::weights) and makes every plane a sparse product with them,
// equal within rounding to evaluating SIr on the plane (NaN pixels are 0 by then); PerPlane
// evaluates SIr on every plane. Both are kept as the references the tiled weights are tested
// against.
//
// The shared weights take 12 bytes per (grid point, neighbour) entry, held while the channel is
// resampled. Values of an integer output are rounded to nearest before they are written.
enum class ResampleEvaluation { SharedWeights, PerPlane };
void resampleChannel(int outStream, int inStream, int nProcess, AlignProgress& progress, int w,
                     const math::MatrixD& X, const math::MatrixD& Y, const math::SIFunc& SIr,
                     const ZqFileInfo& info, const math::MatrixD& U,
                     ResampleEvaluation how = ResampleEvaluation::SharedWeights);

// The Z planes [first, last) that thread k of p takes: q = numZ / p, plus 1 when numZ is not a
// multiple of p; thread k takes k*q up to min(numZ, k*q + q). Empty when k*q >= numZ.
std::pair<int, int> resampleZRange(int numZ, int p, int k);


// The percentage AlignProgress::update writes.
double alignProgressPercent(int nWaves, int nz, int nt, int done);

// Applies max, min, mean, position X/Y/Z and time of a section record to (z, w, t) of a stream.
// Returns 0.
int SetZqParameters(ZqImageInfo& section, int stream, int z, int w, int t);

// Writes a double plane (rounded to float, row-major) as section (z, w, t) of a stream; returns the
// image library's positioning status when that failed, else its write status.
int ZqImgWrite(int stream, int z, int w, int t, const math::MatrixD& plane);
