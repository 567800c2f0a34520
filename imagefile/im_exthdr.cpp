// Extended header of a stream: layout, sizing, record access, typed values and transfers.
//
// Counts and sizes come from file headers, so every offset is computed in 64 bits with the
// multiplications overflow-checked, negative counts mean "no values", and every access is
// bounded by the bytes actually allocated behind cExtHeader.
#include "im_exthdr.h"

#include <unistd.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "im_convert.h"
#include "im_fields.h"
#include "im_internal.h"
#include "im_section.h"
#include "im_status.h"
#include "im_stream.h"

namespace {

// Per-type record shape. The ints come first in a record and the floats follow, 4 bytes each.
struct TypeCounts {
  int ints;
  int floats;
};
// Indexed by extended header type 0 to 4. Type 0 holds no values, and types 3 and 4 both give 8
// ints and 32 floats, which makes a 160-byte record.
constexpr TypeCounts kTypeCounts[5] = {{0, 0}, {1, 1}, {0, 2}, {8, 32}, {8, 32}};

// Clamps header counts so that a negative count contributes no values and no bytes.
int64_t nonneg(int v) { return v > 0 ? v : 0; }
int64_t n_ints(const IMSUBS_STREAM* s) { return nonneg(s->iNumExtHdrInts); }
int64_t n_floats(const IMSUBS_STREAM* s) { return nonneg(s->iNumExtHdrFloats); }
// Bytes per section record. For example, 8 ints and 32 floats give 4 * 40 = 160.
int64_t record_bytes(const IMSUBS_STREAM* s) { return 4 * (n_ints(s) + n_floats(s)); }

// Bytes of the extended header that may be touched: a missing buffer counts as empty, and a
// size claimed beyond the allocation is cut to it.
int64_t usable_size(const IMSUBS_STREAM* s) {
  if (!s->cExtHeader || s->iExtendedHdrSize <= 0) return 0;
  const int64_t cap = iExtHeaderCapacity(s);
  return s->iExtendedHdrSize < cap ? s->iExtendedHdrSize : cap;
}

// a * b, or false when it overflows.
bool mul(int64_t a, int64_t b, int64_t* out) { return !__builtin_mul_overflow(a, b, out); }

// Byte range [start, end) of the record of section `sec`; false when it cannot be computed.
bool record_range(const IMSUBS_STREAM* s, int64_t sec, int64_t* start, int64_t* end) {
  // With 160-byte records, section 3 gives [480, 640). A negative section gives a negative start,
  // which inside() then rejects.
  const int64_t rb = record_bytes(s);
  return mul(rb, sec, start) && mul(rb, sec + 1, end);
}

bool inside(const IMSUBS_STREAM* s, int64_t start, int64_t end) {
  // Rejects negative and reversed ranges, and any range that ends past the clamped usable size
  // rather than the claimed one.
  return start >= 0 && end >= start && end <= usable_size(s);
}

// Callers must have checked the range with inside(). Each array must hold the stream's full int or
// float count, and a null array skips its part.
void copy_out(const IMSUBS_STREAM* s, int64_t start, int* iv, float* fv) {
  const char* rec = s->cExtHeader + start;
  if (iv && n_ints(s)) memcpy(iv, rec, (size_t)(4 * n_ints(s)));
  if (fv && n_floats(s)) memcpy(fv, rec + 4 * n_ints(s), (size_t)(4 * n_floats(s)));
}

// Mirror of copy_out, writing into the buffer. The same range precondition and the same array-size
// rule apply.
void copy_in(IMSUBS_STREAM* s, int64_t start, const int* iv, const float* fv) {
  char* rec = s->cExtHeader + start;
  if (iv && n_ints(s)) memcpy(rec, iv, (size_t)(4 * n_ints(s)));
  if (fv && n_floats(s)) memcpy(rec + 4 * n_ints(s), fv, (size_t)(4 * n_floats(s)));
}

// Section counts below 1 still reserve one record. The record bytes are rounded up to a whole
// 1024-byte block, and then one 1024-byte block is added per field block.
int64_t std_size(int64_t secs, int64_t ints, int64_t floats, int64_t blocks) {
  const int64_t rb = 4 * (nonneg((int)ints) + nonneg((int)floats));
  int64_t bytes = 0;
  // An overflowing product returns INT64_MAX, so every caller's "> INT_MAX" test catches it.
  if (!mul(rb, secs > 1 ? secs : 1, &bytes)) return INT64_MAX;
  // For example, 10 sections of 160 bytes give 1600 bytes, which round up to 2048. With 4 field
  // blocks the total is 2048 + 4096 = 6144.
  bytes = (bytes + 1023) / 1024 * 1024;
  return bytes + 1024 * (blocks > 0 ? blocks : 0);
}

// Replaces the buffer with a zero-filled one of `size` bytes (none for 0) and relocates the
// field section pointer. iExtendedHdrSize must already hold the new size.
int replace_buffer(IMSUBS_STREAM* s, int64_t size) {
  // A size too large for the allocator's int parameter still discards the old buffer, so the
  // stream never keeps a buffer that disagrees with its size.
  if (size > INT_MAX) {
    vFreeExtHeader(s);
    return IM_ERR_ALLOC;
  }
  const int st = iAllocExtHeader(s, size > 0 ? (int)size : 0);
  int len = 0;
  // The field section pointer is recomputed from the new buffer on success and cleared otherwise.
  // Leaving it would point into freed memory.
  s->cFieldHeader = st == IM_OK ? cFieldSectionOf(s, &len) : nullptr;
  return st;
}

// A stored positive type wins. Otherwise the type is guessed from the int and float counts, but
// only for the file types tested below.
int inferred_type(const IMSUBS_STREAM* s) {
  if (s->iExtendedHdrType > 0) return s->iExtendedHdrType;
  const int ft = s->iImageFileType;
  // Any file type outside 0, 1, 3 and 100 reports 0 when no type is stored.
  if (ft != 0 && ft != 1 && ft != 3 && ft != 100) return 0;
  const int ni = s->iNumExtHdrInts, nf = s->iNumExtHdrFloats;
  if (ni == 1 && nf == 1) return 1;
  if (ni == 0 && nf == 2) return 2;
  // Offset 60 is 32 bytes of ints plus 28 bytes, so it is float 7, the mean intensity slot.
  // Needing 64 usable bytes keeps the 4-byte read inside the buffer.
  if (ni == 8 && nf == 32) {
    // A mean intensity in section 0's record marks the records the Zq layer writes.
    if (nf > 16 && usable_size(s) >= 64) {
      float mean;
      memcpy(&mean, s->cExtHeader + 60, sizeof mean);
      if (std::fabs(mean) > 1e-5f) return 4;
    }
    return 3;
  }
  return 0;
}

// Owns the two scratch arrays of one record.
struct Scratch {
  int* iv = nullptr;
  float* fv = nullptr;
  // At least one element is allocated per array, so a zero count never yields a null pointer that
  // would be taken as a failed allocation. calloc also leaves unread slots zero.
  bool alloc(int64_t ints, int64_t floats) {
    iv = (int*)calloc((size_t)(ints > 0 ? ints : 1), sizeof(int));
    fv = (float*)calloc((size_t)(floats > 0 ? floats : 1), sizeof(float));
    return iv && fv;
  }
  // Frees both arrays on every return path of the callers, including a partial allocation failure.
  ~Scratch() {
    free(iv);
    free(fv);
  }
};

// Slot of a typed value: an index into the ints or the floats of the record.
struct Slot {
  // False when the type has no such field or the record is too short to hold it.
  bool valid = false;
  // Chooses between the int part and the float part of the record.
  bool is_int = false;
  // Position within the chosen part, not a byte offset.
  int index = 0;
};

// Maps a field number to a slot following the table in the header. Type 4 maps 1000-1004 onto ints
// 0-4, for example field 1002 gives int 2.
Slot slot_for(int type, int field, int ints, int floats) {
  Slot s;
  if (type == 1) {
    if (field == 0) s = {true, true, 0};
    if (field == 1) s = {true, false, 0};
  } else if (type == 2) {
    if (field == 0 || field == 1) s = {true, false, field};
  } else if (type == 3) {
    if (field >= 0 && field <= 15) s = {true, false, field};
  } else if (type == 4) {
    if (field >= 0 && field <= 20) s = {true, false, field};
    if (field >= 1000 && field <= 1004) s = {true, true, field - 1000};
  }
  // Even a field listed for the type is refused if the stream's own int or float count is too
  // small to contain it.
  if (s.valid && s.index >= (s.is_int ? ints : floats)) s.valid = false;
  return s;
}

// The quick lower bound of the coordinate reads: one 4-byte word per section up to (z,w,t,p).
bool below_coordinate_bound(const IMSUBS_STREAM* s, int z, int w, int t, int p) {
  // The bound is 4 * (z+1) * (w+1) * (t+1) * (p+1). For example, z=9, w=1 and t=p=0 need at least
  // 80 bytes.
  int64_t b = 4;
  const int64_t f[4] = {(int64_t)z + 1, (int64_t)w + 1, (int64_t)t + 1, (int64_t)p + 1};
  for (int64_t x : f)
    if (!mul(b, x, &b)) return true;
  // An overflowing product counts as below the bound, so absurd coordinates are rejected before
  // any section lookup.
  return usable_size(s) < b;
}

}  // namespace

extern "C" {

int iGetPID(void) { return (int)getpid(); }

// Returns -1 when the standard size would exceed INT_MAX, which includes the overflow case from
// std_size.
int iCalcStdExtendedHdrSize(int iNumSec, int iNumInts, int iNumFloats, int iNumFieldBlocks) {
  const int64_t size = std_size(iNumSec, iNumInts, iNumFloats, iNumFieldBlocks);
  return size > INT_MAX ? -1 : (int)size;
}

int iCalcOffsetToFieldSection(IMSUBS_STREAM* sStream) {
  if (!sStream) return 0;
  int64_t f = 0;
  if (!mul(record_bytes(sStream), sStream->iNumSecs, &f)) return 0;
  // The field section starts right after the records of all sections and must leave at least 6
  // bytes of the claimed size. When it cannot, the result is 0, the same as a zero offset.
  return f >= 0 && f <= (int64_t)sStream->iExtendedHdrSize - 6 ? (int)f : 0;
}

int iExtHeaderRecordsHeld(const IMSUBS_STREAM* sStream) {
  if (!sStream) return 0;
  const int64_t rb = record_bytes(sStream);
  // Counts whole records only. A trailing partial record is not counted.
  return rb > 0 ? (int)(usable_size(sStream) / rb) : 0;
}

char* cFieldSectionOf(IMSUBS_STREAM* sStream, int* iLength) {
  if (iLength) *iLength = 0;
  if (!sStream) return nullptr;
  const int64_t size = usable_size(sStream);
  int64_t f = 0;
  if (!mul(record_bytes(sStream), sStream->iNumSecs, &f)) return nullptr;
  // Empty records (offset 0) mean no field section at all. The 6-byte minimum matches
  // iCalcOffsetToFieldSection but is measured against the clamped size.
  if (f <= 0 || f > size - 6) return nullptr;
  // The length is everything from the field section start to the usable end of the buffer.
  if (iLength) *iLength = (int)(size - f);
  return sStream->cExtHeader + f;
}

char* cGetFieldSectionPtr(int iStream) {
  if (IMCheckStream(iStream, "cGetFieldSectionPtr")) return nullptr;
  int len = 0;
  return cFieldSectionOf(gsStreams[iStream], &len);
}

int IMCrExHdr(const int iStream, int iExHdrType, int iNumFieldBlocks) {
  // A non-zero status from the stream check is passed straight back.
  if (int st = IMCheckStream(iStream, "IMCrExHdr")) return st;
  IMSUBS_STREAM* s = gsStreams[iStream];
  if (s->iNumSecs <= 0) {
    vReport("IMCrExHdr %d: invalid number of image sections (%d)...", iStream, s->iNumSecs);
    return IM_ERR_NO_SECTIONS;
  }
  // Any negative block count falls back to 4 field blocks.
  if (iNumFieldBlocks < 0) {
    // -1 asks for the default quietly.
    if (iNumFieldBlocks < -1)
      vReport("IMCrExHdr %d: invalid number of field blocks (%d). Setting to %d...", iStream,
             iNumFieldBlocks, 4);
    iNumFieldBlocks = 4;
  }
  // Types 0 and below both become type 4 here, so this call always creates records with values.
  if (iExHdrType <= 0) iExHdrType = 4;
  if (iExHdrType > 4) {
    vReport("IMCrExHdr %d: invalid ext header type (%d).", iStream, iExHdrType);
    return IM_ERR_EXTHDR_TYPE;
  }
  const TypeCounts c = kTypeCounts[iExHdrType];
  const int st = IMAlExHdrSize2(iStream, c.ints, c.floats, s->iNumSecs, iNumFieldBlocks);
  // The type is recorded only after the buffer was sized. On failure the int and float counts set
  // by IMAlExHdrSize2 remain.
  if (st == IM_OK) s->iExtendedHdrType = iExHdrType;
  return st;
}

int IMAlExHdrSize(const int iStream, int iNumInts, int iNumFloats, int iNumSecs) {
  // Reserves one field block.
  return IMAlExHdrSize2(iStream, iNumInts, iNumFloats, iNumSecs, 1);
}

int IMAlExHdrSize2(const int iStream, int iNumInts, int iNumFloats, int iNumSecs,
                   int iNumFieldBlocks) {
  if (int st = IMCheckStream(iStream, "IMAlExHdrSize2")) return st;
  IMSUBS_STREAM* s = gsStreams[iStream];
  // The counts are stored before sizing and stay set even if the allocation below fails.
  s->iNumExtHdrInts = iNumInts;
  s->iNumExtHdrFloats = iNumFloats;
  if (iNumSecs < s->iNumSecs) {
    vReport(
        "IMAlExHdrSize2 %d: requested number of sections is less than current image size "
        "(%d < %d).",
        iStream, iNumSecs, s->iNumSecs);
    // The header is never sized for fewer records than the stream's sections.
    iNumSecs = s->iNumSecs;
  }
  const int64_t size = std_size(iNumSecs, iNumInts, iNumFloats, iNumFieldBlocks);
  // An oversized request stores 0, and replace_buffer then frees the buffer and fails. Size and
  // buffer therefore still agree.
  s->iExtendedHdrSize = size > INT_MAX ? 0 : (int)size;
  const int st = replace_buffer(s, size);
  // Runs after every reallocation, successful or not, because the field space depends on the new
  // buffer.
  iRecalcMaxFieldSpace(s);
  if (st != IM_OK) {
    vReport("IMAlExHdrSize2 %d: extended header memory allocation error.", iStream);
    return IM_ERR_ALLOC;
  }
  // Reached only after a successful reallocation.
  IMPosn(iStream, 0, 0);
  return IM_OK;
}

int IMAlExHdrType(const int iStream, int iExtHdrType, int iReDimensionExtHdr, int iMaxNumImages) {
  if (int st = IMCheckStream(iStream, "IMAlExHdrType")) return st;
  IMSUBS_STREAM* s = gsStreams[iStream];
  // Types above 4 are reported and clamped. Negative types become 4 silently, and type 0 is kept.
  if (iExtHdrType > 4) {
    vReport("IMAlExHdrType %d: %d is an invalid ext header type. Switching to %d.", iStream,
           iExtHdrType, 4);
    iExtHdrType = 4;
  } else if (iExtHdrType < 0) {
    iExtHdrType = 4;
  }
  const TypeCounts c = kTypeCounts[iExtHdrType];
  s->iNumExtHdrInts = c.ints;
  s->iNumExtHdrFloats = c.floats;
  s->iExtendedHdrType = iExtHdrType;
  // Without redimensioning, only the type and counts change and the existing buffer stays. Later
  // accesses are still bounded by its size.
  if (!iReDimensionExtHdr) return IM_OK;

  int64_t size = 0;
  // Type 0, or a type without values, leaves size 0, which removes the buffer. Otherwise 2 field
  // blocks are reserved: for example, 100 images of type 4 give 16000 bytes, which round up to
  // 16384, plus 2048, for 18432.
  if (iExtHdrType != 0 && c.ints + c.floats > 0)
    size = std_size(iMaxNumImages, c.ints, c.floats, 2);
  s->iExtendedHdrSize = size > INT_MAX ? 0 : (int)size;
  if (replace_buffer(s, size) != IM_OK) {
    vReport("IMAlExHdrType %d: unable to allocate memory for extended header values.", iStream);
    return IM_ERR_ALLOC;
  }
  IMPosn(iStream, 0, 0);
  return IM_OK;
}

int IMAlExHdrInfo(const int iStream, int iExtHdrType, int iExtHdrSize, int iNumInts,
                  int iNumFloats) {
  if (int st = IMCheckStream(iStream, "IMAlExHdrInfo")) return st;
  IMSUBS_STREAM* s = gsStreams[iStream];
  // The counts and size are taken as given without checking them against each other. Record
  // accesses stay within the allocation through usable_size.
  if (iExtHdrSize < 0) iExtHdrSize = 0;
  if (iExtHdrType > 4) {
    vReport("IMAlExHdrInfo %d: %d is an invalid ext header type. Switching to %d.", iStream,
           iExtHdrType, 4);
    iExtHdrType = 4;
  } else if (iExtHdrType < 0) {
    iExtHdrType = 4;
  }
  s->iExtendedHdrType = iExtHdrType;
  s->iExtendedHdrSize = iExtHdrSize;
  s->iNumExtHdrInts = iNumInts;
  s->iNumExtHdrFloats = iNumFloats;
  if (replace_buffer(s, iExtHdrSize) != IM_OK) {
    vReport("IMAlExHdrInfo %d: unable to allocate memory for extended header values.", iStream);
    return IM_ERR_ALLOC;
  }
  IMPosn(iStream, 0, 0);
  return IM_OK;
}

int IMRtExHdrInfo(const int iStream, int* iExtHdrType, int* iExtHdrSize, int* iNumInts,
                  int* iNumFloats) {
  if (int st = IMCheckStream(iStream, "IMRtExHdrInfo")) return st;
  const IMSUBS_STREAM* s = gsStreams[iStream];
  // Reports the inferred type, so a stream with no stored type may still report 1 to 4 from its
  // counts.
  if (iExtHdrType) *iExtHdrType = inferred_type(s);
  if (iExtHdrSize) *iExtHdrSize = s->iExtendedHdrSize;
  if (iNumInts) *iNumInts = s->iNumExtHdrInts;
  if (iNumFloats) *iNumFloats = s->iNumExtHdrFloats;
  return IM_OK;
}

int IMRtExHdrType(const int iStream, int* iExtHeaderType) {
  if (int st = IMCheckStream(iStream, "IMRtExHdrType")) return st;
  if (iExtHeaderType) *iExtHeaderType = inferred_type(gsStreams[iStream]);
  return IM_OK;
}

int IMRtExHdrSize(const int iStream, int* iNumInts, int* iNumFloats) {
  if (int st = IMCheckStream(iStream, "IMRtExHdrSize")) return st;
  const IMSUBS_STREAM* s = gsStreams[iStream];
  // Counts are reported only if at least one 4-byte value is usable. Otherwise both are 0 and the
  // call fails.
  const bool has = usable_size(s) >= 4;
  if (iNumInts) *iNumInts = has ? s->iNumExtHdrInts : 0;
  if (iNumFloats) *iNumFloats = has ? s->iNumExtHdrFloats : 0;
  return has ? IM_OK : IM_ERR_EXTHDR_TOO_SMALL;
}

int IMRtExt(const int iStream, char* cExtra, int iStart, int iNumExtra) {
  (void)cExtra;
  (void)iStart;
  (void)iNumExtra;
  if (int st = IMCheckStream(iStream, "IMRtEx")) return st;
  vReport("IMRtExt: function not supported.");
  return IM_OK;
}

int IMRtExHdr(const int iStream, const int iSecNum, int* iExtHeader, float* fExtHeader) {
  if (int st = IMCheckStream(iStream, "IMRtExHdr")) return st;
  const IMSUBS_STREAM* s = gsStreams[iStream];
  int64_t start = 0, end = 0;
  // The first test is the quick check of one 4-byte word per section. The record range check then
  // covers the whole record.
  if (usable_size(s) < 4 * (int64_t)iSecNum + 4 || !record_range(s, iSecNum, &start, &end) ||
      !inside(s, start, end))
    return IM_ERR_EXTHDR_TOO_SMALL;
  // Section validity is tested after the size tests, so a too-small header is reported first.
  if (iSecNum < 0 || iSecNum >= s->iNumSecs) {
    vReport("IMRtExHdr %d: invalid section number.", iStream);
    return IM_ERR_INVALID_SECTION2;
  }
  copy_out(s, start, iExtHeader, fExtHeader);
  return IM_OK;
}

int IMAlExHdr(const int iStream, const int iSecNum, int* iExtHeader, float* fExtHeader) {
  if (int st = IMCheckStream(iStream, "IMAlExHdr")) return st;
  IMSUBS_STREAM* s = gsStreams[iStream];
  int64_t start = 0, end = 0;
  // Writes are bounded only by the buffer, not by the stream's section count, so records past
  // iNumSecs can be set if the buffer holds them.
  if (iSecNum < 0 || !record_range(s, iSecNum, &start, &end) || !inside(s, start, end)) {
    vReport(
        "IMAlExHdr iStream %d: invalid section number (%d). Extended header is too small (%d "
        "bytes).",
        iStream, iSecNum, (int)usable_size(s));
    return IM_ERR_EXTHDR_TOO_SMALL;
  }
  copy_in(s, start, iExtHeader, fExtHeader);
  return IM_OK;
}

int IMRtExHdrZWTP(const int iStream, const int iz, const int iw, const int it, const int ip,
                  int* iValues, float* fValues) {
  if (int st = IMCheckStream(iStream, "IMRtExHdrZWTP")) return st;
  const IMSUBS_STREAM* s = gsStreams[iStream];
  // The quick size rejection comes before the coordinate lookup.
  if (below_coordinate_bound(s, iz, iw, it, ip)) return IM_ERR_EXTHDR_TOO_SMALL;
  int sec = 0;
  if (int st = IMRtSecNum2(iStream, iz, iw, it, ip, &sec)) return st;
  int64_t start = 0, end = 0;
  if (!record_range(s, sec, &start, &end) || !inside(s, start, end)) {
    vReport("IMRtExHdrZWTP %d: extended header overrun.", iStream);
    return IM_ERR_EXTHDR_OVERRUN;
  }
  copy_out(s, start, iValues, fValues);
  return IM_OK;
}

int IMAlExHdrZWTP(const int iStream, const int iz, const int iw, const int it, const int ip,
                  int* iValues, float* fValues) {
  if (int st = IMCheckStream(iStream, "IMAlExHdrZWTP")) return st;
  IMSUBS_STREAM* s = gsStreams[iStream];
  int sec = 0;
  if (int st = IMRtSecNum2(iStream, iz, iw, it, ip, &sec)) return st;
  int64_t start = 0, end = 0;
  // A start beyond the buffer counts as too small, while a record that begins inside but runs past
  // the end is an overrun.
  if (!record_range(s, sec, &start, &end) || usable_size(s) < start + 4)
    return IM_ERR_EXTHDR_TOO_SMALL;
  if (!inside(s, start, end)) {
    vReport("IMAlExHdrZWTP %d: extended header overrun. ZWTP=%d %d %d %d", iStream, iz, iw, it, ip);
    return IM_ERR_EXTHDR_OVERRUN;
  }
  copy_in(s, start, iValues, fValues);
  return IM_OK;
}

int IMRtExHdrZWT(const int iStream, const int iz, const int iw, const int it, int* iValues,
                 float* fValues) {
  return IMRtExHdrZWTP(iStream, iz, iw, it, 0, iValues, fValues);
}

int IMAlExHdrZWT(const int iStream, const int iz, const int iw, const int it, int* iValues,
                 float* fValues) {
  return IMAlExHdrZWTP(iStream, iz, iw, it, 0, iValues, fValues);
}

int IMRtExHdrValueZWTP(const int iStream, int iZ, int iW, int iT, int iP, int iField,
                       double* dValue) {
  if (int st = IMCheckStream(iStream, "IMRtExHdrValueZWTP")) return st;
  // Repeats the quick bound so that an undersized header fails before scratch memory is allocated.
  if (below_coordinate_bound(gsStreams[iStream], iZ, iW, iT, iP)) return IM_ERR_EXTHDR_TOO_SMALL;
  int type = 0, size = 0, ints = 0, floats = 0;
  if (int st = IMRtExHdrInfo(iStream, &type, &size, &ints, &floats)) return st;
  Scratch rec;
  // The scratch arrays are sized by the stream's own counts, so IMRtExHdrZWTP can copy the whole
  // record into them.
  if (!rec.alloc(ints, floats)) return IM_ERR_ALLOC;
  if (int st = IMRtExHdrZWTP(iStream, iZ, iW, iT, iP, rec.iv, rec.fv)) return st;
  // The record is read before the type test. For a type outside 1 to 4, the value is 0 and the
  // status is 1.
  if (type < 1 || type > 4) {
    *dValue = 0;
    return 1;
  }
  const Slot slot = slot_for(type, iField, ints, floats);
  if (!slot.valid) {
    *dValue = 0;
    return IM_ERR_EXTHDR_FIELD;
  }
  // For example, field 1002 of type 4 returns int 2 plus 1e-10. Fields of type 1 and the float
  // slots are returned exactly.
  if (!slot.is_int)
    *dValue = rec.fv[slot.index];
  else if (type == 4)
    *dValue = rec.iv[slot.index] + 1e-10;  // so a caller truncating the value gets the int back
  else
    *dValue = rec.iv[slot.index];
  return IM_OK;
}

int IMAlExHdrValueZWTP(const int iStream, int iZ, int iW, int iT, int iP, int iField,
                       double dValue) {
  if (int st = IMCheckStream(iStream, "IMAlExHdrValueZWTP")) return st;
  int type = 0, size = 0, ints = 0, floats = 0;
  if (int st = IMRtExHdrInfo(iStream, &type, &size, &ints, &floats)) return st;
  Scratch rec;
  if (!rec.alloc(ints, floats)) return IM_ERR_ALLOC;
  // The whole record is read first, so writing it back below leaves every other slot unchanged.
  if (int st = IMRtExHdrZWTP(iStream, iZ, iW, iT, iP, rec.iv, rec.fv)) return st;
  // Unlike the read, an unknown type is an error here and nothing is written.
  if (type < 1 || type > 4) return IM_ERR_EXTHDR_TYPE;
  const Slot slot = slot_for(type, iField, ints, floats);
  if (!slot.valid) return IM_ERR_EXTHDR_FIELD;
  // Type 4 ints are truncated after the nudge, and the ints of types 1 to 3 are rounded. Float
  // slots are narrowed to float.
  if (!slot.is_int)
    rec.fv[slot.index] = imconv::narrow_to_float(dValue);
  else if (type == 4)
    // The hair added before truncating lets a value just short of an integer give that integer;
    // it goes away from zero so that negative integers are not moved one toward zero.
    rec.iv[slot.index] = imconv::trunc_toward_zero(dValue >= 0 ? dValue + 1e-10 : dValue - 1e-10);
  else
    rec.iv[slot.index] = imconv::round_half_away(dValue);
  // Writes back the full record, with only the chosen slot changed.
  return IMAlExHdrZWTP(iStream, iZ, iW, iT, iP, rec.iv, rec.fv);
}

int IMRtExHdrValueZWT(const int iStream, int iZ, int iW, int iT, int iField, double* dValue) {
  return IMRtExHdrValueZWTP(iStream, iZ, iW, iT, 0, iField, dValue);
}

int IMAlExHdrValueZWT(const int iStream, int iZ, int iW, int iT, int iField, double dValue) {
  return IMAlExHdrValueZWTP(iStream, iZ, iW, iT, 0, iField, dValue);
}

int IMTrExHdr(const int iStream2, const int iStream1, const int iSec2, const int iSec1) {
  if (int st = IMCheckStream(iStream1, "IMTrExHdr")) return st;
  if (int st = IMCheckStream(iStream2, "IMTrExHdr")) return st;
  const IMSUBS_STREAM* src = gsStreams[iStream1];
  const IMSUBS_STREAM* dst = gsStreams[iStream2];
  // Records are copied only between streams whose stored types match.
  if (dst->iExtendedHdrType != src->iExtendedHdrType) {
    vReport("IMTrExHdr %d->%d: extended header type mismatch (%d/%d)", iStream2, iStream1,
           dst->iExtendedHdrType, src->iExtendedHdrType);
    return IM_ERR_EXTHDR_TYPE_MISMATCH;
  }
  // The quick one-word-per-section test on both sides. The exact record ranges are checked inside
  // IMRtExHdr and IMAlExHdr.
  if (usable_size(src) < 4 * (int64_t)iSec1 + 4 || usable_size(dst) < 4 * (int64_t)iSec2 + 4) {
    vReport("IMTrExHdr %d->%d: extended header size (%d, %d) is too small.", iStream2, iStream1,
           (int)usable_size(dst), (int)usable_size(src));
    return IM_ERR_EXTHDR_TOO_SMALL;
  }
  // Records of different lengths: what both hold is copied, the rest of the destination's
  // record is zeroed, and nothing is read or written beyond either record.
  Scratch in, out;
  // Each scratch pair matches its own stream's counts, so the read and the write each move exactly
  // one record of their stream.
  if (!in.alloc(n_ints(src), n_floats(src)) || !out.alloc(n_ints(dst), n_floats(dst))) {
    vReport("IMTrExHdr %d->%d: unable to allocate memory for extended header values.", iStream2,
           iStream1);
    return IM_ERR_ALLOC;
  }
  if (int st = IMRtExHdr(iStream1, iSec1, in.iv, in.fv)) return st;
  // For example, a source with 1 int and 1 float and a destination with 8 ints and 32 floats copy
  // 1 int and 1 float. The other 39 destination values are written as zero.
  const int64_t ni = n_ints(src) < n_ints(dst) ? n_ints(src) : n_ints(dst);
  const int64_t nf = n_floats(src) < n_floats(dst) ? n_floats(src) : n_floats(dst);
  if (ni) memcpy(out.iv, in.iv, (size_t)ni * sizeof(int));
  if (nf) memcpy(out.fv, in.fv, (size_t)nf * sizeof(float));
  return IMAlExHdr(iStream2, iSec2, out.iv, out.fv);
}

int IMTrExHdr4(const int iOutStream, const int iInStream, int iz1, int iz2, int izinc,
               int* iProcWaveTable, int iMaxNumWaves, int it1, int it2, int itinc, int ip1,
               int ip2) {
  const int st_in = IMCheckStream(iInStream, "IMTrExHdr4");
  const int st_out = IMCheckStream(iOutStream, "IMTrExHdr4");
  // Both streams are checked before either status is returned.
  if (st_in || st_out) return st_in | st_out;
  const IMSUBS_STREAM* in = gsStreams[iInStream];
  IMSUBS_STREAM* out = gsStreams[iOutStream];
  // Only streams with the same stored type can take part in the transfer.
  if (in->iExtendedHdrType != out->iExtendedHdrType) {
    vReport("IMTrExHdr4 %d->%d: extended header type mismatch (%d/%d)", iInStream, iOutStream,
           in->iExtendedHdrType, out->iExtendedHdrType);
    return IM_ERR_EXTHDR_TYPE_MISMATCH;
  }
  int type = 0, size = 0, ints = 0, floats = 0;
  if (int st = IMRtExHdrInfo(iInStream, &type, &size, &ints, &floats)) return st;
  // Nothing to copy leaves the output untouched. Its fields are not transferred either.
  if ((ints <= 0 && floats <= 0) || size <= 0 || usable_size(in) <= 0) return IM_OK;
  Scratch rec;
  if (!rec.alloc(ints, floats)) return IM_ERR_MEMORY;
  // A non-positive step would never advance the loops, so it is replaced by 1.
  if (izinc <= 0) {
    vReport("IMTrExHdr4: Z section increment must be greater than 0. Fixed.");
    izinc = 1;
  }
  if (itinc <= 0) {
    vReport("IMTrExHdr4: time increment must be greater than 0. Fixed.");
    itinc = 1;
  }
  // A null table selects no wave, so the selection is empty.
  auto wave_selected = [&](int w) { return iProcWaveTable && iProcWaveTable[w] != 0; };

  // The selection is measured arithmetically and checked against the input before anything is
  // counted, read or changed: a bound near INT_MAX must not mean billions of loop rounds, and a
  // selection the input cannot serve must leave the output as it was.
  struct Range {
    int64_t first, last, n;  // selected values first..last in steps; n of them (0: empty)
  };
  // For example, a=2, b=9 and step 3 give n = 7/3 + 1 = 3 and last = 2 + 2*3 = 8, so the values
  // are 2, 5 and 8. An empty range has n = 0.
  auto range = [](int64_t a, int64_t b, int64_t step) {
    if (a > b) return Range{0, -1, 0};
    const int64_t n = (b - a) / step + 1;
    return Range{a, a + (n - 1) * step, n};
  };
  const Range rp = range(ip1, ip2, 1), rt = range(it1, it2, itinc), rz = range(iz1, iz2, izinc);
  // Records the lowest and highest selected waves, and how many there are, for the corner checks
  // and the output's wave dimension.
  int w_first = -1, w_last = -1, nw = 0;
  for (int w = 0; w < iMaxNumWaves; ++w)
    if (wave_selected(w)) {
      if (w_first < 0) w_first = w;
      w_last = w;
      ++nw;
    }
  int64_t count = 0;
  if (rp.n > 0 && rt.n > 0 && nw > 0 && rz.n > 0) {
    // Each coordinate is checked on its own, so the two corners cover the whole selection.
    int sec = 0;
    // The near corner uses the first value of every dimension. Its section number is discarded,
    // because only the validity check matters.
    if (int st = IMRtSecNum2(iInStream, (int)rz.first, w_first, (int)rt.first, (int)rp.first, &sec))
      return st;
    if (int st = IMRtSecNum2(iInStream, (int)rz.last, w_last, (int)rt.last, (int)rp.last, &sec))
      return st;
    count = imconv::count_product(rp.n, rt.n, nw, rz.n);
    // The count must fit an int, because it becomes the output's section count.
    if (count > INT_MAX) return IM_ERR_EXTHDR_TOO_SMALL;  // no buffer holds that many records
  }

  // Every record is read before the output is touched; the reads stop at the first failure, so
  // what is held never exceeds the input's own extended header.
  const int64_t ni = ints > 0 ? ints : 0, nf = floats > 0 ? floats : 0;
  // The records are staged in p, t, w, z order, with z innermost. The output loop below visits the
  // same order, so index k finds the matching record.
  std::vector<int> staged_ints;
  std::vector<float> staged_floats;
  for (int64_t p = rp.first; count > 0 && p <= rp.last; ++p)
    for (int64_t t = rt.first; t <= rt.last; t += itinc)
      for (int w = 0; w < iMaxNumWaves; ++w) {
        if (!wave_selected(w)) continue;
        for (int64_t z = rz.first; z <= rz.last; z += izinc) {
          if (int st = IMRtExHdrZWTP(iInStream, (int)z, w, (int)t, (int)p, rec.iv, rec.fv))
            return st;
          staged_ints.insert(staged_ints.end(), rec.iv, rec.iv + ni);
          staged_floats.insert(staged_floats.end(), rec.fv, rec.fv + nf);
        }
      }

  // The output coordinates run from 0 to n - 1 in each dimension; the far corner decides whether
  // the output's dimensions take them all, and, having the highest section number, whether the
  // records the output will have room for (the count, or its own sections) reach it.
  if (count > 0) {
    int sec = 0;
    const int zl = (int)rz.n - 1, tl = (int)rt.n - 1, pl = (int)rp.n - 1;
    if (int st = IMRtSecNum2(iOutStream, zl, nw - 1, tl, pl, &sec)) return st;
    // The output is sized for at least max(count, its own sections) records. A far-corner section
    // at or beyond that would not fit.
    if (sec >= (count > out->iNumSecs ? count : out->iNumSecs)) {
      vReport("IMAlExHdrZWTP %d: extended header overrun. ZWTP=%d %d %d %d", iOutStream, zl,
              nw - 1, tl, pl);
      return IM_ERR_EXTHDR_OVERRUN;
    }
  }

  // Reserves as many field blocks as the input's whole size needs, rounded up. For example, 6144
  // bytes give 6 blocks and 6145 give 7.
  const int blocks = size / 1024 + (size % 1024 ? 1 : 0);
  // Resizing replaces the output's buffer, so any records it held before are gone and only the
  // staged records are written back.
  if (int st = IMAlExHdrSize2(iOutStream, ints, floats, (int)count, blocks)) return st;

  // Output coordinates are compacted: w_out is the rank of the selected wave, and z, t and p count
  // the steps from the range start.
  int64_t k = 0;
  for (int p_out = 0; count > 0 && p_out < rp.n; ++p_out)
    for (int t_out = 0; t_out < rt.n; ++t_out)
      for (int w_out = 0; w_out < nw; ++w_out)
        for (int z_out = 0; z_out < rz.n; ++z_out, ++k)
          if (int st = IMAlExHdrZWTP(iOutStream, z_out, w_out, t_out, p_out,
                                     staged_ints.data() + k * ni, staged_floats.data() + k * nf))
            return st;

  // The fields are copied after the records, into the output's freshly sized field section. A
  // field that fails to be read is skipped.
  for (int i = 0; i < IMRtNumFields(iInStream); ++i) {
    char* name = nullptr;
    char* contents = nullptr;
    char ftype = '0';
    int n = 0;
    if (IMRtFieldNum(iInStream, i, &name, &ftype, &n, &contents) == IM_OK && name && contents) {
      printf("Transferring field %d: %s %c %d %s\n", i, name, ftype, n, contents);
      iReplaceOrAddCharField(out, name, contents, ftype, n);
    }
    // Both strings are released on every round, whether or not the field was copied.
    IMFreeFieldContentsPtr(name);
    IMFreeFieldContentsPtr(contents);
  }
  fflush(stdout);
  return IM_OK;
}

int IMTrExHdr3(const int iOutStream, const int iInStream, int iz1, int iz2, int izinc,
               int* iProcWaveTable, int iMaxNumWaves, int it1, int it2, int itinc) {
  // Equivalent to IMTrExHdr4 with the p range 0..0.
  return IMTrExHdr4(iOutStream, iInStream, iz1, iz2, izinc, iProcWaveTable, iMaxNumWaves, it1, it2,
                    itinc, 0, 0);
}

int IMTrExHdr2(const int iOutStream, const int iInStream, int iz1, int iz2, int izinc,
               int* iProcWaveTable, int it1, int it2, int itinc) {
  if (int st = IMCheckStream(iInStream, "IMTrExHdr2")) return st;
  if (int st = IMCheckStream(iOutStream, "IMTrExHdr2")) return st;
  vReport("IMTrExHdr2: switch to IMTrExHdr3. Backwards compatibility enabled...");
  // Assumes a wave table of 5 entries.
  return IMTrExHdr4(iOutStream, iInStream, iz1, iz2, izinc, iProcWaveTable, 5, it1, it2, itinc, 0,
                    0);
}

}  // extern "C"
