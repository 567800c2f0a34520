#pragma once
// Extended header: one record of ints and floats per section, then the field section of named
// fields, between the 1024-byte header and the pixels. Everything here works on the stream's
// in-memory buffer; the header writer puts it on disk.
//
// Typed values (iField) by extended header type: 1: 0 = the int, 1 = float 0; 2: floats 0-1;
// 3: floats 0-15; 4: floats 0-20 and 1000-1004 = ints 0-4. Type 4 float slots as the Zq layer
// uses them: 0 photosensor, 1 time, 2-4 stage X/Y/Z, 5-7 min/max/mean intensity, 8 exposure,
// 10 excitation and 11 emission wavelength.

#ifdef __cplusplus
extern "C" {
#endif

int IMCrExHdr(const int iStream, int iExHdrType, int iNumFieldBlocks);
int IMAlExHdrSize(const int iStream, int iNumInts, int iNumFloats, int iNumSecs);
int IMAlExHdrSize2(const int iStream, int iNumInts, int iNumFloats, int iNumSecs,
                   int iNumFieldBlocks);
int IMAlExHdrType(const int iStream, int iExtHdrType, int iReDimensionExtHdr, int iMaxNumImages);
int IMAlExHdrInfo(const int iStream, int iExtHdrType, int iExtHdrSize, int iNumInts,
                  int iNumFloats);
int IMRtExHdrInfo(const int iStream, int* iExtHdrType, int* iExtHdrSize, int* iNumInts,
                  int* iNumFloats);
int IMRtExHdrType(const int iStream, int* iExtHeaderType);
int IMRtExHdrSize(const int iStream, int* iNumInts, int* iNumFloats);
int IMRtExt(const int iStream, char* cExtra, int iStart, int iNumExtra);

/* Whole records; the caller's arrays hold the stream's int and float counts (a null array
 * skips that part of the record). */
int IMRtExHdr(const int iStream, const int iSecNum, int* iExtHeader, float* fExtHeader);
int IMAlExHdr(const int iStream, const int iSecNum, int* iExtHeader, float* fExtHeader);
int IMRtExHdrZWTP(const int iStream, const int iz, const int iw, const int it, const int ip,
                  int* iValues, float* fValues);
int IMAlExHdrZWTP(const int iStream, const int iz, const int iw, const int it, const int ip,
                  int* iValues, float* fValues);
int IMRtExHdrZWT(const int iStream, const int iz, const int iw, const int it, int* iValues,
                 float* fValues);
int IMAlExHdrZWT(const int iStream, const int iz, const int iw, const int it, int* iValues,
                 float* fValues);

/* One value of a record. */
int IMRtExHdrValueZWTP(const int iStream, int iZ, int iW, int iT, int iP, int iField,
                       double* dValue);
int IMAlExHdrValueZWTP(const int iStream, int iZ, int iW, int iT, int iP, int iField,
                       double dValue);
int IMRtExHdrValueZWT(const int iStream, int iZ, int iW, int iT, int iField, double* dValue);
int IMAlExHdrValueZWT(const int iStream, int iZ, int iW, int iT, int iField, double dValue);

/* Copying between streams (destination first). */
int IMTrExHdr(const int iStream2, const int iStream1, const int iSec2, const int iSec1);
int IMTrExHdr4(const int iOutStream, const int iInStream, int iz1, int iz2, int izinc,
               int* iProcWaveTable, int iMaxNumWaves, int it1, int it2, int itinc, int ip1,
               int ip2);
int IMTrExHdr3(const int iOutStream, const int iInStream, int iz1, int iz2, int izinc,
               int* iProcWaveTable, int iMaxNumWaves, int it1, int it2, int itinc);
int IMTrExHdr2(const int iOutStream, const int iInStream, int iz1, int iz2, int izinc,
               int* iProcWaveTable, int it1, int it2, int itinc);

/* Fortran-callable twins. */
int ialexhdr_(const int* iStream, const int* iSecNum, int* iExtHeader, float* fExtHeader);
int ialexhdr_size_(const int* iStream, const int* iNumInts, const int* iNumFloats,
                   const int* iNumSecs);
int ialexhdr_size2_(const int* iStream, const int* iNumInts, const int* iNumFloats,
                    const int* iNumSecs, const int* iNumFieldBlocks);
int ialexhdr_type_(const int* iStream, const int* iExtHdrType, const int* iReDimensionExtHdr,
                   const int* iMaxNumImages);
int ialexhdr_info_(const int* iStream, const int* iExtHdrType, const int* iExtHdrSize,
                   const int* iNumInts, const int* iNumFloats);
int irtexhdr_(const int* iStream, const int* iSecNum, int* iExtHeader, float* fExtHeader);
int irtexhdr_size_(const int* iStream, int* iNumInts, int* iNumFloats);
int irtext_(const int* iStream, char* cExtra, const int* iStart, const int* iNumExtra);
int irtexhdr_info_(const int* iStream, int* iExtHdrType, int* iExtHdrSize, int* iNumInts,
                   int* iNumFloats);
int irtexhdr_type_(const int* iStream, int* iExtHeaderType);
int irtexhdr_zwt_(const int* iStream, const int* iz, const int* iw, const int* it, int* iValues,
                  float* fValues);
int ialexhdr_zwt_(const int* iStream, const int* iz, const int* iw, const int* it, int* iValues,
                  float* fValues);
int irtexhdr_valuezwt_(const int* iStream, const int* iZ, const int* iW, const int* iT,
                       const int* iField, double* dValue);
int ialexhdr_valuezwt_(const int* iStream, const int* iZ, const int* iW, const int* iT,
                       const int* iField, const double* dValue);
int imtrexhdr_(const int* iStream2, const int* iStream1, const int* iSec2, const int* iSec1);
int itrexhdr2_(const int* iOutStream, const int* iInStream, const int* iz1, const int* iz2,
               const int* izinc, int* iProcWaveTable, const int* it1, const int* it2,
               const int* itinc);
int itrexhdr3_(const int* iOutStream, const int* iInStream, const int* iz1, const int* iz2,
               const int* izinc, int* iProcWaveTable, const int* iMaxNumWaves, const int* it1,
               const int* it2, const int* itinc);

#ifdef __cplusplus
}
#endif
