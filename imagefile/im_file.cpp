// The stream file layer: buffered (FILE) or unbuffered (descriptor) I/O behind one set of calls,
// and what a stream's file can hold.
#include "im_file.h"

#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <new>

#include "im_internal.h"
#include "im_status.h"

namespace {

constexpr size_t kStdioBufferSize = 2097160;  // 0x200008: whole sections in few system calls
constexpr int kMaxRetryCalls = 11;

// glibc ignores the size given to setvbuf without a buffer, so each FILE gets its own, released
// when the file is closed. The table is never destroyed: a FILE left open at exit is flushed by
// the C library after static destructors have run, and its buffer must still be there.
std::map<FILE*, std::unique_ptr<char[]>>& stdioBuffers() {
  static auto* buffers = new std::map<FILE*, std::unique_ptr<char[]>>;
  return *buffers;
}

// A stream's FILE gets its buffer of kStdioBufferSize bytes; without memory it keeps the C
// library's own.
void giveStdioBuffer(FILE* f) {
  std::unique_ptr<char[]> buf(new (std::nothrow) char[kStdioBufferSize]);
  if (buf && setvbuf(f, buf.get(), _IOFBF, kStdioBufferSize) == 0)
    stdioBuffers()[f] = std::move(buf);
}

// False for an offset no file can have (NaN, or beyond the 64-bit range, as a hostile header's
// sizes can produce); converting such a double to an integer is undefined.
bool roundOffset(double d, int64_t* out) {
  // Positions are computed in double; nudge before truncating so that an exact integer that
  // came out a hair low still lands on its byte.
  const double nudged = d < 0 ? d - 0.0001 : d + 0.0001;
  if (!(nudged > -9.2e18 && nudged < 9.2e18)) return false;
  *out = static_cast<int64_t>(nudged);
  return true;
}

// Unbuffered transfer with the bounded retry loop; returns the bytes moved.
template <typename Call>
size_t retryLoop(size_t total, Call call, int* calls) {
  size_t done = 0;
  *calls = 0;
  while (done < total && *calls < kMaxRetryCalls) {
    ++*calls;
    ssize_t got = call(done, total - done);
    if (got > 0) done += static_cast<size_t>(got);
  }
  return done;
}

bool elementRequestOk(int iBytesPerElement, int iNumElements) {
  return iBytesPerElement > 0 && iNumElements > 0;
}

// The descriptor behind a stream's file, or -1.
int streamDescriptor(const IMSUBS_STREAM* s) {
  if (s->iFileIO_Type == IMSUBS_IO_BUFFERED) return s->fp ? fileno(s->fp) : -1;
  if (s->iFileIO_Type == IMSUBS_IO_UNBUFFERED || s->iFileIO_Type > IMSUBS_IO_NONE2)
    return s->fd > 0 ? s->fd : -1;
  return -1;
}

// A new file opened for writing and reading, emptied only when it holds something: truncating a
// file that is already empty (such as one just made under a temporary name) makes some file
// systems push all the data written afterwards to the disk when the file is closed, which then
// waits for it.
bool emptied(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 && (st.st_size == 0 || ftruncate(fd, 0) == 0);
}

FILE* openEmptied(const char* name) {
  const int fd = open64(name, O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  FILE* f = emptied(fd) ? fdopen(fd, "wb+") : nullptr;
  if (!f) {
    const int err = errno;  // the failure's, not the close's
    close(fd);
    errno = err;
  }
  return f;
}

// An existing file opened without waiting: a FIFO put in place of an image would hold the open
// until a writer came, and neither it nor a character device or a socket has the positions an
// image file needs. Such files are refused on the descriptor that was opened, so a file swapped in
// after any check by name is caught too. -1 with errno set when refused or not opened.
int openExisting(const char* name, int flags) {
  const int fd = open64(name, flags | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st;
  const bool seekable = fstat(fd, &st) == 0 && (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode));
  if (!seekable || fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
    const int err = seekable ? errno : EINVAL;
    close(fd);
    errno = err;
    return -1;
  }
  return fd;
}

// The buffered form of openExisting, for the fopen modes "rb" and "rb+".
FILE* openExistingFile(const char* name, const char* mode) {
  const int fd = openExisting(name, mode[2] == '+' ? O_RDWR : O_RDONLY);
  if (fd < 0) return nullptr;
  FILE* f = fdopen(fd, mode);
  if (!f) {
    const int err = errno;
    close(fd);
    errno = err;
  }
  return f;
}

}  // namespace

extern "C" {

// Length of the file behind a stream in bytes; -1 when there is none or it cannot be told.
// Devices report their length only through a seek to their end, which is undone at once.
int64_t lStreamFileLength(const IMSUBS_STREAM* s) {
  const int fd = streamDescriptor(s);
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) return static_cast<int64_t>(st.st_size);
  const off64_t here = lseek64(fd, 0, SEEK_CUR);
  if (here < 0) return -1;
  const off64_t end = lseek64(fd, 0, SEEK_END);
  lseek64(fd, here, SEEK_SET);
  return end < 0 ? -1 : static_cast<int64_t>(end);
}

// Bytes that each section takes in the file when the header is weighed against the file's
// length: sections without pixels (or with sizes no transfer accepts) still count one byte, so
// no header can claim more sections than its file has bytes.
int64_t lSectionBytesClaimed(const IMSUBS_STREAM* s) {
  if (s->iNumX <= 0 || s->iNumY <= 0 || s->iBytesPerPixel <= 0) return 1;
  const __int128 n = static_cast<__int128>(s->iNumX) * s->iNumY * s->iBytesPerPixel;
  return n > INT64_MAX ? INT64_MAX : static_cast<int64_t>(n);
}

const char* cCreateBufferedIOMode(int iIMSubsOpenMode) {
  switch (iIMSubsOpenMode) {
    case IMSUBS_MODE_NEW: return "wb+";
    case IMSUBS_MODE_OLD:
    case IMSUBS_MODE_APPEND: return "rb+";
    case IMSUBS_MODE_RO: return "rb";
  }
  vReport("iCreateBufferedIOModeArgs: %d is an invalid open mode.", iIMSubsOpenMode);
  return "?";
}

int iCreateUnbufferedIOModeArgs(int iIMSubsOpenMode, int* iFlags, int* iOpenMode) {
  int flags, perm = 0;
  switch (iIMSubsOpenMode) {
    case IMSUBS_MODE_NEW: flags = O_RDWR | O_CREAT; perm = 0644; break;
    case IMSUBS_MODE_OLD:
    case IMSUBS_MODE_APPEND: flags = O_RDWR; break;
    case IMSUBS_MODE_RO: flags = O_RDONLY; break;
    default:
      vReport("iCreateUnbufferedIOModeArgs: %d is an invalid open mode.", iIMSubsOpenMode);
      return IM_ERR_INVALID_OPEN_MODE;
  }
  if (iFlags) *iFlags = flags;
  if (iOpenMode) *iOpenMode = perm;
  return 0;
}

int iStreamFileOpen(IMSUBS_STREAM* s, int iIMSubsOpenMode) {
  if (!s || !s->cImageName) return 1;
  switch (s->iFileIO_Type) {
    case IMSUBS_IO_BUFFERED: {
      const char* m = cCreateBufferedIOMode(iIMSubsOpenMode);
      if (m[0] == '?') return 1;
      s->fp = iIMSubsOpenMode == IMSUBS_MODE_NEW ? openEmptied(s->cImageName)
                                                 : openExistingFile(s->cImageName, m);
      if (!s->fp) return 1;
      giveStdioBuffer(s->fp);
      return 0;
    }
    case IMSUBS_IO_COMPRESSED:
      vReport("iStreamFileOpen: compressed IO not supported.");
      return 1;
    case IMSUBS_IO_NONE:
    case IMSUBS_IO_NONE2: return 0;
    default: {
      int flags, perm;
      if (iCreateUnbufferedIOModeArgs(iIMSubsOpenMode, &flags, &perm)) return 1;
      const int fd = iIMSubsOpenMode == IMSUBS_MODE_NEW ? open64(s->cImageName, flags, perm)
                                                        : openExisting(s->cImageName, flags);
      if (fd <= 0) {
        // A descriptor 0 means "none" in the record; never keep one that cannot be recorded.
        if (fd == 0) close(fd);
        return 1;
      }
      s->fd = fd;
      return 0;
    }
  }
}

int iStreamFileAdopt(IMSUBS_STREAM* s, int iIMSubsOpenMode, int iFd) {
  if (!s || iFd < 0) return 1;
  if (s->iFileIO_Type != IMSUBS_IO_BUFFERED && s->iFileIO_Type != IMSUBS_IO_UNBUFFERED) return 1;
  // A duplicate the stream owns and closes; above 0, which the record takes for "none".
  const int fd = fcntl(iFd, F_DUPFD_CLOEXEC, 1);
  if (fd < 0) return 1;
  struct stat st;
  bool ok = fstat(fd, &st) == 0;
  if (ok && !S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode)) {
    ok = false;
    errno = EINVAL;
  }
  if (ok && iIMSubsOpenMode == IMSUBS_MODE_NEW) ok = emptied(fd);
  if (ok && s->iFileIO_Type == IMSUBS_IO_UNBUFFERED) {
    s->fd = fd;
    return 0;
  }
  const char* m = cCreateBufferedIOMode(iIMSubsOpenMode);
  if (ok && m[0] != '?') s->fp = fdopen(fd, m);
  if (!s->fp) {
    const int err = errno;
    close(fd);
    errno = err;
    return 1;
  }
  giveStdioBuffer(s->fp);
  return 0;
}

int iStreamFileClose(IMSUBS_STREAM* s) {
  if (!s) return 1;
  switch (s->iFileIO_Type) {
    case IMSUBS_IO_BUFFERED:
      if (s->fp) {
        // The FILE is gone whatever fclose reports; its buffer may go with it.
        const int rc = fclose(s->fp);
        const int err = errno;
        stdioBuffers().erase(s->fp);
        s->fp = nullptr;
        errno = err;
        return rc == 0 ? 0 : 2;
      }
      break;
    case IMSUBS_IO_COMPRESSED:
      vReport("iStreamFileClose: compressed IO not supported.");
      break;
    case IMSUBS_IO_NONE:
    case IMSUBS_IO_NONE2: return 0;
    default:
      if (s->fd > 0) {
        const int rc = close(s->fd);
        s->fd = 0;
        return rc == 0 ? 0 : 2;
      }
  }
  vReport("iStreamFileClose %d: an unopened file was requested to be closed.",
          s->iStreamNum);
  return 1;
}

int iStreamFileRead(IMSUBS_STREAM* s, void* vBuffer, int iBytesPerElement, int iNumElements) {
  if (!s || !vBuffer || !elementRequestOk(iBytesPerElement, iNumElements)) return 0;
  switch (s->iFileIO_Type) {
    case IMSUBS_IO_BUFFERED:
      if (!s->fp) return 0;
      return static_cast<int>(fread(vBuffer, static_cast<size_t>(iBytesPerElement),
                                    static_cast<size_t>(iNumElements), s->fp));
    case IMSUBS_IO_COMPRESSED:
      vReport("iStreamFileRead: compressed IO not supported.");
      return 0;
    case IMSUBS_IO_NONE:
    case IMSUBS_IO_NONE2: return 0;
    default: {
      if (s->fd <= 0) return 0;  // 0 means "no descriptor", never standard input
      const size_t total = static_cast<size_t>(iBytesPerElement) * static_cast<size_t>(iNumElements);
      char* buf = static_cast<char*>(vBuffer);
      int calls;
      const size_t done = retryLoop(
          total, [&](size_t off, size_t left) { return read(s->fd, buf + off, left); }, &calls);
      const int elements = static_cast<int>(done / static_cast<size_t>(iBytesPerElement));
      if (calls >= kMaxRetryCalls)
        vReport("iStreamFileRead: too many retries (%d), only %d elements read...", calls,
                elements);
      return elements;
    }
  }
}

int iStreamFileWrite(IMSUBS_STREAM* s, int iBytesPerElement, int iNumElements, void* vBuffer) {
  if (!s || !vBuffer || !elementRequestOk(iBytesPerElement, iNumElements)) return 0;
  switch (s->iFileIO_Type) {
    case IMSUBS_IO_BUFFERED:
      if (!s->fp) return 0;
      return static_cast<int>(fwrite(vBuffer, static_cast<size_t>(iBytesPerElement),
                                     static_cast<size_t>(iNumElements), s->fp));
    case IMSUBS_IO_COMPRESSED:
      vReport("iStreamFileWrite: compressed IO is unsupported.");
      return 0;
    case IMSUBS_IO_NONE:
    case IMSUBS_IO_NONE2: return 0;
    default: {
      if (s->fd <= 0) return 0;
      const size_t total = static_cast<size_t>(iBytesPerElement) * static_cast<size_t>(iNumElements);
      const char* buf = static_cast<const char*>(vBuffer);
      int calls;
      const size_t done = retryLoop(
          total, [&](size_t off, size_t left) { return write(s->fd, buf + off, left); }, &calls);
      const int elements = static_cast<int>(done / static_cast<size_t>(iBytesPerElement));
      if (calls >= kMaxRetryCalls)
        vReport("iStreamFileWrite: too many retries (%d), only %d elements written...",
                calls, elements);
      return elements;
    }
  }
}

int iStreamFileSeek(IMSUBS_STREAM* s, double dOffset, int iIMSubsLoc) {
  if (!s) return 1;
  int64_t off = 0;
  if (!roundOffset(dOffset, &off)) return 1;
  const int whence = iIMSubsLoc == 0 ? SEEK_SET : SEEK_CUR;
  switch (s->iFileIO_Type) {
    case IMSUBS_IO_BUFFERED:
      if (!s->fp) return 1;
      return fseeko64(s->fp, off, whence) < 0 ? 1 : 0;
    case IMSUBS_IO_COMPRESSED:
      vReport("iStreamFileSeek: compressed IO not supported.");
      return 1;
    case IMSUBS_IO_NONE:
    case IMSUBS_IO_NONE2: return 1;
    default:
      if (s->fd <= 0) return 1;
      return lseek64(s->fd, off, whence) < 0 ? 1 : 0;
  }
}

double dStreamFileTell(IMSUBS_STREAM* s) {
  if (!s) return -1;
  switch (s->iFileIO_Type) {
    case IMSUBS_IO_BUFFERED:
      if (!s->fp) return -1;
      return static_cast<double>(ftello64(s->fp));
    case IMSUBS_IO_COMPRESSED:
      vReport("dStreamFileTell: compressed IO not supported.");
      return -1;
    case IMSUBS_IO_NONE:
    case IMSUBS_IO_NONE2: return -1;
    default:
      if (s->fd <= 0) return -1;
      return static_cast<double>(lseek64(s->fd, 0, SEEK_CUR));
  }
}

int iStreamFileEOF(IMSUBS_STREAM* s) {
  if (!s) return 0;
  switch (s->iFileIO_Type) {
    case IMSUBS_IO_BUFFERED: return s->fp ? feof(s->fp) : 0;
    case IMSUBS_IO_COMPRESSED:
    case IMSUBS_IO_NONE:
    case IMSUBS_IO_NONE2: return 0;
    default:
      vReport("iStreamFileEOF() is unavailable with unbuffered file IO.");
      return 0;
  }
}

void vSwitchToRead(IMSUBS_STREAM* s) {
  if (s->iFileIO_Type == IMSUBS_IO_BUFFERED && s->iLastIO_Operation == IMSUBS_LASTIO_WRITE) {
    iStreamFileSeek(s, 0.0, 1);
  }
}

void vSwitchToWrite(IMSUBS_STREAM* s) {
  if (s->iFileIO_Type == IMSUBS_IO_BUFFERED && s->iLastIO_Operation == IMSUBS_LASTIO_READ) {
    iStreamFileSeek(s, 0.0, 1);
  }
}

int iStreamFileFlush(IMSUBS_STREAM* s) {
  if (s && s->iFileIO_Type == IMSUBS_IO_BUFFERED && s->fp) return fflush(s->fp);
  return 0;
}

int iStreamFileCommit(IMSUBS_STREAM* s) {
  if (!s || s->iFileIO_Type != IMSUBS_IO_BUFFERED || !s->fp) return 1;
  // Lines written since the last flush still sit in the FILE buffer: they go to the file first, and
  // a failure to put them there is the commit's failure.
  if (fflush(s->fp) != 0) return 2;
  const int fd = fileno(s->fp);
  if (fdatasync(fd) != 0) return 2;
  posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  return 0;
}

int iStreamFileSections(const IMSUBS_STREAM* s) {
  if (!s || s->iNumSecs <= 0) return 0;
  const int fd = streamDescriptor(s);
  if (s->iStreamType != IMSUBS_STREAM_FILE || fd < 0) return s->iNumSecs;
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || (flags & O_ACCMODE) != O_RDONLY) return s->iNumSecs;
  const int64_t length = lStreamFileLength(s);
  if (length < 0) return s->iNumSecs;
  const int64_t room = length - IMSUBS_HEADER_SIZE - s->iExtendedHdrSize;
  if (room <= 0) return 0;
  const int64_t n = room / lSectionBytesClaimed(s);
  return n < s->iNumSecs ? static_cast<int>(n) : s->iNumSecs;
}

}  // extern "C"
