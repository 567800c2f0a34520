// One-call-per-task layer over the image file library core.
#include "zq_img_io.h"

#include <cctype>
#include <cstdio>

#include "im_file.h"
#include "im_internal.h"
#include "imsubs_c2.h"

namespace {

// Every valid stream of the core gets a writable mark, so a stream above 1023 opened for writing
// still has its header written on close.
char gcIsStreamWritable[IMSUBS_MAX_STREAMS + 1] = {};

// Status that ZqImgOpen returns when the access string starts with neither "rw" nor "ro", in any
// case; it is returned without a message and without changing the stream's writable mark.
constexpr int kUnknownAccess = 215;

// Per-section slots of a type 4 extended header record (ZqSectionSlot in the header).
constexpr int kPhotoSensor = ZQ_SLOT_PHOTO_SENSOR, kTime = ZQ_SLOT_TIME, kPosX = ZQ_SLOT_POS_X,
              kPosY = ZQ_SLOT_POS_Y, kPosZ = ZQ_SLOT_POS_Z, kMin = ZQ_SLOT_MIN, kMax = ZQ_SLOT_MAX,
              kMean = ZQ_SLOT_MEAN, kExpTime = ZQ_SLOT_EXP_TIME,
              kExWavelength = ZQ_SLOT_EX_WAVELENGTH, kEmWavelength = ZQ_SLOT_EM_WAVELENGTH;

// The core takes some strings as char* although it never writes them.
inline char* mut(const char* s) { return const_cast<char*>(s); }

// Prints the status and the core's text for it on stderr and prints nothing for 0; it never
// changes control flow, so every caller still returns or tests the status itself.
void vCheckStatus(int iIMSubsStatus) {
  if (iIMSubsStatus != 0) {
    std::fprintf(stderr, "ZQIMG %d: %s\n", iIMSubsStatus, IMRtErrText(iIMSubsStatus));
  }
}

// Accepts 0 through IMSUBS_MAX_STREAMS, slot 0 included. An out-of-range number is reported and
// gives 1, leaving the table untouched. Callers pass only 0 or 1, which the char holds exactly.
int iSetStreamWritableState(int iStream, int iIsWritable) {
  if (iStream < 0 || iStream > IMSUBS_MAX_STREAMS) {
    std::fprintf(stderr, "iSetStreamWritableState: %d is an invalid stream number.\n", iStream);
    return 1;
  }
  gcIsStreamWritable[iStream] = static_cast<char>(iIsWritable);
  return 0;
}

// An out-of-range number reads as not writable, so ZqImgClose skips the header write for it and
// leaves IMClose to report the bad stream.
int iGetStreamWritableState(int iStream) {
  if (iStream < 0 || iStream > IMSUBS_MAX_STREAMS) {
    std::fprintf(stderr, "iGetStreamWritableState: %d is an invalid stream number.\n", iStream);
    return 0;
  }
  return gcIsStreamWritable[iStream];
}

// Compares the first two characters of an access string without regard to case.
bool accessIs(const char* cAccessType, const char* two) {
  // A null access string matches nothing, so ZqImgOpen answers it with kUnknownAccess.
  if (cAccessType == nullptr) return false;
  for (int i = 0; i < 2; ++i) {
    // Stops at the terminator, so "r" fails against "rw" without reading past its end; "RW", "Rw"
    // and "rwx" all match "rw" because only two characters are compared and two must be lowercase.
    if (cAccessType[i] == '\0') return false;
    if (std::tolower(static_cast<unsigned char>(cAccessType[i])) != two[i]) return false;
  }
  return true;
}

// P is fixed at 0, so every per-section getter and setter below reaches only the first P position
// of a Z, W, T section.
double sectionValue(int iStream, int iZ, int iW, int iT, int iSlot) {
  return ZqImgGetSectionValue(iStream, iZ, iW, iT, 0, iSlot);
}

int setSectionValue(int iStream, int iZ, int iW, int iT, int iSlot, double dValue) {
  return ZqImgSetSectionValue(iStream, iZ, iW, iT, 0, iSlot, dValue);
}

// Which of the four display-scale values a getter returns. The core hands back usable values
// (the wave's intensity range) with 806 and 812 as well, and zeros for an invalid wave.
double displayValue(int iStream, int iWaveNum, int iWhich) {
  // Zeroed so that a stream the core rejects outright still yields 0. The status of IMRtScl2 is
  // ignored on purpose, and the fourth output is taken but never returned (iWhich is 0, 1 or 2).
  float v[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  IMRtScl2(iStream, iWaveNum, &v[0], &v[1], &v[2], &v[3]);
  return v[iWhich];
}

// The header getters below return one output of a core call that fills several, or their
// default when the call fails.
int xyValue(int iStream, int iWhich) {
  int v[2] = {0, 0};
  // Columns for iWhich 0 and rows for 1; 0 when the stream cannot be read.
  return IMRtXY(iStream, &v[0], &v[1]) == 0 ? v[iWhich] : 0;
}

// Slots 0 to 3 are Z, W, T and the image sequence. The sequence getter passes -1 as the default,
// so a failure is not mistaken for a sequence code of 0.
int zwtValue(int iStream, int iWhich, int iDefault) {
  int v[4] = {0, 0, 0, 0};
  return IMRtZWT(iStream, &v[0], &v[1], &v[2], &v[3]) == 0 ? v[iWhich] : iDefault;
}

// Slot 0 is the pixel type's lowest value and slot 1 its highest; both are 0.0 on failure.
double dataTypeLimit(int iStream, int iWhich) {
  double v[2] = {0.0, 0.0};
  return IMRtDataTypeMinMax(iStream, &v[0], &v[1]) == 0 ? v[iWhich] : 0.0;
}

// For the pixel size (default 1) and the origin (default 0), both three floats.
double xyzValue(int (*rt)(int, float*, float*, float*), int iStream, int iWhich, float fDefault) {
  // Preloaded with the default and answered with it on failure, so a failed read of the pixel size
  // gives 1 and of the origin gives 0.
  float v[3] = {fDefault, fDefault, fDefault};
  return rt(iStream, &v[0], &v[1], &v[2]) == 0 ? v[iWhich] : fDefault;
}

// Unlike the header getters, whatever the core left in the output is returned.
double intenValue(int iStream, int iWaveNum, int iWhich) {
  float v[3] = {0.0f, 0.0f, 0.0f};
  // The status is not tested: a wave at or above NumW still gives its stored statistics (603), and
  // other failures leave the zeros.
  IMRtWavMMM(iStream, iWaveNum, &v[0], &v[1], &v[2]);
  return v[iWhich];
}

// A numeric field value, with its status reported, or zero when it cannot be had.
template <typename T>
T fieldValue(int (*rt)(int, const char*, T*), int iStream, const char* cFieldName) {
  T value = T();
  const int iStatus = rt(iStream, cFieldName, &value);
  // The failure is reported here, so callers of the numeric field getters see a message and get
  // T() (0 or 0.0) and cannot tell it from a stored zero.
  vCheckStatus(iStatus);
  return iStatus == 0 ? value : T();
}

// Field iFieldNum's name (the caller's to release) and type; its contents are not kept.
int fieldByNum(int iStream, int iFieldNum, char** cName, char* cType) {
  char* cContents = nullptr;
  int iSize = 0;
  // The contents are requested only because the core call fills them; they are released at once,
  // while *cName is left for the caller to release.
  const int iStatus = IMRtFieldNum(iStream, iFieldNum, cName, cType, &iSize, &cContents);
  vCheckStatus(iStatus);
  IMFreeFieldContentsPtr(cContents);
  return iStatus;
}

}  // namespace

extern "C" {

double ZqImgGetSectionValue(int iStream, int iZ, int iW, int iT, int iP, int iSlot) {
  double dValue = 0.0;
  // Any failure, such as a bad stream, an out-of-range coordinate or a slot the record lacks,
  // gives 0.0, which looks like a stored zero.
  if (IMRtExHdrValueZWTP(iStream, iZ, iW, iT, iP, iSlot, &dValue) != 0) return 0.0;
  return dValue;
}

int ZqImgSetSectionValue(int iStream, int iZ, int iW, int iT, int iP, int iSlot, double dValue) {
  return IMAlExHdrValueZWTP(iStream, iZ, iW, iT, iP, iSlot, dValue);
}

int ZqImgGetRecordLayout(int iStream, int* iNumInts, int* iNumFloats, int* iNumHeld) {
  int ints = 0, floats = 0, held = 0;
  const int iStatus = IMRtExHdrInfo(iStream, nullptr, nullptr, &ints, &floats);
  // Holding records is checked only after the info call succeeds, so sGetStream is asked only
  // about a stream the core accepted.
  if (iStatus == 0) held = iExtHeaderRecordsHeld(sGetStream(iStream));
  // Negative counts from a file mean no values; without a record held the counts mean nothing.
  const bool any = iStatus == 0 && held > 0;
  // Each output pointer is optional. Example: ints -3, floats 32 and 5 records held give 0, 32 and
  // 5; with 0 records held all three are 0.
  if (iNumInts) *iNumInts = any && ints > 0 ? ints : 0;
  if (iNumFloats) *iNumFloats = any && floats > 0 ? floats : 0;
  if (iNumHeld) *iNumHeld = any ? held : 0;
  return iStatus;
}

int ZqImgSetRecordLayout(int iStream, int iNumInts, int iNumFloats) {
  // The stream is checked first, because sGetStream gives null for a stream that is not open and
  // its NumSecs is read on the next line.
  if (const int iStatus = IMCheckStream(iStream, "ZqImgSetRecordLayout")) return iStatus;
  return IMAlExHdrSize2(iStream, iNumInts, iNumFloats, sGetStream(iStream)->iNumSecs, 2);
}

int ZqImgGetSectionRecord(int iStream, int iZ, int iW, int iT, int iP, int* iValues,
                          float* fValues) {
  // Fills the caller's arrays with one record; they must hold as many ints and floats as the
  // record layout reports.
  return IMRtExHdrZWTP(iStream, iZ, iW, iT, iP, iValues, fValues);
}

int ZqImgSetSectionRecord(int iStream, int iZ, int iW, int iT, int iP, const int* iValues,
                          const float* fValues) {
  // The core copies from the arrays and never writes them.
  return IMAlExHdrZWTP(iStream, iZ, iW, iT, iP, const_cast<int*>(iValues),
                       const_cast<float*>(fValues));
}

// The fourth output of IMRtZWTP2; 0 when the stream cannot be read.
int ZqImgGetNumP(int iStream) {
  int v[4] = {0, 0, 0, 0};
  return IMRtZWTP2(iStream, &v[0], &v[1], &v[2], &v[3]) == 0 ? v[3] : 0;
}

int ZqImgOpen(int iStream, const char* cName, const char* cAccessType) {
  const char* cAttrib;
  bool bWritable;
  // Read-write opens an existing file in the core's "old" mode, and read-only uses "ro"; no other
  // mode, and no creation, is reachable through this call.
  if (accessIs(cAccessType, "rw")) {
    cAttrib = "old";
    bWritable = true;
  } else if (accessIs(cAccessType, "ro")) {
    cAttrib = "ro";
    bWritable = false;
  } else {
    return kUnknownAccess;
  }
  // The core never writes the strings it receives, so casting away const through mut does not
  // break the caller's constant data.
  const int iStatus = IMOpen(iStream, mut(cName), mut(cAttrib));
  vCheckStatus(iStatus);
  // The mark is set on every open attempt: 1 only for a successful "rw", otherwise 0, so a failed
  // reopen of a number cannot keep a stale mark from before.
  iSetStreamWritableState(iStream, iStatus == 0 && bWritable ? 1 : 0);
  return iStatus;
}

// ZqImgCreate, and ZqImgCreateFd where iFd >= 0.
static int createStream(int iStream, int iFd, const char* cName, int iNX, int iNY, int iNZ,
                        int iNW, int iNT, double dPixSizeX, double dPixSizeY, double dPixSizeZ,
                        int iImgSequence, int iPixDataType, int iExtHeaderType) {
  // With a descriptor, the core works on its own duplicate and the caller keeps iFd; otherwise the
  // file is opened by name.
  int iStatus = iFd >= 0 ? IMOpenFd(iStream, iFd, mut(cName), mut("new"))
                         : IMOpen(iStream, mut(cName), mut("new"));
  // A stream reused from an earlier open must not keep an old mark if creation fails.
  if (iStatus == 0 || (iStream >= 0 && iStream <= IMSUBS_MAX_STREAMS))
    iSetStreamWritableState(iStream, 0);
  if (iStatus != 0) {
    vCheckStatus(iStatus);
    return iStatus;
  }

  // Defaults apply only after a successful open: any count at or below 0 becomes 1, so 0 planes
  // become 1, and a pixel size at or below 0 becomes 1.0.
  if (iNX <= 0) iNX = 1;
  if (iNY <= 0) iNY = 1;
  if (iNZ <= 0) iNZ = 1;
  if (iNW <= 0) iNW = 1;
  if (iNT <= 0) iNT = 1;
  if (dPixSizeX <= 0.0) dPixSizeX = 1.0;
  if (dPixSizeY <= 0.0) dPixSizeY = 1.0;
  if (dPixSizeZ <= 0.0) dPixSizeZ = 1.0;
  if (iImgSequence < 0) iImgSequence = 2;  // ZWTP
  if (iPixDataType < 0) iPixDataType = 6;  // 2-byte unsigned integer

  // The header is built from the adjusted counts, so it never holds a zero dimension.
  iStatus = IMCrHdr2(iStream, iNX, iNY, iNZ, iNW, iNT, iImgSequence, iPixDataType);
  if (iStatus != 0) {
    vCheckStatus(iStatus);
    return iStatus;
  }

  // The status of this call and the next few setters is not tested; only the header and extended
  // header results decide success.
  IMAlDel2(iStream, static_cast<float>(dPixSizeX), static_cast<float>(dPixSizeY),
           static_cast<float>(dPixSizeZ));
  // Every wave w gets a placeholder wavelength of 500 + 50w (wave 0 gives 500, wave 2 gives 600),
  // with minimum 10, maximum 10000 and mean 100, until the caller sets real values.
  IMAlOrig(iStream, 0.0f, 0.0f, 0.0f);
  for (int w = 0; w < iNW; ++w) {
    IMAlWav2(iStream, w, static_cast<float>(500 + 50 * w));
    IMAlWavMMM(iStream, w, 10.0f, 10000.0f, 100.0f);
  }

  // Whatever positive type the caller asks for, the records are type 4.
  if (iExtHeaderType > 0) {
    // The header was created, so the section count fits an int.
    iStatus = IMAlExHdrType(iStream, 4, 1, iNZ * iNW * iNT);
  } else {
    // No records and no sections: the file gets no per-section extended header.
    iStatus = IMAlExHdrType(iStream, 0, 1, 0);
  }
  // Without its extended header the file could not be written correctly on close.
  if (iStatus != 0) {
    // The stream stays open with mark 0, so ZqImgClose on it still closes the file but writes no
    // header.
    vCheckStatus(iStatus);
    return iStatus;
  }

  // The mark is set only here, after every required step has succeeded.
  iSetStreamWritableState(iStream, 1);
  return 0;
}

int ZqImgCreate(int iStream, const char* cName, int iNX, int iNY, int iNZ, int iNW, int iNT,
                double dPixSizeX, double dPixSizeY, double dPixSizeZ, int iImgSequence,
                int iPixDataType, int iExtHeaderType) {
  // -1 selects the by-name open in createStream.
  return createStream(iStream, -1, cName, iNX, iNY, iNZ, iNW, iNT, dPixSizeX, dPixSizeY,
                      dPixSizeZ, iImgSequence, iPixDataType, iExtHeaderType);
}

int ZqImgCreateFd(int iStream, int iFd, const char* cName, int iNX, int iNY, int iNZ, int iNW,
                  int iNT, double dPixSizeX, double dPixSizeY, double dPixSizeZ, int iImgSequence,
                  int iPixDataType, int iExtHeaderType) {
  // A negative descriptor is refused with IM_ERR_OPEN_FILE before any open, and the stream's mark
  // is left as it was.
  if (iFd < 0) {
    vCheckStatus(IM_ERR_OPEN_FILE);
    return IM_ERR_OPEN_FILE;
  }
  return createStream(iStream, iFd, cName, iNX, iNY, iNZ, iNW, iNT, dPixSizeX, dPixSizeY,
                      dPixSizeZ, iImgSequence, iPixDataType, iExtHeaderType);
}

int ZqImgClose(int iStream) {
  int iWriteStatus = 0;
  // Only streams created here or opened "rw" get their header written, whatever their number.
  if (iGetStreamWritableState(iStream)) {
    iWriteStatus = IMWrHdr2(iStream, 1);
    vCheckStatus(iWriteStatus);
  }
  // Close is attempted even when the header write failed, so the stream number is always released.
  const int iCloseStatus = IMClose(iStream);
  vCheckStatus(iCloseStatus);
  // Cleared in every case, so a later open of the same number starts unmarked.
  iSetStreamWritableState(iStream, 0);
  // A header that did not reach the disk is the failure the caller needs to hear about.
  return iWriteStatus != 0 ? iWriteStatus : iCloseStatus;
}

int ZqImgMoveToZWT(int iStream, int iz, int iw, int it) {
  // Positions the stream at section (iz, iw, it); the following ZqImgRead or ZqImgWrite moves that
  // section.
  return IMPosnZWT(iStream, iz, iw, it);
}
// Both transfers move one whole section through a float per pixel, whatever the file's pixel type.
int ZqImgRead(int iStream, float* fArray) { return iRdSecFloats(iStream, fArray); }
int ZqImgWrite(int iStream, float* fArray) { return iWrSecFloats(iStream, fArray); }
int ZqImgCheckFile(const char* cFileName) { return IMCheckFile(mut(cFileName)); }
int ZqImgGetFileInfo(int iStream) { return IMReportInfo(iStream); }

// The double values are narrowed to float, the precision the header keeps.
int ZqImgSetPixelSize(int iStream, double dDX, double dDY, double dDZ) {
  return IMAlDel2(iStream, static_cast<float>(dDX), static_cast<float>(dDY),
                  static_cast<float>(dDZ));
}
int ZqImgSetOrigin(int iStream, double dXOrig, double dYOrig, double dZOrig) {
  return IMAlOrig(iStream, static_cast<float>(dXOrig), static_cast<float>(dYOrig),
                  static_cast<float>(dZOrig));
}
int ZqImgSetLensID(int iStream, int iLensID) { return IMAlLensID(iStream, iLensID); }
int ZqImgSetWavelength(int iStream, int iWaveNum, double dWavelength) {
  return IMAlWav2(iStream, iWaveNum, static_cast<float>(dWavelength));
}
int ZqImgSetIntenStats(int iStream, int iWaveNum, double dMin, double dMax, double dMean) {
  return IMAlWavMMM(iStream, iWaveNum, static_cast<float>(dMin), static_cast<float>(dMax),
                    static_cast<float>(dMean));
}
int ZqImgSetDisplay(int iStream, int iWaveNum, double dScaleMin, double dScaleMax,
                    double dScaleExp) {
  // The fourth display-scale value is always written as 0, so this call cannot set it.
  return IMAlScl2(iStream, iWaveNum, static_cast<float>(dScaleMin),
                  static_cast<float>(dScaleMax), static_cast<float>(dScaleExp), 0.0f);
}
int ZqImgSetTimeStamp(int iStream, double dTimeStampSecs) {
  return IMAlTimeStamp(iStream, dTimeStampSecs);
}
int ZqImgSetTypeConversionState(int iStream, int iDataTypeConversionFlag) {
  return IMAlCon(iStream, iDataTypeConversionFlag);
}
int ZqImgSetVerboseMode(int iVerboseModeOn) { return IMAlVerboseMode(iVerboseModeOn); }

int ZqImgSetPhotoSen(int iStream, int iZ, int iW, int iT, double dPhotoVal) {
  // Like every setter below, this writes one slot of the P = 0 record of section (iZ, iW, iT) and
  // returns the core's status.
  return setSectionValue(iStream, iZ, iW, iT, kPhotoSensor, dPhotoVal);
}
int ZqImgSetTime(int iStream, int iZ, int iW, int iT, double dZ) {
  return setSectionValue(iStream, iZ, iW, iT, kTime, dZ);
}
int ZqImgSetPosX(int iStream, int iZ, int iW, int iT, double dPosX) {
  return setSectionValue(iStream, iZ, iW, iT, kPosX, dPosX);
}
int ZqImgSetPosY(int iStream, int iZ, int iW, int iT, double dPosY) {
  return setSectionValue(iStream, iZ, iW, iT, kPosY, dPosY);
}
int ZqImgSetPosZ(int iStream, int iZ, int iW, int iT, double dPosZ) {
  return setSectionValue(iStream, iZ, iW, iT, kPosZ, dPosZ);
}
int ZqImgSetMin(int iStream, int iZ, int iW, int iT, double dMin) {
  return setSectionValue(iStream, iZ, iW, iT, kMin, dMin);
}
int ZqImgSetMax(int iStream, int iZ, int iW, int iT, double dMax) {
  return setSectionValue(iStream, iZ, iW, iT, kMax, dMax);
}
int ZqImgSetMean(int iStream, int iZ, int iW, int iT, double dMean) {
  return setSectionValue(iStream, iZ, iW, iT, kMean, dMean);
}
int ZqImgSetExpTime(int iStream, int iZ, int iW, int iT, double dExpTime) {
  return setSectionValue(iStream, iZ, iW, iT, kExpTime, dExpTime);
}
int ZqImgSetExcitationWavelength(int iStream, int iZ, int iW, int iT, double dExWavelength) {
  return setSectionValue(iStream, iZ, iW, iT, kExWavelength, dExWavelength);
}
int ZqImgSetEmissionWavelength(int iStream, int iZ, int iW, int iT, double dEmWavelength) {
  return setSectionValue(iStream, iZ, iW, iT, kEmWavelength, dEmWavelength);
}

int ZqImgGetNumCols(int iStream) { return xyValue(iStream, 0); }
int ZqImgGetNumRows(int iStream) { return xyValue(iStream, 1); }
int ZqImgGetNumZ(int iStream) { return zwtValue(iStream, 0, 0); }
int ZqImgGetNumW(int iStream) { return zwtValue(iStream, 1, 0); }
int ZqImgGetNumT(int iStream) { return zwtValue(iStream, 2, 0); }
// For a read-only file, only sections whose pixel data lie within the file are counted; a stream
// that writes reports NumSecs.
int ZqImgGetNumSecsInFile(int iStream) { return iStreamFileSections(sGetStream(iStream)); }
int ZqImgGetImageSequence(int iStream) { return zwtValue(iStream, 3, -1); }
// -1 on failure, not 0.
int ZqImgGetDataType(int iStream) {
  int type = 0;
  return IMRtMode(iStream, &type) == 0 ? type : -1;
}
int ZqImgGetBytesPerPixel(int iStream) {
  // An unknown type still stores a byte count (with 503); only a closed stream leaves it 0.
  int n = 0;
  IMRtBytesPerPixel(iStream, &n);
  return n;
}
double ZqImgGetDataTypeMin(int iStream) { return dataTypeLimit(iStream, 0); }
double ZqImgGetDataTypeMax(int iStream) { return dataTypeLimit(iStream, 1); }
// The pixel size defaults to 1 and the origin to 0 when the stream cannot be read.
double ZqImgGetPixelSizeX(int iStream) { return xyzValue(IMRtDel2, iStream, 0, 1.0f); }
double ZqImgGetPixelSizeY(int iStream) { return xyzValue(IMRtDel2, iStream, 1, 1.0f); }
double ZqImgGetPixelSizeZ(int iStream) { return xyzValue(IMRtDel2, iStream, 2, 1.0f); }
double ZqImgGetOriginX(int iStream) { return xyzValue(IMRtOrig, iStream, 0, 0.0f); }
double ZqImgGetOriginY(int iStream) { return xyzValue(IMRtOrig, iStream, 1, 0.0f); }
double ZqImgGetOriginZ(int iStream) { return xyzValue(IMRtOrig, iStream, 2, 0.0f); }
int ZqImgGetLensID(int iStream) {
  int id = 0;
  // 0 on failure for the lens ID, time stamp and conversion flag, the same as a stored zero.
  return IMRtLensID(iStream, &id) == 0 ? id : 0;
}
double ZqImgGetTimeStamp(int iStream) {
  double d = 0.0;
  return IMRtTimeStamp(iStream, &d) == 0 ? d : 0.0;
}
int ZqImgGetTypeConversionState(int iStream) {
  int flag = 0;
  return IMRtCon(iStream, &flag) == 0 ? flag : 0;
}
double ZqImgGetWavelength(int iStream, int iWaveNum) {
  float f = 0.0f;
  // The float wavelength is widened to double; 0.0 on failure.
  return IMRtWav2(iStream, iWaveNum, &f) == 0 ? f : 0.0;
}

// The intensity statistics of a wave at or above NumW (but within the record) come back with
// 603 and are still the stored values; outputs stay 0 for every other failure.
double ZqImgGetIntenMin(int iStream, int iWaveNum) { return intenValue(iStream, iWaveNum, 0); }
double ZqImgGetIntenMax(int iStream, int iWaveNum) { return intenValue(iStream, iWaveNum, 1); }
double ZqImgGetIntenMean(int iStream, int iWaveNum) { return intenValue(iStream, iWaveNum, 2); }

// Minimum, maximum and exponent of the wave's display scale; 806 and 812 still return values, and
// an invalid wave gives zeros.
double ZqImgGetDisplayMin(int iStream, int iWaveNum) { return displayValue(iStream, iWaveNum, 0); }
double ZqImgGetDisplayMax(int iStream, int iWaveNum) { return displayValue(iStream, iWaveNum, 1); }
double ZqImgGetDisplayExp(int iStream, int iWaveNum) { return displayValue(iStream, iWaveNum, 2); }

double ZqImgGetPhotoVal(int iStream, int iZ, int iW, int iT) {
  // Every per-section getter below reads the P = 0 record and gives 0.0 on any failure.
  return sectionValue(iStream, iZ, iW, iT, kPhotoSensor);
}
double ZqImgGetTime(int iStream, int iZ, int iW, int iT) {
  return sectionValue(iStream, iZ, iW, iT, kTime);
}
double ZqImgGetPosX(int iStream, int iZ, int iW, int iT) {
  return sectionValue(iStream, iZ, iW, iT, kPosX);
}
double ZqImgGetPosY(int iStream, int iZ, int iW, int iT) {
  return sectionValue(iStream, iZ, iW, iT, kPosY);
}
double ZqImgGetPosZ(int iStream, int iZ, int iW, int iT) {
  return sectionValue(iStream, iZ, iW, iT, kPosZ);
}
double ZqImgGetMin(int iStream, int iZ, int iW, int iT) {
  return sectionValue(iStream, iZ, iW, iT, kMin);
}
double ZqImgGetMax(int iStream, int iZ, int iW, int iT) {
  return sectionValue(iStream, iZ, iW, iT, kMax);
}
double ZqImgGetMean(int iStream, int iZ, int iW, int iT) {
  return sectionValue(iStream, iZ, iW, iT, kMean);
}
double ZqImgGetExpTime(int iStream, int iZ, int iW, int iT) {
  return sectionValue(iStream, iZ, iW, iT, kExpTime);
}
double ZqImgGetExcitationWavelength(int iStream, int iZ, int iW, int iT) {
  return sectionValue(iStream, iZ, iW, iT, kExWavelength);
}
double ZqImgGetEmissionWavelength(int iStream, int iZ, int iW, int iT) {
  return sectionValue(iStream, iZ, iW, iT, kEmWavelength);
}

// The version of this layer is fixed at 1.0 and is separate from the core's version.
double ZqImgGetLibVersion(void) { return 1.0; }
double ZqImgGetBaseLibVersion(void) { return IMRtLibVersion(); }
int ZqImgGetBaseLibBuild(void) { return IMRtLibBuild(); }
const char* ZqImgGetErrText(int iErrorNum) { return IMRtErrText(iErrorNum); }

int ZqImgGetFieldHdrSpace(int iStream) { return IMRtFieldHdrSpace(iStream); }
int ZqImgGetNumFields(int iStream) { return IMRtNumFields(iStream); }

// The caller releases the name with IMFreeFieldContentsPtr, as ZqImgGetFieldType does. It stays
// null if the core never sets it.
char* ZqImgGetFieldName(int iStream, int iFieldNum) {
  char* cName = nullptr;
  char cType = '0';
  fieldByNum(iStream, iFieldNum, &cName, &cType);
  return cName;
}

char ZqImgGetFieldType(int iStream, int iFieldNum) {
  char* cName = nullptr;
  char cType = '0';
  // The name is fetched only because the core call returns it and is released here; '0' marks a
  // failure.
  const int iStatus = fieldByNum(iStream, iFieldNum, &cName, &cType);
  IMFreeFieldContentsPtr(cName);
  return iStatus == 0 ? cType : '0';
}

int ZqImgSetFieldFloat(int iStream, const char* cFieldName, float fValue) {
  return IMAlFieldFloat(iStream, cFieldName, fValue);
}
int ZqImgSetFieldDouble(int iStream, const char* cFieldName, double dValue) {
  return IMAlFieldDouble(iStream, cFieldName, dValue);
}
int ZqImgSetFieldInt(int iStream, const char* cFieldName, int iValue) {
  return IMAlFieldInt(iStream, cFieldName, iValue);
}
int ZqImgSetFieldChar(int iStream, const char* cFieldName, const char* cFieldContents) {
  return IMAlFieldChar(iStream, cFieldName, cFieldContents);
}
int ZqImgSetFieldBinary(int iStream, const char* cFieldName, const char* cFieldContents,
                        int iFieldSize) {
  return IMAlFieldBinary(iStream, cFieldName, cFieldContents, iFieldSize);
}

float ZqImgGetFieldFloat(int iStream, const char* cFieldName) {
  // Reported and returned as 0 when the field is missing or cannot be read.
  return fieldValue(IMRtFieldFloat, iStream, cFieldName);
}
double ZqImgGetFieldDouble(int iStream, const char* cFieldName) {
  return fieldValue(IMRtFieldDouble, iStream, cFieldName);
}
int ZqImgGetFieldInt(int iStream, const char* cFieldName) {
  return fieldValue(IMRtFieldInt, iStream, cFieldName);
}
char* ZqImgGetFieldChar(int iStream, const char* cFieldName) {
  char* cContents = nullptr;
  const int iStatus = IMRtFieldChar(iStream, cFieldName, &cContents);
  vCheckStatus(iStatus);
  // On failure any contents are released and null is returned; on success the caller owns the
  // contents.
  if (iStatus != 0) {
    IMFreeFieldContentsPtr(cContents);
    return nullptr;
  }
  return cContents;
}
char* ZqImgGetFieldBinary(int iStream, const char* cFieldName, int* iFieldSize) {
  char* cContents = nullptr;
  int iSize = 0;
  const int iStatus = IMRtFieldBinary(iStream, cFieldName, &cContents, &iSize);
  vCheckStatus(iStatus);
  // On failure the output pointer and size are both reset, so the caller gets null and 0;
  // iFieldSize may be null.
  if (iStatus != 0) {
    IMFreeFieldContentsPtr(cContents);
    cContents = nullptr;
    iSize = 0;
  }
  if (iFieldSize != nullptr) *iFieldSize = iSize;
  return cContents;
}

}  // extern "C"
