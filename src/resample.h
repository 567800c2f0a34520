#pragma once
// Resampling of one channel's planes through its corrected pixel positions, and the plane-level
// image writes of the alignment.
#include <stdexcept>
#include <vector>

#include "align_progress.h"
#include "plane_io.h"
#include "common.h"
#include "mathtypes.h"
#include "scatteredInterpolant.h"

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
// plane's values held from the hull (math::SIExtension::HoldHull). A channel of planes of 128 x 128
// pixels or more that is resampled from memory (see ChannelPlanes) is read whole, each tile is
// applied to every plane and dropped (memory: the planes, their results and the tiles at work), and
// then the planes are written. A channel of more such planes keeps the weights of all tiles and
// goes through its planes in batches of 8: a batch is read, resampled by all threads at once tile
// by tile (each weight read once for the batch), and written. Smaller planes are split statically over the threads (one thread when they are too
// small to share). Values equal those of the untiled interpolant within the rounding of its sums
// (see math::gridWeights). Values of an integer output are rounded to nearest before they are
// written (the image library's writer truncates); planes handed to the writer are converted to
// the file's integer pixels as the weights are applied, on all threads (math::SIPixels), so that
// the writer only writes. Planes of 32-bit integers and 8-byte reals, which a float cannot hold,
// are read unconverted, resampled in double with the weights of all tiles, in batches of 8, and
// written at their own type (never resampled from memory nor read ahead).
//
// residentBytes: what a channel resampled from memory may take with its results (more planes go
// in batches); the driver keeps the default.
constexpr double kResidentBytes = 384.0 * 1024 * 1024;
// Tiles of the resampling weights: each triangulates the positions of a band around it as well
// (a sixth more than its own at this side, a quarter at 64), while a 1024 x 1024 plane still has
// enough of them (121) that the costly ones along the image's edges (grid points beyond the
// positions' hull, with hundreds of neighbours) spread over the threads.
constexpr Eigen::Index kTileSide = 96;
void resampleChannel(int outStream, int inStream, int nProcess, AlignProgress& progress, int w,
                     const math::MatrixD& X, const math::MatrixD& Y, const ZqFileInfo& info,
                     double residentBytes = kResidentBytes);
// The planes of channel w read ahead on a writer's thread, for a channel that is resampled from
// memory (up to 8 planes of 128 x 128 pixels or more, or more such planes that take at most
// kResidentBytes with their results: residentChannel); none for other channels. The reads go on while the caller does
// other work; resampleChannel waits for them. The planes' storage comes from the writer's planes
// already written where it can, and goes back to it.
class ChannelPlanes {
 public:
  ChannelPlanes(int inStream, int w, const ZqFileInfo& info, PlaneWriter& writer);
  ~ChannelPlanes();  // waits until the writer no longer reads into the planes
  ChannelPlanes(const ChannelPlanes&) = delete;
  ChannelPlanes& operator=(const ChannelPlanes&) = delete;

  // Waits for the reads; throws the writer's first failure, if any.
  void wait() { writer_.waitReads(&readsLeft_); }
  // Gives the planes' storage back to the writer.
  void release() noexcept;

  const int channel;
  std::vector<std::vector<float>> planes;  // (z, t) in the order z * numT + t, row-major
  bool resident = false;

 private:
  PlaneWriter& writer_;
  long readsLeft_ = 0;
};

// Whether a channel of such a stack is resampled from memory, and whether its planes and those of
// the next channel may be held at once (read two channels ahead).
bool residentChannel(const ZqFileInfo& info, double residentBytes = kResidentBytes);
bool readTwoAhead(const ZqFileInfo& info);

// The same with the planes of 128 x 128 pixels or more handed to writer, which may still be
// writing them on return (writer.drain() waits for them and throws a failed write); smaller planes
// are written as they are resampled. ahead: the channel's planes read ahead, or null.
void resampleChannel(int outStream, int inStream, int nProcess, AlignProgress& progress, int w,
                     const math::MatrixD& X, const math::MatrixD& Y, const ZqFileInfo& info,
                     PlaneWriter& writer, ChannelPlanes* ahead = nullptr,
                     double residentBytes = kResidentBytes);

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

// Applies max, min, mean, position X/Y/Z and time of a section record to (z, w, t) of a stream.
// Returns 0.
int SetZqParameters(ZqImageInfo& section, int stream, int z, int w, int t);
