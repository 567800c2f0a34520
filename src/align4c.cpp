// Alignment driver: global affine fit per channel, local correction of its residuals, and the
// resampling of every plane through the corrected pixel positions.
#include "align4c.h"

#include <omp.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "align_admission.h"
#include "align_fit.h"
#include "align_grid.h"
#include "align_naming.h"
#include "align_progress.h"
#include "common.h"
#include "im_attrs.h"
#include "im_exthdr.h"
#include "im_stream.h"
#include "imsubs_c2.h"
#include "map_file.h"
#include "messages.h"
#include "numeric_rules.h"
#include "path_identity.h"
#include "resample.h"
#include "run_files.h"
#include "shown_name.h"
#include "status_file.h"
#include "zq_img_io.h"
#include "zq_metadata.h"
#include "zq_stream.h"

namespace {

const int kInStream = 1;
const int kOutStream = 2;

using corvane::formatted;
using corvane::printLine;
using corvane::to_string;
using corvane::verboseLine;

// The run's streams. What an early return or an exception leaves open is closed by the handles,
// the output without its header: an unfinished output must not look like a complete image. The
// output is declared last so that it is closed first.
struct RunStreams {
  ZqStream in;
  ZqStream out;
};

// A failed image transfer of the run: the one line that names the file, the plane and the reason.
std::string transferFailure(const PlaneTransferError& e, const std::string& file) {
  return std::string("align4c: could not ") + e.action + " plane z " + std::to_string(e.z) +
         ", wavelength " + std::to_string(e.w) + ", time " + std::to_string(e.t) +
         (e.p > 0 ? ", position " + std::to_string(e.p) : std::string()) + " of " +
         numeric::shown_name(file) + ": " + e.reason;
}

// Reads the map, opens the input and returns what the run cannot do, or an empty string.
std::string openAndCheck(const char* input, const char* output, const char* mapFile, ZqStream& in,
                         AlignSetup& s) {
  DataMap& map = s.map;
  std::string unreadable;
  if (loadmap(mapFile, map, &unreadable) == 0)
    return "align4c: could not read alignment parameters file: " + numeric::shown_name(mapFile) +
           ": " + unreadable;
  if (map.maps.empty())
    return "align4c: alignment parameters file holds no map entries: " +
           numeric::shown_name(mapFile);

  s.outName =
      output != nullptr ? std::string(output) : alignDefaultOutputName(input, map.ref_channel);
  if (sameFile(s.outName.c_str(), input))
    return "align4c: output file would replace the input file: " + numeric::shown_name(s.outName);
  if (sameFile(s.outName.c_str(), mapFile))
    return "align4c: output file would replace the alignment parameters file: " +
           numeric::shown_name(s.outName);

  if (in.open(kInStream, input) != 0) return corvane::openFailureLine(input, in.openFailure());
  verboseLine("align4c: reading .zq image file to be dewarped: " + numeric::shown_name(input));
  ZqFileInfo& info = s.info;
  readZqFile(in.number(), info);

  if (std::string refused = admitImage(s, input); !refused.empty()) return refused;
  printLine("align4c: found " + std::to_string(s.nProcess) +
            " wavelengths to process in: " + numeric::shown_name(input));
  return std::string();
}

// Copies every plane of the reference channel w unchanged but for non-finite pixels, which become
// 0, on the writer's thread. The channel counts one in the progress once its last plane is written.
void copyReferenceChannel(const AlignSetup& s, int w, AlignProgress& progress, PlaneWriter& writer,
                          RunStreams& streams) {
  const ZqFileInfo& info = s.info;
  verboseLine("align4c: saving reference data");
  const size_t planeValues = static_cast<size_t>(info.numCols) * static_cast<size_t>(info.numCols);
  const int positions = positionsOf(info);
  for (int z = 0; z < info.numZ; ++z) {
    for (int p = 0; p < positions; ++p) {
      for (int t = 0; t < info.numT; ++t) {
        progress.update(w, s.nProcess, z, info.numZ, info.numT * positions);
        writer.copy(streams.in, streams.out, z, w, t, p, planeValues);
      }
    }
  }
  writer.countDone();
  progress.flush();
  std::fflush(stdout);
}

// A channel's correction, made before its turn: the fit of its landmark pairs.
struct FittedChannel {
  int w = -1;
  ChannelFit fit;
};

FittedChannel fitOf(const AlignSetup& s, int w, unsigned int startRow, unsigned int startCol,
                    const math::MatrixD& U) {
  const size_t l = mapEntryFor(s.map, s.info.waves[w].wavelength).value();
  FittedChannel f;
  f.w = w;
  math::MatrixD refSel, warpedSel;
  selectPairs(s.map.maps[l], s.scale, s.span, s.info.numCols, startRow, startCol, refSel,
              warpedSel);
  f.fit = computeChannelFit(refSel, warpedSel, U);
  return f;
}

// Whether the next channel is fitted while this one's planes are still being read: the fit's
// corrected positions are then held beside this channel's, which is kept to grids that take little
// of the planes' budget.
bool fitAhead(const ZqFileInfo& info) {
  const double positionsBytes =
      2.0 * sizeof(double) * static_cast<double>(info.numCols) * static_cast<double>(info.numRows);
  return planChannel(info).readTwoAhead && positionsBytes <= kChannelBudgetBytes / 8.0;
}

// Corrects channel w with its fit: the channel's lines, then, where next is another channel (>= 0),
// next's fit made into *ahead while the planes of w are still being read, and the planes of w
// resampled (read ahead into planes) into the output through writer.
void correctChannel(const AlignSetup& s, const FittedChannel& f, int next, unsigned int startRow,
                    unsigned int startCol, const math::MatrixD& U, AlignProgress& progress,
                    PlaneWriter& writer, RunStreams& streams, ChannelPlanes& planes,
                    std::optional<FittedChannel>* ahead) {
  const ZqFileInfo& info = s.info;
  const int w = f.w;
  const double wavelength = info.waves[w].wavelength;
  const size_t l = mapEntryFor(s.map, wavelength).value();
  printLine("align4c: processing wavelength " + to_string(wavelength) + " (" +
            to_string(s.map.channels[l]) + ")");
  printChannelFit(f.fit);
  if (next >= 0) *ahead = fitOf(s, next, startRow, startCol, U);
  resampleChannel(streams.out, streams.in, s.nProcess, progress, w, f.fit.X, f.fit.Y, info, writer,
                  &planes);
}

// Sets the intensity minimum, maximum and mean of channel w of an output from its sections'
// values (every plane has as many pixels), each a finite float as the sections' are. Only once no
// other thread uses the image library.
void recordWaveStats(int stream, const ZqFileInfo& info, int w) {
  if (info.numZ <= 0 || info.numT <= 0) return;
  double lo = 0.0, hi = 0.0, sum = 0.0;
  const int positions = positionsOf(info);
  for (int p = 0; p < positions; ++p) {
    for (int z = 0; z < info.numZ; ++z) {
      for (int t = 0; t < info.numT; ++t) {
        const bool first = p == 0 && z == 0 && t == 0;
        const double mn = ZqImgGetSectionValue(stream, z, w, t, p, ZQ_SLOT_MIN);
        const double mx = ZqImgGetSectionValue(stream, z, w, t, p, ZQ_SLOT_MAX);
        if (first || mn < lo) lo = mn;
        if (first || mx > hi) hi = mx;
        sum += ZqImgGetSectionValue(stream, z, w, t, p, ZQ_SLOT_MEAN);
      }
    }
  }
  const double planes =
      static_cast<double>(info.numZ) * static_cast<double>(info.numT) * static_cast<double>(positions);
  ZqImgSetIntenStats(stream, w, numeric::saturate_to_float(lo), numeric::saturate_to_float(hi),
                     numeric::saturate_to_float(sum / planes));
}

// Gives a created output the input's stage positions, with an extended header record for every
// section of them (the output is created with one position).
bool keepPositions(int stream, const ZqFileInfo& info) {
  if (positionsOf(info) == 1) return true;
  const int64_t sections = numeric::count_product(info.numZ, info.numW, info.numT, info.numP);
  if (sections > INT_MAX) return false;
  return IMAlZWTP(stream, info.numZ, info.numW, info.numT, info.numP, info.imageSequence) == 0 &&
         IMAlExHdrType(stream, 4, 1, static_cast<int>(sections)) == 0;
}

// Both closes are looked at: the output's header and the last of its data reach the disk only
// here, and the run is complete only when the file has been put in place under its name. Returns
// the run's failure line, or an empty string.
std::string closeAndCommit(RunStreams& streams, PendingOutput& pending, const char* input,
                           const std::string& outName) {
  if (const int st = streams.in.close())
    return "align4c: could not close " + numeric::shown_name(input) + ": " + IMRtErrText(st);
  if (const int st = streams.out.close())
    return "align4c: could not complete output file " + numeric::shown_name(outName) + ": " +
           IMRtErrText(st);
  if (!pending.commit())
    return "align4c: could not put output file in place: " + numeric::shown_name(outName) + ": " +
           pending.failure();
  return std::string();
}

}  // namespace

RunOutcome align4c(const char* input, const char* output, const char* mapFile,
                   unsigned int startRow, unsigned int startCol, const char* statusFile) {
  AlignProgress progress(statusFile);
  verboseLine("Version 4C");
  verboseLine("align4c: process 2: apply alignment procedure");
  verboseLine("align4c: reading map file for image dewarping process: " +
              numeric::shown_name(mapFile));
  updateStatus(statusFile, "Alignment Started", 1.0);
  printLine("Using Alignment Parameters File: " + numeric::shown_name(mapFile));

  RunStreams streams;
  AlignSetup s;
  std::string refused = openAndCheck(input, output, mapFile, streams.in, s);
  if (refused.empty()) refused = admitRun(s, startRow, startCol, input);
  if (!refused.empty()) return runFailure(refused);
  const ZqFileInfo& info = s.info;
  const std::string& outName = s.outName;
  PendingOutput pending(outName);
  if (!pending.create())
    return runFailure("align4c: could not create output file: " + numeric::shown_name(outName) +
                      ": " + pending.failure());
  errno = 0;
  // Written through the file created, never by its name: another user who may write to the
  // directory could have put a link to some other file there meanwhile.
  if (const int st =
          streams.out.create(kOutStream, pending.name(), info, pending.descriptor())) {
    const int err = errno;
    return runFailure("align4c: could not create output file: " + numeric::shown_name(outName) +
                      ": " + IMRtErrText(st) +
                      (err != 0 ? std::string(": ") + std::strerror(err) : ""));
  }
  if (!keepPositions(streams.out.number(), info))
    return runFailure("align4c: could not create output file: " + numeric::shown_name(outName) +
                      ": " + std::to_string(info.numP) + " stage positions");
  if (const int st = writeZqFile(streams.out.number(), info))
    return runFailure("align4c: could not set the section records of output file " +
                      numeric::shown_name(outName) + ": " + IMRtErrText(st));

  const unsigned int mapSize = static_cast<unsigned int>(s.map.mapSize);
  const unsigned int halfField = static_cast<unsigned int>(s.map.mapSize / 2 + 1);
  if (startRow > mapSize || startRow > halfField) printLine("align4c: row value invalid");
  if (startCol > mapSize || startCol > halfField) printLine("align4c: column value invalid");

  verboseLine("align4c: warped image pixel size: " + to_string(1000 * info.pixelSizeX));
  verboseLine("align4c: performing global alignment");
  const time_t t0 = std::time(nullptr);

  // The pixel grid does not depend on the channel: built once, when some channel needs it.
  math::MatrixD U;
  if (s.nProcess > 0) initializeU(U, static_cast<unsigned long>(info.numCols));

  try {
    // The planes of one channel are written while the next channel is fitted and resampled.
    PlaneWriter writer(&progress);
    // The planes of a channel are read while it is fitted, and where memory allows while the
    // channel before it is resampled: the reads then never hold up the resampling.
    const bool twoAhead = planChannel(info).readTwoAhead;
    auto nextCorrected = [&](int from) {
      for (int k = from; k < info.numW; ++k)
        if (!isReference(info, k, s.map)) return k;
      return -1;
    };
    // A channel's fit does not need its planes: the next channel is fitted while the planes of
    // this one are still being read (the first channel's, which nothing else overlaps).
    const bool ahead = fitAhead(info);
    std::unique_ptr<ChannelPlanes> next;
    std::optional<FittedChannel> fitted;
    for (int w = 0; w < info.numW; ++w) {
      if (isReference(info, w, s.map)) {
        copyReferenceChannel(s, w, progress, writer, streams);
        continue;
      }
      std::unique_ptr<ChannelPlanes> planes = std::move(next);
      if (!planes) planes = std::make_unique<ChannelPlanes>(streams.in, w, info, writer);
      const int after = nextCorrected(w + 1);
      if (twoAhead && after >= 0)
        next = std::make_unique<ChannelPlanes>(streams.in, after, info, writer);
      const FittedChannel current =
          fitted && fitted->w == w ? std::move(*fitted) : fitOf(s, w, startRow, startCol, U);
      fitted.reset();
      correctChannel(s, current, ahead ? after : -1, startRow, startCol, U, progress, writer,
                     streams, *planes, &fitted);
    }
    writer.drain();
    progress.flush();
  } catch (const PlaneTransferError& e) {
    const std::string file = e.stream == streams.in.number() ? std::string(input) : outName;
    return runFailure(transferFailure(e, file));
  }
  // The wavelengths' statistics describe the pixels written, as the sections' values do.
  for (int w = 0; w < info.numW; ++w) recordWaveStats(streams.out.number(), info, w);
  const time_t t1 = std::time(nullptr);
  verboseLine(formatted("align4c: elapsed time (s): %ld", static_cast<long>(t1 - t0)));
  const std::string failure = closeAndCommit(streams, pending, input, outName);
  if (!failure.empty()) return runFailure(failure);
  verboseLine("align4c: process complete: ");
  return RunOutcome();
}

std::string alignOutputPath(const char* input, const char* output, const char* mapFile) {
  return output != nullptr ? std::string(output)
                           : alignDefaultOutputName(input, readMapRefChannel(mapFile));
}
