#pragma once
// The stream file layer every file access of the library goes through: buffered (FILE) or
// unbuffered (descriptor) I/O behind one set of calls.
#include <stdint.h>

#include "im_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Read and write return whole elements transferred; close and
 * commit return 0, 1 without a file, 2 when the system call failed (errno kept). */
int iStreamFileOpen(IMSUBS_STREAM* sStream, int iIMSubsOpenMode);
/* Gives the stream a duplicate of the open descriptor iFd instead of opening its name (a new file
 * is emptied if it holds anything); iFd stays the caller's. 0, or 1 with errno set. */
int iStreamFileAdopt(IMSUBS_STREAM* sStream, int iIMSubsOpenMode, int iFd);
int iStreamFileClose(IMSUBS_STREAM* sStream);
int iStreamFileRead(IMSUBS_STREAM* sStream, void* vBuffer, int iBytesPerElement, int iNumElements);
int iStreamFileWrite(IMSUBS_STREAM* sStream, int iBytesPerElement, int iNumElements, void* vBuffer);
int iStreamFileSeek(IMSUBS_STREAM* sStream, double dOffset, int iIMSubsLoc);
double dStreamFileTell(IMSUBS_STREAM* sStream);
int iStreamFileEOF(IMSUBS_STREAM* sStream);
int iStreamFileFlush(IMSUBS_STREAM* sStream);
int iStreamFileCommit(IMSUBS_STREAM* sStream);
/* Sections the stream's file can have: NumSecs for a stream that writes (its file may still
 * grow) or has no file; for a read-only file, the sections whose pixel data lie within it. */
int iStreamFileSections(const IMSUBS_STREAM* sStream);
/* Length of the file behind a stream in bytes; -1 when there is none or it cannot be told. */
int64_t lStreamFileLength(const IMSUBS_STREAM* sStream);
/* Bytes each section of the stream's header takes in its file, at least 1, for weighing the
 * sections a header claims against the file's length. */
int64_t lSectionBytesClaimed(const IMSUBS_STREAM* sStream);
/* The C library needs a positioning call between output and input on one FILE: these make it
 * where the direction of a buffered stream changes. */
void vSwitchToRead(IMSUBS_STREAM* sStream);
void vSwitchToWrite(IMSUBS_STREAM* sStream);
const char* cCreateBufferedIOMode(int iIMSubsOpenMode);
int iCreateUnbufferedIOModeArgs(int iIMSubsOpenMode, int* iFlags, int* iOpenMode);

#ifdef __cplusplus
}
#endif
