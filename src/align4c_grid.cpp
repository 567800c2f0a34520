// The alignment's grid helpers, its Z split, its progress and its default output name: the parts
// of the driver that do not touch the image file library.
#include <cassert>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "align4c.h"

namespace {
const char* pathStatusFile = nullptr;
}

namespace detail {
void setAlignStatusFile(const char* path) { pathStatusFile = path; }
const char* alignStatusFile() { return pathStatusFile; }
}  // namespace detail

std::string alignDefaultOutputName(const char* input, int refChannel) {
  return dropFromFileName(input, 3) + "_" + std::to_string(refChannel) + "_dewarp.zq";
}

void initializeU(math::MatrixD& U, unsigned long n) {
  const Eigen::Index side = static_cast<Eigen::Index>(n);
  U.resize(3, side * side);
  for (Eigen::Index i = 0; i < side; ++i) {
    for (Eigen::Index j = 0; j < side; ++j) {
      const Eigen::Index k = i * side + j;
      U(0, k) = static_cast<double>(i);
      U(1, k) = static_cast<double>(j);
      U(2, k) = 1.0;
    }
  }
}

void assignWLG(math::VectorD& v, const math::MatrixD& M, int r) {
  const Eigen::Index cols = M.cols();
  if (cols == 0) return;
  assert(r >= 0 && r < M.rows() && "assignWLG: r must be a row of M");
  assert(v.size() >= cols && "assignWLG: v must hold a value per column of M");
  v.head(cols) = M.row(r).transpose();
}

std::pair<int, int> resampleZRange(int numZ, int p, int k) {
  if (numZ <= 0 || p <= 0 || k < 0) return {0, 0};
  const int q = numZ / p + (numZ % p != 0 ? 1 : 0);
  const long first = static_cast<long>(k) * q;
  if (first >= numZ) return {numZ, numZ};
  const long last = first + q < numZ ? first + q : numZ;
  return {static_cast<int>(first), static_cast<int>(last)};
}

double alignProgressPercent(int nWaves, int nz, int nt, int done) {
  // 64-bit products: the same values as int products for every real stack, and no overflow.
  const int64_t denominator = static_cast<int64_t>(nWaves) * nz * nt;
  if (denominator == 0) return 10.0;
  return static_cast<double>(static_cast<int64_t>(done) * 85) / static_cast<double>(denominator) +
         10.0;
}

void UpdateStatus(int w, int nWaves, int z, int nz, int nt, int done) {
  char message[96];
  std::snprintf(message, sizeof message, "Wavelength: %d Z: %d of %d", w + 1, z + 1, nz);
  updateStatus(pathStatusFile, message, alignProgressPercent(nWaves, nz, nt, done));
}
