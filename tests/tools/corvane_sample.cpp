// Test-only program: writes synthetic calibration and sample stacks and measures an alignment.
//   corvane_sample calib  OUT.zq  [options]   bead grid for corvane-calibrate
//   corvane_sample stack  OUT.zq  [options]   random beads with the same distortion
//   corvane_sample measure IN.zq ALIGNED.zq MAP.txt [options]
//   corvane_sample map    OUT.map [options] [--mismatch K]
//                          the map a perfect calibration of the bead grid would give; with
//                          --mismatch, K pairs whose channel bead is a neighbouring bead of the
//                          grid (one or two grid steps off), as a calibration that paired them
//                          wrongly would write
//   corvane_sample slide  OUT.zq  [options]   calibration slide of identical beads, any spacing
//   corvane_sample score  MAP.txt [options]   the slide's beads found / pairs / wrong pairs
//   corvane_sample sweep  [--size N]          the landmark sweep's slides, one line of options each
//   corvane_sample landmarks MAP.txt [options] the landmarks' distance to their beads, beside the
//                          hot pixels of --hot and the dead pixels and columns, and elsewhere
//   corvane_sample coverage MAP.txt [options]  per channel, the area of the hull of the map's
//                          landmarks over that of the slide's beads inside the accepted border
//   corvane_sample calibcoverage MAP.txt [options]  the same for the bead grid of calib
// Options (the same values must be given to every subcommand of one run):
//   --size N  --grid G  --z Z  --waves W  --beads B  --seed S  --noise  --warp A
//   --uniform (default: identical beads, flat illumination)  --varied (beads +-10%, fall-off)
//   slide and score: --spacing P  --angle DEG  --dx X  --dy Y (grid offset from the centre)
//                    --extent E (grid over a centred E x E square; default the whole field)
//                    --read-noise SD (Gaussian noise on a background of 100; --noise: Poisson;
//                    calib and stack take it too)
//                    --shift DX DY (channel 1 displaced by that many more pixels)
//                    --turn DEG (channel 1 turned by that many degrees about the centre)
//                    --mag M (the last channel magnified by 1 + M more)
//                    --missing F --jitter J --spread S (share of beads missing, beads moved by
//                    up to J px, brightness varying by +-S; drawn from --seed)
//                    --photons N (per bead)
//                    --hot K (a hot pixel of 10000 counts 1 or 2 pixels beside K beads of the
//                    reference channel and K other beads of the second channel)
//                    --dark W (channel W shows no beads: its background and noise alone)
//                    --dead F --dead-columns K --dead-value V (the share F of the camera's pixels
//                    read 0, and K of its columns read V, default 0, in every channel; calib
//                    takes them too)
//                    --random N (N beads at random places, at least 2/3 of the spacing apart,
//                    instead of the grid)
//                    --background B --vignetting V --stray S (background of B, falling by the
//                    share V towards the corners, plus a ramp of S counts across the field)
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "map_coverage.h"
#include "sample_gen.h"
#include "slide_defects.h"
#include "slide_variants.h"

namespace {

struct Options {
  int size = 512, grid = 10, numZ = 3, numW = 4, beads = 500;
  unsigned seed = 7;
  bool noise = false;
  bool uniform = true;
  double warp = 1.0;
  double photons = 20000;
  int mismatch = 0;
  double readNoise = 0;
  double spacing = 30, angle = 0, dx = 0, dy = 0, extent = 0;
  int hot = 0;
  int dark = -1;
  double shiftX = 0, shiftY = 0, turn = 0, mag = 0, missing = 0, jitter = 0, spread = 0, photonsSet = 0;
  double random = 0, background = -1, vignetting = 0, stray = 0;
  double dead = 0, deadColumns = 0, deadValue = 0;
};

int usage() {
  std::fprintf(stderr,
               "usage: corvane_sample calib|stack OUT.zq [options]\n"
               "       corvane_sample measure IN.zq ALIGNED.zq MAP.txt [options]\n"
               "       corvane_sample map OUT.map [options] [--mismatch K]\n"

               "       corvane_sample slide OUT.zq [options]\n"
               "       corvane_sample score MAP.txt [options]\n"
               "       corvane_sample landmarks MAP.txt [options]\n"
               "       corvane_sample coverage|calibcoverage MAP.txt [options]\n"
               "options: --size N --grid G --z Z --waves W --beads B --seed S --noise --warp A\n"
               "         --uniform --varied --spacing P --angle DEG --dx X --dy Y --extent E\n"
               "         --read-noise SD --hot K --dark W --photons P --shift DX DY --turn DEG\n"
               "         --mag M --random N --background B --vignetting V --stray S\n"
               "         --dead F --dead-columns K --dead-value V\n");
  return 2;
}

bool parse(int argc, char** argv, int first, Options& o) {
  for (int i = first; i < argc; ++i) {
    const std::string a = argv[i];
    auto next = [&](double& v) {
      if (i + 1 >= argc) return false;
      v = std::atof(argv[++i]);
      return true;
    };
    double v = 0;
    if (a == "--noise") {
      o.noise = true;
      o.photons = 2000;
    } else if (a == "--size" && next(v)) {
      o.size = static_cast<int>(v);
    } else if (a == "--grid" && next(v)) {
      o.grid = static_cast<int>(v);
    } else if (a == "--z" && next(v)) {
      o.numZ = static_cast<int>(v);
    } else if (a == "--waves" && next(v)) {
      o.numW = static_cast<int>(v);
    } else if (a == "--beads" && next(v)) {
      o.beads = static_cast<int>(v);
    } else if (a == "--seed" && next(v)) {
      o.seed = static_cast<unsigned>(v);
    } else if (a == "--warp" && next(v)) {
      o.warp = v;
    } else if (a == "--mismatch" && next(v)) {
      o.mismatch = static_cast<int>(v);
    } else if (a == "--uniform") {
      o.uniform = true;
    } else if (a == "--varied") {
      o.uniform = false;
    } else if (a == "--spacing" && next(v)) {
      o.spacing = v;
    } else if (a == "--angle" && next(v)) {
      o.angle = v;
    } else if (a == "--dx" && next(v)) {
      o.dx = v;
    } else if (a == "--dy" && next(v)) {
      o.dy = v;
    } else if (a == "--extent" && next(v)) {
      o.extent = v;
    } else if (a == "--read-noise" && next(v)) {
      o.readNoise = v;
    } else if (a == "--hot" && next(v)) {
      o.hot = static_cast<int>(v);
    } else if (a == "--dark" && next(v)) {
      o.dark = static_cast<int>(v);
    } else if (a == "--shift" && next(o.shiftX) && next(o.shiftY)) {
    } else if (a == "--turn" && next(o.turn)) {
    } else if (a == "--mag" && next(o.mag)) {
    } else if (a == "--missing" && next(o.missing)) {
    } else if (a == "--jitter" && next(o.jitter)) {
    } else if (a == "--spread" && next(o.spread)) {
    } else if (a == "--photons" && next(o.photonsSet)) {
    } else if (a == "--random" && next(o.random)) {
    } else if (a == "--background" && next(o.background)) {
    } else if (a == "--vignetting" && next(o.vignetting)) {
    } else if (a == "--stray" && next(o.stray)) {
    } else if (a == "--dead" && next(o.dead)) {
    } else if (a == "--dead-columns" && next(o.deadColumns)) {
    } else if (a == "--dead-value" && next(o.deadValue)) {
    } else {
      std::fprintf(stderr, "corvane_sample: bad option %s\n", a.c_str());
      return false;
    }
  }
  if (o.photonsSet > 0) o.photons = o.photonsSet;
  return o.size >= 16 && o.grid > 1 && o.numZ > 0 && o.numW > 0 && o.numW <= 12 && o.beads > 0 &&
         o.spacing >= 2 && o.readNoise >= 0 && o.hot >= 0 && o.photons > 0 && o.dead >= 0 &&
         o.dead <= 1 && o.deadColumns >= 0;
}

sample::GridSlide slideOf(const Options& o) {
  sample::GridSlide g;
  g.size = o.size;
  g.spacing = o.spacing;
  g.angleDeg = o.angle;
  g.offsetX = o.dx;
  g.offsetY = o.dy;
  g.extent = o.extent;
  g.photons = o.photons;
  return g;
}

const double kGridAngle = 1.5;

// The hot pixels of --hot: beside K beads of the reference channel and K others of channel 1.
std::vector<sample::HotPixel> hotPixelsOf(const Options& o, const std::vector<sample::Bead>& beads,
                                          const std::vector<sample::ChannelWarp>& warps) {
  std::vector<sample::HotPixel> hot =
      sample::hotPixelsBesideBeads(beads, warps[0], 0, o.size, o.hot);
  if (o.numW < 2 || beads.size() < 2) return hot;
  // The second channel's beads are others: the list turned by half.
  std::vector<sample::Bead> turned(beads.begin() + beads.size() / 2, beads.end());
  turned.insert(turned.end(), beads.begin(), beads.begin() + beads.size() / 2);
  for (const sample::HotPixel& h : sample::hotPixelsBesideBeads(turned, warps[1], 1, o.size, o.hot))
    hot.push_back(h);
  return hot;
}

// The dead pixels and columns of --dead, --dead-columns and --dead-value.
void addDeadPixels(const Options& o, sample::SlideDefects& defects) {
  defects.dead = sample::deadPixelsOf(o.size, o.dead, o.seed);
  defects.deadColumns =
      sample::deadColumnsOf(o.size, static_cast<int>(o.deadColumns), o.deadValue, o.seed);
}

// Every defect of the options: hot pixels, dead pixels and columns, a dark channel.
sample::SlideDefects slideDefectsOf(const Options& o, const std::vector<sample::Bead>& beads,
                                    const std::vector<sample::ChannelWarp>& warps) {
  sample::SlideDefects defects;
  defects.hot = hotPixelsOf(o, beads, warps);
  if (o.dark >= 0) defects.darkChannels.push_back(o.dark);
  addDeadPixels(o, defects);
  return defects;
}

std::vector<sample::Bead> slideBeadsOf(const Options& o) {
  const std::vector<sample::Bead> beads =
      o.random > 0 ? sample::randomBeads(o.size, static_cast<int>(o.random), 2.0 * o.spacing / 3,
                                         10.0, o.photons, o.seed)
                   : sample::slideBeads(slideOf(o));
  if (o.missing > 0 || o.jitter > 0 || o.spread > 0)
    return sample::roughenSlide(beads, o.missing, o.jitter, o.spread, o.seed);
  return beads;
}

std::vector<sample::ChannelWarp> slideWarpsOf(const Options& o) {
  std::vector<sample::ChannelWarp> warps = sample::defaultWarps(o.numW, o.size, o.warp);
  sample::displaceChannel(warps, 1, o.shiftX, o.shiftY, 0, o.turn);
  if (o.mag != 0) sample::displaceChannel(warps, o.numW - 1, 0, 0, o.mag);
  return warps;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  const std::string cmd = argv[1];
  // Every command but the sweep names a file.
  if (cmd != "sweep" && argc < 3) return usage();
  Options o;
  if (cmd == "calib" || cmd == "stack") {
    if (!parse(argc, argv, 3, o)) return usage();
    sample::StackSetup setup = sample::sampleSetup(o.size, o.numZ, o.numW, o.noise, o.seed);
    std::vector<sample::Bead> beads =
        cmd == "calib" ? sample::gridBeads(o.size, o.grid, kGridAngle, o.photons, o.uniform)
                       : sample::randomBeads(o.size, o.beads, 12.0, 6.0, o.photons, o.seed);
    if (cmd == "stack") setup.seed = o.seed + 1000;  // its own noise
    setup.readNoise = o.readNoise;
    // The calibration slide is imaged by the camera whose dead pixels it shows.
    sample::SlideDefects defects;
    if (cmd == "calib") addDeadPixels(o, defects);
    const int st = sample::writeBeadStack(argv[2], setup, beads,
                                          sample::defaultWarps(o.numW, o.size, o.warp), defects);
    if (st != 0) {
      std::fprintf(stderr, "corvane_sample: cannot write %s (status %d)\n", argv[2], st);
      return 1;
    }
    std::printf("wrote %s: %dx%d, %d Z planes, %d wavelengths, %zu beads%s\n", argv[2], o.size,
                o.size, o.numZ, o.numW, beads.size(), o.noise ? ", Poisson noise" : "");
    return 0;
  }
  if (cmd == "map") {
    if (!parse(argc, argv, 3, o) || o.numW < 2) return usage();
    const sample::StackSetup setup = sample::sampleSetup(o.size, o.numZ, o.numW, o.noise, o.seed);
    const std::vector<sample::Bead> beads =
        sample::gridBeads(o.size, o.grid, kGridAngle, o.photons, o.uniform);
    const std::vector<sample::ChannelWarp> warps = sample::defaultWarps(o.numW, o.size, o.warp);
    if (!sample::writeExactMap(argv[2], beads, warps, o.size,
                               static_cast<int>(setup.pixelSize * 1000.0 + 0.5), o.mismatch)) {
      std::fprintf(stderr, "corvane_sample: cannot write %s\n", argv[2]);
      return 1;
    }
    return 0;
  }
  if (cmd == "sweep") {
    // One line per case of the sweep: its name, a blank and the options of slide and score.
    if (!parse(argc, argv, 2, o)) return usage();
    for (const sample::SweepCase& c : sample::sweepCases(o.size)) {
      const sample::GridSlide& g = c.slide;
      std::printf("%s --size %d --spacing %.17g --angle %.17g --dx %.17g --dy %.17g --extent %.17g",
                  c.name.c_str(), g.size, g.spacing, g.angleDeg, g.offsetX, g.offsetY, g.extent);
      if (c.poisson)
        std::printf(" --noise");
      else
        std::printf(" --read-noise %.17g", c.readNoise);
      std::printf("\n");
    }
    return 0;
  }
  if (cmd == "slide") {
    if (!parse(argc, argv, 3, o)) return usage();
    sample::StackSetup setup = sample::sampleSetup(o.size, o.numZ, o.numW, o.noise, o.seed);
    setup.readNoise = o.readNoise;
    if (o.background >= 0) setup.background = o.background;
    setup.vignetting = o.vignetting;
    setup.strayRamp = o.stray;
    const std::vector<sample::Bead> beads = slideBeadsOf(o);
    const std::vector<sample::ChannelWarp> warps = slideWarpsOf(o);
    const int st =
        sample::writeBeadStack(argv[2], setup, beads, warps, slideDefectsOf(o, beads, warps));
    if (st != 0) {
      std::fprintf(stderr, "corvane_sample: cannot write %s (status %d)\n", argv[2], st);
      return 1;
    }
    return 0;
  }
  if (cmd == "score") {
    if (!parse(argc, argv, 3, o)) return usage();
    const std::vector<sample::Bead> beads = slideBeadsOf(o);
    const std::vector<sample::ChannelWarp> warps = slideWarpsOf(o);
    std::vector<sample::SlideScore> scores;
    if (!sample::scoreSlideMap(beads, warps, o.size, argv[2], scores)) {
      std::fprintf(stderr, "corvane_sample: cannot read the map %s\n", argv[2]);
      return 1;
    }
    // One line per channel: wavelength, beads inside the border, pairs, beads found, wrong pairs,
    // and the share of the hull of the beads inside the border that the hull of the map's
    // reference landmarks covers (per cent).
    std::vector<double> coverage;
    sample::mapHullCoverage(beads, warps, o.size, argv[2], coverage);
    for (size_t k = 0; k < scores.size(); ++k) {
      const sample::SlideScore& s = scores[k];
      std::printf("%d %d %d %d %d %.0f\n", s.wavelength, s.beads, s.pairs, s.found, s.wrong,
                  k < coverage.size() ? 100.0 * std::min(1.0, coverage[k]) : 0.0);
    }
    return 0;
  }
  if (cmd == "coverage" || cmd == "calibcoverage") {
    if (!parse(argc, argv, 3, o)) return usage();
    const std::vector<sample::Bead> beads =
        cmd == "coverage" ? slideBeadsOf(o)
                          : sample::gridBeads(o.size, o.grid, kGridAngle, o.photons, o.uniform);
    std::vector<double> coverage;
    const std::vector<sample::ChannelWarp> warps =
        cmd == "coverage" ? slideWarpsOf(o) : sample::defaultWarps(o.numW, o.size, o.warp);
    if (!sample::mapHullCoverage(beads, warps, o.size, argv[2], coverage)) {
      std::fprintf(stderr, "corvane_sample: cannot read the map %s\n", argv[2]);
      return 1;
    }
    for (const double c : coverage) std::printf("%.3f\n", c);
    return 0;
  }
  if (cmd == "landmarks") {
    if (!parse(argc, argv, 3, o)) return usage();
    const std::vector<sample::Bead> beads = slideBeadsOf(o);
    const std::vector<sample::ChannelWarp> warps = slideWarpsOf(o);
    std::vector<sample::LandmarkErrors> errors;
    if (!sample::landmarkErrors(beads, warps, slideDefectsOf(o, beads, warps), argv[2], errors)) {
      std::fprintf(stderr, "corvane_sample: cannot read the map %s\n", argv[2]);
      return 1;
    }
    // One line per channel: wavelength, then count, RMS, median and largest distance beside the
    // defects and elsewhere.
    for (const sample::LandmarkErrors& e : errors)
      std::printf("%d %d %.3f %.3f %.3f %d %.3f %.3f %.3f\n", e.wavelength, e.nearDefect.n,
                  e.nearDefect.rms, e.nearDefect.median, e.nearDefect.max, e.other.n,
                  e.other.rms, e.other.median, e.other.max);
    return 0;
  }
  if (cmd == "measure") {
    if (argc < 5 || !parse(argc, argv, 5, o)) return usage();
    sample::MeasureSetup ms;
    ms.stack = sample::sampleSetup(o.size, o.numZ, o.numW, o.noise, o.seed);
    ms.grid = o.grid;
    ms.gridAngle = kGridAngle;
    ms.beads = sample::randomBeads(o.size, o.beads, 12.0, 6.0, o.photons, o.seed);
    ms.warps = sample::defaultWarps(o.numW, o.size, o.warp);
    std::vector<sample::ChannelReport> reports;
    if (!sample::measureAlignment(ms, argv[2], argv[3], argv[4], reports)) {
      std::fprintf(stderr, "corvane_sample: cannot measure (unreadable file or map)\n");
      return 1;
    }
    std::fputs(sample::formatReport(reports).c_str(), stdout);
    return 0;
  }
  return usage();
}
