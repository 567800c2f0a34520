// One open stream of the image library and the library's lock.
#include "zq_stream.h"

#include "im_status.h"
#include "im_stream.h"
#include "zq_img_io.h"

// A function-local static gives every handle one mutex, made on first use. open, create and adopt
// take it directly, and locked() takes it for every other call.
std::mutex& ZqStream::libraryLock() {
  static std::mutex lock;
  return lock;
}

ZqStream::~ZqStream() { discard(); }

void ZqStream::discard() {
  if (!open_) return;
  // open_ is cleared before the close, so a second discard, or the destructor after it, does
  // nothing.
  open_ = false;
  locked([](int s) { return IMClose(s); });
}

void ZqStream::readShape() {
  cols_ = ZqImgGetNumCols(number_);
  rows_ = ZqImgGetNumRows(number_);
  dataType_ = ZqImgGetDataType(number_);
}

int ZqStream::open(int number, const char* name) {
  // discard runs before the guard below because it takes the same non-recursive mutex through
  // locked(), and taking it twice would deadlock.
  discard();
  std::lock_guard<std::mutex> g(libraryLock());
  number_ = number;
  openFailure_.clear();
  const int st = ZqImgOpen(number, name, "ro");
  if (st != 0) {
    // Read under the lock: the library keeps one cause, for its last open.
    const char* cause = IMRtOpenReason();
    // An empty cause drops the ": ", leaving only the status text.
    openFailure_ = std::string(IMRtErrText(st)) + (cause[0] != '\0' ? ": " : "") + cause;
    return st;
  }
  open_ = true;
  readShape();
  return 0;
}

int ZqStream::create(int number, const char* name, const ZqFileInfo& shape, int fd) {
  discard();
  std::lock_guard<std::mutex> g(libraryLock());
  number_ = number;
  const int st =
      fd >= 0 ? ZqImgCreateFd(number, fd, name, shape.numCols, shape.numRows, shape.numZ,
                              shape.numW, shape.numT, shape.pixelSizeX, shape.pixelSizeY,
                              shape.pixelSizeZ, shape.imageSequence, shape.dataType, 1)
              : ZqImgCreate(number, name, shape.numCols, shape.numRows, shape.numZ, shape.numW,
                            shape.numT, shape.pixelSizeX, shape.pixelSizeY, shape.pixelSizeZ,
                            shape.imageSequence, shape.dataType, 1);
  // On failure open_ stays false, so the handle never closes that number.
  if (st != 0) return st;
  open_ = true;
  readShape();
  return 0;
}

void ZqStream::adopt(int number) {
  discard();
  std::lock_guard<std::mutex> g(libraryLock());
  number_ = number;
  open_ = true;
  readShape();
}

int ZqStream::close() {
  if (!open_) return 0;
  open_ = false;
  // ZqImgClose writes the header, unlike discard's IMClose.
  return locked([](int s) { return ZqImgClose(s); });
}
