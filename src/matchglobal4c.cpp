#include "matchglobal4c.h"

#include <cstdio>

#include "knnsearch.h"

namespace {
constexpr int kCorrectionTag = 80;
}

math::MatrixD peakCentres(const std::vector<PeakInfo>& peaks) {
  math::MatrixD T(static_cast<Eigen::Index>(peaks.size()), 2);
  for (std::size_t k = 0; k < peaks.size(); ++k) {
    T(static_cast<Eigen::Index>(k), 0) = peaks[k].x;
    T(static_cast<Eigen::Index>(k), 1) = peaks[k].y;
  }
  return T;
}

int matchGlobal4c(const std::vector<PeakInfo>& warped, const std::vector<PeakInfo>& ref,
                  int planeRows, WarpCorrection& correction) {
  if (g_verboseFlg) {
    std::puts(
        "matchGlobal_4C: matching reference and warped image landmarks and performing global "
        "alignment.");
    std::fflush(stdout);
  }
  const math::MatrixD R = peakCentres(ref);
  const math::MatrixD W = peakCentres(warped);
  math::MatrixI nearestW, nearestR;
  math::knnsearch(W, R, "", nearestW);
  math::knnsearch(R, W, "", nearestR);

  std::vector<Eigen::Index> refIdx, warpIdx;
  // Against an empty channel list the search yields only its sentinel index: no candidate.
  if (W.rows() > 0) {
    for (Eigen::Index j = 0; j < R.rows(); ++j) {
      const Eigen::Index k = nearestW(j, 0);
      if (k >= 0 && k < W.rows() && nearestR(k, 0) == j) {
        refIdx.push_back(j);
        warpIdx.push_back(k);
      }
    }
  }
  const Eigen::Index n = static_cast<Eigen::Index>(refIdx.size());
  correction.planeRows = planeRows;
  correction.tag = kCorrectionTag;
  correction.refPoints.resize(2, n);
  correction.warpedPoints.resize(2, n);
  for (Eigen::Index p = 0; p < n; ++p) {
    correction.refPoints(0, p) = R(refIdx[p], 0);
    correction.refPoints(1, p) = R(refIdx[p], 1);
    correction.warpedPoints(0, p) = W(warpIdx[p], 0);
    correction.warpedPoints(1, p) = W(warpIdx[p], 1);
  }
  return 0;
}
