#include "optim.h"

#include <minpack.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <limits>
#include <vector>

std::map<int, MinpackSolver*> Solvers;

void init_minpack(math::FitFunction fun, const math::MatrixD& xdata, const math::VectorD& ydata) {
  // The record of a fit abandoned by an exception is released, not leaked.
  MinpackSolver*& slot = Solvers[static_cast<int>(getpid())];
  delete slot;
  slot = new MinpackSolver{std::move(fun), &xdata, &ydata, nullptr, false};
}

void free_minpack() {
  const auto it = Solvers.find(static_cast<int>(getpid()));
  if (it == Solvers.end()) return;
  delete it->second;
  Solvers.erase(it);
}

void minpack_fitfunc(int* m, int* n, double* x, double* fvec, int* iflag) {
  const auto it = Solvers.find(static_cast<int>(getpid()));
  if (it == Solvers.end() || it->second == nullptr) {
    *iflag = -1;
    return;
  }
  MinpackSolver& solver = *it->second;
  math::VectorD p = Eigen::Map<const math::VectorD>(x, *n);
  if (*iflag == 0) {
    std::printf("fitfunc: ");
    for (Eigen::Index i = 0; i < p.size(); ++i) std::printf("%.8f ", p(i));
    std::printf("\n");
  }
  // An exception must not unwind through the Fortran frames: it is kept and the fit is asked
  // to stop (a negative iflag), then lsqcurvefit rethrows it.
  try {
    const math::VectorD y = solver.fun(p, *solver.xdata);
    const Eigen::Index rows = solver.xdata->rows();
    if (y.size() < rows || *m < rows) {
      solver.shortModel = true;
      *iflag = -1;
      return;
    }
    const math::VectorD& obs = *solver.ydata;
    for (Eigen::Index i = 0; i < rows; ++i) fvec[i] = obs(i) - y(i);
  } catch (...) {
    solver.error = std::current_exception();
    *iflag = -1;
  }
}

namespace math {

OptionMap optimoptions(const char* solver, ...) {
  OptionMap options;
  options["solver"] = solver;
  va_list ap;
  va_start(ap, solver);
  for (const char* key = va_arg(ap, const char*); key != nullptr; key = va_arg(ap, const char*)) {
    const char* value = va_arg(ap, const char*);
    options[key] = value ? value : "";
  }
  va_end(ap);
  return options;
}

namespace {

// Empties the registry on every way out of a fit, exceptions included.
struct RegistryGuard {
  ~RegistryGuard() { free_minpack(); }
};

}  // namespace

VectorD lsqcurvefit(FitFunction fun, const VectorD& x0, const MatrixD& xdata, const VectorD& ydata,
                    const VectorD& /*lb*/, const VectorD& /*ub*/, const OptionMap& /*options*/,
                    double& resnorm, double& /*residual*/, int& exitflag) {
  VectorD x = x0;
  const std::int64_t m64 = xdata.rows();
  const std::int64_t n64 = x0.size();
  const std::int64_t lwa64 = m64 * n64 + 5 * n64 + m64;
  if (ydata.size() < m64) {
    std::cerr << "lsqcurvefit: " << ydata.size() << " observed values for " << m64 << " samples"
              << std::endl;
    resnorm = std::numeric_limits<double>::quiet_NaN();
    exitflag = 0;
    return x;
  }
  if (m64 > std::numeric_limits<int>::max() || lwa64 > std::numeric_limits<int>::max()) {
    std::cerr << "lsqcurvefit: problem too large" << std::endl;
    resnorm = std::numeric_limits<double>::quiet_NaN();
    exitflag = 0;
    return x;
  }

  init_minpack(std::move(fun), xdata, ydata);
  RegistryGuard guard;

  int one = 1;
  double tol = std::sqrt(dpmpar_(&one));
  int m = static_cast<int>(m64), n = static_cast<int>(n64), lwa = static_cast<int>(lwa64);
  int info = 0;
  std::vector<int> iwa(static_cast<std::size_t>(std::max(n, 1)));
  std::vector<double> wa(static_cast<std::size_t>(std::max(lwa, 1)));
  std::vector<double> fvec(static_cast<std::size_t>(std::max(m, 1)), 0.0);
  lmdif1_(minpack_fitfunc, &m, &n, x.data(), fvec.data(), &tol, &info, iwa.data(), wa.data(),
          &lwa);

  MinpackSolver& solver = *Solvers[static_cast<int>(getpid())];
  if (solver.error) std::rethrow_exception(solver.error);
  if (solver.shortModel)
    std::cerr << "lsqcurvefit: the model returned fewer values than " << m << " samples"
              << std::endl;
  exitflag = info;
  // With rejected input (0) no residual was ever evaluated, and a fit the model stopped (negative)
  // has none for its parameters either: fvec holds no residual of x then.
  resnorm = info <= 0 ? std::numeric_limits<double>::quiet_NaN() : enorm_(&m, fvec.data());
  return x;
}

}  // namespace math
