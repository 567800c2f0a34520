// Whole-plane transfers of the alignment, and its plane writes on a thread of their own.
#include "plane_io.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <system_error>
#include <utility>

#include "im_section.h"
#include "im_status.h"
#include "numeric_rules.h"
#include "resample.h"
#include "zq_img_io.h"

PlaneTransferError::PlaneTransferError(const char* act, int strm, int zz, int ww, int tt, int st)
    : std::runtime_error(std::string("could not ") + act + " a plane: " + IMRtErrText(st)),
      action(act),
      stream(strm),
      z(zz),
      w(ww),
      t(tt),
      status(st) {}

void readPlane(int stream, int z, int w, int t, float* buffer, long bufferValues) {
  long count = 0;
  const char* failed = nullptr;
  int status = 0;
#pragma omp critical(ZqFileAccess)
  {
    if ((status = ZqImgMoveToZWT(stream, z, w, t)) != 0) {
      failed = "position";
    } else if ((status = ZqImgRead(stream, buffer)) != 0) {
      failed = "read";
    } else {
      const long cols = ZqImgGetNumCols(stream), rows = ZqImgGetNumRows(stream);
      count = cols > 0 && rows > 0 ? cols * rows : 0;
    }
  }
  if (failed) throw PlaneTransferError(failed, stream, z, w, t, status);
  // A NaN pixel would spread through every interpolation it takes part in.
  for (long i = 0, n = count < bufferValues ? count : bufferValues; i < n; ++i)
    if (std::isnan(buffer[i])) buffer[i] = 0.0f;
}

namespace {

int bytesPerPixel(int dataType) {
  switch (dataType) {
    case 0: return 1;
    case 1:
    case 6: return 2;
    case 8: return 8;
    default: return 4;
  }
}

// The pixel a float becomes in a file of integer type T (the image library's clamp and truncation).
template <typename T>
double stored(float f) {
  return static_cast<double>(numeric::saturate_pixel<T>(f));
}

template <typename Pixel>
PlaneStats statsOf(size_t n, Pixel pixel) {
  PlaneStats s;
  if (n == 0) return s;
  double lo = pixel(0), hi = lo, sum = 0.0;
  for (size_t i = 0; i < n; ++i) {
    const double v = pixel(i);
    lo = v < lo ? v : lo;
    hi = v > hi ? v : hi;
    sum += v;
  }
  s.min = lo;
  s.max = hi;
  s.mean = sum / static_cast<double>(n);
  return s;
}

template <typename T>
PlaneStats packedStats(const float* plane, size_t n) {
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(plane);
  return statsOf(n, [bytes](size_t i) {
    T v;
    std::memcpy(&v, bytes + i * sizeof(T), sizeof v);
    return static_cast<double>(v);
  });
}

}  // namespace

size_t rawPlaneFloats(int dataType, size_t values) {
  return (values * static_cast<size_t>(bytesPerPixel(dataType)) + sizeof(float) - 1) / sizeof(float);
}

PlaneStats planeStats(const float* plane, size_t n, int dataType, bool packed) {
  if (packed) {
    switch (dataType) {
      case 0: return packedStats<uint8_t>(plane, n);
      case 1: return packedStats<int16_t>(plane, n);
      case 6: return packedStats<uint16_t>(plane, n);
      case 7: return packedStats<int32_t>(plane, n);
      case 8: return packedStats<double>(plane, n);
      default: return packedStats<float>(plane, n);
    }
  }
  switch (dataType) {
    case 0: return statsOf(n, [plane](size_t i) { return stored<uint8_t>(plane[i]); });
    case 1: return statsOf(n, [plane](size_t i) { return stored<int16_t>(plane[i]); });
    case 6: return statsOf(n, [plane](size_t i) { return stored<uint16_t>(plane[i]); });
    case 7: return statsOf(n, [plane](size_t i) { return stored<int32_t>(plane[i]); });
    default: return statsOf(n, [plane](size_t i) { return static_cast<double>(plane[i]); });
  }
}

void readRawPlane(int stream, int z, int w, int t, float* buffer, long bufferFloats) {
  const char* failed = nullptr;
  int status = 0, type = 0;
  long count = 0;
#pragma omp critical(ZqFileAccess)
  {
    const long cols = ZqImgGetNumCols(stream), rows = ZqImgGetNumRows(stream);
    type = ZqImgGetDataType(stream);
    count = cols > 0 && rows > 0 ? cols * rows : 0;
    if (static_cast<long>(rawPlaneFloats(type, static_cast<size_t>(count))) > bufferFloats) {
      failed = "read";
    } else if ((status = ZqImgMoveToZWT(stream, z, w, t)) != 0) {
      failed = "position";
    } else if ((status = ZqImgSetTypeConversionState(stream, 0)) != 0) {
      failed = "read";
    } else {
      status = IMRdSec(stream, buffer);
      const int restored = ZqImgSetTypeConversionState(stream, 1);
      if (status == 0) status = restored;
      if (status != 0) failed = "read";
    }
  }
  if (failed) throw PlaneTransferError(failed, stream, z, w, t, status);
  if (type == 2) {
    for (long i = 0; i < count; ++i)
      if (std::isnan(buffer[i])) buffer[i] = 0.0f;
  } else if (type == 8) {
    unsigned char* bytes = reinterpret_cast<unsigned char*>(buffer);
    for (long i = 0; i < count; ++i) {
      double v;
      std::memcpy(&v, bytes + static_cast<size_t>(i) * sizeof v, sizeof v);
      if (std::isnan(v)) {
        v = 0.0;
        std::memcpy(bytes + static_cast<size_t>(i) * sizeof v, &v, sizeof v);
      }
    }
  }
}

void writePlane(int stream, int z, int w, int t, const ZqImageInfo& section, const float* plane,
                bool packed) {
  ZqImageInfo values = section;
  long count = 0;
  int type = 0;
#pragma omp critical(ZqFileAccess)
  {
    const long cols = ZqImgGetNumCols(stream), rows = ZqImgGetNumRows(stream);
    count = cols > 0 && rows > 0 ? cols * rows : 0;
    type = ZqImgGetDataType(stream);
  }
  // The section's values describe the pixels written, not the input's.
  const PlaneStats stats = planeStats(plane, static_cast<size_t>(count), type, packed);
  values.min = stats.min;
  values.max = stats.max;
  values.mean = stats.mean;
  const char* failed = nullptr;
  int status = 0;
#pragma omp critical(ZqFileAccess)
  {
    if ((status = ZqImgMoveToZWT(stream, z, w, t)) != 0) {
      failed = "position";
    } else {
      // Packed pixels go to the file as they are (all 8 bytes of a wide pixel); the stream
      // converts again for every other write.
      if (packed) status = ZqImgSetTypeConversionState(stream, 0);
      if (status == 0)
        status = packed ? IMWrSec(stream, const_cast<float*>(plane))
                        : ZqImgWrite(stream, const_cast<float*>(plane));
      if (packed) {
        const int restored = ZqImgSetTypeConversionState(stream, 1);
        if (status == 0) status = restored;
      }
      if (status != 0)
        failed = "write";
      else
        SetZqParameters(values, stream, z, w, t);
    }
  }
  if (failed) throw PlaneTransferError(failed, stream, z, w, t, status);
}

ZqImageInfo sectionRecord(const ZqFileInfo& info, int z, int w, int t) {
  const size_t s = sectionIndex(info, z, w, t);
  return s < info.sections.size() ? info.sections[s] : ZqImageInfo{};
}

PlaneWriter::Job PlaneWriter::planeJob(int stream, int z, int w, int t) {
  Job job;
  job.stream = stream;
  job.z = z;
  job.w = w;
  job.t = t;
  return job;
}

PlaneWriter::PlaneWriter(AlignProgress* progress) : progress_(progress) {
  try {
    thread_ = std::thread([this] { run(); });
    threaded_ = true;
    aside_.emplace(1);
  } catch (const std::system_error&) {
    // No thread to be had (a process at its limits): the planes are written as they come.
    threaded_ = false;
  }
}

PlaneWriter::~PlaneWriter() {
  if (!threaded_) return;
  {
    std::lock_guard<std::mutex> g(lock_);
    stop_ = true;
    queue_.clear();
    reads_.clear();
    pendingReads_ = 0;
  }
  changed_.notify_all();
  thread_.join();
}

void PlaneWriter::perform(Job& job) {
  if (job.readInto != nullptr) {
    std::vector<float>& b = *job.readInto;
    if (b.size() != job.readValues) b = buffer(job.readValues);
    readPlane(job.stream, job.z, job.w, job.t, b.data(), static_cast<long>(b.size()));
  }
  if (job.copyFrom >= 0) {
    job.plane = buffer(job.copyValues);
    readRawPlane(job.copyFrom, job.z, job.w, job.t, job.plane.data(), static_cast<long>(job.plane.size()));
  }
  if (job.write) writePlane(job.stream, job.z, job.w, job.t, job.section, job.plane.data(), job.packed);
  if (job.counts && progress_ != nullptr) progress_->countPlane();
}

void PlaneWriter::run() {
  std::unique_lock<std::mutex> lock(lock_);
  for (;;) {
    changed_.wait(lock, [this] { return stop_ || !queue_.empty() || !reads_.empty(); });
    if (queue_.empty() && reads_.empty()) return;  // stopped, nothing left
    // Reads first: the resampling waits for them, while writes only have to be done by the end.
    std::deque<Job>& from = reads_.empty() ? queue_ : reads_;
    Job job = std::move(from.front());
    from.pop_front();
    busy_ = true;
    lock.unlock();
    std::exception_ptr failed;
    try {
      perform(job);
    } catch (...) {
      failed = std::current_exception();
    }
    lock.lock();
    busy_ = false;
    queuedBytes_ -= job.bytes;
    if (job.readInto != nullptr) {
      --pendingReads_;
      if (!failed && job.readsLeft != nullptr) --*job.readsLeft;
    }
    if (failed && !failure_) {
      failure_ = failed;
      queue_.clear();
      reads_.clear();
      queuedBytes_ = 0;
      pendingReads_ = 0;
    }
    if (!failure_) keepLocked(std::move(job.plane));
    changed_.notify_all();
  }
}

void PlaneWriter::rethrowLocked(std::unique_lock<std::mutex>& lock) {
  if (!failure_) return;
  const std::exception_ptr e = failure_;
  lock.unlock();
  std::rethrow_exception(e);
}

void PlaneWriter::push(Job&& job) {
  if (!threaded_) {
    perform(job);
    return;
  }
  std::unique_lock<std::mutex> lock(lock_);
  const size_t bytes = (job.plane.size() + job.copyValues) * sizeof(float);
  job.bytes = bytes;
  // Room for the plane, or an empty queue: a plane larger than the limit still goes.
  changed_.wait(lock, [&] {
    return failure_ || queuedBytes_ + bytes <= kQueuedBytes || (idle() && !busy_);
  });
  rethrowLocked(lock);
  // Counted only once queued: a push_back that throws leaves the queue as it was, and no one may
  // wait for a read that never was.
  const bool read = job.readInto != nullptr;
  long* const readsLeft = job.readsLeft;
  (read ? reads_ : queue_).push_back(std::move(job));
  queuedBytes_ += bytes;
  if (read) {
    ++pendingReads_;
    if (readsLeft != nullptr) ++*readsLeft;
  }
  lock.unlock();
  changed_.notify_all();
}

void PlaneWriter::write(int stream, int z, int w, int t, const ZqImageInfo& section,
                        std::vector<float>&& plane, bool countsPlane, bool packed) {
  Job job = planeJob(stream, z, w, t);
  job.section = section;
  job.plane = std::move(plane);
  job.write = true;
  job.counts = countsPlane;
  job.packed = packed;
  push(std::move(job));
}

void PlaneWriter::countDone() {
  Job job;
  job.counts = true;
  push(std::move(job));
}

void PlaneWriter::keepLocked(std::vector<float>&& b) noexcept {
  const size_t bytes = b.capacity() * sizeof(float);
  if (bytes == 0 || freeBytes_ + bytes > kFreeBytes) return;
  try {
    free_.push_back(std::move(b));
    freeBytes_ += bytes;
  } catch (...) {
    // Not kept: it is freed like any other.
  }
}

void PlaneWriter::recycle(std::vector<float>&& b) noexcept {
  std::lock_guard<std::mutex> g(lock_);
  keepLocked(std::move(b));
}

void PlaneWriter::waitReads(const long* readsLeft) {
  if (threaded_) {
    std::unique_lock<std::mutex> lock(lock_);
    changed_.wait(lock, [&] { return failure_ || *readsLeft <= 0; });
    rethrowLocked(lock);
  }
}

void PlaneWriter::read(int stream, int z, int w, int t, std::vector<float>* plane, size_t values,
                       long* readsLeft) {
  Job job = planeJob(stream, z, w, t);
  job.readInto = plane;
  job.readValues = values;
  job.readsLeft = readsLeft;
  push(std::move(job));
}

std::vector<float> PlaneWriter::takeFree(size_t n) {
  std::lock_guard<std::mutex> g(lock_);
  for (size_t k = free_.size(); k-- > 0;) {
    if (free_[k].capacity() >= n) {
      freeBytes_ -= free_[k].capacity() * sizeof(float);
      std::vector<float> b = std::move(free_[k]);
      free_.erase(free_.begin() + static_cast<long>(k));
      return b;
    }
  }
  return std::vector<float>();
}

void PlaneWriter::copy(int inStream, int stream, int z, int w, int t, const ZqImageInfo& section,
                       size_t values, int dataType) {
  Job job = planeJob(stream, z, w, t);
  job.section = section;
  job.copyFrom = inStream;
  job.copyValues = rawPlaneFloats(dataType, values);
  job.write = true;
  job.packed = true;
  push(std::move(job));
}

std::vector<float> PlaneWriter::buffer(size_t n) {
  std::vector<float> b = takeFree(n);
  if (b.capacity() >= n) {
    b.resize(n);
    return b;
  }
  return std::vector<float>(n);
}

void PlaneWriter::check() {
  std::unique_lock<std::mutex> lock(lock_);
  rethrowLocked(lock);
}

void PlaneWriter::drain() {
  if (!threaded_) return;
  std::unique_lock<std::mutex> lock(lock_);
  changed_.wait(lock, [this] { return failure_ || (idle() && !busy_); });
  rethrowLocked(lock);
}

void PlaneWriter::settleReads() noexcept {
  if (!threaded_) return;
  std::unique_lock<std::mutex> lock(lock_);
  changed_.wait(lock, [this] { return pendingReads_ == 0; });
}
