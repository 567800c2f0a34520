#pragma once
// Resampling of one channel's planes through its corrected pixel positions; the planes are read
// and written through plane_io and the plane writer.
#include <vector>

#include "align_progress.h"
#include "common.h"
#include "mathtypes.h"
#include "plane_buffer.h"
#include "plane_io.h"
#include "plane_writer.h"

// What a channel's planes and their results may take in memory at once: a channel that fits is
// resampled in one batch (more planes go in batches of a few); the driver keeps the default.
constexpr double kChannelBudgetBytes = 384.0 * 1024 * 1024;
// Tiles of the resampling weights: each triangulates the positions of a band around it as well
// (a sixth more than its own at this side, a quarter at 64), while a 1024 x 1024 plane still has
// enough of them (121) that the costly ones along the image's edges (grid points beyond the
// positions' hull, with hundreds of neighbours) spread over the threads.
constexpr Eigen::Index kTileSide = 96;

// How resampleChannel takes the planes of a channel of such a stack, from the memory budget:
//  - planes of 128 x 128 pixels or more, up to 8 of them or as many as take at most budgetBytes
//    with their results: one batch of every plane, read whole (or read ahead, ChannelPlanes); each
//    tile of the weights is made, applied to all of them at once and dropped, so that the weights
//    of the whole plane are never held;
//  - more such planes: the weights of all tiles are made first, and the planes go in batches of 8,
//    all threads applying the weights to a batch at once (each weight read once for the batch);
//  - smaller planes: the weights first, then one plane at a time on one thread (the lock around
//    the library calls would cost more than sharing the plane), written as it is resampled;
//  - pixels a float cannot hold (32-bit integers, 8-byte reals): batches of 8 of the weights of
//    all tiles, read unconverted and resampled in double; never read ahead.
struct ChannelPlan {
  int batch = 0;              // planes resampled at once; 0: no plane
  bool whole = false;         // the batch is every plane, tiles made and applied one by one
  bool shared = false;        // planes shared among the threads and handed to the writer
  bool wide = false;          // read unconverted, resampled in double
  bool readTwoAhead = false;  // the planes of this channel and the next may be held at once
};
ChannelPlan planChannel(const ZqFileInfo& info, double budgetBytes = kChannelBudgetBytes);

// The planes of channel w read ahead on a writer's thread, for a channel resampled in one batch
// (planChannel(info).whole); none for other channels. The reads go on while the caller does other
// work; resampleChannel waits for them. The planes' storage comes from the writer's planes already
// written where it can, and goes back to it.
class ChannelPlanes {
 public:
  ChannelPlanes(ZqStream& inStream, int w, const ZqFileInfo& info, PlaneWriter& writer);
  ~ChannelPlanes();  // waits until the writer no longer reads into the planes
  ChannelPlanes(const ChannelPlanes&) = delete;
  ChannelPlanes& operator=(const ChannelPlanes&) = delete;

  // Waits for the reads; throws the writer's first failure, if any.
  void wait() { writer_.waitReads(&readsLeft_); }
  // Gives the planes' storage back to the writer.
  void release() noexcept;

  const int channel;
  // Floats of (z, t, p) in the order (z * numP + p) * numT + t, row-major.
  std::vector<math::PlaneBuffer> planes;
  bool resident = false;

 private:
  PlaneWriter& writer_;
  long readsLeft_ = 0;
};

// Resamples every (z, t, p) plane of channel w from inStream at the pixel grid, through the
// natural-neighbour interpolant over the corrected positions (X[k], Y[k]) of the channel's pixels
// (one per pixel), and writes it to outStream at the same (z, w, t, p), with the section's values of
// info, in batches as planChannel(info, budgetBytes) says. ahead: the channel's planes read ahead,
// or null.
//
// The weights at the grid do not depend on the plane; they are made in tiles, in parallel, each
// tile triangulating only the positions around it (math::gridWeights, math::gridTiles), so no
// triangulation of all n*n positions is ever held. Grid points beyond the positions' hull take the
// plane's values held from the hull (math::SIExtension::HoldHull). Values equal those of the
// untiled interpolant within the rounding of its sums (see math::gridWeights). A plane is written
// as the file's own pixels, made as the weights are applied (on all threads, so that the writer
// only writes): an integer value rounded to nearest and clamped to its type's range (the image
// library's writer would truncate, lowering every pixel by half a count on average).
//
// Planes handed to writer may still be written on return (writer.drain() waits for them and
// throws a failed write). progress.done grows by one per plane written; the status file shows the
// plane being started. A plane that cannot be positioned, read or written (PlaneTransferError) or
// an exception on any thread stops the remaining planes, and the first failure is thrown here once
// all threads have left their parallel region.
void resampleChannel(ZqStream& outStream, ZqStream& inStream, int nProcess, AlignProgress& progress,
                     int w, const math::MatrixD& X, const math::MatrixD& Y, const ZqFileInfo& info,
                     PlaneWriter& writer, ChannelPlanes* ahead = nullptr,
                     double budgetBytes = kChannelBudgetBytes);
