#include <gtest/gtest.h>

#include <clocale>
#include <string>

#include "status_file.h"
#include "temp_file.h"

using testsupport::readFileBytes;
using testsupport::TempDir;
using testsupport::TempFile;

struct StatusCase {
  double percent;
  const char* message;
  const char* bytes;
};

constexpr StatusCase kStatus[] = {
    {0.0, "Calibration Started", "0.00\nCalibration Started"},
    {99.999, "Alignment Started", "100.00\nAlignment Started"},
    {100.0, "Alignment Completed", "100.00\nAlignment Completed"},
    {10.0 + 85.0 / 60.0, "Wavelength: 2 Z: 2 of 30", "11.42\nWavelength: 2 Z: 2 of 30"},
    {1.005, "", "1.00\n"},  // 1.005 is stored just below, so it rounds down
    {-3.5, "x", "-3.50\nx"},
    {50.0, "two\nlines", "50.00\ntwo\nlines"},
};

// The file holds exactly the percentage line and the message, with no final line feed, and each
// call replaces what the previous one wrote (a longer old text must not leave a tail behind).
TEST(StatusFile, BytesForPercentagesAndMessages) {
  TempFile f(".status");
  updateStatus(f.c_str(), "a much longer message than any of the cases that follow it here", 42);
  for (const auto& c : kStatus) {
    SCOPED_TRACE(::testing::Message() << "percent=" << c.percent << " message=" << c.message);
    updateStatus(f.c_str(), c.message, c.percent);
    EXPECT_EQ(readFileBytes(f.path()), c.bytes);
  }
}

TEST(StatusFile, LongMessageIsWrittenWhole) {
  TempFile f(".status");
  const std::string msg(5000, 'm');
  updateStatus(f.c_str(), msg.c_str(), 12.345);
  EXPECT_EQ(readFileBytes(f.path()), "12.35\n" + msg);
}

TEST(StatusFile, NullPathAndMissingDirectoryAreQuiet) {
  TempDir d;
  updateStatus(nullptr, "Calibration Started", 0.0);
  const std::string p = d.path() + "/no/such/dir/status.txt";
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  updateStatus(p.c_str(), "Calibration Started", 0.0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(readFileBytes(p), "");
}

// A host program that set a locale with a decimal comma must still get "12.50".
TEST(StatusFile, DecimalPointWhateverTheProcessLocale) {
  const char* de = std::setlocale(LC_ALL, "de_DE.UTF-8");
  if (de == nullptr) de = std::setlocale(LC_ALL, "fr_FR.UTF-8");
  if (de == nullptr) GTEST_SKIP() << "no locale with a decimal comma installed";
  TempFile f(".status");
  updateStatus(f.c_str(), "m", 12.5);
  std::setlocale(LC_ALL, "C");
  EXPECT_EQ(readFileBytes(f.path()), "12.50\nm");
}
