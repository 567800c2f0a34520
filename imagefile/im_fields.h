#pragma once
// Named fields: short named values kept as text in the field section behind the section
// records of the extended header, parsed into the stream's field table on open and written
// back by the header writer.
//
// Entry format: name "," type "," byte count "=" contents LF, repeated, then one CR; the
// rest of the section is zero. Types: b binary, c text, d double, f float, i int.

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

#ifdef __cplusplus
}
#endif
