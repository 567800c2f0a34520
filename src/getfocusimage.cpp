#include "getfocusimage.h"

#include <cstddef>
#include <vector>

#include "plane_io.h"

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

// Reads plane (z, wave, 0, 0) as the alignment reads its planes (NaN pixels become 0) into `out`.
// Returns the image library's status of the step that failed (-1 when it failed with status 0),
// else 0.
int readFocusPlane(ZqStream& stream, int z, int wave, math::PlaneBuffer& buffer, math::MatrixD& out,
                   Eigen::Index rows, Eigen::Index cols) {
  try {
    readPlane(stream, z, wave, 0, 0, buffer);
  } catch (const PlaneTransferError& e) {
    return e.status != 0 ? e.status : -1;
  }
  out.resize(rows, cols);
  double* dst = out.data();
  const float* src = buffer.floats();
  const std::size_t n = buffer.pixels();
  for (std::size_t k = 0; k < n; ++k) dst[k] = static_cast<double>(src[k]);
  return 0;
}

}  // namespace

int getfocusimage(ZqStream& image, int wave, const ZqFileInfo& info, math::MatrixD& plane,
                  int& bestZ, FocusReadFailure* failure) {
  bestZ = -1;
  if (info.numCols <= 0 || info.numRows <= 0) return 1;
  if (wave < 0 || wave >= info.numW) return 1;
  // Both counts are positive ints, so their product fits in 64 bits without overflow.
  const Eigen::Index rows = info.numCols;
  const Eigen::Index cols = info.numRows;
  math::PlaneBuffer buffer(math::PixelType::F32,
                           static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols));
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
    if (const int st = readFocusPlane(image, z, wave, buffer, candidate, rows, cols))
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
  if (const int st = readFocusPlane(image, bestZ, wave, buffer, candidate, rows, cols))
    return readFailed(bestZ, st);
  plane.swap(candidate);
  return 0;
}
