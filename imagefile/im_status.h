#pragma once
// Status codes and texts, pixel type and image sequence tables, stream report.

#ifdef __cplusplus
extern "C" {
#endif

/* Status codes; IMRtErrText gives their texts. */
enum {
  IM_OK = 0,
  IM_ERR_INVALID_STREAM = 1,
  IM_ERR_INVALID_FILE = 2,
  IM_ERR_STREAM_NUMBERING = 3,
  IM_ERR_STREAM_ALREADY_OPEN = 101,
  IM_ERR_FILE_NOT_OPEN = 102,
  IM_ERR_FILE_NOT_OPENED_YET = 103,
  IM_ERR_CLOSE_UNOPENED = 104,
  IM_ERR_NAME_TOO_LONG = 105,
  IM_ERR_NEW_HEADER = 106,
  IM_ERR_INVALID_OPEN_MODE = 108,
  IM_ERR_NO_STREAMS = 110,
  IM_ERR_INVALID_ATTRIB = 201,
  IM_ERR_FILE_NOT_FOUND = 202,
  IM_ERR_DIR_NOT_FOUND = 203,
  IM_ERR_NO_RW_ACCESS = 204,
  IM_ERR_NO_READ_ACCESS = 205,
  IM_ERR_OPEN_FILE = 206,
  IM_ERR_READ_HEADER = 207,
  IM_ERR_READ_HEADER2 = 208,
  IM_ERR_WRITE_HEADER = 209,
  IM_ERR_READ_EXTHDR = 210,
  IM_ERR_WRITE_EXTHDR = 211,
  IM_ERR_READ_COUNT = 212,
  IM_ERR_WRITE_COUNT = 213,
  IM_ERR_SWAP = 214,
  IM_ERR_ACCESS_TYPE = 215,
  IM_ERR_CLOSE_FILE = 216,
  IM_ERR_POSITION = 301,
  IM_ERR_RANGE_X = 302,
  IM_ERR_RANGE_Y = 303,
  IM_ERR_RANGE_Z = 304,
  IM_ERR_RANGE_W = 305,
  IM_ERR_RANGE_T = 306,
  IM_ERR_RANGE_S = 307,
  IM_ERR_TOO_MANY_TITLES = 401,
  IM_ERR_TOO_MANY_COLUMNS = 402,
  IM_ERR_TOO_MANY_ROWS = 403,
  IM_ERR_TOO_MANY_WAVES = 404,
  IM_ERR_NEGATIVE_TITLES = 405,
  IM_ERR_INVALID_NUM_WAVES = 501,
  IM_ERR_INVALID_PIXEL_SIZE = 502,
  IM_ERR_INVALID_PIXEL_TYPE = 503,
  IM_ERR_INVALID_STREAM_NAME = 504,
  IM_ERR_INVALID_SEQUENCE = 505,
  IM_ERR_UNRECOGNIZED_ID = 506,
  IM_ERR_NO_TIMESTAMP = 507,
  IM_ERR_NO_SECTIONS = 510,
  IM_ERR_INVALID_DATA_BITS = 511,
  IM_ERR_UNDEFINED_DATA_BITS = 512,
  IM_ERR_INVALID_SECTION = 601,
  IM_ERR_INVALID_SECTION2 = 602,
  IM_ERR_INVALID_WAVE = 603,
  IM_ERR_INVALID_ZWTP = 604,
  IM_ERR_WAVE_TOO_LARGE = 605,
  IM_ERR_EXTHDR_FIELD = 701,
  IM_ERR_EXTHDR_TYPE = 702,
  IM_ERR_SYMMETRY = 703,
  IM_ERR_EXTHDR_TOO_SMALL = 704,
  IM_ERR_HAS_SYMMETRY = 705,
  IM_ERR_NO_EXTHDR = 706,
  IM_ERR_EXTHDR_OVERRUN = 707,
  IM_ERR_EXTHDR_TYPE_MISMATCH = 708,
  IM_ERR_FIELD_SPACE = 720,
  IM_ERR_FIELD_NAME = 721,
  IM_ERR_FIELD_TYPE = 722,
  IM_ERR_FIELD_SIZE = 723,
  IM_ERR_FIELD_SIZE_PARAM = 724,
  IM_ERR_FIELD_BYTE_COUNT = 725,
  IM_ERR_FIELD_CONTENTS = 726,
  IM_ERR_FIELD_HDR_TYPE = 727,
  IM_ERR_FIELD_BYTE_LENGTH = 728,
  IM_ERR_FIELD_NUMBER = 729,
  IM_ERR_FIELD_HDR_EMPTY = 730,
  IM_ERR_FIELD_HDR_NOT_FOUND = 731,
  IM_ERR_FIELD_ALLOC = 732,
  IM_ERR_FIELD_MISMATCH = 733,
  IM_ERR_FIELD_NULL_ARG = 734,
  IM_ERR_FIELD_WINDOWS = 735,
  IM_ERR_FIELD_NAME_TOO_LONG = 736,
  IM_ERR_INVALID_WINDOW = 801,
  IM_ERR_TOO_MANY_WINDOWS = 802,
  IM_ERR_OPEN_WINDOW = 803,
  IM_ERR_WINDOW_NOT_OPEN = 804,
  IM_ERR_WINDOW_SIZE = 805,
  IM_ERR_DISPLAY_SCALE = 806,
  IM_ERR_WRITE_WINDOW = 807,
  IM_ERR_READ_WINDOW = 808,
  IM_ERR_WINDOW_HEADER = 809,
  IM_ERR_NO_WINDOW = 810,
  IM_ERR_WINDOW_EXISTS = 811,
  IM_ERR_DISPLAY_SCALE_VALUES = 812,
  IM_ERR_MEMORY = 901,
  IM_ERR_ALLOC = 902,
  IM_ERR_NOT_IMPLEMENTED = 903,
  IM_ERR_UNSUPPORTED = 904,
  IM_ERR_COMPLEX16 = 905,
  IM_ERR_SWAPPED_FILE = 906,
  IM_ERR_IEEE_ONLY = 907,
  IM_ERR_ARCHITECTURE = 908,
  IM_ERR_TRANSFER_EXTHDR = 10000
};

const char* IMRtErrText(int iErrorNum);
/* The cause the library found for the status of the last open (IMOpen, IMOpen2), beyond the
 * status's text: the sizes that do not agree, the bytes the file lacks, a file ID it does not know.
 * One line without the function, the stream or the file's name; causes found one after another
 * are joined by "; ". Empty when the last open found none, as after opening a sound file. One for
 * the whole library, as its stream table: read it before the next open. */
const char* IMRtOpenReason(void);
const char* IMRtImgSequenceText(int iImgSequence);
int IMRtDataTypeDesc(const int iDataType, char* cDescription, const int iMaxDescriptionLength);
int IMRtBytesPerPixel(int iStream, int* iNumBytes);
int IMRtDataTypeMinMax(int iStream, double* dDataTypeMin, double* dDataTypeMax);
double IMRtLibVersion(void);
int IMRtLibBuild(void);
int IMRtHeaderID(const char* s_file);
int IMReportInfo(const int iStream);
int imreportinfo_(const int* iStream);

#ifdef __cplusplus
}
#endif
