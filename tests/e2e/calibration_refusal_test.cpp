// corvane-calibrate on slides it cannot calibrate, as instruments make them (Poisson noise, beads
// out of focus in the outer Z planes): it ends with status 1 and the reason in terms a user can act
// on, on standard output and as the status file's failure line, and writes no map: a dark channel
// must not end on a message about landmark pairs, nor a one-wavelength image with a map of no
// entries and status 0.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>
#include <string>

#include "program_run.h"
#include "sample_gen.h"
#include "slide_defects.h"
#include "slide_variants.h"
#include "temp_file.h"

namespace {

struct RefusalCase {
  const char* name;
  int waves;
  std::vector<int> dark;  // channels that show no beads
  const char* line;       // the reason, a regular expression
};

const RefusalCase kCases[] = {
    {"one wavelength", 1, {},
     "Nothing to calibrate: the image holds one wavelength, the reference channel 500; a "
     "calibration needs at least one other channel"},
    {"dark channel", 3, {2},
     "Channel 600: too little signal for the noise: its brightest spot stands [0-9.]+ noise "
     "deviations above the background, a landmark needs 10 \\([0-2] landmarks found\\)"},
    {"dark reference", 3, {0},
     "Reference channel 500: too little signal for the noise: its brightest spot stands [0-9.]+ "
     "noise deviations above the background, a landmark needs 10 \\([0-2] landmarks found\\)"},
};

}  // namespace

TEST(CalibrationRefusal, SaysWhyRecordsItAndWritesNoMap) {
  for (const RefusalCase& c : kCases) {
    SCOPED_TRACE(c.name);
    testsupport::TempDir dir;
    const std::string image = dir.path() + "/slide.zq", map = dir.path() + "/slide.map",
                      status = dir.path() + "/status.txt";
    sample::GridSlide g;
    g.size = 512;
    g.spacing = 30;
    g.angleDeg = 1.3;
    g.photons = 5000;
    sample::SlideDefects defects;
    defects.darkChannels = c.dark;
    ASSERT_EQ(sample::writeBeadStack(image, sample::sampleSetup(512, 3, c.waves, true, 9),
                                     sample::slideBeads(g), sample::defaultWarps(c.waves, 512),
                                     defects),
              0);
    const testsupport::RunResult r =
        testsupport::runProgram({testsupport::builtProgram("corvane-calibrate"), image, map,
                                 "-channel", "0", "-statusFile", status});
    EXPECT_EQ(r.exitStatus, 1) << r.out << r.err;
    const std::regex line(std::string(c.line));
    EXPECT_TRUE(std::regex_search(r.out, line)) << r.out;
    EXPECT_EQ(r.out.find("Calibration Completed"), std::string::npos);
    const std::regex recorded(std::string("0\\.00\n") + "Calibration failed: " + c.line);
    EXPECT_TRUE(std::regex_match(testsupport::readFileBytes(status), recorded))
        << testsupport::readFileBytes(status);
    struct stat st;
    EXPECT_NE(stat(map.c_str(), &st), 0);
  }
}

namespace {

// A slide whose channel 550 cannot be paired although its beads are bright: beads at random
// places (or a lattice of the given spacing), channel 550 displaced by (dx, dy) pixels.
struct DisagreeCase {
  const char* name;
  int size;
  int randomBeads;  // 0: a lattice
  double spacing, dx, dy;
  const char* limits;  // the search and the location's limits on this field, as the reason says
};

const DisagreeCase kDisagreeCases[] = {
    {"displaced beyond the search", 1024, 300, 40, 330, 0,
     "the channel is displaced beyond the 256 pixels searched either way along a row or column, "
     "or the beads stand closer than 9 pixels, the closest spacing that is located on a field "
     "of 1024 pixels"},
    {"displaced beyond the search of a smaller field", 512, 150, 30, 0, -150,
     "the channel is displaced beyond the 128 pixels searched either way along a row or column, "
     "or the beads stand closer than 7 pixels, the closest spacing that is located on a field of "
     "512 pixels"},
    {"beads closer than located", 1024, 0, 8, 0, 0,
     "the channel is displaced beyond the 256 pixels searched either way along a row or column, "
     "or the beads stand closer than 9 pixels, the closest spacing that is located on a field "
     "of 1024 pixels"},
};

}  // namespace

// Bright beads whose patterns do not agree are refused naming every cause the picture cannot
// tell apart, with the limits that hold on the slide's field, on standard output and in the
// status file.
TEST(CalibrationRefusal, BrightBeadsThatDoNotAgreeNameTheCauses) {
  for (const DisagreeCase& c : kDisagreeCases) {
    SCOPED_TRACE(c.name);
    testsupport::TempDir dir;
    const std::string image = dir.path() + "/slide.zq", map = dir.path() + "/slide.map",
                      status = dir.path() + "/status.txt";
    sample::GridSlide g;
    g.size = c.size;
    g.spacing = c.spacing;
    g.angleDeg = 1.3;
    g.offsetX = 0.3;
    g.offsetY = 0.6;
    const std::vector<sample::Bead> beads =
        c.randomBeads > 0 ? sample::randomBeads(c.size, c.randomBeads, 2.0 * c.spacing / 3, 10.0,
                                                g.photons, 7)
                          : sample::slideBeads(g);
    std::vector<sample::ChannelWarp> warps = sample::defaultWarps(2, c.size);
    sample::displaceChannel(warps, 1, c.dx, c.dy);
    sample::StackSetup setup = sample::sampleSetup(c.size, 1, 2, false, 7);
    setup.readNoise = 2;
    ASSERT_EQ(sample::writeBeadStack(image, setup, beads, warps), 0);
    const testsupport::RunResult r =
        testsupport::runProgram({testsupport::builtProgram("corvane-calibrate"), image, map,
                                 "-channel", "0", "-statusFile", status});
    EXPECT_EQ(r.exitStatus, 1) << r.out << r.err;
    const std::string reason = std::string(
                                   "the beads are bright, but their patterns do not agree: the "
                                   "two channels show other beads, ") +
                               c.limits;
    EXPECT_NE(r.out.find(reason), std::string::npos) << r.out;
    const std::string recorded = testsupport::readFileBytes(status);
    EXPECT_EQ(recorded.rfind("0.00\nCalibration failed: Channel 550: ", 0), 0u) << recorded;
    // The reason ends the failure line.
    const std::size_t end = recorded.find(reason);
    ASSERT_NE(end, std::string::npos) << recorded;
    EXPECT_EQ(recorded.find_first_not_of('\n', end + reason.size()), std::string::npos)
        << recorded;
    struct stat st;
    EXPECT_NE(stat(map.c_str(), &st), 0);
  }
}
