/*
 * Moves each reference and warped landmark pair into an image's pixel frame and keeps only the
 * pairs lying wholly inside it, filling 2 x m outputs that are trimmed to the survivors at the
 * end.
 */
#include "shiftscalefind.h"

#include <cassert>

void shiftScaleFind(const math::MatrixD& ref, const math::MatrixD& warped, int scale, int rowOffset,
                    int colOffset, int size, math::MatrixD& refOut, math::MatrixD& warpedOut) {
  const Eigen::Index m = ref.cols();
  assert(ref.rows() >= 2 && warped.rows() >= 2 && "shiftScaleFind: landmarks have two rows");
  assert(warped.cols() >= m && "shiftScaleFind: a channel landmark for every reference landmark");
  const double s = scale;
  const double rowOff = rowOffset, colOff = colOffset;
  // With scale 2, rowOffset 10 and size 8, a row of 12.3 becomes 2 * 2.3 = 4.6, inside (0.5, 8.5);
  // a row of 14.4 becomes 8.8, which drops the pair.
  const double lo = 0.5, hi = static_cast<double>(size) + 0.5;
  // Written as lo < v && v < hi so that a NaN coordinate fails both tests.
  auto inside = [lo, hi](double v) { return lo < v && v < hi; };

  refOut.resize(2, m);
  warpedOut.resize(2, m);
  Eigen::Index kept = 0;
  for (Eigen::Index k = 0; k < m; ++k) {
    const double r0 = s * (ref(0, k) - rowOff), r1 = s * (ref(1, k) - colOff);
    const double c0 = s * (warped(0, k) - rowOff), c1 = s * (warped(1, k) - colOff);
    if (!(inside(r0) && inside(r1) && inside(c0) && inside(c1))) continue;
    refOut(0, kept) = r0;
    refOut(1, kept) = r1;
    warpedOut(0, kept) = c0;
    warpedOut(1, kept) = c1;
    ++kept;
  }
  // conservativeResize keeps the leading columns, which hold exactly the kept pairs in input
  // order.
  refOut.conservativeResize(2, kept);
  warpedOut.conservativeResize(2, kept);
}
