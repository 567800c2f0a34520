// Stream table, opening and closing.
#include "im_stream.h"

#include <ctype.h>
#include <errno.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "im_convert.h"
#include "im_file.h"
#include "im_header.h"
#include "im_internal.h"
#include "im_section.h"
#include "im_status.h"
#include "shown_name.h"

namespace {

constexpr size_t kExtPrefix = 16;  // allocation size kept in front of every extended header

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

// A new record in the slot of stream iStream, with what every open starts from: a buffered file,
// pixels converted during transfers. Null (after a message) when memory runs out.
static IMSUBS_STREAM* newStreamRecord(int iStream, char* cName) {
  IMSUBS_STREAM* s = static_cast<IMSUBS_STREAM*>(calloc(1, sizeof(IMSUBS_STREAM)));
  if (!s) {
    vReport("IMOpen %d: memory allocation error.", iStream);
    return nullptr;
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
    return nullptr;
  }
  s->iStreamType = IMRtStreamTypeFromName(cName, &s->iWindowNum);
  s->iWinDisplayFlag = giWinDisplayFlag;
  return s;
}

// The open mode a stream attribute names (read in lower case up to its first blank), and the
// transfers its "_unbuffered" or "_buffered" suffix chooses. IM_ERR_INVALID_ATTRIB after a message
// for an attribute that names no mode.
static int openModeOf(int iStream, const char* cStreamAttrib, IMSUBS_STREAM* s, int* mode) {
  char attrib[36] = {};
  if (cStreamAttrib)
    for (int k = 0; k < 35 && cStreamAttrib[k] && cStreamAttrib[k] != ' '; ++k)
      attrib[k] = static_cast<char>(tolower(static_cast<unsigned char>(cStreamAttrib[k])));
  if (!strncmp(attrib, "new", 3) || !strncmp(attrib, "scratch", 7))
    *mode = IMSUBS_MODE_NEW;
  else if (!strncmp(attrib, "ro", 2))
    *mode = IMSUBS_MODE_RO;
  else if (!strncmp(attrib, "old", 3))
    *mode = IMSUBS_MODE_OLD;
  else if (!strncmp(attrib, "append", 6))
    *mode = IMSUBS_MODE_APPEND;
  else {
    vReport("IMOpen %d: %s is an invalid stream attribute.", iStream, attrib);
    return IM_ERR_INVALID_ATTRIB;
  }
  if (strstr(attrib, "_unbuffered")) s->iFileIO_Type = IMSUBS_IO_UNBUFFERED;
  if (strstr(attrib, "_buffered")) s->iFileIO_Type = IMSUBS_IO_BUFFERED;
  return 0;
}

// The directory of a new file must be there and open to reading and writing. A status after a
// message where it is not; a check that fails otherwise is left to the open.
static int checkDirectoryAccess(int iStream, const char* name) {
  // Directory part: before the last separator found above index 0.
  int last = -1;
  for (int k = static_cast<int>(strlen(name)) - 1; k > 0; --k)
    if (name[k] == '/' || name[k] == '\\') {
      last = k;
      break;
    }
  if (last <= 0) return 0;
  char* dir = strndup(name, static_cast<size_t>(last));
  int st = 0;
  if (dir && access(dir, R_OK | W_OK) != 0) {
    const int err = errno;
    if (err == EACCES) {
      vReport("IMOpen %d: unable to obtain read/write access to\n%s", iStream,
              numeric::shown_name(dir).c_str());
      st = IM_ERR_NO_RW_ACCESS;
    } else if (err == ENOENT) {
      vReport("IMOpen %d: unable to find directory:\n        %s", iStream,
              numeric::shown_name(dir).c_str());
      st = IM_ERR_DIR_NOT_FOUND;
    }
  }
  free(dir);
  return st;
}

// An existing file opened to be changed must be there and open to reading and writing. A status
// after a message where it is not; a check that fails otherwise is left to the open.
static int checkFileAccess(int iStream, const char* name) {
  if (access(name, R_OK | W_OK) == 0) return 0;
  const int err = errno;
  if (err == EACCES) {
    vReport("IMOpen %d: unable to obtain read/write access to\n%s", iStream,
            numeric::shown_name(name).c_str());
    return IM_ERR_NO_RW_ACCESS;
  }
  if (err == ENOENT) {
    vReport("IMOpen %d: unable to find file\n%s", iStream, numeric::shown_name(name).c_str());
    return IM_ERR_FILE_NOT_FOUND;
  }
  return 0;
}

// Opens the file of a stream (by its name, or where iFd >= 0 through that descriptor) and, unless
// it is new, reads its header. A status (after a message) where it cannot; the caller releases
// the stream.
static int openStreamFile(int iStream, IMSUBS_STREAM* s, int mode, int iFd) {
  int st = 0;
  if (iFd >= 0)
    st = 0;  // already open: what its name holds now does not matter
  else if (mode == IMSUBS_MODE_NEW)
    st = checkDirectoryAccess(iStream, s->cImageName);
  else if (mode == IMSUBS_MODE_OLD || mode == IMSUBS_MODE_APPEND)
    st = checkFileAccess(iStream, s->cImageName);
  if (st) return st;
  s->fp = nullptr;
  s->fd = 0;
  if ((iFd >= 0 ? iStreamFileAdopt(s, mode, iFd) : iStreamFileOpen(s, mode)) != 0) {
    if (s->iFileIO_Type != IMSUBS_IO_NONE2 && !s->fp && s->fd <= 0)
      vReport("IMOpen %d: unable to open file\n%s.", iStream,
              numeric::shown_name(s->cImageName).c_str());
    return IM_ERR_OPEN_FILE;
  }
  return mode != IMSUBS_MODE_NEW ? IMRdHdr2(iStream) : 0;
}

// A stream that has no header yet (a new file) gets the default one. A status after a message
// where it cannot; the stream stays open.
static int ensureHeader(int iStream, IMSUBS_STREAM* s, int mode) {
  if (s->cHeader) return 0;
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
  return 0;
}

// Reads the extended header that the header of an existing stream announces, into a buffer no
// longer than the file's bytes beyond its header (beyondHeader; -1: not known), and its fields.
// A header cut short keeps what the file has of it and sets *result to IM_ERR_READ_EXTHDR after a
// message; a status returned (after a message) ends the open with the stream left open.
static int readExtendedHeader(int iStream, IMSUBS_STREAM* s, int64_t beyondHeader,
                              const char* cStreamAttrib, int* result) {
  int bufferSize = s->iExtendedHdrSize;
  if (beyondHeader >= 0 && bufferSize > beyondHeader) bufferSize = static_cast<int>(beyondHeader);
  if (bufferSize > 0 && iAllocExtHeader(s, bufferSize) != 0) {
    vReport("IMOpen %d: extended header memory allocation error.", iStream);
    return IM_ERR_ALLOC;
  }
  s->cFieldHeader = cGetFieldSectionPtr(iStream);
  if (s->iStreamType != IMSUBS_STREAM_FILE) return 0;
  if (iStreamFileSeek(s, 1024.0, 0) != 0) {
    vReportPositioningError(iStream, "IMOpen");
    return IM_ERR_POSITION;
  }
  const int got = bufferSize > 0 ? iStreamFileRead(s, s->cExtHeader, 1, bufferSize) : 0;
  if (got < s->iExtendedHdrSize) {
    vReport("IMOpen %d: error reading extended header (%d,%d,%s,\"%s\").", iStream, got,
            s->iExtendedHdrSize, cStreamAttrib ? cStreamAttrib : "",
            numeric::shown_name(s->cImageName).c_str());
    vNoteOpenReason("the file holds %d of the extended header's %d bytes", got > 0 ? got : 0,
                    s->iExtendedHdrSize);
    *result = IM_ERR_READ_EXTHDR;
  }
  if (s->iByteSwapped == 1) vByteSwapExtHeaderWithin(s, got > 0 ? got : 0);
  int n = 0;
  iReadAllFields(iStream, &n);
  return 0;
}

// Notes the cause that refuses the open of stream iStream (IMRtOpenReason) and reports it with
// the file's name on the same line: "IMOpen <stream>: <cause>: <name>".
static void vRefuseOpen(int iStream, const char* cName, const char* cFormat, ...)
    __attribute__((format(printf, 3, 4)));
static void vRefuseOpen(int iStream, const char* cName, const char* cFormat, ...) {
  char why[512];
  va_list ap;
  va_start(ap, cFormat);
  vsnprintf(why, sizeof why, cFormat, ap);
  va_end(ap);
  vNoteOpenReason("%s", why);
  vReport("IMOpen %d: %s: %s", iStream, why, numeric::shown_name(cName).c_str());
}

// The sections the header of a read-only file claims, weighed against the file's bytes beyond its
// header (beyondHeader, known): IM_ERR_READ_COUNT after a message where they cannot all be there,
// else 0.
static int checkClaimedSections(int iStream, const IMSUBS_STREAM* s, int64_t beyondHeader) {
  // A header without sections still announces the size of its planes, which readers
  // allocate: a plane must fit in the file as well.
  const bool planes = s->iNumX > 0 && s->iNumY > 0;
  const int64_t sections = s->iNumSecs > 0 ? s->iNumSecs : (planes ? 1 : 0);
  const int64_t perSection = lSectionBytesClaimed(s);
  const int64_t room = beyondHeader - s->iExtendedHdrSize;
  if (sections > 0 && (room < 0 || sections > room / perSection)) {
    vRefuseOpen(iStream, s->cImageName,
                "the header claims %d sections of %d x %d pixels of %d bytes, but the file holds "
                "%lld bytes of pixel data",
                s->iNumSecs, s->iNumX, s->iNumY, s->iBytesPerPixel,
                static_cast<long long>(room > 0 ? room : 0));
    return IM_ERR_READ_COUNT;
  }
  // Every Z plane holds a section per wavelength, time point and position: counts whose
  // product exceeds the sections (which the file's length bounds) leave no plane at all, and a
  // reader that trusted them would make an output of sections the input does not have.
  const int64_t perPlane = imconv::count_product(s->iNumW, s->iNumT, s->iNumP);
  if (s->iNumSecs <= 0 || perPlane > s->iNumSecs) {
    vRefuseOpen(iStream, s->cImageName,
                "the header claims %d sections, fewer than one plane of %d wavelengths, %d time "
                "points and %d positions",
                s->iNumSecs, s->iNumW, s->iNumT, s->iNumP);
    return IM_ERR_READ_COUNT;
  }
  return 0;
}

// The section records a read-only file's header announces (its ints and floats per section, for
// every section) must lie within its extended header: a record beyond it would be read as zeros,
// and a copy of the file would carry zeros for the stage positions, exposure times and
// wavelengths it claims to keep. IM_ERR_EXTHDR_TOO_SMALL after a message naming both sizes, else 0.
static int checkSectionRecords(int iStream, const IMSUBS_STREAM* s) {
  const int64_t perSection = static_cast<int64_t>(s->iNumExtHdrInts > 0 ? s->iNumExtHdrInts : 0) +
                             (s->iNumExtHdrFloats > 0 ? s->iNumExtHdrFloats : 0);
  if (perSection == 0 || s->iNumSecs <= 0) return 0;
  // At most 4 * 2 * 32767 bytes a record (16-bit counts) times 2^31 sections: no overflow.
  const int64_t needed = 4 * perSection * s->iNumSecs;
  const int64_t held = s->iExtendedHdrSize > 0 ? s->iExtendedHdrSize : 0;
  if (needed <= held) return 0;
  vRefuseOpen(iStream, s->cImageName,
              "the section records of %d ints and %d floats for %d sections need %lld bytes, but "
              "the extended header holds %lld bytes",
              s->iNumExtHdrInts, s->iNumExtHdrFloats, s->iNumSecs, static_cast<long long>(needed),
              static_cast<long long>(held));
  return IM_ERR_EXTHDR_TOO_SMALL;
}

// IMOpen, and IMOpenFd where iFd >= 0.
static int openStream(const int iStream, char* cName, char* cStreamAttrib, int iFd) {
  if (giLibNeedsInit) vInitLibrary();
  vClearOpenReason();
  if (iStream < 1 || iStream > IMSUBS_MAX_STREAMS) {
    vReport("IMOpen %d: invalid stream number.", iStream);
    return IM_ERR_INVALID_STREAM;
  }
  if (gsStreams[iStream]) {
    vReport("[%d] IMOpen %d: stream (name %s) is already open. Continuing...", iGetPID(), iStream,
            numeric::shown_name(cName).c_str());
    // The old file's last pixels may reach it only now: a close that fails has lost them, and the
    // open says so instead of going on.
    const int closed = closeFileReported(gsStreams[iStream], iStream);
    releaseSlot(iStream);
    if (closed) return closed;
  }
  IMSUBS_STREAM* s = newStreamRecord(iStream, cName);
  if (!s) return IM_ERR_ALLOC;
  int mode = 0;
  int st = openModeOf(iStream, cStreamAttrib, s, &mode);
  if (st == 0 && s->iStreamType == IMSUBS_STREAM_FILE) st = openStreamFile(iStream, s, mode, iFd);
  if (st) {
    releaseSlot(iStream);
    return st;
  }
  st = ensureHeader(iStream, s, mode);
  if (st) return st;

  int result = 0;
  // What an existing file's header claims is weighed against the file's length before anything
  // is allocated from it: a damaged or hostile header must not cost more memory than the file
  // is long. The buffer of an extended header cut short holds what the file has of it.
  const bool existingFile = mode != IMSUBS_MODE_NEW && s->iStreamType == IMSUBS_STREAM_FILE;
  int64_t beyondHeader = -1;
  if (existingFile) {
    const int64_t length = lStreamFileLength(s);
    if (length >= 0) beyondHeader = length > IMSUBS_HEADER_SIZE ? length - IMSUBS_HEADER_SIZE : 0;
  }
  if (mode != IMSUBS_MODE_NEW && s->iExtendedHdrSize > 0) {
    st = readExtendedHeader(iStream, s, beyondHeader, cStreamAttrib, &result);
    if (st) return st;
  }
  // A read-only stream can never add what its file lacks; one that writes may be extending
  // the file to the size its header announces.
  if (mode == IMSUBS_MODE_RO && existingFile && result == 0 && beyondHeader >= 0)
    result = checkClaimedSections(iStream, s, beyondHeader);
  if (mode == IMSUBS_MODE_RO && existingFile && result == 0)
    result = checkSectionRecords(iStream, s);

  IMPosn(iStream, mode == IMSUBS_MODE_APPEND ? s->iNumSecs - 1 : 0, 0);
  s->iLastIO_Operation = IMSUBS_LASTIO_POSN;
  return result;
}

int IMOpen(const int iStream, char* cName, char* cStreamAttrib) {
  return openStream(iStream, cName, cStreamAttrib, -1);
}

int IMOpenFd(const int iStream, const int iFd, char* cName, char* cStreamAttrib) {
  if (iFd < 0) {
    vReport("IMOpenFd %d: %d is not an open file.", iStream, iFd);
    return IM_ERR_OPEN_FILE;
  }
  return openStream(iStream, cName, cStreamAttrib, iFd);
}

int IMOpen2(int* iStream, char* cName, char* cStreamAttrib) {
  if (giLibNeedsInit) vInitLibrary();
  vClearOpenReason();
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

// imopen_, and imopenfd_ where iFd is given.
static int fortranOpen(const int* iStream, char* cName, char* cStreamAttrib, int iStrLen1,
                       int iStrLen2, const int* iFd) {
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
  const int st = iFd ? IMOpenFd(stream, *iFd, name, attrib) : IMOpen(stream, name, attrib);
  free(name);
  return st;
}

int imopen_(const int* iStream, char* cName, char* cStreamAttrib, int iStrLen1, int iStrLen2) {
  return fortranOpen(iStream, cName, cStreamAttrib, iStrLen1, iStrLen2, nullptr);
}

int imopenfd_(const int* iStream, const int* iFd, char* cName, char* cStreamAttrib, int iStrLen1,
              int iStrLen2) {
  return fortranOpen(iStream, cName, cStreamAttrib, iStrLen1, iStrLen2, iFd);
}

int imclose_(const int* iStream) { return IMClose(*iStream); }
int imcheckstream_(const int* iStream, char* cFunction) { return IMCheckStream(*iStream, cFunction); }
int imalverbosemode_(const int* iVerboseMode) { return IMAlVerboseMode(*iVerboseMode); }

}  // extern "C"
