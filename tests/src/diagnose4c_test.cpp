// The diagnosis driver on an image file and a calibration map.
#include <gtest/gtest.h>

#include <string>

#include "calib_image.h"
#include "common.h"
#include "diagnose4c.h"
#include "map_file.h"
#include "run_progress.h"
#include "temp_file.h"

namespace {

class Diagnose4c : public ::testing::Test {
 protected:
  void SetUp() override {
    sample::CalibImageSetup setup = sample::smallCalibSetup();
    setup.channels = {{525}, {600, 1.0, 0.5, -0.5}, {680, 1.0, -0.4, 0.3}};
    ASSERT_TRUE(sample::writeCalibImage(image, setup));
  }
  std::string mapWithReference(int ref) {
    DataMap m;
    m.ref_channel = ref;
    m.mapSize = 96;
    m.mapPixelSize = 65;
    const std::string path = dir.path() + "/map.txt";
    EXPECT_EQ(savemap(path.c_str(), m), 1);
    return path;
  }
  RunOutcome run(const std::string& map, std::string& out) {
    testing::internal::CaptureStdout();
    const RunOutcome r = diagnose4c(image.c_str(), map.c_str(), status.c_str());
    out = testing::internal::GetCapturedStdout();
    return r;
  }
  static int count(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }
  testsupport::TempDir dir;
  const std::string image = dir.path() + "/aligned.zq";
  const std::string status = dir.path() + "/status.txt";
};

TEST_F(Diagnose4c, ComparesEveryOtherChannelWithTheReference) {
  std::string out;
  EXPECT_EQ(run(mapWithReference(600), out).status, 0);
  EXPECT_EQ(count(out, "match_4C: matching reference and warped image landmarks"), 2);
  // Both planes of every comparison are announced as reference images.
  EXPECT_EQ(count(out, "locate4c: locating landmark centroids in reference image"), 4);
  EXPECT_EQ(testsupport::readFileBytes(status), "52.50\nLoading image1 of 2");
}

// A reference that names no channel of the image falls back to index 0 and compares every
// channel; a zero reference does not match the empty wavelength records past the image's own
// (whose planes cannot be read).
TEST_F(Diagnose4c, UnmatchedReferenceUsesFirstChannel) {
  for (const int ref : {700, 0}) {
    SCOPED_TRACE(ref);
    std::string out;
    EXPECT_EQ(run(mapWithReference(ref), out).status, 0);
    EXPECT_EQ(count(out, "match_4C:"), 3);
    EXPECT_EQ(testsupport::readFileBytes(status), "95.00\nLoading image2 of 2");
  }
}

TEST_F(Diagnose4c, UnreadableMapReported) {
  std::string out;
  const std::string missing = dir.path() + "/none.txt";
  const RunOutcome r = run(missing, out);
  EXPECT_EQ(r.status, kRunFailed);
  EXPECT_EQ(r.reason,
            "diagnose4c: could not read map file \"" + missing + "\": No such file or directory");
  EXPECT_EQ(out.find("match_4C"), std::string::npos);
  EXPECT_EQ(testsupport::readFileBytes(status), "5.00\nDiagnose Started");
}

TEST_F(Diagnose4c, PercentOfSteps) {
  EXPECT_DOUBLE_EQ(progressPercent(0, 2), 10.0);
  EXPECT_DOUBLE_EQ(progressPercent(1, 2), 52.5);
  EXPECT_DOUBLE_EQ(progressPercent(0, 0), 10.0);  // no step counted: not 0 / 0
}

// One channel whose wavelength is not the map's reference: it is compared with itself as the
// only step of none, and the status file gets a number, not "-nan".
TEST_F(Diagnose4c, SingleChannelStatusIsANumber) {
  sample::CalibImageSetup setup = sample::smallCalibSetup();
  setup.channels = {{525}};
  ASSERT_TRUE(sample::writeCalibImage(image, setup));
  std::string out;
  EXPECT_EQ(run(mapWithReference(600), out).status, 0);
  EXPECT_EQ(count(out, "match_4C:"), 1);
  EXPECT_EQ(testsupport::readFileBytes(status), "10.00\nLoading image0 of 0");
}

// An image that cannot be opened, or whose planes are not square (localisation would stop on the
// matrix library's assertion), fails the run before any localisation, saying why.
TEST_F(Diagnose4c, UnusableImageFails) {
  const std::string missing = dir.path() + "/none.zq";
  std::string out;
  RunOutcome r = diagnose4c(missing.c_str(), "m", nullptr);
  EXPECT_EQ(r.status, kRunFailed);
  EXPECT_EQ(r.reason,
            "Could not open \"" + missing + "\" for reading: Unable to open image file\n");

  sample::CalibImageSetup setup = sample::smallCalibSetup();
  setup.channels = {{525}, {600}};
  setup.numCols = 96;
  setup.numRows = 80;
  ASSERT_TRUE(sample::writeCalibImage(image, setup));
  r = run(mapWithReference(600), out);
  EXPECT_EQ(r.status, kRunFailed);
  EXPECT_EQ(r.reason, "Image File not Square (96, 80)");
  EXPECT_EQ(out.find("locate4c"), std::string::npos) << out;
}

}  // namespace
