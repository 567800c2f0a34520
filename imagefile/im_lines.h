/*
 * Declares C-linkage entry points for partial-section reads and writes, a limit query, a 2-D
 * interpolation and a region min/max/mean, each returning int. Every C function has a lower-case,
 * trailing-underscore twin that takes its scalars by pointer so Fortran can call it.
 */
#pragma once
// Transfers of pieces of a section: one row, part of a row, several rows and a rectangular patch,
// plus a region statistic on a float array. Coordinates are 0-based and inclusive.

#ifdef __cplusplus
extern "C" {
#endif

int IMRdLin(const int iStream, void* vArray);
int IMWrLin(const int iStream, void* vArray);
int IMRdPal(const int iStream, void* vArray, const int iStartX, const int iEndX);
int IMWrPal(const int iStream, void* vArray, const int iStart, const int iEnd);
int IMRdSecl(const int iStream, void* vArray, const int iNumLines);
// Unlike IMRdSecl, which takes void*, the write side takes float*.
int IMWrSecl(const int iStream, float* vArray, const int iNumLines);
// vArray is iNumCols by iNumRows and the patch bounds are inclusive on both ends, so iStartX 2 and
// iEndX 5 span 4 columns.
int IMRdPas(const int iStream, void* vArray, const int iNumCols, const int iNumRows,
            const int iStartX, const int iEndX, const int iStartY, const int iEndY);
int IMWrPas(const int iStream, void* vArray, const int iNumCols, const int iNumRows,
            const int iStartX, const int iEndX, const int iStartY, const int iEndY);
int IMClLim(const int iStream, int* xyzmin, int* xyzmax, int* mxyz);
int IMInterp(float* array_a, float* array_b, const int nxa, const int nya, const int nxb,
             const int nyb, float* amat, const float xc, const float yc, const float xt,
             const float yt, const float scale);
// The region is inclusive within an iNX by iNY float array, and its minimum, maximum and mean go
// to the three float pointers.
int IMCalcDen(float* fArray, const int iNX, const int iNY, const int iStartX, const int iEndX,
              const int iStartY, const int iEndY, float* fMin, float* fMax, float* fMean);

// Fortran-callable twins: every argument by pointer.
int irdlin_(const int* iStream, void* vArray);
int iwrlin_(const int* iStream, void* vArray);
int irdpal_(const int* iStream, void* vArray, const int* iStartX, const int* iEndX);
int iwrpal_(const int* iStream, void* vArray, const int* iStart, const int* iEnd);
int irdsecl_(const int* iStream, void* vArray, const int* iNumLines);
int iwrsecl_(const int* iStream, float* vArray, const int* iNumLines);
// irdpas_ carries a trailing iUnused argument that IMRdPas has no parameter for, so its list is
// one longer than iwrpas_'s.
int irdpas_(const int* iStream, void* vArray, const int* iNumCols, const int* iNumRows,
            const int* iStartX, const int* iEndX, const int* iStartY, const int* iEndY,
            const int* iUnused);
int iwrpas_(const int* iStream, void* vArray, const int* iNumCols, const int* iNumRows,
            const int* iStartX, const int* iEndX, const int* iStartY, const int* iEndY);
int imcllim_(const int* iStream, int* xyzmin, int* xyzmax, int* mxyz);
// nxa, nya, nxb and nyb reach IMInterp by value, as do the float scalars xc through scale.
int iminterp_(float* array_a, float* array_b, const int* nxa, const int* nya, const int* nxb,
              const int* nyb, float* amat, const float* xc, const float* yc, const float* xt,
              const float* yt, const float* scale);
// Bounds count from 1.
int iclden_(float* fArray, const int* iNX, const int* iNY, const int* iStartX, const int* iEndX,
            const int* iStartY, const int* iEndY, float* fMin, float* fMax, float* fMean);

#ifdef __cplusplus
}
#endif
