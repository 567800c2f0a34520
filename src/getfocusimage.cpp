#include "getfocusimage.h"

#include <cstddef>
#include <vector>

#include "zq_img_io.h"

double getVar(const math::MatrixD& plane) {
  const Eigen::Index rows = plane.rows();
  const Eigen::Index cols = plane.cols();
  const double count = static_cast<double>(rows * cols);
  double mean = 0.0;
  for (Eigen::Index i = 0; i < rows; ++i) {
    for (Eigen::Index j = 0; j < cols; ++j) mean += plane(i, j) / count;
  }
  double s = 0.0;
  for (Eigen::Index i = 0; i < rows; ++i) {
    for (Eigen::Index j = 0; j < cols; ++j) {
      const double d = plane(i, j) - mean;
      s += d * d;
    }
  }
  return (1.0 / (count * mean)) * s;
}

namespace {

// Positions at (z, wave, 0) and reads the section into `buffer` then `out`. Returns the image
// library's status of the step that failed, else 0.
int readPlane(int stream, int z, int wave, std::vector<float>& buffer, math::MatrixD& out,
              Eigen::Index rows, Eigen::Index cols) {
  if (const int st = ZqImgMoveToZWT(stream, z, wave, 0)) return st;
  if (const int st = ZqImgRead(stream, buffer.data())) return st;
  out.resize(rows, cols);
  double* dst = out.data();
  const std::size_t n = buffer.size();
  for (std::size_t k = 0; k < n; ++k) dst[k] = static_cast<double>(buffer[k]);
  return 0;
}

}  // namespace

int getfocusimage(int wave, ZqFileInfo& info, math::MatrixD& plane, int& bestZ,
                  FocusReadFailure* failure) {
  bestZ = -1;
  if (info.numCols <= 0 || info.numRows <= 0) return 1;
  if (wave < 0 || wave >= info.numW) return 1;
  // Both counts are positive ints, so their product fits in 64 bits without overflow.
  const Eigen::Index rows = info.numCols;
  const Eigen::Index cols = info.numRows;
  std::vector<float> buffer(static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols));
  math::MatrixD candidate;
  // A plane that cannot be read ends the selection: choosing among the planes that happen to be
  // readable would calibrate on whatever is left of a damaged file.
  auto readFailed = [&](int z, int status) {
    if (failure != nullptr) *failure = FocusReadFailure{z, status};
    bestZ = -1;
    return 2;
  };
  double best = 0.0;
  for (int z = 0; z < info.numZ; ++z) {
    if (const int st = readPlane(info.stream, z, wave, buffer, candidate, rows, cols))
      return readFailed(z, st);
    // A constant plane has no variance at all, but the rounded mean can leave getVar a tiny
    // positive value: such a plane must never be chosen.
    if (candidate.maxCoeff() == candidate.minCoeff()) continue;
    const double v = getVar(candidate);
    if (v > best) {
      best = v;
      bestZ = z;
    }
  }
  if (bestZ < 0) return 1;
  // The winner is read again rather than kept, so only one plane is held while scoring.
  if (const int st = readPlane(info.stream, bestZ, wave, buffer, candidate, rows, cols))
    return readFailed(bestZ, st);
  plane.swap(candidate);
  return 0;
}
