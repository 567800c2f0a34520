#pragma once
// MATLAB level-5 MAT-files: compressed double/int matrices and vectors.
#include <map>
#include <ostream>
#include <string>

#include "mathtypes.h"

namespace math {

class MatlabFile {
 public:
  std::map<std::string, MatrixD> matrixD;  // 2-D double arrays (neither dimension 1)
  std::map<std::string, MatrixI> matrixI;  // 2-D arrays stored in another numeric type
  std::map<std::string, VectorD> vectorD;  // 1 x n and n x 1 double arrays
  std::map<std::string, VectorI> vectorI;  // the same in another numeric type
  std::map<std::string, double> dvals;     // 1 x 1 arrays
  std::map<std::string, int> ivals;        // never filled by the reader
};

// Writes <name>.mat holding the single variable <name>. Vectors are stored as one row.
// false after a message when the file cannot be opened, written, compressed or closed.
bool matwrite(const char* name, const MatrixD& M);
bool matwrite(const char* name, const MatrixI& M);
bool matwrite(const char* name, const VectorD& v);
bool matwrite(const char* name, const VectorI& v);
// Writes matrixD, matrixI, vectorD and vectorI (in that order, keys in order) to fileName.
bool matwrite(const char* fileName, const MatlabFile& file);

// Adds the variables of fileName to file (an entry of the same name is replaced). false after a
// message when the file cannot be opened or its header is unusable; damaged elements are skipped.
bool matread(const char* fileName, MatlabFile& file);

// Lists fileName's elements byte by byte on standard output.
bool matdump(const char* fileName);

// Lists the container's entries by map ("= matrixD =" ...), in key order. In namespace math so
// that argument-dependent lookup finds it from any namespace.
std::ostream& operator<<(std::ostream& os, const MatlabFile& file);

}  // namespace math
