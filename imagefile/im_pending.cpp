// TEMPORARY STAND-INS for extended-header and named-field functions that the header and stream
// code calls. Each is the smallest form that lets the core link and run; the extended header and
// field units replace them, deleting each stand-in here as its real function lands.
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "im_internal.h"
#include "im_stream.h"

extern "C" {

// STAND-IN
int iGetPID(void) { return static_cast<int>(getpid()); }

// STAND-IN
int iCalcOffsetToFieldSection(IMSUBS_STREAM* s) {
  const int64_t f = 4LL * (static_cast<int64_t>(s->iNumExtHdrInts) + s->iNumExtHdrFloats) * s->iNumSecs;
  return (f >= 0 && f <= static_cast<int64_t>(s->iExtendedHdrSize) - 6) ? static_cast<int>(f) : 0;
}

// STAND-IN
char* cGetFieldSectionPtr(int iStream) {
  if (IMCheckStream(iStream, "cGetFieldSectionPtr")) return nullptr;
  IMSUBS_STREAM* s = gsStreams[iStream];
  const int f = iCalcOffsetToFieldSection(s);
  return (s->cExtHeader && f > 0) ? s->cExtHeader + f : nullptr;
}

// STAND-IN
int IMAlExHdrInfo(const int iStream, int iExtHdrType, int iExtHdrSize, int iNumInts, int iNumFloats) {
  int st = IMCheckStream(iStream, "IMAlExHdrInfo");
  if (st) return st;
  IMSUBS_STREAM* s = gsStreams[iStream];
  s->iExtendedHdrType = iExtHdrType;
  s->iExtendedHdrSize = iExtHdrSize < 0 ? 0 : iExtHdrSize;
  s->iNumExtHdrInts = iNumInts;
  s->iNumExtHdrFloats = iNumFloats;
  if ((st = iAllocExtHeader(s, s->iExtendedHdrSize))) return st;
  s->cFieldHeader = cGetFieldSectionPtr(iStream);
  return 0;
}

// STAND-IN
int IMCrExHdr(const int iStream, int iExHdrType, int iNumFieldBlocks) {
  static const int kInts[5] = {0, 1, 0, 8, 8}, kFloats[5] = {0, 1, 2, 32, 32};
  int st = IMCheckStream(iStream, "IMCrExHdr");
  if (st) return st;
  if (iExHdrType < 0 || iExHdrType > 4) return 702;
  IMSUBS_STREAM* s = gsStreams[iStream];
  const int per = kInts[iExHdrType] + kFloats[iExHdrType];
  const int64_t rec = 4LL * per * (s->iNumSecs > 1 ? s->iNumSecs : 1);
  const int64_t size = (rec + 1023) / 1024 * 1024 + 1024LL * (iNumFieldBlocks > 0 ? iNumFieldBlocks : 0);
  return IMAlExHdrInfo(iStream, iExHdrType, static_cast<int>(size), kInts[iExHdrType], kFloats[iExHdrType]);
}

// STAND-IN: the field parser; leaves the table empty.
int iReadAllFields(const int iStream, int* iNumFields) {
  int st = IMCheckStream(iStream, "iReadAllFields");
  if (st) return st;
  vFreeFieldInfo(&gsStreams[iStream]->sFieldInfo);
  if (iNumFields) *iNumFields = 0;
  return 730;
}

// STAND-IN
int iRecalcMaxFieldSpace(IMSUBS_STREAM* s) {
  const int64_t v = static_cast<int64_t>(s->iExtendedHdrSize) -
                    4LL * (static_cast<int64_t>(s->iNumExtHdrInts) + s->iNumExtHdrFloats) * s->iNumSecs - 1;
  s->sFieldInfo.iMaxTotalSpace = v <= 5 ? 0 : static_cast<int>(v);
  return s->sFieldInfo.iMaxTotalSpace;
}

// STAND-IN
int iCalcFieldSize(IMSUBS_FIELD_INFO* f, int i) {
  if (i < 0 || i >= f->iNumFields) return 0;
  char b[16];
  return static_cast<int>(strlen(f->cNames[i])) + snprintf(b, sizeof b, "%d", f->iFieldSizes[i]) +
         f->iFieldSizes[i] + 5;
}

// STAND-IN
int iRecalcTotalCurrentFieldSize(IMSUBS_FIELD_INFO* f) {
  int t = 0;
  for (int i = 0; i < f->iNumFields; ++i) t += iCalcFieldSize(f, i);
  f->iCurrentSize = f->iNumFields > 0 ? t + 1 : 0;
  return f->iCurrentSize;
}

}  // extern "C"
