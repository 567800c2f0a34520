#pragma once
// Runs scripts/oracles/numerics_oracle.py (with /usr/bin/python3) for the numerics tests and
// moves matrices to and from it as text. One interpreter, started at the first request, serves
// every request of the test program: starting it and importing scipy cost far more than most
// of the cases it checks.
#include <string>
#include <vector>

#include "mathtypes.h"

namespace testsupport {

// True when /usr/bin/python3 can import numpy, scipy and skimage; otherwise the oracle tests skip.
bool numericsOracleAvailable();

void writeMatrixText(const std::string& path, const math::MatrixD& M);
math::MatrixD readMatrixText(const std::string& path);

// Runs one oracle command with the given arguments (no tabs or newlines in them); true when it
// succeeded.
bool runNumericsOracle(const std::vector<std::string>& args);

// True when the oracle's interpreter can import every module named.
bool oracleCanImport(const std::vector<std::string>& modules);

}  // namespace testsupport

#define SKIP_WITHOUT_NUMERICS_ORACLE()                                                   \
  do {                                                                                   \
    if (!testsupport::numericsOracleAvailable())                                         \
      GTEST_SKIP() << "/usr/bin/python3 with numpy, scipy and skimage is not available"; \
  } while (0)
