// The calibration driver's naming and progress rules.
#include <gtest/gtest.h>
#include <unistd.h>

#include "create4c.h"
#include "messages.h"
#include "path_identity.h"
#include "run_progress.h"
#include "temp_file.h"

// Two characters are cut from the end of the name but never past the last slash, then the
// wavelength suffix is added: "cal.zq" keeps "cal.", "/data/a" keeps "/data/a", "/data/ab" keeps
// "/data/".
TEST(Create4cNames, DefaultMapName) {
  struct Case {
    const char* input;
    int wl;
    const char* name;
  };
  const Case cases[] = {
      {"/data/cal.zq", 600, "/data/cal._600_ref_dewarp.txt"},
      {"cal.zq", 525, "cal._525_ref_dewarp.txt"},
      {"x", 525, "x_525_ref_dewarp.txt"},  // shorter than 2: kept whole
      {"", 525, "_525_ref_dewarp.txt"},
      {"/data/a", 600, "/data/a_600_ref_dewarp.txt"},  // the cut stays out of the directory
      {"/data/", 600, "/data/_600_ref_dewarp.txt"},
      {"/data/ab", -3, "/data/_-3_ref_dewarp.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(defaultMapName(c.input, c.wl), c.name);
  }
  // Negative values keep their sign.
  EXPECT_EQ(corvane::to_string<int>(-42), "-42");
}

// Eight updates of a three-channel image (total 8): step * 85 / total + 10, truncated.
TEST(Create4cProgress, Percentages) {
  // Step 3: 3 * 85 / 8 = 31.875, plus 10 is 41.875, truncated to 41.
  const double want[] = {10, 20, 31, 41, 52, 63, 73, 84};
  for (unsigned long step = 0; step < 8; ++step)
    EXPECT_EQ(progressPercent(static_cast<int64_t>(step), 8, PercentForm::Whole), want[step]);
  EXPECT_EQ(progressPercent(0, 0, PercentForm::Whole), 10);  // no division by zero
}

// Identity follows the file, not its path or contents: a symlink and a ./ path match, an equal
// copy does not, and a missing path compares false.
TEST(Create4cNames, SameFile) {
  testsupport::TempDir dir;
  const std::string a = dir.path() + "/a", b = dir.path() + "/b", l = dir.path() + "/l";
  testsupport::writeFileBytes(a, "x");
  testsupport::writeFileBytes(b, "x");
  ASSERT_EQ(symlink(a.c_str(), l.c_str()), 0);
  EXPECT_TRUE(sameFile(a.c_str(), a.c_str()));
  EXPECT_TRUE(sameFile(a.c_str(), l.c_str()));
  EXPECT_TRUE(sameFile(a.c_str(), (dir.path() + "/./a").c_str()));
  EXPECT_FALSE(sameFile(a.c_str(), b.c_str()));
  EXPECT_FALSE(sameFile(a.c_str(), (dir.path() + "/missing").c_str()));
}
