#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "common.h"
#include "failure_run.h"
#include "map_file.h"
#include "run_files.h"
#include "temp_file.h"

using testsupport::readFileBytes;
using testsupport::TempDir;
using testsupport::TempFile;
using testsupport::writeFileBytes;

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Entry 0 has no pairs; entry 1 has a NaN of either sign, negative values, a value that rounds to
// "-0.000000" and one wider than its sixteen characters.
DataMap twoEntryMap() {
  DataMap m;
  m.ref_channel = 528;
  m.mapSize = 1024;
  m.mapPixelSize = 65;
  m.maps.resize(2);
  m.channels = {600, 680};
  WarpCorrection& e = m.maps[1];
  e.refPoints.resize(2, 2);
  e.warpedPoints.resize(2, 2);
  e.refPoints << kNaN, -1.5, -kNaN, 2.25;
  e.warpedPoints << -12345.678901, -0.0000004, 1234567890.5, 1023.999999;
  return m;
}

const char kTwoEntryBytes[] =
    "ref_channel=528\n"
    "mapSize=1024\n"
    "mapPixelSize=65\n"
    "map=0\n"
    "channel=600\n"
    "points=0\n"
    "map=1\n"
    "channel=680\n"
    "points=2\n"
    "    0              nan             -nan    -12345.678901 1234567890.500000\n"
    "    1        -1.500000         2.250000        -0.000000      1023.999999\n";

std::string loadCapturingStdout(const std::string& bytes, DataMap& map, int& result) {
  TempFile f(".txt");
  writeFileBytes(f.path(), bytes);
  testing::internal::CaptureStdout();
  result = loadmap(f.c_str(), map);
  return testing::internal::GetCapturedStdout();
}

}  // namespace

TEST(MapFile, GoldenBytesOfTwoEntryMap) {
  TempFile f(".txt");
  ASSERT_EQ(savemap(f.c_str(), twoEntryMap()), 1);
  EXPECT_EQ(readFileBytes(f.path()), kTwoEntryBytes);
}

TEST(MapFile, RoundTripKeepsNumbersChannelsAndNaNs) {
  TempFile f(".txt");
  const DataMap m = twoEntryMap();
  ASSERT_EQ(savemap(f.c_str(), m), 1);
  DataMap back;
  testing::internal::CaptureStdout();
  ASSERT_EQ(loadmap(f.c_str(), back), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(back.ref_channel, 528);
  EXPECT_EQ(back.mapSize, 1024);
  EXPECT_EQ(back.mapPixelSize, 65);
  EXPECT_EQ(back.channels, m.channels);
  ASSERT_EQ(back.maps.size(), 2u);
  EXPECT_EQ(back.maps[0].refPoints.rows(), 2);
  EXPECT_EQ(back.maps[0].refPoints.cols(), 0);
  EXPECT_EQ(back.maps[0].warpedPoints.rows(), 2);
  EXPECT_EQ(back.maps[0].warpedPoints.cols(), 0);
  const WarpCorrection& e = back.maps[1];
  ASSERT_EQ(e.refPoints.cols(), 2);
  ASSERT_EQ(e.warpedPoints.cols(), 2);
  EXPECT_TRUE(std::isnan(e.refPoints(0, 0)));
  EXPECT_TRUE(std::isnan(e.refPoints(1, 0)));
  EXPECT_TRUE(std::signbit(e.refPoints(1, 0)));
  EXPECT_EQ(e.refPoints(0, 1), -1.5);
  EXPECT_EQ(e.refPoints(1, 1), 2.25);
  EXPECT_NEAR(e.warpedPoints(0, 0), -12345.678901, 5e-7);
  EXPECT_EQ(e.warpedPoints(1, 0), 1234567890.5);
  EXPECT_EQ(e.warpedPoints(0, 1), 0.0);
  EXPECT_NEAR(e.warpedPoints(1, 1), 1023.999999, 5e-7);
}

TEST(MapFile, EmptyMapIsTheThreeHeaderLines) {
  TempFile f(".txt");
  DataMap m;
  m.ref_channel = -7;
  m.mapSize = 0;
  m.mapPixelSize = 2147483647;
  ASSERT_EQ(savemap(f.c_str(), m), 1);
  EXPECT_EQ(readFileBytes(f.path()), "ref_channel=-7\nmapSize=0\nmapPixelSize=2147483647\n");
  DataMap back;
  ASSERT_EQ(loadmap(f.c_str(), back), 1);
  EXPECT_EQ(back.ref_channel, -7);
  EXPECT_EQ(back.mapPixelSize, 2147483647);
  EXPECT_TRUE(back.maps.empty());
  EXPECT_TRUE(back.channels.empty());
}

// The calibration driver must learn that no map was written, and why.
TEST(MapFile, SaveReportsFailures) {
  TempDir d;
  const std::string missingDir = d.path() + "/missing/map.txt";
  errno = 0;
  EXPECT_EQ(savemap(missingDir.c_str(), twoEntryMap()), 0);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(savemap(nullptr, twoEntryMap()), 0);

  // A FIFO under the map's name is refused, never replaced by a regular file (a device such as
  // /dev/full would be the same, and run as root the rename would succeed).
  const std::string fifo = d.path() + "/map.fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  errno = 0;
  EXPECT_EQ(savemap(fifo.c_str(), twoEntryMap()), 0);
  EXPECT_EQ(errno, EEXIST);
  struct stat st;
  ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));

  // A write that fails (here the file-size limit, with SIGXFSZ ignored so that write reports
  // EFBIG) is not reported as success, and the earlier map stays as it was.
  const std::string earlier = d.path() + "/earlier.map";
  writeFileBytes(earlier, "earlier map\n");
  DataMap big = twoEntryMap();
  big.maps[1].refPoints = Eigen::MatrixXd::Constant(2, 4000, 1.0);
  big.maps[1].warpedPoints = Eigen::MatrixXd::Constant(2, 4000, 2.0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit rl = {4096, 4096};
    if (setrlimit(RLIMIT_FSIZE, &rl) != 0) _exit(3);
    errno = 0;
    const int saved = savemap(earlier.c_str(), big);
    _exit(saved == 0 && errno == EFBIG ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(readFileBytes(earlier), "earlier map\n");
  // No temporary map is left beside them.
  std::vector<std::string> names;
  for (const auto& e : testsupport::dirEntries(d.path()))
    if (e.first[0] != '.') names.push_back(e.first);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"earlier.map", "map.fifo"}));
}

namespace {

// The file a map's temporary is replaced by, through a symbolic link, as soon as it is made.
std::string g_victim;

void linkTemporaryToVictim(int dirFd, const char* base) {
  unlinkat(dirFd, base, 0);
  symlinkat(g_victim.c_str(), dirFd, base);
}

}  // namespace

// The map's temporary replaced by a link to another user's file while the map is written: the map
// goes to the file the calibration made, never through the link; the failure says what happened
// (its errno alone would read "File exists"), and the other file and the earlier map stay.
TEST(MapFile, SaveOverAReplacedTemporarySaysSoAndTouchesNothingElse) {
  TempDir d;
  g_victim = d.path() + "/private.txt";
  writeFileBytes(g_victim, "someone else's\n");
  ASSERT_EQ(chmod(g_victim.c_str(), 0600), 0);
  const std::string map = d.path() + "/cal.map";
  writeFileBytes(map, "earlier map\n");
  setTemporaryMadeHook(linkTemporaryToVictim);
  std::string why;
  const int saved = savemap(map.c_str(), twoEntryMap(), &why);
  setTemporaryMadeHook(nullptr);
  EXPECT_EQ(saved, 0);
  EXPECT_NE(why.find("its temporary file \"" + map + "."), std::string::npos) << why;
  EXPECT_NE(why.find("\" was replaced while the output was written"), std::string::npos) << why;
  EXPECT_EQ(readFileBytes(g_victim), "someone else's\n");
  struct stat st;
  ASSERT_EQ(stat(g_victim.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, mode_t{0600});
  EXPECT_EQ(readFileBytes(map), "earlier map\n");

  // A failure the system reports is given in its words.
  why.clear();
  EXPECT_EQ(savemap((d.path() + "/missing/map.txt").c_str(), twoEntryMap(), &why), 0);
  EXPECT_EQ(why, std::strerror(ENOENT));
}

// A map that cannot be written in the format is refused before an older file is truncated.
TEST(MapFile, SaveRefusesUnpairedMapWithoutTouchingTheFile) {
  TempFile f(".txt");
  writeFileBytes(f.path(), "old map\n");
  DataMap noChannel = twoEntryMap();
  noChannel.channels.pop_back();
  DataMap shortWarped = twoEntryMap();
  shortWarped.maps[1].warpedPoints.resize(2, 1);
  DataMap oneRow = twoEntryMap();
  oneRow.maps[1].refPoints.resize(1, 2);
  for (const DataMap* m : {&noChannel, &shortWarped, &oneRow}) {
    errno = 0;
    EXPECT_EQ(savemap(f.c_str(), *m), 0);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(readFileBytes(f.path()), "old map\n");
  }
}

TEST(MapFile, LoadOfMissingFileLeavesMapUntouched) {
  DataMap m;
  m.ref_channel = 3;
  m.channels = {1};
  m.maps.resize(1);
  std::string reason;
  EXPECT_EQ(loadmap("/nonexistent/dir/map.txt", m, &reason), 0);
  EXPECT_EQ(reason, "No such file or directory");
  EXPECT_EQ(m.ref_channel, 3);
  EXPECT_EQ(m.channels.size(), 1u);
  EXPECT_EQ(loadmap(nullptr, m), 0);
}

struct LoadCase {
  const char* name;
  const char* bytes;
  const char* stdoutText;
  int refChannel, mapSize, mapPixelSize;
  std::vector<int> channels;
  std::vector<int> pointCounts;
  double firstRef0;  // refPoints(0, 0) of the last entry that has points, or NaN when none
};

// Files a reader meets in practice: what is not a key is reported by its line number and skipped.
const LoadCase kWellFormed[] = {
    {"blank line",
     "ref_channel=1\n\nmapSize=2\nmapPixelSize=3\n",
     "Invalid line(2): \n\n",
     1,
     2,
     3,
     {},
     {},
     kNaN},
    // Editors on Windows put a UTF-8 byte-order mark before the first line.
    {"byte-order mark",
     "\xEF\xBB\xBFref_channel=528\r\nmapSize=10\r\nmapPixelSize=65\r\nmap=0\r\nchannel=600\r\n"
     "points=1\r\n    0 1.5 2.5 3.5 4.5\r\n",
     "",
     528,
     10,
     65,
     {600},
     {1},
     1.5},
    {"comment line 4",
     "ref_channel=1\nmapSize=2\nmapPixelSize=3\n# made by hand\nmap=0\nchannel=5\npoints=1\n"
     "0 1 2 3 4\n",
     "Invalid line(4): # made by hand\n\n",
     1,
     2,
     3,
     {5},
     {1},
     1.0},
    {"crlf",
     "ref_channel=528\r\nmapSize=10\r\nmapPixelSize=65\r\nmap=0\r\nchannel=600\r\npoints=2\r\n"
     "    0 1.5 2.5 3.5 4.5\r\n    1 5 6 7 8\r\n",
     "",
     528,
     10,
     65,
     {600},
     {2},
     1.5},
    {"no final line feed",
     "ref_channel=1\nmapSize=5\nmapPixelSize=6\nmap=0\nchannel=2\npoints=0",
     "",
     1,
     5,
     6,
     {2},
     {0},
     kNaN},
    {"no final line feed on a point line",
     "ref_channel=4\nmapSize=5\nmapPixelSize=6\nmap=0\nchannel=2\npoints=1\n0 9 8 7 6",
     "",
     4,
     5,
     6,
     {2},
     {1},
     9.0},
    {"keys reordered",
     "map=0\npoints=1\n0 -4 0 0 0\nchannel=7\nmapPixelSize=9\nref_channel=8\nmapSize=6\n",
     "",
     8,
     6,
     9,
     {7},
     {1},
     -4.0},
    {"repeated header keys keep the last",
     "ref_channel=1\nmapSize=1\nmapSize=2\nmapSize=\nmapPixelSize=3\nmapPixelSize=4\n",
     "",
     1,
     0,
     4,
     {},
     {},
     kNaN},
    {"two blocks",
     "ref_channel=1\nmapSize=2\nmapPixelSize=3\nmap=0\nchannel=1\npoints=1\n0 1 1 1 1\nmap=1\n"
     "channel=2\npoints=1\n0 2 2 2 2\n",
     "",
     1,
     2,
     3,
     {1, 2},
     {1, 1},
     2.0},
    {"leading blank is not a key",
     "ref_channel=1\nmapSize=2\nmapPixelSize=3\n mapSize=4\n",
     "Invalid line(4):  mapSize=4\n\n",
     1,
     2,
     3,
     {},
     {},
     kNaN},
    {"values in the manner of strtol",
     "ref_channel=  +12abc\nmapSize=-3\nmapPixelSize=x\n",
     "",
     12,
     -3,
     0,
     {},
     {},
     kNaN},
    {"points lines are not keys",
     "ref_channel=1\nmapSize=2\nmapPixelSize=3\nmap=0\nchannel=1\npoints=1\n0 3e2 -inf nan 0x10\n",
     "",
     1,
     2,
     3,
     {1},
     {1},
     300.0},
};

TEST(MapFile, LoadTable) {
  for (const auto& c : kWellFormed) {
    SCOPED_TRACE(c.name);
    DataMap m;
    int result = -1;
    const std::string out = loadCapturingStdout(c.bytes, m, result);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(out, c.stdoutText);
    EXPECT_EQ(m.ref_channel, c.refChannel);
    EXPECT_EQ(m.mapSize, c.mapSize);
    EXPECT_EQ(m.mapPixelSize, c.mapPixelSize);
    EXPECT_EQ(m.channels, c.channels);
    ASSERT_EQ(m.maps.size(), c.pointCounts.size());
    double lastRef0 = kNaN;
    for (size_t j = 0; j < m.maps.size(); ++j) {
      EXPECT_EQ(m.maps[j].refPoints.rows(), 2);
      EXPECT_EQ(m.maps[j].warpedPoints.rows(), 2);
      EXPECT_EQ(m.maps[j].refPoints.cols(), c.pointCounts[j]);
      EXPECT_EQ(m.maps[j].warpedPoints.cols(), c.pointCounts[j]);
      if (c.pointCounts[j] > 0) lastRef0 = m.maps[j].refPoints(0, 0);
    }
    if (std::isnan(c.firstRef0))
      EXPECT_TRUE(std::isnan(lastRef0));
    else
      EXPECT_EQ(lastRef0, c.firstRef0);
  }
}

TEST(MapFile, CrlfPointLinesKeepAllFourNumbers) {
  DataMap m;
  int result = -1;
  loadCapturingStdout(
      "ref_channel=1\r\nmapSize=2\r\nmapPixelSize=3\r\nmap=0\r\nchannel=1\r\npoints=1\r\n"
      "0 1.25 -2.5 3.75 4\r\n",
      m, result);
  ASSERT_EQ(result, 1);
  ASSERT_EQ(m.maps.size(), 1u);
  EXPECT_EQ(m.maps[0].refPoints(0, 0), 1.25);
  EXPECT_EQ(m.maps[0].refPoints(1, 0), -2.5);
  EXPECT_EQ(m.maps[0].warpedPoints(0, 0), 3.75);
  EXPECT_EQ(m.maps[0].warpedPoints(1, 0), 4.0);
}

struct BadCase {
  const char* name;
  const char* bytes;
  const char* reason;        // the reader's reason
  const char* printed = "";  // on standard output: the lines that are no key
};

// The reason that refuses a map without the header line of `key`, which holds `what`.
#define NO_HEADER_LINE(key, what)                                                  \
  "no \"" key                                                                      \
  "\" line (a commented-out line is not read): put back the line the calibration " \
  "wrote, \"" key "\" followed by " what

// A map file is outside input: each of these must be refused with the line named and how to mend
// it, result 0, the caller's map untouched, nothing written outside the map's containers, and
// nothing of the reason printed (the caller shows it, naming the file).
const BadCase kMalformed[] = {
    // Without its header lines a map would be taken with 0 for each, and refused later for a
    // false cause (a reference wavelength 0, a field of 0 pixels, a pixel size of 0).
    {"no ref_channel line", "mapSize=64\nmapPixelSize=65\nmap=0\nchannel=600\npoints=0\n",
     NO_HEADER_LINE("ref_channel=", "the reference channel's wavelength")},
    {"mapSize commented out",
     "ref_channel=528\n# mapSize=64\nmapPixelSize=65\nmap=0\nchannel=600\npoints=0\n",
     NO_HEADER_LINE("mapSize=", "the calibrated field's width in pixels"),
     "Invalid line(2): # mapSize=64\n\n"},
    {"no mapPixelSize line", "ref_channel=528\nmapSize=64\nmap=0\nchannel=600\npoints=0\n",
     NO_HEADER_LINE("mapPixelSize=", "the calibration's pixel size in nanometres")},
    {"no header at all", "map=0\nchannel=600\npoints=0\n",
     NO_HEADER_LINE("ref_channel=", "the reference channel's wavelength")},
    // A byte-order mark is read as nothing before the first line only.
    {"byte-order mark before a later line",
     "ref_channel=528\n\xEF\xBB\xBFmapSize=64\nmapPixelSize=65\n",
     NO_HEADER_LINE("mapSize=", "the calibrated field's width in pixels"),
     "Invalid line(2): \xEF\xBB\xBFmapSize=64\n\n"},
    {"points before any map", "ref_channel=1\npoints=2\n0 1 2 3 4\n0 1 2 3 4\n",
     "line 2: points before any map entry: start the block with its \"map=\" line"},
    {"map index beyond the entries", "map=3\nchannel=1\npoints=0\n",
     "line 1: map number 3 names no entry read so far: renumber the map blocks 0, 1, 2, ... in "
     "the order they stand"},
    {"negative map index", "map=-1\nchannel=1\npoints=0\n",
     "line 1: map number -1 names no entry read so far: renumber the map blocks 0, 1, 2, ... in "
     "the order they stand"},
    // A hand-edited map whose first block was deleted, the block left numbered 1.
    {"first block deleted", "ref_channel=528\nmapSize=64\nmapPixelSize=65\nmap=1\nchannel=600\n",
     "line 4: map number 1 names no entry read so far: renumber the map blocks 0, 1, 2, ... in "
     "the order they stand"},
    {"negative count", "map=0\nchannel=1\npoints=-2\n", "line 3: invalid point count"},
    {"count beyond int", "map=0\nchannel=1\npoints=4294967297\n", "line 3: invalid point count"},
    {"huge count", "map=0\nchannel=1\npoints=2000000000\n0 1 2 3 4\n",
     "line 5: file ends inside the point lines: the \"points=\" count is more than the point "
     "lines that follow"},
    {"missing point lines", "map=0\nchannel=1\npoints=3\n0 1 2 3 4\n",
     "line 5: file ends inside the point lines: the \"points=\" count is more than the point "
     "lines that follow"},
    {"short point line", "map=0\nchannel=1\npoints=2\n0 1 2 3 4\n1 1 2 3\n",
     "line 5: point line needs five numbers (pair index and four coordinates)"},
    {"key as point line", "map=0\nchannel=1\npoints=1\nmap=1\n",
     "line 4: point line needs five numbers (pair index and four coordinates)"},
    {"empty point line", "map=0\nchannel=1\npoints=1\n\n",
     "line 4: point line needs five numbers (pair index and four coordinates)"},
    {"channel missing", "map=0\npoints=0\nmap=1\nchannel=2\npoints=0\n",
     "line 5: the numbers of map entries (2) and channel lines (1) differ: every block needs one "
     "\"channel=\" line"},
    {"channel extra", "channel=2\n",
     "line 1: the numbers of map entries (0) and channel lines (1) differ: every block needs one "
     "\"channel=\" line"},
};

TEST(MapFile, LoadRefusesMalformedFiles) {
  for (const auto& c : kMalformed) {
    SCOPED_TRACE(c.name);
    TempFile f(".txt");
    writeFileBytes(f.path(), c.bytes);
    DataMap m;
    m.ref_channel = 77;
    std::string reason;
    testing::internal::CaptureStdout();
    const int result = loadmap(f.c_str(), m, &reason);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(reason, c.reason);
    EXPECT_EQ(out, c.printed);
    EXPECT_EQ(m.ref_channel, 77);
    EXPECT_TRUE(m.maps.empty());
    EXPECT_TRUE(m.channels.empty());
  }
}

TEST(MapFile, LoadRefusesEntryWithoutPointsLine) {
  TempFile f(".txt");
  writeFileBytes(f.path(), "map=0\nchannel=1\nmap=0\nchannel=2\npoints=0\n");
  DataMap m;
  std::string reason;
  testing::internal::CaptureStdout();
  EXPECT_EQ(loadmap(f.c_str(), m, &reason), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(reason, "map entry 1 has no points line: every block needs its \"points=\" line");
  EXPECT_TRUE(m.maps.empty());
}

// Both readers of a map file open it without waiting: a FIFO in its place (put there after the
// program's check by name) is refused at once, never waited on. The test hangs if an open waits.
TEST(MapFile, FifoInPlaceOfTheMapIsRefusedWithoutWaiting) {
  TempDir d;
  const std::string fifo = d.path() + "/map.txt";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  DataMap map;
  std::string reason;
  EXPECT_EQ(loadmap(fifo.c_str(), map, &reason), 0);
  EXPECT_EQ(reason, "not a regular file");
  EXPECT_EQ(readMapRefChannel(fifo.c_str()), 0);
  const std::string real = d.path() + "/real.txt";
  ASSERT_EQ(savemap(real.c_str(), twoEntryMap()), 1);
  EXPECT_EQ(readMapRefChannel(real.c_str()), twoEntryMap().ref_channel);
}

// The alignment's default output name carries the map's reference wavelength: a byte-order mark
// before the map's first line must not hide it.
TEST(MapFile, ReferenceWavelengthBehindAByteOrderMark) {
  TempFile f(".txt");
  writeFileBytes(f.path(), "\xEF\xBB\xBFref_channel=528\nmapSize=64\nmapPixelSize=65\n");
  EXPECT_EQ(readMapRefChannel(f.c_str()), 528);
}
