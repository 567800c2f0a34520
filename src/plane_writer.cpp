// The alignment's plane writes, and its reads ahead, on a thread of their own.
#include "plane_writer.h"

#include <system_error>
#include <utility>

#include "plane_io.h"

// threaded_ is set only once the thread has started, so a failed start leaves every later call
// performing its job on the caller's thread.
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

// With stop_ set and both queues emptied, run's wait ends and its empty-queue check returns, so
// join waits only for the job in hand.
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

// Reads count nothing because they fill the caller's planes, and a Count holds no storage; a Copy
// counts the plane it will make.
size_t PlaneWriter::queuedBytes(const Job& job) {
  if (const Write* write = std::get_if<Write>(&job)) return write->plane.bytes();
  if (const Copy* copy = std::get_if<Copy>(&job))
    return math::PlaneBuffer::storageBytes(copy->type, copy->pixels);
  return 0;
}

// A Read keeps its target's storage when it is already floats of the right size. The Read returns
// nothing since the caller owns that plane, while Write and Copy return their plane as a spare.
math::PlaneBuffer PlaneWriter::perform(Job& job) {
  if (Read* read = std::get_if<Read>(&job)) {
    math::PlaneBuffer& b = *read->into;
    if (b.type() != math::PixelType::F32 || b.pixels() != read->pixels)
      b = buffer(math::PixelType::F32, read->pixels);
    readPlane(*read->at.stream, read->at.z, read->at.w, read->at.t, read->at.p, b);
    return math::PlaneBuffer();
  }
  if (Copy* copy = std::get_if<Copy>(&job)) {
    math::PlaneBuffer plane = buffer(copy->type, copy->pixels);
    readRawPlane(*copy->from, copy->at.z, copy->at.w, copy->at.t, copy->at.p, plane);
    writePlane(*copy->at.stream, copy->at.z, copy->at.w, copy->at.t, copy->at.p, plane);
    return plane;
  }
  if (Write* write = std::get_if<Write>(&job)) {
    writePlane(*write->at.stream, write->at.z, write->at.w, write->at.t, write->at.p,
               write->plane);
    if (write->counts && progress_ != nullptr) progress_->countPlane();
    return std::move(write->plane);
  }
  if (progress_ != nullptr) progress_->countPlane();  // Count
  return math::PlaneBuffer();
}

void PlaneWriter::run() {
  std::unique_lock<std::mutex> lock(lock_);
  for (;;) {
    // The queues are empty after this wait only when stop_ was set.
    changed_.wait(lock, [this] { return stop_ || !queue_.empty() || !reads_.empty(); });
    if (queue_.empty() && reads_.empty()) return;  // stopped, nothing left
    // Reads first: the resampling waits for them, while writes only have to be done by the end.
    std::deque<Job>& from = reads_.empty() ? queue_ : reads_;
    Job job = std::move(from.front());
    from.pop_front();
    // Taken before perform, which moves a Write's plane out and would leave its size at 0.
    const size_t bytes = queuedBytes(job);
    const Read* read = std::get_if<Read>(&job);
    long* const readsLeft = read != nullptr ? read->readsLeft : nullptr;
    // drain and push treat a job taken off the queue as unfinished until busy_ clears.
    busy_ = true;
    // Released while performing, since perform's buffer() locks lock_ through takeFree, and push
    // and recycle must not stall meanwhile.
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
      // A failed read leaves its count as it is; waitReads wakes on failure_ instead.
      if (!failed && readsLeft != nullptr) --*readsLeft;
    }
    // Only the first failure is kept. Dropping the queued jobs and zeroing the counters wakes
    // push, drain and settleReads, whose reads will never run.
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

// Without a thread, the job runs here, its exception reaches the caller directly and its spare
// storage is discarded.
void PlaneWriter::push(Job&& job) {
  if (!threaded_) {
    perform(job);
    return;
  }
  std::unique_lock<std::mutex> lock(lock_);
  const size_t bytes = queuedBytes(job);
  // Room for the plane, or an empty queue: a plane larger than the limit still goes.
  changed_.wait(lock, [&] {
    // With 200 MiB queued, a 100 MiB plane waits for a write to finish; a 300 MiB plane waits
    // until the queue is empty and the thread idle.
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

void PlaneWriter::write(ZqStream& stream, int z, int w, int t, int p, math::PlaneBuffer&& plane,
                        bool countsPlane) {
  push(Write{At{&stream, z, w, t, p}, std::move(plane), countsPlane});
}

void PlaneWriter::countDone() { push(Count{}); }

// The caller holds lock_. Capacity, not pixel count, is what is kept and counted: a plane of
// capacity 0 is dropped, as is any plane that would take the spares past 256 MiB.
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

// Without a thread the reads were done inside push and never counted, so there is nothing to wait
// for.
void PlaneWriter::waitReads(const long* readsLeft) {
  if (threaded_) {
    std::unique_lock<std::mutex> lock(lock_);
    changed_.wait(lock, [&] { return failure_ || *readsLeft <= 0; });
    rethrowLocked(lock);
  }
}

void PlaneWriter::read(ZqStream& stream, int z, int w, int t, int p, math::PlaneBuffer* plane,
                       size_t pixels, long* readsLeft) {
  push(Read{At{&stream, z, w, t, p}, plane, pixels, readsLeft});
}

math::PlaneBuffer PlaneWriter::takeFree(size_t bytes) {
  std::lock_guard<std::mutex> g(lock_);
  // free_.size() marks "none found". Best fit: with capacities of 8, 4 and 16 MiB and 5 MiB asked,
  // the 8 MiB plane is taken.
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

void PlaneWriter::copy(ZqStream& inStream, ZqStream& stream, int z, int w, int t, int p,
                       size_t pixels) {
  push(Copy{At{&stream, z, w, t, p}, &inStream, pixels, filePixelType(inStream.dataType())});
}

math::PlaneBuffer PlaneWriter::buffer(math::PixelType type, size_t pixels) {
  math::PlaneBuffer b = takeFree(math::PlaneBuffer::storageBytes(type, pixels));
  // A new plane is made when no spare fits or the spare cannot take the new shape.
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
  // Waits until both queues are empty and no job is in hand, unless a failure came first.
  changed_.wait(lock, [this] { return failure_ || (idle() && !busy_); });
  rethrowLocked(lock);
}

void PlaneWriter::settleReads() noexcept {
  if (!threaded_) return;
  std::unique_lock<std::mutex> lock(lock_);
  // failure_ is not consulted: a failure already zeroed pendingReads_, so this wait ends either
  // way.
  changed_.wait(lock, [this] { return pendingReads_ == 0; });
}
