// Stream table, open modes and attributes, access checks, closing and the file layer.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "im_test_util.h"
#include "temp_file.h"

using namespace imtest;
using testsupport::readFileBytes;
using testsupport::TempDir;
using testsupport::TempFile;
using testsupport::writeFileBytes;

namespace {

// A valid file of nsec 2x2 sections of type 6 with the standard extended header.
void makeFile(const std::string& path, int nsec) {
  StreamGuard g{{9}};
  ASSERT_EQ(IMOpen(9, cs(path), cs("new")), 0);
  ASSERT_EQ(IMCrHdr3(9, 2, 2, nsec, 1, 1, 1, 2, 6), 0);
  std::vector<float> px(4);
  for (int s = 0; s < nsec; ++s) {
    for (int k = 0; k < 4; ++k) px[k] = static_cast<float>(10 * s + k);
    ASSERT_EQ(IMWrSec(9, px.data()), 0);
  }
  ASSERT_EQ(IMWrHdr2(9, 1), 0);
  ASSERT_EQ(IMClose(9), 0);
}

struct AttribCase {
  const char* attrib;
  int status;
  int ioType;
};

TEST(StreamOpen, AttributesSelectModeAndLayer) {
  TempDir dir;
  const std::string path = dir.path() + "/img.dv";
  makeFile(path, 2);
  const AttribCase cases[] = {
      {"OLD_Unbuffered", 0, 2},
      {"olden", 0, 1},
      {"ro", 0, 1},
      {"RO_unbuffered", 0, 2},
      {"old_unbuffered_buffered", 0, 1},
      {"append", 0, 1},
      {"rw", 201, 0},
      {"", 201, 0},
      {"o ld", 201, 0},
      // 40 characters: the layer suffix lies beyond the 35 that are kept
      {"oldxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx_unbuffered", 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.attrib);
    StreamGuard g{{5}};
    int st = -1;
    const std::string err = stderrOf([&] { st = IMOpen(5, cs(path), const_cast<char*>(c.attrib)); });
    ASSERT_EQ(st, c.status);
    if (st == 0) {
      EXPECT_EQ(rec(5)->iFileIO_Type, c.ioType);
      EXPECT_EQ(rec(5)->iNumZ, 2);
      EXPECT_EQ(rec(5)->iLastIO_Operation, 3);
    } else {
      EXPECT_EQ(gsStreams[5], nullptr);
      std::string low = c.attrib;
      for (char& ch : low) ch = static_cast<char>(tolower(ch));
      low = low.substr(0, low.find(' '));
      EXPECT_EQ(err, "IMOpen 5: " + low + " is an invalid stream attribute.\n");
    }
  }
  // A new file with "_unbuffered_buffered" is created through the buffered layer.
  StreamGuard g{{6}};
  ASSERT_EQ(IMOpen(6, cs(dir.path() + "/n.dv"), cs("new_unbuffered_buffered")), 0);
  EXPECT_EQ(rec(6)->iFileIO_Type, 1);
  EXPECT_NE(rec(6)->fp, nullptr);
}

TEST(StreamOpen, MissingAndInaccessibleFiles) {
  TempDir dir;
  StreamGuard g{{5}};
  const std::string missing = dir.path() + "/none.dv";
  std::string err;
  err = stderrOf([&] { EXPECT_EQ(IMOpen(5, cs(missing), cs("old")), 202); });
  EXPECT_EQ(err, "IMOpen 5: unable to find file\n" + missing + "\n");
  err = stderrOf([&] { EXPECT_EQ(IMOpen(5, cs(missing), cs("append")), 202); });
  err = stderrOf([&] { EXPECT_EQ(IMOpen(5, cs(missing), cs("ro")), 206); });
  EXPECT_EQ(err, "IMOpen 5: unable to open file\n" + missing + ".\n");
  const std::string noDir = dir.path() + "/sub/x.dv";
  err = stderrOf([&] { EXPECT_EQ(IMOpen(5, cs(noDir), cs("new")), 203); });
  EXPECT_EQ(err, "IMOpen 5: unable to find directory:\n        " + dir.path() + "/sub\n");
  EXPECT_EQ(gsStreams[5], nullptr);

  // Too short to hold a header.
  const std::string tiny = dir.path() + "/tiny.dv";
  writeFileBytes(tiny, std::string(50, 'a'));
  err = stderrOf([&] { EXPECT_EQ(IMOpen(5, cs(tiny), cs("ro")), 207); });
  EXPECT_EQ(err, "IMRdHdr2 5: only 50 bytes found in header.\n");
  EXPECT_EQ(gsStreams[5], nullptr);

  if (geteuid() == 0) GTEST_SKIP() << "permission checks do not apply to root";
  const std::string ro = dir.path() + "/ro.dv";
  makeFile(ro, 1);
  chmod(ro.c_str(), 0444);
  err = stderrOf([&] { EXPECT_EQ(IMOpen(5, cs(ro), cs("old")), 204); });
  EXPECT_EQ(err, "IMOpen 5: unable to obtain read/write access to\n" + ro + "\n");
  EXPECT_EQ(IMOpen(5, cs(ro), cs("ro")), 0);
  IMClose(5);
  const std::string locked = dir.path() + "/locked";
  mkdir(locked.c_str(), 0555);
  err = stderrOf([&] { EXPECT_EQ(IMOpen(5, cs(locked + "/x.dv"), cs("new")), 204); });
  EXPECT_EQ(err, "IMOpen 5: unable to obtain read/write access to\n" + locked + "\n");
}

TEST(StreamOpen, ReopeningAnOpenStreamClosesTheFirst) {
  TempDir dir;
  makeFile(dir.path() + "/a.dv", 1);
  makeFile(dir.path() + "/b.dv", 3);
  StreamGuard g{{5}};
  ASSERT_EQ(IMOpen(5, cs(dir.path() + "/a.dv"), cs("ro")), 0);
  int st = -1;
  const std::string err = stderrOf([&] { st = IMOpen(5, cs(dir.path() + "/b.dv"), cs("ro")); });
  ASSERT_EQ(st, 0);
  EXPECT_EQ(err[0], '[');
  EXPECT_NE(err.find("] IMOpen 5: stream (name " + dir.path() + "/b.dv) is already open. Continuing...\n"),
            std::string::npos)
      << err;
  EXPECT_EQ(rec(5)->iNumZ, 3);
}

TEST(StreamOpen, AppendStartsAtTheLastSection) {
  TempFile tf(".dv");
  makeFile(tf.path(), 6);
  StreamGuard g{{5}};
  ASSERT_EQ(IMOpen(5, cs(tf.path()), cs("append")), 0);
  EXPECT_EQ(dStreamFileTell(rec(5)), 1024.0 + 4096 + 5 * 8);
  float px[4];
  ASSERT_EQ(IMRdSec(5, px), 0);
  EXPECT_EQ(px[0], 50.0f);
}

TEST(StreamOpen, ShortExtendedHeaderLeavesTheStreamOpen) {
  TempFile tf(".dv");
  makeFile(tf.path(), 1);
  const std::string whole = readFileBytes(tf.path());
  writeFileBytes(tf.path(), whole.substr(0, 1024 + 100));
  StreamGuard g{{5}};
  int st = -1;
  const std::string err = stderrOf([&] { st = IMOpen(5, cs(tf.path()), cs("Ro")); });
  EXPECT_EQ(st, 210);
  EXPECT_EQ(err, "IMOpen 5: error reading extended header (100,4096,Ro,\"" + tf.path() + "\").\n");
  ASSERT_NE(gsStreams[5], nullptr);
  EXPECT_EQ(dStreamFileTell(rec(5)), 1024.0 + 4096);
  EXPECT_EQ(IMClose(5), 0);
}

TEST(StreamOpen2, HighestFreeNumberAndExhaustion) {
  StreamGuard g;
  int s = -1;
  stderrOf([&] { ASSERT_EQ(IMOpen2(&s, cs(""), cs("new")), 0); });
  EXPECT_EQ(s, 10000);
  g.streams.push_back(10000);
  stderrOf([&] {
    for (int k = 1; k < 10000; ++k)
      if (!gsStreams[k]) {
        ASSERT_EQ(IMOpen(k, cs(""), cs("new")), 0);
        g.streams.push_back(k);
      }
  });
  std::string err = stderrOf([&] { EXPECT_EQ(IMOpen2(&s, cs(""), cs("new")), 110); });
  EXPECT_EQ(s, 0);
  EXPECT_EQ(err, "IMOpen2: no available streams. Max allowed is 10000.\n");
}

TEST(StreamClose, UnopenedStreamsAndDoubleClose) {
  std::string err = stderrOf([] { EXPECT_EQ(IMClose(42), 3); });
  EXPECT_EQ(err, "IMClose 42: internal stream numbering error.\n");
  ASSERT_EQ(openMemoryStream(42), 0);
  EXPECT_EQ(IMClose(42), 0);
  err = stderrOf([] { EXPECT_EQ(IMClose(42), 3); });
  EXPECT_EQ(err, "IMClose 42: internal stream numbering error.\n");
  const int s = 42;
  stderrOf([&] { EXPECT_EQ(imclose_(&s), 3); });
}

TEST(StreamOpen, FortranNameAndLengths) {
  TempDir dir;
  StreamGuard g{{8}};
  const int s = 8;
  std::string name = dir.path() + "/fort.dv  ";  // blanks are part of the Fortran name
  std::string buf = name + "junk";                // no NUL within the hidden length
  char attrib[8] = {'n', 'e', 'w', ' ', ' ', ' ', 'x', 'x'};
  ASSERT_EQ(imopen_(&s, &buf[0], attrib, static_cast<int>(name.size()), 8), 0);
  EXPECT_STREQ(rec(8)->cImageName, name.c_str());
  EXPECT_EQ(access(name.c_str(), F_OK), 0);
  IMClose(8);
  std::string err = stderrOf([&] { EXPECT_EQ(imopen_(&s, &buf[0], attrib, 2041, 8), 105); });
  EXPECT_EQ(err, "IMOpen_ 8: file name is too long.\n");
  EXPECT_EQ(gsStreams[8], nullptr);
  err = stderrOf([&] { EXPECT_EQ(imopen_(&s, &buf[0], attrib, 10, 35), 105); });
}

TEST(CheckFile, IdsAndErrors) {
  TempDir dir;
  const std::string good = dir.path() + "/g.dv";
  makeFile(good, 1);
  EXPECT_EQ(IMCheckFile(cs(good)), 0);
  EXPECT_EQ(IMRtHeaderID(good.c_str()), -16224);
  std::string swapped = readFileBytes(good);
  std::swap(swapped[96], swapped[97]);
  writeFileBytes(good, swapped);
  EXPECT_EQ(IMCheckFile(cs(good)), 0);
  EXPECT_EQ(IMRtHeaderID(good.c_str()), -24384);
  const std::string small = dir.path() + "/s.dv";
  writeFileBytes(small, std::string(50, '\0'));
  EXPECT_EQ(IMCheckFile(cs(small)), 506);
  EXPECT_EQ(IMRtHeaderID(small.c_str()), 0);
  EXPECT_EQ(IMCheckFile(cs(dir.path() + "/missing")), 202);
  EXPECT_EQ(IMRtHeaderID((dir.path() + "/missing").c_str()), -1);
  if (geteuid() == 0) GTEST_SKIP() << "permission checks do not apply to root";
  chmod(small.c_str(), 0);
  EXPECT_EQ(IMCheckFile(cs(small)), 205);
}

TEST(FileLayer, UnbufferedReadAtEndRetriesElevenTimes) {
  TempFile tf(".bin");
  writeFileBytes(tf.path(), std::string(10, 'z'));
  StreamGuard g{{5}};
  ASSERT_EQ(openMemoryStream(5), 0);
  IMSUBS_STREAM* s = rec(5);
  s->iFileIO_Type = 2;
  free(s->cImageName);
  s->cImageName = strdup(tf.c_str());
  ASSERT_EQ(iStreamFileOpen(s, 4), 0);
  char buf[16];
  int n = -1;
  const std::string err = stderrOf([&] { n = iStreamFileRead(s, buf, 4, 4); });
  EXPECT_EQ(n, 2);  // 10 bytes: two whole 4-byte elements
  EXPECT_EQ(err, "iStreamFileRead: too many retries (11), only 2 elements read...\n");
  EXPECT_EQ(iStreamFileSeek(s, 3.0, 0), 0);
  EXPECT_EQ(dStreamFileTell(s), 3.0);
  // Positions no file can have (from hostile header sizes) are refused and leave the position.
  for (double bad : {1e30, -1e30, std::nan(""), 9.3e18}) {
    EXPECT_EQ(iStreamFileSeek(s, bad, 0), 1) << bad;
    EXPECT_EQ(iStreamFileSeek(s, bad, 1), 1) << bad;
  }
  EXPECT_EQ(dStreamFileTell(s), 3.0);
  stderrOf([&] { EXPECT_EQ(iStreamFileEOF(s), 0); });
  EXPECT_EQ(iStreamFileClose(s), 0);
  stderrOf([&] { EXPECT_EQ(iStreamFileClose(s), 1); });
  s->iFileIO_Type = 0;
  EXPECT_EQ(dStreamFileTell(s), -1.0);
}

TEST(FileLayer, ModeTables) {
  EXPECT_STREQ(cCreateBufferedIOMode(0), "wb+");
  EXPECT_STREQ(cCreateBufferedIOMode(2), "rb+");
  EXPECT_STREQ(cCreateBufferedIOMode(3), "rb+");
  EXPECT_STREQ(cCreateBufferedIOMode(4), "rb");
  std::string err = stderrOf([] { EXPECT_STREQ(cCreateBufferedIOMode(1), "?"); });
  EXPECT_EQ(err, "iCreateBufferedIOModeArgs: 1 is an invalid open mode.\n");
  int flags = 0, perm = 0;
  EXPECT_EQ(iCreateUnbufferedIOModeArgs(0, &flags, &perm), 0);
  EXPECT_EQ(flags, O_RDWR | O_CREAT);
  EXPECT_EQ(perm, 0644);
  err = stderrOf([&] { EXPECT_EQ(iCreateUnbufferedIOModeArgs(7, &flags, &perm), 108); });
  EXPECT_EQ(err, "iCreateUnbufferedIOModeArgs: 7 is an invalid open mode.\n");
}

TEST(Verbose, ModeNoteChangesNothing) {
  giVerboseMode = 0;
  const std::string out = stdoutOf([] { EXPECT_EQ(IMAlVerboseMode(3), 0); });
  EXPECT_EQ(out, "IMAlVerboseMode: verbose mode is always on.\n");
  EXPECT_EQ(giVerboseMode, 0);
}

TEST(FileSync, BufferedOnly) {
  NewFileStream tf(5);
  ASSERT_EQ(tf.status(), 0);
  EXPECT_EQ(IMFileSync(5), 0);
  stderrOf([] { EXPECT_EQ(IMFileSync(6), 3); });
}

}  // namespace

namespace {

std::string be32(uint32_t v) {
  std::string b(4, '\0');
  for (int k = 0; k < 4; ++k) b[k] = static_cast<char>(v >> (24 - 8 * k));
  return b;
}
uint32_t bitsOf(float f) {
  uint32_t u;
  memcpy(&u, &f, 4);
  return u;
}

// Section records of a file of the other byte order are converted after reading; the field
// section is text and stays as it is.
TEST(StreamOpen, OtherByteOrderExtendedHeader) {
  std::string file = makeHeader({{0, 'i', 1}, {4, 'i', 1}, {8, 'i', 2}, {12, 'i', 2},
                                 {92, 'i', 1024}, {96, 's', -16224}, {128, 's', 1},
                                 {130, 's', 1}, {160, 's', 100}, {180, 'u', 1}, {196, 'u', 1},
                                 {852, 'U', 1}, {880, 'i', 1}},
                                true);
  std::string ext = be32(7) + be32(bitsOf(1.5f)) + be32(static_cast<uint32_t>(-3)) + be32(bitsOf(2.5f));
  const std::string text = "Lens,i,3=612\n\r";
  ext += text;
  ext.resize(1024, '\0');
  file += ext + be32(bitsOf(9.0f)) + be32(bitsOf(10.0f));
  TempFile tf(".dv");
  writeFileBytes(tf.path(), file);
  StreamGuard g{{5}};
  ASSERT_EQ(IMOpen(5, cs(tf.path()), cs("ro")), 0);
  const IMSUBS_STREAM* s = rec(5);
  EXPECT_EQ(s->iByteSwapped, 1);
  EXPECT_EQ(s->iExtHeader[0], 7);
  EXPECT_EQ(s->fExtHeader[1], 1.5f);
  EXPECT_EQ(s->iExtHeader[2], -3);
  EXPECT_EQ(s->fExtHeader[3], 2.5f);
  EXPECT_EQ(std::string(s->cExtHeader + 16, text.size()), text);
  float px = 0;
  ASSERT_EQ(IMRdSec(5, &px), 0);
  EXPECT_EQ(px, 9.0f);
  ASSERT_EQ(IMClose(5), 0);

  // Cut inside the records: only what arrived is converted, and the stream stays open.
  writeFileBytes(tf.path(), file.substr(0, 1024 + 6));
  stderrOf([&] { EXPECT_EQ(IMOpen(5, cs(tf.path()), cs("ro")), 210); });
  EXPECT_EQ(rec(5)->iExtHeader[0], 7);
  EXPECT_EQ(rec(5)->iExtHeader[3], 0);
}

}  // namespace

namespace {

TEST(Verbose, EnvironmentVariableOnlyPrintsTheNote) {
  for (int k = 1; k <= IMSUBS_MAX_STREAMS; ++k) ASSERT_EQ(gsStreams[k], nullptr);
  setenv("IMSUBS_VERBOSE", "", 1);
  giLibNeedsInit = 1;
  giVerboseMode = 0;
  StreamGuard g{{5}};
  std::string out = stdoutOf([] { stderrOf([] { EXPECT_EQ(IMOpen(5, cs(""), cs("new")), 0); }); });
  unsetenv("IMSUBS_VERBOSE");
  EXPECT_EQ(out, "IMAlVerboseMode: verbose mode is always on.\n");
  EXPECT_EQ(giVerboseMode, 0);
  EXPECT_EQ(giLibNeedsInit, 0);
  // Initialisation runs once per process.
  setenv("IMSUBS_VERBOSE", "1", 1);
  out = stdoutOf([] { stderrOf([] { EXPECT_EQ(IMOpen(6, cs(""), cs("new")), 0); }); });
  unsetenv("IMSUBS_VERBOSE");
  g.streams.push_back(6);
  EXPECT_EQ(out, "");
}

}  // namespace
