// Section numbering, positioning, and whole-section pixel transfer with conversion.
#include "im_section.h"

#include <errno.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <memory>
#include <new>

#include "im_byteorder.h"
#include "im_convert.h"
#include "im_file.h"
#include "im_internal.h"
#include "im_status.h"
#include "im_stream.h"

namespace {

// The four counts of a stream in the order an image sequence names them, fastest first, with
// the index of each letter in (z, w, t, p).
struct SeqOrder {
  int idx[4];
};

bool sequenceOrder(int seq, SeqOrder* o) {
  const char* name = IMRtImgSequenceText(seq);
  if (seq < 0 || seq > 14) return false;
  for (int k = 0; k < 4; ++k) {
    switch (name[k]) {
      case 'Z': o->idx[k] = 0; break;
      case 'W': o->idx[k] = 1; break;
      case 'T': o->idx[k] = 2; break;
      default: o->idx[k] = 3; break;
    }
  }
  return true;
}

int64_t sectionCount(const IMSUBS_STREAM* s) {
  if (s->iNumZ <= 0 || s->iNumW <= 0 || s->iNumT <= 0 || s->iNumP <= 0) return 0;
  return imconv::count_product(s->iNumZ, s->iNumW, s->iNumT, s->iNumP);
}

// Pixels of one section in 64 bits; -1 when the sizes cannot describe a transfer.
int64_t sectionPixels(const IMSUBS_STREAM* s) {
  const int64_t n = static_cast<int64_t>(s->iNumX) * s->iNumY;
  if (s->iNumX < 0 || s->iNumY < 0 || n > 2147483647) return -1;
  return n;
}

bool knownPixelType(int t) { return t >= 0 && t <= 8 && t != 5; }

// The stream of a section transfer, or null when the caller is to return *st: a failed check,
// or 0 for a stream without a file.
IMSUBS_STREAM* sectionStream(int iStream, const char* fn, int* st) {
  if ((*st = IMCheckStream(iStream, fn)) != 0) return nullptr;
  IMSUBS_STREAM* s = gsStreams[iStream];
  if (s->iStreamType != IMSUBS_STREAM_FILE) return nullptr;
  if (!knownPixelType(s->iPixDataType)) {
    vReport("%s %d: %d is an invalid pixel data type.", fn, iStream, s->iPixDataType);
    *st = IM_ERR_INVALID_PIXEL_TYPE;
    return nullptr;
  }
  return s;
}

// Common tail of positioning: relative seek to an absolute byte target.
int seekTo(IMSUBS_STREAM* s, double target, double current) {
  return iStreamFileSeek(s, target - current, 1);
}

int posnFail(int iStream, const char* label) {
  vReportPositioningError(iStream, label);
  return IM_ERR_POSITION;
}

void reportShortRead(int iStream, IMSUBS_STREAM* s, int got) {
  const int err = errno;
  vReport("IMRdSec %d: only %d pixels read (EOF=%d).", iStream, got, iStreamFileEOF(s));
  vReport("        %s", strerror(err));
}

void reportShortWrite(int iStream) {
  const int err = errno;
  vReport("IMWrSec %d: incorrect number of pixels written.", iStream);
  vReport("        %s", strerror(err));
}

// Reads n 8-byte pixels through the conversion buffer and narrows each to one float of the
// caller's array, so the caller's buffer needs only n floats. Returns the pixels read.
template <typename Narrow>
int readWideNarrow(IMSUBS_STREAM* s, float* out, int n, int* swapStatus, Narrow narrow) {
  constexpr int kChunk = IMSUBS_IO_BUFF_SIZE / 8;
  int done = 0;
  *swapStatus = 0;
  while (done < n) {
    const int want = (n - done) < kChunk ? (n - done) : kChunk;
    const int got = iStreamFileRead(s, gcIOBuff, 8, want);
    if (got > 0 && !*swapStatus) *swapStatus = iCheckSwapArray(s, gcIOBuff, got);
    for (int k = 0; k < got; ++k) out[done + k] = narrow(gcIOBuff + 8 * k);
    done += got;
    if (got < want) break;
  }
  return done;
}

float complexMagnitude(const char* p) {
  const float re = imbo::ld_f32(p), im = imbo::ld_f32(p + 4);
  return sqrtf(re * re + im * im);
}

// Converts and clamps floats into integer pixels chunk by chunk through the conversion buffer.
template <typename T, T (*conv)(float, imconv::ClampCounts&)>
bool writeClamped(IMSUBS_STREAM* s, const float* in, int n, imconv::ClampCounts& c) {
  constexpr int kChunk = IMSUBS_IO_BUFF_SIZE / static_cast<int>(sizeof(T));
  T* buf = reinterpret_cast<T*>(gcIOBuff);
  for (int done = 0; done < n;) {
    const int m = (n - done) < kChunk ? (n - done) : kChunk;
    for (int k = 0; k < m; ++k) buf[k] = conv(in[done + k], c);
    if (iStreamFileWrite(s, static_cast<int>(sizeof(T)), m, buf) != m) return false;
    done += m;
  }
  return true;
}

// Widens raw pixels read into the caller's array to floats in place, last pixel first, so a
// widened value never lands on a pixel not yet converted.
template <typename T>
void widenInPlace(void* arr, int n) {
  const char* raw = static_cast<const char*>(arr);
  float* out = static_cast<float*>(arr);
  for (int k = n - 1; k >= 0; --k) {
    T v;
    memcpy(&v, raw + static_cast<size_t>(k) * sizeof(T), sizeof(T));
    out[k] = static_cast<float>(v);
  }
}

}  // namespace

extern "C" {

// Counts may have been set to anything by the attribute setters; 128-bit intermediates keep
// the arithmetic defined for every int input.
void vGetSecNum(int* iSecNum, int iNA, int iNB, int iNC, int, int ia, int ib, int ic, int id) {
  if (!iSecNum) return;
  const __int128 s = static_cast<__int128>(iNA) * iNB * (ic + static_cast<__int128>(iNC) * id) +
                     static_cast<__int128>(iNA) * ib + ia;
  *iSecNum = static_cast<int>(static_cast<int64_t>(s));
}

void vGetSecCoords(int iSecNum, int iNA, int iNB, int iNC, int, int* ia, int* ib, int* ic,
                   int* id) {
  if (iNA <= 0 || iNB <= 0 || iNC <= 0) {
    if (ia) *ia = 0;
    if (ib) *ib = 0;
    if (ic) *ic = 0;
    if (id) *id = 0;
    return;
  }
  const __int128 s = iSecNum;
  const __int128 ab = static_cast<__int128>(iNA) * iNB;
  if (ia) *ia = static_cast<int>(s % iNA);
  if (ib) *ib = static_cast<int>((s / iNA) % iNB);
  if (ic) *ic = static_cast<int>((s / ab) % iNC);
  if (id) *id = static_cast<int>(s / (ab * iNC));
}

int IMRtSecNum2(const int iStream, int iz, int iw, int it, int ip, int* iSecNum) {
  int st = IMCheckStream(iStream, "IMRtSecNum2");
  if (st) return st;
  const IMSUBS_STREAM* s = gsStreams[iStream];
  if (iz < 0 || iz >= s->iNumZ || iw < 0 || iw >= s->iNumW || it < 0 || it >= s->iNumT ||
      ip < 0 || ip >= s->iNumP) {
    if (iSecNum) *iSecNum = 0;
    vReport("[%d] IMRtSecNum2 %d: invalid Z,W,T,P coordinate.\nRequested %d %d %d %d, Stream has "
            "%d %d %d %d.",
            iGetPID(), iStream, iz, iw, it, ip, s->iNumZ, s->iNumW, s->iNumT, s->iNumP);
    return IM_ERR_INVALID_ZWTP;
  }
  SeqOrder o;
  if (!sequenceOrder(s->iImageSequence, &o)) {
    if (iSecNum) *iSecNum = 0;
    vReport("IMRtSecNum2 %d: invalid image sequence %d", iStream, s->iImageSequence);
    return IM_ERR_INVALID_SEQUENCE;
  }
  const int counts[4] = {s->iNumZ, s->iNumW, s->iNumT, s->iNumP};
  const int coords[4] = {iz, iw, it, ip};
  int sec = 0;
  vGetSecNum(&sec, counts[o.idx[0]], counts[o.idx[1]], counts[o.idx[2]], counts[o.idx[3]],
             coords[o.idx[0]], coords[o.idx[1]], coords[o.idx[2]], coords[o.idx[3]]);
  if (iSecNum) *iSecNum = sec;
  if (giVerboseMode) {
    printf("IMRtSecNum2 %d: iz=%d, iw=%d, it=%d, ip=%d, sec=%d\n", iStream, iz, iw, it, ip, sec);
    fflush(stdout);
  }
  return 0;
}

int IMRtSecNum(const int iStream, int iz, int iw, int it, int* iSecNum) {
  return IMRtSecNum2(iStream, iz, iw, it, 0, iSecNum);
}

int IMRtZWTPNum(const int iStream, int* iz, int* iw, int* it, int* ip, int iSecNum) {
  int st = IMCheckStream(iStream, "IMRtZWTPNum");
  if (st) return st;
  const IMSUBS_STREAM* s = gsStreams[iStream];
  int* out[4] = {iz, iw, it, ip};
  auto zero = [&] {
    for (int* p : out)
      if (p) *p = 0;
  };
  const int64_t total = sectionCount(s);
  if (iSecNum < 0 || iSecNum >= total) {
    zero();
    vReport("IMRtZWTPNum iStream %d: %d is an invalid section number.", iStream, iSecNum);
    vReport("IMRtZWTPNum iStream %d:  iNumZ*iNumW*iNumT*iNumP: %d", iStream,
            imconv::clamp_to_int(imconv::count_product(s->iNumZ, s->iNumW, s->iNumT, s->iNumP)));
    return IM_ERR_INVALID_SECTION;
  }
  SeqOrder o;
  if (!sequenceOrder(s->iImageSequence, &o)) {
    zero();
    return IM_ERR_INVALID_SEQUENCE;
  }
  const int counts[4] = {s->iNumZ, s->iNumW, s->iNumT, s->iNumP};
  int c[4] = {0, 0, 0, 0};
  vGetSecCoords(iSecNum, counts[o.idx[0]], counts[o.idx[1]], counts[o.idx[2]], counts[o.idx[3]],
                &c[0], &c[1], &c[2], &c[3]);
  for (int k = 0; k < 4; ++k)
    if (out[o.idx[k]]) *out[o.idx[k]] = c[k];
  return 0;
}

int IMRtZWTNum(const int iStream, int* iz, int* iw, int* it, int iSecNum) {
  return IMRtZWTPNum(iStream, iz, iw, it, nullptr, iSecNum);
}

int IMPosn(const int iStream, const int iSecNum, const int iRowNum) {
  int st = IMCheckStream(iStream, "IMPosn");
  if (st) return st;
  IMSUBS_STREAM* s = gsStreams[iStream];
  if (s->iStreamType != IMSUBS_STREAM_FILE) return 0;
  const double current = dStreamFileTell(s);
  if (current < 0) return posnFail(iStream, "IMPosn");
  const double base = static_cast<double>(s->iExtendedHdrSize) + 1024.0;
  const double target = (static_cast<double>(iSecNum) * s->iNumX * s->iNumY +
                         static_cast<double>(iRowNum) * s->iNumX) *
                            s->iBytesPerPixel +
                        base;
  // A position before the first pixel would make the next write overwrite the header.
  if (iSecNum < 0 || iRowNum < 0 || target < base) return posnFail(iStream, "IMPosn");
  if (seekTo(s, target, current) != 0) return posnFail(iStream, "IMPosn");
  s->iLastIO_Operation = IMSUBS_LASTIO_POSN;
  return 0;
}

int IMPosnZWTP(const int iStream, const int iz, const int iw, const int it, const int ip) {
  int st = IMCheckStream(iStream, "IMPosnZWTP");
  if (st) return st;
  IMSUBS_STREAM* s = gsStreams[iStream];
  if (s->iStreamType != IMSUBS_STREAM_FILE) return 0;
  const double current = dStreamFileTell(s);
  if (current < 0) return posnFail(iStream, "IMPosnZWTP - current position is invalid.");
  int sec = 0;
  if (IMRtSecNum2(iStream, iz, iw, it, ip, &sec) != 0)
    return posnFail(iStream, "IMPosnZWTP 1 - invalid section number");
  const double base = static_cast<double>(s->iExtendedHdrSize) + 1024.0;
  const double target =
      static_cast<double>(sec) * (static_cast<double>(s->iBytesPerPixel) * s->iNumX * s->iNumY) +
      base;
  if (sec < 0 || target < base || seekTo(s, target, current) != 0)
    return posnFail(iStream, "IMPosnZWTP - unable to seek to new position");
  s->iLastIO_Operation = IMSUBS_LASTIO_POSN;
  return 0;
}

int IMPosnZWT(const int iStream, const int iz, const int iw, const int it) {
  return IMPosnZWTP(iStream, iz, iw, it, 0);
}

int iCheckSwapArray(IMSUBS_STREAM* s, char* vArray, int iNumElements) {
  if (!s || s->iByteSwapped != 1 || !vArray || iNumElements <= 0) return 0;
  switch (s->iPixDataType) {
    case 1:
    case 6: imbo::swap_units<2>(vArray, iNumElements); break;
    case 2:
    case 7: imbo::swap_units<4>(vArray, iNumElements); break;
    case 4: imbo::swap_units<4>(vArray, 2LL * iNumElements); break;
    case 3: return IM_ERR_COMPLEX16;
    // 8-byte floats are converted like every other numeric type: a file of the other byte
    // order must read the same values as one of the host's order.
    case 8: imbo::swap_units<8>(vArray, iNumElements); break;
    default: break;
  }
  return 0;
}

int IMRdSec(const int iStream, void* vArray) {
  int st = 0;
  IMSUBS_STREAM* s = sectionStream(iStream, "IMRdSec", &st);
  if (!s) return st;
  const int type = s->iPixDataType;
  vSwitchToRead(s);
  const int64_t n64 = sectionPixels(s);
  if (n64 < 0) {
    reportShortRead(iStream, s, 0);
    return IM_ERR_READ_COUNT;
  }
  const int n = static_cast<int>(n64);
  const bool convert = s->iConvertDuringIO != 0;
  if (n > 0) {
    if (convert && type == 4) {
      // The magnitudes are formed through the conversion buffer: the caller's array holds n
      // floats. Type 8 keeps its 8-byte values and needs 8 bytes per pixel.
      int swapSt = 0;
      const int got = readWideNarrow(s, static_cast<float*>(vArray), n, &swapSt, complexMagnitude);
      if (got < n) {
        reportShortRead(iStream, s, got);
        return IM_ERR_READ_COUNT;
      }
      s->iLastIO_Operation = IMSUBS_LASTIO_READ;
      return 0;
    }
    const int got = iStreamFileRead(s, vArray, s->iBytesPerPixel, n);
    if (got < n) {
      reportShortRead(iStream, s, got);
      return IM_ERR_READ_COUNT;
    }
    if (iCheckSwapArray(s, static_cast<char*>(vArray), n) != 0) {
      vReport("IMRdSec %d: byte swap failed", iStream);
      return IM_ERR_SWAP;
    }
  }
  s->iLastIO_Operation = IMSUBS_LASTIO_READ;
  if (!convert) return 0;
  switch (type) {
    case 0: widenInPlace<uint8_t>(vArray, n); break;
    case 1: widenInPlace<int16_t>(vArray, n); break;
    case 6: widenInPlace<uint16_t>(vArray, n); break;
    case 7: widenInPlace<int32_t>(vArray, n); break;
    case 3: return IM_ERR_COMPLEX16;
    default: break;
  }
  return 0;
}

int IMWrSec(const int iStream, void* vArray) {
  int st = 0;
  IMSUBS_STREAM* s = sectionStream(iStream, "IMWrSec", &st);
  if (!s) return st;
  const int type = s->iPixDataType;
  if ((st = iRefuseSwappedWrite(s, "IMWrSec"))) return st;
  const bool convert = s->iConvertDuringIO != 0;
  if (convert && type == 3) return IM_ERR_COMPLEX16;
  vSwitchToWrite(s);
  const int64_t n64 = sectionPixels(s);
  if (n64 < 0) {
    reportShortWrite(iStream);
    return IM_ERR_WRITE_COUNT;
  }
  const int n = static_cast<int>(n64);
  imconv::ClampCounts c;
  bool ok = true;
  if (n > 0) {
    const float* in = static_cast<const float*>(vArray);
    // Types 2, 4 and 8 are written as the caller holds them: a float, a pair of floats, an
    // 8-byte value per pixel.
    if (!convert || type == 2 || type == 4 || type == 8) {
      ok = iStreamFileWrite(s, s->iBytesPerPixel, n, vArray) == n;
    } else {
      switch (type) {
        case 0: ok = writeClamped<uint8_t, imconv::to_u8>(s, in, n, c); break;
        case 1: ok = writeClamped<int16_t, imconv::to_i16>(s, in, n, c); break;
        case 6: ok = writeClamped<uint16_t, imconv::to_u16>(s, in, n, c); break;
        case 7: ok = writeClamped<int32_t, imconv::to_i32>(s, in, n, c); break;
        default: break;
      }
    }
  }
  if (!ok) {
    reportShortWrite(iStream);
    return IM_ERR_WRITE_COUNT;
  }
  if (c.low + c.high > 0 && giVerboseMode)
    vReport("IMWrSec %d: intensity truncation (hi=%d, lo=%d).", iStream, c.high, c.low);
  s->iLastIO_Operation = IMSUBS_LASTIO_WRITE;
  // On a buffered stream the pixels reach the file only here: a full disk shows up now.
  if (iStreamFileFlush(s) != 0) {
    reportShortWrite(iStream);
    return IM_ERR_WRITE_COUNT;
  }
  return 0;
}

// The Zq layer's planes hold exactly one float per pixel, whatever the pixel type. Pixels of
// 8 bytes (types 4 and 8) do not fit such a plane, so they pass through a staging array of the
// format's layout: a read narrows each to one float (a complex pixel to its magnitude), a write
// widens each float (a complex pixel as (value, 0)). The staging array is twice the caller's
// plane, so nothing is allocated beyond what the caller already holds.
static bool widePixels(int iStream, int64_t* n) {
  if (iStream < 1 || iStream > IMSUBS_MAX_STREAMS || !gsStreams[iStream]) return false;
  const IMSUBS_STREAM* s = gsStreams[iStream];
  if (s->iStreamType != IMSUBS_STREAM_FILE || (s->iPixDataType != 4 && s->iPixDataType != 8))
    return false;
  *n = sectionPixels(s);
  return *n > 0;
}

int iRdSecFloats(const int iStream, float* fArray) {
  int64_t n = 0;
  // With conversion on, complex pixels already arrive as one magnitude each.
  if (!widePixels(iStream, &n) ||
      (gsStreams[iStream]->iPixDataType == 4 && gsStreams[iStream]->iConvertDuringIO))
    return IMRdSec(iStream, fArray);
  std::unique_ptr<char[]> wide(new (std::nothrow) char[static_cast<size_t>(n) * 8]);
  if (!wide) return IM_ERR_ALLOC;
  const int st = IMRdSec(iStream, wide.get());
  if (st) return st;
  const bool complex = gsStreams[iStream]->iPixDataType == 4;
  for (int64_t k = 0; k < n; ++k)
    fArray[k] = complex ? complexMagnitude(&wide[8 * k])
                        : imconv::narrow_to_float(imbo::ld_f64(&wide[8 * k]));
  return 0;
}

int iWrSecFloats(const int iStream, const float* fArray) {
  int64_t n = 0;
  if (!widePixels(iStream, &n)) return IMWrSec(iStream, const_cast<float*>(fArray));
  std::unique_ptr<char[]> wide(new (std::nothrow) char[static_cast<size_t>(n) * 8]);
  if (!wide) return IM_ERR_ALLOC;
  const bool complex = gsStreams[iStream]->iPixDataType == 4;
  for (int64_t k = 0; k < n; ++k) {
    if (complex) {
      imbo::st_f32(&wide[8 * k], fArray[k]);
      imbo::st_f32(&wide[8 * k + 4], 0.0f);
    } else {
      imbo::st_f64(&wide[8 * k], fArray[k]);
    }
  }
  return IMWrSec(iStream, wide.get());
}

int IMRtWID(const int iStream) { return iStream < 0 ? -1 : 0; }

/* ---- Fortran twins ----------------------------------------------------------------------- */

int irtsecnum_(const int* iStream, const int* iz, const int* iw, const int* it, int* iSecNum) {
  return IMRtSecNum2(*iStream, *iz, *iw, *it, 0, iSecNum);
}
int irtzwtnum_(const int* iStream, int* iz, int* iw, int* it, const int* iSecNum) {
  return IMRtZWTPNum(*iStream, iz, iw, it, nullptr, *iSecNum);
}
int irtwid_(const int* iStream) { return IMRtWID(*iStream); }
int imposn_(const int* iStream, const int* iSecNum, const int* iRowNum) {
  return IMPosn(*iStream, *iSecNum, *iRowNum);
}
int imposn_zwt_(const int* iStream, const int* iz, const int* iw, const int* it) {
  return IMPosnZWT(*iStream, *iz, *iw, *it);
}
int imposn_zwtp_(const int* iStream, const int* iz, const int* iw, const int* it, const int* ip) {
  return IMPosnZWTP(*iStream, *iz, *iw, *it, *ip);
}
int irdsec_(const int* iStream, void* vArray) { return IMRdSec(*iStream, vArray); }
int iwrsec_(const int* iStream, void* vArray) { return IMWrSec(*iStream, vArray); }

}  // extern "C"
