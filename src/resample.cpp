// Parallel plane resampling of one channel, and the plane-level image writes of the alignment.
#include "resample.h"

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "align_grid.h"
#include "common.h"
#include "matlab.h"
#include "numeric_rules.h"
#include "parallel.h"
#include "zq_img_io.h"

namespace {

// What the resampled planes of a file of dataType are written as: an integer file's own pixels,
// made where the weights are applied (on all threads), so that the writer thread only writes them.
math::SIPixels pixelsOf(int dataType) {
  switch (dataType) {
    case 0: return math::SIPixels::U8;
    case 1: return math::SIPixels::I16;
    case 6: return math::SIPixels::U16;
    case 7: return math::SIPixels::I32;
    default: return math::SIPixels::Float;
  }
}

// Pixel types stored as integers: the writer truncates toward zero, so resampled values are rounded
// first (truncation would lower every resampled pixel by half a count on average).
bool integerPixels(int dataType) { return pixelsOf(dataType) != math::SIPixels::Float; }

// First failure (a failed transfer or any exception) of any thread of a parallel region; the
// others stop at their next plane and every thread runs to the end of the region, where the
// failure is rethrown.
class RegionFailure {
 public:
  bool failed() const { return failed_.load(std::memory_order_relaxed); }
  void record(std::exception_ptr e) {
#pragma omp critical(AlignRegionFailure)
    {
      if (!error_) error_ = e;
    }
    failed_.store(true, std::memory_order_relaxed);
  }
  void rethrowIfFailed() {
    if (error_) std::rethrow_exception(error_);
  }

 private:
  std::atomic<bool> failed_{false};
  std::exception_ptr error_;
};

}  // namespace

int SetZqParameters(ZqImageInfo& section, int stream, int z, int w, int t) {
  ZqImgSetMax(stream, z, w, t, section.max);
  ZqImgSetMin(stream, z, w, t, section.min);
  ZqImgSetMean(stream, z, w, t, section.mean);
  ZqImgSetPosX(stream, z, w, t, section.posX);
  ZqImgSetPosY(stream, z, w, t, section.posY);
  ZqImgSetPosZ(stream, z, w, t, section.posZ);
  ZqImgSetTime(stream, z, w, t, section.time);
  return 0;
}

namespace {

// Planes smaller than this are not worth a thread each: the lock around the library calls would
// cost more than the plane's resampling.
constexpr Eigen::Index kParallelPlaneValues = 16384;
// Up to this many planes (of at least kParallelPlaneValues values) a channel is resampled from
// memory, tile by tile (see resampleStreamed); more go in batches of as many.
constexpr int kStreamedPlanes = 8;

void verboseZ(int w, int zStarted, int numZ) {
  if (g_verboseFlg) {
    std::printf("Wave: %d, Z: %d of %d\n", w + 1, zStarted, numZ);
    std::fflush(stdout);
  }
}

void verboseText(const char* format, int z) {
  if (g_verboseFlg) {
    std::printf(format, z);
    std::fflush(stdout);
  }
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

// Plane (z, t) of channel w is started: zStarted counts the Z planes begun (one for each Z, at its
// first time point), the status file shows the plane and the verbose output names it.
void startPlane(AlignProgress& progress, int w, int nProcess, int t, int numZ, int numT, int& zStarted) {
  if (t == 0) ++zStarted;
  progress.update(w, nProcess, zStarted - 1, numZ, numT);
  verboseZ(w, zStarted, numZ);
}

// Plane z is read and about to be resampled: the verbose lines, and under g_diagnosticFlg the grid
// and the plane dumped. planeAsDouble() gives the plane as double, called only for the dump.
template <typename PlaneAsDouble>
void planeRead(const math::MatrixD& X, const math::MatrixD& Y, int z, PlaneAsDouble planeAsDouble) {
  verboseText("align4c: resampling warped data\n", 0);
  if (g_diagnosticFlg) dumpPlane(X, Y, planeAsDouble());
  verboseText("align4c: evaluating %i\n", z);
}

void readPlane(int stream, int z, int w, int t, math::MatrixF& buffer) {
  ::readPlane(stream, z, w, t, buffer.data(), static_cast<long>(buffer.size()));
}

void writePlane(int stream, int z, int w, int t, const ZqFileInfo& info, const std::vector<float>& out) {
  ::writePlane(stream, z, w, t, sectionRecord(info, z, w, t), out.data());
}

// Every plane of channel w, the Z planes split statically over the threads; evaluate(buffer, V,
// out) resamples one plane (V: the plane as double when the evaluation needs it). Progress
// (zStarted, progress.done and the status file) is kept under a lock of its own, not ZqFileAccess.
template <typename Evaluate>
void resamplePlanes(int outStream, int inStream, int nProcess, AlignProgress& progress, int w,
                    const math::MatrixD& X, const math::MatrixD& Y, const ZqFileInfo& info,
                    bool needsDouble, Evaluate evaluate) {
  const int numZ = info.numZ, numT = info.numT;
  const Eigen::Index planeRows = info.numCols, planeCols = info.numRows;
  const Eigen::Index nGrid = planeRows * planeCols;
  int zStarted = 0;
  RegionFailure failure;
  const int threads = nGrid >= kParallelPlaneValues ? omp_get_max_threads() : 1;

#pragma omp parallel num_threads(threads)
  {
    const auto range = resampleZRange(numZ, omp_get_num_threads(), omp_get_thread_num());
    try {
      // One plane buffer and its double copy per thread, reused plane after plane.
      // Zeroed, so that no value of it is ever one the heap happened to hold.
      math::MatrixF buffer = math::MatrixF::Zero(planeRows, planeCols);
      math::MatrixD V;
      std::vector<float> out(static_cast<size_t>(nGrid));
      for (int z = range.first; z < range.second && !failure.failed(); ++z) {
        for (int t = 0; t < numT && !failure.failed(); ++t) {
#pragma omp critical(AlignProgress)
          startPlane(progress, w, nProcess, t, numZ, numT, zStarted);
          readPlane(inStream, z, w, t, buffer);
          if (needsDouble || g_diagnosticFlg) V = buffer.cast<double>();
          planeRead(X, Y, z, [&V]() -> const math::MatrixD& { return V; });
          evaluate(buffer, V, out);
          verboseText("align4c: writing %d\n", z);
          writePlane(outStream, z, w, t, info, out);
          progress.countPlane();
        }
      }
    } catch (...) {
      failure.record(std::current_exception());
    }
  }
  progress.flush();
  failure.rethrowIfFailed();
}

// A channel resampled from memory: every plane is read (or was read ahead), then each tile of the
// resampling weights is made and applied to all of them at once and dropped, then every plane is
// handed to the writer. Only the tiles being worked on are held, never the weights of the whole
// plane.
void resampleStreamed(int outStream, int inStream, int nProcess, AlignProgress& progress, int w,
                      const math::MatrixD& X, const math::MatrixD& Y, const ZqFileInfo& info,
                      PlaneWriter& writer, ChannelPlanes* ahead) {
  const int numZ = info.numZ, numT = info.numT;
  const Eigen::Index planeRows = info.numCols, planeCols = info.numRows;
  const Eigen::Index nGrid = planeRows * planeCols;
  const size_t planes = static_cast<size_t>(numZ) * static_cast<size_t>(numT);
  const bool readAhead = ahead != nullptr && ahead->resident && ahead->planes.size() == planes;
  std::vector<std::vector<float>> own;
  if (readAhead) ahead->wait();  // the reads are done, or their failure is thrown here
  else own.resize(planes);
  std::vector<std::vector<float>>& in = readAhead ? ahead->planes : own;
  std::vector<std::vector<float>> out(planes);
  int zStarted = 0;
  for (int z = 0; z < numZ; ++z) {
    for (int t = 0; t < numT; ++t) {
      startPlane(progress, w, nProcess, t, numZ, numT, zStarted);
      const size_t p = static_cast<size_t>(z) * static_cast<size_t>(numT) + static_cast<size_t>(t);
      if (!readAhead) {
        in[p] = writer.buffer(static_cast<size_t>(nGrid));
        ::readPlane(inStream, z, w, t, in[p].data(), static_cast<long>(nGrid));
      }
      planeRead(X, Y, z, [&]() -> math::MatrixD {
        return Eigen::Map<const math::MatrixF>(in[p].data(), planeRows, planeCols).cast<double>();
      });
    }
  }
  // The results' storage, on all threads: a plane not taken from the writer's spares is zeroed as
  // it is made, which on one thread would hold up every other for as long as the weights of a
  // dozen tiles take.
  {
    RegionFailure failure;
#pragma omp parallel for num_threads(math::shortLoopThreads()) schedule(dynamic)
    for (size_t p = 0; p < planes; ++p) {
      if (failure.failed()) continue;
      try {
        out[p] = writer.buffer(static_cast<size_t>(nGrid));
      } catch (...) {
        failure.record(std::current_exception());
      }
    }
    failure.rethrowIfFailed();
  }
  const math::SIPixels pixels = pixelsOf(info.dataType);
  std::vector<const float*> inPtr(planes);
  std::vector<float*> outPtr(planes);
  for (size_t p = 0; p < planes; ++p) {
    inPtr[p] = in[p].data();
    outPtr[p] = out[p].data();
  }
  math::gridTiles(
      X, Y, planeRows, planeCols, kTileSide,
      [&](long, math::SIWeights::Block& b) {
        math::SIWeights::applyBlock(b, inPtr.data(), outPtr.data(), static_cast<int>(planes), pixels);
      },
      nullptr, math::SIExtension::HoldHull);
  const bool packed = pixels != math::SIPixels::Float;
  // The input planes' storage serves the next planes read or resampled.
  for (std::vector<float>& p : in) writer.recycle(std::move(p));
  in.clear();
  for (int z = 0; z < numZ; ++z) {
    for (int t = 0; t < numT; ++t) {
      verboseText("align4c: writing %d\n", z);
      writer.write(outStream, z, w, t, sectionRecord(info, z, w, t),
                   std::move(out[static_cast<size_t>(z) * static_cast<size_t>(numT) + static_cast<size_t>(t)]),
                   true, packed);
    }
  }
  progress.flush();
}

// A channel of many planes, with the weights of all tiles made once: the planes go in batches;
// a batch is read, resampled by all threads at once, tile by tile (each weight is read once for
// the whole batch, where a plane per thread would stream all the weights through memory for
// every plane), and written.
void resampleBatches(int outStream, int inStream, int nProcess, AlignProgress& progress, int w,
                     const math::MatrixD& X, const math::MatrixD& Y, const ZqFileInfo& info,
                     const math::SIWeights& weights, PlaneWriter& writer) {
  const int numZ = info.numZ, numT = info.numT;
  const Eigen::Index planeRows = info.numCols, planeCols = info.numRows;
  const Eigen::Index nGrid = planeRows * planeCols;
  const int batch = kStreamedPlanes;
  const math::SIPixels pixels = pixelsOf(info.dataType);
  std::vector<math::MatrixF> in(static_cast<size_t>(batch), math::MatrixF::Zero(planeRows, planeCols));
  std::vector<std::vector<float>> out(static_cast<size_t>(batch));
  std::vector<const float*> inPtr(static_cast<size_t>(batch));
  std::vector<float*> outPtr(static_cast<size_t>(batch));
  for (size_t p = 0; p < static_cast<size_t>(batch); ++p) inPtr[p] = in[p].data();
  std::vector<std::pair<int, int>> zt;
  int zStarted = 0;
  const long planes = static_cast<long>(numZ) * numT;
  for (long first = 0; first < planes; first += batch) {
    const int count = static_cast<int>(std::min<long>(batch, planes - first));
    zt.clear();
    for (int k = 0; k < count; ++k) {
      const int z = static_cast<int>((first + k) / numT), t = static_cast<int>((first + k) % numT);
      zt.emplace_back(z, t);
      startPlane(progress, w, nProcess, t, numZ, numT, zStarted);
      readPlane(inStream, z, w, t, in[static_cast<size_t>(k)]);
      out[static_cast<size_t>(k)] = writer.buffer(static_cast<size_t>(nGrid));
      outPtr[static_cast<size_t>(k)] = out[static_cast<size_t>(k)].data();
      planeRead(X, Y, z, [&]() -> math::MatrixD { return in[static_cast<size_t>(k)].cast<double>(); });
    }
    const long nblocks = static_cast<long>(weights.numBlocks());
    RegionFailure failure;
#pragma omp parallel for schedule(dynamic)
    for (long b = 0; b < nblocks; ++b) {
      if (failure.failed()) continue;
      try {
        math::SIWeights::applyBlock(weights.block(static_cast<size_t>(b)), inPtr.data(), outPtr.data(), count,
                                    pixels);
      } catch (...) {
        failure.record(std::current_exception());
      }
    }
    failure.rethrowIfFailed();
    for (int k = 0; k < count; ++k) {
      verboseText("align4c: writing %d\n", zt[static_cast<size_t>(k)].first);
      const int z = zt[static_cast<size_t>(k)].first, t = zt[static_cast<size_t>(k)].second;
      writer.write(outStream, z, w, t, sectionRecord(info, z, w, t), std::move(out[static_cast<size_t>(k)]),
                   true, pixels != math::SIPixels::Float);
    }
  }
  progress.flush();
}

// Pixel types whose values a float cannot hold (32-bit integers, 8-byte reals): read unconverted,
// resampled in double and written at their own type.
bool widePixels(int dataType) { return dataType == 7 || dataType == 8; }

// One block of weights applied to a plane in double: each query's sum in entry order.
void applyBlockWide(const math::SIWeights::Block& b, const double* v, double* out) {
  const Eigen::Index count = static_cast<Eigen::Index>(b.offsets.size()) - 1;
  const Eigen::Index width = b.width > 0 ? b.width : std::max<Eigen::Index>(count, 1);
  Eigen::Index row = 0, column = 0;
  for (Eigen::Index i = 0; i < count; ++i) {
    double sum = 0.0;
    for (unsigned k = b.offsets[static_cast<size_t>(i)]; k < b.offsets[static_cast<size_t>(i) + 1]; ++k)
      sum = b.weights[k] * v[b.sites[k]] + sum;
    out[b.first + row * b.stride + column] = sum;
    if (++column == width) {
      column = 0;
      ++row;
    }
  }
}

// A channel of wide pixels: the weights of all tiles made once, the planes read unconverted in
// batches, resampled in double by all threads at once, and handed to the writer as the file's own
// pixels (a 32-bit integer rounded to nearest and clamped to its range, NaN as 0).
void resampleWide(int outStream, int inStream, int nProcess, AlignProgress& progress, int w,
                  const math::MatrixD& X, const math::MatrixD& Y, const ZqFileInfo& info,
                  PlaneWriter& writer) {
  const int numZ = info.numZ, numT = info.numT;
  const Eigen::Index planeRows = info.numCols, planeCols = info.numRows;
  const size_t nGrid = static_cast<size_t>(planeRows) * static_cast<size_t>(planeCols);
  const math::SIWeights weights = math::gridWeights(X, Y, planeRows, planeCols, kTileSide, nullptr,
                                                    math::SIExtension::HoldHull);
  const bool integer = info.dataType == 7;
  const size_t rawFloats = rawPlaneFloats(info.dataType, nGrid);
  const int batch = kStreamedPlanes;
  std::vector<math::MatrixD> in(static_cast<size_t>(batch));
  std::vector<std::vector<double>> out(static_cast<size_t>(batch), std::vector<double>(nGrid));
  std::vector<float> raw(rawFloats);
  std::vector<std::pair<int, int>> zt;
  int zStarted = 0;
  const long planes = static_cast<long>(numZ) * numT;
  for (long first = 0; first < planes; first += batch) {
    const int count = static_cast<int>(std::min<long>(batch, planes - first));
    zt.clear();
    for (int k = 0; k < count; ++k) {
      const int z = static_cast<int>((first + k) / numT), t = static_cast<int>((first + k) % numT);
      zt.emplace_back(z, t);
      startPlane(progress, w, nProcess, t, numZ, numT, zStarted);
      readRawPlane(inStream, z, w, t, raw.data(), static_cast<long>(raw.size()));
      math::MatrixD& V = in[static_cast<size_t>(k)];
      V.resize(planeRows, planeCols);
      for (size_t i = 0; i < nGrid; ++i) {
        if (integer) {
          int32_t p;
          std::memcpy(&p, reinterpret_cast<const unsigned char*>(raw.data()) + i * sizeof p, sizeof p);
          V.data()[i] = p;
        } else {
          std::memcpy(V.data() + i, reinterpret_cast<const unsigned char*>(raw.data()) + i * sizeof(double),
                      sizeof(double));
        }
      }
      planeRead(X, Y, z, [&V]() -> const math::MatrixD& { return V; });
    }
    const long nblocks = static_cast<long>(weights.numBlocks());
    RegionFailure failure;
#pragma omp parallel for schedule(dynamic)
    for (long b = 0; b < nblocks; ++b) {
      if (failure.failed()) continue;
      try {
        for (int k = 0; k < count; ++k)
          applyBlockWide(weights.block(static_cast<size_t>(b)), in[static_cast<size_t>(k)].data(),
                         out[static_cast<size_t>(k)].data());
      } catch (...) {
        failure.record(std::current_exception());
      }
    }
    failure.rethrowIfFailed();
    for (int k = 0; k < count; ++k) {
      const int z = zt[static_cast<size_t>(k)].first, t = zt[static_cast<size_t>(k)].second;
      std::vector<float> pixels = writer.buffer(rawFloats);
      unsigned char* to = reinterpret_cast<unsigned char*>(pixels.data());
      const std::vector<double>& r = out[static_cast<size_t>(k)];
      for (size_t i = 0; i < nGrid; ++i) {
        if (integer) {
          const int32_t p = numeric::trunc_toward_zero(numeric::round_nearest(r[i]));
          std::memcpy(to + i * sizeof p, &p, sizeof p);
        } else {
          std::memcpy(to + i * sizeof(double), &r[i], sizeof(double));
        }
      }
      verboseText("align4c: writing %d\n", z);
      writer.write(outStream, z, w, t, sectionRecord(info, z, w, t), std::move(pixels), true, true);
    }
  }
  progress.flush();
}

}  // namespace

ChannelPlanes::ChannelPlanes(int inStream, int w, const ZqFileInfo& info, PlaneWriter& writer)
    : channel(w), writer_(writer) {
  if (!residentChannel(info)) return;
  resident = true;
  const size_t values = static_cast<size_t>(info.numCols) * static_cast<size_t>(info.numRows);
  try {
    planes.resize(static_cast<size_t>(info.numZ) * static_cast<size_t>(info.numT));
    for (int z = 0; z < info.numZ; ++z) {
      for (int t = 0; t < info.numT; ++t) {
        std::vector<float>& p =
            planes[static_cast<size_t>(z) * static_cast<size_t>(info.numT) + static_cast<size_t>(t)];
        writer.read(inStream, z, w, t, &p, values, &readsLeft_);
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
  for (std::vector<float>& p : planes) writer_.recycle(std::move(p));
  planes.clear();
}

bool residentChannel(const ZqFileInfo& info, double residentBytes) {
  const double values = static_cast<double>(info.numCols) * static_cast<double>(info.numRows);
  const double planes = static_cast<double>(info.numZ) * static_cast<double>(info.numT);
  if (info.numZ <= 0 || info.numT <= 0 || values < static_cast<double>(kParallelPlaneValues) ||
      widePixels(info.dataType))
    return false;
  return planes <= kStreamedPlanes || planes * values * 2.0 * sizeof(float) <= residentBytes;
}

bool readTwoAhead(const ZqFileInfo& info) {
  const double values = static_cast<double>(info.numCols) * static_cast<double>(info.numRows);
  const double planes = static_cast<double>(info.numZ) * static_cast<double>(info.numT);
  return residentChannel(info) && planes * values * 3.0 * sizeof(float) <= kResidentBytes;
}

void resampleChannel(int outStream, int inStream, int nProcess, AlignProgress& progress, int w,
                     const math::MatrixD& X, const math::MatrixD& Y, const ZqFileInfo& info,
                     double residentBytes) {
  PlaneWriter writer(&progress);
  resampleChannel(outStream, inStream, nProcess, progress, w, X, Y, info, writer, nullptr, residentBytes);
  writer.drain();
  progress.flush();
}

void resampleChannel(int outStream, int inStream, int nProcess, AlignProgress& progress, int w,
                     const math::MatrixD& X, const math::MatrixD& Y, const ZqFileInfo& info,
                     PlaneWriter& writer, ChannelPlanes* ahead, double residentBytes) {
  const Eigen::Index nGrid = static_cast<Eigen::Index>(info.numCols) * info.numRows;
  assert(X.size() == nGrid && Y.size() == nGrid && "resampleChannel: one site per pixel");
  if (info.numZ <= 0 || info.numT <= 0 || nGrid == 0) return;
  // Grid points beyond the positions' hull take the values held from the hull.
  if (widePixels(info.dataType)) {
    resampleWide(outStream, inStream, nProcess, progress, w, X, Y, info, writer);
    return;
  }
  if (residentChannel(info, residentBytes)) {
    resampleStreamed(outStream, inStream, nProcess, progress, w, X, Y, info, writer, ahead);
    return;
  }
  const math::SIWeights weights = math::gridWeights(X, Y, info.numCols, info.numRows, kTileSide, nullptr,
                                                    math::SIExtension::HoldHull);
  if (nGrid >= kParallelPlaneValues) {
    resampleBatches(outStream, inStream, nProcess, progress, w, X, Y, info, weights, writer);
    return;
  }
  // Small planes are written by the threads that resample them: what was handed over before goes
  // first, so that the file's writes and the progress keep their order.
  writer.drain();
  resamplePlanes(outStream, inStream, nProcess, progress, w, X, Y, info, false,
                 [&](const math::MatrixF& buffer, const math::MatrixD&, std::vector<float>& out) {
                   weights.apply(buffer.data(), out.data(), integerPixels(info.dataType));
                 });
}

void resampleChannel(int outStream, int inStream, int nProcess, AlignProgress& progress, int w,
                     const math::MatrixD& X, const math::MatrixD& Y, const math::SIFunc& SIr,
                     const ZqFileInfo& info, const math::MatrixD& U, ResampleEvaluation how) {
  const Eigen::Index planeRows = info.numCols, planeCols = info.numRows;
  const Eigen::Index nGrid = U.cols();
  assert(U.rows() >= 2 && nGrid == planeRows * planeCols &&
         "resampleChannel: one grid point per pixel of a plane");
  assert(X.size() == nGrid && Y.size() == nGrid && "resampleChannel: one site per pixel");
  // The grid queries are the same for every plane: built once, read by all threads.
  const math::MatrixD xq = U.row(0).transpose();
  const math::MatrixD yq = U.row(1).transpose();

  const bool shared = how == ResampleEvaluation::SharedWeights;
  math::SIWeights weights;
  if (shared) {
    if (SIr.numSamples() > nGrid)
      throw math::Exception("resampleChannel: " + std::to_string(nGrid) + " values per plane for " +
                            std::to_string(SIr.numSamples()) + " interpolant samples");
    weights = SIr.weights(xq, yq);
  }
  const bool rounded = integerPixels(info.dataType);
  resamplePlanes(outStream, inStream, nProcess, progress, w, X, Y, info, !shared,
                 [&](const math::MatrixF& buffer, const math::MatrixD& V, std::vector<float>& out) {
                   if (shared) {
                     weights.apply(buffer.data(), out.data(), rounded);
                   } else {
                     const math::VectorD direct = SIr(xq, yq, V);
                     for (Eigen::Index k = 0; k < nGrid; ++k)
                       out[static_cast<size_t>(k)] = static_cast<float>(
                           rounded ? numeric::round_nearest(direct[k]) : direct[k]);
                   }
                 });
}
