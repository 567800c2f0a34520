#pragma once
// Helpers shared between the library's concerns; not part of its public interface.
#include "im_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Releases every name, content and array of a field table and zeroes it (null-safe). */
void vFreeFieldInfo(IMSUBS_FIELD_INFO* sFieldInfo);
/* The one allocator of extended header buffers: releases the old buffer, allocates iSize
 * zero-filled bytes (none for iSize <= 0), sets cExtHeader, iExtHeader, fExtHeader and clears
 * cFieldHeader. It does not touch iExtendedHdrSize. Returns 0, or 902 when allocation fails
 * (the stream then has no buffer). The buffer must be released with vFreeExtHeader (or a later
 * iAllocExtHeader), never with free(): the allocation size is kept in front of it. */
int iAllocExtHeader(IMSUBS_STREAM* sStream, int iSize);
/* Bytes actually allocated behind cExtHeader; 0 without a buffer. Bounds every access to the
 * buffer, whatever iExtendedHdrSize claims. */
int iExtHeaderCapacity(const IMSUBS_STREAM* sStream);
/* Releases the extended header buffer of a stream and clears its four pointers. */
void vFreeExtHeader(IMSUBS_STREAM* sStream);
/* Bytes per pixel of a pixel type without a stream and without a message: 0, 905 (type 3,
 * 4 bytes) or 503 (unknown type, 2 bytes). */
int iBytesPerPixelOfType(int iPixDataType, int* iNumBytes);
/* Writes into a file of the other byte order are refused with 906 (the library never mixes
 * byte orders in one file); prints "<cFunction> <stream>: ..." and returns 906, else 0. */
int iRefuseSwappedWrite(IMSUBS_STREAM* sStream, const char* cFunction);
/* iByteSwapExtHeader limited to the first iLimitBytes of the buffer (a short read at open
 * leaves nothing behind them to convert). */
void vByteSwapExtHeaderWithin(IMSUBS_STREAM* sStream, int iLimitBytes);
/* Sets the pixel sizes from the cell sizes and the sampling, the one rule relating them. */
void vPixSizesFromCell(IMSUBS_STREAM* sStream);
/* The library's one message reporter: prints the formatted text and a line feed on stderr. */
void vReport(const char* cFormat, ...) __attribute__((format(printf, 1, 2)));
/* The C library needs a positioning call between output and input on one FILE: these make it
 * where the direction of a buffered stream changes. */
void vSwitchToRead(IMSUBS_STREAM* sStream);
void vSwitchToWrite(IMSUBS_STREAM* sStream);
/* The record of an open stream, or null; prints nothing. */
IMSUBS_STREAM* sGetStream(int iStream);

/* Extended header and named fields: the header and stream code calls these. */
int iGetPID(void);
int IMCrExHdr(const int iStream, int iExHdrType, int iNumFieldBlocks);
int IMAlExHdrInfo(const int iStream, int iExtHdrType, int iExtHdrSize, int iNumInts,
                  int iNumFloats);
char* cGetFieldSectionPtr(int iStream);
int iCalcOffsetToFieldSection(IMSUBS_STREAM* sStream);
int iReadAllFields(const int iStream, int* iNumFields);
int iRecalcMaxFieldSpace(IMSUBS_STREAM* sStream);
int iCalcFieldSize(IMSUBS_FIELD_INFO* sFieldInfo, int iFieldNum);
int iRecalcTotalCurrentFieldSize(IMSUBS_FIELD_INFO* sFieldInfo);

#ifdef __cplusplus
}
#endif
