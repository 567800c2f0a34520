/*
 * Measures, independently of the pipeline, how well an alignment brought the channels together.
 * measureAlignment first reads the map's landmark pairs with readMapPairs. For each channel after
 * the reference it then picks the entry whose wavelength is 500 + 50 × channel, fits that entry's
 * affine part with fitAffine, and splits the beads by the hull of the entry's reference landmarks.
 * Beads are located with fitGaussian in the middle focal plane of the input and of the aligned
 * stack, and their distances feed errorStats. formatReport prints two rows per channel from the
 * resulting reports.
 */
#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "map_coverage.h"
#include "sample_gen.h"

namespace sample {

// A channel= line sets the wavelength for every later points= block, and a block before any
// channel= line gets wavelength 0. Each pair line is read as index, then row and column of the
// reference, then row and column of the channel, and is stored as (column, row). A pair line that
// fails to parse fails the whole read, while a file that ends early leaves that entry with fewer
// pairs.
bool readMapPairs(const std::string& path, std::vector<MapPairs>& out) {
  std::ifstream in(path);
  if (!in) return false;
  out.clear();
  std::string line;
  int wavelength = 0;
  while (std::getline(in, line)) {
    if (line.rfind("channel=", 0) == 0) {
      wavelength = std::atoi(line.c_str() + 8);
    } else if (line.rfind("points=", 0) == 0) {
      const int n = std::atoi(line.c_str() + 7);
      MapPairs mp;
      mp.wavelength = wavelength;
      for (int i = 0; i < n && std::getline(in, line); ++i) {
        int k;
        double r0, c0, r1, c1;
        if (std::sscanf(line.c_str(), "%d%lf%lf%lf%lf", &k, &r0, &c0, &r1, &c1) != 5) return false;
        mp.ref.push_back({c0, r0});
        mp.warped.push_back({c1, r1});
      }
      out.push_back(mp);
    }
  }
  return true;
}

// Integer division picks a candidate and the exact-match test rejects in-between wavelengths: 600
// gives 2, 620 also divides to 2 but fails the test, and 500 gives 0, the reference, so -1.
int mapEntryChannel(int wavelength, size_t channels) {
  const int w = (wavelength - 500) / 50;
  if (w <= 0 || w >= static_cast<int>(channels) || wavelength != 500 + 50 * w) return -1;
  return w;
}

namespace {

// Least-squares affine map from channel to reference coordinates.
Eigen::Matrix<double, 2, 3> fitAffine(const MapPairs& mp) {
  // Each row of the least-squares system is (x, y, 1) of a channel landmark against its reference
  // landmark, solved with column-pivoted QR. The transposed 2×3 result takes a homogeneous channel
  // point to reference coordinates.
  const int m = static_cast<int>(mp.ref.size());
  Eigen::MatrixXd A(m, 3);
  Eigen::MatrixXd b(m, 2);
  for (int i = 0; i < m; ++i) {
    A.row(i) << mp.warped[static_cast<size_t>(i)].x, mp.warped[static_cast<size_t>(i)].y, 1.0;
    b.row(i) << mp.ref[static_cast<size_t>(i)].x, mp.ref[static_cast<size_t>(i)].y;
  }
  const Eigen::MatrixXd sol = A.colPivHouseholderQr().solve(b);  // 3 x 2
  return sol.transpose();
}

double dist(Vec2 a, Vec2 b) { return std::hypot(a.x - b.x, a.y - b.y); }

}  // namespace

bool measureAlignment(const MeasureSetup& setup, const std::string& input, const std::string& aligned,
                      const std::string& map, std::vector<ChannelReport>& out) {
  std::vector<MapPairs> pairs;
  if (!readMapPairs(map, pairs)) return false;
  // The middle plane is the focus plane (numZ 3 gives plane 1), and r 4 gives a 9×9 fit window.
  const int zc = setup.stack.numZ / 2;
  const int r = 4;
  std::vector<float> in0, out0, inw, outw;
  int nx, ny;
  if (!readPlane(input, zc, 0, in0, nx, ny) || !readPlane(aligned, zc, 0, out0, nx, ny))
    return false;
  out.clear();
  for (int w = 1; w < setup.stack.numW; ++w) {
    if (!readPlane(input, zc, w, inw, nx, ny) || !readPlane(aligned, zc, w, outw, nx, ny))
      return false;
    const MapPairs* mp = nullptr;
    for (const MapPairs& p : pairs)
      if (p.wavelength == 500 + 50 * w) mp = &p;
    if (!mp || mp->ref.size() < 3) return false;
    const Eigen::Matrix<double, 2, 3> G = fitAffine(*mp);
    // The interior is the hull of the landmarks this channel was actually calibrated with.
    const std::vector<Vec2> hull = convexHull(mp->ref);
    ChannelReport rep;
    rep.channel = w;
    std::vector<double> bI, aI, fI, bO, aO, fO;
    for (const Bead& b : setup.beads) {
      const GaussFit i0 = fitGaussian(in0, nx, ny, b.p, r);
      // In the input the channel's bead sits at its warped position, while in the aligned output
      // every channel is expected at the reference position.
      const GaussFit iw = fitGaussian(inw, nx, ny, setup.warps[static_cast<size_t>(w)].apply(b.p), r);
      const GaussFit o0 = fitGaussian(out0, nx, ny, b.p, r);
      const GaussFit ow = fitGaussian(outw, nx, ny, b.p, r);
      if (!(i0.ok && iw.ok && o0.ok && ow.ok)) {
        ++rep.lost;
        continue;
      }
      const Eigen::Vector3d h(iw.c.x, iw.c.y, 1.0);
      const Eigen::Vector2d g = G * h;
      const bool interior = insideConvex(hull, b.p);
      (interior ? bI : bO).push_back(dist(iw.c, i0.c));
      (interior ? aI : aO).push_back(dist({g[0], g[1]}, i0.c));
      (interior ? fI : fO).push_back(dist(ow.c, o0.c));
      // The outer vectors were just pushed, so back() holds this bead's distances.
      if (!interior) rep.outerBeads.push_back({b.p, aO.back(), fO.back()});
    }
    rep.interior = {errorStats(bI), errorStats(aI), errorStats(fI)};
    rep.outer = {errorStats(bO), errorStats(aO), errorStats(fO)};
    out.push_back(rep);
  }
  return true;
}

std::string formatReport(const std::vector<ChannelReport>& reports) {
  std::ostringstream os;
  char buf[256];
  std::snprintf(buf, sizeof buf, "%-8s %-9s %6s | %-22s | %-22s | %-22s\n", "channel", "band",
                "beads", "before: rms p95 max", "affine: rms p95 max", "aligned: rms p95 max");
  os << buf;
  for (const ChannelReport& c : reports) {
    for (int band = 0; band < 2; ++band) {
      const BandReport& b = band == 0 ? c.interior : c.outer;
      // The bead count comes from after, which has the same n as before and affine because all
      // three are pushed together.
      std::snprintf(buf, sizeof buf,
                    "%-8d %-9s %6d | %6.3f %6.3f %7.3f | %6.3f %6.3f %7.3f | %6.3f %6.3f %7.3f\n",
                    c.channel, band == 0 ? "interior" : "outer", b.after.n, b.before.rms,
                    b.before.p95, b.before.max, b.affine.rms, b.affine.p95, b.affine.max,
                    b.after.rms, b.after.p95, b.after.max);
      os << buf;
    }
    if (c.lost) os << "  channel " << c.channel << ": " << c.lost << " beads not located\n";
  }
  os << "(distances in pixels to the reference channel's bead)\n";
  return os.str();
}

}  // namespace sample
