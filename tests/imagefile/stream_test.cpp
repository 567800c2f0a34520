// Stream table, open modes and attributes, access checks, closing and the file layer.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "im_test_util.h"
#include "temp_file.h"
#include "zq_img_io.h"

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

// A new file replaces whatever the name held: no file, an empty file (one made under a temporary
// name) or a longer file, whose bytes past the new end must not survive.
TEST(StreamOpen, NewEmptiesWhatTheNameHeld) {
  TempDir dir;
  const std::string fresh = dir.path() + "/fresh.dv";
  makeFile(fresh, 1);
  const std::string expected = readFileBytes(fresh);
  struct Case {
    const char* name;
    std::function<void(const std::string&)> before;
  };
  const Case cases[] = {
      {"no file", [](const std::string&) {}},
      {"empty file", [](const std::string& p) { writeFileBytes(p, ""); }},
      {"longer file", [](const std::string& p) { makeFile(p, 5); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.path() + "/" + c.name + ".dv";
    c.before(path);
    makeFile(path, 1);
    EXPECT_EQ(readFileBytes(path), expected);
  }
  // Created with the permissions any new file gets.
  const mode_t mask = umask(022);
  const std::string made = dir.path() + "/mode.dv";
  makeFile(made, 1);
  umask(mask);
  struct stat st;
  ASSERT_EQ(stat(made.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

// A stream made on an open descriptor works on that file, whatever its name holds meanwhile: the
// file is emptied and written as one made by name, buffered or not, while a link put in its
// name's place and the file that link names are left alone, and the descriptor stays the
// caller's. A descriptor that is not open, or not of a file with positions, opens nothing.
TEST(StreamOpen, NewOnADescriptorWritesThatFileAlone) {
  TempDir dir;
  const std::string byName = dir.path() + "/by_name.dv";
  makeFile(byName, 2);
  const std::string expected = readFileBytes(byName);
  for (const char* attrib : {"new", "new_unbuffered"}) {
    SCOPED_TRACE(attrib);
    const std::string path = dir.path() + "/fd.dv", other = dir.path() + "/other.txt";
    writeFileBytes(path, "an earlier, longer content that the new stream must empty\n");
    writeFileBytes(other, "someone else's\n");
    const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(unlink(path.c_str()), 0);
    ASSERT_EQ(symlink(other.c_str(), path.c_str()), 0);
    {
      StreamGuard g{{9}};
      ASSERT_EQ(IMOpenFd(9, fd, cs(path), cs(attrib)), 0);
      ASSERT_EQ(IMCrHdr3(9, 2, 2, 2, 1, 1, 1, 2, 6), 0);
      std::vector<float> px(4);
      for (int sec = 0; sec < 2; ++sec) {
        for (int k = 0; k < 4; ++k) px[k] = static_cast<float>(10 * sec + k);
        ASSERT_EQ(IMWrSec(9, px.data()), 0);
      }
      ASSERT_EQ(IMWrHdr2(9, 1), 0);
      ASSERT_EQ(IMClose(9), 0);
    }
    EXPECT_EQ(readFileBytes(other), "someone else's\n");
    // The caller's descriptor is still open, on the file written.
    std::string written(expected.size() + 1, '\0');
    ASSERT_EQ(pread(fd, written.data(), written.size(), 0), static_cast<ssize_t>(expected.size()));
    written.resize(expected.size());
    EXPECT_EQ(written, expected);
    EXPECT_EQ(close(fd), 0);
    unlink(path.c_str());
  }
  // The Fortran twin: the name by its hidden length, the descriptor by pointer.
  {
    const std::string path = dir.path() + "/twin.dv";
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    StreamGuard g{{9}};
    const int s = 9;
    std::string name = path + "garbage beyond the length";
    char attrib[] = "new";
    ASSERT_EQ(imopenfd_(&s, &fd, &name[0], attrib, static_cast<int>(path.size()), 3), 0);
    EXPECT_STREQ(gsStreams[9]->cImageName, path.c_str());
    EXPECT_EQ(IMClose(9), 0);
    EXPECT_EQ(close(fd), 0);
  }
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  for (const int fd : {-1, 1000, pipeFds[0]}) {
    SCOPED_TRACE(fd);
    StreamGuard g{{9}};
    int st = 0;
    stderrOf([&] { st = IMOpenFd(9, fd, cs("named.dv"), cs("new")); });
    EXPECT_EQ(st, IM_ERR_OPEN_FILE);
    EXPECT_EQ(gsStreams[9], nullptr);
  }
  close(pipeFds[0]);
  close(pipeFds[1]);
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
  EXPECT_STREQ(IMRtOpenReason(), "the file holds 100 of the extended header's 4096 bytes");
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

  // Cut inside the records: only what arrived is converted, and the stream stays open. The
  // buffer holds no more than the file has.
  writeFileBytes(tf.path(), file.substr(0, 1024 + 6));
  stderrOf([&] { EXPECT_EQ(IMOpen(5, cs(tf.path()), cs("ro")), 210); });
  EXPECT_EQ(rec(5)->iExtHeader[0], 7);
  EXPECT_EQ(iExtHeaderCapacity(rec(5)), 6);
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

// A full disk: every flush, write and close that cannot put its bytes into the file reports a
// status. Each case runs in a child process whose files may not grow beyond a limit, with
// SIGXFSZ ignored so that a write past it fails (EFBIG) as one on a full disk does; the child
// hands back the status and its messages.
namespace {

struct FullDiskRun {
  int status = -1;
  std::string err;
};

FullDiskRun onFullDisk(rlim_t limit, const std::function<int()>& action) {
  TempFile errFile(".err");
  fflush(stdout);
  fflush(stderr);
  const pid_t pid = fork();
  if (pid == 0) {
    const int fd = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) dup2(fd, 2);
    signal(SIGXFSZ, SIG_IGN);
    const struct rlimit rl = {limit, limit};
    setrlimit(RLIMIT_FSIZE, &rl);
    const int st = action();
    fflush(stderr);
    _exit(st >= 0 && st < 256 ? st : 255);
  }
  FullDiskRun run;
  int ws = 0;
  if (pid > 0 && waitpid(pid, &ws, 0) == pid && WIFEXITED(ws)) run.status = WEXITSTATUS(ws);
  run.err = readFileBytes(errFile.path());
  return run;
}

// 64 x 64 planes of 2-byte pixels (8192 bytes) behind a 4096-byte extended header: pixel data
// start at 5120.
constexpr int kPlaneBytes = 64 * 64 * 2;
constexpr int kPixelsAt = 1024 + 4096;

int createStack(const std::string& path, const char* attrib) {
  if (IMOpen(5, cs(path), cs(attrib)) != 0) return 100;
  if (IMCrHdr3(5, 64, 64, 4, 1, 1, 1, 2, 6) != 0) return 101;
  if (rec(5)->iExtendedHdrSize != 4096) return 102;
  return IMPosn(5, 0, 0) == 0 ? 0 : 103;
}

// Writes the four planes; returns the first failure, which must come with plane `failing`.
int writePlanes(int failing) {
  std::vector<float> plane(64 * 64, 300.0f);
  for (int k = 0; k < 4; ++k) {
    const int st = IMWrSec(5, plane.data());
    if (st != 0) return k == failing ? st : 104;
  }
  return 0;
}

struct FullDiskCase {
  const char* name;
  rlim_t limit;
  std::function<int(const std::string&)> action;
  int status;
  const char* message;
};

// A new stack on stream 5 with eight lines written: they sit in the FILE buffer.
int createWithLines(const std::string& p) {
  int st = createStack(p, "new");
  std::vector<float> line(64, 9.0f);
  for (int r = 0; st == 0 && r < 8; ++r) st = IMWrLin(5, line.data()) ? 105 : 0;
  return st;
}

TEST(FullDisk, FailedWritesFlushesAndClosesAreReported) {
  const FullDiskCase cases[] = {
      // Two planes fit; the third reaches the file only partly when the section is flushed.
      {"buffered section write", kPixelsAt + 2 * kPlaneBytes + 100,
       [](const std::string& p) {
         int st = createStack(p, "new");
         return st ? st : writePlanes(2);
       },
       213, "IMWrSec 5: incorrect number of pixels written.\n        File too large\n"},
      {"unbuffered section write", kPixelsAt + kPlaneBytes + 100,
       [](const std::string& p) {
         int st = createStack(p, "new_unbuffered");
         return st ? st : writePlanes(1);
       },
       213, "IMWrSec 5: incorrect number of pixels written."},
      {"patch write", kPixelsAt + 100,
       [](const std::string& p) {
         int st = createStack(p, "new");
         std::vector<float> plane(64 * 64, 7.0f);
         return st ? st : IMWrPas(5, plane.data(), 64, 64, 0, 63, 0, 63);
       },
       213, "incorrect number of pixels written.\n        File too large\n"},
      {"header without extended header", 512,
       [](const std::string& p) {
         int st = createStack(p, "new");
         return st ? st : IMWrHdr2(5, 0);
       },
       209, "IMWrHdr2 5: the header did not reach the file.\n        File too large\n"},
      {"header with extended header", 2048,
       [](const std::string& p) {
         int st = createStack(p, "new");
         return st ? st : IMWrHdr2(5, 1);
       },
       211, "IMWrHdr2 5: the header and extended header did not reach the file."},
      // Line writes leave their pixels in the FILE buffer: only the close can fail.
      {"close with buffered lines", kPixelsAt + 100,
       [](const std::string& p) {
         const int st = createWithLines(p);
         return st ? st : IMClose(5);
       },
       216, "IMClose 5: error closing file.\n        File too large\n"},
      // A sync puts the buffered lines into the file first: that is where the disk is full.
      {"sync with buffered lines", kPixelsAt + 100,
       [](const std::string& p) {
         const int st = createWithLines(p);
         return st ? st : IMFileSync(5);
       },
       213, "IMFileSync 5: the file could not be synchronised to the disk.\n        File too large\n"},
      // Opening the stream again closes the first file: its lost lines are reported there.
      {"reopen over buffered lines", kPixelsAt + 100,
       [](const std::string& p) {
         const int st = createWithLines(p);
         return st ? st : IMOpen(5, cs(p + ".second"), cs("new"));
       },
       216, "IMClose 5: error closing file.\n        File too large\n"},
      {"Zq layer close of a created file", 3000,
       [](const std::string& p) {
         if (ZqImgCreate(5, p.c_str(), 64, 64, 2, 1, 1, 0.1, 0.1, 0.3, 2, 6, 1) != 0) return 100;
         return ZqImgClose(5);
       },
       211, "ZQIMG 211: Unable to write extended header\n"},
      {"Zq layer plane write", 40000,
       [](const std::string& p) {
         if (ZqImgCreate(5, p.c_str(), 100, 100, 8, 1, 1, 0.1, 0.1, 0.3, 2, 6, 1) != 0) return 100;
         std::vector<float> plane(100 * 100, 500.0f);
         for (int z = 0; z < 8; ++z) {
           if (ZqImgMoveToZWT(5, z, 0, 0) != 0) return 101;
           const int st = ZqImgWrite(5, plane.data());
           if (st != 0) return z == 1 ? st : 102;  // the second plane runs past the limit
         }
         return 0;
       },
       213, "IMWrSec 5: incorrect number of pixels written."},
      // The same run with room to spare: every step succeeds.
      {"enough room", RLIM_INFINITY,
       [](const std::string& p) {
         int st = createStack(p, "new");
         if (st == 0) st = writePlanes(-1);
         if (st == 0) st = IMWrHdr2(5, 1);
         return st ? st : IMClose(5);
       },
       0, ""},
  };
  for (const FullDiskCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempFile tf(".dv");
    const FullDiskRun run = onFullDisk(c.limit, [&] { return c.action(tf.path()); });
    EXPECT_EQ(run.status, c.status);
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
  }
}

// /dev/full fails every write with ENOSPC: no fork needed, and the stream is closed all the same.
TEST(FullDisk, DeviceWithoutSpace) {
  TempDir dir;
  const std::string link = dir.path() + "/out.zq";
  if (access("/dev/full", W_OK) != 0 || symlink("/dev/full", link.c_str()) != 0)
    GTEST_SKIP() << "no /dev/full";
  ASSERT_EQ(ZqImgCreate(5, link.c_str(), 8, 8, 1, 1, 1, 0.1, 0.1, 0.3, 2, 6, 1), 0);
  std::vector<float> plane(64, 1.0f);
  std::string err = stderrOf([&] {
    ASSERT_EQ(ZqImgMoveToZWT(5, 0, 0, 0), 0);
    EXPECT_EQ(ZqImgWrite(5, plane.data()), 213);
    EXPECT_EQ(ZqImgClose(5), 211);
  });
  EXPECT_NE(err.find("No space left on device"), std::string::npos) << err;
  EXPECT_EQ(gsStreams[5], nullptr);
}

}  // namespace

// What an existing file's header claims must lie within the file before a read-only open
// succeeds, and nothing is allocated from a count the file contradicts.
namespace {

struct ClaimCase {
  const char* name;
  int nx, ny, nsecs, type, ext;
  size_t bytesAfterHeader;  // what the file holds behind its 1024-byte header
  const char* attrib;
  bool otherByteOrder;
  int status;
  const char* message;
  int fileSections;  // sections the open stream's file can have
  int numT16 = 1, numT32 = 1, numP = 1;  // time points (both counts) and positions per plane
  int ints = 0, floats = 0;              // per section record
};

std::string claimFile(const ClaimCase& c) {
  std::string f = makeHeader({{0, 'i', double(c.nx)},
                              {4, 'i', double(c.ny)},
                              {8, 'i', double(c.nsecs)},
                              {12, 'i', double(c.type)},
                              {92, 'i', double(c.ext)},
                              {96, 's', -16224},
                              {160, 's', 100},
                              {180, 'u', double(c.numT16)},
                              {196, 'u', 1},
                              {852, 'U', double(c.numT32)},
                              {880, 'i', double(c.numP)},
                              {128, 's', double(c.ints)},
                              {130, 's', double(c.floats)}},
                             c.otherByteOrder);
  // Pixel data of a realistic stack: a ramp of 2-byte values.
  std::string data(c.bytesAfterHeader, '\0');
  for (size_t k = 0; k + 1 < data.size(); k += 2) data[k] = static_cast<char>(100 + k % 50);
  return f + data;
}

TEST(StreamOpen, HeaderClaimsMustFitTheFile) {
  const int kMaxInt = 2147483647;
  const char* kPixels = "sections of";
  const char* kNoPlane = "fewer than one plane";
  const ClaimCase cases[] = {
      {"complete stack", 16, 16, 3, 6, 0, 3 * 512, "ro", false, 0, "", 3},
      {"complete, other byte order", 16, 16, 3, 6, 0, 3 * 512, "ro", true, 0, "", 3},
      {"one byte short", 16, 16, 3, 6, 0, 3 * 512 - 1, "ro", false, 212, kPixels, 2},
      {"53 KB image claiming 2^31-1 sections", 160, 160, kMaxInt, 1, 0, 52 * 1024, "ro", false,
       212, kPixels, 1},
      {"10 KB stack claiming 3e7 sections", 32, 32, 30000000, 6, 1024, 4 * 2048, "ro", false, 212,
       kPixels, 3},
      {"1 KiB image claiming 40000x40000", 40000, 40000, 1, 6, 0, 0, "ro", false, 212, kPixels, 0},
      {"planes too large for any transfer", kMaxInt, kMaxInt, 1, 8, 0, 4096, "ro", false, 212,
       kPixels, 0},
      {"other byte order claiming 2^31-1", 160, 160, kMaxInt, 1, 0, 52 * 1024, "ro", true, 212,
       kPixels, 1},
      // Sections without pixels count one byte each, so no header claims more than its file.
      {"empty planes claiming 2^31-1 sections", 0, 16, kMaxInt, 6, 0, 100, "ro", false, 212,
       kPixels, 100},
      {"negative width claiming 2^31-1 sections", -16, 16, kMaxInt, 6, 0, 100, "ro", false, 212,
       kPixels, 100},
      {"extended header claiming 2^31-1 bytes", 16, 16, 1, 6, kMaxInt, 1024, "ro", false, 210,
       "error reading extended header (1024,2147483647,ro", 0},
      // Without sections the header still announces planes that readers allocate.
      {"no sections, 40000x40000 planes", 40000, 40000, 0, 6, 0, 0, "ro", false, 212, kPixels, 0},
      // Every Z plane takes a section per wavelength, time point and position: a header whose
      // sections do not fill one plane has nothing a reader could use.
      {"no sections, planes that fit", 16, 16, 0, 6, 0, 512, "ro", false, 212, kNoPlane, 0},
      {"no sections, no planes", 0, 0, 0, 6, 0, 0, "ro", false, 212, kNoPlane, 0},
      {"negative section count", 16, 16, -3, 6, 0, 3 * 512, "ro", false, 212, kNoPlane, 0},
      {"more time points (16-bit count) than sections", 16, 16, 3, 6, 0, 3 * 512, "ro", false,
       212, kNoPlane, 3, 4},
      {"more time points (32-bit count) than sections", 16, 16, 3, 6, 0, 3 * 512, "ro", false,
       212, kNoPlane, 3, 1, 1000000},
      {"more positions than sections", 16, 16, 3, 6, 0, 3 * 512, "ro", false, 212, kNoPlane, 3,
       1, 1, 7},
      {"three time points of one plane each", 16, 16, 3, 6, 0, 3 * 512, "ro", false, 0, "", 3, 3,
       3},
      // Every section's record lies within the extended header, or the records would be read
      // as zeros.
      {"records within the extended header", 16, 16, 3, 6, 1024, 1024 + 3 * 512, "ro", false, 0,
       "", 3, 1, 1, 1, 8, 32},
      {"records of 100 ints and 100 floats beyond a 4096-byte extended header", 16, 16, 6, 6,
       4096, 4096 + 6 * 512, "ro", false, 704,
       "need 4800 bytes, but the extended header holds 4096 bytes", 6, 1, 1, 1, 100, 100},
      {"records without an extended header", 16, 16, 3, 6, 0, 3 * 512, "ro", false, 704,
       "need 480 bytes, but the extended header holds 0 bytes", 3, 1, 1, 1, 8, 32},
      {"records of the other byte order beyond the extended header", 16, 16, 3, 6, 1024,
       1024 + 3 * 512, "ro", true, 704, "need 3072 bytes", 3, 1, 1, 1, 0, 256},
      {"negative counts: no records", 16, 16, 3, 6, 0, 3 * 512, "ro", false, 0, "", 3, 1, 1, 1,
       -8, -32},
      {"read-write open of records a writer may yet place", 16, 16, 6, 6, 4096, 4096 + 6 * 512,
       "old", false, 0, "", 6, 1, 1, 1, 100, 100},
      // A stream that writes may be extending the file to the size its header announces.
      {"read-write open of a file being written", 16, 16, 3, 6, 0, 512, "old", false, 0, "", 3},
      {"append to a file being written", 16, 16, 3, 6, 0, 512, "append", false, 0, "", 3},
  };
  for (const ClaimCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempFile tf(".dv");
    writeFileBytes(tf.path(), claimFile(c));
    StreamGuard g{{5}};
    int st = -1;
    const std::string err = stderrOf([&] { st = IMOpen(5, cs(tf.path()), cs(c.attrib)); });
    EXPECT_EQ(st, c.status);
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
    // The cause, for a caller to report whole; a refused claim is reported with the file's name
    // on the same line.
    const std::string reason = IMRtOpenReason();
    if (c.status == 0) {
      EXPECT_EQ(reason, "");
    } else if (c.status != 210) {
      EXPECT_NE(reason.find(c.message), std::string::npos) << reason;
      EXPECT_NE(err.find("IMOpen 5: " + reason + ": " + tf.path() + "\n"), std::string::npos)
          << err;
    }
    // Like a short extended header, a refused claim leaves the stream open for its caller to
    // close; its extended header buffer never exceeds what the file holds.
    ASSERT_NE(gsStreams[5], nullptr);
    EXPECT_LE(iExtHeaderCapacity(rec(5)), static_cast<int>(c.bytesAfterHeader));
    EXPECT_EQ(iStreamFileSections(rec(5)), c.fileSections);
    EXPECT_EQ(IMClose(5), 0);
  }
}

}  // namespace

// The cause of an open's status, beyond its text: what the file lacks, or a file ID the library
// does not know (the likelier cause of what fails after it). Each open starts without one.
TEST(StreamOpen, OpenReasonNamesTheCause) {
  TempDir dir;
  const std::string image = dir.path() + "/image.dv";
  makeFile(image, 2);
  const std::string whole = readFileBytes(image);
  const std::string cut = dir.path() + "/cut.dv", zeros = dir.path() + "/zeros.dv";
  writeFileBytes(cut, whole.substr(0, 6));
  writeFileBytes(zeros, std::string(4096, '\0'));
  StreamGuard g{{5}};
  int st = -1;
  stderrOf([&] { st = IMOpen(5, cs(cut), cs("ro")); });
  EXPECT_EQ(st, 207);
  EXPECT_STREQ(IMRtOpenReason(), "the file holds 6 of the header's 1024 bytes");
  stderrOf([&] { st = IMOpen(5, cs(zeros), cs("ro")); });
  EXPECT_EQ(st, 212);
  EXPECT_STREQ(IMRtOpenReason(),
               "unrecognized file ID 0, not an image file of this format; the header claims 0 "
               "sections, fewer than one plane of 1 wavelengths, 1 time points and 1 positions");
  EXPECT_EQ(IMClose(5), 0);
  stderrOf([&] { st = IMOpen(5, cs(dir.path() + "/none.dv"), cs("ro")); });
  EXPECT_EQ(st, 206);
  EXPECT_STREQ(IMRtOpenReason(), "");
  stderrOf([&] { st = IMOpen(5, cs(zeros), cs("ro")); });
  EXPECT_EQ(IMClose(5), 0);
  ASSERT_EQ(IMOpen(5, cs(image), cs("ro")), 0);
  EXPECT_STREQ(IMRtOpenReason(), "");
  EXPECT_EQ(IMClose(5), 0);
}

// An existing image is opened without waiting and judged on the descriptor it got: a FIFO (put in
// place of an image after any check by name) is refused at once instead of holding the open until
// a writer comes, and so is a device without positions. The test hangs if an open waits.
TEST(OpenExisting, FifoOrCharacterDeviceIsRefusedWithoutWaiting) {
  TempDir dir;
  const std::string fifo = dir.path() + "/in.zq";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    std::string path;
    const char* mode;
  };
  const Case cases[] = {{fifo, "ro"}, {fifo, "old"}, {"/dev/zero", "ro"}, {"/dev/null", "ro"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " " + c.mode);
    stderrOf([&] { EXPECT_NE(ZqImgOpen(8, c.path.c_str(), c.mode), 0); });
    EXPECT_EQ(gsStreams[8], nullptr);
  }
  const std::string image = dir.path() + "/image.zq";
  makeFile(image, 2);
  ASSERT_EQ(ZqImgOpen(8, image.c_str(), "ro"), 0);
  EXPECT_EQ(ZqImgGetNumCols(8), 2);
  EXPECT_EQ(ZqImgClose(8), 0);
}
