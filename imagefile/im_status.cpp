// Status texts, pixel type and image sequence tables, version, stream report, and the library's
// process-wide state.
#include "im_status.h"

#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "im_internal.h"
#include "im_stream.h"
#include "numeric_rules.h"
#include "shown_name.h"

extern "C" {
// One record per open stream, indexed by its stream number 1..IMSUBS_MAX_STREAMS, so slot 0 stays
// unused; a null slot is free, and IMOpen2 takes the highest free one.
IMSUBS_STREAM* gsStreams[IMSUBS_MAX_STREAMS + 1] = {};
// Stays 1 until vInitLibrary clears the table; each open checks it first.
int giLibNeedsInit = 1;
// Read by the Fortran open, which prints the strings it was passed when this is above 1.
int giVerboseMode = 0;
// Copied into each new stream record when it is opened.
int giWinDisplayFlag = 1;
char gcHeader[IMSUBS_HEADER_SIZE] = {};
// A shared scratch buffer. The three pointers below view the same bytes as shorts, unsigned shorts
// and ints, and the 8-byte alignment keeps those views aligned.
alignas(8) char gcIOBuff[IMSUBS_IO_BUFF_SIZE] = {};
short* const gnIOBuff = reinterpret_cast<short*>(gcIOBuff);
unsigned short* const gwIOBuff = reinterpret_cast<unsigned short*>(gcIOBuff);
int* const giIOBuff = reinterpret_cast<int*>(gcIOBuff);
}

// Ends the message with a newline, so callers' formats carry none of their own; a message of
// several lines embeds its own breaks.
void vReport(const char* cFormat, ...) {
  va_list ap;
  va_start(ap, cFormat);
  vfprintf(stderr, cFormat, ap);
  va_end(ap);
  fputc('\n', stderr);
}

namespace {

// The causes of the last open, for IMRtOpenReason. Room for the longest cause twice over: a
// reason is one line of the status file, not a log.
char gcOpenReason[1024] = {};

}  // namespace

// Appends a cause to the reason buffer, joined to earlier ones by "; ". vClearOpenReason empties
// the buffer at the start of every open. vsnprintf cuts a long cause short and keeps the text
// terminated.
void vNoteOpenReason(const char* cFormat, ...) {
  size_t used = strlen(gcOpenReason);
  if (used > 0 && used + 2 < sizeof gcOpenReason) {
    memcpy(gcOpenReason + used, "; ", 3);
    used += 2;
  }
  // Only the terminator's byte is left, so the new cause is dropped.
  if (used + 1 >= sizeof gcOpenReason) return;
  va_list ap;
  va_start(ap, cFormat);
  vsnprintf(gcOpenReason + used, sizeof gcOpenReason - used, cFormat, ap);
  va_end(ap);
}

void vClearOpenReason(void) { gcOpenReason[0] = '\0'; }

const char* IMRtOpenReason(void) { return gcOpenReason; }

namespace {

struct CodeText {
  int code;
  const char* text;
};

// Searched in order by IMRtErrText; any code absent here reads as "Unspecified error".
constexpr CodeText kErrTexts[] = {
    {0, "No error"},
    {1, "Invalid stream number"},
    {2, "Invalid file"},
    {3, "Internal stream numbering error"},
    {101, "Stream already open"},
    {102, "File not open"},
    {103, "File not opened yet"},
    {104, "Attempt to close an unopened stream"},
    {105, "File name is too long"},
    {106, "New file header error"},
    {110, "No streams are available"},
    {201, "Invalid stream attribute (use: new, old, append, ro, etc)"},
    {202, "Unable to find file"},
    {203, "Unable to find directory/folder"},
    {204, "Unable to obtain read/write access"},
    {205, "Unable to obtain read access"},
    {206, "Unable to open image file"},
    {207, "Unable to read image header"},
    {208, "Unable to read image header (2)"},
    {209, "Unable to write image header"},
    {210, "Unable to read extended header"},
    {211, "Unable to write extended header"},
    {212, "Incorrect byte count during read"},
    {213, "Incorrect byte count during write"},
    {214, "Unable to swap bytes"},
    {216, "Unable to close image file"},
    {301, "Error positioning stream pointer"},
    {302, "Stream position out of X range"},
    {303, "Stream position out of Y range"},
    {304, "Stream position out of Z range"},
    {305, "Stream position out of W range"},
    {306, "Stream position out of T range"},
    {307, "Stream position out of S range"},
    {401, "Too many titles"},
    {402, "Too many image columns"},
    {403, "Too many image rows"},
    {404, "Too many wavelength channels"},
    {501, "Invalid number of wavelengths"},
    {502, "Invalid pixel size"},
    {503, "Invalid pixel type"},
    {504, "Invalid stream name"},
    {505, "Invalid image sequence"},
    {506, "Unrecognized image file ID"},
    {507, "Time-stamp not available from image header"},
    {511, "Invalid number of data bits per pixel"},
    {512, "Undefined number of data bits per pixel"},
    {601, "Invalid section number"},
    {602, "Invalid section number"},
    {603, "Invalid wavelength number"},
    {604, "Invalid ZWTP coordinate"},
    {605, "Wavelength number too large"},
    {701, "Invalid extended header field"},
    {702, "Invalid extended header type"},
    {703, "Invalid symmetry information"},
    {704, "Extended header size too small"},
    {705, "Image file has symmetry bytes"},
    {706, "Nonexistent extended header"},
    {707, "Extended header overrun"},
    {708, "Extended header type mismatch"},
    {720, "Insufficient field header space"},
    {721, "Invalid field name"},
    {722, "Invalid field type"},
    {723, "Invalid field size"},
    {724, "Invalid field size parameter"},
    {725, "Invalid field byte count"},
    {726, "Invalid field contents"},
    {727, "Invalid field header type"},
    {728, "Invalid field byte length"},
    {729, "Invalid field number"},
    {730, "Field header empty"},
    {731, "Field header not found"},
    {732, "Field header memory alloc problem"},
    {733, "Mismatched field contents"},
    {734, "NULL field argument"},
    {735, "Fields not supported in image windows"},
    {736, "Field name is too long"},
    {801, "Invalid window number"},
    {802, "Too many windows"},
    {803, "Unable to open window"},
    {804, "Window not open"},
    {805, "Unable to change window size"},
    {806, "Display scale not supported"},
    {807, "Unable to write to window"},
    {808, "Unable to read from window"},
    {809, "Invalid header from window"},
    {810, "Window doesn't exist"},
    {811, "Window already exists"},
    {812, "Invalid dislay scale values"},
    {901, "Memory error"},
    {902, "Memory allocation error"},
    {903, "Function not yet implemented"},
    {904, "Unsupported function"},
    {905, "16-bit complex numbers not supported"},
    {906, "Swapped file error"},
    {907, "Support for IEEE floating-point only"},
    {908, "Incompatible computer architecture"},
};

// Indexed by image sequence 0..14; IMRtImgSequenceText answers "Undefined" outside that range.
constexpr const char* kSequenceNames[15] = {"ZTWP", "WZTP", "ZWTP", "ZPWT", "ZWPT",
                                            "WZPT", "WPTZ", "PWTZ", "PTWZ", "PZWT",
                                            "PWZT", "WPZT", "WTPZ", "TWPZ", "TPWZ"};

// What the lookups return for a pixel type: its text, its bytes per pixel, a status, and the range
// that IMRtDataTypeMinMax reports. The status is 0, or the code those lookups return for an
// unsupported type.
struct PixelType {
  const char* desc;
  int bytes;
  int status;  // of the byte count and range lookups
  double min, max;
};

// The integer types' ranges are the ones the pixel writers clamp to.
template <typename T>
using Range = numeric::PixelRange<T>;

// Indexed by pixel type 0..8; type 5 is the gap that reads as unknown.
constexpr PixelType kPixelTypes[9] = {
    {"1 byte integer", 1, 0, Range<uint8_t>::lo, Range<uint8_t>::hi},
    {"2 byte signed integer", 2, 0, Range<int16_t>::lo, Range<int16_t>::hi},
    {"4 byte floating-point", 4, 0, -1e38, 1e38},
    {"2 byte integer complex", 4, IM_ERR_COMPLEX16, 0, 0},
    {"4 byte floating-point complex", 8, 0, -1e38, 1e38},
    {"unknown", 2, IM_ERR_INVALID_PIXEL_TYPE, 0, 0},
    {"2 byte unsigned integer", 2, 0, Range<uint16_t>::lo, Range<uint16_t>::hi},
    {"4 byte signed integer", 4, 0, Range<int32_t>::lo, Range<int32_t>::hi},
    {"8 byte floating-point", 8, 0, -1e38, 1e38},
};
// Returned for any type outside 0..8, so a lookup never reads beyond kPixelTypes; it shares the
// invalid-type status of type 5.
constexpr PixelType kUnknownType = {"unknown", 2, IM_ERR_INVALID_PIXEL_TYPE, 0, 0};

// For example, type 6 gives 2 bytes and the uint16_t range. Type 9 or -1 gives kUnknownType
// instead: 2 bytes with IM_ERR_INVALID_PIXEL_TYPE.
const PixelType& pixelType(int t) { return (t >= 0 && t <= 8) ? kPixelTypes[t] : kUnknownType; }

// The pixel type of an open stream; a complex or unknown type is reported under fn.
const PixelType& reportedPixelType(int iStream, const char* fn) {
  // The caller must have passed the stream through IMCheckStream first, because the slot is read
  // without a null test.
  const int type = gsStreams[iStream]->iPixDataType;
  const PixelType& p = pixelType(type);
  if (p.status == IM_ERR_COMPLEX16)
    vReport("%s %d: 16 bit complex data not supported.", fn, iStream);
  else if (p.status == IM_ERR_INVALID_PIXEL_TYPE)
    vReport("%s %d: %d is an invalid pixel data type.", fn, iStream, type);
  // The entry comes back even after a message, so each caller decides from its status whether the
  // other fields count.
  return p;
}

}  // namespace

extern "C" {

const char* IMRtErrText(int iErrorNum) {
  for (const CodeText& c : kErrTexts)
    if (c.code == iErrorNum) return c.text;
  return "Unspecified error";
}

const char* IMRtImgSequenceText(int iImgSequence) {
  if (iImgSequence < 0 || iImgSequence > 14) return "Undefined";
  return kSequenceNames[iImgSequence];
}

// strncpy adds no terminator when the text fills iMaxDescriptionLength bytes, so callers pass one
// less than a zeroed buffer, as IMReportInfo passes 34 of 35. Only an invalid type fails here:
// type 3 gets its text and a status of 0.
int IMRtDataTypeDesc(const int iDataType, char* cDescription, const int iMaxDescriptionLength) {
  const PixelType& p = pixelType(iDataType);
  if (cDescription && iMaxDescriptionLength > 0)
    strncpy(cDescription, p.desc, static_cast<size_t>(iMaxDescriptionLength));
  return p.status == IM_ERR_INVALID_PIXEL_TYPE ? IM_ERR_INVALID_PIXEL_TYPE : 0;
}

// Sets the byte count even for a refused type (4 for type 3, 2 for an unknown one) and returns
// that type's status, so callers must check the result before using the count.
int IMRtBytesPerPixel(int iStream, int* iNumBytes) {
  int st = IMCheckStream(iStream, "IMRtBytesPerPixel");
  if (st) return st;
  const PixelType& p = reportedPixelType(iStream, "IMRtBytesPerPix");
  if (iNumBytes) *iNumBytes = p.bytes;
  return p.status;
}

// Leaves both outputs untouched when it fails. The floating-point types report a fixed range of
// plus or minus 1e38.
int IMRtDataTypeMinMax(int iStream, double* dDataTypeMin, double* dDataTypeMax) {
  int st = IMCheckStream(iStream, "IMRtDataTypeMinMax");
  if (st) return st;
  const PixelType& p = reportedPixelType(iStream, "IMRtDataTypeMinMax");
  if (p.status == IM_ERR_COMPLEX16 || p.status == IM_ERR_INVALID_PIXEL_TYPE) return p.status;
  if (dDataTypeMin) *dDataTypeMin = p.min;
  if (dDataTypeMax) *dDataTypeMax = p.max;
  return 0;
}

double IMRtLibVersion(void) { return 2.000011; }
int IMRtLibBuild(void) { return 11; }

// Reads the two bytes at offset 96 as a host-order signed short. It returns -1 when there is no
// name or the file does not open, -2 when the seek fails, and 0 when fewer than two bytes are
// there. A value above 32767 as unsigned comes back negative, unlike IMCheckFile, which reads the
// same bytes unsigned.
int IMRtHeaderID(const char* s_file) {
  if (!s_file) return -1;
  FILE* f = fopen(s_file, "rb");
  if (!f) return -1;
  int id = 0;
  if (fseek(f, 96, SEEK_SET) != 0) {
    id = -2;
  } else {
    unsigned char b[2];
    if (fread(b, 1, 2, f) == 2) {
      short v;
      memcpy(&v, b, 2);
      id = v;
    }
  }
  fclose(f);
  return id;
}

void vReportPositioningError(int iStream, const char* cFunc) {
  vReport("%s %d: error positioning stream.", cFunc ? cFunc : "", iStream);
}

// Prints the stream's header fields to stdout in a fixed layout; only an invalid stream fails.
int IMReportInfo(const int iStream) {
  int st = IMCheckStream(iStream, "IMReportInfo");
  if (st) return st;
  const IMSUBS_STREAM* s = gsStreams[iStream];
  char desc[35] = {};
  IMRtDataTypeDesc(s->iPixDataType, desc, 34);
  // The three classic sequences have their long names; the others are spelled from their
  // index letters, fastest first, in the same arrow form.
  char seq[32];
  switch (s->iImageSequence) {
    case 0: snprintf(seq, sizeof seq, "Z -> T -> W"); break;
    case 1: snprintf(seq, sizeof seq, "W -> Z -> T"); break;
    case 2: snprintf(seq, sizeof seq, "Z -> W -> T"); break;
    // For example, sequence 3, "ZPWT", prints as "Z -> P -> W -> T". A name of any other length,
    // such as "Undefined", prints unchanged.
    default: {
      const char* n = IMRtImgSequenceText(s->iImageSequence);
      if (strlen(n) == 4)
        snprintf(seq, sizeof seq, "%c -> %c -> %c -> %c", n[0], n[1], n[2], n[3]);
      else
        snprintf(seq, sizeof seq, "%s", n);
    }
  }
  printf("\n");
  if (s->cImageName && s->cImageName[0])
    printf("Image Name............................\t%s\n",
           numeric::shown_name(s->cImageName).c_str());
  printf("Size (X, Y, Z)........................\t%d %d %d\n", s->iNumX, s->iNumY, s->iNumZ);
  printf("Size (W, T, P)........................\t%d %d %d\n", s->iNumW, s->iNumT, s->iNumP);
  printf("Data Type.............................\t%s\n", desc);
  printf("Sequence..............................\t%s\n", seq);
  printf("Pixel Size (dX, dY, dZ)...............\t%.3f %.3f %.3f\n", s->fPixSizeX, s->fPixSizeY,
         s->fPixSizeZ);
  // A stream's wavelength count may be negative or beyond the arrays, so it is clamped to
  // 0..IMSUBS_MAX_WAVES before it indexes the per-wavelength fields.
  int nw = s->iNumW < 0 ? 0 : (s->iNumW > IMSUBS_MAX_WAVES ? IMSUBS_MAX_WAVES : s->iNumW);
  printf("Wavelengths (nm)......................\t");
  for (int w = 0; w < nw; ++w) printf("%.2f  ", s->fWavelengths[w]);
  printf("\n");
  for (int w = 0; w < nw; ++w)
    printf("Min, Max, Mean (w=%.1f nm)...........\t%.2f %.2f %.2f\n", s->fWavelengths[w],
           s->fMins[w], s->fMaxs[w], s->fMeans[w]);
  printf("Rotation Angles (alpha, beta, gamma)..\t%.2f %.2f %.2f\n", s->fTiltAngleX,
         s->fTiltAngleY, s->fTiltAngleZ);
  printf("Extended Header Size (bytes)..........\t%d\n", s->iExtendedHdrSize);
  printf("Extended Header Type .................\t%d\n", s->iExtendedHdrType);
  printf("Image Type............................\t%d\n", s->iImageFileType);
  printf("Lens ID Number........................\t%d\n", s->iLensID);
  printf("\nTitles................................\n");
  // Titles get the same clamp to 0..IMSUBS_MAX_TITLES. Each title starts IMSUBS_TITLE_LEN bytes
  // after the last, and %.80s stops at 80 characters even where a title has no terminator.
  int nt = s->iNumTitles < 0 ? 0 : (s->iNumTitles > IMSUBS_MAX_TITLES ? IMSUBS_MAX_TITLES : s->iNumTitles);
  for (int k = 0; k < nt; ++k) printf("%.80s\n", s->cTitles + k * IMSUBS_TITLE_LEN);
  printf("\n");
  // Flushed so the whole report is out before the call returns, ahead of any later message on
  // stderr.
  fflush(stdout);
  return 0;
}

int imreportinfo_(const int* iStream) { return IMReportInfo(*iStream); }

}  // extern "C"

// Gives the byte count of a pixel type without a stream and without a message, with the same
// statuses as IMRtBytesPerPixel.
extern "C" int iBytesPerPixelOfType(int iPixDataType, int* iNumBytes) {
  const PixelType& p = pixelType(iPixDataType);
  if (iNumBytes) *iNumBytes = p.bytes;
  return p.status;
}

// Returns 0, letting the write go on, for a null stream or for any iByteSwapped other than exactly
// 1. Otherwise it reports and returns IM_ERR_SWAPPED_FILE.
extern "C" int iRefuseSwappedWrite(IMSUBS_STREAM* sStream, const char* cFunction) {
  if (!sStream || sStream->iByteSwapped != 1) return 0;
  vReport("%s %d: the file is in the other byte order; writing to it is refused.",
          cFunction ? cFunction : "", sStream->iStreamNum);
  return IM_ERR_SWAPPED_FILE;
}
