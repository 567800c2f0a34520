/*
 * Builds synthetic bead data and the tools that measure an alignment against it. Bead generators
 * give positions in the reference frame, ChannelWarp carries them into each channel, and
 * renderPlane draws each bead there as a pixel-integrated Gaussian over the illumination, adding
 * noise when given a generator. writeBeadStack and writeFunctionStack hand planes to writeZqStack
 * through a callback, with layoutOf fixing wavelengths 500, 550 and so on. readPlane, fitGaussian,
 * beadIntensity, insideConvex and errorStats then read and score the stacks.
 */
#include "sample_gen.h"

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <cstring>

#include "zq_stack_writer.h"

namespace sample {

// The linear part acts about (cx, cy), so rotation and magnification leave the centre in place and
// only (tx, ty) moves it.
Vec2 ChannelWarp::applyAffine(Vec2 p) const {
  const double dx = p.x - cx, dy = p.y - cy;
  return {a11 * dx + a12 * dy + cx + tx, a21 * dx + a22 * dy + cy + ty};
}

Vec2 ChannelWarp::apply(Vec2 p) const {
  Vec2 q = applyAffine(p);
  // The sinusoidal terms are evaluated at the reference position p, not at the affine result. With
  // amp 0, which defaultWarps leaves for channel 0 and for affine-only warps, apply equals
  // applyAffine.
  q.x += amp * std::sin(kx * p.x + phase) * std::cos(ky * p.y);
  q.y += amp * std::cos(kx * p.x) * std::sin(ky * p.y + phase);
  return q;
}

Vec2 ChannelWarp::invert(Vec2 q) const {
  // The Jacobian is close to identity, so a damped fixed-point/Newton iteration converges fast.
  Vec2 p = q;
  // Each step solves the 2×2 system by Cramer's rule using a forward-difference Jacobian with step
  // 1e-5. After 50 steps without reaching the 1e-12 residual, the last iterate is returned.
  for (int it = 0; it < 50; ++it) {
    const Vec2 f = apply(p);
    const double rx = f.x - q.x, ry = f.y - q.y;
    if (std::abs(rx) < 1e-12 && std::abs(ry) < 1e-12) break;
    const double h = 1e-5;
    const Vec2 fx = apply({p.x + h, p.y}), fy = apply({p.x, p.y + h});
    const double j11 = (fx.x - f.x) / h, j21 = (fx.y - f.y) / h;
    const double j12 = (fy.x - f.x) / h, j22 = (fy.y - f.y) / h;
    const double det = j11 * j22 - j12 * j21;
    p.x -= (j22 * rx - j12 * ry) / det;
    p.y -= (-j21 * rx + j11 * ry) / det;
  }
  return p;
}

std::vector<ChannelWarp> defaultWarps(int numW, int size, double warpAmplitude, bool affineOnly) {
  std::vector<ChannelWarp> warps(static_cast<size_t>(numW));
  const double c = 0.5 * (size - 1);
  for (int w = 0; w < numW; ++w) {
    ChannelWarp& cw = warps[static_cast<size_t>(w)];
    cw.cx = cw.cy = c;
    if (w == 0) continue;
    // Chromatic magnification, a small rotation and a shift differ per channel.
    const double mag = 1.0 + 0.0008 * w;
    // Channel 1 gets magnification 1.0008, rotation +0.0012 rad and shift (-0.6, -0.5); channel 2
    // gets 1.0016, -0.0024 rad and (1.1, -1.6). The extra factor on a22 scales y slightly less
    // than x.
    const double rot = (w % 2 ? 1 : -1) * 0.0012 * w;
    cw.a11 = mag * std::cos(rot);
    cw.a12 = -mag * std::sin(rot);
    cw.a21 = mag * std::sin(rot);
    cw.a22 = mag * std::cos(rot) * (1.0 - 0.0004 * w);
    cw.tx = 1.7 * w - 2.3;
    cw.ty = -1.1 * w + 0.6;
    if (!affineOnly) {
      cw.amp = warpAmplitude;
      // Each wave is longer than the field: for channel 1 the x period is 1.5 × size pixels and
      // the y period 1.55 × size.
      cw.kx = 2 * M_PI / (size * (1.4 + 0.1 * w));
      cw.ky = 2 * M_PI / (size * (1.6 - 0.05 * w));
      cw.phase = 0.4 * w;
    }
  }
  return warps;
}

std::vector<Bead> gridBeads(int size, int grid, double angleDeg, double photons, bool uniform) {
  std::vector<Bead> beads;
  // The fixed seed makes the brightness variation identical on every call.
  std::mt19937_64 rng(12345);
  std::uniform_real_distribution<double> bright(0.9, 1.1);
  const double c = 0.5 * (size - 1);
  // Size 512 and grid 10 give a spacing of about 46.5 pixels and offsets of about ±209.5 pixels
  // about the centre.
  const double spacing = size / (grid + 1.0);
  const double a = angleDeg * M_PI / 180.0;
  for (int i = 0; i < grid; ++i) {
    for (int j = 0; j < grid; ++j) {
      const double u = (j - 0.5 * (grid - 1)) * spacing, v = (i - 0.5 * (grid - 1)) * spacing;
      // Dividing by 2c², the squared centre-to-corner distance, makes the factor 1 - 0.5·r2 run
      // from 1 at the centre to about 0.5 at the corners.
      const double r2 = (u * u + v * v) / (2.0 * c * c);
      const double b = bright(rng);  // drawn either way: the varied kind stays as it was
      beads.push_back(
          {{c + u * std::cos(a) - v * std::sin(a), c + u * std::sin(a) + v * std::cos(a)},
           uniform ? photons : photons * b * (1.0 - 0.5 * r2)});
    }
  }
  return beads;
}

std::vector<Bead> slideBeads(const GridSlide& s) {
  std::vector<Bead> beads;
  const double c = 0.5 * (s.size - 1);
  const double a = s.angleDeg * M_PI / 180.0;
  const double ca = std::cos(a), sa = std::sin(a);
  // Zero, negative and NaN extents all fail extent > 0 and so mean the whole field.
  const bool whole = !(s.extent > 0);
  // Enough grid points to cover the field's diagonal from the centre in every direction.
  const int reach = static_cast<int>(std::ceil(0.75 * s.size / s.spacing)) + 1;
  const double half = 0.5 * s.extent;
  for (int i = -reach; i <= reach; ++i) {
    for (int j = -reach; j <= reach; ++j) {
      const double u = j * s.spacing, v = i * s.spacing;
      if (!whole && (std::abs(u) > half || std::abs(v) > half)) continue;
      const Vec2 p{c + s.offsetX + u * ca - v * sa, c + s.offsetY + u * sa + v * ca};
      // Beads well outside the field leave no light in it.
      if (p.x < -10 || p.y < -10 || p.x > s.size + 9 || p.y > s.size + 9) continue;
      beads.push_back({p, s.photons});
    }
  }
  return beads;
}

std::vector<Vec2> gridHull(int size, int grid, double angleDeg, double inset) {
  const double c = 0.5 * (size - 1);
  // Half the span of the gridBeads grid, 0.5·(grid-1)·spacing (about 209.5 for size 512 and grid
  // 10), less inset.
  const double half = 0.5 * (grid - 1) * size / (grid + 1.0) - inset;
  const double a = angleDeg * M_PI / 180.0;
  std::vector<Vec2> hull;
  // In this order every edge has the centre at a positive cross product, which is the orientation
  // insideConvex accepts.
  const double corners[4][2] = {{-half, -half}, {half, -half}, {half, half}, {-half, half}};
  for (const auto& k : corners)
    hull.push_back(
        {c + k[0] * std::cos(a) - k[1] * std::sin(a), c + k[0] * std::sin(a) + k[1] * std::cos(a)});
  return hull;
}

std::vector<Bead> randomBeads(int size, int count, double minSep, double margin, double photons,
                              uint32_t seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> u(margin, size - 1 - margin);
  std::uniform_real_distribution<double> bright(0.5, 1.5);
  std::vector<Bead> beads;
  // A coarse cell grid keeps the separation test local.
  const int cells = std::max(1, static_cast<int>(size / minSep));
  std::vector<std::vector<int>> grid(static_cast<size_t>(cells * cells));
  auto cellOf = [&](double v) { return std::min(cells - 1, std::max(0, int(v / minSep))); };
  // Rejection sampling stops after 200 attempts per wanted bead, so a crowded field can yield
  // fewer than count beads.
  for (int attempt = 0; attempt < count * 200 && static_cast<int>(beads.size()) < count;
       ++attempt) {
    const Vec2 p{u(rng), u(rng)};
    const int cx = cellOf(p.x), cy = cellOf(p.y);
    bool ok = true;
    for (int dy = -1; dy <= 1 && ok; ++dy)
      for (int dx = -1; dx <= 1 && ok; ++dx) {
        const int gx = cx + dx, gy = cy + dy;
        if (gx < 0 || gy < 0 || gx >= cells || gy >= cells) continue;
        for (int k : grid[static_cast<size_t>(gy * cells + gx)]) {
          const Vec2& q = beads[static_cast<size_t>(k)].p;
          if (std::hypot(q.x - p.x, q.y - p.y) < minSep) {
            ok = false;
            break;
          }
        }
      }
    if (!ok) continue;
    grid[static_cast<size_t>(cy * cells + cx)].push_back(static_cast<int>(beads.size()));
    // Brightness is drawn only for accepted beads, so the random sequence depends on which
    // candidates were rejected.
    beads.push_back({p, photons * bright(rng)});
  }
  return beads;
}

namespace {

// Fraction of a unit Gaussian of width s centred at m that falls into [a, b].
inline double gaussMass(double a, double b, double m, double s) {
  const double k = 1.0 / (std::sqrt(2.0) * s);
  return 0.5 * (std::erf((b - m) * k) - std::erf((a - m) * k));
}

}  // namespace

testsupport::ZqStackLayout layoutOf(const StackSetup& setup) {
  testsupport::ZqStackLayout layout;
  layout.nx = layout.ny = setup.size;
  layout.nz = setup.numZ;
  layout.nw = setup.numW;
  layout.pixelSize = setup.pixelSize;
  layout.pixelSizeZ = setup.pixelSize * 2;
  layout.imageSequence = 0;
  layout.pixelType = setup.pixelType;
  // mapEntryChannel and measureAlignment rely on this 500 + 50·w numbering.
  for (int w = 0; w < setup.numW; ++w) layout.wavelengths.push_back(500 + 50 * w);
  return layout;
}

StackSetup sampleSetup(int size, int numZ, int numW, bool poisson, uint32_t seed) {
  StackSetup s;
  s.size = size;
  s.numZ = numZ;
  s.numW = numW;
  s.poisson = poisson;
  s.background = poisson ? 10 : 100;
  s.seed = seed;
  return s;
}

double illumination(const StackSetup& setup, int x, int y) {
  const int n = setup.size;
  // r2 is the squared distance from the centre over that to a corner, so it is 1 at the corners.
  // For example, background 100 with vignetting 0.2 gives 100 at the centre and 80 at a corner.
  // The ramp adds 0 at column 0, rising to strayRamp at the last column. The max calls keep a size
  // of 1 from dividing by zero.
  const double c = 0.5 * (n - 1), corner2 = 2.0 * c * c;
  const double r2 = ((x - c) * (x - c) + (y - c) * (y - c)) / std::max(corner2, 1.0);
  return setup.background * (1.0 - setup.vignetting * r2) +
         setup.strayRamp * x / std::max(n - 1, 1);
}

void renderPlane(std::vector<float>& plane, const StackSetup& setup, const std::vector<Bead>& beads,
                 const ChannelWarp& warp, int z, std::mt19937_64* rng) {
  const int n = setup.size;
  std::vector<double> acc(static_cast<size_t>(n) * n, setup.background);
  if (setup.vignetting != 0 || setup.strayRamp != 0) {
    for (int y = 0; y < n; ++y)
      for (int x = 0; x < n; ++x) acc[static_cast<size_t>(y) * n + x] = illumination(setup, x, y);
  }
  const double zc = 0.5 * (setup.numZ - 1);
  // Defocus widens the PSF. With numZ 3, zRange 1.5 and sigma 1.5, plane 0 has dz ≈ -0.667, s ≈
  // 1.80 and r = 10.
  const double dz = (z - zc) / setup.zRange;
  const double s = setup.sigma * std::sqrt(1.0 + dz * dz);
  const int r = static_cast<int>(std::ceil(5 * s));
  std::vector<double> wx(static_cast<size_t>(2 * r + 1)), wy(wx.size());
  for (const Bead& b : beads) {
    const Vec2 q = warp.apply(b.p);
    const int ix = static_cast<int>(std::lround(q.x)), iy = static_cast<int>(std::lround(q.y));
    // The PSF is separable, so pixel masses are computed once per axis per bead around the rounded
    // position. Their products sum to nearly the bead's photons, less what falls outside the
    // window or the image.
    for (int k = -r; k <= r; ++k) {
      wx[static_cast<size_t>(k + r)] = gaussMass(ix + k - 0.5, ix + k + 0.5, q.x, s);
      wy[static_cast<size_t>(k + r)] = gaussMass(iy + k - 0.5, iy + k + 0.5, q.y, s);
    }
    for (int dy = -r; dy <= r; ++dy) {
      const int y = iy + dy;
      if (y < 0 || y >= n) continue;
      const double fy = b.photons * wy[static_cast<size_t>(dy + r)];
      double* row = acc.data() + static_cast<size_t>(y) * n;
      for (int dx = -r; dx <= r; ++dx) {
        const int x = ix + dx;
        if (x < 0 || x >= n) continue;
        row[x] += fy * wx[static_cast<size_t>(dx + r)];
      }
    }
  }
  plane.resize(acc.size());
  // A deviation of 1 only keeps the distribution valid when readNoise is 0; it is drawn from only
  // when readNoise > 0.
  std::normal_distribution<double> read(0.0, setup.readNoise > 0 ? setup.readNoise : 1.0);
  for (size_t i = 0; i < acc.size(); ++i) {
    double v = acc[i];
    if (rng && setup.poisson) v = static_cast<double>(std::poisson_distribution<long>(v)(*rng));
    if (rng && setup.readNoise > 0) v += read(*rng);
    // Values are clipped to the 16-bit range 0 to 65535.
    plane[i] = static_cast<float>(std::min(std::max(v, 0.0), 65535.0));
  }
}

int writeBeadStack(const std::string& path, const StackSetup& setup, const std::vector<Bead>& beads,
                   const std::vector<ChannelWarp>& warps) {
  // One generator, seeded from the set-up, serves the whole stack, so the noise depends on the
  // order in which writeZqStack requests planes. Noise-free set-ups pass no generator.
  std::mt19937_64 rng(setup.seed);
  return testsupport::writeZqStack(path, layoutOf(setup),
                                   [&](int z, int w, int, std::vector<float>& plane) {
                                     renderPlane(plane, setup, beads, warps[static_cast<size_t>(w)],
                                                 z, setup.poisson || setup.readNoise > 0
                                                        ? &rng
                                                        : nullptr);
                                   });
}

int writeFunctionStack(const std::string& path, const StackSetup& setup,
                       const std::vector<ChannelWarp>& warps, double (*f)(double x, double y)) {
  testsupport::ZqStackLayout layout = layoutOf(setup);
  // Every plane of a channel is the same: computed for the first, kept for the others.
  layout.wavesOutermost = true;
  const int n = setup.size;
  return testsupport::writeZqStack(path, layout, [&](int z, int w, int, std::vector<float>& plane) {
    if (z != 0) return;
    for (int y = 0; y < n; ++y)
      for (int x = 0; x < n; ++x) {
        // Pulling f back through the inverse warp puts f(p) where the channel shows reference
        // point p, so an exact alignment restores f at every pixel.
        const Vec2 p = warps[static_cast<size_t>(w)].invert({double(x), double(y)});
        plane[static_cast<size_t>(y) * n + x] = static_cast<float>(f(p.x, p.y));
      }
  });
}

bool readPlane(const std::string& path, int z, int w, std::vector<float>& plane, int& nx, int& ny) {
  return testsupport::readZqSection(path, z, w, 0, plane, nx, ny);
}

GaussFit fitGaussian(const std::vector<float>& plane, int nx, int ny, Vec2 guess, int r) {
  GaussFit out;
  const int ix = static_cast<int>(std::lround(guess.x)),
            iy = static_cast<int>(std::lround(guess.y));
  // A window that would leave the image returns ok false with all fields at zero.
  if (ix - r < 0 || iy - r < 0 || ix + r >= nx || iy + r >= ny) return out;
  const int m = (2 * r + 1) * (2 * r + 1);
  Eigen::VectorXd xs(m), ys(m), v(m);
  int k = 0;
  double vmin = 1e300, vmax = -1e300;
  for (int y = iy - r; y <= iy + r; ++y)
    for (int x = ix - r; x <= ix + r; ++x, ++k) {
      xs[k] = x;
      ys[k] = y;
      v[k] = plane[static_cast<size_t>(y) * nx + x];
      vmin = std::min(vmin, v[k]);
      vmax = std::max(vmax, v[k]);
    }
  // Parameters: amplitude, centre x, centre y, sigma, background.
  Eigen::VectorXd p(5);
  // Start values: the window's range as amplitude, the guess as centre, sigma 1.5, and the
  // window's minimum as background.
  p << vmax - vmin, guess.x, guess.y, 1.5, vmin;
  auto residuals = [&](const Eigen::VectorXd& q, Eigen::VectorXd& res, Eigen::MatrixXd* J) {
    res.resize(m);
    if (J) J->resize(m, 5);
    const double inv2s2 = 1.0 / (2 * q[3] * q[3]);
    for (int i = 0; i < m; ++i) {
      const double dx = xs[i] - q[1], dy = ys[i] - q[2];
      const double e = std::exp(-(dx * dx + dy * dy) * inv2s2);
      res[i] = q[0] * e + q[4] - v[i];
      if (J) {
        (*J)(i, 0) = e;
        (*J)(i, 1) = q[0] * e * dx * 2 * inv2s2;
        (*J)(i, 2) = q[0] * e * dy * 2 * inv2s2;
        (*J)(i, 3) = q[0] * e * (dx * dx + dy * dy) / (q[3] * q[3] * q[3]);
        (*J)(i, 4) = 1;
      }
    }
  };
  Eigen::VectorXd res, resNew;
  Eigen::MatrixXd J;
  residuals(p, res, &J);
  double cost = res.squaredNorm(), lambda = 1e-3;
  for (int it = 0; it < 100; ++it) {
    const Eigen::MatrixXd JtJ = J.transpose() * J;
    const Eigen::VectorXd g = J.transpose() * res;
    Eigen::MatrixXd A = JtJ;
    // Scaling the diagonal by 1 + lambda blends Gauss-Newton with a gradient step. Rejected steps
    // raise lambda tenfold, and accepted ones cut it by 0.3, down to 1e-9.
    A.diagonal() *= (1 + lambda);
    const Eigen::VectorXd step = A.ldlt().solve(-g);
    const Eigen::VectorXd pn = p + step;
    // Steps that take sigma to 0.2 or below, or give non-finite values, are refused without
    // evaluating the cost.
    if (pn[3] <= 0.2 || !pn.allFinite()) {
      lambda *= 10;
      continue;
    }
    residuals(pn, resNew, nullptr);
    const double costNew = resNew.squaredNorm();
    if (costNew < cost) {
      // Convergence is judged on the accepted step of amplitude and centre only, not sigma or
      // background.
      const bool converged = step.head<3>().cwiseAbs().maxCoeff() < 1e-9;
      p = pn;
      cost = costNew;
      lambda = std::max(lambda * 0.3, 1e-9);
      residuals(p, res, &J);
      if (converged) break;
    } else {
      lambda *= 10;
      if (lambda > 1e12) break;
    }
  }
  // A fit counts only if it is finite, its centre stayed within r of the guess and its amplitude
  // is positive; the other fields are filled either way.
  out.ok =
      p.allFinite() && std::abs(p[1] - guess.x) < r && std::abs(p[2] - guess.y) < r && p[0] > 0;
  out.c = {p[1], p[2]};
  out.amplitude = p[0];
  out.sigma = p[3];
  out.background = p[4];
  return out;
}

double beadIntensity(const std::vector<float>& plane, int nx, int ny, Vec2 c, int r,
                     double background) {
  // The window is clipped to the image, so beads near an edge sum fewer pixels.
  const int ix = static_cast<int>(std::lround(c.x)), iy = static_cast<int>(std::lround(c.y));
  double sum = 0;
  for (int y = std::max(0, iy - r); y <= std::min(ny - 1, iy + r); ++y)
    for (int x = std::max(0, ix - r); x <= std::min(nx - 1, ix + r); ++x)
      sum += plane[static_cast<size_t>(y) * nx + x] - background;
  return sum;
}

// A point is inside when its cross product with every edge is non-negative, that is, on the left
// of or on each edge. An empty hull accepts every point.
bool insideConvex(const std::vector<Vec2>& h, Vec2 p) {
  for (size_t i = 0; i < h.size(); ++i) {
    const Vec2& a = h[i];
    const Vec2& b = h[(i + 1) % h.size()];
    if ((b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x) < 0) return false;
  }
  return true;
}

ErrorStats errorStats(std::vector<double> d) {
  ErrorStats s;
  s.n = static_cast<int>(d.size());
  // An empty list gives n 0 and every statistic 0.
  if (d.empty()) return s;
  std::sort(d.begin(), d.end());
  double sq = 0;
  for (double v : d) sq += v * v;
  s.rms = std::sqrt(sq / d.size());
  s.max = d.back();
  s.median = d[(d.size() - 1) / 2];
  // p95 is the value at rank ceil(0.95·n); for 10 values, ceil(9.5) = 10 picks the maximum.
  s.p95 = d[std::min(d.size() - 1, static_cast<size_t>(std::ceil(0.95 * d.size())) - 1)];
  return s;
}

}  // namespace sample
