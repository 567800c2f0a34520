// The one percentage and the one progress object of the three drivers.
#include "run_progress.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "temp_file.h"

namespace {

using testsupport::readFileBytes;
using testsupport::TempFile;

struct PercentCase {
  int64_t done, total;
  PercentForm form;
  double percent;
};
const PercentCase kPercent[] = {
    // The alignment: 30 planes of 2 channels, 85 / 60 percent a plane.
    {0, 60, PercentForm::Fraction, 10.0},
    {1, 60, PercentForm::Fraction, 10.0 + 85.0 / 60.0},
    {60, 60, PercentForm::Fraction, 95.0},
    // The diagnosis of three channels: steps 0 and 1 of 2.
    {1, 2, PercentForm::Fraction, 52.5},
    // Nothing to count: the start of the range, never 0 / 0.
    {0, 0, PercentForm::Fraction, 10.0},
    {1, 0, PercentForm::Fraction, 10.0},
    // The calibration of three channels (8 steps): whole percents, truncated.
    {1, 8, PercentForm::Whole, 20.0},
    {2, 8, PercentForm::Whole, 31.0},
    {7, 8, PercentForm::Whole, 84.0},
    {0, 0, PercentForm::Whole, 10.0},
    // Products beyond 32 bits.
    {3000000000LL, 6000000000LL, PercentForm::Fraction, 52.5},
    {3000000000LL, 6000000000LL, PercentForm::Whole, 52.0},
};

TEST(RunProgress, PercentOfSteps) {
  for (const auto& c : kPercent) {
    SCOPED_TRACE(::testing::Message() << c.done << " of " << c.total);
    EXPECT_DOUBLE_EQ(progressPercent(c.done, c.total, c.form), c.percent);
  }
}

// Without an interval every new state reaches the file at once, in the driver's form; the steps
// counted by count() are the ones showDone shows.
TEST(RunProgress, EveryNewStateWrittenWithoutInterval) {
  TempFile f(".status");
  RunProgress whole(f.c_str(), PercentForm::Whole);
  whole.show("Channel : 525 Processing Channels", 0, 8);
  EXPECT_EQ(readFileBytes(f.path()), "10.00\nChannel : 525 Processing Channels");
  whole.show("Channel : 525 Locate Reference Peaks", 1, 8);
  EXPECT_EQ(readFileBytes(f.path()), "20.00\nChannel : 525 Locate Reference Peaks");

  RunProgress counted(f.c_str());
  counted.count();
  counted.count();
  counted.showDone("Wavelength: 2 Z: 3 of 30", 60);
  EXPECT_EQ(counted.done, 2);
  EXPECT_EQ(readFileBytes(f.path()), "12.83\nWavelength: 2 Z: 3 of 30");

  RunProgress none(nullptr);
  none.show("nowhere", 1, 2);  // no status file: nothing written anywhere
  EXPECT_EQ(readFileBytes(f.path()), "12.83\nWavelength: 2 Z: 3 of 30");
}

}  // namespace
