#pragma once
// One open stream of the image library: its number, closed when the handle goes; the plane
// geometry and pixel type read when it was opened; and the lock every call into the library takes.
#include <mutex>
#include <string>

#include "common.h"

// The image library keeps one state for all its streams and takes one call at a time. Every call
// made while more than one thread may use it (the resampling's OpenMP threads and the plane
// writer's std::thread) is made through locked(), which holds the library's std::mutex: a lock
// both kinds of thread honour alike.
//
// A handle closes its stream when it goes without writing the header (IMClose): an output left
// by an early return or an exception must not look like a complete image. close() is the ending
// that writes the header and says whether the file was completed. A handle given another stream
// (open, create, adopt) lets the one it held go the same way first.
class ZqStream {
 public:
  ZqStream() = default;
  ~ZqStream();
  ZqStream(const ZqStream&) = delete;
  ZqStream& operator=(const ZqStream&) = delete;

  // The image library's lock.
  static std::mutex& libraryLock();

  // Opens name read-only as stream number: the image library's status, 0 when open.
  int open(int number, const char* name);
  // Why the last open failed, whole: the image library's status text and, where the library
  // found one, its cause ("Extended header size too small: the section records of 100 ints and
  // 100 floats for 6 sections need 4800 bytes, but the extended header holds 3072 bytes").
  // Empty after an open that succeeded.
  const std::string& openFailure() const { return openFailure_; }
  // Creates name as stream number with the geometry, sampling, section order and pixel type of
  // shape and an extended header of one record per section: the library's status, 0 when open.
  // With fd >= 0 the stream is made on that open file (a duplicate of the descriptor, which stays
  // the caller's), whatever its name holds, and name only names it in messages.
  int create(int number, const char* name, const ZqFileInfo& shape, int fd = -1);
  // Takes over a stream already open on number (opened or created by other code); its geometry
  // and pixel type are read now. The handle closes it from then on.
  void adopt(int number);
  // Closes the stream, writing its header if it was created or opened for writing: the library's
  // status. A handle closed is not closed again.
  int close();
  // Closes the stream without writing its header, as the handle does when it goes.
  void discard();

  bool isOpen() const { return open_; }
  int number() const { return number_; }
  int cols() const { return cols_; }
  int rows() const { return rows_; }
  int dataType() const { return dataType_; }
  // Pixels of one plane: cols x rows, 0 for a stream without planes.
  long planePixels() const { return cols_ > 0 && rows_ > 0 ? long{cols_} * rows_ : 0; }

  // Calls f(number) holding the image library's lock, and returns what it returns.
  template <typename F>
  auto locked(F&& f) const {
    std::lock_guard<std::mutex> g(libraryLock());
    return f(number_);
  }

 private:
  void readShape();

  int number_ = 0;
  bool open_ = false;
  int cols_ = 0, rows_ = 0;
  int dataType_ = -1;
  std::string openFailure_;
};
