// The 1024-byte header: byte order, codec, and header operations on streams.
#include "im_header.h"

#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "im_attrs.h"
#include "im_byteorder.h"
#include "im_convert.h"
#include "im_fields.h"
#include "im_file.h"
#include "im_internal.h"
#include "im_section.h"
#include "im_status.h"
#include "im_stream.h"

using namespace imbo;
using imconv::low16;

namespace {

// The numeric fields of the 1024-byte header, each described once: where it lies, its stored
// type, how many consecutive values it has, and where the record keeps it. Byte swapping,
// decoding and encoding are loops over this table. A field with a rule of its own (limits,
// scaling, dependence on the file type) has no member here: it is coded by hand further down,
// through the name of its offset.
enum class HType : uint8_t { kU8, kI16, kU16, kI32, kF32, kF64 };

// Size in bytes of one stored value. The swap, decode and encode loops use it as the step between
// a field's consecutive values, and fieldsApart uses it to find where a field ends. The final
// return is reached by no listed enumerator.
constexpr int widthOf(HType t) {
  switch (t) {
    case HType::kU8: return 1;
    case HType::kI16:
    case HType::kU16: return 2;
    case HType::kI32:
    case HType::kF32: return 4;
    case HType::kF64: return 8;
  }
  return 0;
}

// Chooses which member pointer of a HeaderField the codec loops use. kOwn fields are still
// byte-swapped by swapFields, but decodeFields and encodeFields skip them.
enum class Coding : uint8_t {
  kOwn,         // coded by hand
  kInt,         // an int member as stored; 2-byte fields keep the low 16 bits on encoding
  kFloat,       // a float member as stored
  kWaveStat,    // floats of waves firstWave.., only waves below the wave limit
  kWavelength,  // int16 per wave, as kWaveStat, rounded half away from zero on encoding
};

using WaveArray = float (IMSUBS_STREAM::*)[IMSUBS_MAX_WAVES];

// Describes one header field. It holds count consecutive values, each widthOf(type) bytes,
// starting at byte off. Only the member pointer that matches coding is set. firstWave is the wave
// index of the first value: waveStat(544, 7, &S::fMins, 5) covers bytes 544 to 571 and fills
// fMins[5] through fMins[11].
struct HeaderField {
  int off;
  HType type;
  int count;
  Coding coding;
  int IMSUBS_STREAM::*intMember;
  float IMSUBS_STREAM::*floatMember;
  WaveArray waveMember;
  int firstWave;
};

// A hand-coded field needs only its offset, type and count, so swapFields can reverse its bytes;
// every member pointer stays null.
constexpr HeaderField own(int off, HType type, int count = 1) {
  return {off, type, count, Coding::kOwn, nullptr, nullptr, nullptr, 0};
}
constexpr HeaderField asInt(int off, HType type, int IMSUBS_STREAM::*m) {
  return {off, type, 1, Coding::kInt, m, nullptr, nullptr, 0};
}
constexpr HeaderField asFloat(int off, float IMSUBS_STREAM::*m) {
  return {off, HType::kF32, 1, Coding::kFloat, nullptr, m, nullptr, 0};
}
constexpr HeaderField waveStat(int off, int count, WaveArray m, int firstWave) {
  return {off, HType::kF32, count, Coding::kWaveStat, nullptr, nullptr, m, firstWave};
}
// Wavelengths always go to fWavelengths. They are stored as int16, so each value takes 2 bytes
// even though the record keeps floats.
constexpr HeaderField wavelengths(int off, int count, int firstWave) {
  return {off, HType::kI16, count, Coding::kWavelength, nullptr, nullptr,
          &IMSUBS_STREAM::fWavelengths, firstWave};
}

// Offsets of the fields coded by hand.
enum : int {
  kNumSecs = 8,
  kSampling = 28,
  kAxisMap = 64,
  kExtSize = 92,
  kFileId = 96,
  kReduction = 134,
  kFileType = 160,
  kDataVal3 = 168,
  kDataVal4 = 170,
  // The time-point count is stored twice: here as 16 bits, and at kNumT32 as 32 bits for file
  // types 100 and above. When the count exceeds 65534, this 16-bit copy holds 65535.
  kNumT16 = 180,
  kNumW = 196,
  kNumTitles = 222,
  kTitles = 224,
  kDisplayScale = 700,
  kTimeStamp = 844,
  kNumT32 = 852,
  kBitsPerPixel = 856,
  kNumP = 880,
};
// File types of 100 and above keep four titles; behind them lies a block of further fields.
// Below 100 the titles run on over it, so its fields are not converted there.
constexpr int kNewBlock = kTitles + 4 * IMSUBS_TITLE_LEN;

using S = IMSUBS_STREAM;
// Entries must stay in increasing offset order and must not overlap. The static_assert below
// rejects the build otherwise. The first entry at or past kNewBlock splits the table in two for
// swapFields.
constexpr HeaderField kHeader[] = {
    asInt(0, HType::kI32, &S::iNumX),
    asInt(4, HType::kI32, &S::iNumY),
    own(kNumSecs, HType::kI32),
    asInt(12, HType::kI32, &S::iPixDataType),
    asInt(16, HType::kI32, &S::iStartCol),
    asInt(20, HType::kI32, &S::iStartRow),
    asInt(24, HType::kI32, &S::iStartSec),
    own(kSampling, HType::kI32, 3),
    asFloat(40, &S::fCellWidth),
    asFloat(44, &S::fCellHeight),
    asFloat(48, &S::fCellDepth),
    asFloat(52, &S::fAxisAngleX),
    asFloat(56, &S::fAxisAngleY),
    asFloat(60, &S::fAxisAngleZ),
    own(kAxisMap, HType::kI32, 3),
    waveStat(76, 1, &S::fMins, 0),
    waveStat(80, 1, &S::fMaxs, 0),
    waveStat(84, 1, &S::fMeans, 0),
    asInt(88, HType::kI32, &S::iSpaceGroupNum),
    own(kExtSize, HType::kI32),
    own(kFileId, HType::kI16),
    asInt(100, HType::kU16, &S::iExtendedHdrType),
    asInt(128, HType::kI16, &S::iNumExtHdrInts),
    asInt(130, HType::kI16, &S::iNumExtHdrFloats),
    asInt(132, HType::kI16, &S::iNumSubResolutionImages),
    own(kReduction, HType::kI16),
    waveStat(136, 1, &S::fMins, 1),
    waveStat(140, 1, &S::fMaxs, 1),
    waveStat(144, 1, &S::fMins, 2),
    waveStat(148, 1, &S::fMaxs, 2),
    waveStat(152, 1, &S::fMins, 3),
    waveStat(156, 1, &S::fMaxs, 3),
    own(kFileType, HType::kI16),
    asInt(162, HType::kU16, &S::iLensID),
    asInt(164, HType::kI16, &S::iDataVal1),
    asInt(166, HType::kI16, &S::iDataVal2),
    own(kDataVal3, HType::kI16),
    own(kDataVal4, HType::kI16),
    waveStat(172, 1, &S::fMins, 4),
    waveStat(176, 1, &S::fMaxs, 4),
    own(kNumT16, HType::kU16),
    asInt(182, HType::kI16, &S::iImageSequence),
    asFloat(184, &S::fTiltAngleX),
    asFloat(188, &S::fTiltAngleY),
    asFloat(192, &S::fTiltAngleZ),
    own(kNumW, HType::kU16),
    wavelengths(198, 5, 0),
    asFloat(208, &S::fOriginCoordZ),
    asFloat(212, &S::fOriginCoordX),
    asFloat(216, &S::fOriginCoordY),
    own(kNumTitles, HType::kI16),
    // kNewBlock and above
    waveStat(544, 7, &S::fMins, 5),
    waveStat(588, 7, &S::fMaxs, 5),
    waveStat(632, 7, &S::fMeans, 5),
    wavelengths(676, 7, 5),
    own(kDisplayScale, HType::kF32, 3 * IMSUBS_MAX_WAVES),
    own(kTimeStamp, HType::kF64),
    own(kNumT32, HType::kI32),
    own(kBitsPerPixel, HType::kU8),
    // Read for every file type all the same (below 100 these bytes belong to a title).
    waveStat(864, 4, &S::fMeans, 1),
    own(kNumP, HType::kI32),
};

// Evaluated at compile time. It checks that each field starts at or after the end of the previous
// one and that no field runs across the start of the titles. kNumTitles is allowed because it ends
// exactly at 224. It also checks that the last field ends within IMSUBS_HEADER_SIZE.
constexpr bool fieldsApart() {
  int end = 0;
  for (const HeaderField& f : kHeader) {
    if (f.off < end) return false;
    end = f.off + widthOf(f.type) * f.count;
    if (f.off < kTitles && end > kTitles) return false;
  }
  return end <= IMSUBS_HEADER_SIZE;
}
static_assert(fieldsApart(), "header fields in offset order, apart from each other and the titles");

// Reverses every multi-byte value of the fields before kNewBlock, or of those from it on.
void swapFields(char* h, bool newBlock) {
  // Fields are chosen only by which side of kNewBlock they start on. Their coding plays no part,
  // so hand-coded fields are reversed too.
  for (const HeaderField& f : kHeader) {
    if ((f.off >= kNewBlock) != newBlock) continue;
    char* p = h + f.off;
    switch (widthOf(f.type)) {
      case 2: swap_units<2>(p, f.count); break;
      case 4: swap_units<4>(p, f.count); break;
      case 8: swap_units<8>(p, f.count); break;
      default: break;  // a single byte has no order
    }
  }
}

// The fields with a member; of the per-wave ones only waves below waveBound.
void decodeFields(IMSUBS_STREAM* s, const char* g, int waveBound) {
  // Reads from the copy g, never from s->cHeader. Fields coded by hand are left for
  // iTransferHeaderToStructure.
  for (const HeaderField& f : kHeader) {
    const char* p = g + f.off;
    const int width = widthOf(f.type);
    switch (f.coding) {
      case Coding::kOwn: break;
      // The stored type decides the extension. kI16 fields are sign-extended and kU16 fields are
      // zero-extended, so 0xFFFF gives -1 for iNumExtHdrInts but 65535 for iExtendedHdrType.
      case Coding::kInt:
        s->*f.intMember = f.type == HType::kI32   ? ld_i32(p)
                          : f.type == HType::kU16 ? static_cast<int>(ld_u16(p))
                                                  : static_cast<int>(ld_i16(p));
        break;
      case Coding::kFloat: s->*f.floatMember = ld_f32(p); break;
      case Coding::kWaveStat:
      case Coding::kWavelength:
        // The bound skips whole fields. With the old-style bound of 5, waveStat(544, 7, &S::fMins,
        // 5) stops at once. waveStat(864, 4, &S::fMeans, 1) still fills waves 1 to 4, which is why
        // bytes 864 on are read for every file type.
        for (int k = 0; k < f.count && f.firstWave + k < waveBound; ++k)
          (s->*f.waveMember)[f.firstWave + k] =
              f.coding == Coding::kWaveStat ? ld_f32(p + width * k) : ld_i16(p + width * k);
        break;
    }
  }
}

// The exact inverse of decodeFields over the same table and wave bound. Fields it skips, whether
// hand-coded or beyond the bound, keep whatever bytes g already held.
void encodeFields(const IMSUBS_STREAM* s, char* g, int waveBound) {
  for (const HeaderField& f : kHeader) {
    char* p = g + f.off;
    const int width = widthOf(f.type);
    switch (f.coding) {
      case Coding::kOwn: break;
      case Coding::kInt: {
        const int v = s->*f.intMember;
        if (f.type == HType::kI32)
          st_i32(p, v);
        else if (f.type == HType::kU16)
          st_u16(p, static_cast<uint16_t>(low16(v)));
        else
          st_i16(p, low16(v));
        break;
      }
      case Coding::kFloat: st_f32(p, s->*f.floatMember); break;
      case Coding::kWaveStat:
      case Coding::kWavelength:
        for (int k = 0; k < f.count && f.firstWave + k < waveBound; ++k) {
          const float v = (s->*f.waveMember)[f.firstWave + k];
          if (f.coding == Coding::kWaveStat)
            st_f32(p + width * k, v);
          else
            st_i16(p + width * k, low16(imconv::round_half_away(v)));
        }
        break;
    }
  }
}

// Titles and waves have no count field of their own to size them; their limits follow from the
// file type alone. Ten titles of 80 bytes from 224 fill the header up to 1024. Four titles end at
// 544, where the new block begins.
bool newStyle(int fileType) { return fileType >= 100; }
int titleLimit(int fileType) { return newStyle(fileType) ? 4 : 10; }
int waveLimit(int fileType) { return newStyle(fileType) ? 12 : 5; }

// Copies one title: up to its first NUL, at most 79 characters, NUL-padded to 80 bytes.
// cMaxSrc bounds the read of the source.
void copyTitle(char* dst, const char* src, int cMaxSrc = IMSUBS_TITLE_LEN) {
  memset(dst, 0, IMSUBS_TITLE_LEN);
  if (!src) return;
  const int lim = cMaxSrc < IMSUBS_TITLE_LEN - 1 ? cMaxSrc : IMSUBS_TITLE_LEN - 1;
  for (int k = 0; k < lim && src[k]; ++k) dst[k] = src[k];
}

// Allocates a zeroed header only once. Later calls keep the existing buffer and its content.
// Returns false only if that first allocation fails.
bool ensureRawHeader(IMSUBS_STREAM* s) {
  if (!s->cHeader) s->cHeader = static_cast<char*>(calloc(1, IMSUBS_HEADER_SIZE));
  return s->cHeader != nullptr;
}

// A stream registered under its own number is asked through IMRtBytesPerPixel. A record that is
// not registered, such as one being set up, is sized from its pixel type alone. An invalid type
// falls back to 2 bytes.
void setPixelBytes(IMSUBS_STREAM* s) {
  int bytes = 2, st;
  if (sGetStream(s->iStreamNum) == s)
    st = IMRtBytesPerPixel(s->iStreamNum, &bytes);
  else
    st = iBytesPerPixelOfType(s->iPixDataType, &bytes);
  if (st == IM_ERR_INVALID_PIXEL_TYPE) {
    vReport("IMSubs: internal error involving the number of bytes per pixel.");
    bytes = 2;
  }
  s->iBytesPerPixel = bytes;
}

// Grows the extended header buffer to iSize bytes keeping its content, so that what is written
// always has the size the header announces.
int growExtHeader(IMSUBS_STREAM* s, int iSize) {
  const int have = iExtHeaderCapacity(s);
  if (have >= iSize) return 0;
  char* keep = static_cast<char*>(malloc(static_cast<size_t>(have > 0 ? have : 1)));
  if (!keep) return IM_ERR_ALLOC;
  if (have > 0) memcpy(keep, s->cExtHeader, static_cast<size_t>(have));
  const int st = iAllocExtHeader(s, iSize);
  if (st == 0 && have > 0) memcpy(s->cExtHeader, keep, static_cast<size_t>(have));
  free(keep);
  if (st == 0) s->cFieldHeader = cGetFieldSectionPtr(s->iStreamNum);
  return st;
}

// Both streams of a transfer are checked, so that each one that fails is reported.
int checkBothStreams(int iDestinationStream, int iSourceStream, const char* fn) {
  const int a = IMCheckStream(iDestinationStream, fn);
  const int b = IMCheckStream(iSourceStream, fn);
  return a | b;
}

}  // namespace

extern "C" {

// Swaps (ints + floats) per section, times the number of sections, as 4-byte words, capped at a
// quarter of the smaller of the capacity and iLimitBytes. Example: 32 ints, 32 floats and 10
// sections give 640 words, but a 1024-byte buffer caps this at 256. A negative limit swaps
// nothing.
void vByteSwapExtHeaderWithin(IMSUBS_STREAM* s, int iLimitBytes) {
  if (!s || !s->cExtHeader) return;
  // Counts come from the file: bound the swap by what is really allocated and declared.
  const int64_t per = static_cast<int64_t>(s->iNumExtHdrInts) + s->iNumExtHdrFloats;
  int64_t words = per > 0 && s->iNumSecs > 0 ? imconv::count_product(per, s->iNumSecs) : 0;
  int64_t bytes = iExtHeaderCapacity(s);
  if (iLimitBytes < bytes) bytes = iLimitBytes;
  if (words > bytes / 4) words = bytes / 4;
  if (words > 0) swap_units<4>(s->cExtHeader, words);
}

/* ---- byte order -------------------------------------------------------------------------- */

void UtilsSwap2Byte(char* cBufPtr, int iNtimes) {
  if (cBufPtr && iNtimes > 0) swap_units<2>(cBufPtr, iNtimes);
}
void UtilsSwap4Byte(char* cBufPtr, int iNtimes) {
  if (cBufPtr && iNtimes > 0) swap_units<4>(cBufPtr, iNtimes);
}
void UtilsSwap8Byte(char* cBufPtr, int iNtimes) {
  vReport("UtilsSwap8Byte: 8 byte swapping procedure is untested!");
  if (cBufPtr && iNtimes > 0) swap_units<8>(cBufPtr, iNtimes);
}

// Expects h in the other byte order. Only the first pass reads the file type, because only after
// it does the value at 160 stand in host order.
void UtilsSwapHeader(char* h) {
  if (!h) return;
  swapFields(h, false);
  // The file type, converted with the first fields, says whether the block behind the titles
  // holds fields.
  if (newStyle(ld_i16(h + kFileType))) swapFields(h, true);
}

// Always returns 0, including when there is no stream or header.
int iByteSwapHeader(IMSUBS_STREAM* sStream) {
  if (sStream && sStream->cHeader) UtilsSwapHeader(sStream->cHeader);
  return 0;
}

// Bounded by the declared extended header size as well as by the buffer actually allocated.
int iByteSwapExtHeader(IMSUBS_STREAM* s) {
  vByteSwapExtHeaderWithin(s, s ? s->iExtendedHdrSize : 0);
  return 0;
}

/* ---- codec ------------------------------------------------------------------------------- */

int iTransferHeaderToStructure(IMSUBS_STREAM* s) {
  // Works on the scratch copy gcHeader. When the file ID shows the other byte order, s->cHeader
  // itself is swapped in place and copied again, so afterwards the stream's raw header is in host
  // order and iByteSwapped records that its data are not. Always returns 0.
  if (!s || !s->cHeader) return 0;
  char* g = gcHeader;
  memcpy(g, s->cHeader, IMSUBS_HEADER_SIZE);
  const int16_t id = ld_i16(g + kFileId);
  s->iImageFileID = id;
  // Host order: the copy in g can be decoded as it stands.
  if (id == IMSUBS_FILE_ID) {
  } else if (id == IMSUBS_FILE_ID_SWAPPED) {
    iByteSwapHeader(s);
    s->iImageFileID = IMSUBS_FILE_ID;
    s->iByteSwapped = 1;
    memcpy(g, s->cHeader, IMSUBS_HEADER_SIZE);
  } else {
    vReport("[%d] IMSubs %d: warning, unrecognized file ID (%d).", iGetPID(),
            s->iStreamNum, id);
    // The open goes on; should it fail, this is the likelier cause.
    vNoteOpenReason("unrecognized file ID %d, not an image file of this format", id);
  }

  // The file type read here sets the title and wave limits before any per-wave field is decoded,
  // because decodeFields takes the wave limit as its bound.
  const int fileType = ld_i16(g + kFileType);
  s->iImageFileType = fileType;
  s->iMaxNumTitles = titleLimit(fileType);
  s->iMaxNumWavelengths = waveLimit(fileType);
  decodeFields(s, g, s->iMaxNumWavelengths);
  s->iNumSecs = ld_i32(g + kNumSecs);

  // Counts of zero are raised to 1, so the product used as a divisor below is never zero.
  int numW = ld_u16(g + kNumW);
  if (numW == 0) {
    vReport("IMSubs: number of wavelengths must be > 0.");
    numW = 1;
  }
  int numT = ld_u16(g + kNumT16);
  if (numT == 0) {
    vReport("IMSubs: number of time-points must be > 0.");
    numT = 1;
  }
  s->iNumW = numW;
  s->iNumT = numT;
  s->iNumP = 1;
  // For file types above 99 the larger of the two time counts wins. A 16-bit value of 65535 next
  // to a 32-bit value of 70000 gives 70000. A plane count below 1 becomes 1.
  if (fileType > 99) {
    const int p = ld_i32(g + kNumP);
    s->iNumP = p < 1 ? 1 : p;
    const int t32 = ld_i32(g + kNumT32);
    if (t32 > s->iNumT) s->iNumT = t32;
  }
  // Every factor is at least 1 here; the product is taken in 64 bits so it cannot wrap.
  const int64_t wtp = imconv::count_product(s->iNumW, s->iNumT, s->iNumP);
  // Example: 120 sections with 2 waves, 3 time points and 1 plane give iNumZ 20. A section count
  // not divisible by the product is truncated.
  s->iNumZ = static_cast<int>(static_cast<int64_t>(s->iNumSecs) / wtp);

  // Sampling below 1 (zero or negative in the file) is stored as 1. Pixel sizes are derived from
  // it together with the cell sizes that decodeFields has already set.
  float* samp[3] = {&s->fXSampling, &s->fYSampling, &s->fZSampling};
  for (int k = 0; k < 3; ++k) {
    const int v = ld_i32(g + kSampling + 4 * k);
    *samp[k] = static_cast<float>(v < 1 ? 1 : v);
  }
  vPixSizesFromCell(s);
  setPixelBytes(s);

  s->fDataVal1 = imconv::hundredths_to_float(ld_i16(g + kDataVal3));
  s->fDataVal2 = imconv::hundredths_to_float(ld_i16(g + kDataVal4));

  for (int k = 0; k < 3; ++k) s->iAxisMap[k] = ld_i32(g + kAxisMap + 4 * k);
  // A negative size from the file would place pixels inside the header.
  const int ext = ld_i32(g + kExtSize);
  s->iExtendedHdrSize = ext < 0 ? 0 : ext;
  s->fReductionFactor = ld_i16(g + kReduction);

  // The file keeps 3 floats per wave (12 bytes); the record keeps 4, and the fourth is always
  // cleared. Wave 2 reads bytes 724 to 735 into entries 8, 9 and 10. Old-style files get zeros.
  for (int w = 0; w < s->iMaxNumWavelengths; ++w) {
    for (int k = 0; k < 3; ++k)
      s->fDisplayScale[4 * w + k] =
          newStyle(fileType) ? ld_f32(g + kDisplayScale + 12 * w + 4 * k) : 0.0f;
    s->fDisplayScale[4 * w + 3] = 0.0f;
  }
  if (fileType > 99) {
    const double ts = ld_f64(g + kTimeStamp);
    // A zero, negative or NaN timestamp is stored as 0, because NaN fails the comparison.
    s->dTimeStamp = ts > 0 ? ts : 0.0;
    s->cDataBitsPerPixel = static_cast<unsigned char>(g[kBitsPerPixel]);
  }

  // Every title slot up to the limit is cleared before the count is clamped to 0 through the
  // limit. A negative count therefore leaves no titles, and slots beyond the count never keep
  // stale text.
  memset(s->cTitles, 0, static_cast<size_t>(s->iMaxNumTitles) * IMSUBS_TITLE_LEN);
  s->iNumTitles = std::clamp<int>(ld_i16(g + kNumTitles), 0, s->iMaxNumTitles);
  for (int k = 0; k < s->iNumTitles; ++k)
    copyTitle(s->cTitles + k * IMSUBS_TITLE_LEN, g + kTitles + k * IMSUBS_TITLE_LEN);
  return 0;
}

// Encodes the record into gcHeader, then copies the result into s->cHeader, allocating it if
// needed. If that allocation fails the stream keeps no header, yet 0 is still returned.
int iTransferStructureToHeader(IMSUBS_STREAM* s) {
  if (!s) return 0;
  char* g = gcHeader;
  const int fileType = s->iImageFileType;
  // Positions follow the file type being written, whatever limits the record holds.
  encodeFields(s, g, std::clamp<int>(s->iMaxNumWavelengths, 0, waveLimit(fileType)));
  st_i16(g + kFileId, low16(s->iImageFileID));
  st_i32(g + kNumSecs, s->iNumSecs);
  st_u16(g + kNumW, static_cast<uint16_t>(low16(s->iNumW)));
  // A plane count of zero or less is corrected in the record itself, not only in the header bytes.
  if (s->iNumP <= 0) s->iNumP = 1;
  // More than 65534 time points cannot fit in 16 bits, so 65535 is stored. Old-style files also
  // replace the section count with Z times W times 65535, clamped to int: 2 planes and 1 wave give
  // 131070.
  if (s->iNumT > 65534) {
    st_u16(g + kNumT16, 65535);
    if (fileType < 100)
      st_i32(g + kNumSecs, imconv::clamp_to_int(imconv::count_product(s->iNumZ, s->iNumW, 65535)));
  } else {
    st_u16(g + kNumT16, static_cast<uint16_t>(low16(s->iNumT)));
  }

  const float samp[3] = {s->fXSampling, s->fYSampling, s->fZSampling};
  for (int k = 0; k < 3; ++k) st_i32(g + kSampling + 4 * k, imconv::trunc_plus_half(samp[k]));
  for (int k = 0; k < 3; ++k) st_i32(g + kAxisMap + 4 * k, s->iAxisMap[k]);
  st_i32(g + kExtSize, s->iExtendedHdrSize);
  st_i16(g + kReduction, low16(imconv::trunc_plus_half(s->fReductionFactor)));
  st_i16(g + kFileType, low16(fileType));
  st_i16(g + kDataVal3, low16(imconv::float_to_hundredths(s->fDataVal1)));
  st_i16(g + kDataVal4, low16(imconv::float_to_hundredths(s->fDataVal2)));

  // Only new-style headers have the display-scale, timestamp, bit-depth and plane fields. Waves at
  // or beyond iNumW are written with zero display scales.
  if (newStyle(fileType)) {
    const int shown = std::clamp<int>(s->iNumW, 0, IMSUBS_MAX_WAVES);
    for (int w = 0; w < IMSUBS_MAX_WAVES; ++w)
      for (int k = 0; k < 3; ++k)
        st_f32(g + kDisplayScale + 12 * w + 4 * k, w < shown ? s->fDisplayScale[4 * w + k] : 0.0f);
    st_f64(g + kTimeStamp, s->dTimeStamp < 0 ? 0.0 : s->dTimeStamp);
    g[kBitsPerPixel] = static_cast<char>(s->cDataBitsPerPixel);
    st_i32(g + kNumP, s->iNumP);
  }
  // Below file type 100 the title area written next covers it again.
  st_i32(g + kNumT32, s->iNumT);

  // The cleared title area uses the limit of the file type being written, not iMaxNumTitles.
  // Clearing 10 titles covers everything from 224 to the end of the header.
  const int maxTitles = titleLimit(fileType);
  memset(g + kTitles, 0, static_cast<size_t>(maxTitles) * IMSUBS_TITLE_LEN);
  const int nTitles = std::clamp<int>(s->iNumTitles, 0, maxTitles);
  st_i16(g + kNumTitles, low16(nTitles));
  for (int k = 0; k < nTitles; ++k)
    copyTitle(g + kTitles + k * IMSUBS_TITLE_LEN, s->cTitles + k * IMSUBS_TITLE_LEN);

  if (ensureRawHeader(s)) memcpy(s->cHeader, g, IMSUBS_HEADER_SIZE);
  return 0;
}

// These window conversions do nothing and always report success.
int iTransferStructureToWinHeader(IMSUBS_STREAM*) { return 0; }
int iTransferWinPositionToStructure(IMSUBS_STREAM*) { return 0; }
int iTransferStructureToWinPosition(IMSUBS_STREAM*) { return 0; }

/* ---- header operations ------------------------------------------------------------------- */

int IMRdHdr2(const int iStream) {
  // A file stream has its 1024 header bytes read from offset 0 into cHeader. Any other stream
  // decodes the cHeader it already holds. IMPosn is called only for file streams, and only after
  // the header has been decoded.
  int st = IMCheckStream(iStream, "IMRdHdr2");
  if (st) return st;
  IMSUBS_STREAM* s = gsStreams[iStream];
  const bool isFile = s->iStreamType == IMSUBS_STREAM_FILE;
  if (isFile) {
    if (!s->fp && s->fd <= 0) {
      vReport("IMRdHdr2 %d: stream not opened yet.", iStream);
      return IM_ERR_FILE_NOT_OPENED_YET;
    }
    if (!ensureRawHeader(s)) {
      vReport("IMRdHdr2 %d: memory allocation problem.", iStream);
      return IM_ERR_ALLOC;
    }
    if (iStreamFileSeek(s, 0.0, 0) != 0) {
      fprintf(stderr, "IMRdHdr2: ");
      return IM_ERR_READ_HEADER2;
    }
    // Read into a scratch copy so a short read leaves the stream's header as it was.
    char buf[IMSUBS_HEADER_SIZE];
    const int got = iStreamFileRead(s, buf, 1, IMSUBS_HEADER_SIZE);
    if (got < IMSUBS_HEADER_SIZE) {
      vReport("IMRdHdr2 %d: only %d bytes found in header.", iStream, got);
      vNoteOpenReason("the file holds %d of the header's %d bytes", got > 0 ? got : 0,
                      IMSUBS_HEADER_SIZE);
      return IM_ERR_READ_HEADER;
    }
    memcpy(s->cHeader, buf, IMSUBS_HEADER_SIZE);
  }
  iTransferHeaderToStructure(s);
  if (isFile) IMPosn(iStream, 0, 0);
  return 0;
}

// The third count is the product Z times W times T times P, clamped to int, not the raw section
// count. For example, 20, 2, 3 and 1 give 120.
int IMRdHdr(const int iStream, int* iNumColRowSec, int* iXYZSampling, int* iPixDataType2,
            float* fMin, float* fMax, float* fMean) {
  int st = IMRdHdr2(iStream);
  if (st) return st;
  const IMSUBS_STREAM* s = gsStreams[iStream];
  if (iNumColRowSec) {
    iNumColRowSec[0] = s->iNumX;
    iNumColRowSec[1] = s->iNumY;
    iNumColRowSec[2] =
        imconv::clamp_to_int(imconv::count_product(s->iNumZ, s->iNumW, s->iNumT, s->iNumP));
  }
  if (iXYZSampling) {
    iXYZSampling[0] = imconv::trunc_plus_half(s->fXSampling);
    iXYZSampling[1] = imconv::trunc_plus_half(s->fYSampling);
    iXYZSampling[2] = imconv::trunc_plus_half(s->fZSampling);
  }
  if (iPixDataType2) *iPixDataType2 = s->iPixDataType;
  if (fMin) *fMin = s->fMins[0];
  if (fMax) *fMax = s->fMaxs[0];
  if (fMean) *fMean = s->fMeans[0];
  if (giVerboseMode) IMReportInfo(iStream);
  return 0;
}

// The record is encoded into the header first, even for streams that are not files. For files, the
// header is written at offset 0 and the extended header follows it directly, then both are
// flushed. The status of iWriteFieldSection is returned only if every write and the flush succeed.
int IMWrHdr2(const int iStream, int iWriteExtHdrToo) {
  int st = IMCheckStream(iStream, "IMWrHdr2");
  if (st) return st;
  IMSUBS_STREAM* s = gsStreams[iStream];
  iTransferStructureToHeader(s);
  if (s->iStreamType != IMSUBS_STREAM_FILE) return 0;
  if ((st = iRefuseSwappedWrite(s, "IMWrHdr2"))) return st;
  if (!s->cHeader) {
    vReport("IMWrHdr2 %d: only %d bytes written to header.", iStream, 0);
    return IM_ERR_WRITE_HEADER;
  }
  if (iStreamFileSeek(s, 0.0, 0) != 0) {
    vReportPositioningError(iStream, "IMWrHdr2");
    return IM_ERR_POSITION;
  }
  const int wrote = iStreamFileWrite(s, 1, IMSUBS_HEADER_SIZE, s->cHeader);
  if (wrote < IMSUBS_HEADER_SIZE) {
    vReport("IMWrHdr2 %d: only %d bytes written to header.", iStream, wrote);
    return IM_ERR_WRITE_HEADER;
  }
  int fieldStatus = 0;
  // The buffer is grown to iExtendedHdrSize before iWriteFieldSection writes the fields into it. A
  // buffer smaller than the announced size would otherwise give a short write.
  if (iWriteExtHdrToo && s->iExtendedHdrSize > 0) {
    if (!s->cExtHeader) {
      vReport("IMWrHdr2 %d: ext header buffer is NULL, size is %d.", iStream,
              s->iExtendedHdrSize);
      return IM_ERR_NO_EXTHDR;
    }
    if (growExtHeader(s, s->iExtendedHdrSize) != 0) {
      vReport("IMWrHdr2 %d: memory allocation problem.", iStream);
      return IM_ERR_ALLOC;
    }
    // Fields that do not fit are reported, but the header and extended header are still
    // written: the caller learns of the loss from the status.
    fieldStatus = iWriteFieldSection(s);
    const int ext = iStreamFileWrite(s, 1, s->iExtendedHdrSize, s->cExtHeader);
    if (ext < s->iExtendedHdrSize) {
      vReport("IMWrHdr2 %d: only %d bytes written to extended header. Expected %d.",
              iStream, ext, s->iExtendedHdrSize);
      return IM_ERR_WRITE_EXTHDR;
    }
  } else if (iWriteExtHdrToo) {
    // Without an extended header the fields have nowhere to go: that loss is reported like an
    // overrun rather than passed off as success.
    fieldStatus = iWriteFieldSection(s);
  }
  // The header and extended header reach the file only with the flush.
  if (iStreamFileFlush(s) != 0) {
    const int err = errno;
    const bool withExt = iWriteExtHdrToo && s->iExtendedHdrSize > 0;
    vReport("IMWrHdr2 %d: the header%s did not reach the file.", iStream,
            withExt ? " and extended header" : "");
    vReport("        %s", strerror(err));
    // A failed flush is reported as an extended-header error whenever the extended header was part
    // of this write.
    return withExt ? IM_ERR_WRITE_EXTHDR : IM_ERR_WRITE_HEADER;
  }
  IMPosn(iStream, 0, 0);
  return fieldStatus;
}

// Title action 0 replaces all titles with one. Actions 1 and 2 append, and a full list overwrites
// its last title: with a limit of 4 and 4 titles, title 4 is replaced. Any other action keeps the
// titles. The min, max and mean of wave 0 are then set, and the header and extended header are
// written.
int IMWrHdr(const int iStream, char* cTitle, const int iTitleAction, const float fMinimum,
            const float fMaximum, const float fMean) {
  int st = IMCheckStream(iStream, "IMWrHdr");
  if (st) return st;
  IMSUBS_STREAM* s = gsStreams[iStream];
  const int limit = std::clamp<int>(s->iMaxNumTitles, 0, IMSUBS_MAX_TITLES);
  if (iTitleAction == 0) {
    s->iNumTitles = 1;
    // Clears at least one slot, so copyTitle writes into a cleared slot even when the record's
    // limit is 0.
    memset(s->cTitles, 0, static_cast<size_t>(limit > 1 ? limit : 1) * IMSUBS_TITLE_LEN);
    copyTitle(s->cTitles, cTitle);
  } else if (iTitleAction == 1 || iTitleAction == 2) {
    if (iTitleAction == 2)
      vReport("IMWrHdr: add title to top of list not yet supported. Adding to bottom.");
    int n = s->iNumTitles + 1;
    if (n > limit) n = limit;
    if (n < 1) {
      vReport("IMWrHdr: the number of titles appears to be less than 1.");
      n = 1;
    }
    s->iNumTitles = n;
    copyTitle(s->cTitles + (n - 1) * IMSUBS_TITLE_LEN, cTitle);
  }
  s->fMins[0] = fMinimum;
  s->fMaxs[0] = fMaximum;
  s->fMeans[0] = fMean;
  return IMWrHdr2(iStream, 1);
}

// The record is encoded again first, so the 1024 bytes returned reflect changes made since the
// last read or write.
int IMRtHdr(const int iStream, char* cHeader) {
  int st = IMCheckStream(iStream, "IMRtHdr");
  if (st) {
    vReport("IMRtHdr %d: invalid stream.", iStream);
    return st;
  }
  IMSUBS_STREAM* s = gsStreams[iStream];
  iTransferStructureToHeader(s);
  if (cHeader && s->cHeader) memcpy(cHeader, s->cHeader, IMSUBS_HEADER_SIZE);
  return 0;
}

int IMGetHdr(const int iStream, void* vHeader) { return IMRtHdr(iStream, static_cast<char*>(vHeader)); }

// With a null header the stream decodes the raw header it already holds, which is all zeros if it
// was only just allocated. For streams that are not files, the byte-swapped flag set by decoding
// is kept.
int IMAlHdr(const int iStream, char* cHeader) {
  int st = IMCheckStream(iStream, "IMAlHdr");
  if (st) return st;
  IMSUBS_STREAM* s = gsStreams[iStream];
  if (!ensureRawHeader(s)) return IM_ERR_ALLOC;
  if (cHeader) memcpy(s->cHeader, cHeader, IMSUBS_HEADER_SIZE);
  const int dataSwapped = s->iByteSwapped;
  iTransferHeaderToStructure(s);
  // A header handed in changes the record, not the file: the data already in a file keep their
  // byte order, and a new file given an other-order header is written (and read back) in the
  // host's order like any other. Only data that really are in the other order refuse writes.
  if (s->iStreamType == IMSUBS_STREAM_FILE) s->iByteSwapped = dataSwapped;
  return 0;
}

int IMPutHdr(const int iStream, void* vHeader) { return IMAlHdr(iStream, static_cast<char*>(vHeader)); }

// Both streams are checked before either is changed. The source record is encoded, its raw bytes
// are copied, and the destination decodes them, so the destination takes the file type, limits and
// counts of the source.
int IMTrHdr(const int iDestinationStream, const int iSourceStream) {
  int st = IMCheckStream(iDestinationStream, "IMTrHdr");
  if (st) return st;
  if ((st = IMCheckStream(iSourceStream, "IMTrHdr"))) return st;
  IMSUBS_STREAM* d = gsStreams[iDestinationStream];
  IMSUBS_STREAM* src = gsStreams[iSourceStream];
  iTransferStructureToHeader(src);
  if (!ensureRawHeader(d)) return IM_ERR_ALLOC;
  if (d != src && src->cHeader) memcpy(d->cHeader, src->cHeader, IMSUBS_HEADER_SIZE);
  iTransferHeaderToStructure(d);
  // A source without an extended header leaves the destination with none either. This also happens
  // when both arguments name the same stream.
  if (src->iExtendedHdrSize <= 0) {
    d->iExtendedHdrType = 0;
    d->iExtendedHdrSize = 0;
    if (IMAlExHdrInfo(iDestinationStream, 0, 0, d->iNumExtHdrInts, d->iNumExtHdrFloats) != 0) {
      vReport("IMTrHdr %d->%d: IMAlExHdrInfo Failed", iSourceStream, iDestinationStream);
      return IM_ERR_TRANSFER_EXTHDR;
    }
    vFreeExtHeader(d);
    return 0;
  }
  // Same stream with an extended header: copying it onto itself would change nothing.
  if (d == src) return 0;
  if (IMAlExHdrInfo(iDestinationStream, src->iExtendedHdrType, src->iExtendedHdrSize,
                    src->iNumExtHdrInts, src->iNumExtHdrFloats) != 0) {
    vReport("IMTrHdr %d->%d: IMAlExHdrInfo Failed", iSourceStream, iDestinationStream);
    return IM_ERR_TRANSFER_EXTHDR;
  }
  if (!d->cExtHeader || !src->cExtHeader) {
    vReport("IMTrHdr %d->%d: ext header buffer %d is NULL.", iSourceStream,
            iDestinationStream, !d->cExtHeader ? iDestinationStream : iSourceStream);
    return IM_ERR_NO_EXTHDR;
  }
  // The copy is bounded by the declared size and by both buffers' capacities. If the destination
  // buffer is smaller, only its capacity is filled.
  int n = src->iExtendedHdrSize;
  if (n > iExtHeaderCapacity(src)) n = iExtHeaderCapacity(src);
  if (n > iExtHeaderCapacity(d)) n = iExtHeaderCapacity(d);
  memcpy(d->cExtHeader, src->cExtHeader, static_cast<size_t>(n));
  return 0;
}

// The count is clamped to the destination's title limit. When both arguments name one stream, only
// that clamp takes effect.
int IMTrLab(const int iDestinationStream, const int iSourceStream) {
  if (int st = checkBothStreams(iDestinationStream, iSourceStream, "IMTrLab")) return st;
  IMSUBS_STREAM* d = gsStreams[iDestinationStream];
  const IMSUBS_STREAM* s = gsStreams[iSourceStream];
  const int n =
      std::clamp<int>(s->iNumTitles, 0, std::clamp<int>(d->iMaxNumTitles, 0, IMSUBS_MAX_TITLES));
  d->iNumTitles = n;
  if (d != s)
    for (int k = 0; k < n; ++k)
      copyTitle(d->cTitles + k * IMSUBS_TITLE_LEN, s->cTitles + k * IMSUBS_TITLE_LEN);
  return 0;
}

int IMTrCel(const int iDestinationStream, const int iSourceStream) {
  if (int st = checkBothStreams(iDestinationStream, iSourceStream, "IMTrCel")) return st;
  // Both streams are open now, so neither call below can fail or print.
  float fCellParameters[6];
  IMRtCel(iSourceStream, fCellParameters);
  return IMAlCel(iDestinationStream, fCellParameters);
}

}  // extern "C"

namespace {

// Defaults shared by both forms of header creation.
void setCreationDefaults(IMSUBS_STREAM* s) {
  s->iImageFileID = IMSUBS_FILE_ID;
  s->iByteSwapped = 0;
  int bytes = 2;
  IMRtBytesPerPixel(s->iStreamNum, &bytes);  // prints for types 3 and 5, keeps their sizes
  s->iBytesPerPixel = bytes;
  s->iLensID = 0;
  s->iDataVal1 = s->iDataVal2 = 0;
  s->fDataVal1 = s->fDataVal2 = 0.0f;
  s->iImageFileType = 100;
  s->iMaxNumTitles = 4;
  s->iMaxNumWavelengths = 12;
  s->iAxisMap[0] = 1;
  s->iAxisMap[1] = 2;
  s->iAxisMap[2] = 3;
  s->fOriginCoordX = s->fOriginCoordY = s->fOriginCoordZ = 0.0f;
  s->fCellWidth = s->fCellHeight = s->fCellDepth = 1.0f;
  s->fXSampling = s->fYSampling = s->fZSampling = 1.0f;
  s->fPixSizeX = s->fPixSizeY = s->fPixSizeZ = 1.0f;
  s->fAxisAngleX = s->fAxisAngleY = s->fAxisAngleZ = 90.0f;
  s->iSpaceGroupNum = 0;
  s->iExtendedHdrSize = 0;
  s->iExtendedHdrType = 0;
  s->iNumExtHdrInts = 0;
  s->iNumExtHdrFloats = 0;
  s->iNumSubResolutionImages = 1;
  s->fReductionFactor = 1.0f;
  for (int w = 0; w < IMSUBS_MAX_WAVES; ++w) s->fMins[w] = s->fMaxs[w] = s->fMeans[w] = s->fWavelengths[w] = 0.0f;
  s->fMins[0] = 0.0f;
  s->fMaxs[0] = 1000.0f;
  s->fMeans[0] = 500.0f;
  s->fWavelengths[0] = 500.0f;
  s->fTiltAngleX = s->fTiltAngleY = s->fTiltAngleZ = 0.0f;
}

}  // namespace

extern "C" {

// The sequence and pixel type are validated before the record changes. The dimensions are stored
// before the section count is checked, so a stream rejected with IM_ERR_NO_SECTIONS keeps the new
// dimensions.
int IMCrHdr3(const int iStream, int iNX, int iNY, int iNZ, int iNW, int iNT, int iNP,
             int iImageSequence, int iPixDataType) {
  int st = IMCheckStream(iStream, "IMCrHdr3");
  if (st) return st;
  if (iImageSequence < 0 || iImageSequence > 14) return IM_ERR_INVALID_SEQUENCE;
  if (iPixDataType < 0 || iPixDataType > 8) return IM_ERR_INVALID_PIXEL_TYPE;
  IMSUBS_STREAM* s = gsStreams[iStream];
  s->iNumX = iNX;
  s->iNumY = iNY;
  s->iNumZ = iNZ;
  s->iNumW = iNW;
  s->iNumT = iNT;
  s->iNumP = iNP;
  // The product is taken in 64 bits. If it is out of int range (1000, 1000, 1000 and 3 give 3e9)
  // or not positive, the section count becomes 0 and the call fails.
  const int64_t secs = imconv::count_product(iNZ, iNW, iNT, iNP);
  s->iNumSecs = (secs > 0 && secs <= 2147483647) ? static_cast<int>(secs) : 0;
  s->iStartCol = s->iStartRow = s->iStartSec = 0;
  s->iImageSequence = iImageSequence;
  s->iNumTitles = 0;
  if (s->iNumSecs <= 0) {
    vReport("IMOpen2 %d: invalid number of sections (%d,%d,%d)", iStream, iNZ, iNW, iNT);
    return IM_ERR_NO_SECTIONS;
  }
  s->iPixDataType = iPixDataType;
  s->cDataBitsPerPixel = 0;
  setCreationDefaults(s);
  vFreeExtHeader(s);
  // Display scale defaults per wave are 0, 0, 1 and 0. Only the first three are written for each
  // wave.
  for (int w = 0; w < IMSUBS_MAX_WAVES; ++w) {
    s->fDisplayScale[4 * w] = 0.0f;
    s->fDisplayScale[4 * w + 1] = 0.0f;
    s->fDisplayScale[4 * w + 2] = 1.0f;
    s->fDisplayScale[4 * w + 3] = 0.0f;
  }
  memset(s->cTitles, 0, sizeof s->cTitles);
  // The header is encoded before IMCrExHdr runs. The status of IMCrExHdr is not passed on: this
  // function returns 0 once it gets this far.
  iTransferStructureToHeader(s);
  IMCrExHdr(iStream, 4, 3);
  return 0;
}

int IMCrHdr2(const int iStream, int iNX, int iNY, int iNZ, int iNW, int iNT, int iImageSequence,
             int iPixDataType) {
  return IMCrHdr3(iStream, iNX, iNY, iNZ, iNW, iNT, 1, iImageSequence, iPixDataType);
}

// With a null dimension array the record keeps its existing sizes and section count. W and T are
// set to 1, so iNumZ is the section count divided by the plane count the record already has,
// raised to at least 1. For example, 60 sections and 1 plane give 60.
int IMCrHdr(const int iStream, int* iNumColRowSec, int* iXYZSampling, int iPixDataType,
            char* cTitles, int iNumTitles) {
  int st = IMCheckStream(iStream, "IMCrHdr");
  if (st) return st;
  IMSUBS_STREAM* s = gsStreams[iStream];
  if (iNumColRowSec) {
    s->iNumX = iNumColRowSec[0];
    s->iNumY = iNumColRowSec[1];
    s->iNumSecs = iNumColRowSec[2];
  }
  float samp[3] = {1.0f, 1.0f, 1.0f};
  const char axis[3] = {'X', 'Y', 'Z'};
  for (int k = 0; k < 3; ++k) {
    samp[k] = iXYZSampling ? static_cast<float>(iXYZSampling[k]) : 1.0f;
    // The sampling values come from integers, so this catches zero and negative values, which
    // become 1.
    if (samp[k] < 0.001f) {
      vReport("IMCrHdr %d: %c sampling must be greater than 0.", iStream, axis[k]);
      samp[k] = 1.0f;
    }
  }
  int bytes;
  if (iBytesPerPixelOfType(iPixDataType, &bytes) == IM_ERR_INVALID_PIXEL_TYPE) {
    vReport("IMCrHdr %d: %d is an invalid pixel data type.", iStream, iPixDataType);
    iPixDataType = 1;
  }
  s->iPixDataType = iPixDataType;

  // The created file keeps four titles in its header; more would run into the block behind
  // them, so surplus titles are dropped.
  const int oldLimit = std::clamp<int>(s->iMaxNumTitles, 0, IMSUBS_MAX_TITLES);
  const int n = std::clamp<int>(iNumTitles, 0, 4);
  s->iNumTitles = n;
  for (int k = 0; k < n; ++k)
    copyTitle(s->cTitles + k * IMSUBS_TITLE_LEN, cTitles ? cTitles + k * IMSUBS_TITLE_LEN : nullptr);
  // Slots between the new count and the old limit are cleared, so titles from a previous header
  // cannot reappear.
  for (int k = n; k < oldLimit; ++k) memset(s->cTitles + k * IMSUBS_TITLE_LEN, 0, IMSUBS_TITLE_LEN);

  // The defaults reset sampling to 1, so the checked values are stored afterwards and pixel sizes
  // are derived again from them.
  setCreationDefaults(s);
  s->fXSampling = samp[0];
  s->fYSampling = samp[1];
  s->fZSampling = samp[2];
  vPixSizesFromCell(s);
  s->iNumW = 1;
  s->iNumT = 1;
  if (s->iNumP < 1) s->iNumP = 1;
  s->iNumZ = s->iNumSecs / s->iNumP;
  s->iImageSequence = 0;
  iTransferStructureToHeader(s);
  return 0;
}

/* ---- Fortran twins ----------------------------------------------------------------------- */

int irdhdr2_(const int* iStream) { return IMRdHdr2(*iStream); }
// The Fortran entry points receive every argument by address and pass the values on unchanged.
int irdhdr_(const int* iStream, int* iNumColRowSec, int* iXYZSampling, int* iPixDataType2,
            float* fMin, float* fMax, float* fMean) {
  return IMRdHdr(*iStream, iNumColRowSec, iXYZSampling, iPixDataType2, fMin, fMax, fMean);
}
int iwrhdr2_(const int* iStream, const int* iWriteExtHdrToo) {
  return IMWrHdr2(*iStream, *iWriteExtHdrToo);
}
int iwrhdr_(const int* iStream, char* cTitle, const int* iTitleAction, const float* fMinimum,
            const float* fMaximum, const float* fMean, int iTitleLen) {
  // The title is copied within its hidden length: a Fortran string need not hold a NUL.
  char title[81] = {};
  // The copy stops at the hidden length, at 79 characters, or at a NUL, whichever comes first. The
  // zeroed 81-byte buffer therefore always ends the title.
  const int lim = iTitleLen < 79 ? iTitleLen : 79;
  for (int k = 0; k < lim && cTitle && cTitle[k]; ++k) title[k] = cTitle[k];
  return IMWrHdr(*iStream, title, *iTitleAction, *fMinimum, *fMaximum, *fMean);
}
int iwrhdrc_(const int* iStream, char* cTitle, const int* iTitleAction, const float* fMinimum,
             const float* fMaximum, const float* fMean, int iTitleLen) {
  return iwrhdr_(iStream, cTitle, iTitleAction, fMinimum, fMaximum, fMean, iTitleLen);
}
int imgethdr_(const int* iStream, char* cHeader) { return IMRtHdr(*iStream, cHeader); }
int imputhdr_(const int* iStream, char* cHeader) { return IMAlHdr(*iStream, cHeader); }
int itrhdr_(const int* iDestinationStream, const int* iSourceStream) {
  return IMTrHdr(*iDestinationStream, *iSourceStream);
}
int itrlab_(const int* iDestinationStream, const int* iSourceStream) {
  return IMTrLab(*iDestinationStream, *iSourceStream);
}
int itrcel_(const int* iDestinationStream, const int* iSourceStream) {
  return IMTrCel(*iDestinationStream, *iSourceStream);
}
int icrhdr_(const int* iStream, int* iNumColRowSec, int* iXYZSampling, const int* iPixDataType,
            char* cTitles, const int* iNumTitles) {
  return IMCrHdr(*iStream, iNumColRowSec, iXYZSampling, *iPixDataType, cTitles, *iNumTitles);
}
// The Fortran form has no plane argument; the plane count is always 1.
int icrhdr2_(const int* iStream, const int* iNX, const int* iNY, const int* iNZ, const int* iNW,
             const int* iNT, const int* iImageSequence, const int* iPixDataType) {
  return IMCrHdr3(*iStream, *iNX, *iNY, *iNZ, *iNW, *iNT, 1, *iImageSequence, *iPixDataType);
}

}  // extern "C"
