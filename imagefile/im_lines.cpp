// Row, partial-row, multi-row and patch transfers, and a region statistic on a float array.
//
// Each writer has its own rounding rule, and the files already written with them depend on it:
// the row writer rounds half up in double precision before limiting to the type's range; the
// multi-row and patch writers add 0.5 in single precision for the unsigned types only and count
// the clamped pixels. Section writes (IMWrSec) truncate.
#include "im_lines.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "im_byteorder.h"
#include "im_convert.h"
#include "im_file.h"
#include "im_internal.h"
#include "im_section.h"
#include "im_status.h"
#include "im_stream.h"
#include "im_types.h"

namespace {

inline IMSUBS_STREAM* rec(int iStream) { return gsStreams[iStream]; }

inline bool hasFile(const IMSUBS_STREAM* s) { return s->iStreamType == IMSUBS_STREAM_FILE; }

// Integer types that the library converts to and from float.
inline bool isIntType(int type) { return type == 0 || type == 1 || type == 6 || type == 7; }
inline bool isRawType(int type) { return type == 2 || type == 4 || type == 8; }

// Widens n raw pixels at the start of buf into floats in place. Working from the last pixel to
// the first never overwrites a raw pixel that is still to be converted (pixels are <= 4 bytes).
void widenInPlace(char* buf, long long n, int type) {
  for (long long i = n - 1; i >= 0; --i) {
    float f;
    switch (type) {
      case 0: f = static_cast<unsigned char>(buf[i]); break;
      case 1: f = imbo::ld_i16(buf + 2 * i); break;
      case 6: f = imbo::ld_u16(buf + 2 * i); break;
      default: f = static_cast<float>(imbo::ld_i32(buf + 4 * i)); break;
    }
    imbo::st_f32(buf + 4 * i, f);
  }
}

enum class Rounding {
  kRow,    // IMWrLin: integer part of (v + 0.5) in double, then limited; nothing counted
  kMulti,  // IMWrSecl, IMWrPas: v + 0.5f for types 0 and 6 only, clamped and counted
};

// Converts n floats into the file's pixel type at dst, by the writer's rounding rule.
void convertRow(const float* src, long long n, int type, Rounding rule, char* dst,
                imconv::ClampCounts& counts) {
  if (rule == Rounding::kRow) {
    for (long long i = 0; i < n; ++i) {
      // Saturated by the rounding already, so the limits' comparisons cannot wrap.
      const int r = imconv::trunc_plus_half(src[i]);
      switch (type) {
        case 0: dst[i] = static_cast<char>(numeric::limit_to_pixel<uint8_t>(r)); break;
        case 1: imbo::st_i16(dst + 2 * i, numeric::limit_to_pixel<int16_t>(r)); break;
        case 6: imbo::st_u16(dst + 2 * i, numeric::limit_to_pixel<uint16_t>(r)); break;
        default: imbo::st_i32(dst + 4 * i, numeric::limit_to_pixel<int32_t>(r)); break;
      }
    }
    return;
  }
  for (long long i = 0; i < n; ++i) {
    const float v = src[i];
    switch (type) {
      case 0: dst[i] = static_cast<char>(imconv::to_u8(v + 0.5f, counts)); break;
      case 1: imbo::st_i16(dst + 2 * i, imconv::to_i16(v, counts)); break;
      case 6: imbo::st_u16(dst + 2 * i, imconv::to_u16(v + 0.5f, counts)); break;
      default: imbo::st_i32(dst + 4 * i, imconv::to_i32(v, counts)); break;
    }
  }
}

// Element size of the caller's array: floats for converted types, file pixels otherwise.
inline int callerElemSize(const IMSUBS_STREAM* s, bool bComplexToMagnitude) {
  if (s->iConvertDuringIO && (isIntType(s->iPixDataType) ||
                              (bComplexToMagnitude && s->iPixDataType == 4))) {
    return 4;
  }
  return s->iBytesPerPixel;
}

inline bool seekPixels(IMSUBS_STREAM* s, double pixels) {
  if (pixels == 0.0) return true;
  return iStreamFileSeek(s, pixels * s->iBytesPerPixel, 1) == 0;
}

// Shared body of the row readers: n pixels from the current position into vArray.
int readPixels(IMSUBS_STREAM* s, int iStream, const char* fn, void* vArray, long long n) {
  // NumX can be set to anything through IMAlXY; a negative count transfers nothing.
  if (n < 0) return IM_ERR_TOO_MANY_COLUMNS;
  if (n * s->iBytesPerPixel > INT_MAX) return IM_ERR_TOO_MANY_ROWS;
  const int want = static_cast<int>(n);
  const int got = iStreamFileRead(s, vArray, s->iBytesPerPixel, want);
  if (got != want) {
    vReport("%s %d: only %d pixels read (EOF=%d).", fn, iStream, got, iStreamFileEOF(s));
    return IM_ERR_READ_COUNT;
  }
  if (iCheckSwapArray(s, static_cast<char*>(vArray), want) != 0) {
    vReport("%s %d: byte swap failed", fn, iStream);
    return IM_ERR_SWAP;
  }
  s->iLastIO_Operation = IMSUBS_LASTIO_READ;
  if (s->iPixDataType == 3) return IM_ERR_COMPLEX16;
  if (s->iConvertDuringIO && isIntType(s->iPixDataType)) {
    widenInPlace(static_cast<char*>(vArray), n, s->iPixDataType);
  }
  return 0;
}

// Writes n file pixels; prints the short-write lines with the given indent before strerror.
int writePixels(IMSUBS_STREAM* s, int iStream, const char* fn, const void* buf, long long n,
                const char* indent) {
  const int want = static_cast<int>(n);
  const int put = iStreamFileWrite(s, s->iBytesPerPixel, want, const_cast<void*>(buf));
  if (put != want) {
    const int err = errno;
    vReport("%s %d: incorrect number of pixels written.", fn, iStream);
    if (indent != nullptr) vReport("%s%s", indent, std::strerror(err));
    return IM_ERR_WRITE_COUNT;
  }
  return 0;
}

// Writes n values of the caller's array by the writer's rule; unknown types give 503 and
// nothing is written.
int writeValues(IMSUBS_STREAM* s, int iStream, const char* fn, const void* vArray, long long n,
                Rounding rule, imconv::ClampCounts& counts, std::vector<char>& tmp,
                const char* indent, const char* rawIndent) {
  const int type = s->iPixDataType;
  if (type == 3) return IM_ERR_COMPLEX16;
  if (!isIntType(type) && !isRawType(type)) return IM_ERR_INVALID_PIXEL_TYPE;
  if (n < 0) return IM_ERR_TOO_MANY_COLUMNS;
  if (n * s->iBytesPerPixel > INT_MAX) return IM_ERR_TOO_MANY_ROWS;
  if (!s->iConvertDuringIO) return writePixels(s, iStream, fn, vArray, n, indent);
  if (isRawType(type)) return writePixels(s, iStream, fn, vArray, n, rawIndent);
  tmp.resize(static_cast<size_t>(n) * static_cast<size_t>(s->iBytesPerPixel));
  convertRow(static_cast<const float*>(vArray), n, type, rule, tmp.data(), counts);
  return writePixels(s, iStream, fn, tmp.data(), n, indent);
}

void reportTruncation(const char* fn, int iStream, const imconv::ClampCounts& c) {
  if (giVerboseMode && c.low + c.high > 0) {
    vReport("%s %d: intensity truncation (hi=%d, lo=%d).", fn, iStream, c.high, c.low);
  }
}

// Patch extents: the range must lie inside the section, and (for reads) fit the caller's array.
int checkPatch(const IMSUBS_STREAM* s, int iStream, const char* fn, int iNumCols, int iNumRows,
               int iStartX, int iEndX, int iStartY, int iEndY, bool bArrayHoldsWholeRange) {
  const long long cols = static_cast<long long>(iEndX) - iStartX + 1;
  const long long rows = static_cast<long long>(iEndY) - iStartY + 1;
  // For a write the patch sits at (iStartX, iStartY) of the caller's array.
  const long long colsNeeded = bArrayHoldsWholeRange ? cols : static_cast<long long>(iEndX) + 1;
  const long long rowsNeeded = bArrayHoldsWholeRange ? rows : static_cast<long long>(iEndY) + 1;
  if (iStartX < 0 || cols < 1 || iEndX >= s->iNumX || cols > s->iNumX || colsNeeded > iNumCols) {
    vReport("%s %d: too many columns (%lld/%d/%d).", fn, iStream, cols, iNumCols, s->iNumX);
    return IM_ERR_TOO_MANY_COLUMNS;
  }
  if (iStartY < 0 || rows < 1 || iEndY >= s->iNumY || rows > s->iNumY || rowsNeeded > iNumRows) {
    vReport("%s %d: too many rows (%lld/%d/%d).", fn, iStream, rows, iNumRows, s->iNumY);
    return IM_ERR_TOO_MANY_ROWS;
  }
  return 0;
}

// The section transfers take one float per pixel for complex (on writing) and 8-byte pixels
// when converting; the patch transfers take those pixels as they are stored.
bool sectionArrayDiffers(const IMSUBS_STREAM* s, bool bWriting) {
  if (!s->iConvertDuringIO) return false;
  return s->iPixDataType == 8 || (bWriting && s->iPixDataType == 4);
}

int positioningError(int iStream, const char* fn) {
  vReportPositioningError(iStream, fn);
  return IM_ERR_POSITION;
}

// Runs a transfer that allocates scratch memory; a failed allocation becomes 902.
template <typename Transfer>
int allocGuarded(const char* fn, int iStream, Transfer transfer) {
  try {
    return transfer();
  } catch (const std::bad_alloc&) {
    vReport("%s %d: unable to allocate memory.", fn, iStream);
    return IM_ERR_ALLOC;
  }
}

struct Patch {
  IMSUBS_STREAM* s;
  int cols;
  int rows;
};

// The checks the patch reader and writer share. Returns true when the transfer is settled
// here, with its status in *st: a failed check, a stream without a file, or a whole section,
// which is handed to the section transfer (the writer's with its truncating conversion) unless
// that transfer's caller array differs from the patch's (8-byte pixels, complex on writing).
bool settlePatch(int iStream, const char* fn, void* vArray, int iNumCols, int iNumRows,
                 int iStartX, int iEndX, int iStartY, int iEndY, bool bWriting, Patch* patch,
                 int* st) {
  if ((*st = IMCheckStream(iStream, fn)) != 0) return true;
  IMSUBS_STREAM* s = rec(iStream);
  if (!hasFile(s)) return true;
  *st = checkPatch(s, iStream, fn, iNumCols, iNumRows, iStartX, iEndX, iStartY, iEndY, !bWriting);
  if (*st != 0) return true;
  const int cols = iEndX - iStartX + 1;
  const int rows = iEndY - iStartY + 1;
  if (cols == iNumCols && cols == s->iNumX && rows == iNumRows && rows == s->iNumY &&
      !sectionArrayDiffers(s, bWriting)) {
    *st = bWriting ? IMWrSec(iStream, vArray) : IMRdSec(iStream, vArray);
    return true;
  }
  const int type = s->iPixDataType;
  if (type == 3 || (!isIntType(type) && !isRawType(type))) {
    *st = type == 3 ? IM_ERR_COMPLEX16 : IM_ERR_INVALID_PIXEL_TYPE;
    return true;
  }
  *patch = Patch{s, cols, rows};
  return false;
}

// A patch transfer leaves the stream at the start of the next section.
int leavePatch(IMSUBS_STREAM* s, int iStream, const char* fn, int iStartX, int iEndY) {
  if (!seekPixels(s, (s->iNumY - iEndY - 1) * static_cast<double>(s->iNumX) - iStartX)) {
    return positioningError(iStream, fn);
  }
  s->iLastIO_Operation = IMSUBS_LASTIO_POSN;
  return 0;
}

}  // namespace

extern "C" {

int IMRdLin(const int iStream, void* vArray) {
  static const char fn[] = "IMRdLin";
  if (int st = IMCheckStream(iStream, fn)) return st;
  IMSUBS_STREAM* s = rec(iStream);
  if (!hasFile(s)) return 0;
  vSwitchToRead(s);
  return readPixels(s, iStream, fn, vArray, s->iNumX);
}

int IMRdSecl(const int iStream, void* vArray, const int iNumLines) {
  static const char fn[] = "IMRdSecl";
  if (int st = IMCheckStream(iStream, fn)) return st;
  IMSUBS_STREAM* s = rec(iStream);
  if (!hasFile(s)) return 0;
  if (iNumLines < 0) return IM_ERR_TOO_MANY_ROWS;
  vSwitchToRead(s);
  return readPixels(s, iStream, fn, vArray, static_cast<long long>(s->iNumX) * iNumLines);
}

int IMRdPal(const int iStream, void* vArray, const int iStartX, const int iEndX) {
  static const char fn[] = "IMRdPal";
  if (int st = IMCheckStream(iStream, fn)) return st;
  IMSUBS_STREAM* s = rec(iStream);
  if (!hasFile(s)) return 0;
  // A reversed or out-of-row range would read a negative count or run into the next row.
  if (iStartX < 0 || iEndX < iStartX || iEndX >= s->iNumX) return IM_ERR_TOO_MANY_COLUMNS;
  vSwitchToRead(s);
  if (!seekPixels(s, iStartX)) return positioningError(iStream, fn);
  const int st = readPixels(s, iStream, fn, vArray, static_cast<long long>(iEndX) - iStartX + 1);
  if (st != 0 && st != IM_ERR_COMPLEX16) return st;
  if (iEndX < s->iNumX - 1) {
    if (!seekPixels(s, static_cast<double>(s->iNumX) - 1 - iEndX)) {
      return positioningError(iStream, fn);
    }
    s->iLastIO_Operation = IMSUBS_LASTIO_POSN;
  }
  return st;
}

int IMWrLin(const int iStream, void* vArray) {
  static const char fn[] = "IMWrLin";
  if (int st = IMCheckStream(iStream, fn)) return st;
  IMSUBS_STREAM* s = rec(iStream);
  if (!hasFile(s)) return 0;
  // Pixels are written in the host's order; a file of the other order would end up mixed.
  if (int st = iRefuseSwappedWrite(s, fn)) return st;
  vSwitchToWrite(s);
  imconv::ClampCounts counts;
  std::vector<char> tmp;
  const int st = allocGuarded(fn, iStream, [&] {
    return writeValues(s, iStream, fn, vArray, s->iNumX, Rounding::kRow, counts, tmp, "        ",
                       "        ");
  });
  if (st == 0) s->iLastIO_Operation = IMSUBS_LASTIO_WRITE;
  return st;
}

int IMWrSecl(const int iStream, float* vArray, const int iNumLines) {
  static const char fn[] = "IMWrSecl";
  if (int st = IMCheckStream(iStream, fn)) return st;
  IMSUBS_STREAM* s = rec(iStream);
  if (!hasFile(s)) return 0;
  if (iNumLines < 0) return IM_ERR_TOO_MANY_ROWS;
  if (int st = iRefuseSwappedWrite(s, fn)) return st;
  vSwitchToWrite(s);
  imconv::ClampCounts counts;
  std::vector<char> tmp;
  const int st = allocGuarded(fn, iStream, [&] {
    return writeValues(s, iStream, fn, vArray, static_cast<long long>(s->iNumX) * iNumLines,
                       Rounding::kMulti, counts, tmp, "         ", nullptr);
  });
  if (st != 0) return st;
  s->iLastIO_Operation = IMSUBS_LASTIO_WRITE;
  reportTruncation(fn, iStream, counts);
  return 0;
}

static int rdpasImpl(const int iStream, void* vArray, const int iNumCols,
    const int iNumRows, const int iStartX, const int iEndX, const int iStartY, const int iEndY) {
  static const char fn[] = "IMRdPas";
  Patch patch;
  int st = 0;
  if (settlePatch(iStream, fn, vArray, iNumCols, iNumRows, iStartX, iEndX, iStartY, iEndY, false,
                  &patch, &st)) {
    return st;
  }
  IMSUBS_STREAM* s = patch.s;
  const int cols = patch.cols;
  const int rows = patch.rows;
  const int type = s->iPixDataType;

  vSwitchToRead(s);
  const double nx = s->iNumX;
  if (!seekPixels(s, iStartX + nx * iStartY)) return positioningError(iStream, fn);

  const int bpp = s->iBytesPerPixel;
  const int elem = callerElemSize(s, true);
  const bool toFloat = s->iConvertDuringIO && isIntType(type);
  const bool toMagnitude = s->iConvertDuringIO && type == 4;
  char* out = static_cast<char*>(vArray);
  const size_t rowBytes = static_cast<size_t>(iNumCols) * elem;
  // Each file row goes through one scratch row, so an 8-byte complex pixel never lands in a
  // 4-byte slot of the caller's array.
  std::vector<char> row(static_cast<size_t>(cols) * bpp);
  for (int r = 0; r < rows; ++r) {
    const int got = iStreamFileRead(s, row.data(), bpp, cols);
    if (got != cols) {
      const int err = errno;
      vReport("IMRdPas %d: only %d pixels read (EOF=%d).", iStream, got, iStreamFileEOF(s));
      vReport("           cols %d -> %d, rows %d -> %d", iStartX, iEndX, iStartY, iEndY);
      vReport("        %s", std::strerror(err));
      return IM_ERR_READ_COUNT;
    }
    if (iCheckSwapArray(s, row.data(), cols) != 0) {
      vReport("IMRdPas %d: byte swap failed", iStream);
      return IM_ERR_SWAP;
    }
    char* dst = out + rowBytes * r;
    if (toMagnitude) {
      for (int i = 0; i < cols; ++i) {
        const float re = imbo::ld_f32(row.data() + 8 * i);
        const float im = imbo::ld_f32(row.data() + 8 * i + 4);
        imbo::st_f32(dst + 4 * i, std::sqrt(re * re + im * im));
      }
    } else {
      std::memcpy(dst, row.data(), static_cast<size_t>(cols) * bpp);
      if (toFloat) widenInPlace(dst, cols, type);
    }
    std::memset(dst + static_cast<size_t>(cols) * elem, 0,
                static_cast<size_t>(iNumCols - cols) * elem);
    if (cols != s->iNumX && !seekPixels(s, nx - cols)) return positioningError(iStream, fn);
  }
  std::memset(out + rowBytes * rows, 0, rowBytes * static_cast<size_t>(iNumRows - rows));
  return leavePatch(s, iStream, fn, iStartX, iEndY);
}

int IMRdPas(const int iStream, void* vArray, const int iNumCols, const int iNumRows,
            const int iStartX, const int iEndX, const int iStartY, const int iEndY) {
  return allocGuarded("IMRdPas", iStream, [&] {
    return rdpasImpl(iStream, vArray, iNumCols, iNumRows, iStartX, iEndX, iStartY, iEndY);
  });
}

static int wrpasImpl(const int iStream, void* vArray, const int iNumCols,
    const int iNumRows, const int iStartX, const int iEndX, const int iStartY, const int iEndY) {
  static const char fn[] = "IMWrPas";
  Patch patch;
  int st = 0;
  if (settlePatch(iStream, fn, vArray, iNumCols, iNumRows, iStartX, iEndX, iStartY, iEndY, true,
                  &patch, &st)) {
    return st;
  }
  IMSUBS_STREAM* s = patch.s;
  const int cols = patch.cols;
  const int rows = patch.rows;
  if ((st = iRefuseSwappedWrite(s, fn)) != 0) return st;

  vSwitchToWrite(s);
  // The patch goes where IMRdPas would read it: (iStartX, iStartY) of the current section.
  const double nx = s->iNumX;
  if (!seekPixels(s, iStartX + nx * iStartY)) return positioningError(iStream, fn);

  const int elem = callerElemSize(s, false);
  const char* in = static_cast<const char*>(vArray);
  imconv::ClampCounts counts;
  std::vector<char> tmp;
  for (int r = 0; r < rows; ++r) {
    const char* src = in + (static_cast<size_t>(iStartY + r) * iNumCols + iStartX) * elem;
    st = writeValues(s, iStream, fn, src, cols, Rounding::kMulti, counts, tmp, "        ",
                     "        ");
    if (st != 0) return st;
    if (cols != s->iNumX && !seekPixels(s, nx - cols)) return positioningError(iStream, fn);
  }
  if (iStreamFileFlush(s) != 0) {
    const int err = errno;
    vReport("%s %d: incorrect number of pixels written.", fn, iStream);
    vReport("        %s", std::strerror(err));
    return IM_ERR_WRITE_COUNT;
  }
  if ((st = leavePatch(s, iStream, fn, iStartX, iEndY)) != 0) return st;
  reportTruncation(fn, iStream, counts);
  return 0;
}

int IMWrPas(const int iStream, void* vArray, const int iNumCols, const int iNumRows,
            const int iStartX, const int iEndX, const int iStartY, const int iEndY) {
  return allocGuarded("IMWrPas", iStream, [&] {
    return wrpasImpl(iStream, vArray, iNumCols, iNumRows, iStartX, iEndX, iStartY, iEndY);
  });
}

int IMWrPal(const int iStream, void* /*vArray*/, const int /*iStart*/, const int /*iEnd*/) {
  if (int st = IMCheckStream(iStream, "IMWrPal")) return st;
  vReport("IMWrPal %d: unsupported function.", iStream);
  return IM_ERR_UNSUPPORTED;
}

int IMClLim(const int iStream, int* /*xyzmin*/, int* /*xyzmax*/, int* /*mxyz*/) {
  if (int st = IMCheckStream(iStream, "IMClLim")) return st;
  vReport("IMClLim: unsupported function.");
  return IM_ERR_UNSUPPORTED;
}

int IMInterp(float* /*array_a*/, float* /*array_b*/, const int /*nxa*/, const int /*nya*/,
             const int /*nxb*/, const int /*nyb*/, float* /*amat*/, const float /*xc*/,
             const float /*yc*/, const float /*xt*/, const float /*yt*/,
             const float /*scale*/) {
  vReport("IMInterp: unsupported function.");
  return IM_ERR_UNSUPPORTED;
}

int IMCalcDen(float* fArray, const int iNX, const int /*iNY*/, const int iStartX,
              const int iEndX, const int iStartY, const int iEndY, float* fMin, float* fMax,
              float* fMean) {
  if (iEndX < iStartX || iEndY < iStartY) {
    vReport("IMCalcDen: invalid ROI.");
    return IM_ERR_TRANSFER_EXTHDR;
  }
  float lo = 1e38f;
  float hi = -1e38f;
  double sum = 0.0;
  for (int y = iStartY; y <= iEndY; ++y) {
    const float* row = fArray + static_cast<long long>(y) * iNX;
    for (int x = iStartX; x <= iEndX; ++x) {
      const float v = row[x];
      if (v < lo) lo = v;
      if (v > hi) hi = v;
      sum += v;
    }
  }
  *fMin = lo;
  *fMax = hi;
  const double count =
      (static_cast<double>(iEndX) - iStartX + 1) * (static_cast<double>(iEndY) - iStartY + 1);
  *fMean = static_cast<float>(sum / count);
  return 0;
}

/* ---- Fortran-callable twins ---- */

int irdlin_(const int* iStream, void* a) { return IMRdLin(*iStream, a); }
int iwrlin_(const int* iStream, void* a) { return IMWrLin(*iStream, a); }
int irdpal_(const int* iStream, void* a, const int* x0, const int* x1) {
  return IMRdPal(*iStream, a, *x0, *x1);
}
int iwrpal_(const int* iStream, void* a, const int* x0, const int* x1) {
  return IMWrPal(*iStream, a, *x0, *x1);
}
int irdsecl_(const int* iStream, void* a, const int* n) { return IMRdSecl(*iStream, a, *n); }
int iwrsecl_(const int* iStream, float* a, const int* n) { return IMWrSecl(*iStream, a, *n); }
int irdpas_(const int* iStream, void* a, const int* nc, const int* nr, const int* x0,
            const int* x1, const int* y0, const int* y1, const int* /*iUnused*/) {
  return IMRdPas(*iStream, a, *nc, *nr, *x0, *x1, *y0, *y1);
}
int iwrpas_(const int* iStream, void* a, const int* nc, const int* nr, const int* x0,
            const int* x1, const int* y0, const int* y1) {
  return IMWrPas(*iStream, a, *nc, *nr, *x0, *x1, *y0, *y1);
}
int imcllim_(const int* iStream, int* a, int* b, int* c) { return IMClLim(*iStream, a, b, c); }
int iminterp_(float* a, float* b, const int* nxa, const int* nya, const int* nxb, const int* nyb,
              float* amat, const float* xc, const float* yc, const float* xt, const float* yt,
              const float* scale) {
  return IMInterp(a, b, *nxa, *nya, *nxb, *nyb, amat, *xc, *yc, *xt, *yt, *scale);
}
int iclden_(float* a, const int* nx, const int* ny, const int* x0, const int* x1, const int* y0,
            const int* y1, float* mn, float* mx, float* mean) {
  return IMCalcDen(a, *nx, *ny, *x0 - 1, *x1 - 1, *y0 - 1, *y1 - 1, mn, mx, mean);
}

}  // extern "C"
