// Pairs that would fold the warp: found in maps with wrong pairs, never in maps of real
// calibrations (smooth warps, sub-pixel localisation noise, beads missing, grids over part of the
// field, their edges).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "align_fit.h"
#include "align_fixture.h"
#include "align_grid.h"
#include "common.h"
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

Map fromPoints(const std::vector<Eigen::Vector4d>& pairs) {
  Map m;
  m.ref.resize(2, static_cast<Eigen::Index>(pairs.size()));
  m.warped.resize(2, static_cast<Eigen::Index>(pairs.size()));
  for (size_t k = 0; k < pairs.size(); ++k) {
    m.ref.col(static_cast<Eigen::Index>(k)) = pairs[k].head(2);
    m.warped.col(static_cast<Eigen::Index>(k)) = pairs[k].tail(2);
  }
  return m;
}

// Beads at random places over a field of `field` pixels, none closer than `clear` to another (as
// the location resolves them), the channel displaced and bent like a calibration's, with
// localisation noise: the hull of such a slide is lined with thin triangles.
Map randomBeads(int count, double field, double clear, double noise, std::mt19937& gen) {
  std::uniform_real_distribution<double> at(4.0, field - 4.0);
  std::normal_distribution<double> jitter(0.0, noise);
  std::vector<Eigen::Vector2d> beads;
  for (int tries = 0; static_cast<int>(beads.size()) < count && tries < 100 * count; ++tries) {
    const Eigen::Vector2d b(at(gen), at(gen));
    bool clearOfAll = true;
    for (const Eigen::Vector2d& o : beads) clearOfAll = clearOfAll && (o - b).norm() >= clear;
    if (clearOfAll) beads.push_back(b);
  }
  std::vector<Eigen::Vector4d> pairs;
  for (const Eigen::Vector2d& b : beads) {
    const double x = b(0) / field, y = b(1) / field;
    const double w0 = 1.003 * b(0) + 0.004 * b(1) + 6.5 + 1.2 * std::sin(3.0 * x) * std::cos(2.0 * y);
    const double w1 = -0.004 * b(0) + 0.998 * b(1) - 3.2 + 0.8 * (x * x - y);
    pairs.emplace_back(b(0) + jitter(gen), b(1) + jitter(gen), w0 + jitter(gen), w1 + jitter(gen));
  }
  return fromPoints(pairs);
}

// The cells of an n x n lattice whose corrected positions turn over, from the alignment's own
// warp of every pixel: what the check must find, however it finds it.
std::set<std::pair<long, long>> turnedCellsOfField(const Map& m, int n) {
  math::MatrixD U;
  initializeU(U, static_cast<unsigned long>(n));
  const ChannelFit fit = computeChannelFit(m.ref, m.warped, U);
  const double det = fit.G(0, 0) * fit.G(1, 1) - fit.G(0, 1) * fit.G(1, 0);
  std::set<std::pair<long, long>> turned;
  for (long r = 0; r + 1 < n; ++r)
    for (long c = 0; c + 1 < n; ++c) {
      const Eigen::Index k[4] = {r * n + c, r * n + c + 1, (r + 1) * n + c + 1, (r + 1) * n + c};
      double twice = 0.0;
      for (int e = 0; e < 4; ++e)
        twice += fit.X(k[e]) * fit.Y(k[(e + 1) % 4]) - fit.X(k[(e + 1) % 4]) * fit.Y(k[e]);
      // Turned over, or collapsed to a millionth of its area.
      if (!(-0.5 * twice * (det > 0 ? 1.0 : -1.0) > 1e-6)) turned.emplace(r, c);
    }
  return turned;
}

std::set<std::pair<long, long>> turnedCellsWithin(const WarpFold& f, int n) {
  std::set<std::pair<long, long>> within;
  for (const auto& cell : f.at)
    if (cell.first >= 0 && cell.second >= 0 && cell.first + 1 < n && cell.second + 1 < n)
      within.insert(cell);
  return within;
}

// The pairs of m with one more beside pair `beside`: its reference landmark refApart from that
// pair's in the direction of angle (radians), its channel landmark channelApart from that pair's
// channel landmark the other way, so that the two pairs cross.
Map withCrossingPair(Map m, Eigen::Index beside, double refApart, double channelApart,
                     double angle) {
  const Eigen::Index k = m.ref.cols();
  m.ref.conservativeResize(2, k + 1);
  m.warped.conservativeResize(2, k + 1);
  const Eigen::Vector2d dir(std::cos(angle), std::sin(angle));
  m.ref.col(k) = m.ref.col(beside) - refApart * dir;
  m.warped.col(k) = m.warped.col(beside) + channelApart * dir;
  return m;
}

// A lattice of beads over an n-pixel field with a crossing pair beside bead `beside`.
Map withCloseNeighbour(int n, double spacing, Eigen::Index beside, double refApart,
                       double channelApart, double angle, std::mt19937& gen) {
  BeadGrid g;
  g.spacing = spacing;
  g.origin = 0.5 * spacing;
  g.side = static_cast<int>((n - spacing) / spacing) + 1;
  g.warp = 0.6;
  g.noise = 0.05;
  return withCrossingPair(calibration(g, gen), beside, refApart, channelApart, angle);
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
      EXPECT_EQ(warpFolds(m.ref, m.warped).cells, 0);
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

// The row of the fault: a hand-made entry with two landmarks 0.01 px apart whose channel points
// are 2.5 px apart the other way (and the other way round) was taken although its warp turns over;
// no pair is far off its neighbours' displacement. The cells that turn over are those of the
// alignment's own warp of every pixel, and the added pair or the one beside it is named.
TEST(WarpFolds, CloseLandmarksWhoseChannelPointsCrossTurnOver) {
  struct CloseCase {
    const char* name;
    Eigen::Index beside;
    double angle;  // radians
    double refApart, channelApart;
  };
  const CloseCase cases[] = {
      {"landmarks 0.01 px apart, channel points 2.5 px", 6, 0.0, 0.01, 2.5},
      {"landmarks 2.5 px apart, channel points 0.01 px", 12, 0.0, 2.5, 0.01},
      {"landmarks 2.5 px apart, channel points 0.01 px, turned", 18, 1.5708, 2.5, 0.01},
      {"landmarks 0.001 px apart, channel points 6 px", 12, 0.8, 0.001, 6.0},
      {"landmarks 1 px apart, channel points 4 px", 18, 2.0, 1.0, 4.0},
  };
  constexpr int n = 256;
  const WarpCorrection field = alignsupport::gridFieldMap(n, 0.8).maps[0];
  for (const CloseCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Eigen::Index k = field.refPoints.cols();
    const Map m =
        withCrossingPair({field.refPoints, field.warpedPoints, {}}, c.beside, c.refApart,
                         c.channelApart, c.angle);
    EXPECT_TRUE(foldingPairs(m.ref, m.warped).empty());
    const WarpFold f = warpFolds(m.ref, m.warped);
    const std::set<std::pair<long, long>> expected = turnedCellsOfField(m, n);
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(turnedCellsWithin(f, n), expected);
    EXPECT_EQ(f.cells, static_cast<long>(f.at.size()));
    // Held to the field, exactly its cells.
    const WarpFold held = warpFolds(m.ref, m.warped, n);
    const std::set<std::pair<long, long>> heldCells(held.at.begin(), held.at.end());
    EXPECT_EQ(heldCells, expected);
    EXPECT_EQ(held.cells, static_cast<long>(expected.size()));
    std::set<Eigen::Index> named;
    for (const FoldingPair& p : f.pairs) named.insert(p.index);
    EXPECT_TRUE(named.count(k) || named.count(c.beside)) << describeFoldingPairs(f.pairs);
    EXPECT_LE(named.size(), 2u) << describeFoldingPairs(f.pairs);
  }
}

// Only the cells near steep pairs are computed: on maps of every kind, folding or not, the check
// finds exactly the cells of the field that the alignment's warp of every pixel turns over: close
// neighbours, pairs matched part of the way to the next bead, thin triangles along the hull,
// noisy dense grids, smooth warps strong enough to fold the field by themselves, and residuals
// differing between neighbours by just under a twentieth of their distance in random directions.
TEST(WarpFolds, FindsEveryCellTheWarpOfTheWholeFieldTurnsOver) {
  std::mt19937 gen(testsupport::testSeed("CORVANE_FOLD_SEED", 65));
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  constexpr int n = 128;
  int folding = 0, calm = 0;
  for (int rep = 0; rep < 90; ++rep) {
    SCOPED_TRACE(rep);
    Map m;
    switch (rep % 6) {
      case 0:  // a close neighbour, apart by up to 2 px, its channel point by up to 3 px
        m = withCloseNeighbour(n, 18.0 + 10.0 * unit(gen), 5 + rep % 7, 2.0 * unit(gen) * unit(gen),
                               3.0 * unit(gen), 6.3 * unit(gen), gen);
        break;
      case 1: {  // a pair matched to the neighbouring bead's channel point, or part of the way
        BeadGrid g;
        g.spacing = 20.0;
        g.origin = 10.0;
        g.side = 6;
        m = calibration(g, gen);
        const Eigen::Index k = 7 + rep % 13;
        m.warped.col(k) += (0.2 + 0.9 * unit(gen)) * (m.warped.col(k + 1) - m.warped.col(k));
        break;
      }
      case 2:  // random beads with thin triangles along the hull
        m = randomBeads(40, n, 4.0, 0.02 + 0.2 * unit(gen), gen);
        break;
      case 3: {  // a noisy dense grid
        BeadGrid g;
        g.spacing = 6.0 + 6.0 * unit(gen);
        g.origin = 5.0;
        g.side = static_cast<int>(118.0 / g.spacing);
        g.noise = 0.1 + 0.4 * unit(gen);
        g.jitter = 2.0 * unit(gen);
        m = calibration(g, gen);
        break;
      }
      case 4: {  // a smooth warp of any strength, up to one that folds the field by itself
        BeadGrid g;
        g.spacing = 8.0 + 10.0 * unit(gen);
        g.origin = 6.0;
        g.side = static_cast<int>(116.0 / g.spacing);
        g.noise = 0.05;
        g.warp = 45.0 * unit(gen);
        m = calibration(g, gen);
        break;
      }
      default: {  // residuals as rough as the check lets pass
        m = randomBeads(60 + rep, n, 1.0 + 6.0 * unit(gen), 0.0, gen);
        const Eigen::Index k = m.ref.cols();
        for (Eigen::Index i = 0; i < k; ++i) {
          double nearest = 1e9;
          for (Eigen::Index j = 0; j < k; ++j)
            if (j != i) nearest = std::min(nearest, (m.warped.col(j) - m.warped.col(i)).norm());
          const double turn = 6.2832 * unit(gen);
          m.ref.col(i) +=
              0.0245 * std::max(nearest, 1.0) * Eigen::Vector2d(std::cos(turn), std::sin(turn));
        }
        break;
      }
    }
    const std::set<std::pair<long, long>> expected = turnedCellsOfField(m, n);
    EXPECT_EQ(turnedCellsWithin(warpFolds(m.ref, m.warped), n), expected);
    ++(expected.empty() ? calm : folding);
  }
  // Both kinds were tried.
  EXPECT_GE(folding, 8);
  EXPECT_GE(calm, 30);
}

// Duplicate, non-finite and too few pairs, and a mirrored channel: nothing turns over that the
// global map does not already hold.
TEST(WarpFolds, DegenerateAndMirroredEntries) {
  std::mt19937 gen(testsupport::testSeed("CORVANE_FOLD_SEED", 66));
  BeadGrid g;
  g.side = 8;
  Map m = calibration(g, gen);
  EXPECT_EQ(warpFolds(m.ref.leftCols(2), m.warped.leftCols(2)).cells, 0);
  Map mirrored = m;
  mirrored.warped.row(1) *= -1.0;
  EXPECT_EQ(warpFolds(mirrored.ref, mirrored.warped).cells, 0);
  m.ref(0, 5) = std::nan("");
  m.warped(1, 9) = INFINITY;
  EXPECT_EQ(warpFolds(m.ref, m.warped).cells, 0);
  // The same pair twice: one landmark, no difference to fold by.
  Map twice = m;
  twice.ref.conservativeResize(2, m.ref.cols() + 1);
  twice.warped.conservativeResize(2, m.ref.cols() + 1);
  twice.ref.col(m.ref.cols()) = m.ref.col(20);
  twice.warped.col(m.ref.cols()) = m.warped.col(20);
  EXPECT_EQ(warpFolds(twice.ref, twice.warped).cells, 0);
  EXPECT_FALSE(warpFolds(twice.ref, twice.warped).unjudged);
}

// A mirrored channel with close landmarks whose channel points cross: the cells computed around
// them are judged against the mirrored orientation, so that only those the alignment's warp of
// every pixel turns over are found, not every cell near the pairs.
TEST(WarpFolds, MirroredChannelKeepsItsOrientation) {
  constexpr int n = 256;
  const WarpCorrection field = alignsupport::gridFieldMap(n, 0.8).maps[0];
  Map m = withCrossingPair({field.refPoints, field.warpedPoints, {}}, 6, 0.01, 2.5, 0.0);
  // Mirrored across the field's middle column, so that the field's pixels still meet the pairs.
  m.warped.row(1) = (static_cast<double>(n - 1) - m.warped.row(1).array()).matrix();
  const std::set<std::pair<long, long>> expected = turnedCellsOfField(m, n);
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(turnedCellsWithin(warpFolds(m.ref, m.warped), n), expected);
}

// Pairs steep over a field far larger than any calibrated one, or far beyond any image's pixels,
// are not computed cell by cell (that would take hours) but said to be unjudged.
TEST(WarpFolds, SteepOverTooLargeAnAreaIsUnjudged) {
  const Map wide = fromPoints({{0, 0, 3, 2},
                               {0, 100000, 3, 100002},
                               {100000, 0, 103, 2},
                               {100000, 100000, 103, 100002},
                               {50000, 50000, 60003, 50002}});
  const WarpFold f = warpFolds(wide.ref, wide.warped);
  EXPECT_TRUE(f.unjudged);
  EXPECT_EQ(f.cells, 0);
  // The same held to a field of 256 pixels: only its cells count, and they are judged.
  EXPECT_FALSE(warpFolds(wide.ref, wide.warped, 256).unjudged);
  const Map far = {1e5 * wide.ref, 1e5 * wide.warped, {}};
  EXPECT_TRUE(warpFolds(far.ref, far.warped).unjudged);
}
