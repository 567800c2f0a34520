#pragma once
// Helpers shared between the library's concerns; not part of its public interface.
#include "im_exthdr.h"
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
/* Whole section records (ints and floats per section) that the buffer holds from its start,
 * within both the allocation and iExtendedHdrSize; 0 for records of no values. */
int iExtHeaderRecordsHeld(const IMSUBS_STREAM* sStream);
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
/* Adds the formatted text to the causes of the running open (IMRtOpenReason), after "; " when
 * there is one already; what does not fit the reason's room is cut. Prints nothing. */
void vNoteOpenReason(const char* cFormat, ...) __attribute__((format(printf, 1, 2)));
/* Forgets the causes of the previous open: the first thing every open does. */
void vClearOpenReason(void);
/* The record of an open stream, or null; prints nothing. */
IMSUBS_STREAM* sGetStream(int iStream);

/* Extended header sizes and the field section inside its buffer. */
/* Standard size: 4 * (ints + floats) * max(sections, 1) rounded up to a multiple of 1024, plus
 * 1024 per field block. Negative counts count as 0. -1 when the size does not fit an int. */
int iCalcStdExtendedHdrSize(int iNumSec, int iNumInts, int iNumFloats, int iNumFieldBlocks);
/* Offset F of the field section: 4 * (ints + floats) * NumSecs when 0 <= F <= ExtHdrSize - 6,
 * else 0. */
int iCalcOffsetToFieldSection(IMSUBS_STREAM* sStream);
/* Start of the stream's field section inside its buffer, or null when it has none. */
char* cGetFieldSectionPtr(int iStream);
/* The field section of a record and its length in bytes (both bounded by the
 * buffer actually allocated), or null when there is none. Prints nothing. */
char* cFieldSectionOf(IMSUBS_STREAM* sStream, int* iLength);
int iGetPID(void);

/* Header byte order and the transfer between raw header and record. */
int iByteSwapHeader(IMSUBS_STREAM* sStream);
int iByteSwapExtHeader(IMSUBS_STREAM* sStream);
int iTransferHeaderToStructure(IMSUBS_STREAM* sStream);
int iTransferStructureToHeader(IMSUBS_STREAM* sStream);
int iTransferStructureToWinHeader(IMSUBS_STREAM* sStream);
int iTransferWinPositionToStructure(IMSUBS_STREAM* sStream);
int iTransferStructureToWinPosition(IMSUBS_STREAM* sStream);

/* Section numbering under an image sequence, and whole-section transfers. */
void vGetSecNum(int* iSecNum, int iNA, int iNB, int iNC, int iND, int ia, int ib, int ic, int id);
void vGetSecCoords(int iSecNum, int iNA, int iNB, int iNC, int iND, int* ia, int* ib, int* ic,
                   int* id);
int iCheckSwapArray(IMSUBS_STREAM* sStream, char* vArray, int iNumElements);
/* Whole-section transfer for a caller whose buffer holds one float per pixel of every type. */
int iRdSecFloats(const int iStream, float* fArray);
int iWrSecFloats(const int iStream, const float* fArray);

/* Library set-up on first use, and the report of a failed positioning. */
void vInitLibrary(void);
void vReportPositioningError(int iStream, const char* cFunc);

/* Process-wide state. */
extern IMSUBS_STREAM* gsStreams[IMSUBS_MAX_STREAMS + 1];
extern int giLibNeedsInit;
extern int giVerboseMode;
extern int giWinDisplayFlag;
/* Scratch header shared by every decode and encode. */
extern char gcHeader[IMSUBS_HEADER_SIZE];
/* Conversion buffer of section writes, seen as bytes and as 16/32-bit integers. */
extern char gcIOBuff[IMSUBS_IO_BUFF_SIZE];
extern short* const gnIOBuff;
extern unsigned short* const gwIOBuff;
extern int* const giIOBuff;

/* The field machinery behind the named-field calls (header writer, open, header transfer). */
int iFindFieldHdrEnd(char* cFieldHeader, int iFieldSizeMax);
int iRecalcMaxFieldSpace(IMSUBS_STREAM* sStream);
int iCalcFieldSize(IMSUBS_FIELD_INFO* sFieldInfo, int iFieldNum);
int iRecalcTotalCurrentFieldSize(IMSUBS_FIELD_INFO* sFieldInfo);
int iReadAllFields(const int iStream, int* iNumFields);
int iReplaceOrAddCharField(IMSUBS_STREAM* sStream, const char* cFieldName,
                           const char* cFieldContents, char cType, int iFieldSize);
/* Writes the field table into the stream's field section in table order while the entries and
 * the terminator fit, zeroing the rest of the field space. Returns 0, or 720 (after printing
 * the overrun report) when a field did not fit. Does nothing and returns 0 without fields. */
int iWriteFieldSection(IMSUBS_STREAM* sStream);
/* Writes a field table into a field section of iFieldSpace usable bytes: the entries in table
 * order while they and the terminator fit, the CR, then zeros up to the field space. Returns the
 * bytes written including the CR (0 without a section); *iNumWritten gets the entries written. */
int iSerialiseFieldTable(IMSUBS_FIELD_INFO* sFieldInfo, char* cSection, int iFieldSpace,
                         int* iNumWritten);
/* Parses a field section whose field space is iFieldSpace bytes into sOut, which is cleared
 * first and left empty on failure. Status 0 or one of 720-736. */
int iParseFieldSection(const char* cSection, int iFieldSpace, IMSUBS_FIELD_INFO* sOut);

#ifdef __cplusplus
}
#endif
