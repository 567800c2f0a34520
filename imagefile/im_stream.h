#pragma once
// Streams by number: opening, closing and checking.

#ifdef __cplusplus
extern "C" {
#endif

int IMOpen(const int iStream, char* cName, char* cStreamAttrib);
/* IMOpen on a file already open as descriptor iFd: the stream works on a duplicate of it, never
 * on whatever its name holds now (cName names the file in messages only); iFd stays the
 * caller's. */
int IMOpenFd(const int iStream, const int iFd, char* cName, char* cStreamAttrib);
int IMOpen2(int* iStream, char* cName, char* cStreamAttrib);
int IMClose(const int iStream);
int IMCheckStream(const int iStream, const char* cFunction);
int IMCheckFile(char* cFileName);
int IMFileSync(const int iStream);
int IMRtStreamTypeFromName(char* cName, int* iWinNum);
int IMAlVerboseMode(int iVerboseMode);

/* Fortran-callable twins. */
int imopen_(const int* iStream, char* cName, char* cStreamAttrib, int iStrLen1, int iStrLen2);
int imopenfd_(const int* iStream, const int* iFd, char* cName, char* cStreamAttrib, int iStrLen1,
              int iStrLen2);
int imclose_(const int* iStream);
int imcheckstream_(const int* iStream, char* cFunction);
int imalverbosemode_(const int* iVerboseMode);

#ifdef __cplusplus
}
#endif
