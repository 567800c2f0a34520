#include "calib_image.h"

#include <cstdio>
#include <cstdlib>
#include <random>

#include "zq_img_io.h"

namespace testsupport {

namespace {
constexpr int kStream = 17;
constexpr int kFloatPixels = 2;
}  // namespace

bool writeCalibImage(const std::string& path, const CalibImageSpec& spec, CalibImageTruth* truth) {
  const int nx = spec.numCols > 0 ? spec.numCols : spec.grid.size;
  const int ny = spec.numRows > 0 ? spec.numRows : spec.grid.size;
  const int nw = static_cast<int>(spec.channels.size());
  if (ZqImgCreate(kStream, path.c_str(), nx, ny, spec.numZ, nw, 1, spec.pixelSize, spec.pixelSize,
                  0.2, 0, kFloatPixels, 1) != 0) {
    std::fprintf(stderr, "writeCalibImage: cannot create %s\n", path.c_str());
    return false;
  }
  // Creation turns a pixel size of 0 or less into 1; the setter stores what it is given.
  ZqImgSetPixelSize(kStream, spec.pixelSize, spec.pixelSize, 0.2);
  std::mt19937 rng(spec.grid.seed);
  std::uniform_real_distribution<double> spread(0.7, 1.3);
  const int focus = spec.numZ / 2;
  std::vector<float> buffer(static_cast<std::size_t>(nx) * ny);
  for (int w = 0; w < nw; ++w) {
    const CalibChannel& ch = spec.channels[w];
    ZqImgSetWavelength(kStream, w, ch.wavelength);
    BeadGridSpec g = spec.grid;
    g.scale = ch.scale;
    g.shiftRow = ch.shiftRow;
    g.shiftCol = ch.shiftCol;
    const std::vector<Bead> beads = beadCentres(g);
    std::vector<Bead> drawn = beads;
    drawn.insert(drawn.end(), spec.spots.begin(), spec.spots.end());
    // Real beads differ in brightness; equal peaks would order the picks by sub-pixel phase.
    std::vector<double> gains(drawn.size());
    for (double& v : gains) v = spread(rng);
    if (truth) truth->beads.push_back(beads);
    for (int z = 0; z < spec.numZ; ++z) {
      const int away = z - focus;
      math::MatrixD plane;
      if (ch.blank) {
        plane = math::MatrixD::Constant(nx, ny, 50.0);
      } else if (nx != ny) {
        // A non-square file only has to be refused: a ramp will do.
        plane.resize(nx, ny);
        for (Eigen::Index k = 0; k < plane.size(); ++k) plane.data()[k] = 100.0 + k % 97;
      } else {
        std::vector<Bead> moved;
        for (const Bead& b : drawn)
          moved.push_back({b.row + spec.driftPerPlane * away, b.col - spec.driftPerPlane * away});
        BeadGridSpec pg = g;
        pg.size = nx;
        pg.seed = g.seed * 131 + static_cast<std::uint32_t>(w * 17 + z);
        plane = math::MatrixD::Constant(nx, ny, pg.background);
        // One bead at a time so each gets its own brightness.
        BeadGridSpec single = pg;
        single.noise = 0;
        single.background = 0;
        for (std::size_t k = 0; k < moved.size(); ++k) {
          single.amplitude = pg.amplitude * gains[k];
          plane += renderBeads(single, {moved[k]}, spec.blurPerPlane * std::abs(away));
        }
        if (pg.noise > 0) {
          std::mt19937 nr(pg.seed);
          std::normal_distribution<double> nd(0.0, pg.noise);
          for (Eigen::Index k = 0; k < plane.size(); ++k) plane.data()[k] += nd(nr);
        }
      }
      for (Eigen::Index k = 0; k < plane.size(); ++k)
        buffer[static_cast<std::size_t>(k)] = static_cast<float>(plane.data()[k]);
      if (ZqImgMoveToZWT(kStream, z, w, 0) != 0 || ZqImgWrite(kStream, buffer.data()) != 0) {
        std::fprintf(stderr, "writeCalibImage: cannot write plane %d of wave %d\n", z, w);
        ZqImgClose(kStream);
        return false;
      }
      if (truth && z == focus) {
        math::MatrixD stored(nx, ny);
        for (Eigen::Index k = 0; k < stored.size(); ++k)
          stored.data()[k] = static_cast<double>(buffer[static_cast<std::size_t>(k)]);
        truth->focusPlanes.push_back(stored);
      }
    }
  }
  return ZqImgClose(kStream) == 0;
}

}  // namespace testsupport
