/*
 * Declares, with C linkage, the byte-order swap helpers and the header routines for image streams
 * named by integer number, so that C, C++ and Fortran callers bind to the same symbols. The header
 * routines come in groups: read, write, fetch into a caller's buffer, replace from one, create,
 * and copy between a source and a destination stream.
 */
#pragma once
// The 1024-byte header: byte order, codec, read/write/create/transfer on streams.

#ifdef __cplusplus
extern "C" {
#endif

// The three swappers differ only in element width (2, 4 or 8 bytes), and iNtimes is the count
// passed with the buffer.
void UtilsSwap2Byte(char* cBufPtr, int iNtimes);
void UtilsSwap4Byte(char* cBufPtr, int iNtimes);
void UtilsSwap8Byte(char* cBufPtr, int iNtimes);
void UtilsSwapHeader(char* cTheHeader);

// IMRdHdr2 takes only the stream; IMRdHdr also hands back sizes, sampling, pixel type and min, max
// and mean through its pointer arguments.
int IMRdHdr2(const int iStream);
int IMRdHdr(const int iStream, int* iNumColRowSec, int* iXYZSampling, int* iPixDataType2,
            float* fMin, float* fMax, float* fMean);
int IMWrHdr2(const int iStream, int iWriteExtHdrToo);
int IMWrHdr(const int iStream, char* cTitle, const int iTitleAction, const float fMinimum,
            const float fMaximum, const float fMean);
int IMRtHdr(const int iStream, char* cHeader);
int IMGetHdr(const int iStream, void* vHeader);
int IMAlHdr(const int iStream, char* cHeader);
int IMPutHdr(const int iStream, void* vHeader);
int IMTrHdr(const int iDestinationStream, const int iSourceStream);
int IMTrLab(const int iDestinationStream, const int iSourceStream);
int IMTrCel(const int iDestinationStream, const int iSourceStream);
// IMCrHdr3 takes one more dimension, iNP, than IMCrHdr2; both take the image sequence and pixel
// type last.
int IMCrHdr3(const int iStream, int iNX, int iNY, int iNZ, int iNW, int iNT, int iNP,
             int iImageSequence, int iPixDataType);
int IMCrHdr2(const int iStream, int iNX, int iNY, int iNZ, int iNW, int iNT, int iImageSequence,
             int iPixDataType);
int IMCrHdr(const int iStream, int* iNumColRowSec, int* iXYZSampling, int iPixDataType,
            char* cTitles, int iNumTitles);

/* Fortran-callable twins: every argument by pointer, hidden string lengths last. */
int irdhdr2_(const int* iStream);
int irdhdr_(const int* iStream, int* iNumColRowSec, int* iXYZSampling, int* iPixDataType2,
            float* fMin, float* fMax, float* fMean);
int iwrhdr2_(const int* iStream, const int* iWriteExtHdrToo);
// iwrhdr_ and iwrhdrc_ share one signature, with iTitleLen as the hidden length of cTitle.
int iwrhdr_(const int* iStream, char* cTitle, const int* iTitleAction, const float* fMinimum,
            const float* fMaximum, const float* fMean, int iTitleLen);
int iwrhdrc_(const int* iStream, char* cTitle, const int* iTitleAction, const float* fMinimum,
             const float* fMaximum, const float* fMean, int iTitleLen);
int imgethdr_(const int* iStream, char* cHeader);
int imputhdr_(const int* iStream, char* cHeader);
int itrhdr_(const int* iDestinationStream, const int* iSourceStream);
int itrlab_(const int* iDestinationStream, const int* iSourceStream);
int itrcel_(const int* iDestinationStream, const int* iSourceStream);
int icrhdr_(const int* iStream, int* iNumColRowSec, int* iXYZSampling, const int* iPixDataType,
            char* cTitles, const int* iNumTitles);
int icrhdr2_(const int* iStream, const int* iNX, const int* iNY, const int* iNZ, const int* iNW,
             const int* iNT, const int* iImageSequence, const int* iPixDataType);

#ifdef __cplusplus
}
#endif
