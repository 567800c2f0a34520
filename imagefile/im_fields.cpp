// Named fields: the field table of a stream, the section parser, the writer used by the header
// writer, and every accessor.
#include "im_fields.h"

#include <strings.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "im_exthdr.h"
#include "im_internal.h"
#include "im_status.h"
#include "im_stream.h"
#include "numeric_rules.h"

namespace {

// Longest name a section can carry back: the parser reads at most 64 bytes before the comma
// and refuses a name that uses all of them.
constexpr int kMaxNameLen = 63;
// Numbers are printed into at most this many characters.
constexpr int kMaxNumberText = 63;
// Names and byte counts are read through buffers of this many bytes.
constexpr int kTokenLimit = 64;

// Narrows the 64-bit sizes computed below to int for callers and reports that expect an int.
int saturate(int64_t v) { return numeric::clamp_to_int(v); }

// Counts the characters "%d" prints, using 64 bits so that negating INT_MIN cannot overflow.
// Example: -45 starts at d=2, v becomes 45, one division leaves v=4 and d=3, which matches the
// three characters of "-45".
int decimal_digits(int n) {
  int64_t v = n;
  int d = v < 0 ? 2 : 1;
  if (v < 0) v = -v;
  while (v >= 10) {
    v /= 10;
    ++d;
  }
  return d;
}

// Entry size of one field: name "," type "," digits "=" contents LF.
int64_t entry_size(const char* name, int n) {
  // The 5 covers the two commas, the type byte, '=' and the LF. Example: name "ab" with 12 bytes
  // gives 2+2+12+5 = 21 bytes, which is "ab,c,12=" (8), the contents (12) and LF (1). A negative
  // count adds no contents but still adds the width of its digits.
  return (int64_t)(name ? strlen(name) : 0) + decimal_digits(n) + (n > 0 ? n : 0) + 5;
}

int field_count(const IMSUBS_FIELD_INFO* t) { return t->iNumFields > 0 ? t->iNumFields : 0; }

// Sum of the entry sizes plus the terminator, in 64 bits; 0 without fields.
int64_t total_size(const IMSUBS_FIELD_INFO* t) {
  // The sum starts at 1 for the CR terminator, so one field "ab" of 12 bytes totals 22.
  const int k = field_count(t);
  if (k == 0) return 0;
  int64_t sum = 1;
  for (int i = 0; i < k; ++i) sum += entry_size(t->cNames[i], t->iFieldSizes[i]);
  return sum;
}

// Appends one entry; name and contents become the table's. On failure the table is unchanged
// and the caller still owns both.
bool table_append(IMSUBS_FIELD_INFO* t, char* name, char* contents, char type, int n) {
  // Each array is grown before the count changes. If a later realloc fails, the arrays already
  // grown stay in place, which is harmless because iNumFields still covers only the old entries.
  const int k = field_count(t);
  const size_t want = (size_t)k + 1;
  char** names = (char**)realloc(t->cNames, want * sizeof(char*));
  if (!names) return false;
  t->cNames = names;
  char** conts = (char**)realloc(t->cContents, want * sizeof(char*));
  if (!conts) return false;
  t->cContents = conts;
  char* types = (char*)realloc(t->cTypes, want);
  if (!types) return false;
  t->cTypes = types;
  int* sizes = (int*)realloc(t->iFieldSizes, want * sizeof(int));
  if (!sizes) return false;
  t->iFieldSizes = sizes;
  t->cNames[k] = name;
  t->cContents[k] = contents;
  t->cTypes[k] = type;
  t->iFieldSizes[k] = n;
  t->iNumFields = k + 1;
  return true;
}

char* copy_bytes(const char* src, size_t n, size_t zeros) {
  // The tail of `zeros` bytes is cleared, so zeros=1 gives a NUL-terminated copy, and n=0 yields
  // an empty string rather than a null pointer.
  char* p = (char*)malloc(n + zeros);
  if (!p) return nullptr;
  if (n) memcpy(p, src, n);
  memset(p + n, 0, zeros);
  return p;
}

// Scans a name or byte count of a field section from *pos up to its delimiter, reading at most
// kTokenLimit bytes. Returns 0 with *pos on the delimiter, `missing` when no delimiter follows,
// or 736 for a token that fills the whole limit.
int scan_token(const char* sec, int S, int* pos, char delim, int missing, int* start, int* len) {
  *start = *pos;
  while (*pos < S && *pos - *start < kTokenLimit && sec[*pos] != delim) ++*pos;
  *len = *pos - *start;
  // Example: 64 non-delimiter bytes stop the loop with len 64. If the delimiter follows them the
  // result is 736, and otherwise it is `missing`. A 63-byte token passes, which is why kMaxNameLen
  // is 63.
  if (!(*pos < S && sec[*pos] == delim)) return missing;
  if (*len == kTokenLimit) return IM_ERR_FIELD_NAME_TOO_LONG;
  return IM_OK;
}

// First field whose name equals cName ignoring case: 0, 721 for an entry without a name, 731.
int find_ignoring_case(const IMSUBS_FIELD_INFO* t, const char* cName, int* idx) {
  // The first name that matches wins, so names differing only in case resolve to the earliest
  // entry. A null name ends the search with 721 even when a later entry would match.
  const int k = field_count(t);
  for (int i = 0; i < k; ++i) {
    if (!t->cNames || !t->cNames[i]) return IM_ERR_FIELD_NAME;
    if (strcasecmp(t->cNames[i], cName) == 0) {
      *idx = i;
      return IM_OK;
    }
  }
  return IM_ERR_FIELD_HDR_NOT_FOUND;
}

bool is_window(const IMSUBS_STREAM* s) { return s->iStreamType == IMSUBS_STREAM_WINDOW; }

// The stream's field section and its field space, recomputing the space as a parse does.
const char* section_and_space(IMSUBS_STREAM* s, int* space) {
  *space = iRecalcMaxFieldSpace(s);
  // The call to iRecalcMaxFieldSpace also stores the space in sFieldInfo.iMaxTotalSpace, so a
  // lookup refreshes it just as a parse does.
  int len = 0;
  return cFieldSectionOf(s, &len);
}

// Text of a byte count as the parser reads it ("%d" semantics: optional blanks and sign,
// digits, anything after them ignored). Returns false when no number starts the text.
bool parse_count(const char* text, long long* out) {
  // Examples: " 12abc" yields 12, and "abc" yields false. An out-of-range value is clamped to
  // LLONG_MIN or LLONG_MAX; a negative value is then refused by the caller, and a huge one fails
  // the byte-count check in the parser.
  char* end = nullptr;
  errno = 0;
  long long v = strtoll(text, &end, 10);
  if (end == text) return false;
  if (errno == ERANGE) v = v < 0 ? LLONG_MIN : LLONG_MAX;
  *out = v;
  return true;
}

}  // namespace

extern "C" {

// Scans backwards from the last byte for a CR and returns its index, which equals the number of
// bytes before it. Because the rest of the section is zero, the last CR is the terminator even
// when binary contents hold CR bytes. The loop stops before index 0, so a CR at index 0, or no CR
// at all, yields 0.
int iFindFieldHdrEnd(char* cFieldHeader, int iFieldSizeMax) {
  if (!cFieldHeader) return 0;
  for (int i = iFieldSizeMax - 1; i > 0; --i)
    if (cFieldHeader[i] == '\r') return i;
  return 0;
}

int iRecalcMaxFieldSpace(IMSUBS_STREAM* sStream) {
  if (!sStream) return 0;
  int len = 0;
  // Without a field section nothing can reach the file, so there is no space to promise.
  const char* sec = cFieldSectionOf(sStream, &len);
  // One byte less than the section length. Example: a 6-byte section gives 5, which the next line
  // turns into 0, and a 100-byte section gives 99.
  int space = sec ? len - 1 : 0;
  // The smallest possible entry, an empty name with no contents, takes 6 bytes, so 5 or fewer
  // bytes could hold no field.
  if (space <= 5) space = 0;
  sStream->sFieldInfo.iMaxTotalSpace = space;
  return space;
}

int iCalcFieldSize(IMSUBS_FIELD_INFO* sFieldInfo, int iFieldNum) {
  if (!sFieldInfo || iFieldNum < 0 || iFieldNum >= field_count(sFieldInfo)) return 0;
  // Out-of-range indices and a null table yield 0 rather than an error.
  return saturate(entry_size(sFieldInfo->cNames[iFieldNum], sFieldInfo->iFieldSizes[iFieldNum]));
}

int iRecalcTotalCurrentFieldSize(IMSUBS_FIELD_INFO* sFieldInfo) {
  if (!sFieldInfo) return 0;
  // Refreshes iCurrentSize as a side effect, so callers that only want the number still update the
  // table.
  sFieldInfo->iCurrentSize = saturate(total_size(sFieldInfo));
  return sFieldInfo->iCurrentSize;
}

int iParseFieldSection(const char* sec, int iFieldSpace, IMSUBS_FIELD_INFO* out) {
  // The output table is emptied first, so every failure below returns with out empty, including
  // the early ones.
  vFreeFieldInfo(out);
  if (!sec || iFieldSpace <= 0) return IM_ERR_FIELD_HDR_EMPTY;
  const int S = iFindFieldHdrEnd(const_cast<char*>(sec), iFieldSpace);
  // The threshold counts the bytes before the terminator: five or fewer are taken as no fields.
  if (S <= 5) return IM_ERR_FIELD_HDR_EMPTY;

  int status = IM_OK;
  int pos = 0;
  while (pos < S) {
    const int k = field_count(out);
    int start = 0;
    int name_len = 0;
    status = scan_token(sec, S, &pos, ',', IM_ERR_FIELD_NAME, &start, &name_len);
    if (status != IM_OK) break;
    const char* name_at = sec + start;
    // Steps over the comma after the name. The type is the single byte that follows, and the test
    // below demands a comma right after it, so multi-byte types fail with IM_ERR_FIELD_TYPE.
    ++pos;

    char type = 0;
    if (pos < S) type = sec[pos++];
    if (!(pos < S && sec[pos] == ',')) {
      status = IM_ERR_FIELD_TYPE;
      break;
    }
    ++pos;

    int count_len = 0;
    status = scan_token(sec, S, &pos, '=', IM_ERR_FIELD_SIZE, &start, &count_len);
    if (status != IM_OK) break;
    // count_len is at most 63 here, because a 64-byte token already failed in scan_token, so the
    // count and its NUL fit the 65-byte buffer.
    char count_text[kTokenLimit + 1];
    memcpy(count_text, sec + start, count_len);
    count_text[count_len] = '\0';
    ++pos;

    long long n = 0;
    if (!parse_count(count_text, &n)) {
      vReport("Error parsing field size from %s", count_text);
      status = IM_ERR_FIELD_SIZE_PARAM;
      break;
    }
    if (n < 0) {
      status = IM_ERR_FIELD_SIZE_PARAM;
      break;
    }
    // No more than the bytes before the terminator can be copied, so a hostile count costs no
    // more than those; a count beyond them then fails below as any short entry does.
    const int64_t avail = n < (int64_t)(S - pos) ? n : (int64_t)(S - pos);

    char* name = copy_bytes(name_at, name_len, 1);
    // calloc adds one zero byte beyond the copied contents, so every stored entry can be read as a
    // string up to its first zero.
    char* contents = (char*)calloc((size_t)avail + 1, 1);
    if (!name || !contents) {
      free(name);
      free(contents);
      status = IM_ERR_FIELD_SIZE_PARAM;
      break;
    }
    int copied = 0;
    // Binary contents are copied blindly and may hold LF bytes. Other types stop at the first LF:
    // with n=5 and contents "ab" followed by LF, copied is 2, the LF test passes, and the next
    // test fails with IM_ERR_FIELD_BYTE_COUNT.
    if (type == 'b') {
      memcpy(contents, sec + pos, (size_t)avail);
      copied = (int)avail;
      pos += (int)avail;
    } else {
      while (copied < avail && sec[pos] != '\n') contents[copied++] = sec[pos++];
    }
    if (!(pos < S && sec[pos] == '\n')) {
      vReport(
          "iReadAllFields: field size mismatch or delimiter problem:\nfield %d\nfield=\"%s\"\n"
          "field size=%d\nlast char=%d/%d\npos=%d/%d",
          k, name, saturate(n), (int)(unsigned char)sec[pos], 10, pos, S);
      free(name);
      free(contents);
      status = IM_ERR_FIELD_SIZE;
      break;
    }
    if (copied < n) {
      free(name);
      free(contents);
      status = IM_ERR_FIELD_BYTE_COUNT;
      break;
    }
    ++pos;
    // The cast is in range because reaching this point means copied equals n, and copied never
    // exceeds S-pos.
    if (!table_append(out, name, contents, type, (int)n)) {
      free(name);
      free(contents);
      status = IM_ERR_FIELD_SIZE_PARAM;
      break;
    }
  }
  if (status != IM_OK) {
    vFreeFieldInfo(out);
    return status;
  }
  // Only a fully parsed section sets iCurrentSize; a partial table is never kept.
  iRecalcTotalCurrentFieldSize(out);
  return IM_OK;
}

int iReadAllFields(const int iStream, int* iNumFields) {
  if (int st = IMCheckStream(iStream, "iReadAllFields")) return st;
  IMSUBS_STREAM* s = gsStreams[iStream];
  // The stream's old table is released first, and the assignment below installs the parsed one
  // even when parsing failed, which leaves the stream with an empty table and the space recorded.
  vFreeFieldInfo(&s->sFieldInfo);
  if (iNumFields) *iNumFields = 0;
  const int space = IMRtFieldHdrSizeMax(iStream);
  int len = 0;
  const char* sec = cFieldSectionOf(s, &len);
  IMSUBS_FIELD_INFO parsed = {};
  const int st = iParseFieldSection(sec, space, &parsed);
  parsed.iMaxTotalSpace = space;
  s->sFieldInfo = parsed;
  if (st != IM_OK) return st;
  if (iNumFields) *iNumFields = parsed.iNumFields;
  if (giVerboseMode > 0) {
    printf("iReadAllFields: found %d fields\n", parsed.iNumFields);
    fflush(stdout);
  }
  return IM_OK;
}

int iReplaceOrAddCharField(IMSUBS_STREAM* sStream, const char* cFieldName,
                           const char* cFieldContents, char cType, int iFieldSize) {
  if (!sStream) return 1;
  if (!cFieldName) return IM_ERR_FIELD_NAME;
  // Each check below refuses an entry that iParseFieldSection could not read back: a name over 63
  // bytes, a name holding a comma where the name token would end early, a negative count, or an LF
  // in non-binary contents, which would stop the copy short.
  if (strlen(cFieldName) > (size_t)kMaxNameLen) return IM_ERR_FIELD_NAME_TOO_LONG;
  const int iStream = sStream->iStreamNum;
  // Entries the parser cannot read back would make the whole section unreadable on the next
  // open, losing every other field with them: refuse them here.
  if (strchr(cFieldName, ',')) {
    vReport("IMAlField %d: field name \"%s\" contains a comma. Field not set.", iStream, cFieldName);
    return IM_ERR_FIELD_NAME;
  }
  if (iFieldSize < 0) {
    vReport("IMAlField %d: field %s has a negative byte count (%d). Field not set.", iStream,
           cFieldName, iFieldSize);
    return IM_ERR_FIELD_SIZE_PARAM;
  }
  if (!cFieldContents && iFieldSize > 0) return IM_ERR_FIELD_NULL_ARG;
  if (cType != 'b' && iFieldSize > 0 && memchr(cFieldContents, '\n', (size_t)iFieldSize)) {
    vReport("IMAlField %d: field %s contains a line feed. Field not set.", iStream, cFieldName);
    return IM_ERR_FIELD_CONTENTS;
  }

  IMSUBS_FIELD_INFO* t = &sStream->sFieldInfo;
  if (t->iNumFields < 0) t->iNumFields = 0;
  const int k = t->iNumFields;
  int idx = -1;
  // Matching here is exact and case-sensitive, unlike the lookups, so "Gain" and "gain" become two
  // entries.
  for (int i = 0; i < k; ++i)
    if (t->cNames[i] && strcmp(t->cNames[i], cFieldName) == 0) {
      idx = i;
      break;
    }

  // Judged against the space of the present layout, so that an accepted field reaches the file.
  const int space = iRecalcMaxFieldSpace(sStream);
  const int64_t now = total_size(t);
  const int64_t added = entry_size(cFieldName, iFieldSize);
  // Example on an empty table: adding "ab" with 3 bytes gives added = 2+1+3+5 = 11 and after =
  // 1+11 = 12, counting the terminator. A replacement subtracts the old entry instead. The limit
  // matches the serialiser's T+e+1 test, so an accepted field is always written.
  const int64_t after = idx >= 0 ? now - entry_size(t->cNames[idx], t->iFieldSizes[idx]) + added
                                 : (now == 0 ? 1 : now) + added;
  if (after > space) {
    vReport(
        "Stream %d out of field header space. (Field %d,size=%d,max allowed=%d,ext hdr size=%d).",
        iStream, idx >= 0 ? idx : k, saturate(after), space, sStream->iExtendedHdrSize);
    return IM_ERR_FIELD_SPACE;
  }

  // Contents are copied before the table is touched, so an allocation failure leaves the table
  // unchanged. On replacement the stored name is kept.
  char* contents = copy_bytes(cFieldContents, (size_t)iFieldSize, 1);
  if (!contents) return IM_ERR_FIELD_ALLOC;
  if (idx >= 0) {
    if (giVerboseMode > 0) printf("Replacing existing field (%d)...\n", idx);
    free(t->cContents[idx]);
    t->cContents[idx] = contents;
    t->cTypes[idx] = cType;
    t->iFieldSizes[idx] = iFieldSize;
  } else {
    if (giVerboseMode > 0) printf("Adding new field (%d)...\n", k);
    char* name = copy_bytes(cFieldName, strlen(cFieldName), 1);
    // table_append takes ownership only on success, so both copies are freed here when it fails.
    if (!name || !table_append(t, name, contents, cType, iFieldSize)) {
      free(name);
      free(contents);
      return IM_ERR_FIELD_ALLOC;
    }
  }
  iRecalcTotalCurrentFieldSize(t);
  return IM_OK;
}

int iSerialiseFieldTable(IMSUBS_FIELD_INFO* t, char* cSection, int iFieldSpace, int* iNumWritten) {
  const int k = field_count(t);
  int64_t T = 0;
  int written = 0;
  if (cSection && iFieldSpace > 0) {
    for (int i = 0; i < k; ++i) {
      // A negative count is written as 0 and a missing name as empty, keeping each entry within
      // the size entry_size reports.
      const int n = t->iFieldSizes[i] > 0 ? t->iFieldSizes[i] : 0;
      const char* name = t->cNames[i] ? t->cNames[i] : "";
      const int64_t e = entry_size(name, n);
      // Writing stops at the first entry that would leave no room for the CR, so later entries are
      // dropped even if they are small. The caller detects this through the written count.
      if (T + e + 1 > iFieldSpace) break;
      char* p = cSection + T;
      const size_t name_len = strlen(name);
      memcpy(p, name, name_len);
      p += name_len;
      *p++ = ',';
      *p++ = t->cTypes[i];
      *p++ = ',';
      // Sixteen bytes hold any int in "%d" form, including the sign and NUL.
      char digits[16];
      const int dl = snprintf(digits, sizeof digits, "%d", n);
      memcpy(p, digits, (size_t)dl);
      p += dl;
      *p++ = '=';
      if (n) memcpy(p, t->cContents[i], (size_t)n);
      p += n;
      *p = '\n';
      T += e;
      ++written;
    }
    cSection[T] = '\r';
    // Zero-filling the rest keeps the terminator as the last CR, which iFindFieldHdrEnd relies on.
    memset(cSection + T + 1, 0, (size_t)(iFieldSpace - (T + 1)));
  }
  if (iNumWritten) *iNumWritten = written;
  return cSection && iFieldSpace > 0 ? (int)(T + 1) : 0;
}

int iWriteFieldSection(IMSUBS_STREAM* sStream) {
  // With no fields, the section in the stream is left exactly as it was.
  if (!sStream || field_count(&sStream->sFieldInfo) == 0) return IM_OK;
  IMSUBS_FIELD_INFO* t = &sStream->sFieldInfo;
  iRecalcTotalCurrentFieldSize(t);
  const int space = iRecalcMaxFieldSpace(sStream);
  int len = 0;
  char* sec = cFieldSectionOf(sStream, &len);
  int written = 0;
  const int bytes = iSerialiseFieldTable(t, sec, space, &written);
  // Reports an overrun when entries were dropped, or when more bytes were stored than the table's
  // own size predicts.
  if (written < t->iNumFields || bytes > t->iCurrentSize) {
    vReport("IMWrHdr2 %d: field header overrun", sStream->iStreamNum);
    vReport("  num fields=%d out of %d expected", written, t->iNumFields);
    vReport("  num bytes stored=%d out of %d expected (max allowed=%d", bytes, t->iCurrentSize,
           space);
    return IM_ERR_FIELD_SPACE;
  }
  return IM_OK;
}

int IMAlField(const int iStream, const char* cFieldName, void* vFieldContents, char cFieldTypeChar,
              int iBinaryFieldSize) {
  if (int st = IMCheckStream(iStream, "IMAlField")) return st;
  if (!cFieldName) return IM_ERR_FIELD_NAME;
  IMSUBS_STREAM* s = gsStreams[iStream];
  if (is_window(s)) {
    vReport("IMAlField %d: field %s not set. Fields not supported in image windows.", iStream,
           cFieldName);
    return IM_ERR_FIELD_WINDOWS;
  }
  if (strlen(cFieldName) > (size_t)kMaxNameLen) return IM_ERR_FIELD_NAME_TOO_LONG;

  char text[kMaxNumberText + 1];
  int len = -1;
  const char* contents = nullptr;
  int n = 0;
  switch (cFieldTypeChar) {
    case 'b':
      contents = (const char*)vFieldContents;
      // The binary size passes through unchecked; iReplaceOrAddCharField refuses a negative size,
      // or null contents with a positive size.
      n = iBinaryFieldSize;
      break;
    case 'c':
      if (!vFieldContents) return IM_ERR_FIELD_NULL_ARG;
      contents = (const char*)vFieldContents;
      // Text length comes from strlen, so the stored text stops at its first zero byte.
      n = saturate((int64_t)strlen(contents));
      break;
    case 'd': {
      if (!vFieldContents) return IM_ERR_FIELD_NULL_ARG;
      double d;
      memcpy(&d, vFieldContents, sizeof d);
      len = snprintf(text, sizeof text, "%lf", d);
      break;
    }
    case 'f': {
      if (!vFieldContents) return IM_ERR_FIELD_NULL_ARG;
      float f;
      memcpy(&f, vFieldContents, sizeof f);
      len = snprintf(text, sizeof text, "%f", (double)f);
      break;
    }
    case 'i': {
      if (!vFieldContents) return IM_ERR_FIELD_NULL_ARG;
      int i;
      memcpy(&i, vFieldContents, sizeof i);
      len = snprintf(text, sizeof text, "%d", i);
      break;
    }
    default:
      vReport("IMAlField: unrecognized field type (%c).", cFieldTypeChar);
      return IM_ERR_FIELD_TYPE;
  }
  if (cFieldTypeChar == 'd' || cFieldTypeChar == 'f' || cFieldTypeChar == 'i') {
    // A number whose text would not fit is refused rather than stored cut short.
    if (len < 0 || len > kMaxNumberText) {
      vReport("IMAlField %d: value of field %s does not fit in %d characters. Field not set.",
             iStream, cFieldName, kMaxNumberText);
      return IM_ERR_FIELD_CONTENTS;
    }
    contents = text;
    n = len;
  }
  return iReplaceOrAddCharField(s, cFieldName, contents, cFieldTypeChar, n);
}

int IMAlFieldFloat(const int iStream, const char* cFieldName, float fValue) {
  // Passes the address of its own parameter, so IMAlField reads a local copy; the 0 size is
  // ignored for this type.
  return IMAlField(iStream, cFieldName, &fValue, 'f', 0);
}

int IMAlFieldDouble(const int iStream, const char* cFieldName, double dValue) {
  return IMAlField(iStream, cFieldName, &dValue, 'd', 0);
}

int IMAlFieldInt(const int iStream, const char* cFieldName, int iValue) {
  return IMAlField(iStream, cFieldName, &iValue, 'i', 0);
}

int IMAlFieldChar(const int iStream, const char* cFieldName, const char* cFieldContents) {
  // The const is cast away only to match IMAlField's signature; the path through
  // iReplaceOrAddCharField only reads the contents.
  return IMAlField(iStream, cFieldName, const_cast<char*>(cFieldContents), 'c', 0);
}

int IMAlFieldBinary(const int iStream, const char* cFieldName, const char* cFieldContents,
                    int iFieldSize) {
  return IMAlField(iStream, cFieldName, const_cast<char*>(cFieldContents), 'b', iFieldSize);
}

int IMFindFieldNum(const int iStream, const char* cFieldName, int* iFieldNum) {
  if (int st = IMCheckStream(iStream, "IMFindFieldNum")) return st;
  // Set to 0 before the search, which is also a valid index, so callers must check the status
  // rather than the index.
  if (iFieldNum) *iFieldNum = 0;
  if (!cFieldName) {
    vReport("IMFindFieldNum: NULL field name requested.");
    return IM_ERR_FIELD_NULL_ARG;
  }
  int idx = 0;
  const int st = find_ignoring_case(&gsStreams[iStream]->sFieldInfo, cFieldName, &idx);
  if (st == IM_OK && iFieldNum) *iFieldNum = idx;
  return st;
}

}  // extern "C"

namespace {

// Common part of the typed getters: the index of the named field of type `want`, or the
// getter's failure status. `found` tells whether the name was found at all.
int typed_lookup(int iStream, const char* fn, const char* name, const void* out, char want,
                 int* idx, bool* found) {
  *found = false;
  // found turns true only once the name is found, so IMRtFieldBinary can report a field that
  // exists but has the wrong type.
  if (int st = IMCheckStream(iStream, fn)) return st;
  if (!name || !out) return IM_ERR_FIELD_NULL_ARG;
  if (int st = IMFindFieldNum(iStream, name, idx)) return st;
  *found = true;
  const IMSUBS_FIELD_INFO* t = &gsStreams[iStream]->sFieldInfo;
  if (!t->cContents[*idx]) return IM_ERR_FIELD_CONTENTS;
  if (t->cTypes[*idx] != want) return IM_ERR_FIELD_MISMATCH;
  return IM_OK;
}

const char* contents_of(int iStream, int idx) {
  return gsStreams[iStream]->sFieldInfo.cContents[idx];
}

// A float or double field: its text must start with a number, which parse reads.
template <typename T>
int rt_real(int iStream, const char* fn, const char* name, T* out, char want,
            T (*parse)(const char*, char**)) {
  // A text that does not start with a number is refused. Anything after the number is ignored, so
  // "1.5abc" reads as 1.5.
  int idx = 0;
  bool found = false;
  int st = typed_lookup(iStream, fn, name, out, want, &idx, &found);
  if (st == IM_OK) {
    char* end = nullptr;
    const char* text = contents_of(iStream, idx);
    const T v = parse(text, &end);
    if (end == text)
      st = IM_ERR_FIELD_CONTENTS;
    else
      *out = v;
  }
  return st;
}

}  // namespace

extern "C" {

int IMRtFieldInt(const int iStream, const char* cFieldName, int* iValue) {
  if (int st = IMCheckStream(iStream, "IMRtFieldInt")) return st;
  int idx = 0;
  bool found = false;
  int st = typed_lookup(iStream, "IMRtFieldInt", cFieldName, iValue, 'i', &idx, &found);
  if (st == IM_OK) {
    char* end = nullptr;
    const char* text = contents_of(iStream, idx);
    errno = 0;
    // With a 64-bit long, values that fit a long but not an int are refused by the range test,
    // rather than being truncated.
    const long v = strtol(text, &end, 10);
    if (end == text || errno == ERANGE || v < INT_MIN || v > INT_MAX)
      st = IM_ERR_FIELD_CONTENTS;
    else
      *iValue = (int)v;
  }
  if (cFieldName && iValue && giVerboseMode > 0) {
    printf("IMRtFieldInt: \"%s\" resolved %d\n", cFieldName, *iValue);
    fflush(stdout);
  }
  return st;
}

int IMRtFieldFloat(const int iStream, const char* cFieldName, float* fValue) {
  if (int st = IMCheckStream(iStream, "IMRtFieldFloat")) return st;
  const int st = rt_real(iStream, "IMRtFieldFloat", cFieldName, fValue, 'f', strtof);
  if (cFieldName && fValue && giVerboseMode > 0) {
    printf("IMRtFieldFloat: \"%s\" resolved %f\n", cFieldName, (double)*fValue);
    fflush(stdout);
  }
  return st;
}

int IMRtFieldDouble(const int iStream, const char* cFieldName, double* dValue) {
  if (int st = IMCheckStream(iStream, "IMRtFieldDouble")) return st;
  const int st = rt_real(iStream, "IMRtFieldDouble", cFieldName, dValue, 'd', strtod);
  if (cFieldName && dValue && giVerboseMode > 0) {
    printf("IMRtFieldDouble: \"%s\" resolved %lf\n", cFieldName, *dValue);
    fflush(stdout);
  }
  return st;
}

int IMRtFieldChar(const int iStream, const char* cFieldName, char** cFieldContents) {
  if (int st = IMCheckStream(iStream, "IMRtFieldChar")) return st;
  if (cFieldContents) *cFieldContents = nullptr;
  int idx = 0;
  bool found = false;
  int st = typed_lookup(iStream, "IMRtFieldChar", cFieldName, cFieldContents, 'c', &idx, &found);
  if (st == IM_OK) {
    const IMSUBS_FIELD_INFO* t = &gsStreams[iStream]->sFieldInfo;
    *cFieldContents = copy_bytes(t->cContents[idx], (size_t)t->iFieldSizes[idx], 1);
    if (!*cFieldContents) st = IM_ERR_FIELD_ALLOC;
  }
  if (cFieldName && cFieldContents && giVerboseMode > 0) {
    printf("IMRtFieldChar: \"%s\" resolved %s\n", cFieldName,
           *cFieldContents ? *cFieldContents : "NULL");
    fflush(stdout);
  }
  return st;
}

int IMRtFieldBinary(const int iStream, const char* cFieldName, char** cFieldContents,
                    int* iFieldSize) {
  if (int st = IMCheckStream(iStream, "IMRtFieldBinary")) return st;
  if (cFieldContents) *cFieldContents = nullptr;
  if (!iFieldSize) return IM_ERR_FIELD_NULL_ARG;
  int idx = 0;
  bool found = false;
  int st = typed_lookup(iStream, "IMRtFieldBinary", cFieldName, cFieldContents, 'b', &idx, &found);
  // The table is fetched before the status is checked. idx is used only when found is true or the
  // status is IM_OK, and in both cases it holds the matched index.
  const IMSUBS_FIELD_INFO* t = &gsStreams[iStream]->sFieldInfo;
  if (found && giVerboseMode > 0) {
    printf("IMRtFieldBinary: \"%s\" resolved binary field containing %d bytes\n", cFieldName,
           t->iFieldSizes[idx]);
    fflush(stdout);
  }
  if (st != IM_OK) return st;
  const int n = t->iFieldSizes[idx];
  *iFieldSize = n;
  // A zero-byte field returns IM_OK with *cFieldContents still null.
  if (n > 0) {
    *cFieldContents = copy_bytes(t->cContents[idx], (size_t)n, 1);
    if (!*cFieldContents) return IM_ERR_FIELD_ALLOC;
  }
  return IM_OK;
}

int IMRtField(const int iStream, const char* cFieldName, char** cFieldContents, char* cFieldType,
              int* iFieldSize) {
  if (int st = IMCheckStream(iStream, "IMRtField")) return st;
  if (cFieldContents) *cFieldContents = nullptr;
  if (cFieldType) *cFieldType = '0';
  if (!cFieldName) {
    vReport("IMRtField: NULL field name requested.");
    return IM_ERR_FIELD_NULL_ARG;
  }
  if (!cFieldContents) return IM_ERR_FIELD_NULL_ARG;
  IMSUBS_STREAM* s = gsStreams[iStream];
  if (is_window(s)) {
    vReport("IMRtField %d: field %s not found. Fields not supported in image windows.", iStream,
           cFieldName);
    return IM_ERR_FIELD_WINDOWS;
  }
  // The lookup answers from what the section holds, but the in-memory table keeps the fields
  // added since the section was last written: they are parsed into a table of their own.
  int space = 0;
  const char* sec = section_and_space(s, &space);
  IMSUBS_FIELD_INFO saved = {};
  // A failed parse leaves saved empty, so the lookup then returns IM_ERR_FIELD_HDR_NOT_FOUND.
  // Fields added since the last write are not found here, while IMRtFieldNum sees them.
  iParseFieldSection(sec, space, &saved);
  int idx = 0;
  int st = find_ignoring_case(&saved, cFieldName, &idx);
  if (st == IM_OK && !saved.cContents[idx]) st = IM_ERR_FIELD_CONTENTS;
  if (st == IM_OK) {
    *cFieldContents = copy_bytes(saved.cContents[idx], strlen(saved.cContents[idx]), 1);
    if (!*cFieldContents) {
      st = IM_ERR_FIELD_ALLOC;
    } else {
      if (cFieldType) *cFieldType = saved.cTypes[idx];
      if (iFieldSize) *iFieldSize = saved.iFieldSizes[idx];
    }
  }
  vFreeFieldInfo(&saved);
  return st;
}

int IMRtFieldNum(const int iStream, int iFieldNum, char** cFieldName, char* cFieldType,
                 int* iFieldSize, char** cFieldContents) {
  if (int st = IMCheckStream(iStream, "IMRtFieldNum")) return st;
  if (cFieldName) *cFieldName = nullptr;
  if (cFieldType) *cFieldType = '0';
  if (iFieldSize) *iFieldSize = 0;
  if (cFieldContents) *cFieldContents = nullptr;
  const IMSUBS_FIELD_INFO* t = &gsStreams[iStream]->sFieldInfo;
  if (iFieldNum < 0 || iFieldNum >= field_count(t)) return IM_ERR_FIELD_NUMBER;
  if (!t->cContents[iFieldNum]) return IM_ERR_FIELD_CONTENTS;
  const int n = t->iFieldSizes[iFieldNum] > 0 ? t->iFieldSizes[iFieldNum] : 0;
  char* name = nullptr;
  char* contents = nullptr;
  // Both copies are made before any output is set, so an allocation failure leaves every output at
  // its reset value. Contents get two trailing zero bytes.
  if (cFieldName) {
    const char* src = t->cNames[iFieldNum] ? t->cNames[iFieldNum] : "";
    name = copy_bytes(src, strlen(src), 1);
    if (!name) return IM_ERR_FIELD_ALLOC;
  }
  if (cFieldContents) {
    contents = copy_bytes(t->cContents[iFieldNum], (size_t)n, 2);
    if (!contents) {
      free(name);
      return IM_ERR_FIELD_ALLOC;
    }
  }
  if (cFieldName) *cFieldName = name;
  if (cFieldContents) *cFieldContents = contents;
  if (cFieldType) *cFieldType = t->cTypes[iFieldNum];
  if (iFieldSize) *iFieldSize = n;
  return IM_OK;
}

int IMRtNumFields(const int iStream) {
  if (int st = IMCheckStream(iStream, "IMRtNumFields")) return st;
  const IMSUBS_STREAM* s = gsStreams[iStream];
  if (is_window(s)) {
    vReport("IMRtNumFields %d: Fields not supported in image windows.", iStream);
    return 0;
  }
  // Counts as far as the first entry that IMRtFieldNum could not hand out.
  const IMSUBS_FIELD_INFO* t = &s->sFieldInfo;
  const int k = field_count(t);
  int i = 0;
  while (i < k && t->cContents[i] && t->cNames[i]) ++i;
  return i;
}

int IMRtFieldHdr(const int iStream, char** cFieldHdr, int* iSize) {
  if (int st = IMCheckStream(iStream, "IMRtFieldHdr")) return st;
  if (!cFieldHdr) return IM_ERR_FIELD_HDR_EMPTY;
  *cFieldHdr = nullptr;
  if (iSize) *iSize = 0;
  int space = 0;
  const char* sec = section_and_space(gsStreams[iStream], &space);
  if (!sec) return IM_ERR_FIELD_HDR_EMPTY;
  const int S = iFindFieldHdrEnd(const_cast<char*>(sec), space);
  // Accepts five bytes before the terminator, whereas iParseFieldSection treats five or fewer as
  // empty.
  if (S <= 4) return IM_ERR_FIELD_HDR_EMPTY;
  *cFieldHdr = copy_bytes(sec, (size_t)S, 1);
  if (!*cFieldHdr) return IM_ERR_FIELD_ALLOC;
  if (iSize) *iSize = S;
  return IM_OK;
}

int IMRtFieldHdrSpace(const int iStream) {
  if (int st = IMCheckStream(iStream, "IMRtFieldHdrSpace")) return st;
  IMSUBS_STREAM* s = gsStreams[iStream];
  const int64_t space = iRecalcMaxFieldSpace(s);
  const int64_t free_bytes = space - iRecalcTotalCurrentFieldSize(&s->sFieldInfo);
  // Free space of 5 bytes or less is reported as 0, because the smallest entry takes 6 bytes. Both
  // calls also refresh the cached sizes in the stream.
  return free_bytes <= 5 ? 0 : (int)free_bytes;
}

int IMRtFieldHdrSizeMax(const int iStream) {
  if (int st = IMCheckStream(iStream, "IMRtFieldHdrSize")) return st;
  return iRecalcMaxFieldSpace(gsStreams[iStream]);
}

int IMFreeFieldContentsPtr(char* cFieldContentsPointer) {
  // Always returns 0, and a null pointer is accepted because free ignores it.
  free(cFieldContentsPointer);
  return 0;
}

}  // extern "C"
