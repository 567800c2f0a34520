#pragma once
// The alignment's plane writes, and its reads ahead, on a thread of their own.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <variant>
#include <vector>

#include "align_progress.h"
#include "common.h"
#include "parallel.h"
#include "plane_buffer.h"
#include "zq_stream.h"

// Writes whole planes of an image stream in the order they are handed over (and reads planes
// ahead, before any write still waiting), on a thread of its own: writing a large plane costs
// about as much as resampling it with all threads, and the image library takes one call at a time,
// so the writes of one channel go on while the next channel's weights are made. Each write
// positions the stream, writes the plane and sets the section's statistics, holding the image
// library's lock (ZqStream::locked) for those calls alone.
//
// A plane written counts one in progress.done (under the progress object's lock). At most
// kQueuedBytes of planes wait at once: write() blocks until there is room. The first failure (a
// PlaneTransferError, or any exception) ends the writing: later planes are dropped and the
// failure is thrown by the next write(), check() or drain(). Where no thread can be started,
// write() writes the plane itself.
class PlaneWriter {
 public:
  explicit PlaneWriter(AlignProgress* progress);
  ~PlaneWriter();  // drops what is still queued and stops the thread; never throws
  PlaneWriter(const PlaneWriter&) = delete;
  PlaneWriter& operator=(const PlaneWriter&) = delete;

  // Queues plane (z, w, t, p) of stream, its section's statistics set as writePlane sets them; the
  // plane is taken over. countsPlane: whether the write counts in progress.done.
  void write(ZqStream& stream, int z, int w, int t, int p, math::PlaneBuffer&& plane,
             bool countsPlane = true);
  // Queues a copy of plane (z, w, t, p) of inStream (pixels pixels of its type, both streams'
  // type) to the same plane of stream, pixel for pixel but for non-finite pixels made 0
  // (readRawPlane), its section's statistics set as writePlane sets them, not counted in
  // progress.done.
  void copy(ZqStream& inStream, ZqStream& stream, int z, int w, int t, int p, size_t pixels);
  // Counts one in progress.done once everything queued before it is written.
  void countDone();
  // Queues a read of plane (z, w, t, p) of stream into *plane, made a plane of pixels floats on the
  // writer's thread (the storage of a plane written earlier, or a zeroed new one; as readPlane),
  // and counts it in *readsLeft (guarded by the writer) until it is done: the plane and the count
  // must stay, untouched by the caller, until waitReads(readsLeft) or settleReads() has returned.
  void read(ZqStream& stream, int z, int w, int t, int p, math::PlaneBuffer* plane, size_t pixels,
            long* readsLeft);
  // Waits until *readsLeft is 0 (the reads counting it are done); throws the first failure, if any.
  void waitReads(const long* readsLeft);
  // Takes a plane's storage back for buffer() to hand out again (while the storage kept is little
  // enough).
  void recycle(math::PlaneBuffer&& b) noexcept;
  // A plane of pixels pixels of type for the next plane: the smallest storage of a plane already
  // written that holds it, where one is free (its old values stay until overwritten), else a zeroed
  // new one.
  math::PlaneBuffer buffer(math::PixelType type, size_t pixels);
  // Throws the first failure, if any, without waiting.
  void check();
  // Waits until everything queued is written; throws the first failure, if any.
  void drain();
  // Waits until no read queued is left (done, or dropped after a failure); never throws: for the
  // owner of read buffers that go away. Writes may still go on.
  void settleReads() noexcept;

 private:
  // What the writer's thread does next, on plane (z, w, t, p) of a stream.
  struct At {
    ZqStream* stream = nullptr;
    int z = 0, w = 0, t = 0, p = 0;
  };
  struct Write {  // writes plane; counts in progress.done when counts is set
    At at;
    math::PlaneBuffer plane;
    bool counts = false;
  };
  struct Copy {  // reads the plane of stream from unconverted, and writes it
    At at;
    ZqStream* from = nullptr;
    size_t pixels = 0;
    math::PixelType type = math::PixelType::F32;
  };
  struct Read {  // reads the plane into *into; counted down in *readsLeft when done
    At at;
    math::PlaneBuffer* into = nullptr;
    size_t pixels = 0;
    long* readsLeft = nullptr;
  };
  struct Count {};  // counts one in progress.done
  using Job = std::variant<Write, Copy, Read, Count>;
  static constexpr size_t kQueuedBytes = size_t{256} << 20;
  static constexpr size_t kFreeBytes = size_t{256} << 20;  // planes kept for reuse

  // What a job holds (or will) while queued or performed.
  static size_t queuedBytes(const Job& job);
  void run();
  math::PlaneBuffer perform(Job& job);  // returns storage left over for reuse
  void push(Job&& job);
  void rethrowLocked(std::unique_lock<std::mutex>& lock);
  math::PlaneBuffer takeFree(size_t bytes);  // the smallest free storage of bytes or more, or none
  void keepLocked(math::PlaneBuffer&& b) noexcept;  // into free_ while it has room

  AlignProgress* progress_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::deque<Job> queue_;  // writes and counts, in order
  std::deque<Job> reads_;  // reads, in order; taken before the writes
  bool idle() const { return queue_.empty() && reads_.empty(); }
  std::vector<math::PlaneBuffer> free_;
  size_t queuedBytes_ = 0;
  size_t freeBytes_ = 0;
  long pendingReads_ = 0;  // reads queued or being performed
  bool busy_ = false;  // the thread is performing a job taken off the queue
  bool stop_ = false;
  std::exception_ptr failure_;
  std::thread thread_;
  bool threaded_ = false;
  std::optional<math::ThreadsAside> aside_;  // a processor for the thread while it runs
};
