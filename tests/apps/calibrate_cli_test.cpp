// corvane-calibrate's command line, its refusals of unusable input and its signal handling.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "calib_image.h"
#include "failure_run.h"
#include "option_values.h"
#include "program_run.h"
#include "temp_file.h"

using sample::CalibImageSetup;
using testsupport::RunResult;

namespace {

const std::string kProgram = testsupport::builtProgram("corvane-calibrate");

std::string usage(const std::string& error) {
  return "Error: " + error + "\nUsage: " + kProgram +
         " inputCalibrationFile outputCalibrationFile\n"
         "\t[ -statusFile pathStatusFile ]\n"
         "\t[ -channel cal_channel_index ]\n"
         "\t[ -diag ]\n"
         "\t[ -verbose ]\n";
}

bool exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

CalibImageSetup smallSetup(std::vector<double> wavelengths) {
  CalibImageSetup setup = sample::smallCalibSetup();
  for (double w : wavelengths) setup.channels.push_back({w, 1.0, 0.4, -0.3});
  return setup;
}

class CalibrateCli : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(sample::writeCalibImage(image, smallSetup({525, 600}))); }
  RunResult run(std::vector<std::string> args, const std::string& cwd = "") {
    args.insert(args.begin(), kProgram);
    return testsupport::runProgram(args, cwd);
  }
  testsupport::TempDir dir;
  const std::string image = dir.path() + "/cal.zq";
  const std::string map = dir.path() + "/map.txt";
  const std::string status = dir.path() + "/status.txt";
};

// Every argument error prints the usage with its error line, writes nothing and ends with 1.
TEST_F(CalibrateCli, ArgumentErrors) {
  struct Case {
    std::vector<std::string> args;
    const char* error;
  };
  const std::vector<Case> cases = {
      {{}, "Invalid number of arguments"},
      {{"in"}, "Invalid number of arguments"},
      {{"in", "out", "-channel", "2", "-statusFile", "s", "-verbose", "-diag", "-v"},
       "Invalid number of arguments"},
      {{"in", "out", "-channel"}, "channel Missing Argument"},
      {{"in", "out", "-diag", "-statusFile"}, "statusFile Missing Argument"},
      {{"in", "out", "-Channel", "1"}, "Invalid Argument"},
      {{"in", "out", "-"}, "Invalid Argument"},
      {{"in", "out", "-quiet"}, "Invalid Argument"},
      {{"in", "out", "stray"}, "Invalid Argument"},
      {{"in", "out", "-statusFile", "STATUS", "-x"}, "Invalid Argument"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    for (std::string& a : args)
      if (a == "STATUS") a = status;
    SCOPED_TRACE(::testing::PrintToString(args));
    const RunResult r = run(args);
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(r.out, usage(c.error));
    EXPECT_FALSE(exists(status));
  }
}

// Options are parsed in any order; the last -channel counts; the flags go by first letter.
TEST_F(CalibrateCli, OptionParsing) {
  struct Case {
    std::vector<std::string> opts;
    std::vector<std::string> present;
    std::vector<std::string> absent;
    int status;
  };
  const std::vector<Case> cases = {
      {{}, {"Using Channel: 525 (0)\n"}, {"locate4c pass 1", "expected maximum peak"}, -1},
      {{"-channel", "+1"}, {"Using Channel: 600 (1)\n"}, {}, -1},
      // The word after -channel is its value whatever it begins with.
      {{"-channel", "-statusFile"},
       {"channel value is not a whole decimal number: -statusFile\n"},
       {"Using Channel", "Calibration Started"},
       1},
      {{"-channel", "3"}, {"Invalid Channel Index (3)\n"}, {"Using Channel"}, 1},
      {{"-channel", "6"}, {"Invalid Channel Index (6)\n"}, {}, 1},
      {{"-channel", "-1"}, {"Invalid Channel Index (-1)\n"}, {}, 1},
      {{"-vd"},
       {"locate4c pass 1 cross-correlation peak locator\n"},
       {"expected maximum peak"},
       -1},
      {{"-dump"}, {"locate4c: expected maximum peak number: 400\n"}, {"locate4c pass 1"}, -1},
      {{"-channel", "0", "-channel", "1"}, {"Using Channel: 600 (1)\n"}, {}, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.opts));
    std::vector<std::string> args{image, map};
    args.insert(args.end(), c.opts.begin(), c.opts.end());
    const RunResult r = run(args);
    if (c.status >= 0) {
      EXPECT_EQ(r.exitStatus, c.status);
    } else {
      EXPECT_TRUE(r.exitStatus == 0 || r.exitStatus == 100 || r.exitStatus == 101) << r.out;
    }
    for (const std::string& s : c.present) EXPECT_NE(r.out.find(s), std::string::npos) << r.out;
    for (const std::string& s : c.absent) EXPECT_EQ(r.out.find(s), std::string::npos) << r.out;
    std::remove(map.c_str());
  }
}

// A reference channel that is not a whole decimal number within 32 bits is refused before the
// image is read: the text in the console line and in the status file, exit 1, no map. Read as
// strtol reads it ("abc" as 0, "2x" as 2, a mistyped "l" as 0), the map would be registered to a
// channel the user did not ask for, and only its ref_channel line would show it.
TEST_F(CalibrateCli, MalformedChannelIsRefused) {
  for (const appsupport::BadNumber& b : appsupport::kBadNumbers) {
    SCOPED_TRACE(std::string("-channel '") + b.text + "'");
    std::remove(status.c_str());
    // A good value given after it does not hide it.
    const RunResult r =
        run({image, map, "-statusFile", status, "-channel", b.text, "-channel", "1"});
    const std::string line = appsupport::badNumberLine("channel", b);
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(r.out, line + "\n");
    EXPECT_EQ(testsupport::readFileBytes(status), "0.00\nCalibration failed: " + line);
    EXPECT_FALSE(exists(map));
  }
}

// An image of one wavelength holds nothing to calibrate: a map without entries would leave every
// image the alignment is given as it was, so the run is refused.
TEST_F(CalibrateCli, SingleChannelRefused) {
  const std::string one = dir.path() + "/one.zq";
  ASSERT_TRUE(sample::writeCalibImage(one, smallSetup({525})));
  const RunResult r = run({one, map, "-statusFile", status});
  const std::string line =
      "Nothing to calibrate: the image holds one wavelength, the reference channel 525; a "
      "calibration needs at least one other channel";
  EXPECT_EQ(r.exitStatus, 1) << r.out;
  EXPECT_NE(r.out.find(line + "\n"), std::string::npos) << r.out;
  EXPECT_FALSE(exists(map));
  EXPECT_EQ(testsupport::readFileBytes(status), "0.00\nCalibration failed: " + line);
}

// A status file that is a FIFO nobody reads never holds the run: its updates are dropped, the map
// is written and the FIFO stays a FIFO.
TEST_F(CalibrateCli, StatusFifoNobodyReadsDoesNotHold) {
  const std::string fifo = dir.path() + "/status.fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  testsupport::RunLimits limits;
  limits.timeoutSeconds = 30;
  const RunResult r =
      testsupport::runProgramLimited({kProgram, image, map, "-statusFile", fifo}, limits);
  EXPECT_FALSE(r.timedOut);
  // A completed calibration (this small grid may skip the grid filter: 100 or 101).
  EXPECT_TRUE(r.exitStatus == 0 || r.exitStatus == 100 || r.exitStatus == 101) << r.out;
  EXPECT_NE(testsupport::readFileBytes(map).find("points="), std::string::npos);
  struct stat st;
  ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// Unusable input ends with one line, recorded in the status file, and status 1, and no map is
// written (a blank or constant channel must not reach the landmark search as an empty plane,
// which aborts).
TEST_F(CalibrateCli, UnusableInputRefused) {
  struct Case {
    const char* name;
    CalibImageSetup setup;
    std::vector<std::string> opts;
    std::string line;
  };
  CalibImageSetup blankChannel = smallSetup({525, 600, 680});
  blankChannel.channels[2].blank = true;
  CalibImageSetup blankReference = smallSetup({525, 600});
  blankReference.channels[0].blank = true;
  CalibImageSetup notSquare = smallSetup({525, 600});
  notSquare.numCols = 96;
  notSquare.numRows = 64;
  CalibImageSetup zeroPixel = smallSetup({525, 600});
  zeroPixel.pixelSize = 0;
  CalibImageSetup nanPixel = smallSetup({525, 600});
  nanPixel.pixelSize = NAN;
  const std::vector<Case> cases = {
      {"blank channel",
       blankChannel,
       {"-channel", "1"},
       "Channel 680: every plane holds one value (a blank channel, index 2): no landmarks to pair "
       "with the reference channel 600\n"},
      {"blank reference",
       blankReference,
       {},
       "Reference channel 525: every plane holds one value (a blank channel, index 0): no "
       "landmarks to calibrate against\n"},
      {"every channel of the reference's wavelength",
       smallSetup({525, 525}),
       {},
       "Nothing to calibrate: every channel of the image has the reference channel's wavelength "
       "525\n"},
      {"not square", notSquare, {}, "Calibration File not Square (96, 64)\n"},
      {"pixel size 0", zeroPixel, {}, "Calibration File has an invalid pixel size (0)\n"},
      {"pixel size NaN", nanPixel, {}, "Calibration File has an invalid pixel size (nan)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.path() + "/bad.zq";
    ASSERT_TRUE(sample::writeCalibImage(path, c.setup));
    std::vector<std::string> args{path, map, "-statusFile", status};
    args.insert(args.end(), c.opts.begin(), c.opts.end());
    const RunResult r = run(args);
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(r.termSignal, 0);
    EXPECT_NE(r.out.find(c.line), std::string::npos) << r.out;
    EXPECT_FALSE(exists(map));
    // The status file ends with the reason, not with the last step the run reached.
    EXPECT_EQ(testsupport::readFileBytes(status),
              "0.00\nCalibration failed: " + c.line.substr(0, c.line.size() - 1));
  }
  const RunResult missing = run({dir.path() + "/none.zq", map});
  EXPECT_EQ(missing.exitStatus, 1);
  EXPECT_NE(missing.out.find("Could not open \"" + dir.path() +
                                     "/none.zq\" for reading: Unable to open image file\n\n"),
            std::string::npos);
}

// The calibration image must never be overwritten by the map or the status file, whatever name
// leads to it.
TEST_F(CalibrateCli, InputNeverOverwritten) {
  const std::string before = testsupport::readFileBytes(image);
  const std::string link = dir.path() + "/link.txt";
  ASSERT_EQ(symlink(image.c_str(), link.c_str()), 0);
  struct Case {
    std::vector<std::string> args;
    std::string line;
  };
  const std::vector<Case> cases = {
      {{image, image}, "Map file is the input file (\"" + image + "\")\n"},
      {{image, link}, "Map file is the input file (\"" + link + "\")\n"},
      {{image, map, "-statusFile", image}, "Status file is the input file (\"" + image + "\")\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const RunResult r = run(c.args);
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(r.out, c.line);
    EXPECT_EQ(testsupport::readFileBytes(image), before);
  }
}

TEST_F(CalibrateCli, UnwritableMapFails) {
  const std::string bad = dir.path() + "/missing-dir/map.txt";
  const RunResult r = run({image, bad});
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_NE(r.out.find("Could not write map file \"" + bad + "\""), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Calibration Completed"), std::string::npos);
  EXPECT_FALSE(exists(bad));
}

// The default name drops the input's last two characters, but never from its directory part.
TEST_F(CalibrateCli, DefaultNameStaysInInputDirectory) {
  const std::string sub = dir.path() + "/d";
  ASSERT_EQ(mkdir(sub.c_str(), 0700), 0);
  struct Case {
    std::string input;
    std::string mapName;
  };
  const std::vector<Case> cases = {
      {sub + "/a", sub + "/a_525_ref_dewarp.txt"},
      {sub + "/cal.zq", sub + "/cal._525_ref_dewarp.txt"},
      {sub + "/ab", sub + "/_525_ref_dewarp.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    ASSERT_EQ(rename(image.c_str(), c.input.c_str()), 0);
    const RunResult r = run({c.input, "xy"});
    EXPECT_NE(r.exitStatus, 1) << r.out;
    EXPECT_TRUE(exists(c.mapName));
    std::remove(c.mapName.c_str());
    ASSERT_EQ(rename(c.input.c_str(), image.c_str()), 0);
  }
}

// A signal in the middle of a run: the status file records the failure, an earlier map of the
// name this run writes stays as it was (also under the default name), nothing is left behind and
// the status is 1. Every signal that ends a program, sent once the first channel is under way.
TEST_F(CalibrateCli, TerminatedRunKeepsEarlierMap) {
  CalibImageSetup setup = smallSetup({525, 600, 680});
  // Large enough that the run is still going when the signal comes.
  setup.slide.size = 512;
  setup.slide.spacing = 20;
  const std::string big = dir.path() + "/cal.zq";
  ASSERT_TRUE(sample::writeCalibImage(big, setup));
  struct Case {
    std::string mapArg;  // as given on the command line
    std::string earlier;  // the file the run writes, present from an earlier run
    int sig;
  };
  const std::string defaultMap = dir.path() + "/cal._525_ref_dewarp.txt";
  const std::vector<Case> cases = {
      {map, map, SIGTERM},         {"m", defaultMap, SIGTERM}, {map, map, SIGHUP},
      {map, map, SIGINT},          {map, map, SIGQUIT},        {map, map, SIGPIPE},
      {map, map, SIGUSR1},         {map, map, SIGUSR2},        {"m", defaultMap, SIGALRM},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mapArg + " " + strsignal(c.sig));
    const std::string fifo = dir.path() + "/status.fifo";
    testsupport::writeFileBytes(c.earlier, "old map\n");
    std::string seen;
    {
      testsupport::FifoCapture capture(fifo);
      const int pid = testsupport::startProgram({kProgram, big, c.mapArg, "-statusFile", fifo},
                                                dir.path() + "/../cal_term_out.txt", "", dir.path());
      // Any update of the first channel: by then the map name is settled, and the channel's
      // landmarks are still to be located.
      seen = capture.waitFor("Channel : ");
      ASSERT_NE(seen.find("Channel : "), std::string::npos) << seen;
      ASSERT_EQ(kill(pid, c.sig), 0);
      const RunResult r = testsupport::waitProgram(pid);
      EXPECT_EQ(r.exitStatus, 1);
      EXPECT_EQ(r.termSignal, 0);
      seen = capture.finish();
    }
    std::remove(fifo.c_str());
    std::remove((dir.path() + "/../cal_term_out.txt").c_str());
    EXPECT_EQ(seen.find("Calibration Completed"), std::string::npos) << seen;
    const std::string last = "0.00\nCalibration failed: terminated by signal " + std::to_string(c.sig);
    EXPECT_EQ(seen.substr(seen.size() - std::min(seen.size(), last.size())), last);
    EXPECT_EQ(testsupport::readFileBytes(c.earlier), "old map\n");
    std::remove(c.earlier.c_str());
    // Only the image is left: no map, no temporary file.
    EXPECT_EQ(testsupport::snapshotDir(dir.path()).size(), 1u);
  }
}

// A file size limit with SIGXFSZ at its default, as a shell's ulimit -f gives it: the signal
// comes in the map's write, which goes; the earlier map stays as it was.
TEST_F(CalibrateCli, FileSizeSignalKeepsEarlierMap) {
  testsupport::writeFileBytes(map, "old map\n");
  testsupport::RunLimits limits;
  limits.fileSizeBytes = 1024;
  limits.fileSizeSignal = true;
  const RunResult r =
      testsupport::runProgramLimited({kProgram, image, map, "-statusFile", status}, limits);
  EXPECT_EQ(r.exitStatus, 1) << r.out;
  EXPECT_EQ(r.termSignal, 0);
  EXPECT_EQ(testsupport::readFileBytes(map), "old map\n");
  EXPECT_EQ(testsupport::readFileBytes(status),
            "0.00\nCalibration failed: terminated by signal " + std::to_string(SIGXFSZ));
  EXPECT_EQ(testsupport::snapshotDir(dir.path()).size(), 3u);  // image, map, status
}

// A signal with an empty map argument right after the start, while the default name may not be
// known yet: status 1, nothing removed, and the failure recorded all the same.
TEST_F(CalibrateCli, TerminatedBeforeMapNameKnown) {
  CalibImageSetup setup = smallSetup({525, 600, 680});
  // Large enough that the run is still going when the signal comes.
  setup.slide.size = 512;
  setup.slide.spacing = 20;
  ASSERT_TRUE(sample::writeCalibImage(image, setup));
  const std::string before = testsupport::readFileBytes(image);
  const int pid = testsupport::startProgram({kProgram, image, "", "-statusFile", status},
                                            dir.path() + "/out.txt", "", dir.path());
  // The program prints its start message once its handler is installed.
  const std::string out = dir.path() + "/out.txt";
  for (int i = 0; i < 3000 && testsupport::readFileBytes(out).find("Calibration Started") ==
                                  std::string::npos;
       ++i)
    usleep(1000);
  ASSERT_NE(testsupport::readFileBytes(out).find("Calibration Started"), std::string::npos);
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  const RunResult r = testsupport::waitProgram(pid);
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(testsupport::readFileBytes(image), before);
  EXPECT_FALSE(exists(dir.path() + "/cal._525_ref_dewarp.txt"));
  EXPECT_EQ(testsupport::readFileBytes(status),
            "0.00\nCalibration failed: terminated by signal " + std::to_string(SIGTERM));
}

}  // namespace
