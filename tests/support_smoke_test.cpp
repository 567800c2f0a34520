#include <gtest/gtest.h>

#include "temp_file.h"

// The shared test support must hand out distinct paths and clean up after itself.
TEST(TestSupport, TempFileRoundTripAndCleanup) {
  std::string p;
  {
    testsupport::TempFile a(".bin"), b(".bin");
    EXPECT_NE(a.path(), b.path());
    testsupport::writeFileBytes(a.path(), std::string("\0ab", 3));
    EXPECT_EQ(testsupport::readFileBytes(a.path()), std::string("\0ab", 3));
    p = a.path();
  }
  EXPECT_EQ(testsupport::readFileBytes(p), "");
}
