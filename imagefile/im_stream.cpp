// Stream table, opening and closing, and the stream file layer.
#include "im_stream.h"

#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <memory>

#include "im_convert.h"
#include "im_file.h"
#include "im_header.h"
#include "im_internal.h"
#include "im_section.h"
#include "im_status.h"

namespace {

constexpr size_t kStdioBufferSize = 2097160;  // 0x200008: whole sections in few system calls
constexpr int kMaxRetryCalls = 11;
constexpr size_t kExtPrefix = 16;  // allocation size kept in front of every extended header

// glibc ignores the size given to setvbuf without a buffer, so each FILE gets its own, released
// when the file is closed. The table is never destroyed: a FILE left open at exit is flushed by
// the C library after static destructors have run, and its buffer must still be there.
std::map<FILE*, std::unique_ptr<char[]>>& stdioBuffers() {
  static auto* buffers = new std::map<FILE*, std::unique_ptr<char[]>>;
  return *buffers;
}

// Releases everything a record owns except the record itself.
void releaseRecordContents(IMSUBS_STREAM* s) {
  if (s->fp || s->fd > 0) iStreamFileClose(s);
  free(s->cImageName);
  s->cImageName = nullptr;
  free(s->cHeader);
  s->cHeader = nullptr;
  vFreeExtHeader(s);
  vFreeFieldInfo(&s->sFieldInfo);
}

void releaseSlot(int iStream) {
  IMSUBS_STREAM* s = gsStreams[iStream];
  if (!s) return;
  releaseRecordContents(s);
  free(s);
  gsStreams[iStream] = nullptr;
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

// Length of the file behind a stream in bytes; -1 when there is none or it cannot be told.
// Devices report their length only through a seek to their end, which is undone at once.
int64_t fileLength(const IMSUBS_STREAM* s) {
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
int64_t sectionBytesClaimed(const IMSUBS_STREAM* s) {
  if (s->iNumX <= 0 || s->iNumY <= 0 || s->iBytesPerPixel <= 0) return 1;
  const __int128 n = static_cast<__int128>(s->iNumX) * s->iNumY * s->iBytesPerPixel;
  return n > INT64_MAX ? INT64_MAX : static_cast<int64_t>(n);
}

// A new file opened for writing and reading, emptied only when it holds something: truncating a
// file that is already empty (such as one just made under a temporary name) makes some file
// systems push all the data written afterwards to the disk when the file is closed, which then
// waits for it.
FILE* openEmptied(const char* name) {
  const int fd = open64(name, O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  struct stat st;
  FILE* f = nullptr;
  if (fstat(fd, &st) == 0 && (st.st_size == 0 || ftruncate(fd, 0) == 0)) f = fdopen(fd, "wb+");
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

/* ---- record helpers ---------------------------------------------------------------------- */

IMSUBS_STREAM* sGetStream(int iStream) {
  if (iStream < 1 || iStream > IMSUBS_MAX_STREAMS) return nullptr;
  IMSUBS_STREAM* s = gsStreams[iStream];
  return (s && s->iStreamNum == iStream) ? s : nullptr;
}

int iAllocExtHeader(IMSUBS_STREAM* sStream, int iSize) {
  if (!sStream) return 1;
  vFreeExtHeader(sStream);
  if (iSize <= 0) return 0;
  char* base = static_cast<char*>(calloc(1, kExtPrefix + static_cast<size_t>(iSize)));
  if (!base) return IM_ERR_ALLOC;
  int64_t sz = iSize;
  memcpy(base, &sz, sizeof sz);
  sStream->cExtHeader = base + kExtPrefix;
  sStream->iExtHeader = reinterpret_cast<int*>(sStream->cExtHeader);
  sStream->fExtHeader = reinterpret_cast<float*>(sStream->cExtHeader);
  return 0;
}

int iExtHeaderCapacity(const IMSUBS_STREAM* sStream) {
  if (!sStream || !sStream->cExtHeader) return 0;
  int64_t sz;
  memcpy(&sz, sStream->cExtHeader - kExtPrefix, sizeof sz);
  return static_cast<int>(sz);
}

void vFreeExtHeader(IMSUBS_STREAM* sStream) {
  if (!sStream) return;
  if (sStream->cExtHeader) free(sStream->cExtHeader - kExtPrefix);
  sStream->cExtHeader = nullptr;
  sStream->iExtHeader = nullptr;
  sStream->fExtHeader = nullptr;
  sStream->cFieldHeader = nullptr;
}

void vFreeFieldInfo(IMSUBS_FIELD_INFO* f) {
  if (!f) return;
  for (int k = 0; k < f->iNumFields; ++k) {
    if (f->cNames) free(f->cNames[k]);
    if (f->cContents) free(f->cContents[k]);
  }
  free(f->cNames);
  free(f->cContents);
  free(f->cTypes);
  free(f->iFieldSizes);
  memset(f, 0, sizeof *f);
}

/* ---- library and stream table ------------------------------------------------------------ */

int IMAlVerboseMode(int) {
  printf("IMAlVerboseMode: verbose mode is always on.\n");
  fflush(stdout);
  return 0;
}

void vInitLibrary(void) {
  if (getenv("IMSUBS_VERBOSE")) IMAlVerboseMode(1);
  for (int i = 0; i <= IMSUBS_MAX_STREAMS; ++i) gsStreams[i] = nullptr;
  giLibNeedsInit = 0;
}

int IMCheckStream(const int iStream, const char* cFunction) {
  const char* fn = cFunction ? cFunction : "";
  if (iStream < 1 || iStream > IMSUBS_MAX_STREAMS) {
    vReport("%s %d: invalid stream number.", fn, iStream);
    return IM_ERR_INVALID_STREAM;
  }
  if (!gsStreams[iStream] || gsStreams[iStream]->iStreamNum != iStream) {
    vReport("%s %d: internal stream numbering error.", fn, iStream);
    return IM_ERR_STREAM_NUMBERING;
  }
  return 0;
}

int IMRtStreamTypeFromName(char* cName, int* iWinNum) {
  if (!cName || !cName[0]) {
    vReport("IMRtStreamTypeFromName: invalid stream name.");
    return IMSUBS_STREAM_NOFILE;
  }
  if (strlen(cName) <= 4 && cName[0] != '0' && iWinNum) *iWinNum = 0;
  return IMSUBS_STREAM_FILE;
}

// Closes the file of a stream, if it has one: IM_ERR_CLOSE_FILE after a message when the close
// fails (the buffered data that had yet to reach the file are lost), else 0.
static int closeFileReported(IMSUBS_STREAM* s, int iStream) {
  if (!(s->fp || s->fd > 0) || iStreamFileClose(s) != 2) return 0;
  const int err = errno;
  vReport("IMClose %d: error closing file.", iStream);
  vReport("        %s", strerror(err));
  return IM_ERR_CLOSE_FILE;
}

int IMOpen(const int iStream, char* cName, char* cStreamAttrib) {
  if (giLibNeedsInit) vInitLibrary();
  if (iStream < 1 || iStream > IMSUBS_MAX_STREAMS) {
    vReport("IMOpen %d: invalid stream number.", iStream);
    return IM_ERR_INVALID_STREAM;
  }
  if (gsStreams[iStream]) {
    vReport("[%d] IMOpen %d: stream (name %s) is already open. Continuing...",
            iGetPID(), iStream, cName ? cName : "");
    // The old file's last pixels may reach it only now: a close that fails has lost them, and the
    // open says so instead of going on.
    const int closed = closeFileReported(gsStreams[iStream], iStream);
    releaseSlot(iStream);
    if (closed) return closed;
  }
  IMSUBS_STREAM* s = static_cast<IMSUBS_STREAM*>(calloc(1, sizeof(IMSUBS_STREAM)));
  if (!s) {
    vReport("IMOpen %d: memory allocation error.", iStream);
    return IM_ERR_ALLOC;
  }
  gsStreams[iStream] = s;
  s->iStreamNum = iStream;
  s->iConvertDuringIO = 1;
  s->iFileIO_Type = IMSUBS_IO_BUFFERED;
  s->iCopyImagesFlag = 0;
  s->cImageName = strdup(cName ? cName : "");
  if (!s->cImageName) {
    releaseSlot(iStream);
    vReport("IMOpen %d: memory allocation error.", iStream);
    return IM_ERR_ALLOC;
  }
  s->iStreamType = IMRtStreamTypeFromName(cName, &s->iWindowNum);
  s->iWinDisplayFlag = giWinDisplayFlag;

  char attrib[36] = {};
  if (cStreamAttrib)
    for (int k = 0; k < 35 && cStreamAttrib[k] && cStreamAttrib[k] != ' '; ++k)
      attrib[k] = static_cast<char>(tolower(static_cast<unsigned char>(cStreamAttrib[k])));
  int mode;
  if (!strncmp(attrib, "new", 3) || !strncmp(attrib, "scratch", 7))
    mode = IMSUBS_MODE_NEW;
  else if (!strncmp(attrib, "ro", 2))
    mode = IMSUBS_MODE_RO;
  else if (!strncmp(attrib, "old", 3))
    mode = IMSUBS_MODE_OLD;
  else if (!strncmp(attrib, "append", 6))
    mode = IMSUBS_MODE_APPEND;
  else {
    vReport("IMOpen %d: %s is an invalid stream attribute.", iStream, attrib);
    releaseSlot(iStream);
    return IM_ERR_INVALID_ATTRIB;
  }
  if (strstr(attrib, "_unbuffered")) s->iFileIO_Type = IMSUBS_IO_UNBUFFERED;
  if (strstr(attrib, "_buffered")) s->iFileIO_Type = IMSUBS_IO_BUFFERED;

  if (s->iStreamType == IMSUBS_STREAM_FILE) {
    if (mode == IMSUBS_MODE_NEW) {
      // Directory part: before the last separator found above index 0.
      const char* name = s->cImageName;
      int last = -1;
      for (int k = static_cast<int>(strlen(name)) - 1; k > 0; --k)
        if (name[k] == '/' || name[k] == '\\') {
          last = k;
          break;
        }
      if (last > 0) {
        char* dir = strndup(name, static_cast<size_t>(last));
        if (dir && access(dir, R_OK | W_OK) != 0) {
          const int err = errno;
          if (err == EACCES || err == ENOENT) {
            if (err == EACCES)
              vReport("IMOpen %d: unable to obtain read/write access to\n%s", iStream, dir);
            else
              vReport("IMOpen %d: unable to find directory:\n        %s", iStream, dir);
            free(dir);
            releaseSlot(iStream);
            return err == EACCES ? IM_ERR_NO_RW_ACCESS : IM_ERR_DIR_NOT_FOUND;
          }
        }
        free(dir);
      }
    } else if (mode == IMSUBS_MODE_OLD || mode == IMSUBS_MODE_APPEND) {
      if (access(s->cImageName, R_OK | W_OK) != 0) {
        const int err = errno;
        if (err == EACCES) {
          vReport("IMOpen %d: unable to obtain read/write access to\n%s", iStream,
                  s->cImageName);
          releaseSlot(iStream);
          return IM_ERR_NO_RW_ACCESS;
        }
        if (err == ENOENT) {
          vReport("IMOpen %d: unable to find file\n%s", iStream, s->cImageName);
          releaseSlot(iStream);
          return IM_ERR_FILE_NOT_FOUND;
        }
      }
    }
    s->fp = nullptr;
    s->fd = 0;
    if (iStreamFileOpen(s, mode) != 0) {
      if (s->iFileIO_Type != IMSUBS_IO_NONE2 && !s->fp && s->fd <= 0)
        vReport("IMOpen %d: unable to open file\n%s.", iStream, s->cImageName);
      releaseSlot(iStream);
      return IM_ERR_OPEN_FILE;
    }
    if (mode != IMSUBS_MODE_NEW) {
      const int st = IMRdHdr2(iStream);
      if (st) {
        releaseSlot(iStream);
        return st;
      }
    }
  }

  if (!s->cHeader) {
    if (s->iStreamType != IMSUBS_STREAM_FILE && mode != IMSUBS_MODE_NEW) {
      vReport("IMOpen %d: critical SW error. Header is NULL.", iStream);
      return IM_ERR_NEW_HEADER;
    }
    s->cHeader = static_cast<char*>(calloc(1, IMSUBS_HEADER_SIZE));
    if (!s->cHeader) {
      vReport("IMOpen %d: memory allocation error.", iStream);
      return IM_ERR_ALLOC;
    }
    IMCrHdr3(iStream, 1, 1, 1, 1, 1, 1, 2, 6);
  }

  int result = 0;
  // What an existing file's header claims is weighed against the file's length before anything
  // is allocated from it: a damaged or hostile header must not cost more memory than the file
  // is long. The buffer of an extended header cut short holds what the file has of it.
  const bool existingFile = mode != IMSUBS_MODE_NEW && s->iStreamType == IMSUBS_STREAM_FILE;
  int64_t beyondHeader = -1;
  if (existingFile) {
    const int64_t length = fileLength(s);
    if (length >= 0) beyondHeader = length > IMSUBS_HEADER_SIZE ? length - IMSUBS_HEADER_SIZE : 0;
  }
  if (mode != IMSUBS_MODE_NEW && s->iExtendedHdrSize > 0) {
    int bufferSize = s->iExtendedHdrSize;
    if (beyondHeader >= 0 && bufferSize > beyondHeader) bufferSize = static_cast<int>(beyondHeader);
    if (bufferSize > 0 && iAllocExtHeader(s, bufferSize) != 0) {
      vReport("IMOpen %d: extended header memory allocation error.", iStream);
      return IM_ERR_ALLOC;
    }
    s->cFieldHeader = cGetFieldSectionPtr(iStream);
    if (s->iStreamType == IMSUBS_STREAM_FILE) {
      if (iStreamFileSeek(s, 1024.0, 0) != 0) {
        vReportPositioningError(iStream, "IMOpen");
        return IM_ERR_POSITION;
      }
      const int got = bufferSize > 0 ? iStreamFileRead(s, s->cExtHeader, 1, bufferSize) : 0;
      if (got < s->iExtendedHdrSize) {
        vReport("IMOpen %d: error reading extended header (%d,%d,%s,\"%s\").", iStream,
                got, s->iExtendedHdrSize, cStreamAttrib ? cStreamAttrib : "", s->cImageName);
        result = IM_ERR_READ_EXTHDR;
      }
      if (s->iByteSwapped == 1) vByteSwapExtHeaderWithin(s, got > 0 ? got : 0);
      int n = 0;
      iReadAllFields(iStream, &n);
    }
  }
  // A read-only stream can never add what its file lacks; one that writes may be extending
  // the file to the size its header announces.
  if (mode == IMSUBS_MODE_RO && existingFile && result == 0 && beyondHeader >= 0) {
    // A header without sections still announces the size of its planes, which readers
    // allocate: a plane must fit in the file as well.
    const bool planes = s->iNumX > 0 && s->iNumY > 0;
    const int64_t sections = s->iNumSecs > 0 ? s->iNumSecs : (planes ? 1 : 0);
    const int64_t perSection = sectionBytesClaimed(s);
    const int64_t room = beyondHeader - s->iExtendedHdrSize;
    if (sections > 0 && (room < 0 || sections > room / perSection)) {
      vReport("IMOpen %d: the header claims %d sections of %d x %d pixels of %d bytes, but the "
              "file holds %lld bytes of pixel data\n%s.",
              iStream, s->iNumSecs, s->iNumX, s->iNumY, s->iBytesPerPixel,
              static_cast<long long>(room > 0 ? room : 0), s->cImageName);
      result = IM_ERR_READ_COUNT;
    }
    // Every Z plane holds a section per wavelength, time point and position: counts whose
    // product exceeds the sections (which the file's length bounds) leave no plane at all, and a
    // reader that trusted them would make an output of sections the input does not have.
    const int64_t perPlane = imconv::count_product(s->iNumW, s->iNumT, s->iNumP);
    if (result == 0 && (s->iNumSecs <= 0 || perPlane > s->iNumSecs)) {
      vReport("IMOpen %d: the header claims %d sections, fewer than one plane of %d wavelengths, "
              "%d time points and %d positions\n%s.",
              iStream, s->iNumSecs, s->iNumW, s->iNumT, s->iNumP, s->cImageName);
      result = IM_ERR_READ_COUNT;
    }
  }

  IMPosn(iStream, mode == IMSUBS_MODE_APPEND ? s->iNumSecs - 1 : 0, 0);
  s->iLastIO_Operation = IMSUBS_LASTIO_POSN;
  return result;
}

int IMOpen2(int* iStream, char* cName, char* cStreamAttrib) {
  if (giLibNeedsInit) vInitLibrary();
  for (int k = IMSUBS_MAX_STREAMS; k >= 1; --k)
    if (!gsStreams[k]) {
      if (iStream) *iStream = k;
      return IMOpen(k, cName, cStreamAttrib);
    }
  if (iStream) *iStream = 0;
  vReport("IMOpen2: no available streams. Max allowed is %d.", IMSUBS_MAX_STREAMS);
  return IM_ERR_NO_STREAMS;
}

int IMClose(const int iStream) {
  int st = IMCheckStream(iStream, "IMClose");
  if (st) return st;
  IMSUBS_STREAM* s = gsStreams[iStream];
  if (s->iStreamType != IMSUBS_STREAM_FILE) s->iStreamNum = 0;
  // A buffered stream's last pixels reach the file only when it is closed: a close that fails
  // has lost them, and the caller must hear of it.
  st = closeFileReported(s, iStream);
  // Buffers of a stream without a file are released too: they are the record's alone.
  releaseSlot(iStream);
  return st;
}

int IMCheckFile(char* cFileName) {
  if (!cFileName) return IM_ERR_OPEN_FILE;
  FILE* f = fopen(cFileName, "rb");
  if (!f) {
    if (access(cFileName, R_OK) != 0) {
      if (errno == ENOENT) return IM_ERR_FILE_NOT_FOUND;
      if (errno == EACCES) return IM_ERR_NO_READ_ACCESS;
    }
    return IM_ERR_OPEN_FILE;
  }
  int result = IM_ERR_UNRECOGNIZED_ID;
  unsigned char b[2];
  if (fseek(f, 96, SEEK_SET) == 0 && fread(b, 1, 2, f) == 2) {
    uint16_t id;
    memcpy(&id, b, 2);
    if (id == 49312 || id == 41152) result = 0;
  }
  fclose(f);
  return result;
}

int IMFileSync(const int iStream) {
  int st = IMCheckStream(iStream, "IMFileSync");
  if (st) return st;
  st = iStreamFileCommit(gsStreams[iStream]);
  if (st == 2) {
    const int err = errno;
    vReport("IMFileSync %d: the file could not be synchronised to the disk.", iStream);
    vReport("        %s", strerror(err));
    return IM_ERR_WRITE_COUNT;
  }
  return st;
}

/* ---- Fortran twins ----------------------------------------------------------------------- */

int imopen_(const int* iStream, char* cName, char* cStreamAttrib, int iStrLen1, int iStrLen2) {
  const int stream = *iStream;
  char* name = static_cast<char*>(calloc(1, 2048));
  if (!name) {
    vReport("IMOpen_ %d: unable to allocate memory.", stream);
    return IM_ERR_ALLOC;
  }
  if (giVerboseMode > 1) printf("IMOpen_ %d: string lengths = %d, %d\n", stream, iStrLen1, iStrLen2);
  if (iStrLen1 > 2040 || iStrLen2 > 34) {
    vReport("IMOpen_ %d: file name is too long.", stream);
    free(name);
    return IM_ERR_NAME_TOO_LONG;
  }
  // Fortran strings end at their hidden length, not at a NUL: never read beyond it.
  for (int k = 0; k < iStrLen1 && cName && cName[k]; ++k) name[k] = cName[k];
  char attrib[36] = {};
  for (int k = 0; k < iStrLen2 && k < 35 && cStreamAttrib && cStreamAttrib[k] &&
                  cStreamAttrib[k] != ' ';
       ++k)
    attrib[k] = cStreamAttrib[k];
  if (giVerboseMode > 1) {
    printf("> name: %s.\n> attrib: %s.\n", name, attrib);
    fflush(stdout);
  }
  const int st = IMOpen(stream, name, attrib);
  free(name);
  return st;
}

int imclose_(const int* iStream) { return IMClose(*iStream); }
int imcheckstream_(const int* iStream, char* cFunction) { return IMCheckStream(*iStream, cFunction); }
int imalverbosemode_(const int* iVerboseMode) { return IMAlVerboseMode(*iVerboseMode); }

/* ---- stream file layer ------------------------------------------------------------------- */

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
      std::unique_ptr<char[]> buf(new (std::nothrow) char[kStdioBufferSize]);
      if (buf && setvbuf(s->fp, buf.get(), _IOFBF, kStdioBufferSize) == 0)
        stdioBuffers()[s->fp] = std::move(buf);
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
  const int64_t length = fileLength(s);
  if (length < 0) return s->iNumSecs;
  const int64_t room = length - IMSUBS_HEADER_SIZE - s->iExtendedHdrSize;
  if (room <= 0) return 0;
  const int64_t n = room / sectionBytesClaimed(s);
  return n < s->iNumSecs ? static_cast<int>(n) : s->iNumSecs;
}

}  // extern "C"
