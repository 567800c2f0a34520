// Test-only program: writes synthetic calibration and sample stacks and measures an alignment.
//   corvane_sample calib  OUT.zq  [options]   bead grid for corvane-calibrate
//   corvane_sample stack  OUT.zq  [options]   random beads with the same distortion
//   corvane_sample measure IN.zq ALIGNED.zq MAP.txt [options]
// Options (the same values must be given to every subcommand of one run):
//   --size N  --grid G  --z Z  --waves W  --beads B  --seed S  --noise  --warp A
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "sample_gen.h"

namespace {

struct Options {
  int size = 512, grid = 10, numZ = 3, numW = 4, beads = 500;
  unsigned seed = 7;
  bool noise = false;
  double warp = 1.0;
  double photons = 20000;
};

int usage() {
  std::fprintf(stderr,
               "usage: corvane_sample calib|stack OUT.zq [options]\n"
               "       corvane_sample measure IN.zq ALIGNED.zq MAP.txt [options]\n"
               "options: --size N --grid G --z Z --waves W --beads B --seed S --noise --warp A\n");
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
    } else {
      std::fprintf(stderr, "corvane_sample: bad option %s\n", a.c_str());
      return false;
    }
  }
  return o.size > 16 && o.grid > 1 && o.numZ > 0 && o.numW > 0 && o.numW <= 12 && o.beads > 0;
}

const double kGridAngle = 1.5;

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return usage();
  const std::string cmd = argv[1];
  Options o;
  if (cmd == "calib" || cmd == "stack") {
    if (!parse(argc, argv, 3, o)) return usage();
    sample::StackSetup setup = sample::sampleSetup(o.size, o.numZ, o.numW, o.noise, o.seed);
    std::vector<sample::Bead> beads =
        cmd == "calib" ? sample::gridBeads(o.size, o.grid, kGridAngle, o.photons)
                       : sample::randomBeads(o.size, o.beads, 12.0, 6.0, o.photons, o.seed);
    if (cmd == "stack") setup.seed = o.seed + 1000;  // its own noise
    const int st =
        sample::writeBeadStack(argv[2], setup, beads, sample::defaultWarps(o.numW, o.size, o.warp));
    if (st != 0) {
      std::fprintf(stderr, "corvane_sample: cannot write %s (status %d)\n", argv[2], st);
      return 1;
    }
    std::printf("wrote %s: %dx%d, %d Z planes, %d wavelengths, %zu beads%s\n", argv[2], o.size,
                o.size, o.numZ, o.numW, beads.size(), o.noise ? ", Poisson noise" : "");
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
