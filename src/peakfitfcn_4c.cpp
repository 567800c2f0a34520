/*
 * Evaluates the landmark model and fits it to a disc of pixels around a starting centre.
 * peakfitfcn_4C gathers each unflagged pixel within R of (p0[2], p0[3]) as a (row, column) row of
 * X and its value in Y. It then hands fitfcn, p0, the bounds and the options to math::lsqcurvefit,
 * which compares fitfcn at X against Y. Only the fitted parameters leave; the residual norm and
 * exit flag are dropped.
 */
#include "peakfitfcn_4c.h"

#include <cassert>
#include <cmath>

math::VectorD fitfcn(const math::VectorD& p, const math::MatrixD& X) {
  const Eigen::Index m = X.rows();
  math::VectorD F(m);
  const double background = p[0];
  const double amplitude = p[1];
  const double cx = p[2];
  const double cy = p[3];
  const double sigma = p[4];
  for (Eigen::Index i = 0; i < m; ++i) {
    const double u = (X(i, 0) - cx) / sigma;
    const double w = (X(i, 1) - cy) / sigma;
    const double e1 = std::exp(-0.5 * u * u);
    const double e2 = std::exp(-0.5 * w * w);
    // The product of the two one-axis exponentials equals exp(-r²/2σ²), so the spot is round with
    // the same sigma along both axes.
    F(i) = background + (amplitude * e1) * e2;
  }
  return F;
}

namespace {

// [first, end) of the rows (or columns) that can hold a disc pixel; the first may lie one outside.
void sampleRange(double centre, double R, Eigen::Index size, Eigen::Index& first,
                 Eigen::Index& end) {
  // The bounds are clamped in double first: a centre far outside the plane must not overflow the
  // truncation to an integer.
  const double lo = centre - R - 1.0;
  const double hi = centre + R + 1.0;
  // Example: centre 10.3 and R 3 give lo 6.3 and hi 14.3, so rows 6 to 13 are scanned. Row 6 lies
  // outside the disc and is removed by the distance test in the loop.
  first = (lo > 0.0) ? static_cast<Eigen::Index>(std::fmin(lo, static_cast<double>(size))) : 0;
  if (!(hi < static_cast<double>(size))) {
    end = size;
  } else {
    end = (hi > 0.0) ? static_cast<Eigen::Index>(hi) : 0;
  }
}

}  // namespace

math::VectorD peakfitfcn_4C(const math::MatrixD& plane, double R, const math::VectorD& p0,
                            const math::VectorD& lb, const math::VectorD& ub,
                            const math::OptionMap& options,
                            const std::vector<unsigned char>* skip) {
  assert((skip == nullptr || skip->empty() ||
          skip->size() == static_cast<std::size_t>(plane.size())) &&
         "peakfitfcn_4C: one skip flag per pixel");
  const bool masked = skip != nullptr && !skip->empty();
  const double x0 = p0[2];
  const double y0 = p0[3];
  // X and Y start at 4R² rows and are cut to the m pixels actually taken.
  const Eigen::Index capacity = static_cast<Eigen::Index>(R * R * 4.0);
  math::MatrixD X(capacity, 2);
  math::VectorD Y(capacity);

  Eigen::Index rowFirst, rowEnd, colFirst, colEnd;
  sampleRange(x0, R, plane.rows(), rowFirst, rowEnd);
  sampleRange(y0, R, plane.cols(), colFirst, colEnd);
  const double R2 = R * R;
  Eigen::Index m = 0;
  for (Eigen::Index i = rowFirst; i < rowEnd; ++i) {
    for (Eigen::Index j = colFirst; j < colEnd; ++j) {
      const double dj = static_cast<double>(j) - y0;
      const double di = static_cast<double>(i) - x0;
      // The skip flag of pixel (i, j) sits at i·cols + j, matching the row-major layout the header
      // requires.
      if (dj * dj + di * di <= R2 &&
          !(masked && (*skip)[static_cast<std::size_t>(i * plane.cols() + j)])) {
        X(m, 0) = static_cast<double>(i);
        X(m, 1) = static_cast<double>(j);
        Y(m) = plane(i, j);
        ++m;
      }
    }
  }
  X.conservativeResize(m, 2);
  Y.conservativeResize(m);

  double residualNorm = 0.0;
  double unused = 0.0;
  int exitFlag = 0;
  return math::lsqcurvefit(fitfcn, p0, X, Y, lb, ub, options, residualNorm, unused, exitFlag);
}
