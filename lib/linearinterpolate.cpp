#include "linearinterpolate.h"

#include <cmath>

namespace math {

bool linearInterpolate(const MatrixD& in, MatrixD& out) {
  if (in.cols() != 2 || in.rows() < 2) throw Exception("Invalid input size");
  const int n = static_cast<int>(in.rows());
  const int start = static_cast<int>(std::floor(in(0, 0)));
  const int last = static_cast<int>(std::floor(in(n - 1, 0)));
  const long m = static_cast<long>(last) - start + 1;
  if (m < 0) throw Exception("Invalid data, no range");

  out.resize(m, 2);
  if (m == 0) return true;
  // Rows no interval reaches keep their abscissa and a 0 value rather than garbage.
  for (long j = 0; j < m; ++j) {
    out(j, 0) = static_cast<double>(start + j);
    out(j, 1) = 0.0;
  }
  auto value = [](double x, double xi, double yi, double xi1, double yi1) {
    if (yi == 0.0 && yi1 == 0.0) return 0.0;
    return yi + (yi1 - yi) * (x - xi) / (xi1 - xi);
  };
  for (int i = 0; i + 1 < n; ++i) {
    const double xi = in(i, 0), yi = in(i, 1), xi1 = in(i + 1, 0), yi1 = in(i + 1, 1);
    const long lo = static_cast<long>(std::floor(xi)), hi = static_cast<long>(std::floor(xi1));
    for (long x = lo; x < hi; ++x) {
      const long j = x - start;
      if (j < 0 || j >= m) continue;  // abscissae out of order would land outside out
      out(j, 0) = static_cast<double>(x);
      out(j, 1) = value(static_cast<double>(x), xi, yi, xi1, yi1);
    }
  }
  // The last abscissa starts no interval of its own: it is evaluated on the interval that holds
  // it, the last one whose left end is not beyond it (samples closer than one apart can put it in
  // an earlier interval than the last), or takes that interval's right sample when the interval
  // has no width.
  const double xlast = static_cast<double>(start + m - 1);
  int i = n - 2;
  while (i > 0 && in(i, 0) > xlast) --i;
  const double xl = in(i, 0), yl = in(i, 1), xr = in(i + 1, 0), yr = in(i + 1, 1);
  out(m - 1, 1) = xr != xl ? value(xlast, xl, yl, xr, yr) : yr;
  return true;
}

}  // namespace math
