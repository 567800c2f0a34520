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
