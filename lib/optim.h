#pragma once
// Non-linear least-squares curve fitting over MINPACK's lmdif1 (Levenberg-Marquardt with a
// forward-difference Jacobian).
#include <exception>
#include <functional>
#include <map>
#include <string>

#include "mathtypes.h"

namespace math {

using OptionMap = std::map<std::string, std::string>;
// Given the parameters and the samples (one per row), one model value per sample row.
using FitFunction = std::function<VectorD(const VectorD&, const MatrixD&)>;

// optimoptions("lsqcurvefit", "TolFun", "1e-6", "Display", "off", nullptr): the entry "solver"
// plus the (key, value) pairs up to the null key; a later pair wins.
OptionMap optimoptions(const char* solver, ...);

// Fits fun to (xdata, ydata) from x0 and returns the parameters. lb, ub, options and the
// second output are not consulted (the fit is unbounded, with MINPACK tolerance sqrt(eps)).
// resnorm gets the Euclidean norm of the final residuals (NaN when no fit was run); exitflag
// gets lmdif1's info: 0 rejected input (also fewer observed values than samples, after a
// message), 1..4 converged, 5 evaluation budget spent, 6/7 tolerance too small, -1 the model
// returned fewer values than samples (message on standard error). An exception thrown by fun
// ends the fit and propagates. One fit at a time per process.
VectorD lsqcurvefit(FitFunction fun, const VectorD& x0, const MatrixD& xdata, const VectorD& ydata,
                    const VectorD& lb, const VectorD& ub, const OptionMap& options,
                    double& resnorm, double& residual, int& exitflag);

}  // namespace math

// The fit under way, reached from MINPACK's raw-array callback through the registry.
struct MinpackSolver {
  math::FitFunction fun;
  const math::MatrixD* xdata;
  const math::VectorD* ydata;
  // Set by the callback when it had to stop the fit; lsqcurvefit reports or rethrows it.
  std::exception_ptr error;
  bool shortModel = false;
};

// Per-process registry keyed by getpid(): empty between fits.
extern std::map<int, MinpackSolver*> Solvers;

void init_minpack(math::FitFunction fun, const math::MatrixD& xdata, const math::VectorD& ydata);
void free_minpack();
// MINPACK residual callback: fvec = observed - model(x).
void minpack_fitfunc(int* m, int* n, double* x, double* fvec, int* iflag);
