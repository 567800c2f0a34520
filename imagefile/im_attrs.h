/*
 * Declares the C-linkage get and set calls for the header attributes of open image streams, each
 * keyed by an integer stream handle. Calls come in pairs: an IMRt* form writes the current value
 * through caller-supplied pointers, and an IMAl* form takes new values, mostly by value. The
 * extern "C" wrapping keeps the symbols unmangled, so C, C++ and Fortran callers all link to the
 * same names. A second block gives Fortran-callable twins that take every argument by pointer.
 * Every call returns an int status.
 */
#pragma once
// Header attribute accessors: IMAl* sets one attribute of an open stream's record, IMRt* returns
// it. Nothing reaches the file until the header is written (IMWrHdr2).

#ifdef __cplusplus
extern "C" {
#endif

// Dimensions, order and pixel type.
int IMRtXY(const int iStream, int* iNumX, int* iNumY);
// Setters take plain values, while the matching IMRtXY takes output pointers that the caller must
// supply.
int IMAlXY(const int iStream, const int iNumX, const int iNumY);
// The five outputs come back in argument order. The ZWT forms drop iNP, and the forms ending in 2
// drop the iImageSequence output.
int IMRtZWTP(const int iStream, int* iNZ, int* iNW, int* iNT, int* iNP, int* iImageSequence);
int IMRtZWT(const int iStream, int* iNZ, int* iNW, int* iNT, int* iImageSequence);
int IMRtZWT2(const int iStream, int* iNZ, int* iNW, int* iNT);
int IMRtZWTP2(const int iStream, int* iNZ, int* iNW, int* iNT, int* iNP);
int IMAlZWTP(const int iStream, const int iNumZ, const int iNumW, const int iNumT,
             const int iNumP, const int iImageSequence);
int IMAlZWT(const int iStream, const int iNumZ, const int iNumW, const int iNumT,
            const int iImageSequence);
// Like IMAlZWT without the iImageSequence argument, so that value is not passed by this form.
int IMAlZWT2(const int iStream, const int iNumZ, const int iNumW, const int iNumT);
int IMAlZWTP2(const int iStream, const int iNumZ, const int iNumW, const int iNumT,
              const int iNumP);
int IMRtImageSequence(const int iStream, int* iImageSequence);
int IMAlImageSequence(const int iStream, int iImageSequence);
// Both arguments are arrays the caller supplies and fills, even though the call only sets the
// attribute.
int IMAlSiz(const int iStream, int* iColRowSec, int* iStartColRowSec);
// Fills three caller-owned arrays. Each must be large enough for what the call writes.
int IMRtSiz(const int iStream, int* iXYZDimen, int* iXYZSampling, int* iStartColRowSec);
// Returns the same start array that IMRtSiz gives as its last output.
int IMRtMst(const int iStream, int* iStartColRowSec);
int IMRtMode(const int iStream, int* iPixDataType2);
int IMAlMode(const int iStream, const int iPixDataType2);
int IMRtDataBitsPerPixel(const int iStream, int* iDataBitsPerPixel);
int IMAlDataBitsPerPixel(const int iStream, const int iDataBitsPerPixel);
int IMRtCon(const int iStream, int* iConversionFlag);
int IMAlCon(const int iStream, const int iConversionFlag);

// Geometry.
int IMRtDel(const int iStream, float* fPixSize);
int IMRtDel2(const int iStream, float* fDX, float* fDY, float* fDZ);
// The array form takes a const pointer. IMAlDel2 passes the three values by value.
int IMAlDel(const int iStream, const float* fPixSize);
int IMAlDel2(const int iStream, float fDX, float fDY, float fDZ);
int IMRtCel(const int iStream, float* fCellParameters);
int IMAlCel(const int iStream, float* fCellParameters);
int IMRtOrig(const int iStream, float* fXOrigin, float* fYOrigin, float* fZOrigin);
int IMAlOrig(const int iStream, const float fXOrig, const float fYOrig, const float fZOrig);
int IMRtTlt(const int iStream, float* fTiltAngles);
int IMAlTlt(const int iStream, float* fTiltAngles);
int IMAlTltRot(const int iStream, float* fTiltRot);
int IMRtMap(const int iStream, int* iAxisMap);
int IMAlMap(const int iStream, int* iAxisMap);
int IMRtSpg(const int iStream, int* iSpaceGroupNum, int* iExtHdrSize);
// Here iExtHdrSize is passed by value, while the Fortran twin ialspg_ takes it by pointer.
int IMAlSpg(const int iStream, const int iSpaceGroupNum, int iExtHdrSize);
// Reports the byte count together with the bytes. cSymmetryBytes must be large enough to hold the
// count returned.
int IMRtSym(const int iStream, int* iNumSymmetryBytes, char* cSymmetryBytes);
// iNumBytes tells the call how many bytes of cSymmetryBytes to take.
int IMAlSym(const int iStream, const int iNumBytes, char* cSymmetryBytes);

// Wavelengths, intensity statistics and display scales.
int IMRtWav(const int iStream, int* iNumWaves, float* fWavelengths);
int IMAlWav(const int iStream, const int iNumWaves, float* fWavelengths);
int IMRtWav2(const int iStream, int iWaveNum, float* fWavelength);
int IMAlWav2(const int iStream, const int iWaveNum, float fWavelength);
int IMRtWavMMM(const int iStream, const int iWaveNum, float* fMin, float* fMax, float* fMean);
// Same as IMRtWavMMM, but without the mean.
int IMRtWavMM(const int iStream, const int iWaveNum, float* fMin, float* fMax);
int IMAlWavMMM(const int iStream, const int iWaveNum, const float fMin, const float fMax,
               const float fMean);
int IMAlWavMM(const int iStream, const int iWaveNum, const float fMin, const float fMax);
// Array form of the display scale. IMAlScl2 passes the four values separately, in the order min,
// max, exp and flag.
int IMAlScl(const int iStream, int iWaveNum, float* fDisplayScale);
int IMAlScl2(const int iStream, int iWaveNum, float fScaleMin, float fScaleMax, float fScaleExp,
             float fScaleFlag);
int IMRtScl(const int iStream, int iWaveNum, float* fDisplayScale);
int IMRtScl2(const int iStream, int iWaveNum, float* fScaleMin, float* fScaleMax,
             float* fScaleExp, float* fScaleFlag);

// File description.
int IMRtDat(const int iStream, int* iImageFileType, int* iLensID, int* iDataVal1, int* iDataVal2,
            float* fDataVal1, float* fDataVal2);
int IMAlDat(const int iStream, const int iImageFileType, const int iLensID, const int n1,
            const int n2, const float v1, const float v2);
int IMRtFileType(const int iStream, int* iFileType);
int IMAlFileType(const int iStream, const int iImageFileType);
int IMRtLensID(const int iStream, int* iLensID);
int IMAlLensID(const int iStream, const int iLensID);
// Besides the ID, reports in iSwapped a flag tied to the file's byte order.
int IMRtFileID(const int iStream, int* iFileID, int* iSwapped);
// The time stamp is held as a double count of seconds.
int IMRtTimeStamp(const int iStream, double* dTimeStampSecs);
int IMAlTimeStamp(const int iStream, double dTimeStampSecs);

// Titles (80-byte slots: 79 characters and a terminating zero).
int IMRtNumLab(const int iStream, int* iNumTitles);
int IMRtMaxNumLab(const int iStream, int* iMaxNumTitles);
int IMAlNumLab(const int iStream, int iNumTitles);
// cTitles must hold 80 bytes per title. For example, three titles need 240 bytes.
int IMRtLab(const int iStream, char* cTitles, int* iNumTitles);
int IMAlLab(const int iStream, char* cTitles, int iNumTitles);
// Works on a run of iNumTitlesToReturn slots starting at iFirstTitleNum. The buffer needs 80 bytes
// for each slot in the run.
int IMRtLab2(const int iStream, char* cTitles, int iFirstTitleNum, int iNumTitlesToReturn);
int IMAlLab2(const int iStream, char* cTitles, int iFirstTitleNum, int iNumTitlesToAlter);

// Library-wide settings.
int IMAlPrt(const int iVerboseModeOn);
// Per-stream form of IMAlDis, which has no stream argument.
int IMAlDis2(const int iStream, const int iWinDisplayFlag);
int IMAlDis(const int iWinDisplayFlag);
// Unlike the other calls, this one returns its value directly rather than through an output
// pointer.
int IMRtMaxNumStreams(void);

// Fortran-callable twins: every argument by pointer.
int ialcel_(const int* iStream, float* fCellParameters);
int irtcon_(const int* iStream, int* iConversionFlag);
int ialcon_(const int* iStream, const int* iConversionFlag);
// iWaveNum is a non-const pointer here, as it is in ialscl2_.
int ialscl_(const int* iStream, int* iWaveNum, float* fDisplayScale);
int ialscl2_(const int* iStream, int* iWaveNum, float* fScaleMin, float* fScaleMax,
             float* fScaleExp, float* fScaleFlag);
int ialdat_(const int* iStream, const int* iImageFileType, const int* iLensID, const int* n1,
            const int* n2, const float* v1, const float* v2);
int iallensid_(const int* iStream, const int* iLensID);
int ialfiletype_(const int* iStream, const int* iImageFileType);
// The time stamp is passed as a double pointer to match Fortran's by-reference calling.
int ialtimestamp_(const int* iStream, double* dTimeStampSecs);
int ialdel_(const int* iStream, const float* fPixSize);
int ialdel2_(const int* iStream, float* fDX, float* fDY, float* fDZ);
int iallab2_(const int* iStream, char* cTitles, int* iFirstTitleNum, int* iNumTitlesToAlter);
int iallab_(const int* iStream, char* cTitles, int* iNumTitles);
int ialmap_(const int* iStream, int* iAxisMap);
int irtmod_(const int* iStream, int* iPixDataType2);
int irtdatabitsperpixel_(const int* iStream, int* iDataBitsPerPixel);
int irtfileid_(const int* iStream, int* iFileID, int* iSwapped);
int ialmod_(const int* iStream, const int* iPixDataType2);
int ialdatabitsperpixel_(const int* iStream, const int* iDataBitsPerPixel);
// Spelled org, not orig as in the C name IMAlOrig. Callers must use this exact symbol.
int ialorg_(const int* iStream, const float* fXOrig, const float* fYOrig, const float* fZOrig);
int ialprt_(const int* iVerboseModeOn);
int ialdis2_(const int* iStream, const int* iWinDisplayFlag);
int ialdis_(const int* iWinDisplayFlag);
int ialsiz_(const int* iStream, int* iColRowSec, int* iStartColRowSec);
int ialspg_(const int* iStream, const int* iSpaceGroupNum, int* iExtHdrSize);
int ialsym_(const int* iStream, const int* iNumBytes, char* cSymmetryBytes);
int ialtlt_(const int* iStream, float* fTiltAngles);
int ialtltrot_(const int* iStream, float* fTiltRot);
int ialwav_(const int* iStream, const int* iNumWaves, float* fWavelengths);
int ialwav2_(const int* iStream, const int* iWaveNum, float* fWavelength);
// The underscore inside the name is part of the symbol, so both ialwav_mm_ and ialwav_mmm_ must be
// written exactly.
int ialwav_mm_(const int* iStream, const int* iWaveNum, const float* fMin, const float* fMax);
int ialwav_mmm_(const int* iStream, const int* iWaveNum, const float* fMin, const float* fMax,
                const float* fMean);
int irtxy_(const int* iStream, int* iNumX, int* iNumY);
int ialxy_(const int* iStream, const int* iNumX, const int* iNumY);
int irtcel_(const int* iStream, float* fCellParameters);
int irtscl_(const int* iStream, int* iWaveNum, float* fDisplayScale);
int irtscl2_(const int* iStream, int* iWaveNum, float* fScaleMin, float* fScaleMax,
             float* fScaleExp, float* fScaleFlag);
int irtdat_(const int* iStream, int* iImageFileType, int* iLensID, int* iDataVal1, int* iDataVal2,
            float* fDataVal1, float* fDataVal2);
int irtlensid_(const int* iStream, int* iLensID);
int irtfiletype_(const int* iStream, int* iFileType);
int irttimestamp_(const int* iStream, double* dTimeStampSecs);
int irtdel_(const int* iStream, float* fPixSize);
int irtdel2_(const int* iStream, float* fDX, float* fDY, float* fDZ);
int irtnumlab_(const int* iStream, int* iNumTitles);
// The first title number and the count arrive by pointer. The 80-bytes-per-slot sizing of cTitles
// still applies.
int irtlab2_(const int* iStream, char* cTitles, int* iFirstTitleNum, int* iNumTitlesToReturn);
int irtlab_(const int* iStream, char* cTitles, int* iNumTitles);
int irtmap_(const int* iStream, int* iAxisMap);
int irtmst_(const int* iStream, int* iStartColRowSec);
int irtorg_(const int* iStream, float* fXOrigin, float* fYOrigin, float* fZOrigin);
int irtsiz_(const int* iStream, int* iXYZDimen, int* iXYZSampling, int* iStartColRowSec);
int irtspg_(const int* iStream, int* iSpaceGroupNum, int* iExtHdrSize);
int irtsym_(const int* iStream, int* iNumSymmetryBytes, char* cSymmetryBytes);
int irttlt_(const int* iStream, float* fTiltAngles);
int irtwav_(const int* iStream, int* iNumWaves, float* fWavelengths);
int irtwav2_(const int* iStream, int* iWaveNum, float* fWavelength);
int irtwav_mm_(const int* iStream, const int* iWaveNum, float* fMin, float* fMax);
int irtwav_mmm_(const int* iStream, const int* iWaveNum, float* fMin, float* fMax, float* fMean);
// Unlike IMAlNumLab, which takes only a count, this twin also receives a title buffer.
int ialnumlab_(const int* iStream, char* cTitles, int* iNumTitles);
int ialzwt_(const int* iStream, const int* iNumZ, const int* iNumW, const int* iNumT,
            const int* iImageSequence);
// Matches IMRtZWT: four outputs, including the image sequence, while irtzwt2_ leaves that output
// out.
int irtzwt_(const int* iStream, int* iNZ, int* iNW, int* iNT, int* iImageSequence);
int irtzwt2_(const int* iStream, int* iNZ, int* iNW, int* iNT);

#ifdef __cplusplus
}
#endif
