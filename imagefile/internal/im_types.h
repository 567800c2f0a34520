#pragma once
// The records of the image file library (the stream record and its named fields) and their
// constants.
//
// The stream record is laid out member by member as the library has always kept it; other
// concerns (extended header, named fields, attribute accessors, the Zq layer) reach into it
// directly, so members are never reordered or renamed.

#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Highest stream number; slot 0 of the table is never used. */
#define IMSUBS_MAX_STREAMS 10000
/* Size of the fixed file header. */
#define IMSUBS_HEADER_SIZE 1024
/* File ID at offset 96 in the writer's byte order, and as it reads from the other order. */
#define IMSUBS_FILE_ID ((short)-16224)
#define IMSUBS_FILE_ID_SWAPPED ((short)-24384)
/* Record capacities: waves, display scale entries, title slots and their size. */
#define IMSUBS_MAX_WAVES 12
#define IMSUBS_NUM_DISPLAY_SCALE 48
#define IMSUBS_MAX_TITLES 10
#define IMSUBS_TITLE_LEN 80
/* Size of the conversion buffer that section writes stage through. */
#define IMSUBS_IO_BUFF_SIZE 131072

/* Open modes (iIMSubsOpenMode). */
#define IMSUBS_MODE_NEW 0
#define IMSUBS_MODE_OLD 2
#define IMSUBS_MODE_APPEND 3
#define IMSUBS_MODE_RO 4

/* I/O layers (iFileIO_Type). */
#define IMSUBS_IO_NONE 0
#define IMSUBS_IO_BUFFERED 1
#define IMSUBS_IO_UNBUFFERED 2
#define IMSUBS_IO_COMPRESSED 3
#define IMSUBS_IO_NONE2 4

/* Stream types (iStreamType). */
#define IMSUBS_STREAM_WINDOW 0
#define IMSUBS_STREAM_FILE 1
#define IMSUBS_STREAM_NOFILE 504

/* Last transfer (iLastIO_Operation). */
#define IMSUBS_LASTIO_READ 1
#define IMSUBS_LASTIO_WRITE 2
#define IMSUBS_LASTIO_POSN 3

/* Parsed named fields of a stream. All arrays, names and contents are malloc'ed and owned by
 * the record; vFreeFieldInfo releases them. */
typedef struct {
  int iCurrentSize;    /* sum of entry sizes + 1 for the terminator; 0 without fields */
  int iMaxTotalSpace;  /* field space as last computed */
  int iNumFields;      /* number of fields */
  char** cNames;       /* one malloc'ed NUL-terminated name per field */
  char** cContents;    /* one malloc'ed content per field: n bytes then a zero byte */
  char* cTypes;        /* one type letter per field: b, c, d, f, i */
  int* iFieldSizes;    /* byte count n of each field */
} IMSUBS_FIELD_INFO;

typedef struct {
  int iStreamNum;
  int iStreamType;
  int iWindowNum;
  int iCurrentWinXPos;
  int iCurrentWinYPos;
  int iCurrentWinZPos;
  int iCurrentWinWPos;
  int iCurrentWinTPos;
  int iCurrentWinPPos;
  int iCurrentWinSPos;
  int iFileIO_Type;
  FILE* fp;
  int fd;
  int iLastIO_Operation;
  char* cImageName;
  int iConvertDuringIO;
  int iWinDisplayFlag;
  int iCopyImagesFlag;
  int iByteSwapped;
  int iFloatFormat;

  /* decoded header */
  int iImageFileType;
  int iImageFileID;
  int iPixDataType;
  unsigned char cDataBitsPerPixel;
  int iBytesPerPixel;
  int iNumSecs;
  int iStartCol;
  int iStartRow;
  int iStartSec;
  int iNumX;
  int iNumY;
  int iNumZ;
  int iNumW;
  int iNumT;
  int iNumP;
  float fXSampling;
  float fYSampling;
  float fZSampling;
  int iImageSequence;
  int iDataType;
  int iLensID;
  int iAxisMap[3];
  float fPixSizeX;
  float fPixSizeY;
  float fPixSizeZ;
  float fTiltAngleX;
  float fTiltAngleY;
  float fTiltAngleZ;
  float fAxisAngleX;
  float fAxisAngleY;
  float fAxisAngleZ;
  float fOriginCoordX;
  float fOriginCoordY;
  float fOriginCoordZ;
  float fCellWidth;
  float fCellHeight;
  float fCellDepth;
  int iSpaceGroupNum;

  /* extended header: one allocation of iExtendedHdrSize bytes seen three ways */
  int iExtendedHdrSize;
  int iExtendedHdrType;
  int iNumExtHdrInts;
  int iNumExtHdrFloats;
  char* cExtHeader;
  int* iExtHeader;
  float* fExtHeader;
  char* cFieldHeader; /* start of the field section inside cExtHeader, not owned */
  IMSUBS_FIELD_INFO sFieldInfo;

  int iNumSubResolutionImages;
  float fReductionFactor;
  float fMins[IMSUBS_MAX_WAVES];
  float fMaxs[IMSUBS_MAX_WAVES];
  float fMeans[IMSUBS_MAX_WAVES];
  float fWavelengths[IMSUBS_MAX_WAVES];
  float fDisplayScale[IMSUBS_NUM_DISPLAY_SCALE];
  double dTimeStamp;
  int iDataVal1;
  int iDataVal2;
  float fDataVal1;
  float fDataVal2;

  int iMaxNumTitles;
  int iMaxNumWavelengths;
  int iNumTitles;
  char cTitles[IMSUBS_MAX_TITLES * IMSUBS_TITLE_LEN];
  char* cHeader; /* the 1024-byte raw header */
} IMSUBS_STREAM;

#ifdef __cplusplus
}
#endif
