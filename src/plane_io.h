#pragma once
// Whole-plane transfers of the alignment, and its plane writes on a thread of their own.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "align_progress.h"
#include "common.h"
#include "parallel.h"

// A section of an image stream that could not be positioned, read or written; the driver turns it
// into one line naming the file, the plane and the library's reason.
struct PlaneTransferError : std::runtime_error {
  PlaneTransferError(const char* action, int stream, int z, int w, int t, int status);
  const char* action;  // "position", "read" or "write"
  int stream, z, w, t;
  int status;  // the image library's status
};

// Reads plane (z, w, t) of a stream into buffer (NaN pixels become 0), holding the image library's
// lock (the named critical section ZqFileAccess) for the library calls alone. A plane that cannot
// be positioned or read throws PlaneTransferError.
void readPlane(int stream, int z, int w, int t, float* buffer, long bufferValues);
// Reads plane (z, w, t) of a stream as the file's own pixels, unconverted, packed from the start of
// buffer (which holds bufferFloats floats); NaN pixels of floating-point types become 0. Throws
// PlaneTransferError as readPlane, also (status 0) when the buffer is too small for the plane.
void readRawPlane(int stream, int z, int w, int t, float* buffer, long bufferFloats);
// Floats needed to hold values pixels of an image pixel type unconverted.
size_t rawPlaneFloats(int dataType, size_t values);
// Writes plane (z, w, t) of a stream and sets the section's values of its record, the same way,
// but for minimum, maximum and mean, which are those of the pixels written.
// packed: the plane holds pixels of the stream's own type packed from the start of its storage
// (math::SIPixels, or any type's raw pixels), written as they are.
void writePlane(int stream, int z, int w, int t, const ZqImageInfo& section, const float* plane,
                bool packed = false);

// Minimum, maximum and mean of the pixels a plane of values pixels puts in a file of dataType:
// packed, the plane's storage holds them; otherwise it holds one float each, which the image
// library turns into the file's pixels (integer types clamped and truncated).
struct PlaneStats {
  double min = 0.0, max = 0.0, mean = 0.0;
};
PlaneStats planeStats(const float* plane, size_t values, int dataType, bool packed);
// The section record of (z, w, t) in info, or an empty one.
ZqImageInfo sectionRecord(const ZqFileInfo& info, int z, int w, int t);

// Writes whole planes of an image stream in the order they are handed over (and reads planes
// ahead, before any write still waiting), on a thread of its own: writing a large plane costs
// about as much as resampling it with all threads, and the image library takes one call at a time,
// so the writes of one channel go on while the next channel's weights are made. Each write positions the stream, writes the plane and sets the
// section's values, holding the image library's lock (ZqFileAccess) for those calls alone.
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

  // Queues plane (z, w, t) of stream with the values of its section record; the plane's storage
  // is taken over. countsPlane: whether the write counts in progress.done; packed: the plane holds
  // the stream's own pixels (as writePlane).
  void write(int stream, int z, int w, int t, const ZqImageInfo& section,
             std::vector<float>&& plane, bool countsPlane = true, bool packed = false);
  // Queues a copy of plane (z, w, t) of inStream (values pixels of type dataType, both streams'
  // type) to the same plane of stream, pixel for pixel but for NaN pixels made 0 (readRawPlane),
  // not counted in progress.done.
  void copy(int inStream, int stream, int z, int w, int t, const ZqImageInfo& section, size_t values,
            int dataType);
  // Counts one in progress.done once everything queued before it is written.
  void countDone();
  // Queues a read of plane (z, w, t) of stream into *plane, made a buffer of values values on the
  // writer's thread (the storage of a plane written earlier, or a zeroed new one; as readPlane),
  // and counts it in *readsLeft (guarded by the writer) until it is done: the vector and the
  // count must stay, untouched by the caller, until waitReads(readsLeft) or settleReads() has
  // returned.
  void read(int stream, int z, int w, int t, std::vector<float>* plane, size_t values, long* readsLeft);
  // Waits until *readsLeft is 0 (the reads counting it are done); throws the first failure, if any.
  void waitReads(const long* readsLeft);
  // Takes a buffer back for buffer() to hand out again (while the buffers kept are few enough).
  void recycle(std::vector<float>&& b) noexcept;
  // A buffer of n values for the next plane: the storage of a plane already written where one is
  // free (its old values stay until overwritten), else a zeroed new one.
  std::vector<float> buffer(size_t n);
  // Throws the first failure, if any, without waiting.
  void check();
  // Waits until everything queued is written; throws the first failure, if any.
  void drain();
  // Waits until no read queued is left (done, or dropped after a failure); never throws: for the
  // owner of read buffers that go away. Writes may still go on.
  void settleReads() noexcept;

 private:
  struct Job {
    int stream = 0, z = 0, w = 0, t = 0;
    ZqImageInfo section;
    std::vector<float> plane;
    size_t bytes = 0;                   // counted in queuedBytes_ while queued or performed
    int copyFrom = -1;                  // a copy: the stream the plane is read from first
    size_t copyValues = 0;
    std::vector<float>* readInto = nullptr;  // a read into this vector, of readValues values
    size_t readValues = 0;
    long* readsLeft = nullptr;  // counted down when the read is done
    bool write = false;   // false: only counts in progress.done (or reads)
    bool counts = false;  // counts in progress.done once done
    bool packed = false;  // plane holds the stream's own pixels
  };
  static constexpr size_t kQueuedBytes = size_t{256} << 20;
  static constexpr size_t kFreeBytes = size_t{256} << 20;  // planes kept for reuse

  static Job planeJob(int stream, int z, int w, int t);  // a job for plane (z, w, t) of stream
  void run();
  void perform(Job& job);
  void push(Job&& job);
  void rethrowLocked(std::unique_lock<std::mutex>& lock);
  std::vector<float> takeFree(size_t n);  // a free buffer of capacity n or more, or an empty one
  void keepLocked(std::vector<float>&& b) noexcept;  // into free_ while it has room

  AlignProgress* progress_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::deque<Job> queue_;  // writes and counts, in order
  std::deque<Job> reads_;  // reads, in order; taken before the writes
  bool idle() const { return queue_.empty() && reads_.empty(); }
  std::vector<std::vector<float>> free_;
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
