/*
 * Declares the section interface: conversions between a stream's section number and its Z, W, T
 * (and P) coordinates, positioning by section and row or by coordinates, and whole-section reads
 * and writes. Each C function takes the stream number by value and returns an int. Each Fortran
 * twin takes every argument by pointer.
 */
#pragma once
// Section numbering for the image sequences, positioning, and whole-section pixel I/O.

#ifdef __cplusplus
extern "C" {
#endif

// The coordinate conversions hand their results back through the pointer arguments: iSecNum here,
// and iz, iw, it and ip in the reverse forms.
int IMRtSecNum2(const int iStream, int iz, int iw, int it, int ip, int* iSecNum);
int IMRtSecNum(const int iStream, int iz, int iw, int it, int* iSecNum);
int IMRtZWTPNum(const int iStream, int* iz, int* iw, int* it, int* ip, int iSecNum);
int IMRtZWTNum(const int iStream, int* iz, int* iw, int* it, int iSecNum);
int IMPosn(const int iStream, const int iSecNum, const int iRowNum);
int IMPosnZWTP(const int iStream, const int iz, const int iw, const int it, const int ip);
int IMPosnZWT(const int iStream, const int iz, const int iw, const int it);
int IMRdSec(const int iStream, void* vArray);
int IMWrSec(const int iStream, void* vArray);
int IMRtWID(const int iStream);

/* Fortran-callable twins. */
int irtsecnum_(const int* iStream, const int* iz, const int* iw, const int* it, int* iSecNum);
int irtzwtnum_(const int* iStream, int* iz, int* iw, int* it, const int* iSecNum);
int irtwid_(const int* iStream);
int imposn_(const int* iStream, const int* iSecNum, const int* iRowNum);
int imposn_zwt_(const int* iStream, const int* iz, const int* iw, const int* it);
int imposn_zwtp_(const int* iStream, const int* iz, const int* iw, const int* it, const int* ip);
int irdsec_(const int* iStream, void* vArray);
int iwrsec_(const int* iStream, void* vArray);

#ifdef __cplusplus
}
#endif
