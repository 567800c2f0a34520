// Both programs on runs their driver fails: the reason reaches the console once, as the last line,
// and the status file once, as its failure line; no completion, exit status 1.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "align_fixture.h"
#include "calib_image.h"
#include "map_file.h"
#include "program_run.h"
#include "temp_file.h"

using testsupport::readFileBytes;
using testsupport::RunResult;

namespace {

struct ReportCase {
  const char* name;
  const char* program;
  const char* failed;     // the status file's failure prefix
  const char* completed;  // the completion message that must not appear
  // Writes the inputs into the directory and returns the arguments before -statusFile and the
  // reason the run must give.
  std::function<std::vector<std::string>(const std::string& dir, std::string& reason)> prepare;
};

// Fills in the small calibration setup with the given channels in place of its own; ASSERT_TRUE in
// a void helper only returns from this helper, so the calling case still sets its reason and goes
// on.
void writeCalibration(const std::string& path, std::vector<sample::CalibChannel> channels) {
  sample::CalibImageSetup setup = sample::smallCalibSetup();
  setup.channels = std::move(channels);
  ASSERT_TRUE(sample::writeCalibImage(path, setup));
}

// Writes in.zq from a square stack with channels 528 and 612 and map.txt from `map`; each pixel's
// value is r + 3c + 50w, e.g. row 2, column 1, w 1 gives 55, so values vary across every plane.
void writeStack(const std::string& dir, const DataMap& map) {
  ASSERT_TRUE(alignsupport::writeStack(dir + "/in.zq", alignsupport::squareStack(16, 2, {528, 612}),
                                       [](int, int w, int, int r, int c) {
                                         return static_cast<float>(r + 3 * c + 50 * w);
                                       }));
  // Any return other than 1 from savemap is treated as a failed write.
  ASSERT_EQ(savemap((dir + "/map.txt").c_str(), map), 1);
}

// The 32-bit int at `offset` of a file's header.
int32_t headerInt(const std::string& path, size_t offset) {
  // The whole file is read although only 4 bytes are used; the bytes land in host byte order.
  const std::string bytes = readFileBytes(path);
  int32_t v = 0;
  // A file too short for the field yields 0: offset 92 needs at least 96 bytes.
  if (bytes.size() >= offset + sizeof v) std::memcpy(&v, bytes.data() + offset, sizeof v);
  return v;
}

int occurrences(const std::string& text, const std::string& what) {
  int n = 0;
  // Searching again from at + 1 counts overlapping matches, so "aa" is found twice in "aaa".
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

const std::vector<ReportCase>& cases() {
  // Built once on first call; each prepare lambda runs anew in every loop pass, against that
  // pass's fresh directory.
  static const std::vector<ReportCase> all = {
      {"calibration: no such image", "corvane-calibrate", "Calibration failed: ",
       "Calibration Completed",
       [](const std::string& dir, std::string& reason) {
         // none.zq is never written, so opening it fails; this reason already ends in a line feed,
         // so the console must end in a blank line.
         reason = "Could not open \"" + dir + "/none.zq\" for reading: Unable to open image file\n";
         return std::vector<std::string>{dir + "/none.zq", dir + "/map.txt"};
       }},
      {"calibration: channel index not a number", "corvane-calibrate", "Calibration failed: ",
       "Calibration Completed",
       [](const std::string& dir, std::string& reason) {
         writeCalibration(dir + "/cal.zq", {{525}, {600}});
         // The channel value is checked as a number before any channel lookup, so "2x" never
         // reaches the index check of the next case.
         reason = "channel value is not a whole decimal number: 2x";
         return std::vector<std::string>{dir + "/cal.zq", dir + "/map.txt", "-channel", "2x"};
       }},
      // The library's cause, whole: the sizes that do not agree.
      {"calibration: extended header cut short", "corvane-calibrate", "Calibration failed: ",
       "Calibration Completed",
       [](const std::string& dir, std::string& reason) {
         const std::string image = dir + "/cal.zq";
         writeCalibration(image, {{525}, {600}});
         // The size is read before truncating, since the cut file no longer holds enough to name
         // it in the reason.
         const int32_t extHdrSize = headerInt(image, 92);
         // Keeps the 1024-byte header and only 100 bytes of the extended header; EXPECT rather
         // than ASSERT so the reason is still set.
         EXPECT_EQ(truncate(image.c_str(), 1024 + 100), 0);
         reason = "Could not open \"" + image +
                  "\" for reading: Unable to read extended header: the file holds 100 of the "
                  "extended header's " +
                  std::to_string(extHdrSize) + " bytes\n";
         return std::vector<std::string>{image, dir + "/map.txt"};
       }},
      {"calibration: channel index names no wavelength", "corvane-calibrate",
       "Calibration failed: ", "Calibration Completed",
       [](const std::string& dir, std::string& reason) {
         writeCalibration(dir + "/cal.zq", {{525}, {600}});
         // Two channels were written, so index 3 names neither of them.
         reason = "Invalid Channel Index (3)";
         return std::vector<std::string>{dir + "/cal.zq", dir + "/map.txt", "-channel", "3"};
       }},
      {"calibration: blank channel, after the progress of its first step", "corvane-calibrate",
       "Calibration failed: ", "Calibration Completed",
       [](const std::string& dir, std::string& reason) {
         writeCalibration(dir + "/cal.zq", {{525}, {600, 1.0, 0.0, 0.0, true}});
         reason =
             "Channel 600: every plane holds one value (a blank channel, index 1): no landmarks "
             "to pair with the reference channel 525";
         return std::vector<std::string>{dir + "/cal.zq", dir + "/map.txt"};
       }},
      {"alignment: map without entries", "corvane-align", "Alignment failed: ",
       "Alignment Completed",
       [](const std::string& dir, std::string& reason) {
         // A map with its reference channel and sizes set but no entries, so it loads as a map yet
         // leaves nothing to apply.
         DataMap empty;
         empty.ref_channel = 528;
         empty.mapSize = 16;
         empty.mapPixelSize = 65;
         writeStack(dir, empty);
         reason = "align4c: alignment parameters file holds no map entries: " + dir + "/map.txt";
         return std::vector<std::string>{dir + "/in.zq", dir + "/map.txt", dir + "/out.zq"};
       }},
      {"alignment: map without its mapSize line", "corvane-align", "Alignment failed: ",
       "Alignment Completed",
       [](const std::string& dir, std::string& reason) {
         writeStack(dir, alignsupport::gridFieldMap(16, 0.0));
         std::string map = readFileBytes(dir + "/map.txt");
         // Prefixing "# " turns the written mapSize= line into a comment that the map reader
         // skips.
         map.insert(map.find("mapSize="), "# ");
         testsupport::writeFileBytes(dir + "/map.txt", map);
         reason = "align4c: could not read alignment parameters file: " + dir +
                  "/map.txt: no \"mapSize=\" line (a commented-out line is not read): put back "
                  "the line the calibration wrote, \"mapSize=\" followed by the calibrated "
                  "field's width in pixels";
         return std::vector<std::string>{dir + "/in.zq", dir + "/map.txt", dir + "/out.zq"};
       }},
      {"alignment: offset beyond 32 bits", "corvane-align", "Alignment failed: ",
       "Alignment Completed",
       [](const std::string& dir, std::string& reason) {
         writeStack(dir, alignsupport::gridFieldMap(16, 0.0));
         // 2147483648 is one above the largest 32-bit int, 2147483647.
         reason =
             "startRow value is out of range: 2147483648 (a whole number from -2147483648 to "
             "2147483647)";
         return std::vector<std::string>{dir + "/in.zq", dir + "/map.txt", dir + "/out.zq",
                                         "-startRow", "2147483648"};
       }},
      {"alignment: output directory missing, after the checks", "corvane-align",
       "Alignment failed: ", "Alignment Completed",
       [](const std::string& dir, std::string& reason) {
         writeStack(dir, alignsupport::gridFieldMap(16, 0.0));
         // The missing subdirectory is never made, so the run gets past its input checks and fails
         // only when creating the output.
         reason = "align4c: could not create output file: " + dir +
                  "/missing/out.zq: No such file or directory";
         return std::vector<std::string>{dir + "/in.zq", dir + "/map.txt", dir + "/missing/out.zq"};
       }},
  };
  return all;
}

TEST(FailureReport, ReasonPrintedOnceLastAndRecordedOnce) {
  for (const ReportCase& c : cases()) {
    SCOPED_TRACE(c.name);
    testsupport::TempDir dir;
    std::string reason;
    // Arguments are the built program, then prepare's arguments, then -statusFile with its path,
    // matching the order ReportCase documents.
    std::vector<std::string> argv{testsupport::builtProgram(c.program)};
    for (const std::string& a : c.prepare(dir.path(), reason)) argv.push_back(a);
    const std::string status = dir.path() + "/status.txt";
    argv.push_back("-statusFile");
    argv.push_back(status);
    const RunResult r = testsupport::runProgram(argv);
    // Streaming out and err shows the whole run whenever a check fails.
    EXPECT_EQ(r.exitStatus, 1) << r.out << r.err;
    EXPECT_EQ(occurrences(r.out, reason), 1) << r.out;
    // The reason plus one line feed must end stdout; a reason ending in "\n" therefore needs a
    // trailing blank line.
    const std::string last = reason + "\n";
    // The size guard keeps substr in range; an output shorter than the expected tail is compared
    // whole and fails.
    EXPECT_EQ(r.out.size() >= last.size() ? r.out.substr(r.out.size() - last.size()) : r.out, last)
        << r.out;
    EXPECT_EQ(r.out.find(c.completed), std::string::npos) << r.out;
    std::string recorded = reason;
    while (!recorded.empty() && recorded.back() == '\n') recorded.pop_back();
    // Expected: "0.00", a line feed, the prefix, then the reason, e.g. "0.00\nCalibration failed:
    // Invalid Channel Index (3)".
    EXPECT_EQ(readFileBytes(status), "0.00\n" + std::string(c.failed) + recorded);
  }
}

}  // namespace
