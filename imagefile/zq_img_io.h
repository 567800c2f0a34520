#pragma once
// One-call-per-task face of the image file library, used by the registration pipeline.
//
// Getters never fail loudly: when the core call fails they return a fixed default. Setters,
// open, create, close and the section functions return the core's status (0 = success).
// The header of a stream opened "rw" or created here reaches the disk only in ZqImgClose.
// Strings returned by ZqImgGetFieldName, ZqImgGetFieldChar and ZqImgGetFieldBinary are new
// allocations owned by the caller (release them with IMFreeFieldContentsPtr).

#ifdef __cplusplus
extern "C" {
#endif

// Opening, creating and closing.
int ZqImgOpen(int iStream, const char* cName, const char* cAccessType);
int ZqImgCreate(int iStream, const char* cName, int iNX, int iNY, int iNZ, int iNW, int iNT,
                double dPixSizeX, double dPixSizeY, double dPixSizeZ, int iImgSequence,
                int iPixDataType, int iExtHeaderType);
// ZqImgCreate on a file already open as descriptor iFd (emptied if it holds anything): the
// stream writes to that file whatever its name holds meanwhile; cName names it in messages only.
int ZqImgCreateFd(int iStream, int iFd, const char* cName, int iNX, int iNY, int iNZ, int iNW,
                  int iNT, double dPixSizeX, double dPixSizeY, double dPixSizeZ, int iImgSequence,
                  int iPixDataType, int iExtHeaderType);
int ZqImgClose(int iStream);

// Sections.
int ZqImgMoveToZWT(int iStream, int iz, int iw, int it);
int ZqImgRead(int iStream, float* fArray);
int ZqImgWrite(int iStream, float* fArray);
int ZqImgCheckFile(const char* cFileName);
int ZqImgGetFileInfo(int iStream);

// Setters.
int ZqImgSetPixelSize(int iStream, double dDX, double dDY, double dDZ);
int ZqImgSetOrigin(int iStream, double dXOrig, double dYOrig, double dZOrig);
int ZqImgSetLensID(int iStream, int iLensID);
int ZqImgSetWavelength(int iStream, int iWaveNum, double dWavelength);
int ZqImgSetIntenStats(int iStream, int iWaveNum, double dMin, double dMax, double dMean);
int ZqImgSetDisplay(int iStream, int iWaveNum, double dScaleMin, double dScaleMax,
                    double dScaleExp);
int ZqImgSetTimeStamp(int iStream, double dTimeStampSecs);
int ZqImgSetTypeConversionState(int iStream, int iDataTypeConversionFlag);
int ZqImgSetVerboseMode(int iVerboseModeOn);

// Slots of a section's extended header record, for the functions of any position below.
enum ZqSectionSlot {
  ZQ_SLOT_PHOTO_SENSOR = 0,
  ZQ_SLOT_TIME = 1,
  ZQ_SLOT_POS_X = 2,
  ZQ_SLOT_POS_Y = 3,
  ZQ_SLOT_POS_Z = 4,
  ZQ_SLOT_MIN = 5,
  ZQ_SLOT_MAX = 6,
  ZQ_SLOT_MEAN = 7,
  ZQ_SLOT_EXP_TIME = 8,
  ZQ_SLOT_EX_WAVELENGTH = 10,
  ZQ_SLOT_EM_WAVELENGTH = 11
};
// Stage positions (the fifth index P; 0 on failure), and one slot's value of section (z, w, t, p)
// (0 on any failure) and its setter: the per-section functions below address position 0.
int ZqImgGetNumP(int iStream);
double ZqImgGetSectionValue(int iStream, int iZ, int iW, int iT, int iP, int iSlot);
int ZqImgSetSectionValue(int iStream, int iZ, int iW, int iT, int iP, int iSlot, double dValue);

// Whole section records: every int and float of a record, however many the stream's records
// hold, for a copy that keeps slots no getter names. The layout is the ints and floats of each
// record and the records the extended header holds whole from section 0 (all 0 on failure, or
// for a stream without records); the record functions take arrays of the stream's counts.
int ZqImgGetRecordLayout(int iStream, int* iNumInts, int* iNumFloats, int* iNumHeld);
// Lays the extended header out anew for records of iNumInts ints and iNumFloats floats for every
// section, all zero, with the 2 field blocks of a created file (its field text is gone); the type
// stays. The library's status.
int ZqImgSetRecordLayout(int iStream, int iNumInts, int iNumFloats);
int ZqImgGetSectionRecord(int iStream, int iZ, int iW, int iT, int iP, int* iValues,
                          float* fValues);
int ZqImgSetSectionRecord(int iStream, int iZ, int iW, int iT, int iP, const int* iValues,
                          const float* fValues);

// Per-section setters (extended header records).
int ZqImgSetPhotoSen(int iStream, int iZ, int iW, int iT, double dPhotoVal);
int ZqImgSetTime(int iStream, int iZ, int iW, int iT, double dZ);
int ZqImgSetPosX(int iStream, int iZ, int iW, int iT, double dPosX);
int ZqImgSetPosY(int iStream, int iZ, int iW, int iT, double dPosY);
int ZqImgSetPosZ(int iStream, int iZ, int iW, int iT, double dPosZ);
int ZqImgSetMin(int iStream, int iZ, int iW, int iT, double dMin);
int ZqImgSetMax(int iStream, int iZ, int iW, int iT, double dMax);
int ZqImgSetMean(int iStream, int iZ, int iW, int iT, double dMean);
int ZqImgSetExpTime(int iStream, int iZ, int iW, int iT, double dExpTime);
int ZqImgSetExcitationWavelength(int iStream, int iZ, int iW, int iT, double dExWavelength);
int ZqImgSetEmissionWavelength(int iStream, int iZ, int iW, int iT, double dEmWavelength);

// Getters (defaults on failure in the comments).
int ZqImgGetNumCols(int iStream);                  // 0
int ZqImgGetNumRows(int iStream);                  // 0
int ZqImgGetNumZ(int iStream);                     // 0
int ZqImgGetNumW(int iStream);                     // 0
int ZqImgGetNumT(int iStream);                     // 0
// Sections the stream's file can hold: NumSecs for a stream that writes, for a read-only file
// those whose pixel data lie within it.
int ZqImgGetNumSecsInFile(int iStream);            // 0
int ZqImgGetImageSequence(int iStream);            // -1
int ZqImgGetDataType(int iStream);                 // -1
int ZqImgGetBytesPerPixel(int iStream);            // 0
double ZqImgGetDataTypeMin(int iStream);           // 0
double ZqImgGetDataTypeMax(int iStream);           // 0
double ZqImgGetPixelSizeX(int iStream);            // 1.0
double ZqImgGetPixelSizeY(int iStream);            // 1.0
double ZqImgGetPixelSizeZ(int iStream);            // 1.0
double ZqImgGetOriginX(int iStream);               // 0
double ZqImgGetOriginY(int iStream);               // 0
double ZqImgGetOriginZ(int iStream);               // 0
int ZqImgGetLensID(int iStream);                   // 0
double ZqImgGetTimeStamp(int iStream);             // 0
int ZqImgGetTypeConversionState(int iStream);      // 0
double ZqImgGetWavelength(int iStream, int iWaveNum);   // 0
double ZqImgGetIntenMin(int iStream, int iWaveNum);     // 0
double ZqImgGetIntenMax(int iStream, int iWaveNum);     // 0
double ZqImgGetIntenMean(int iStream, int iWaveNum);    // 0
double ZqImgGetDisplayMin(int iStream, int iWaveNum);   // intensity min when no usable scale
double ZqImgGetDisplayMax(int iStream, int iWaveNum);   // intensity max when no usable scale
double ZqImgGetDisplayExp(int iStream, int iWaveNum);   // 1 when no usable scale

// Per-section getters: 0 on any failure.
double ZqImgGetPhotoVal(int iStream, int iZ, int iW, int iT);
double ZqImgGetTime(int iStream, int iZ, int iW, int iT);
double ZqImgGetPosX(int iStream, int iZ, int iW, int iT);
double ZqImgGetPosY(int iStream, int iZ, int iW, int iT);
double ZqImgGetPosZ(int iStream, int iZ, int iW, int iT);
double ZqImgGetMin(int iStream, int iZ, int iW, int iT);
double ZqImgGetMax(int iStream, int iZ, int iW, int iT);
double ZqImgGetMean(int iStream, int iZ, int iW, int iT);
double ZqImgGetExpTime(int iStream, int iZ, int iW, int iT);
double ZqImgGetExcitationWavelength(int iStream, int iZ, int iW, int iT);
double ZqImgGetEmissionWavelength(int iStream, int iZ, int iW, int iT);

// Versions and texts.
double ZqImgGetLibVersion(void);
double ZqImgGetBaseLibVersion(void);
int ZqImgGetBaseLibBuild(void);
const char* ZqImgGetErrText(int iErrorNum);

// Named fields.
int ZqImgGetFieldHdrSpace(int iStream);
int ZqImgGetNumFields(int iStream);
char* ZqImgGetFieldName(int iStream, int iFieldNum);
char ZqImgGetFieldType(int iStream, int iFieldNum);
int ZqImgSetFieldFloat(int iStream, const char* cFieldName, float fValue);
int ZqImgSetFieldDouble(int iStream, const char* cFieldName, double dValue);
int ZqImgSetFieldInt(int iStream, const char* cFieldName, int iValue);
int ZqImgSetFieldChar(int iStream, const char* cFieldName, const char* cFieldContents);
int ZqImgSetFieldBinary(int iStream, const char* cFieldName, const char* cFieldContents,
                        int iFieldSize);
float ZqImgGetFieldFloat(int iStream, const char* cFieldName);
double ZqImgGetFieldDouble(int iStream, const char* cFieldName);
int ZqImgGetFieldInt(int iStream, const char* cFieldName);
char* ZqImgGetFieldChar(int iStream, const char* cFieldName);
char* ZqImgGetFieldBinary(int iStream, const char* cFieldName, int* iFieldSize);

#ifdef __cplusplus
}
#endif
