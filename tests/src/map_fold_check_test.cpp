// Pairs that would fold the warp: found in maps with wrong pairs, never in maps of real
// calibrations (smooth warps, sub-pixel localisation noise, beads missing, grids over part of the
// field, their edges).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <set>
#include <vector>

#include "map_fold_check.h"
#include "test_seed.h"

namespace {

struct BeadGrid {
  double spacing = 54.0;      // pixels between beads
  double angle = 0.02;        // grid rotation, radians
  double origin = 30.0;       // first bead's row and column
  int side = 19;              // beads per grid row
  double jitter = 0.0;        // beads placed off the lattice by up to this much
  double noise = 0.15;        // localisation noise (standard deviation), pixels
  double warp = 1.5;          // amplitude of the smooth warp, pixels
  double missing = 0.0;       // share of the beads not found
};

struct Map {
  math::MatrixD ref, warped;
  std::vector<std::pair<int, int>> cell;  // grid position of each pair
};

// A calibration's pairs: the reference beads on a rotated lattice, the channel's displaced by an
// affine map (tens of pixels), a smooth warp and noise.
Map calibration(const BeadGrid& g, std::mt19937& gen) {
  std::normal_distribution<double> noise(0.0, g.noise);
  std::uniform_real_distribution<double> unit(-1.0, 1.0), keep(0.0, 1.0);
  std::vector<double> r, c, wr, wc;
  Map m;
  const double ca = std::cos(g.angle), sa = std::sin(g.angle);
  const double field = g.origin * 2 + g.spacing * (g.side - 1);
  for (int i = 0; i < g.side; ++i)
    for (int j = 0; j < g.side; ++j) {
      if (keep(gen) < g.missing) continue;
      const double u = i * g.spacing + g.jitter * unit(gen), v = j * g.spacing + g.jitter * unit(gen);
      const double r0 = g.origin + ca * u - sa * v, c0 = g.origin + sa * u + ca * v;
      // Channel: magnified, turned and shifted, bent smoothly across the field.
      const double x = r0 / field, y = c0 / field;
      const double w0 = 1.004 * r0 + 0.006 * c0 + 23.0 + g.warp * std::sin(3.0 * x + 1.0) * std::cos(2.0 * y);
      const double w1 = -0.005 * r0 + 0.997 * c0 - 17.5 + g.warp * (x * x - y);
      r.push_back(r0);
      c.push_back(c0);
      wr.push_back(w0 + noise(gen));
      wc.push_back(w1 + noise(gen));
      m.cell.emplace_back(i, j);
    }
  const Eigen::Index n = static_cast<Eigen::Index>(r.size());
  m.ref.resize(2, n);
  m.warped.resize(2, n);
  for (Eigen::Index k = 0; k < n; ++k) {
    m.ref(0, k) = r[static_cast<size_t>(k)];
    m.ref(1, k) = c[static_cast<size_t>(k)];
    m.warped(0, k) = wr[static_cast<size_t>(k)];
    m.warped(1, k) = wc[static_cast<size_t>(k)];
  }
  return m;
}

}  // namespace

// Maps of real calibrations over the range of slides the calibration serves: none of their pairs
// is taken for a folding one, at the grid's edges and corners included.
TEST(FoldingPairs, RealCalibrationsAreNeverFlagged) {
  std::mt19937 gen(testsupport::testSeed("CORVANE_FOLD_SEED", 61));
  struct Slide {
    const char* name;
    BeadGrid grid;
  };
  std::vector<Slide> slides;
  BeadGrid g;
  slides.push_back({"19x19, 54 px", g});
  g.noise = 0.4;
  g.warp = 3.0;
  slides.push_back({"noisy, strong warp", g});
  g = BeadGrid();
  g.spacing = 12.0;
  g.side = 40;
  g.noise = 0.3;
  slides.push_back({"dense 12 px grid", g});
  g = BeadGrid();
  g.jitter = 4.0;
  g.missing = 0.15;
  g.angle = 0.6;
  slides.push_back({"jittered, beads missing, turned", g});
  g = BeadGrid();
  g.side = 6;
  g.origin = 400.0;
  slides.push_back({"grid over part of the field", g});
  g = BeadGrid();
  g.side = 3;
  slides.push_back({"3x3 beads", g});
  for (const Slide& s : slides) {
    for (int rep = 0; rep < 8; ++rep) {
      SCOPED_TRACE(std::string(s.name) + " #" + std::to_string(rep));
      const Map m = calibration(s.grid, gen);
      const std::vector<FoldingPair> found = foldingPairs(m.ref, m.warped);
      EXPECT_TRUE(found.empty()) << describeFoldingPairs(found);
    }
  }
}

// Five pairs whose channel landmark is a bead one or two grid steps away (matched to the wrong
// bead): exactly those five, with their offsets (the step, within the noise); also among the
// 25,600 pairs of a large slide.
TEST(FoldingPairs, PairsMatchedToAnotherBeadAreFound) {
  std::mt19937 gen(testsupport::testSeed("CORVANE_FOLD_SEED", 62));
  for (int rep = 0; rep < 7; ++rep) {
    SCOPED_TRACE(rep);
    BeadGrid g;
    g.jitter = rep % 2 ? 3.0 : 0.0;
    if (rep == 6) g.side = 160;
    Map m = calibration(g, gen);
    const Eigen::Index n = m.ref.cols();
    const math::MatrixD warped = m.warped;
    std::set<Eigen::Index> wrong;
    std::uniform_int_distribution<Eigen::Index> pick(0, n - 1);
    std::uniform_int_distribution<int> step(-2, 2);
    while (wrong.size() < 5) {
      const Eigen::Index k = pick(gen);
      const int di = step(gen), dj = step(gen);
      if ((di == 0 && dj == 0) || wrong.count(k)) continue;
      const auto target = std::make_pair(m.cell[static_cast<size_t>(k)].first + di,
                                         m.cell[static_cast<size_t>(k)].second + dj);
      const auto at = std::find(m.cell.begin(), m.cell.end(), target);
      if (at == m.cell.end()) continue;
      m.warped.col(k) = warped.col(at - m.cell.begin());
      wrong.insert(k);
    }
    const std::vector<FoldingPair> found = foldingPairs(m.ref, m.warped);
    std::set<Eigen::Index> got;
    for (const FoldingPair& p : found) {
      got.insert(p.index);
      EXPECT_DOUBLE_EQ(p.refRow, m.ref(0, p.index));
      const Eigen::Vector2d off = m.warped.col(p.index) - warped.col(p.index);
      EXPECT_NEAR(p.offRow, off(0), 2.0);
      EXPECT_NEAR(p.offCol, off(1), 2.0);
    }
    EXPECT_EQ(got, wrong) << describeFoldingPairs(found);
  }
}

// Too few pairs to have neighbours, and pairs that are not numbers: nothing is judged by them.
TEST(FoldingPairs, FewOrNonFinitePairsAreLeftAlone) {
  math::MatrixD ref(2, 3), warped(2, 3);
  ref << 0, 0, 50, 0, 50, 0;
  warped << 100, 0, 50, 0, 50, 90;  // wildly off, but three pairs are no neighbourhood
  EXPECT_TRUE(foldingPairs(ref, warped).empty());

  std::mt19937 gen(testsupport::testSeed("CORVANE_FOLD_SEED", 63));
  BeadGrid g;
  g.side = 8;
  Map m = calibration(g, gen);
  m.ref(0, 5) = std::nan("");
  m.warped(1, 9) = INFINITY;
  EXPECT_TRUE(foldingPairs(m.ref, m.warped).empty());
  m.warped(0, 20) += 2.0 * g.spacing;
  const std::vector<FoldingPair> found = foldingPairs(m.ref, m.warped);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].index, 20);
  EXPECT_NE(describeFoldingPairs(found).find("pair 20 at ("), std::string::npos);
}
