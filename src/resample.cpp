// One route for a channel's planes: read in batches, resampled through the tiled weights, written
// as the file's own pixels.
#include "resample.h"

#include <omp.h>

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <utility>
#include <vector>

#include "matlab.h"
#include "messages.h"
#include "parallel.h"
#include "pixel_types.h"
#include "scatteredInterpolant.h"
#include "tiled_weights.h"

namespace {

// Planes of fewer values are not worth sharing among threads: the lock around the library calls
// would cost more than the plane's resampling.
constexpr Eigen::Index kParallelPlaneValues = 16384;
// Planes resampled at once when a channel does not fit its budget: as many as the weights are
// applied to at once, their sums held in registers (SIWeights::applyBlock), so that each weight is
// read once for all of them.
constexpr int kBatchPlanes = 8;

void verboseZ(int w, int zStarted, int numZ) {
  if (corvane::verbose())
    corvane::printLine(corvane::formatted("Wave: %d, Z: %d of %d", w + 1, zStarted, numZ));
}

void dumpPlane(const math::MatrixD& X, const math::MatrixD& Y, const math::MatrixD& V) {
  // The dumps overwrite one another; serialised so that each file is written whole. Nothing may
  // leave a critical section by an exception: it is carried out and rethrown.
  std::exception_ptr failure;
#pragma omp critical(AlignDumps)
  {
    try {
      math::matwrite("X", X);
      math::matwrite("Y", Y);
      math::matwrite("V", V);
    } catch (...) {
      failure = std::current_exception();
    }
  }
  if (failure) std::rethrow_exception(failure);
}

// Plane r (of a Z plane's inner planes: time points, then stage positions) of channel w is
// started: zStarted counts the Z planes begun (one for each Z, at its first inner plane), the status
// file shows the plane and the verbose output names it.
void startPlane(AlignProgress& progress, int w, int nProcess, int r, int numZ, int inner,
                int& zStarted) {
  if (r == 0) ++zStarted;
  progress.update(w, nProcess, zStarted - 1, numZ, inner);
  verboseZ(w, zStarted, numZ);
}

// Plane z is read and about to be resampled: the verbose lines, and under -diag the grid
// and the plane dumped. planeAsDouble() gives the plane as double, called only for the dump.
template <typename PlaneAsDouble>
void planeRead(const math::MatrixD& X, const math::MatrixD& Y, int z, PlaneAsDouble planeAsDouble) {
  corvane::verboseLine("align4c: resampling warped data");
  if (corvane::diagnostic()) dumpPlane(X, Y, planeAsDouble());
  if (corvane::verbose()) corvane::printLine("align4c: evaluating " + std::to_string(z));
}

// A plane as double, for the diagnostic dump.
math::MatrixD asDouble(const math::PlaneBuffer& p, Eigen::Index rows, Eigen::Index cols) {
  if (p.type() == math::PixelType::F32)
    return Eigen::Map<const math::MatrixF>(p.floats(), rows, cols).cast<double>();
  math::MatrixD V(rows, cols);
  for (size_t i = 0; i < static_cast<size_t>(V.size()); ++i)
    V.data()[i] = p.type() == math::PixelType::I32 ? static_cast<double>(p.get<int32_t>(i))
                                                   : p.get<double>(i);
  return V;
}

}  // namespace

ChannelPlan planChannel(const ZqFileInfo& info, double budgetBytes) {
  ChannelPlan plan;
  const double values = static_cast<double>(info.numCols) * static_cast<double>(info.numRows);
  const double planes = static_cast<double>(info.numZ) * static_cast<double>(info.numT) *
                        static_cast<double>(positionsOf(info));
  if (info.numZ <= 0 || info.numT <= 0 || values <= 0.0) return plan;
  const int all = static_cast<int>(std::min(planes, 2147483647.0));
  plan.shared = values >= static_cast<double>(kParallelPlaneValues);
  const numeric::FilePixelType* type = numeric::filePixelType(info.dataType);
  plan.wide = type != nullptr && type->wide;
  // The planes read and their results as floats (the results of integer types take less).
  const double channelBytes = planes * values * 2.0 * sizeof(float);
  if (plan.wide) {
    plan.shared = true;
    plan.batch = std::min(kBatchPlanes, all);
  } else if (!plan.shared) {
    plan.batch = 1;
  } else if (planes <= kBatchPlanes || channelBytes <= budgetBytes) {
    plan.whole = true;
    plan.batch = all;
    plan.readTwoAhead = planes * values * 3.0 * sizeof(float) <= budgetBytes;
  } else {
    plan.batch = kBatchPlanes;
  }
  return plan;
}

ChannelPlanes::ChannelPlanes(ZqStream& inStream, int w, const ZqFileInfo& info, PlaneWriter& writer)
    : channel(w), writer_(writer) {
  if (!planChannel(info).whole) return;
  resident = true;
  const size_t values = static_cast<size_t>(info.numCols) * static_cast<size_t>(info.numRows);
  const size_t inner = static_cast<size_t>(info.numT) * static_cast<size_t>(positionsOf(info));
  try {
    planes.resize(static_cast<size_t>(info.numZ) * inner);
    for (int z = 0; z < info.numZ; ++z) {
      for (size_t r = 0; r < inner; ++r) {
        const int t = static_cast<int>(r % static_cast<size_t>(info.numT));
        const int pos = static_cast<int>(r / static_cast<size_t>(info.numT));
        math::PlaneBuffer& p = planes[static_cast<size_t>(z) * inner + r];
        writer.read(inStream, z, w, t, pos, &p, values, &readsLeft_);
      }
    }
  } catch (...) {
    // No destructor runs for an object whose constructor throws: the reads queued so far must be
    // over before the planes go.
    writer.settleReads();
    throw;
  }
}

ChannelPlanes::~ChannelPlanes() {
  writer_.settleReads();
  release();
}

void ChannelPlanes::release() noexcept {
  for (math::PlaneBuffer& p : planes) writer_.recycle(std::move(p));
  planes.clear();
}

void resampleChannel(ZqStream& outStream, ZqStream& inStream, int nProcess, AlignProgress& progress,
                     int w, const math::MatrixD& X, const math::MatrixD& Y, const ZqFileInfo& info,
                     PlaneWriter& writer, ChannelPlanes* ahead, double budgetBytes) {
  const Eigen::Index planeRows = info.numCols, planeCols = info.numRows;
  const Eigen::Index nGrid = planeRows * planeCols;
  assert(X.size() == nGrid && Y.size() == nGrid && "resampleChannel: one site per pixel");
  const ChannelPlan plan = planChannel(info, budgetBytes);
  if (plan.batch == 0) return;
  // The time points of every stage position follow one another within a Z plane.
  const int numZ = info.numZ, numT = info.numT, inner = numT * positionsOf(info);
  const long planes = static_cast<long>(numZ) * inner;
  const size_t values = static_cast<size_t>(nGrid);
  const math::PixelType outType = filePixelType(info.dataType);
  const math::PixelType inType = plan.wide ? outType : math::PixelType::F32;

  math::SIWeights weights;
  if (!plan.whole)
    weights = math::gridWeights(X, Y, planeRows, planeCols, kTileSide, nullptr,
                                math::SIExtension::HoldHull);
  // Planes written here: what was handed over before goes first, so that the file's writes and the
  // progress keep their order.
  if (!plan.shared) writer.drain();

  const bool readAhead = plan.whole && ahead != nullptr && ahead->resident &&
                         ahead->planes.size() == static_cast<size_t>(planes);
  std::vector<math::PlaneBuffer> own;
  if (readAhead)
    ahead->wait();  // the reads are done, or their failure is thrown here
  else
    own.resize(static_cast<size_t>(plan.batch));
  std::vector<math::PlaneBuffer>& in = readAhead ? ahead->planes : own;
  std::vector<math::PlaneBuffer> out(static_cast<size_t>(plan.batch));
  struct At {
    int z, t, p;
  };
  std::vector<At> zt;
  int zStarted = 0;
  for (long first = 0; first < planes; first += plan.batch) {
    const int count = static_cast<int>(std::min<long>(plan.batch, planes - first));
    const bool last = first + count == planes;
    zt.clear();
    for (int k = 0; k < count; ++k) {
      const int z = static_cast<int>((first + k) / inner), r = static_cast<int>((first + k) % inner);
      const int t = r % numT, pos = r / numT;
      zt.push_back(At{z, t, pos});
      startPlane(progress, w, nProcess, r, numZ, inner, zStarted);
      math::PlaneBuffer& p = in[static_cast<size_t>(k)];
      if (!readAhead) {
        if (p.pixels() != values) p = writer.buffer(inType, values);
        if (plan.wide)
          readRawPlane(inStream, z, w, t, pos, p);
        else
          readPlane(inStream, z, w, t, pos, p);
      }
      planeRead(X, Y, z, [&]() { return asDouble(p, planeRows, planeCols); });
    }
    // The results' storage, on all threads: a plane not taken from the writer's spares is zeroed
    // as it is made, which on one thread would hold up every other for as long as the weights of a
    // dozen tiles take.
    math::parallelFor(count, math::shortLoopThreads(), [&](long k) {
      math::PlaneBuffer& p = out[static_cast<size_t>(k)];
      if (p.pixels() != values) p = writer.buffer(outType, values);
    });
    // A block of weights applied to the batch: planes of floats all at once (applyBlock takes them
    // in groups that read each weight once), pixels a float cannot hold in double, a plane at a
    // time.
    std::vector<const float*> floats;
    std::vector<math::PlaneBuffer*> to;
    if (!plan.wide)
      for (int k = 0; k < count; ++k) {
        floats.push_back(in[static_cast<size_t>(k)].floats());
        to.push_back(&out[static_cast<size_t>(k)]);
      }
    auto apply = [&](const math::SIWeights::Block& b) {
      if (!plan.wide)
        math::SIWeights::applyBlock(b, floats.data(), to.data(), count);
      else
        for (int k = 0; k < count; ++k)
          math::SIWeights::applyBlock(b, in[static_cast<size_t>(k)], out[static_cast<size_t>(k)]);
    };
    if (plan.whole)
      math::gridTiles(
          X, Y, planeRows, planeCols, kTileSide, [&](long, math::SIWeights::Block& b) { apply(b); },
          nullptr, math::SIExtension::HoldHull);
    else
      math::parallelFor(static_cast<long>(weights.numBlocks()),
                        plan.shared ? omp_get_max_threads() : 1,
                        [&](long b) { apply(weights.block(static_cast<size_t>(b))); });
    // The planes' storage serves the next planes read or resampled.
    if (last)
      for (math::PlaneBuffer& p : in) writer.recycle(std::move(p));
    for (int k = 0; k < count; ++k) {
      const At& at = zt[static_cast<size_t>(k)];
      if (corvane::verbose()) corvane::printLine("align4c: writing " + std::to_string(at.z));
      if (plan.shared) {
        writer.write(outStream, at.z, w, at.t, at.p, std::move(out[static_cast<size_t>(k)]));
      } else {
        writePlane(outStream, at.z, w, at.t, at.p, out[static_cast<size_t>(k)]);
        progress.countPlane();
      }
    }
  }
  for (math::PlaneBuffer& p : out) writer.recycle(std::move(p));
  progress.flush();
}
