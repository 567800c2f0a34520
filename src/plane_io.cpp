// Whole-plane transfers of the alignment, and its plane writes on a thread of their own.
#include "plane_io.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <variant>

#include "im_section.h"
#include "im_status.h"
#include "numeric_rules.h"
#include "zq_img_io.h"
#include "zq_metadata.h"

PlaneTransferError::PlaneTransferError(const char* act, int strm, int zz, int ww, int tt, int pp,
                                       int st)
    : std::runtime_error(std::string("could not ") + act + " a plane: " + IMRtErrText(st)),
      action(act),
      stream(strm),
      z(zz),
      w(ww),
      t(tt),
      p(pp),
      status(st) {}

math::PixelType filePixelType(int dataType) {
  switch (dataType) {
    case 0:
      return math::PixelType::U8;
    case 1:
      return math::PixelType::I16;
    case 6:
      return math::PixelType::U16;
    case 7:
      return math::PixelType::I32;
    case 8:
      return math::PixelType::F64;
    default:
      return math::PixelType::F32;
  }
}

namespace {

// The pixel type whose values a file of dataType stores as they are, so that a plane of it can be
// read or written unconverted; none for complex pixels (two values each, 4 or 8 bytes) and types
// the library does not know, whose raw pixels fit no plane of this kind.
std::optional<math::PixelType> rawPixelType(int dataType) {
  switch (dataType) {
    case 0:
      return math::PixelType::U8;
    case 1:
      return math::PixelType::I16;
    case 2:
      return math::PixelType::F32;
    case 6:
      return math::PixelType::U16;
    case 7:
      return math::PixelType::I32;
    case 8:
      return math::PixelType::F64;
    default:
      return std::nullopt;
  }
}

// Pixels of one plane of a stream; under ZqFileAccess.
long streamPlanePixels(int stream) {
  const long cols = ZqImgGetNumCols(stream), rows = ZqImgGetNumRows(stream);
  return cols > 0 && rows > 0 ? cols * rows : 0;
}

// Minimum, maximum and mean of a plane's pixels in a file.
struct PlaneStats {
  double min = 0.0, max = 0.0, mean = 0.0;
};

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
PlaneStats ownStats(const math::PlaneBuffer& plane, size_t n) {
  return statsOf(n, [&plane](size_t i) { return static_cast<double>(plane.get<T>(i)); });
}

// Minimum, maximum and mean of the first n pixels plane puts in a file of dataType: its own
// pixels, or floats as the image library turns them into the file's pixels.
PlaneStats planeStats(const math::PlaneBuffer& plane, size_t n, int dataType) {
  switch (plane.type()) {
    case math::PixelType::U8:
      return ownStats<uint8_t>(plane, n);
    case math::PixelType::I16:
      return ownStats<int16_t>(plane, n);
    case math::PixelType::U16:
      return ownStats<uint16_t>(plane, n);
    case math::PixelType::I32:
      return ownStats<int32_t>(plane, n);
    case math::PixelType::F64:
      return ownStats<double>(plane, n);
    case math::PixelType::F32:
      break;
  }
  const float* f = plane.floats();
  switch (dataType) {
    case 0:
      return statsOf(n, [f](size_t i) { return stored<uint8_t>(f[i]); });
    case 1:
      return statsOf(n, [f](size_t i) { return stored<int16_t>(f[i]); });
    case 6:
      return statsOf(n, [f](size_t i) { return stored<uint16_t>(f[i]); });
    case 7:
      return statsOf(n, [f](size_t i) { return stored<int32_t>(f[i]); });
    default:
      return statsOf(n, [f](size_t i) { return static_cast<double>(f[i]); });
  }
}

// The first count pixels of a plane of reals with NaN made 0: a NaN pixel would spread through
// every interpolation it takes part in.
void zeroNaN(math::PlaneBuffer& plane, long count) {
  if (plane.type() == math::PixelType::F32) {
    float* f = plane.floats();
    for (long i = 0; i < count; ++i)
      if (std::isnan(f[i])) f[i] = 0.0f;
  } else if (plane.type() == math::PixelType::F64) {
    for (size_t i = 0; i < static_cast<size_t>(count); ++i)
      if (std::isnan(plane.get<double>(i))) plane.set<double>(i, 0.0);
  }
}

}  // namespace

void readPlane(int stream, int z, int w, int t, int p, math::PlaneBuffer& plane) {
  long count = 0;
  const char* failed = nullptr;
  int status = 0;
  float* buffer = plane.floats();
#pragma omp critical(ZqFileAccess)
  {
    count = streamPlanePixels(stream);
    if (static_cast<size_t>(count) > plane.pixels()) {
      failed = "read";
    } else if ((status = IMPosnZWTP(stream, z, w, t, p)) != 0) {
      failed = "position";
    } else if ((status = ZqImgRead(stream, buffer)) != 0) {
      failed = "read";
    }
  }
  if (failed) throw PlaneTransferError(failed, stream, z, w, t, p, status);
  zeroNaN(plane, count);
}

void readRawPlane(int stream, int z, int w, int t, int p, math::PlaneBuffer& plane) {
  const char* failed = nullptr;
  int status = 0;
  long count = 0;
#pragma omp critical(ZqFileAccess)
  {
    count = streamPlanePixels(stream);
    if (rawPixelType(ZqImgGetDataType(stream)) != plane.type() ||
        static_cast<size_t>(count) > plane.pixels()) {
      failed = "read";
    } else if ((status = IMPosnZWTP(stream, z, w, t, p)) != 0) {
      failed = "position";
    } else if ((status = ZqImgSetTypeConversionState(stream, 0)) != 0) {
      failed = "read";
    } else {
      status = IMRdSec(stream, plane.data());
      const int restored = ZqImgSetTypeConversionState(stream, 1);
      if (status == 0) status = restored;
      if (status != 0) failed = "read";
    }
  }
  if (failed) throw PlaneTransferError(failed, stream, z, w, t, p, status);
  zeroNaN(plane, count);
}

void writePlane(int stream, int z, int w, int t, int p, const ZqImageInfo& section,
                const math::PlaneBuffer& plane) {
  ZqImageInfo values = section;
  long count = 0;
  int type = 0;
#pragma omp critical(ZqFileAccess)
  {
    count = streamPlanePixels(stream);
    type = ZqImgGetDataType(stream);
  }
  // Its own pixels go to the file as they are (all 8 bytes of a wide pixel); the stream converts
  // floats to any other type.
  const bool own = rawPixelType(type) == plane.type();
  if ((!own && plane.type() != math::PixelType::F32) || static_cast<size_t>(count) > plane.pixels())
    throw PlaneTransferError("write", stream, z, w, t, p, 0);
  // The section's values describe the pixels written, not the input's.
  const PlaneStats stats = planeStats(plane, static_cast<size_t>(count), type);
  values.min = stats.min;
  values.max = stats.max;
  values.mean = stats.mean;
  const char* failed = nullptr;
  int status = 0;
  // The image library's calls take a pointer to what they only read.
  void* pixels = const_cast<void*>(plane.data());
#pragma omp critical(ZqFileAccess)
  {
    if ((status = IMPosnZWTP(stream, z, w, t, p)) != 0) {
      failed = "position";
    } else {
      if (own) status = ZqImgSetTypeConversionState(stream, 0);
      if (status == 0)
        status = own ? IMWrSec(stream, pixels) : ZqImgWrite(stream, static_cast<float*>(pixels));
      if (own) {
        const int restored = ZqImgSetTypeConversionState(stream, 1);
        if (status == 0) status = restored;
      }
      if (status == 0) status = writeSectionInfo(stream, z, w, t, values, p);
      if (status != 0) failed = "write";
    }
  }
  if (failed) throw PlaneTransferError(failed, stream, z, w, t, p, status);
}

ZqImageInfo sectionRecord(const ZqFileInfo& info, int z, int w, int t, int p) {
  const size_t s = sectionIndex(info, z, w, t, p);
  return s < info.sections.size() ? info.sections[s] : ZqImageInfo{};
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

size_t PlaneWriter::queuedBytes(const Job& job) {
  if (const Write* write = std::get_if<Write>(&job)) return write->plane.bytes();
  if (const Copy* copy = std::get_if<Copy>(&job))
    return math::PlaneBuffer::storageBytes(copy->type, copy->pixels);
  return 0;
}

math::PlaneBuffer PlaneWriter::perform(Job& job) {
  if (Read* read = std::get_if<Read>(&job)) {
    math::PlaneBuffer& b = *read->into;
    if (b.type() != math::PixelType::F32 || b.pixels() != read->pixels)
      b = buffer(math::PixelType::F32, read->pixels);
    readPlane(read->at.stream, read->at.z, read->at.w, read->at.t, read->at.p, b);
    return math::PlaneBuffer();
  }
  if (Copy* copy = std::get_if<Copy>(&job)) {
    math::PlaneBuffer plane = buffer(copy->type, copy->pixels);
    readRawPlane(copy->from, copy->at.z, copy->at.w, copy->at.t, copy->at.p, plane);
    writePlane(copy->at.stream, copy->at.z, copy->at.w, copy->at.t, copy->at.p, copy->section,
               plane);
    return plane;
  }
  if (Write* write = std::get_if<Write>(&job)) {
    writePlane(write->at.stream, write->at.z, write->at.w, write->at.t, write->at.p,
               write->section, write->plane);
    if (write->counts && progress_ != nullptr) progress_->countPlane();
    return std::move(write->plane);
  }
  if (progress_ != nullptr) progress_->countPlane();  // Count
  return math::PlaneBuffer();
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
    const size_t bytes = queuedBytes(job);
    const Read* read = std::get_if<Read>(&job);
    long* const readsLeft = read != nullptr ? read->readsLeft : nullptr;
    busy_ = true;
    lock.unlock();
    std::exception_ptr failed;
    math::PlaneBuffer spare;
    try {
      spare = perform(job);
    } catch (...) {
      failed = std::current_exception();
    }
    lock.lock();
    busy_ = false;
    queuedBytes_ -= bytes;
    if (read != nullptr) {
      --pendingReads_;
      if (!failed && readsLeft != nullptr) --*readsLeft;
    }
    if (failed && !failure_) {
      failure_ = failed;
      queue_.clear();
      reads_.clear();
      queuedBytes_ = 0;
      pendingReads_ = 0;
    }
    if (!failure_) keepLocked(std::move(spare));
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
  const size_t bytes = queuedBytes(job);
  // Room for the plane, or an empty queue: a plane larger than the limit still goes.
  changed_.wait(lock, [&] {
    return failure_ || queuedBytes_ + bytes <= kQueuedBytes || (idle() && !busy_);
  });
  rethrowLocked(lock);
  // Counted only once queued: a push_back that throws leaves the queue as it was, and no one may
  // wait for a read that never was.
  const Read* read = std::get_if<Read>(&job);
  long* const readsLeft = read != nullptr ? read->readsLeft : nullptr;
  (read != nullptr ? reads_ : queue_).push_back(std::move(job));
  queuedBytes_ += bytes;
  if (read != nullptr) {
    ++pendingReads_;
    if (readsLeft != nullptr) ++*readsLeft;
  }
  lock.unlock();
  changed_.notify_all();
}

void PlaneWriter::write(int stream, int z, int w, int t, int p, const ZqImageInfo& section,
                        math::PlaneBuffer&& plane, bool countsPlane) {
  push(Write{At{stream, z, w, t, p}, section, std::move(plane), countsPlane});
}

void PlaneWriter::countDone() { push(Count{}); }

void PlaneWriter::keepLocked(math::PlaneBuffer&& b) noexcept {
  const size_t bytes = b.capacity();
  if (bytes == 0 || freeBytes_ + bytes > kFreeBytes) return;
  try {
    free_.push_back(std::move(b));
    freeBytes_ += bytes;
  } catch (...) {
    // Not kept: it is freed like any other.
  }
}

void PlaneWriter::recycle(math::PlaneBuffer&& b) noexcept {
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

void PlaneWriter::read(int stream, int z, int w, int t, int p, math::PlaneBuffer* plane,
                       size_t pixels, long* readsLeft) {
  push(Read{At{stream, z, w, t, p}, plane, pixels, readsLeft});
}

math::PlaneBuffer PlaneWriter::takeFree(size_t bytes) {
  std::lock_guard<std::mutex> g(lock_);
  size_t best = free_.size();
  for (size_t k = free_.size(); k-- > 0;)
    if (free_[k].capacity() >= bytes &&
        (best == free_.size() || free_[k].capacity() < free_[best].capacity()))
      best = k;
  if (best == free_.size()) return math::PlaneBuffer();
  freeBytes_ -= free_[best].capacity();
  math::PlaneBuffer b = std::move(free_[best]);
  free_.erase(free_.begin() + static_cast<long>(best));
  return b;
}

void PlaneWriter::copy(int inStream, int stream, int z, int w, int t, int p,
                       const ZqImageInfo& section, size_t pixels, int dataType) {
  push(Copy{At{stream, z, w, t, p}, section, inStream, pixels, filePixelType(dataType)});
}

math::PlaneBuffer PlaneWriter::buffer(math::PixelType type, size_t pixels) {
  math::PlaneBuffer b = takeFree(math::PlaneBuffer::storageBytes(type, pixels));
  if (b.reshape(type, pixels)) return b;
  return math::PlaneBuffer(type, pixels);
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
