// Whole-plane transfers of the alignment, and its plane writes on a thread of their own.
#include "plane_io.h"

#include <cmath>
#include <string>
#include <system_error>
#include <utility>

#include "im_status.h"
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

void writePlane(int stream, int z, int w, int t, const ZqImageInfo& section, const float* plane,
                bool packed) {
  ZqImageInfo values = section;
  const char* failed = nullptr;
  int status = 0;
#pragma omp critical(ZqFileAccess)
  {
    if ((status = ZqImgMoveToZWT(stream, z, w, t)) != 0) {
      failed = "position";
    } else {
      // Packed pixels go to the file as they are; the stream converts again for every other
      // write.
      if (packed) status = ZqImgSetTypeConversionState(stream, 0);
      if (status == 0) status = ZqImgWrite(stream, const_cast<float*>(plane));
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
    readPlane(job.copyFrom, job.z, job.w, job.t, job.plane.data(), static_cast<long>(job.plane.size()));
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
                       size_t values) {
  Job job = planeJob(stream, z, w, t);
  job.section = section;
  job.copyFrom = inStream;
  job.copyValues = values;
  job.write = true;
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
