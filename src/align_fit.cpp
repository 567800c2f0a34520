// One channel's correction geometry: global affine fit of its landmark pairs and local correction
// of the residuals the fit leaves.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>
#include <vector>

#include "align_fit.h"
#include "align_grid.h"
#include "common.h"
#include "messages.h"
#include "numeric_rules.h"
#include "parallel.h"
#include "pinv.h"
#include "scatteredInterpolant.h"

namespace {

// The per-pixel loops hand out their pixels in chunks of this many rather than one share a thread:
// a thread that is slowed down holds up the others by a chunk at most.
constexpr Eigen::Index kChunk = 16384;

math::MatrixD homogeneous(const math::MatrixD& points) {
  math::MatrixD A(3, points.cols());
  A.topRows(2) = points.topRows(2);
  A.row(2).setOnes();
  return A;
}

// Positions within rounding noise of a pixel are put on it. A query a hair off a site of a regular
// lattice gives a little of its weight to the neighbours (Sibson weights move away from the site's
// 1 continuously), while a query on a site returns its value exactly; without this an identity or
// whole-pixel map would not give back its planes unchanged.
double snapToPixel(double v) {
  const double r = numeric::round_nearest(v);
  return std::abs(v - r) <= 1e-9 ? r : v;
}

// The residual interpolant of the landmarks carried by G: sites are the carried channel landmarks,
// values the residuals. Beyond the landmarks' hull the residual is held at its value on the hull:
// linear extrapolation towards zero-valued corner sites would make the field's outer band worse
// than the affine part alone.
math::SIFunc residualInterpolant(const math::MatrixD& carried, const math::MatrixD& dx) {
  const math::MatrixD Lx = carried.row(0), Ly = carried.row(1);
  return math::scatteredInterpolant(Lx, Ly, dx, "natural", "linear", math::SIExtension::HoldHull);
}

math::MatrixD carriedBy(const math::MatrixD& G, const math::MatrixD& warpedSel) {
  return (G * homogeneous(warpedSel)).topRows(2);
}

}  // namespace

GlobalFit fitGlobal(const math::MatrixD& refSel, const math::MatrixD& warpedSel) {
  GlobalFit f;
  f.G = homogeneous(refSel) * math::pinv(homogeneous(warpedSel), -1.0);
  f.carried = carriedBy(f.G, warpedSel);
  f.residual = f.carried - refSel.topRows(2);
  return f;
}

ChannelWarp::ChannelWarp(GlobalFit fit)
    : global(std::move(fit)),
      dx(global.residual.row(0)),
      dy(global.residual.row(1)),
      interpolant(residualInterpolant(global.carried, dx)) {}

void ChannelWarp::correctCarried(const math::MatrixD& gx, const math::MatrixD& gy,
                                 math::MatrixD& X, math::MatrixD& Y) const {
  // The residual interpolants of dx and dy share their sites: one triangulation, and one set of
  // weights per block of points (blocks spread over the threads) serves both.
  const std::vector<math::VectorD> r = interpolant.evaluateSets(gx, gy, {&dx, &dy});
  const Eigen::Index nn = std::min(gx.size(), gy.size());
  X.resize(nn, 1);
  Y.resize(nn, 1);
#pragma omp parallel for num_threads(math::shortLoopThreads()) schedule(dynamic, kChunk) if (nn > 65536)
  for (Eigen::Index k = 0; k < nn; ++k) {
    X(k) = snapToPixel(gx(k) - r[0](k));
    Y(k) = snapToPixel(gy(k) - r[1](k));
  }
}

void ChannelWarp::correct(const math::MatrixD& U, math::MatrixD& X, math::MatrixD& Y) const {
  const math::MatrixD& G = global.G;
  const Eigen::Index nn = U.cols();
  math::VectorD gx(nn), gy(nn);
  {
    // The product in blocks of columns, on all threads: each column's sums are the same as in one
    // product of the whole grid.
    constexpr Eigen::Index kBlock = 65536;
    math::MatrixD Ug(G.rows(), nn);
#pragma omp parallel for num_threads(math::shortLoopThreads()) schedule(dynamic) if (nn > kBlock)
    for (Eigen::Index b = 0; b < (nn + kBlock - 1) / kBlock; ++b) {
      const Eigen::Index first = b * kBlock, count = std::min(kBlock, nn - first);
      Ug.middleCols(first, count).noalias() = G * U.middleCols(first, count);
    }
    assignWLG(gx, Ug, 0);
    assignWLG(gy, Ug, 1);
  }
  const math::MatrixD gxq = gx, gyq = gy;
  gx.resize(0);
  gy.resize(0);
  correctCarried(gxq, gyq, X, Y);
}

ChannelFit computeChannelFit(const math::MatrixD& refSel, const math::MatrixD& warpedSel,
                             const math::MatrixD& U) {
  ChannelFit fit;
  const ChannelWarp warp(refSel, warpedSel);
  fit.G = warp.G();
  fit.maxDx = warp.residuals().row(0).maxCoeff();
  fit.maxDy = warp.residuals().row(1).maxCoeff();
  warp.correct(U, fit.X, fit.Y);
  return fit;
}

void printChannelFit(const ChannelFit& fit) {
  corvane::verboseLine("align4c: performing local alignment");
  corvane::printLine(
      corvane::formatted("align4c: max global warp (%.3f, %.3f)", fit.maxDx, fit.maxDy));
  corvane::verboseLine("align4c: performing local alignment interpolation/extrapolation");
}

ChannelFit fitChannel(const math::MatrixD& refSel, const math::MatrixD& warpedSel,
                      const math::MatrixD& U) {
  ChannelFit fit = computeChannelFit(refSel, warpedSel, U);
  printChannelFit(fit);
  return fit;
}
