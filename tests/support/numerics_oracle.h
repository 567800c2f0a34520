#pragma once
// Runs scripts/oracles/numerics_oracle.py (with /usr/bin/python3) for the numerics tests and
// moves matrices to and from it as text.
#include <string>
#include <vector>

#include "mathtypes.h"

namespace testsupport {

// True when /usr/bin/python3 can import numpy, scipy and skimage; otherwise the oracle tests skip.
bool numericsOracleAvailable();

void writeMatrixText(const std::string& path, const math::MatrixD& M);
math::MatrixD readMatrixText(const std::string& path);

// Runs the oracle command with the given arguments; true when it exited with status 0.
bool runNumericsOracle(const std::vector<std::string>& args);

}  // namespace testsupport

#define SKIP_WITHOUT_NUMERICS_ORACLE()                                                   \
  do {                                                                                   \
    if (!testsupport::numericsOracleAvailable())                                         \
      GTEST_SKIP() << "/usr/bin/python3 with numpy, scipy and skimage is not available"; \
  } while (0)
