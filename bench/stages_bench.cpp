// Stage timings of calibration and alignment on real files, by calling each stage's library
// function with a timer, and the I/O floor: reading and writing every plane of a stack through the
// image library and nothing else. scripts/bench.sh runs it beside the two programs.
//
//   stages_bench io STACK.zq                 read every plane, write it to a scratch copy
//   stages_bench calib CALIB.zq [CHANNEL]    focus, cross-correlation, pass 1, fits, grid filter,
//                                            matching for every non-reference channel
//   stages_bench ceiling                     the speed-up of a loop with no serial part: what
//                                            the machine's threads give at best
//   stages_bench align STACK.zq MAP          map load, channel fit (global and residual),
//                                            triangulation, weights, plane evaluation, file I/O
//   stages_bench tiles STACK.zq MAP [SIDE [REPEAT [VALUES]]]
//                                            the tiled weights alone (tile side SIDE, default 64):
//                                            time per channel, fingerprint of the weights; VALUES
//                                            keeps (or compares with) the weights applied to a plane
//
// Every line of output is "stage<TAB>seconds" or "note<TAB>text", so that the script can sum and
// tabulate. Times are wall clock (OpenMP stages use every thread of OMP_NUM_THREADS).
#include <omp.h>
#include <unistd.h>

#include <chrono>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <random>
#include <vector>

#include "align_fit.h"
#include "align_grid.h"
#include "common.h"
#include "creategaussian.h"
#include "getfocusimage.h"
#include "im_stream.h"
#include "locate4c.h"
#include "map_file.h"
#include "matchglobal4c.h"
#include "normxcorr2.h"
#include "optim.h"
#include "peakfitfcn_4c.h"
#include "pinv.h"
#include "resample.h"
#include "scatteredInterpolant.h"
#include "tiled_weights.h"
#include "zq_img_io.h"
#include "zq_metadata.h"
#include "zq_stream.h"

namespace {

using Clock = std::chrono::steady_clock;

double since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

void report(const char* stage, double seconds) {
  std::printf("%s\t%.4f\n", stage, seconds);
  std::fflush(stdout);
}

void note(const std::string& text) {
  std::printf("note\t%s\n", text.c_str());
  std::fflush(stdout);
}

[[noreturn]] void die(const std::string& text) {
  std::fprintf(stderr, "stages_bench: %s\n", text.c_str());
  std::exit(1);
}

// The scratch output lives beside nothing of the user's and is removed on every exit path.
struct ScratchFile {
  std::string path;
  ScratchFile() {
    char tmpl[] = "/tmp/corvane_stages_XXXXXX";
    const int fd = mkstemp(tmpl);
    if (fd < 0) die("cannot create a scratch file");
    close(fd);
    path = tmpl;
  }
  ~ScratchFile() { std::remove(path.c_str()); }
};

ZqFileInfo openInput(const char* path) {
  if (ZqImgOpen(1, path, "ro") != 0) die(std::string("cannot open ") + path);
  ZqFileInfo info;
  readZqFile(1, info);
  return info;
}

int createLike(const ZqFileInfo& info, const std::string& path) {
  return ZqImgCreate(2, path.c_str(), info.numCols, info.numRows, info.numZ, info.numW, info.numT,
                     info.pixelSizeX, info.pixelSizeY, info.pixelSizeZ, info.imageSequence,
                     info.dataType, 1);
}

// I/O floor

int ioFloor(const char* stack) {
  const ZqFileInfo info = openInput(stack);
  ScratchFile out;
  if (createLike(info, out.path) != 0) die("cannot create the scratch copy");
  std::vector<float> plane(static_cast<size_t>(info.numCols) * static_cast<size_t>(info.numRows));
  double read = 0, write = 0;
  const auto all = Clock::now();
  for (int w = 0; w < info.numW; ++w)
    for (int z = 0; z < info.numZ; ++z)
      for (int t = 0; t < info.numT; ++t) {
        auto t0 = Clock::now();
        ZqImgMoveToZWT(1, z, w, t);
        ZqImgRead(1, plane.data());
        read += since(t0);
        t0 = Clock::now();
        ZqImgMoveToZWT(2, z, w, t);
        ZqImgWrite(2, plane.data());
        write += since(t0);
      }
  auto t0 = Clock::now();
  ZqImgClose(2);
  ZqImgClose(1);
  write += since(t0);
  report("io_read", read);
  report("io_write", write);
  report("io_total", since(all));
  note(std::to_string(info.numW * info.numZ * info.numT) + " planes of " +
       std::to_string(info.numCols) + "x" + std::to_string(info.numRows));
  return 0;
}

// Calibration

struct CalibTimes {
  double focus = 0, xcorr = 0, locate = 0, fits = 0, filter = 0, match = 0;
};

// Times one plane's landmark localisation and, separately, the pieces it is made of.
std::vector<PeakInfo> locate(const math::MatrixD& plane, int kind, CalibTimes& t) {
  const int n = static_cast<int>(plane.rows());
  math::MatrixD T, C;
  if (n > 512)
    createGaussian(T, 17, 9.0, 1.0);
  else
    createGaussian(T, 9, 5.0, 0.5);
  auto t0 = Clock::now();
  math::normxcorr2(T, plane, C);
  t.xcorr += since(t0);

  std::vector<PeakInfo> peaks;
  t0 = Clock::now();
  locate4c(plane, kind, peaks);
  t.locate += since(t0);

  // The fits again, alone, from the picked positions (as locate4c starts them).
  const double r = n > 512 ? 8.0 : 4.0, sigma = n > 512 ? 1.0 : 0.5;
  const double planeMax = plane.maxCoeff();
  const math::OptionMap options =
      math::optimoptions("lsqcurvefit", "TolFun", "1e-6", "Display", "off", static_cast<const char*>(nullptr));
  math::VectorD lb(5), ub(5), p0(5);
  lb << 0.0, 0.0, 1.0, 1.0, 0.1;
  ub << planeMax, planeMax, n, n, 10.0 * sigma;
  t0 = Clock::now();
  for (const PeakInfo& pk : peaks) {
    p0 << 100.0, plane(pk.row, pk.col), pk.row, pk.col, sigma;
    volatile double keep = peakfitfcn_4C(plane, r, p0, lb, ub, options)[2];
    (void)keep;
  }
  t.fits += since(t0);

  std::vector<PeakInfo> filtered = peaks;
  const double g = pickSpacing(peaks);
  t0 = Clock::now();
  gridFilter4c(filtered, g);
  t.filter += since(t0);
  return peaks;
}

int calibStages(const char* calib, int channel) {
  ZqFileInfo info = openInput(calib);
  ZqStream image;
  image.adopt(1);
  if (channel < 0 || channel >= info.numW) die("channel index out of range");
  CalibTimes t;
  math::MatrixD ref;
  int z = -1;
  auto t0 = Clock::now();
  if (getfocusimage(image, channel, info, ref, z) != 0)
    die("no focus plane in the reference channel");
  t.focus += since(t0);
  size_t landmarks = 0;
  for (int w = 0; w < info.numW; ++w) {
    if (w == channel) continue;
    math::MatrixD plane;
    t0 = Clock::now();
    if (getfocusimage(image, w, info, plane, z) != 0) die("no focus plane in a channel");
    t.focus += since(t0);
    // The calibration locates the reference landmarks again for every channel.
    const std::vector<PeakInfo> refPeaks = locate(ref, 1, t);
    const std::vector<PeakInfo> chPeaks = locate(plane, 2, t);
    WarpCorrection correction;
    t0 = Clock::now();
    matchGlobal4c(chPeaks, refPeaks, static_cast<int>(ref.rows()), correction);
    rejectOffGlobalFit(correction, globalFitTolerance(pickSpacing(refPeaks)));
    t.match += since(t0);
    landmarks += static_cast<size_t>(correction.refPoints.cols());
  }
  image.close();
  report("cal_focus", t.focus);
  report("cal_xcorr", t.xcorr);
  // locate4c holds the cross-correlation, pass 1, the fits and the filter; pass 1 is what is
  // left when the others, timed alone, are taken off.
  report("cal_pass1", std::max(0.0, t.locate - t.xcorr - t.fits - t.filter));
  report("cal_fits", t.fits);
  report("cal_gridfilter", t.filter);
  report("cal_locate_total", t.locate);
  report("cal_matching", t.match);
  note(std::to_string(landmarks) + " landmark pairs over " + std::to_string(info.numW - 1) +
       " channels");
  return 0;
}

// Alignment

// The corrected positions of the pixel grid U for one channel's map, as the alignment makes them
// (the global fit, the residual interpolants, positions put on pixels).
void correctedPositions(const WarpCorrection& m, int scale, const math::MatrixD& U, math::MatrixD& X,
                        math::MatrixD& Y, double& fitT) {
  const auto t0 = Clock::now();
  const math::MatrixD refSel = static_cast<double>(scale) * m.refPoints;
  const math::MatrixD warpedSel = static_cast<double>(scale) * m.warpedPoints;
  ChannelFit fit = fitChannel(refSel, warpedSel, U);
  X = std::move(fit.X);
  Y = std::move(fit.Y);
  fitT += since(t0);
}

int alignStages(const char* stack, const char* mapPath) {
  auto t0 = Clock::now();
  DataMap map;
  std::string why;
  if (loadmap(mapPath, map, &why) == 0 || map.maps.empty())
    die(std::string("cannot read map ") + mapPath + ": " + (why.empty() ? "no entries" : why));
  report("al_mapload", since(t0));

  ZqFileInfo info = openInput(stack);
  const int n = info.numCols;
  if (n != info.numRows) die("planes are not square");
  ScratchFile out;
  if (createLike(info, out.path) != 0) die("cannot create the scratch output");
  writeZqFile(2, info);
  const int scale = static_cast<int>(static_cast<double>(map.mapPixelSize) / (1000.0 * info.pixelSizeX) + 0.5);

  double tileT = 0;
  double fitT = 0, triT = 0, weightT = 0, evalT = 0, readT = 0, writeT = 0;
  double directPlane = 0;
  size_t weightBytes = 0, entries = 0;
  int channels = 0;
  math::MatrixD U;
  initializeU(U, static_cast<unsigned long>(n));
  const Eigen::Index nn = U.cols();
  const math::MatrixD xq = U.row(0).transpose(), yq = U.row(1).transpose();
  const size_t planeValues = static_cast<size_t>(nn);

  for (int w = 0; w < info.numW; ++w) {
    if (info.waves[w].wavelength == static_cast<double>(map.ref_channel)) continue;
    const std::optional<size_t> entry = mapEntryFor(map, info.waves[w].wavelength);
    if (!entry) continue;  // the aligner refuses such a channel
    const size_t l = *entry;
    ++channels;
    math::MatrixD X, Y;
    correctedPositions(map.maps[l], scale, U, X, Y, fitT);

    t0 = Clock::now();
    const math::SIFunc SIr = math::scatteredInterpolant(X, Y, X, "natural", "linear",
                                                        math::SIExtension::HoldHull);
    triT += since(t0);

    t0 = Clock::now();
    const math::SIWeights W = SIr.weights(xq, yq);
    weightT += since(t0);
    weightBytes = std::max(weightBytes, W.bytes());
    {
      std::vector<int> sites;
      std::vector<double> ws;
      std::vector<long> hist(12, 0);
      for (Eigen::Index q = 0; q < W.numQueries(); ++q) {
        W.entries(q, sites, ws);
        size_t b = 0;
        while (b < 11 && (size_t(4) << b) <= sites.size()) ++b;
        ++hist[b];
      }
      std::string h;
      for (size_t b = 0; b < hist.size(); ++b) h += " <" + std::to_string(4 << b) + ":" + std::to_string(hist[b]);
      note("entries per query histogram" + h);
    }
    entries = W.numEntries();

    // The same weights computed in tiles, and how far their values are from the untiled ones.
    t0 = Clock::now();
    math::GridWeightsReport report;
    const math::SIWeights WT = math::gridWeights(X, Y, n, n, kTileSide, &report, math::SIExtension::HoldHull);
    tileT += since(t0);
    {
      std::mt19937 gen(1);
      std::uniform_real_distribution<double> value(0.0, 4000.0);
      math::MatrixD v(nn, 1);
      for (Eigen::Index k = 0; k < nn; ++k) v(k) = value(gen);
      const math::VectorD a = W.apply(v), b = WT.apply(v);
      double worst = 0.0, worstInside = 0.0;
      long differing = 0, beyond = 0;
      for (Eigen::Index k = 0; k < nn; ++k) {
        if (a[k] != b[k]) ++differing;
        const double d = std::abs(a[k] - b[k]) / std::max(std::abs(a[k]), 1e-300);
        if (d > worst || std::isnan(d)) worst = d;
        if (d > 1e-12) ++beyond;
        const Eigen::Index i = k / n, j = k % n;
        if (i >= 8 && j >= 8 && i < n - 8 && j < n - 8 && d > worstInside) worstInside = d;
      }
      note("tiled: " + std::to_string(beyond) + " values beyond 1e-12 relative; largest 8 or more pixels from the edges " +
           std::to_string(worstInside * 1e12) + "e-12");
      note("tiled weights: " + std::to_string(report.tiles) + " tiles, " + std::to_string(report.widened) +
           " widened, " + std::to_string(report.whole) + " whole; " + std::to_string(differing) +
           " values differ from untiled, largest relative difference " + std::to_string(worst * 1e12) + "e-12");
    }

    // Planes: read and write serially (as under the lock), the sparse products in parallel.
    const int planes = info.numZ * info.numT;
    std::vector<std::vector<float>> in(static_cast<size_t>(planes), std::vector<float>(planeValues));
    std::vector<std::vector<float>> res(static_cast<size_t>(planes), std::vector<float>(planeValues));
    t0 = Clock::now();
    for (int z = 0; z < info.numZ; ++z)
      for (int t = 0; t < info.numT; ++t) {
        ZqImgMoveToZWT(1, z, w, t);
        ZqImgRead(1, in[static_cast<size_t>(z * info.numT + t)].data());
      }
    readT += since(t0);
    t0 = Clock::now();
#pragma omp parallel
    {
      std::vector<double> R(planeValues);
#pragma omp for schedule(static)
      for (int p = 0; p < planes; ++p) {
        W.apply(in[static_cast<size_t>(p)].data(), R.data());
        for (size_t k = 0; k < planeValues; ++k) res[static_cast<size_t>(p)][k] = static_cast<float>(R[k]);
      }
    }
    evalT += since(t0);
    t0 = Clock::now();
    for (int z = 0; z < info.numZ; ++z)
      for (int t = 0; t < info.numT; ++t) {
        ZqImgMoveToZWT(2, z, w, t);
        ZqImgWrite(2, res[static_cast<size_t>(z * info.numT + t)].data());
      }
    writeT += since(t0);

    // One plane the straightforward way (every query searched again), for comparison.
    if (channels == 1) {
      math::MatrixD V(n, n);
      for (size_t k = 0; k < planeValues; ++k) V.data()[k] = in[0][k];
      t0 = Clock::now();
      const math::VectorD direct = SIr(xq, yq, V);
      directPlane = since(t0);
      std::vector<double> R(planeValues);
      W.apply(in[0].data(), R.data());
      double worst = 0;
      for (size_t k = 0; k < planeValues; ++k)
        worst = std::max(worst, std::fabs(R[k] - direct[static_cast<Eigen::Index>(k)]));
      note("largest difference, shared weights vs per-plane evaluation: " + std::to_string(worst));
    }
  }
  t0 = Clock::now();
  ZqImgClose(2);
  ZqImgClose(1);
  writeT += since(t0);

  report("al_fit", fitT);
  report("al_triangulation", triT);
  report("al_weights", weightT);
  report("al_tiled_weights", tileT);
  report("al_planeeval", evalT);
  report("al_read", readT);
  report("al_write", writeT);
  report("al_direct_one_plane", directPlane);
  note("weights per channel: " + std::to_string(entries) + " entries, " +
       std::to_string(weightBytes / (1024 * 1024)) + " MiB");
  note(std::to_string(channels) + " channels resampled, " + std::to_string(info.numZ * info.numT) +
       " planes each, " + std::to_string(omp_get_max_threads()) + " threads");
  return 0;
}


// The tiled weights alone, as the alignment makes them (HoldHull), at one tile side: the time per
// channel (the best of repeat runs), the report, and a fingerprint of every stored bit (offsets,
// sites, weights) so that two builds can be compared for identical results. With a file, the
// values of the weights applied to a fixed random plane are written to it (first run) or, when it
// exists, compared with it (largest relative difference).
int tileStages(const char* stack, const char* mapPath, Eigen::Index side, int repeat, const char* valuesPath) {
  DataMap map;
  std::string why;
  if (loadmap(mapPath, map, &why) == 0 || map.maps.empty())
    die(std::string("cannot read map ") + mapPath + ": " + (why.empty() ? "no entries" : why));
  ZqFileInfo info = openInput(stack);
  ZqImgClose(1);
  const int n = info.numCols;
  if (n != info.numRows) die("planes are not square");
  const int scale = static_cast<int>(static_cast<double>(map.mapPixelSize) / (1000.0 * info.pixelSizeX) + 0.5);
  math::MatrixD U;
  initializeU(U, static_cast<unsigned long>(n));
  const Eigen::Index nn = U.cols();
  std::vector<double> stored;
  if (valuesPath != nullptr) {
    if (FILE* f = std::fopen(valuesPath, "rb")) {
      double v;
      while (std::fread(&v, sizeof v, 1, f) == 1) stored.push_back(v);
      std::fclose(f);
    }
  }
  std::vector<double> written;
  double total = 0.0, fit = 0.0;
  int channels = 0;
  for (int w = 0; w < info.numW; ++w) {
    if (info.waves[w].wavelength == static_cast<double>(map.ref_channel)) continue;
    const std::optional<size_t> entry = mapEntryFor(map, info.waves[w].wavelength);
    if (!entry) continue;  // the aligner refuses such a channel
    const size_t l = *entry;
    math::MatrixD X, Y;
    correctedPositions(map.maps[l], scale, U, X, Y, fit);
    double best = INFINITY;
    math::GridWeightsReport report;
    math::SIWeights WT;
    for (int r = 0; r < std::max(repeat, 1); ++r) {
      WT = math::SIWeights();
      const auto t0 = Clock::now();
      WT = math::gridWeights(X, Y, n, n, side, &report, math::SIExtension::HoldHull);
      best = std::min(best, since(t0));
    }
    total += best;
    // FNV-1a over the bits of every block.
    std::uint64_t h = 1469598103934665603ull;
    auto mix = [&h](const void* p, size_t bytes) {
      const unsigned char* c = static_cast<const unsigned char*>(p);
      for (size_t k = 0; k < bytes; ++k) h = (h ^ c[k]) * 1099511628211ull;
    };
    for (size_t b = 0; b < WT.numBlocks(); ++b) {
      const math::SIWeights::Block& blk = WT.block(b);
      mix(blk.offsets.data(), blk.offsets.size() * sizeof(unsigned));
      mix(blk.sites.data(), blk.sites.size() * sizeof(int));
      mix(blk.weights.data(), blk.weights.size() * sizeof(double));
    }
    std::mt19937 gen(1);
    std::uniform_real_distribution<double> value(0.0, 4000.0);
    math::MatrixD v(nn, 1);
    for (Eigen::Index k = 0; k < nn; ++k) v(k) = value(gen);
    const math::VectorD a = WT.apply(v);
    double worst = 0.0;
    long differing = 0;
    if (!stored.empty()) {
      const size_t off = static_cast<size_t>(channels) * static_cast<size_t>(nn);
      if (stored.size() < off + static_cast<size_t>(nn)) die("stored values too short");
      for (Eigen::Index k = 0; k < nn; ++k) {
        const double s = stored[off + static_cast<size_t>(k)];
        if (a[k] != s) ++differing;
        const double d = std::abs(a[k] - s) / std::max(std::abs(s), 1e-300);
        if (d > worst || std::isnan(d)) worst = d;
      }
    }
    written.insert(written.end(), a.data(), a.data() + nn);
    char line[256];
    std::snprintf(line, sizeof line,
                  "channel %d: %.4f s, %ld tiles, %ld widened, %ld whole, %zu entries, fingerprint %016llx",
                  w, best, report.tiles, report.widened, report.whole, WT.numEntries(),
                  static_cast<unsigned long long>(h));
    note(line);
    if (!stored.empty()) {
      std::snprintf(line, sizeof line, "channel %d: %ld values differ from the stored ones, largest relative %.3g",
                    w, differing, worst);
      note(line);
    }
    ++channels;
  }
  if (valuesPath != nullptr && stored.empty()) {
    FILE* f = std::fopen(valuesPath, "wb");
    if (f == nullptr || std::fwrite(written.data(), sizeof(double), written.size(), f) != written.size() ||
        std::fclose(f) != 0)
      die(std::string("cannot write ") + valuesPath);
  }
  report("tiles_weights", total);
  report("tiles_weights_per_channel", channels > 0 ? total / channels : 0.0);
  note(std::to_string(channels) + " channels, tile side " + std::to_string(side) + ", " +
       std::to_string(omp_get_max_threads()) + " threads");
  return 0;
}
}  // namespace

// The speed-up this machine gives a loop with no memory traffic and no serial part (square roots
// summed by every thread): the ceiling of any program's thread scaling here. The fastest of five
// runs at each thread count.
int scalingCeiling() {
  auto run = [](int threads) {
    double best = INFINITY;
    for (int r = 0; r < 5; ++r) {
      const auto t0 = Clock::now();
      double sum = 0.0;
#pragma omp parallel for num_threads(threads) reduction(+ : sum) schedule(static)
      for (long i = 0; i < 200000000L; ++i) sum += std::sqrt(static_cast<double>(i));
      best = std::min(best, since(t0));
      if (sum < 0.0) std::printf("note\t%g\n", sum);  // keeps the loop
    }
    return best;
  };
  const int n = omp_get_max_threads();
  const double one = run(1), all = run(n);
  report("ceiling_1", one);
  report("ceiling_n", all);
  note("a loop of square roots on " + std::to_string(n) + " threads runs " +
       std::to_string(one / all).substr(0, 4) + "x faster than on 1");
  return 0;
}

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "ceiling") == 0) return scalingCeiling();
  if (argc >= 3 && std::strcmp(argv[1], "io") == 0) return ioFloor(argv[2]);
  if (argc >= 3 && std::strcmp(argv[1], "calib") == 0)
    return calibStages(argv[2], argc >= 4 ? std::atoi(argv[3]) : 0);
  if (argc >= 4 && std::strcmp(argv[1], "align") == 0) return alignStages(argv[2], argv[3]);
  if (argc >= 4 && std::strcmp(argv[1], "tiles") == 0)
    return tileStages(argv[2], argv[3], argc >= 5 ? std::atol(argv[4]) : 64, argc >= 6 ? std::atoi(argv[5]) : 1,
                      argc >= 7 ? argv[6] : nullptr);
  std::fprintf(stderr,
               "usage: stages_bench io STACK.zq | calib CALIB.zq [CHANNEL] | align STACK.zq MAP | "
               "tiles STACK.zq MAP [SIDE [REPEAT [VALUES]]] | ceiling\n");
  return 2;
}
