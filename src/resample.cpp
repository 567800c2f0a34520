// Parallel plane resampling of one channel, and the plane-level image writes of the alignment.
#include <omp.h>

#include <atomic>
#include <cassert>
#include <cmath>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "align4c.h"
#include "matlab.h"
#include "zq_img_io.h"

namespace {

// Replaces NaN among the first count values of a plane: a NaN pixel would spread through every
// interpolation it takes part in.
void zeroNaNs(float* p, long count) {
  for (long i = 0; i < count; ++i)
    if (std::isnan(p[i])) p[i] = 0.0f;
}

// Pixel types stored as integers: the writer truncates toward zero, so resampled values are rounded
// first (truncation would lower every resampled pixel by half a count on average).
bool integerPixels(int dataType) {
  return dataType == 0 || dataType == 1 || dataType == 6 || dataType == 7;
}

long planeValueCount(int stream) {
  const long cols = ZqImgGetNumCols(stream), rows = ZqImgGetNumRows(stream);
  return cols > 0 && rows > 0 ? cols * rows : 0;
}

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

int ZqImgWrite(int stream, int z, int w, int t, const math::MatrixD& plane) {
  // Row-major storage: element (r, c) is value r * cols + c, the order the file expects.
  std::vector<float> buffer(static_cast<size_t>(plane.size()));
  for (Eigen::Index k = 0; k < plane.size(); ++k)
    buffer[static_cast<size_t>(k)] = static_cast<float>(plane.data()[k]);
  if (const int st = ZqImgMoveToZWT(stream, z, w, t)) return st;
  return ZqImgWrite(stream, buffer.data());
}

void resampleChannel(int outStream, int inStream, int nProcess, int& done, int w,
                     const math::MatrixD& X, const math::MatrixD& Y, const math::SIFunc& SIr,
                     const ZqFileInfo& info, const math::MatrixD& U, ResampleEvaluation how) {
  const int numZ = info.numZ, numT = info.numT;
  const Eigen::Index planeRows = info.numCols, planeCols = info.numRows;
  const Eigen::Index nGrid = U.cols();
  assert(U.rows() >= 2 && nGrid == planeRows * planeCols &&
         "resampleChannel: one grid point per pixel of a plane");
  assert(X.size() == nGrid && Y.size() == nGrid && "resampleChannel: one site per pixel");
  // The grid queries are the same for every plane: built once, read by all threads.
  const math::MatrixD xq = U.row(0).transpose();
  const math::MatrixD yq = U.row(1).transpose();

  const bool shared = how == ResampleEvaluation::SharedWeights;
  const bool rounded = integerPixels(info.dataType);
  auto toPixel = [rounded](double v) { return static_cast<float>(rounded ? std::round(v) : v); };
  math::SIWeights weights;
  if (shared) {
    if (SIr.numSamples() > nGrid)
      throw math::Exception("resampleChannel: " + std::to_string(nGrid) + " values per plane for " +
                            std::to_string(SIr.numSamples()) + " interpolant samples");
    weights = SIr.weights(xq, yq);
  }

  int zStarted = 0;
  RegionFailure failure;

#pragma omp parallel
  {
    const auto range = resampleZRange(numZ, omp_get_num_threads(), omp_get_thread_num());
    try {
      // One plane buffer and its double copy per thread, reused plane after plane. Zeroed, so
      // that no value of it is ever one the heap happened to hold.
      math::MatrixF buffer = math::MatrixF::Zero(planeRows, planeCols);
      math::MatrixD V;
      std::vector<double> R(shared ? static_cast<size_t>(nGrid) : 0);
      std::vector<float> out(static_cast<size_t>(nGrid));
      for (int z = range.first; z < range.second && !failure.failed(); ++z) {
        for (int t = 0; t < numT && !failure.failed(); ++t) {
#pragma omp critical(ZqFileAccess)
          {
            try {
              if (t == 0) ++zStarted;
              UpdateStatus(w, nProcess, zStarted - 1, numZ, numT, done);
              if (g_verboseFlg) {
                std::printf("Wave: %d, Z: %d of %d\n", w + 1, zStarted, numZ);
                std::fflush(stdout);
              }
              if (const int st = ZqImgMoveToZWT(inStream, z, w, t))
                throw PlaneTransferError("position", inStream, z, w, t, st);
              if (const int st = ZqImgRead(inStream, buffer.data()))
                throw PlaneTransferError("read", inStream, z, w, t, st);
              const long count = planeValueCount(inStream);
              zeroNaNs(buffer.data(), count < buffer.size() ? count : buffer.size());
            } catch (...) {
              failure.record(std::current_exception());
            }
          }
          if (failure.failed()) break;
          if (g_verboseFlg) {
            std::printf("align4c: resampling warped data\n");
            std::fflush(stdout);
          }
          // The double copy is only needed by the per-plane evaluation and the dumps.
          if (!shared || g_diagnosticFlg) V = buffer.cast<double>();
          if (g_diagnosticFlg) {
            // The dumps overwrite one another; serialised so that each file is written whole.
#pragma omp critical(ZqFileAccess)
            {
              try {
                math::matwrite("X", X);
                math::matwrite("Y", Y);
                math::matwrite("V", V);
              } catch (...) {
                failure.record(std::current_exception());
              }
            }
          }
          if (g_verboseFlg) {
            std::printf("align4c: evaluating %i\n", z);
            std::fflush(stdout);
          }
          if (shared) {
            weights.apply(buffer.data(), R.data());
            for (size_t k = 0; k < out.size(); ++k) out[k] = toPixel(R[k]);
          } else {
            const math::VectorD direct = SIr(xq, yq, V);
            for (Eigen::Index k = 0; k < nGrid; ++k)
              out[static_cast<size_t>(k)] = toPixel(direct[k]);
          }
#pragma omp critical(ZqFileAccess)
          {
            try {
              if (g_verboseFlg) {
                std::printf("align4c: writing %d\n", z);
                std::fflush(stdout);
              }
              if (const int st = ZqImgMoveToZWT(outStream, z, w, t))
                throw PlaneTransferError("position", outStream, z, w, t, st);
              if (const int st = ZqImgWrite(outStream, out.data()))
                throw PlaneTransferError("write", outStream, z, w, t, st);
              const size_t s = sectionIndex(info, z, w, t);
              ZqImageInfo section = s < info.sections.size() ? info.sections[s] : ZqImageInfo{};
              SetZqParameters(section, outStream, z, w, t);
              ++done;
            } catch (...) {
              failure.record(std::current_exception());
            }
          }
        }
      }
    } catch (...) {
      failure.record(std::current_exception());
    }
  }
  failure.rethrowIfFailed();
}
