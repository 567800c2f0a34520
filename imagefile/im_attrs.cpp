// Header attribute accessors: small setters and getters over the stream record.
#include "im_attrs.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "im_convert.h"
#include "im_internal.h"
#include "im_section.h"
#include "im_status.h"
#include "im_stream.h"
#include "im_types.h"

namespace {

constexpr int kTitleChars = IMSUBS_TITLE_LEN - 1;  // 79 characters and a terminating zero
// Smallest time stamp taken as real: 1980-01-01 in seconds since 1970.
constexpr double kMinTimeStamp = 3.155616e8;

// The record of a stream that passed the stream check.
inline IMSUBS_STREAM* rec(int iStream) { return gsStreams[iStream]; }

// Every per-wave array holds IMSUBS_MAX_WAVES entries whatever NumW says.
inline int waveLimit(const IMSUBS_STREAM* s) {
  return s->iNumW < IMSUBS_MAX_WAVES ? s->iNumW : IMSUBS_MAX_WAVES;
}
// File-type limit on waves, clamped to the array size so it can bound indexes into the per-wave
// arrays.
inline int maxWaveLimit(const IMSUBS_STREAM* s) {
  return s->iMaxNumWavelengths < IMSUBS_MAX_WAVES ? s->iMaxNumWavelengths : IMSUBS_MAX_WAVES;
}
// File-type limit on titles, clamped to the title array size; used where an index or count must
// stay inside the title storage.
inline int maxTitleLimit(const IMSUBS_STREAM* s) {
  return s->iMaxNumTitles < IMSUBS_MAX_TITLES ? s->iMaxNumTitles : IMSUBS_MAX_TITLES;
}

// Types below 100 allow 10 titles and 5 waves, types 100 and above allow 4 titles and 12 waves;
// e.g. type 100 gives iMaxNumTitles 4 and iMaxNumWavelengths 12.
void setFileTypeLimits(IMSUBS_STREAM* s, int iImageFileType) {
  s->iImageFileType = iImageFileType;
  if (iImageFileType < 100) {
    s->iMaxNumTitles = 10;
    s->iMaxNumWavelengths = 5;
  } else {
    s->iMaxNumTitles = 4;
    s->iMaxNumWavelengths = 12;
  }
}

// After a file type change the title count may exceed the new limit: it is cut, with 401.
int applyTitleRule(IMSUBS_STREAM* s, int iStream, const char* fn) {
  // Example: 7 titles, then a switch to type 100 sets the limit to 4, so both messages are
  // printed, iNumTitles becomes 4 and IM_ERR_TOO_MANY_TITLES is returned; titles 4 to 6 stay in
  // the buffer but are no longer counted.
  if (s->iNumTitles <= s->iMaxNumTitles) return 0;
  vReport("%s %d: the current number of titles (%d) is too large for file type %d.", fn, iStream,
         s->iNumTitles, s->iImageFileType);
  vReport("%s %d: setting the number of titles to %d.", fn, iStream, s->iMaxNumTitles);
  s->iNumTitles = s->iMaxNumTitles;
  return IM_ERR_TOO_MANY_TITLES;
}

// Copies one title up to its first zero byte or 79 characters; the rest of the slot is zero.
void storeTitle(char* slot, const char* src) {
  // Clearing first guarantees a zero byte at index 79 and after any shorter title, which
  // returnTitle relies on.
  std::memset(slot, 0, IMSUBS_TITLE_LEN);
  // Stops at the source's terminator or after 79 bytes, so a source without a terminator is read
  // no further than 79 bytes.
  for (int i = 0; i < kTitleChars && src[i] != '\0'; ++i) slot[i] = src[i];
}

// Copies a fixed 79 bytes and terminates at index 79, so the caller's slot of IMSUBS_TITLE_LEN
// bytes is always a terminated string.
void returnTitle(char* dst, const char* slot) {
  std::memcpy(dst, slot, kTitleChars);
  dst[kTitleChars] = '\0';
}

}  // namespace

extern "C" {

// Inverse of the cell computation in alDel: cell width 10 with sampling 4 gives a pixel size of
// 2.5; used after IMAlCel so pixel sizes track the cell.
void vPixSizesFromCell(IMSUBS_STREAM* s) {
  s->fPixSizeX = s->fCellWidth / s->fXSampling;
  s->fPixSizeY = s->fCellHeight / s->fYSampling;
  s->fPixSizeZ = s->fCellDepth / s->fZSampling;
}

/* ---- Dimensions, order and pixel type ---- */

int IMRtXY(const int iStream, int* iNumX, int* iNumY) {
  // Every public accessor starts this way: a non-zero status from the stream check is returned
  // unchanged and nothing is read or written.
  if (int st = IMCheckStream(iStream, "IMRtXY")) return st;
  *iNumX = rec(iStream)->iNumX;
  *iNumY = rec(iStream)->iNumY;
  return 0;
}

// Only the X and Y sizes change; iNumSecs and the start offsets are left alone.
int IMAlXY(const int iStream, const int iNumX, const int iNumY) {
  if (int st = IMCheckStream(iStream, "IMAlXY")) return st;
  rec(iStream)->iNumX = iNumX;
  rec(iStream)->iNumY = iNumY;
  return 0;
}

// Shared reader for the ZWT(P) variants; a null pointer skips that output, which is how the
// shorter variants omit P or the image sequence.
static int rtZWTP(const int iStream, const char* fn, int* iNZ, int* iNW, int* iNT, int* iNP,
                  int* iImageSequence) {
  if (int st = IMCheckStream(iStream, fn)) return st;
  const IMSUBS_STREAM* s = rec(iStream);
  if (iNZ) *iNZ = s->iNumZ;
  if (iNW) *iNW = s->iNumW;
  if (iNT) *iNT = s->iNumT;
  if (iNP) *iNP = s->iNumP;
  if (iImageSequence) *iImageSequence = s->iImageSequence;
  return 0;
}

int IMRtZWTP(const int iStream, int* iNZ, int* iNW, int* iNT, int* iNP, int* iImageSequence) {
  return rtZWTP(iStream, "IMRtZWTP", iNZ, iNW, iNT, iNP, iImageSequence);
}
// Reports Z, W and T only; a stream with P above 1 still returns success here.
int IMRtZWT(const int iStream, int* iNZ, int* iNW, int* iNT, int* iImageSequence) {
  return rtZWTP(iStream, "IMRtZWT", iNZ, iNW, iNT, nullptr, iImageSequence);
}
int IMRtZWT2(const int iStream, int* iNZ, int* iNW, int* iNT) {
  return rtZWTP(iStream, "IMRtZWT2", iNZ, iNW, iNT, nullptr, nullptr);
}
int IMRtZWTP2(const int iStream, int* iNZ, int* iNW, int* iNT, int* iNP) {
  return rtZWTP(iStream, "IMRtZWTP2", iNZ, iNW, iNT, iNP, nullptr);
}

// Recomputes iNumSecs from the four counts so the section count and the ZWTP split agree after any
// of these setters.
static int alZWTP(const int iStream, const char* fn, int iNumZ, int iNumW, int iNumT, int iNumP,
                  const int* iImageSequence) {
  if (int st = IMCheckStream(iStream, fn)) return st;
  IMSUBS_STREAM* s = rec(iStream);
  s->iNumZ = iNumZ;
  s->iNumW = iNumW;
  s->iNumT = iNumT;
  s->iNumP = iNumP;
  // Any counts are accepted; four ints overflow even 64 bits, so the product saturates and a
  // count beyond the int range is held as INT_MAX rather than wrapped.
  s->iNumSecs = imconv::clamp_to_int(imconv::count_product(iNumZ, iNumW, iNumT, iNumP));
  // The image sequence is only replaced when given; IMAlZWT2 and IMAlZWTP2 keep the current one.
  if (iImageSequence) s->iImageSequence = *iImageSequence;
  return 0;
}

int IMAlZWTP(const int iStream, const int iNumZ, const int iNumW, const int iNumT,
             const int iNumP, const int iImageSequence) {
  return alZWTP(iStream, "IMAlZWTP", iNumZ, iNumW, iNumT, iNumP, &iImageSequence);
}
int IMAlZWT(const int iStream, const int iNumZ, const int iNumW, const int iNumT,
            const int iImageSequence) {
  // Fixes P to 1, so the section count becomes Z·W·T.
  return alZWTP(iStream, "IMAlZWT", iNumZ, iNumW, iNumT, 1, &iImageSequence);
}
int IMAlZWT2(const int iStream, const int iNumZ, const int iNumW, const int iNumT) {
  return alZWTP(iStream, "IMAlZWT2", iNumZ, iNumW, iNumT, 1, nullptr);
}
int IMAlZWTP2(const int iStream, const int iNumZ, const int iNumW, const int iNumT,
              const int iNumP) {
  return alZWTP(iStream, "IMAlZWTP2", iNumZ, iNumW, iNumT, iNumP, nullptr);
}

int IMRtImageSequence(const int iStream, int* iImageSequence) {
  if (int st = IMCheckStream(iStream, "IMRtImageSequence")) return st;
  *iImageSequence = rec(iStream)->iImageSequence;
  return 0;
}

int IMAlImageSequence(const int iStream, int iImageSequence) {
  if (int st = IMCheckStream(iStream, "IMAlImageSequence")) return st;
  rec(iStream)->iImageSequence = iImageSequence;
  return 0;
}

// Sets iNumSecs directly without touching Z, W, T or P; IMRtSiz will then report a mismatch until
// the ZWTP counts are set to match.
int IMAlSiz(const int iStream, int* iColRowSec, int* iStartColRowSec) {
  if (int st = IMCheckStream(iStream, "IMAlSiz")) return st;
  IMSUBS_STREAM* s = rec(iStream);
  s->iNumX = iColRowSec[0];
  s->iNumY = iColRowSec[1];
  // Each array holds three entries: columns, rows and sections for the first, start column, row
  // and section for the second.
  s->iNumSecs = iColRowSec[2];
  s->iStartCol = iStartColRowSec[0];
  s->iStartRow = iStartColRowSec[1];
  s->iStartSec = iStartColRowSec[2];
  return 0;
}

// Outputs three-entry arrays: dimensions, integer sampling and start offsets.
int IMRtSiz(const int iStream, int* iXYZDimen, int* iXYZSampling, int* iStartColRowSec) {
  if (int st = IMCheckStream(iStream, "IMRtSiz")) return st;
  const IMSUBS_STREAM* s = rec(iStream);
  iXYZDimen[0] = s->iNumX;
  iXYZDimen[1] = s->iNumY;
  iXYZDimen[2] = s->iNumSecs;
  // Sampling is stored as float and handed back as an integer through imconv::trunc_plus_half.
  iXYZSampling[0] = imconv::trunc_plus_half(s->fXSampling);
  iXYZSampling[1] = imconv::trunc_plus_half(s->fYSampling);
  iXYZSampling[2] = imconv::trunc_plus_half(s->fZSampling);
  iStartColRowSec[0] = s->iStartCol;
  iStartColRowSec[1] = s->iStartRow;
  iStartColRowSec[2] = s->iStartSec;
  // Example: Z 10, W 2, T 3, P 1 gives 60; if iNumSecs is 50 the mismatch is reported but the call
  // still returns 0.
  const int64_t zwtp = imconv::count_product(s->iNumZ, s->iNumW, s->iNumT, s->iNumP);
  if (zwtp != s->iNumSecs) vReport("IMRtSiz: inconsistent section count (secs vs. ZWTP).");
  return 0;
}

int IMRtMst(const int iStream, int* iStartColRowSec) {
  if (int st = IMCheckStream(iStream, "IMRtMst")) return st;
  const IMSUBS_STREAM* s = rec(iStream);
  iStartColRowSec[0] = s->iStartCol;
  iStartColRowSec[1] = s->iStartRow;
  iStartColRowSec[2] = s->iStartSec;
  return 0;
}

int IMRtMode(const int iStream, int* iPixDataType2) {
  if (int st = IMCheckStream(iStream, "IMRtMode")) return st;
  *iPixDataType2 = rec(iStream)->iPixDataType;
  return 0;
}

int IMAlMode(const int iStream, const int iPixDataType2) {
  if (int st = IMCheckStream(iStream, "IMAlMode")) return st;
  // Only types 0 to 8 are accepted; a rejected type leaves the stored type and byte count
  // unchanged.
  if (iPixDataType2 < 0 || iPixDataType2 > 8) {
    vReport("IMAlMode %d: %d is an invalid pixel data type.", iStream, iPixDataType2);
    return IM_ERR_INVALID_PIXEL_TYPE;
  }
  IMSUBS_STREAM* s = rec(iStream);
  s->iPixDataType = iPixDataType2;
  // Types 3 and 5 pass here: the lookup prints its own message and still gives a byte count.
  IMRtBytesPerPixel(iStream, &s->iBytesPerPixel);
  return 0;
}

int IMRtDataBitsPerPixel(const int iStream, int* iDataBitsPerPixel) {
  if (int st = IMCheckStream(iStream, "IMRtDataBitsPerPixel")) return st;
  const IMSUBS_STREAM* s = rec(iStream);
  // Types below 100 have no data-bits field: 0 is written if a pointer is given and the error is
  // returned.
  if (s->iImageFileType < 100) {
    if (iDataBitsPerPixel) *iDataBitsPerPixel = 0;
    return IM_ERR_UNDEFINED_DATA_BITS;
  }
  if (iDataBitsPerPixel) *iDataBitsPerPixel = s->cDataBitsPerPixel;
  // A stored 0 means unset: the 0 is still written out, but the call reports it as undefined.
  return s->cDataBitsPerPixel == 0 ? IM_ERR_UNDEFINED_DATA_BITS : 0;
}

int IMAlDataBitsPerPixel(const int iStream, const int iDataBitsPerPixel) {
  if (int st = IMCheckStream(iStream, "IMAlDataBitsPerPixel")) return st;
  IMSUBS_STREAM* s = rec(iStream);
  if (s->iImageFileType < 100) {
    vReport("IMAlDataBitsPerPixel %d: file type %d does not support storage of data bits.",
           iStream, s->iImageFileType);
    return IM_ERR_UNDEFINED_DATA_BITS;
  }
  // The value is stored in an unsigned char, hence the 0 to 255 range.
  if (iDataBitsPerPixel < 0 || iDataBitsPerPixel > 255) {
    vReport("IMAlDataBitsPerPixel %d: invalid number of data bits per pixel (%d)", iStream,
           iDataBitsPerPixel);
    return IM_ERR_INVALID_DATA_BITS;
  }
  // Safe narrowing: the range check above keeps the value within one byte.
  s->cDataBitsPerPixel = static_cast<unsigned char>(iDataBitsPerPixel);
  return 0;
}

// The flag is written only when a pointer is given.
int IMRtCon(const int iStream, int* iConversionFlag) {
  if (int st = IMCheckStream(iStream, "IMRtCon")) return st;
  if (iConversionFlag) *iConversionFlag = rec(iStream)->iConvertDuringIO;
  return 0;
}

int IMAlCon(const int iStream, const int iConversionFlag) {
  if (int st = IMCheckStream(iStream, "IMALCon")) return st;
  rec(iStream)->iConvertDuringIO = iConversionFlag;
  return 0;
}

/* ---- Geometry ---- */

int IMRtDel(const int iStream, float* fPixSize) {
  if (int st = IMCheckStream(iStream, "IMRtDel")) return st;
  const IMSUBS_STREAM* s = rec(iStream);
  fPixSize[0] = s->fPixSizeX;
  fPixSize[1] = s->fPixSizeY;
  fPixSize[2] = s->fPixSizeZ;
  return 0;
}

// Unlike IMRtDel, a failed stream check fills all three outputs with 1.0 before returning the
// error.
int IMRtDel2(const int iStream, float* fDX, float* fDY, float* fDZ) {
  if (int st = IMCheckStream(iStream, "IMRtDel2")) {
    *fDX = 1.0f;
    *fDY = 1.0f;
    *fDZ = 1.0f;
    return st;
  }
  const IMSUBS_STREAM* s = rec(iStream);
  *fDX = s->fPixSizeX;
  *fDY = s->fPixSizeY;
  *fDZ = s->fPixSizeZ;
  return 0;
}

// Each of the three sizes is checked; any value below 1e-30, including 0 and negatives, reports
// once per bad value and sets the error status.
static int alDel(const int iStream, float fDX, float fDY, float fDZ) {
  if (int st = IMCheckStream(iStream, "IMAlDel")) return st;
  IMSUBS_STREAM* s = rec(iStream);
  int status = 0;
  for (float v : {fDX, fDY, fDZ}) {
    if (v < 1e-30f) {
      vReport("IMAlDel %d: pixel size must be greater than 0", iStream);
      status = IM_ERR_INVALID_PIXEL_SIZE;
    }
  }
  // Stored even when rejected: callers have always relied on the values being kept.
  s->fPixSizeX = fDX;
  s->fPixSizeY = fDY;
  s->fPixSizeZ = fDZ;
  // Cell size is pixel size times sampling: dx 2.5 with X sampling 4 gives a cell width of 10, the
  // inverse of vPixSizesFromCell.
  s->fCellWidth = fDX * s->fXSampling;
  s->fCellHeight = fDY * s->fYSampling;
  s->fCellDepth = fDZ * s->fZSampling;
  return status;
}

int IMAlDel(const int iStream, const float* fPixSize) {
  return alDel(iStream, fPixSize[0], fPixSize[1], fPixSize[2]);
}

int IMAlDel2(const int iStream, float fDX, float fDY, float fDZ) {
  return alDel(iStream, fDX, fDY, fDZ);
}

// Six outputs: the three cell lengths, then the three axis angles.
int IMRtCel(const int iStream, float* fCellParameters) {
  if (int st = IMCheckStream(iStream, "IMRtCel")) return st;
  const IMSUBS_STREAM* s = rec(iStream);
  fCellParameters[0] = s->fCellWidth;
  fCellParameters[1] = s->fCellHeight;
  fCellParameters[2] = s->fCellDepth;
  fCellParameters[3] = s->fAxisAngleX;
  fCellParameters[4] = s->fAxisAngleY;
  fCellParameters[5] = s->fAxisAngleZ;
  return 0;
}

// Takes six floats in the same order IMRtCel returns them.
int IMAlCel(const int iStream, float* fCellParameters) {
  if (int st = IMCheckStream(iStream, "IMALCel")) return st;
  IMSUBS_STREAM* s = rec(iStream);
  s->fCellWidth = fCellParameters[0];
  s->fCellHeight = fCellParameters[1];
  s->fCellDepth = fCellParameters[2];
  s->fAxisAngleX = fCellParameters[3];
  s->fAxisAngleY = fCellParameters[4];
  s->fAxisAngleZ = fCellParameters[5];
  // Pixel sizes are derived from the new cell so IMRtDel reflects this change.
  vPixSizesFromCell(s);
  return 0;
}

int IMRtOrig(const int iStream, float* fXOrigin, float* fYOrigin, float* fZOrigin) {
  if (int st = IMCheckStream(iStream, "IMRtOrig")) return st;
  const IMSUBS_STREAM* s = rec(iStream);
  *fXOrigin = s->fOriginCoordX;
  *fYOrigin = s->fOriginCoordY;
  *fZOrigin = s->fOriginCoordZ;
  return 0;
}

int IMAlOrig(const int iStream, const float fXOrig, const float fYOrig, const float fZOrig) {
  if (int st = IMCheckStream(iStream, "IMAlOrig")) return st;
  IMSUBS_STREAM* s = rec(iStream);
  s->fOriginCoordX = fXOrig;
  s->fOriginCoordY = fYOrig;
  s->fOriginCoordZ = fZOrig;
  return 0;
}

int IMRtTlt(const int iStream, float* fTiltAngles) {
  if (int st = IMCheckStream(iStream, "IMRtTlt")) return st;
  const IMSUBS_STREAM* s = rec(iStream);
  fTiltAngles[0] = s->fTiltAngleX;
  fTiltAngles[1] = s->fTiltAngleY;
  fTiltAngles[2] = s->fTiltAngleZ;
  return 0;
}

int IMAlTlt(const int iStream, float* fTiltAngles) {
  if (int st = IMCheckStream(iStream, "IMAlTlt")) return st;
  IMSUBS_STREAM* s = rec(iStream);
  s->fTiltAngleX = fTiltAngles[0];
  s->fTiltAngleY = fTiltAngles[1];
  s->fTiltAngleZ = fTiltAngles[2];
  return 0;
}

int IMAlTltRot(const int iStream, float* /*fTiltRot*/) {
  if (int st = IMCheckStream(iStream, "IMTltRot")) return st;
  vReport("IMAlTltRot: function not supported.");
  return 0;
}

int IMRtMap(const int iStream, int* iAxisMap) {
  if (int st = IMCheckStream(iStream, "IMRtMap")) return st;
  // Copies as many ints as the record's axis map holds; the caller's array must be at least that
  // long, and IMAlMap relies on the same size.
  std::memcpy(iAxisMap, rec(iStream)->iAxisMap, sizeof(rec(iStream)->iAxisMap));
  return 0;
}

int IMAlMap(const int iStream, int* iAxisMap) {
  if (int st = IMCheckStream(iStream, "IMAlMap")) return st;
  std::memcpy(rec(iStream)->iAxisMap, iAxisMap, sizeof(rec(iStream)->iAxisMap));
  return 0;
}

int IMRtSpg(const int iStream, int* iSpaceGroupNum, int* iExtHdrSize) {
  if (int st = IMCheckStream(iStream, "IMRtSpg")) return st;
  *iSpaceGroupNum = rec(iStream)->iSpaceGroupNum;
  *iExtHdrSize = rec(iStream)->iExtendedHdrSize;
  return 0;
}

int IMAlSpg(const int iStream, const int iSpaceGroupNum, int iExtHdrSize) {
  if (int st = IMCheckStream(iStream, "IMAlSpg")) return st;
  IMSUBS_STREAM* s = rec(iStream);
  // A negative size is treated as 0, so the stored size and the allocation never go below 0.
  if (iExtHdrSize < 0) iExtHdrSize = 0;
  s->iSpaceGroupNum = iSpaceGroupNum;
  s->iExtendedHdrSize = iExtHdrSize;
  // The buffer exists exactly when the size is above 0; the old records are gone either way.
  if (iAllocExtHeader(s, iExtHdrSize) != 0) {
    vReport("IMAlSpg %d: unable to allocate memory for extended header values.", iStream);
    return IM_ERR_ALLOC;
  }
  // The field section pointer is refreshed only when a buffer now exists; with size 0 it keeps its
  // previous value.
  if (iExtHdrSize > 0) s->cFieldHeader = cGetFieldSectionPtr(iStream);
  // Reached only after a successful allocation; a failed allocation returns before this call.
  IMPosn(iStream, 0, 0);
  return 0;
}

int IMRtSym(const int iStream, int* iNumSymmetryBytes, char* cSymmetryBytes) {
  if (int st = IMCheckStream(iStream, "IMRtSym")) return st;
  const IMSUBS_STREAM* s = rec(iStream);
  *iNumSymmetryBytes = s->iExtendedHdrSize;
  // The copy is bounded by the buffer actually held, whatever the header claims.
  const int n = std::min(s->iExtendedHdrSize, iExtHeaderCapacity(s));
  // The count output always gets the header size, even when fewer or no bytes are copied, so a
  // caller sizing from it must allow for that.
  if (cSymmetryBytes != nullptr && s->cExtHeader != nullptr && n > 0) {
    std::memcpy(cSymmetryBytes, s->cExtHeader, static_cast<size_t>(n));
  }
  return 0;
}

int IMAlSym(const int iStream, const int iNumBytes, char* cSymmetryBytes) {
  if (int st = IMCheckStream(iStream, "IMAlSym")) return st;
  IMSUBS_STREAM* s = rec(iStream);
  // All five conditions must hold: a positive count no larger than both the declared size and the
  // allocated capacity, plus both buffers present; only the first iNumBytes bytes change, the rest
  // of the header keeps its contents.
  if (iNumBytes > 0 && iNumBytes <= s->iExtendedHdrSize &&
      iNumBytes <= iExtHeaderCapacity(s) && s->cExtHeader != nullptr &&
      cSymmetryBytes != nullptr) {
    std::memcpy(s->cExtHeader, cSymmetryBytes, static_cast<size_t>(iNumBytes));
    return 0;
  }
  vReport("IMAlSym %d: error altering symmetry information.", iStream);
  return IM_ERR_SYMMETRY;
}

/* ---- Wavelengths, intensity statistics and display scales ---- */

int IMRtWav(const int iStream, int* iNumWaves, float* fWavelengths) {
  if (int st = IMCheckStream(iStream, "IMRtWav")) return st;
  const IMSUBS_STREAM* s = rec(iStream);
  *iNumWaves = s->iNumW;
  // The count returned is iNumW, but at most IMSUBS_MAX_WAVES wavelengths are copied.
  for (int w = 0; w < waveLimit(s); ++w) fWavelengths[w] = s->fWavelengths[w];
  return 0;
}

int IMAlWav(const int iStream, const int iNumWaves, float* fWavelengths) {
  if (int st = IMCheckStream(iStream, "IMAlWav")) return st;
  IMSUBS_STREAM* s = rec(iStream);
  // The upper bound comes from the file type, not from iNumW; e.g. type 100 accepts up to 12 waves
  // when the array holds that many.
  if (iNumWaves < 1 || iNumWaves > maxWaveLimit(s)) {
    vReport("IMAlWav %d: %d is an invalid number of wavelengths.", iStream, iNumWaves);
    return IM_ERR_INVALID_NUM_WAVES;
  }
  // iNumW itself is not changed; it is set through the ZWT(P) setters.
  for (int w = 0; w < iNumWaves; ++w) s->fWavelengths[w] = fWavelengths[w];
  return 0;
}

int IMRtWav2(const int iStream, int iWaveNum, float* fWavelength) {
  if (int st = IMCheckStream(iStream, "IMRtWav")) return st;
  const IMSUBS_STREAM* s = rec(iStream);
  // Single-wave access is limited to the current wave count and the array size.
  if (iWaveNum < 0 || iWaveNum >= waveLimit(s)) {
    vReport("IMRtWav2 %d: %d is an invalid wavelength number (min=0, max=%d).", iStream, iWaveNum,
           s->iNumW - 1);
    return IM_ERR_INVALID_WAVE;
  }
  *fWavelength = s->fWavelengths[iWaveNum];
  return 0;
}

int IMAlWav2(const int iStream, const int iWaveNum, float fWavelength) {
  if (int st = IMCheckStream(iStream, "IMAlWav")) return st;
  IMSUBS_STREAM* s = rec(iStream);
  if (iWaveNum < 0 || iWaveNum >= waveLimit(s)) {
    vReport("IMAlWav2 %d: %d is an invalid wavelength number (min=0, max=%d).", iStream, iWaveNum,
           s->iNumW - 1);
    return IM_ERR_INVALID_WAVE;
  }
  s->fWavelengths[iWaveNum] = fWavelength;
  return 0;
}

// Statistics of waves at or above NumW but within the record are still handed out (603).
static int rtWavStats(const int iStream, const char* fn, int iWaveNum, float* fMin, float* fMax,
                      float* fMean) {
  if (int st = IMCheckStream(iStream, fn)) return st;
  const IMSUBS_STREAM* s = rec(iStream);
  // The bound here is the file-type wave limit, so indexes beyond NumW can still be served.
  if (iWaveNum < 0 || iWaveNum >= maxWaveLimit(s)) {
    vReport("%s %d: %d is an invalid wavelength number.", fn, iStream, iWaveNum);
    return IM_ERR_WAVE_TOO_LARGE;
  }
  *fMin = s->fMins[iWaveNum];
  *fMax = s->fMaxs[iWaveNum];
  if (fMean) *fMean = s->fMeans[iWaveNum];
  // Example: with NumW 2 and wave 3 inside the limit, the stored values are written out and
  // IM_ERR_INVALID_WAVE is returned.
  return iWaveNum >= s->iNumW ? IM_ERR_INVALID_WAVE : 0;
}

int IMRtWavMMM(const int iStream, const int iWaveNum, float* fMin, float* fMax, float* fMean) {
  return rtWavStats(iStream, "IMRtWavMMM", iWaveNum, fMin, fMax, fMean);
}
int IMRtWavMM(const int iStream, const int iWaveNum, float* fMin, float* fMax) {
  return rtWavStats(iStream, "IMRtWavMM", iWaveNum, fMin, fMax, nullptr);
}

// Like the reader, the writer stores statistics of waves at or above NumW within the record.
static int alWavStats(const int iStream, const char* fn, int iWaveNum, float fMin, float fMax,
                      const float* fMean) {
  if (int st = IMCheckStream(iStream, fn)) return st;
  // Printed before validation, so in verbose mode even a rejected wave number is echoed.
  if (giVerboseMode) {
    if (fMean) {
      std::printf("%s %d: w=%d, MMM=%.2f %.2f %.3f\n", fn, iStream, iWaveNum, fMin, fMax, *fMean);
    } else {
      std::printf("%s %d: w=%d, MMM=%.2f %.2f\n", fn, iStream, iWaveNum, fMin, fMax);
    }
  }
  IMSUBS_STREAM* s = rec(iStream);
  // Same bound as the reader; with NumW 2, wave 3 is stored but IM_ERR_INVALID_WAVE is returned.
  if (iWaveNum < 0 || iWaveNum >= maxWaveLimit(s)) {
    vReport("%s %d: %d is an invalid wavelength number.", fn, iStream, iWaveNum);
    return IM_ERR_WAVE_TOO_LARGE;
  }
  s->fMins[iWaveNum] = fMin;
  s->fMaxs[iWaveNum] = fMax;
  if (fMean) s->fMeans[iWaveNum] = *fMean;
  return iWaveNum >= s->iNumW ? IM_ERR_INVALID_WAVE : 0;
}

int IMAlWavMMM(const int iStream, const int iWaveNum, const float fMin, const float fMax,
               const float fMean) {
  return alWavStats(iStream, "IMAlWavMMM", iWaveNum, fMin, fMax, &fMean);
}

int IMAlWavMM(const int iStream, const int iWaveNum, const float fMin, const float fMax) {
  return alWavStats(iStream, "IMAlWavMM", iWaveNum, fMin, fMax, nullptr);
}

static int alScl(const int iStream, const char* fn, int iWaveNum, const float* v) {
  if (int st = IMCheckStream(iStream, fn)) return st;
  IMSUBS_STREAM* s = rec(iStream);
  // Types below 100 return an error silently, without a report and without writing anything.
  if (s->iImageFileType < 100) return IM_ERR_DISPLAY_SCALE;
  if (iWaveNum < 0 || iWaveNum >= waveLimit(s)) {
    vReport("%s %d: %d is an invalid wavelength number.", fn, iStream, iWaveNum);
    return IM_ERR_INVALID_WAVE;
  }
  // Each wave owns four consecutive floats (min, max, exponent, flag), so wave 2 writes entries 8
  // to 11.
  std::memcpy(&s->fDisplayScale[4 * iWaveNum], v, 4 * sizeof(float));
  return 0;
}

int IMAlScl(const int iStream, int iWaveNum, float* fDisplayScale) {
  return alScl(iStream, "IMAlScl", iWaveNum, fDisplayScale);
}

int IMAlScl2(const int iStream, int iWaveNum, float fScaleMin, float fScaleMax, float fScaleExp,
             float fScaleFlag) {
  const float v[4] = {fScaleMin, fScaleMax, fScaleExp, fScaleFlag};
  return alScl(iStream, "IMAlScl2", iWaveNum, v);
}

int IMRtScl(const int iStream, int iWaveNum, float* fDisplayScale) {
  if (int st = IMCheckStream(iStream, "IMRtScl")) return st;
  const IMSUBS_STREAM* s = rec(iStream);
  // For types below 100 no scale is stored, but the per-wave min and max arrays still are, so the
  // fallback below needs only the array bound.
  int status;
  if (s->iImageFileType < 100) {
    // Checked against the array size rather than NumW, because the fallback reads fMins and fMaxs
    // at this index.
    if (iWaveNum < 0 || iWaveNum >= IMSUBS_MAX_WAVES) {
      std::memset(fDisplayScale, 0, 4 * sizeof(float));
      return IM_ERR_INVALID_WAVE;
    }
    status = IM_ERR_DISPLAY_SCALE;
  } else {
    if (iWaveNum < 0 || iWaveNum >= waveLimit(s)) {
      std::memset(fDisplayScale, 0, 4 * sizeof(float));
      vReport("IMRtScl %d: %d is an invalid wavelength number.", iStream, iWaveNum);
      return IM_ERR_INVALID_WAVE;
    }
    const float* v = &s->fDisplayScale[4 * iWaveNum];
    std::memcpy(fDisplayScale, v, 4 * sizeof(float));
    // Scales are judged unusable when min and max are both near zero, when min is not below max,
    // or when max does not exceed the wave's stored minimum; e.g. {10, 200} with a minimum of 250
    // falls back.
    const bool bothTiny = std::fabs(v[0]) < 1e-4f && std::fabs(v[1]) < 1e-4f;
    const bool usable = !bothTiny && v[0] < v[1] && v[1] > s->fMins[iWaveNum];
    status = usable ? 0 : IM_ERR_DISPLAY_SCALE_VALUES;
  }
  if (status != 0) {
    // Not an error for the caller: the wave's intensity range is a usable scale.
    fDisplayScale[0] = s->fMins[iWaveNum];
    fDisplayScale[1] = s->fMaxs[iWaveNum];
    fDisplayScale[2] = 1.0f;
    fDisplayScale[3] = 0.0f;
  }
  return status;
}

int IMRtScl2(const int iStream, int iWaveNum, float* fScaleMin, float* fScaleMax,
             float* fScaleExp, float* fScaleFlag) {
  if (int st = IMCheckStream(iStream, "IMRtScl2")) return st;
  float v[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  // Stream check happens first, so on a bad stream the four outputs are left untouched; otherwise
  // the outputs get IMRtScl's values, including its fallback or zeroes.
  const int status = IMRtScl(iStream, iWaveNum, v);
  *fScaleMin = v[0];
  *fScaleMax = v[1];
  *fScaleExp = v[2];
  *fScaleFlag = v[3];
  return status;
}

/* ---- File description ---- */

int IMRtDat(const int iStream, int* iImageFileType, int* iLensID, int* iDataVal1, int* iDataVal2,
            float* fDataVal1, float* fDataVal2) {
  if (int st = IMCheckStream(iStream, "IMRtDat")) return st;
  const IMSUBS_STREAM* s = rec(iStream);
  *iImageFileType = s->iImageFileType;
  *iLensID = s->iLensID;
  *iDataVal1 = s->iDataVal1;
  *iDataVal2 = s->iDataVal2;
  *fDataVal1 = s->fDataVal1;
  *fDataVal2 = s->fDataVal2;
  return 0;
}

int IMAlDat(const int iStream, const int iImageFileType, const int iLensID, const int n1,
            const int n2, const float v1, const float v2) {
  if (int st = IMCheckStream(iStream, "IMAlDat")) return st;
  IMSUBS_STREAM* s = rec(iStream);
  // Changing the type also resets the title and wave limits, which may trim the title count below.
  setFileTypeLimits(s, iImageFileType);
  s->iLensID = iLensID;
  s->iDataVal1 = n1;
  s->iDataVal2 = n2;
  s->fDataVal1 = v1;
  s->fDataVal2 = v2;
  // The other values are stored even when the title count is trimmed and an error is returned.
  return applyTitleRule(s, iStream, "IMAlDat");
}

int IMRtFileType(const int iStream, int* iFileType) {
  if (int st = IMCheckStream(iStream, "IMRtFileType")) return st;
  *iFileType = rec(iStream)->iImageFileType;
  return 0;
}

// Same type change and title trimming as IMAlDat, without the other fields.
int IMAlFileType(const int iStream, const int iImageFileType) {
  if (int st = IMCheckStream(iStream, "IMAlFileType")) return st;
  IMSUBS_STREAM* s = rec(iStream);
  setFileTypeLimits(s, iImageFileType);
  return applyTitleRule(s, iStream, "IMAlFileType");
}

int IMRtLensID(const int iStream, int* iLensID) {
  if (int st = IMCheckStream(iStream, "IMRtLensID")) return st;
  *iLensID = rec(iStream)->iLensID;
  return 0;
}

int IMAlLensID(const int iStream, const int iLensID) {
  if (int st = IMCheckStream(iStream, "IMAlLensID")) return st;
  rec(iStream)->iLensID = iLensID;
  return 0;
}

int IMRtFileID(const int iStream, int* iFileID, int* iSwapped) {
  if (int st = IMCheckStream(iStream, "IMRtFileID")) return st;
  const IMSUBS_STREAM* s = rec(iStream);
  *iFileID = s->iImageFileID;
  *iSwapped = s->iByteSwapped;
  // Both byte orders of the file ID count as recognised; for any other ID the ID is still returned
  // but the swap flag is forced to 0.
  if (s->iImageFileID == IMSUBS_FILE_ID || s->iImageFileID == IMSUBS_FILE_ID_SWAPPED) return 0;
  *iSwapped = 0;
  return IM_ERR_UNRECOGNIZED_ID;
}

int IMRtTimeStamp(const int iStream, double* dTimeStampSecs) {
  if (int st = IMCheckStream(iStream, "IMRtTimeStamp")) return st;
  const IMSUBS_STREAM* s = rec(iStream);
  // Example: a stamp of 1000.0 stored through IMAlTimeStamp is below the threshold, so it reads
  // back as 0.0 with IM_ERR_NO_TIMESTAMP.
  if (s->iImageFileType >= 100 && s->dTimeStamp >= kMinTimeStamp) {
    *dTimeStampSecs = s->dTimeStamp;
    return 0;
  }
  *dTimeStampSecs = 0.0;
  // Messages appear only in verbose mode; the status is returned either way.
  if (giVerboseMode) {
    if (s->iImageFileType >= 100) {
      vReport("IMRtTimeStamp %d: invalid time stamp (%.3f).", iStream, s->dTimeStamp);
    } else {
      vReport("IMRtTimeStamp %d: invalid image type (%d).", iStream, s->iImageFileType);
    }
  }
  return IM_ERR_NO_TIMESTAMP;
}

int IMAlTimeStamp(const int iStream, double dTimeStampSecs) {
  if (int st = IMCheckStream(iStream, "IMAlTimeStamp")) return st;
  IMSUBS_STREAM* s = rec(iStream);
  if (s->iImageFileType < 100) {
    if (giVerboseMode) {
      vReport("IMAlTimeStamp %d: invalid image type (%d).", iStream, s->iImageFileType);
    }
    return IM_ERR_NO_TIMESTAMP;
  }
  // Negative stamps are stored as 0; no lower threshold is applied on write.
  s->dTimeStamp = dTimeStampSecs < 0.0 ? 0.0 : dTimeStampSecs;
  return 0;
}

/* ---- Titles ---- */

int IMRtNumLab(const int iStream, int* iNumTitles) {
  if (int st = IMCheckStream(iStream, "IMRtNumLab")) return st;
  // A null pointer skips the output but still returns success.
  if (iNumTitles) *iNumTitles = rec(iStream)->iNumTitles;
  return 0;
}

int IMRtMaxNumLab(const int iStream, int* iMaxNumTitles) {
  if (int st = IMCheckStream(iStream, "IMRtMaxNumLab")) return st;
  if (iMaxNumTitles) *iMaxNumTitles = rec(iStream)->iMaxNumTitles;
  return 0;
}

int IMAlNumLab(const int iStream, int iNumTitles) {
  if (int st = IMCheckStream(iStream, "IMAlNumLab")) return st;
  IMSUBS_STREAM* s = rec(iStream);
  // The limit is the file-type maximum clamped to the array, while the message prints the
  // unclamped maximum.
  if (iNumTitles < 0 || iNumTitles > maxTitleLimit(s)) {
    vReport("IMAlNumLab: %d is an invalid number of labels. Valid range: 0-%d.", iNumTitles,
           s->iMaxNumTitles);
    // The sign of the rejected count selects which error is returned; the stored count is
    // unchanged either way.
    return iNumTitles < 0 ? IM_ERR_NEGATIVE_TITLES : IM_ERR_TOO_MANY_TITLES;
  }
  s->iNumTitles = iNumTitles;
  return 0;
}

// The caller's buffer must hold IMSUBS_TITLE_LEN bytes per counted title; a null buffer returns
// only the count.
int IMRtLab(const int iStream, char* cTitles, int* iNumTitles) {
  if (int st = IMCheckStream(iStream, "IMRtLab")) return st;
  const IMSUBS_STREAM* s = rec(iStream);
  *iNumTitles = s->iNumTitles;
  if (cTitles != nullptr) {
    // Never reads past the title array even if iNumTitles exceeds it.
    const int n = s->iNumTitles < IMSUBS_MAX_TITLES ? s->iNumTitles : IMSUBS_MAX_TITLES;
    for (int k = 0; k < n; ++k) {
      returnTitle(cTitles + IMSUBS_TITLE_LEN * k, s->cTitles + IMSUBS_TITLE_LEN * k);
    }
  }
  return 0;
}

int IMAlLab(const int iStream, char* cTitles, int iNumTitles) {
  if (int st = IMCheckStream(iStream, "IMAlLab")) return st;
  IMSUBS_STREAM* s = rec(iStream);
  int status = 0;
  if (iNumTitles < 0) {
    // Nothing sensible to store; leave the titles alone.
    return IM_ERR_NEGATIVE_TITLES;
  }
  // Example: with a limit of 4 and 6 titles passed, 4 are stored and IM_ERR_TOO_MANY_TITLES is
  // returned after the stores.
  if (iNumTitles > s->iMaxNumTitles) {
    vReport("IMAlLab %d: %d is too many titles. Truncating at %d...", iStream, iNumTitles,
           s->iMaxNumTitles);
    iNumTitles = s->iMaxNumTitles;
    status = IM_ERR_TOO_MANY_TITLES;
  }
  // Second clamp keeps the loop and the clearing below inside the title array whatever
  // iMaxNumTitles holds.
  if (iNumTitles > IMSUBS_MAX_TITLES) iNumTitles = IMSUBS_MAX_TITLES;
  s->iNumTitles = iNumTitles;
  for (int k = 0; k < iNumTitles; ++k) {
    storeTitle(s->cTitles + IMSUBS_TITLE_LEN * k, cTitles + IMSUBS_TITLE_LEN * k);
  }
  // Slots past the new count are zeroed, so titles from an earlier, longer set do not linger.
  std::memset(s->cTitles + IMSUBS_TITLE_LEN * iNumTitles, 0,
              static_cast<size_t>(IMSUBS_TITLE_LEN * (IMSUBS_MAX_TITLES - iNumTitles)));
  return status;
}

int IMRtLab2(const int iStream, char* cTitles, int iFirstTitleNum, int iNumTitlesToReturn) {
  if (int st = IMCheckStream(iStream, "IMRtLab2")) return st;
  const IMSUBS_STREAM* s = rec(iStream);
  // Computed in 64 bits so first plus count cannot wrap before the comparison.
  const long long last = static_cast<long long>(iFirstTitleNum) + iNumTitlesToReturn;
  if (last > s->iNumTitles) {
    vReport("IMRtLab2 %d: %lld is too many titles. Max is %d. No titles returned.", iStream, last,
           s->iMaxNumTitles);
    return IM_ERR_TOO_MANY_TITLES;
  }
  if (iFirstTitleNum < 0 || iNumTitlesToReturn < 0) return IM_ERR_NEGATIVE_TITLES;
  if (cTitles == nullptr) return 0;
  // Stops at the end of the title array even when the counts would allow more.
  for (int k = 0; k < iNumTitlesToReturn && iFirstTitleNum + k < IMSUBS_MAX_TITLES; ++k) {
    returnTitle(cTitles + IMSUBS_TITLE_LEN * k,
                s->cTitles + IMSUBS_TITLE_LEN * (iFirstTitleNum + k));
  }
  return 0;
}

int IMAlLab2(const int iStream, char* cTitles, int iFirstTitleNum, int iNumTitlesToAlter) {
  if (int st = IMCheckStream(iStream, "IMAlLab2")) return st;
  IMSUBS_STREAM* s = rec(iStream);
  const long long last = static_cast<long long>(iFirstTitleNum) + iNumTitlesToAlter;
  // Bounded by the clamped file-type limit, so writes stay inside the title array; 64-bit math
  // avoids wrap as in IMRtLab2.
  if (last > maxTitleLimit(s)) {
    vReport("IMAlLab2 %d: %lld is too many titles. Max is %d. No changes made.", iStream, last,
           s->iMaxNumTitles);
    return IM_ERR_TOO_MANY_TITLES;
  }
  if (iFirstTitleNum < 0 || iNumTitlesToAlter < 0) return IM_ERR_NEGATIVE_TITLES;
  // The title count only grows; writing titles 2 and 3 into a set of 5 leaves the count at 5.
  if (last > s->iNumTitles) s->iNumTitles = static_cast<int>(last);
  for (int k = 0; k < iNumTitlesToAlter; ++k) {
    storeTitle(s->cTitles + IMSUBS_TITLE_LEN * (iFirstTitleNum + k),
               cTitles + IMSUBS_TITLE_LEN * k);
  }
  return 0;
}

/* ---- Library-wide settings ---- */

int IMAlPrt(const int iVerboseModeOn) {
  // Global switch: it controls the wave-statistics echo and the time-stamp messages for every
  // stream.
  giVerboseMode = iVerboseModeOn;
  return 0;
}

// Sets the display flag for one stream only.
int IMAlDis2(const int iStream, const int iWinDisplayFlag) {
  if (int st = IMCheckStream(iStream, "IMAlDis2")) return st;
  rec(iStream)->iWinDisplayFlag = iWinDisplayFlag;
  return 0;
}

int IMAlDis(const int iWinDisplayFlag) {
  vReport("IMAlDis: use IMAlDis2(iStream,iWinDisplayFlag) instead.");
  giWinDisplayFlag = iWinDisplayFlag;
  // Updates the global default and every non-null stream slot from 1 through IMSUBS_MAX_STREAMS.
  for (int i = 1; i <= IMSUBS_MAX_STREAMS; ++i) {
    if (gsStreams[i] != nullptr) gsStreams[i]->iWinDisplayFlag = iWinDisplayFlag;
  }
  return 0;
}

int IMRtMaxNumStreams(void) { return IMSUBS_MAX_STREAMS; }

/* ---- Fortran-callable twins ---- */

int ialcel_(const int* iStream, float* p) { return IMAlCel(*iStream, p); }
// Fortran wrappers: every argument arrives by pointer; scalars are dereferenced and arrays are
// passed straight through to the C entry point.
int irtcon_(const int* iStream, int* f) { return IMRtCon(*iStream, f); }
int ialcon_(const int* iStream, const int* f) { return IMAlCon(*iStream, *f); }
int ialscl_(const int* iStream, int* w, float* v) { return IMAlScl(*iStream, *w, v); }
int ialscl2_(const int* iStream, int* w, float* a, float* b, float* c, float* d) {
  return IMAlScl2(*iStream, *w, *a, *b, *c, *d);
}
int ialdat_(const int* iStream, const int* type, const int* lens, const int* n1, const int* n2,
            const float* v1, const float* v2) {
  return IMAlDat(*iStream, *type, *lens, *n1, *n2, *v1, *v2);
}
int iallensid_(const int* iStream, const int* id) { return IMAlLensID(*iStream, *id); }
int ialfiletype_(const int* iStream, const int* t) { return IMAlFileType(*iStream, *t); }
int ialtimestamp_(const int* iStream, double* d) { return IMAlTimeStamp(*iStream, *d); }
int ialdel_(const int* iStream, const float* p) { return IMAlDel(*iStream, p); }
int ialdel2_(const int* iStream, float* x, float* y, float* z) {
  return IMAlDel2(*iStream, *x, *y, *z);
}
int iallab2_(const int* iStream, char* t, int* first, int* n) {
  return IMAlLab2(*iStream, t, *first, *n);
}
int iallab_(const int* iStream, char* t, int* n) { return IMAlLab(*iStream, t, *n); }
int ialmap_(const int* iStream, int* m) { return IMAlMap(*iStream, m); }
int irtmod_(const int* iStream, int* t) { return IMRtMode(*iStream, t); }
int irtdatabitsperpixel_(const int* iStream, int* n) {
  return IMRtDataBitsPerPixel(*iStream, n);
}
int irtfileid_(const int* iStream, int* id, int* sw) { return IMRtFileID(*iStream, id, sw); }
int ialmod_(const int* iStream, const int* t) { return IMAlMode(*iStream, *t); }
int ialdatabitsperpixel_(const int* iStream, const int* n) {
  return IMAlDataBitsPerPixel(*iStream, *n);
}
int ialorg_(const int* iStream, const float* x, const float* y, const float* z) {
  return IMAlOrig(*iStream, *x, *y, *z);
}
int ialprt_(const int* v) { return IMAlPrt(*v); }
int ialdis2_(const int* iStream, const int* f) { return IMAlDis2(*iStream, *f); }
int ialdis_(const int* f) { return IMAlDis(*f); }
int ialsiz_(const int* iStream, int* crs, int* start) { return IMAlSiz(*iStream, crs, start); }
int ialspg_(const int* iStream, const int* spg, int* size) {
  return IMAlSpg(*iStream, *spg, *size);
}
int ialsym_(const int* iStream, const int* n, char* b) { return IMAlSym(*iStream, *n, b); }
int ialtlt_(const int* iStream, float* t) { return IMAlTlt(*iStream, t); }
int ialtltrot_(const int* iStream, float* t) { return IMAlTltRot(*iStream, t); }
int ialwav_(const int* iStream, const int* n, float* w) { return IMAlWav(*iStream, *n, w); }
int ialwav2_(const int* iStream, const int* w, float* wl) { return IMAlWav2(*iStream, *w, *wl); }
int ialwav_mm_(const int* iStream, const int* w, const float* mn, const float* mx) {
  return IMAlWavMM(*iStream, *w, *mn, *mx);
}
int ialwav_mmm_(const int* iStream, const int* w, const float* mn, const float* mx,
                const float* mean) {
  return IMAlWavMMM(*iStream, *w, *mn, *mx, *mean);
}
int irtxy_(const int* iStream, int* x, int* y) { return IMRtXY(*iStream, x, y); }
int ialxy_(const int* iStream, const int* x, const int* y) { return IMAlXY(*iStream, *x, *y); }
int irtcel_(const int* iStream, float* p) { return IMRtCel(*iStream, p); }
int irtscl_(const int* iStream, int* w, float* v) { return IMRtScl(*iStream, *w, v); }
int irtscl2_(const int* iStream, int* w, float* a, float* b, float* c, float* d) {
  return IMRtScl2(*iStream, *w, a, b, c, d);
}
int irtdat_(const int* iStream, int* type, int* lens, int* n1, int* n2, float* v1, float* v2) {
  return IMRtDat(*iStream, type, lens, n1, n2, v1, v2);
}
int irtlensid_(const int* iStream, int* id) { return IMRtLensID(*iStream, id); }
int irtfiletype_(const int* iStream, int* t) { return IMRtFileType(*iStream, t); }
int irttimestamp_(const int* iStream, double* d) { return IMRtTimeStamp(*iStream, d); }
int irtdel_(const int* iStream, float* p) { return IMRtDel(*iStream, p); }
int irtdel2_(const int* iStream, float* x, float* y, float* z) {
  return IMRtDel2(*iStream, x, y, z);
}
int irtnumlab_(const int* iStream, int* n) { return IMRtNumLab(*iStream, n); }
int irtlab2_(const int* iStream, char* t, int* first, int* n) {
  return IMRtLab2(*iStream, t, *first, *n);
}
int irtlab_(const int* iStream, char* t, int* n) { return IMRtLab(*iStream, t, n); }
int irtmap_(const int* iStream, int* m) { return IMRtMap(*iStream, m); }
int irtmst_(const int* iStream, int* start) { return IMRtMst(*iStream, start); }
int irtorg_(const int* iStream, float* x, float* y, float* z) {
  return IMRtOrig(*iStream, x, y, z);
}
int irtsiz_(const int* iStream, int* dim, int* samp, int* start) {
  return IMRtSiz(*iStream, dim, samp, start);
}
int irtspg_(const int* iStream, int* spg, int* size) { return IMRtSpg(*iStream, spg, size); }
int irtsym_(const int* iStream, int* n, char* b) { return IMRtSym(*iStream, n, b); }
int irttlt_(const int* iStream, float* t) { return IMRtTlt(*iStream, t); }
int irtwav_(const int* iStream, int* n, float* w) { return IMRtWav(*iStream, n, w); }
int irtwav2_(const int* iStream, int* w, float* wl) { return IMRtWav2(*iStream, *w, wl); }
int irtwav_mm_(const int* iStream, const int* w, float* mn, float* mx) {
  return IMRtWavMM(*iStream, *w, mn, mx);
}
int irtwav_mmm_(const int* iStream, const int* w, float* mn, float* mx, float* mean) {
  return IMRtWavMMM(*iStream, *w, mn, mx, mean);
}
// The title buffer argument is accepted but ignored; only the count is set.
int ialnumlab_(const int* iStream, char* /*cTitles*/, int* n) {
  return IMAlNumLab(*iStream, *n);
}
// Goes through IMAlZWTP with P fixed at 1, matching IMAlZWT apart from the name in messages.
int ialzwt_(const int* iStream, const int* z, const int* w, const int* t, const int* seq) {
  return IMAlZWTP(*iStream, *z, *w, *t, 1, *seq);
}
int irtzwt_(const int* iStream, int* z, int* w, int* t, int* seq) {
  return IMRtZWT(*iStream, z, w, t, seq);
}
int irtzwt2_(const int* iStream, int* z, int* w, int* t) { return IMRtZWT2(*iStream, z, w, t); }

}  // extern "C"
