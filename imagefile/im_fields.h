#pragma once
// Named fields: short named values kept as text in the field section behind the section
// records of the extended header, parsed into the stream's field table on open and written
// back by the header writer.
//
// Entry format: name "," type "," byte count "=" contents LF, repeated, then one CR; the
// rest of the section is zero. Types: b binary, c text, d double, f float, i int.
#include "im_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Adding and replacing (names compared exactly; case counts). */
int IMAlField(const int iStream, const char* cFieldName, void* vFieldContents, char cFieldTypeChar,
              int iBinaryFieldSize);
int IMAlFieldFloat(const int iStream, const char* cFieldName, float fValue);
int IMAlFieldDouble(const int iStream, const char* cFieldName, double dValue);
int IMAlFieldInt(const int iStream, const char* cFieldName, int iValue);
int IMAlFieldChar(const int iStream, const char* cFieldName, const char* cFieldContents);
int IMAlFieldBinary(const int iStream, const char* cFieldName, const char* cFieldContents,
                    int iFieldSize);

/* Lookup (names compared ignoring case). Copies handed out through char** are released with
 * IMFreeFieldContentsPtr. */
int IMFindFieldNum(const int iStream, const char* cFieldName, int* iFieldNum);
int IMRtField(const int iStream, const char* cFieldName, char** cFieldContents, char* cFieldType,
              int* iFieldSize);
int IMRtFieldNum(const int iStream, int iFieldNum, char** cFieldName, char* cFieldType,
                 int* iFieldSize, char** cFieldContents);
int IMRtNumFields(const int iStream);
int IMRtFieldInt(const int iStream, const char* cFieldName, int* iValue);
int IMRtFieldFloat(const int iStream, const char* cFieldName, float* fValue);
int IMRtFieldDouble(const int iStream, const char* cFieldName, double* dValue);
int IMRtFieldChar(const int iStream, const char* cFieldName, char** cFieldContents);
int IMRtFieldBinary(const int iStream, const char* cFieldName, char** cFieldContents,
                    int* iFieldSize);
int IMRtFieldHdr(const int iStream, char** cFieldHdr, int* iSize);
int IMRtFieldHdrSpace(const int iStream);
int IMRtFieldHdrSizeMax(const int iStream);
int IMFreeFieldContentsPtr(char* cFieldContentsPointer);

/* Library-internal pieces of the field machinery (header writer, open, header transfer). */
int iFindFieldHdrEnd(char* cFieldHeader, int iFieldSizeMax);
int iRecalcMaxFieldSpace(IMSUBS_STREAM* sStream);
int iCalcFieldSize(IMSUBS_FIELD_INFO* sFieldInfo, int iFieldNum);
int iRecalcTotalCurrentFieldSize(IMSUBS_FIELD_INFO* sFieldInfo);
int iReadAllFields(const int iStream, int* iNumFields);
int iReplaceOrAddCharField(IMSUBS_STREAM* sStream, const char* cFieldName,
                           const char* cFieldContents, char cType, int iFieldSize);
/* Writes the field table into the stream's field section in table order while the entries and
 * the terminator fit, zeroing the rest of the field space. Returns 0, or 720 (after printing
 * the overrun report) when a field did not fit. Does nothing and returns 0 without fields. */
int iWriteFieldSection(IMSUBS_STREAM* sStream);
/* Writes a field table into a field section of iFieldSpace usable bytes: the entries in table
 * order while they and the terminator fit, the CR, then zeros up to the field space. Returns the
 * bytes written including the CR (0 without a section); *iNumWritten gets the entries written. */
int iSerialiseFieldTable(IMSUBS_FIELD_INFO* sFieldInfo, char* cSection, int iFieldSpace,
                         int* iNumWritten);
/* Parses a field section whose field space is iFieldSpace bytes into sOut, which is cleared
 * first and left empty on failure. Status 0 or one of 720-736. */
int iParseFieldSection(const char* cSection, int iFieldSpace, IMSUBS_FIELD_INFO* sOut);

#ifdef __cplusplus
}
#endif
