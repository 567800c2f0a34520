#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "option_values.h"
#include "program_run.h"
#include "temp_file.h"

using testsupport::builtProgram;
using testsupport::readFileBytes;
using testsupport::runProgram;
using testsupport::RunResult;
using testsupport::TempDir;
using testsupport::writeFileBytes;

namespace {

std::string usage(const std::string& program) {
  return "Usage: " + program +
         " inputZqFile inputCalibrationFile [outZqFile]\n"
         "\t[ -statusFile pathStatusFile ]\n"
         "\t[ -startRow row ]\n"
         "\t[ -startCol col ]\n"
         "\t[ -diag ]\n"
         "\t[ -verbose ]\n";
}

RunResult align(std::vector<std::string> args) {
  args.insert(args.begin(), builtProgram("corvane-align"));
  return runProgram(args);
}

bool exists(const std::string& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0;
}

}  // namespace

struct CliErrorCase {
  std::vector<std::string> args;
  const char* error;  // the text after "Error: "
};

// Every argument error prints its line and the usage on standard output, writes nothing, exit 1.
const CliErrorCase kCliErrors[] = {
    {{}, "Invalid number of arguments"},
    {{"in.zq"}, "Invalid number of arguments"},
    {{"in.zq", "map.txt", "o", "-v", "-v", "-v", "-v", "-v", "-v", "-v", "-v", "-v", "-v"},
     "Invalid number of arguments"},
    {{"in.zq", "map.txt", "-statusfile", "s"}, "Invalid Argument statusfile"},
    {{"in.zq", "map.txt", "-startRow"}, "startRow Missing Argument"},
    {{"in.zq", "map.txt", "out.zq", "-startCol"}, "startCol Missing Argument"},
    {{"in.zq", "map.txt", "-v", "-statusFile"}, "statusFile Missing Argument"},
    {{"in.zq", "map.txt", "-"}, "Invalid Argument "},
    {{"in.zq", "map.txt", "-xyz"}, "Invalid Argument xyz"},
    {{"in.zq", "map.txt", "-Verbose"}, "Invalid Argument Verbose"},
    {{"in.zq", "map.txt", "out.zq", "stray"}, "Invalid Argument stray"},
    {{"in.zq", "map.txt", "-d", "stray"}, "Invalid Argument stray"},
};

TEST(AlignCli, ArgumentErrors) {
  const std::string program = builtProgram("corvane-align");
  for (const auto& c : kCliErrors) {
    std::string joined;
    for (const auto& a : c.args) joined += " " + a;
    SCOPED_TRACE(joined);
    const RunResult r = align(c.args);
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(r.out, std::string("Error: ") + c.error + "\n" + usage(program));
    EXPECT_EQ(r.err, "");
  }
}

// The map is read before the input is opened, so these runs show how the options were taken
// without any image: the third word is an output name unless it begins with '-', option values
// are taken whatever they begin with, and the status file receives the start of the run.
TEST(AlignCli, OptionsAreParsedBeforeTheRun) {
  TempDir d;
  const std::string status = d.path() + "/status.txt";
  const std::string map = d.path() + "/missing_map.txt";
  const RunResult r = align({d.path() + "/in.zq", map, "-statusFile", status, "-startRow", "-5",
                             "-startCol", "12", "-vd", "-dump"});
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "Alignment Started\n"
            "Version 4C\n"
            "align4c: process 2: apply alignment procedure\n"
            "align4c: reading map file for image dewarping process: " +
                map +
                "\n"
                "Using Alignment Parameters File: " +
                map +
                "\n"
                "align4c: could not read alignment parameters file: " +
                map + ": No such file or directory\n");
  EXPECT_EQ(readFileBytes(status),
            "0.00\nAlignment failed: align4c: could not read alignment parameters file: " + map +
                ": No such file or directory");
}

// An offset that is not a whole decimal number within 32 bits is refused before the input or the
// map is read: the text in the console line and in the status file, exit 1, no output. Read as
// strtol reads it, each would align another part of the field without a word.
TEST(AlignCli, MalformedOffsetsAreRefused) {
  TempDir d;
  const std::string in = d.path() + "/in.zq", map = d.path() + "/map.txt";
  const std::string out = d.path() + "/out.zq", status = d.path() + "/status.txt";
  writeFileBytes(in, "not read");
  writeFileBytes(map, "ref_channel=528\nmapSize=64\nmapPixelSize=65\n");
  for (const char* option : {"-startRow", "-startCol"}) {
    for (const appsupport::BadNumber& b : appsupport::kBadNumbers) {
      SCOPED_TRACE(std::string(option) + " '" + b.text + "'");
      unlink(status.c_str());
      // A good value of the other offset does not hide it, given before or after.
      const RunResult r =
          align({in, map, out, "-statusFile", status, option, b.text,
                 std::string(option) == "-startRow" ? "-startCol" : "-startRow", "3"});
      const std::string line = appsupport::badNumberLine(option + 1, b);
      EXPECT_EQ(r.exitStatus, 1);
      EXPECT_EQ(r.out, line + "\n");
      EXPECT_EQ(readFileBytes(status), "0.00\nAlignment failed: " + line);
      EXPECT_FALSE(exists(out));
    }
  }
}

// A map that cannot be read or holds no entries ends the run before any output exists, and the
// status file says why as the console does: the file, the line at fault and how to mend it, so
// that a host program showing the status file can tell its user what to mend.
TEST(AlignCli, UnusableMapIsRefusedBeforeOutput) {
  TempDir d;
  const std::string in = d.path() + "/in.zq", out = d.path() + "/out.zq";
  const std::string status = d.path() + "/status.txt";
  writeFileBytes(in, "not read");
  const std::string header = "ref_channel=528\nmapSize=64\nmapPixelSize=65\n";
  const std::string block = "map=0\nchannel=612\npoints=3\n0 1 1 1 1\n1 9 1 9 1\n2 1 9 1 9\n";
  struct MapCase {
    const char* name;
    std::string bytes;   // "-": no file
    std::string reason;  // after "align4c: could not read alignment parameters file: <map>: "
  };
  const MapCase cases[] = {
      {"no file", "-", "No such file or directory"},
      {"points before any map", "ref_channel=528\npoints=3\n",
       "line 2: points before any map entry: start the block with its \"map=\" line"},
      {"a comment among the pair lines",
       header + "map=0\nchannel=612\npoints=3\n0 1 1 1 1\n# checked by hand\n1 9 1 9 1\n",
       "line 8: point line needs five numbers (pair index and four coordinates)"},
      {"blocks numbered 0, 2", header + block + "map=2\nchannel=680\npoints=0\n",
       "line 10: map number 2 names no entry read so far: renumber the map blocks 0, 1, 2, ... in "
       "the order they stand"},
      // Each would be taken with 0 for the line and refused for a false cause.
      {"no ref_channel line", "mapSize=64\nmapPixelSize=65\n" + block,
       "no \"ref_channel=\" line (a commented-out line is not read): put back the line the "
       "calibration wrote, \"ref_channel=\" followed by the reference channel's wavelength"},
      {"mapSize commented out", "ref_channel=528\n#mapSize=64\nmapPixelSize=65\n" + block,
       "no \"mapSize=\" line (a commented-out line is not read): put back the line the "
       "calibration wrote, \"mapSize=\" followed by the calibrated field's width in pixels"},
      {"no mapPixelSize line", "ref_channel=528\nmapSize=64\n" + block,
       "no \"mapPixelSize=\" line (a commented-out line is not read): put back the line the "
       "calibration wrote, \"mapPixelSize=\" followed by the calibration's pixel size in "
       "nanometres"},
  };
  const std::string map = d.path() + "/map.txt";
  for (const MapCase& c : cases) {
    SCOPED_TRACE(c.name);
    unlink(map.c_str());
    unlink(status.c_str());
    if (c.bytes != "-") writeFileBytes(map, c.bytes);
    const RunResult r = align({in, map, out, "-statusFile", status});
    const std::string line =
        "align4c: could not read alignment parameters file: " + map + ": " + c.reason;
    EXPECT_EQ(r.exitStatus, 1) << r.out;
    // Once, as the run's last line.
    EXPECT_EQ(r.out.size() > line.size() ? r.out.substr(r.out.size() - line.size() - 1) : r.out,
              line + "\n")
        << r.out;
    EXPECT_EQ(r.out.find(c.reason), r.out.size() - c.reason.size() - 1) << r.out;
    EXPECT_EQ(readFileBytes(status), "0.00\nAlignment failed: " + line);
    EXPECT_FALSE(exists(out));
  }
  // A map read whole but without entries.
  writeFileBytes(map, header);
  const RunResult r = align({in, map, out, "-statusFile", status});
  const std::string line = "align4c: alignment parameters file holds no map entries: " + map;
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_NE(r.out.find(line + "\n"), std::string::npos) << r.out;
  EXPECT_EQ(readFileBytes(status), "0.00\nAlignment failed: " + line);
  EXPECT_FALSE(exists(out));
}

// The output must never replace the input or the map: refused before anything is written.
TEST(AlignCli, OutputNamingInputOrMapIsRefused) {
  TempDir d;
  const std::string in = d.path() + "/in.zq", map = d.path() + "/map.txt";
  const std::string mapBytes =
      "ref_channel=528\nmapSize=64\nmapPixelSize=65\nmap=0\nchannel=600\npoints=1\n"
      "    0 1 1 1 1\n";
  writeFileBytes(in, "precious input");
  writeFileBytes(map, mapBytes);
  const std::string link = d.path() + "/link.zq";
  ASSERT_EQ(symlink(in.c_str(), link.c_str()), 0);
  const std::string viaDot = d.path() + "/./map.txt";
  struct OutCase {
    std::string out;
    const char* what;
  };
  const OutCase cases[] = {{in, "input file"},
                           {link, "input file"},
                           {map, "alignment parameters file"},
                           {viaDot, "alignment parameters file"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.out);
    const RunResult r = align({in, map, c.out});
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_NE(r.out.find(std::string("align4c: output file would replace the ") + c.what + ": " +
                         c.out + "\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(readFileBytes(in), "precious input");
    EXPECT_EQ(readFileBytes(map), mapBytes);
  }
}

// A map that is a FIFO nobody writes would hold the program in its open: refused at once.
TEST(AlignCli, MapFifoIsRefusedNotWaitedOn) {
  TempDir d;
  const std::string fifo = d.path() + "/map.fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  testsupport::RunLimits limits;
  limits.timeoutSeconds = 30;
  const RunResult r = testsupport::runProgramLimited(
      {builtProgram("corvane-align"), d.path() + "/in.zq", fifo}, limits);
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_NE(r.out.find("Map file is not a regular file (\"" + fifo + "\")"), std::string::npos)
      << r.out;
}
