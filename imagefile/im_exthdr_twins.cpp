// Fortran-callable twins of the extended header functions: every argument by pointer.
#include <cstdio>

#include "im_exthdr.h"
#include "im_internal.h"
#include "im_stream.h"

extern "C" {

// Each twin takes every argument by pointer, as Fortran passes them, and carries the trailing
// underscore that Fortran compilers commonly append to external names. Inputs are dereferenced
// once. Output pointers such as iExtHeader and fExtHeader go through unchanged, so the C function
// writes straight into the caller's arrays.
int ialexhdr_(const int* iStream, const int* iSecNum, int* iExtHeader, float* fExtHeader) {
  return IMAlExHdr(*iStream, *iSecNum, iExtHeader, fExtHeader);
}

int ialexhdr_size_(const int* iStream, const int* iNumInts, const int* iNumFloats,
                   const int* iNumSecs) {
  // This is the same call as ialexhdr_size2_, with the last argument fixed at 1 for callers that
  // pass no field-block count.
  return IMAlExHdrSize2(*iStream, *iNumInts, *iNumFloats, *iNumSecs, 1);
}

int ialexhdr_size2_(const int* iStream, const int* iNumInts, const int* iNumFloats,
                    const int* iNumSecs, const int* iNumFieldBlocks) {
  return IMAlExHdrSize2(*iStream, *iNumInts, *iNumFloats, *iNumSecs, *iNumFieldBlocks);
}

int ialexhdr_type_(const int* iStream, const int* iExtHdrType, const int* iReDimensionExtHdr,
                   const int* iMaxNumImages) {
  return IMAlExHdrType(*iStream, *iExtHdrType, *iReDimensionExtHdr, *iMaxNumImages);
}

int ialexhdr_info_(const int* iStream, const int* iExtHdrType, const int* iExtHdrSize,
                   const int* iNumInts, const int* iNumFloats) {
  return IMAlExHdrInfo(*iStream, *iExtHdrType, *iExtHdrSize, *iNumInts, *iNumFloats);
}

int irtexhdr_(const int* iStream, const int* iSecNum, int* iExtHeader, float* fExtHeader) {
  return IMRtExHdr(*iStream, *iSecNum, iExtHeader, fExtHeader);
}

int irtexhdr_size_(const int* iStream, int* iNumInts, int* iNumFloats) {
  return IMRtExHdrSize(*iStream, iNumInts, iNumFloats);
}

int irtext_(const int* iStream, char* cExtra, const int* iStart, const int* iNumExtra) {
  return IMRtExt(*iStream, cExtra, *iStart, *iNumExtra);
}

int irtexhdr_info_(const int* iStream, int* iExtHdrType, int* iExtHdrSize, int* iNumInts,
                   int* iNumFloats) {
  return IMRtExHdrInfo(*iStream, iExtHdrType, iExtHdrSize, iNumInts, iNumFloats);
}

int irtexhdr_type_(const int* iStream, int* iExtHeaderType) {
  return IMRtExHdrType(*iStream, iExtHeaderType);
}

int irtexhdr_zwt_(const int* iStream, const int* iz, const int* iw, const int* it, int* iValues,
                  float* fValues) {
  // The fifth argument is fixed at 0, so Fortran callers address the header by z, w and t only.
  // ialexhdr_zwt_ below does the same in the write direction.
  return IMRtExHdrZWTP(*iStream, *iz, *iw, *it, 0, iValues, fValues);
}

int ialexhdr_zwt_(const int* iStream, const int* iz, const int* iw, const int* it, int* iValues,
                  float* fValues) {
  return IMAlExHdrZWTP(*iStream, *iz, *iw, *it, 0, iValues, fValues);
}

int irtexhdr_valuezwt_(const int* iStream, const int* iZ, const int* iW, const int* iT,
                       const int* iField, double* dValue) {
  // Passes 0 in the same fifth position as irtexhdr_zwt_. The write twin below calls
  // IMAlExHdrValueZWT, which takes no such argument.
  return IMRtExHdrValueZWTP(*iStream, *iZ, *iW, *iT, 0, *iField, dValue);
}

int ialexhdr_valuezwt_(const int* iStream, const int* iZ, const int* iW, const int* iT,
                       const int* iField, const double* dValue) {
  return IMAlExHdrValueZWT(*iStream, *iZ, *iW, *iT, *iField, *dValue);
}

int imtrexhdr_(const int* iStream2, const int* iStream1, const int* iSec2, const int* iSec1) {
  // The argument order is kept as given: iStream2 first, then iStream1, then their section numbers
  // in the same order.
  return IMTrExHdr(*iStream2, *iStream1, *iSec2, *iSec1);
}

int itrexhdr2_(const int* iOutStream, const int* iInStream, const int* iz1, const int* iz2,
               const int* izinc, int* iProcWaveTable, const int* it1, const int* it2,
               const int* itinc) {
  // Both streams are checked here, input first, so a bad stream returns its status before the
  // report below is printed or any transfer starts.
  if (int st = IMCheckStream(*iInStream, "IMTrExHdr2_")) return st;
  if (int st = IMCheckStream(*iOutStream, "IMTrExHdr2_")) return st;
  // The message is printed on every call, not once per run.
  vReport("itrexhdr2: switch to itrexhdr3. Backwards compatibility enabled...");
  // Forwards to IMTrExHdr4 with 5 where itrexhdr3_ passes the caller's *iMaxNumWaves. Both twins
  // pass 0 for the two trailing arguments.
  return IMTrExHdr4(*iOutStream, *iInStream, *iz1, *iz2, *izinc, iProcWaveTable, 5, *it1, *it2,
                    *itinc, 0, 0);
}

int itrexhdr3_(const int* iOutStream, const int* iInStream, const int* iz1, const int* iz2,
               const int* izinc, int* iProcWaveTable, const int* iMaxNumWaves, const int* it1,
               const int* it2, const int* itinc) {
  // Unlike itrexhdr2_, this twin makes no stream check of its own; IMTrExHdr4 receives the streams
  // as given.
  return IMTrExHdr4(*iOutStream, *iInStream, *iz1, *iz2, *izinc, iProcWaveTable, *iMaxNumWaves,
                    *it1, *it2, *itinc, 0, 0);
}

}  // extern "C"
