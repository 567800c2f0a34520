/*
 * Produces bead maps straight from the known bead positions and warps, and judges maps against
 * those beads. writeExactMap saves a map whose pairs are exact, optionally with some pairs
 * deliberately crossed to a neighbouring bead. mapFolds reloads a map and reports folds per entry.
 * scoreSlideMap counts wrong pairs and the bead coverage of each entry. sweepCases lists the slide
 * configurations the tests run over, and sweepSetup turns one case into a StackSetup.
 */
#include <cstdio>
#include <cmath>
#include <limits>

#include "common.h"
#include "map_file.h"
#include "map_fold_check.h"
#include "sample_gen.h"

namespace sample {

namespace {

// Index of the position in `pts` nearest to p, and its distance.
int nearest(const std::vector<Vec2>& pts, Vec2 p, double& d) {
  int best = -1;
  // An empty list gives -1 with an infinite distance; ties keep the first position.
  d = std::numeric_limits<double>::infinity();
  for (size_t k = 0; k < pts.size(); ++k) {
    const double e = std::hypot(pts[k].x - p.x, pts[k].y - p.y);
    if (e < d) {
      d = e;
      best = static_cast<int>(k);
    }
  }
  return best;
}

bool inside(Vec2 p, int size) {
  // For example, size 512 accepts [kAcceptedBorder, 511 - kAcceptedBorder] on both axes.
  const double lo = kAcceptedBorder, hi = size - 1 - kAcceptedBorder;
  return p.x >= lo && p.y >= lo && p.x <= hi && p.y <= hi;
}

}  // namespace

bool writeExactMap(const std::string& path, const std::vector<Bead>& beads,
                   const std::vector<ChannelWarp>& warps, int size, int pixelSizeNm, int mismatch) {
  const int m = static_cast<int>(beads.size());
  DataMap map;
  // The reference is wavelength 500 and channel w is 500 + 50w (550, 600, …). Channel 0 is the
  // reference and gets no entry.
  map.ref_channel = 500;
  map.mapSize = size;
  map.mapPixelSize = pixelSizeNm;
  for (size_t w = 1; w < warps.size(); ++w) {
    WarpCorrection e;
    // Row 0 holds y and row 1 holds x.
    e.refPoints.resize(2, m);
    e.warpedPoints.resize(2, m);
    // A mismatch larger than the bead count gives stride 0, and then no pairs are crossed.
    const int stride = mismatch > 0 ? m / mismatch : 0;
    for (int k = 0; k < m; ++k) {
      int other = k;
      // For example, m = 100 and mismatch = 4 give stride 25. Beads 12, 37, 62 and 87 are paired
      // with the warped bead 1, 2, 1 and 2 places on. A step past the end goes back instead.
      if (stride > 0 && k % stride == stride / 2 && k / stride < mismatch) {
        const int step = (k / stride) % 2 == 0 ? 1 : 2;
        other = k + step < m ? k + step : k - step;
      }
      const Vec2 q = warps[w].apply(beads[static_cast<size_t>(other)].p);
      e.refPoints(0, k) = beads[static_cast<size_t>(k)].p.y;
      e.refPoints(1, k) = beads[static_cast<size_t>(k)].p.x;
      e.warpedPoints(0, k) = q.y;
      e.warpedPoints(1, k) = q.x;
    }
    map.maps.push_back(e);
    map.channels.push_back(500 + 50 * static_cast<int>(w));
  }
  // savemap reports success with a nonzero value.
  return savemap(path.c_str(), map) != 0;
}

std::string mapFolds(const std::string& map) {
  DataMap m;
  std::string why;
  // An unreadable map yields a message rather than the empty string, which means no folds.
  if (loadmap(map.c_str(), m, &why) == 0) return "cannot read: " + why;
  std::string found;
  // Only entries that have both a map and a channel are checked.
  for (size_t l = 0; l < m.maps.size() && l < m.channels.size(); ++l) {
    const WarpCorrection& e = m.maps[l];
    const std::vector<FoldingPair> off = foldingPairs(e.refPoints, e.warpedPoints);
    const WarpFold folds = warpFolds(e.refPoints, e.warpedPoints, m.mapSize);
    // An entry is reported if it has pairs off their neighbours, turned-over cells, or a field too
    // steep to judge.
    if (off.empty() && folds.cells == 0 && !folds.unjudged) continue;
    found += "entry " + std::to_string(m.channels[l]) + ": " + std::to_string(off.size()) +
             " pairs off their neighbours (" + describeFoldingPairs(off) + "), " +
             (folds.unjudged ? std::string("pairs steep over too large a field to judge")
                             : std::to_string(folds.cells) + " cells turned over (" +
                                   describeFoldingPairs(folds.pairs) + ")") +
             "\n";
  }
  return found;
}

bool scoreSlideMap(const std::vector<Bead>& beads, const std::vector<ChannelWarp>& warps, int size,
                   const std::string& map, std::vector<SlideScore>& out, double tolerance) {
  std::vector<MapPairs> pairs;
  if (!readMapPairs(map, pairs)) return false;
  out.clear();
  std::vector<Vec2> ref;
  // Reference positions are the beads' own positions, as writeExactMap writes them.
  for (const Bead& b : beads) ref.push_back(b.p);
  for (const MapPairs& mp : pairs) {
    const int w = mapEntryChannel(mp.wavelength, warps.size());
    if (w < 0) return false;
    std::vector<Vec2> ch;
    for (const Bead& b : beads) ch.push_back(warps[static_cast<size_t>(w)].apply(b.p));
    SlideScore s;
    s.wavelength = mp.wavelength;
    // pairs counts every pair, including the wrong ones counted below.
    s.pairs = static_cast<int>(mp.ref.size());
    std::vector<char> paired(beads.size(), 0);
    for (size_t p = 0; p < mp.ref.size(); ++p) {
      double dr, dw;
      const int i = nearest(ref, mp.ref[p], dr);
      const int j = nearest(ch, mp.warped[p], dw);
      // A pair is wrong if its two sides land on different beads, or if either side lies beyond
      // tolerance. For example, with tolerance 1, dr = 1.2 counts as wrong even when i equals j.
      if (i < 0 || i != j || dr > tolerance || dw > tolerance) {
        ++s.wrong;
        continue;
      }
      // Several good pairs on one bead still count as one found bead.
      paired[static_cast<size_t>(i)] = 1;
    }
    for (size_t k = 0; k < beads.size(); ++k) {
      // Only beads inside the accepted border in both the reference and the channel are counted. A
      // paired bead outside that border adds to neither count.
      if (!inside(ref[k], size) || !inside(ch[k], size)) continue;
      ++s.beads;
      if (paired[k]) ++s.found;
    }
    out.push_back(s);
  }
  return true;
}

}  // namespace sample

namespace sample {

std::vector<SweepCase> sweepCases(int size) {
  // k scales the spacings to the field. For example, size 1024 gives k = 2, so spacing 24 becomes
  // 48 pixels.
  const double k = size / 512.0;
  struct Offset {
    double dx, dy;
  };
  const Offset offsets[] = {{0, 0}, {0.25, 0.5}, {0.5, 0.17}, {0.33, 0.8}, {0.71, 0.45}};
  const double angles[] = {0, 0.7, 1.3, 3.5, 10, 30};
  const double spacings[] = {24, 28, 34, 40};
  std::vector<SweepCase> cases;
  char name[96];
  int n = 0;
  for (double a : angles) {
    for (double s : spacings) {
      SweepCase c;
      c.slide.size = size;
      c.slide.spacing = s * k;
      c.slide.angleDeg = a;
      // Offsets cycle over all cases through n, across all three loops.
      const Offset& o = offsets[n % 5];
      c.slide.offsetX = o.dx;
      c.slide.offsetY = o.dy;
      // A 19 x 19 grid at the smallest spacing: spread over the whole field it would hold more
      // beads than are picked.
      if (s < 26) c.slide.extent = 18 * s * k;
      // Every third case uses Poisson noise with 2000 photons; the others use read noise 2 and
      // 20000 photons.
      c.poisson = (n % 3 == 2);
      c.readNoise = c.poisson ? 0 : 2;
      c.slide.photons = c.poisson ? 2000 : 20000;
      std::snprintf(name, sizeof name, "a%g_s%g_o%g_%g%s%s", a, s * k, o.dx, o.dy,
                    c.slide.extent > 0 ? "_grid19" : "", c.poisson ? "_poisson" : "_gauss");
      c.name = name;
      cases.push_back(c);
      ++n;
    }
  }
  // Grids over the central part of the field only, and the far end of the rotations.
  struct Extra {
    double angle, spacing, extent;
    bool poisson;
  };
  // The closest grids the location takes, 2.5 clearing radii apart (10 pixels up to 512, 20
  // above), as 19 x 19 grids: spread over the field they would hold more beads than are picked.
  const double close = size > 512 ? 20.0 / k : 10.0;
  const double closeExtent = 18 * close * k / size;
  const Extra extras[] = {{1.3, 26, 0.5, false},          {10, 30, 0.5, true},
                          {0.7, 25, 0.6, false},          {44, 32, 0, false},
                          {45, 36, 0.7, true},            {0, close, closeExtent, false},
                          {3.5, close, closeExtent, true}};
  for (const Extra& e : extras) {
    SweepCase c;
    c.slide.size = size;
    c.slide.spacing = e.spacing * k;
    c.slide.angleDeg = e.angle;
    c.slide.offsetX = offsets[n % 5].dx;
    c.slide.offsetY = offsets[n % 5].dy;
    // Extras store extent as a share of the field, so the 44-degree case gets extent 0.
    c.slide.extent = e.extent * size;
    c.poisson = e.poisson;
    c.readNoise = c.poisson ? 0 : 2;
    c.slide.photons = c.poisson ? 2000 : 20000;
    std::snprintf(name, sizeof name, "a%g_s%g_o%g_%g%s%s", e.angle, e.spacing * k,
                  c.slide.offsetX, c.slide.offsetY,
                  e.extent == closeExtent ? "_grid19" : e.extent > 0 ? "_partial" : "",
                  c.poisson ? "_poisson" : "_gauss");
    c.name = name;
    cases.push_back(c);
    ++n;
  }
  // Channels whose warp beyond the affine part reaches several pixels.
  for (const double warp : {4.0, 6.0}) {
    SweepCase c;
    c.slide.size = size;
    c.slide.spacing = 34 * k;
    c.slide.angleDeg = 1.3;
    c.slide.offsetX = offsets[n % 5].dx;
    c.slide.offsetY = offsets[n % 5].dy;
    c.readNoise = 2;
    c.slide.photons = 20000;
    c.warp = warp;
    std::snprintf(name, sizeof name, "a1.3_s%g_o%g_%g_warp%g_gauss", 34 * k, c.slide.offsetX,
                  c.slide.offsetY, warp);
    c.name = name;
    cases.push_back(c);
    ++n;
  }
  // Names serve as test names: no points.
  for (SweepCase& c : cases)
    for (char& ch : c.name)
      if (ch == '.') ch = 'p';
  return cases;
}

StackSetup sweepSetup(const SweepCase& c, int numW, uint32_t seed) {
  // The case's read noise overrides the one sampleSetup chose.
  StackSetup s = sampleSetup(c.slide.size, 1, numW, c.poisson, seed);
  s.readNoise = c.readNoise;
  return s;
}

}  // namespace sample
