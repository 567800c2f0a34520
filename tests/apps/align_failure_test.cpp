// corvane-align on runs that must fail: every failure ends with status 1 and its message, never
// "Alignment Completed", with the inputs byte for byte as they were, an earlier output of the
// same name untouched and nothing else left behind (no partial output, no temporary file).
#include <gtest/gtest.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cstdint>
#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "align_fixture.h"
#include "failure_run.h"
#include "map_file.h"
#include "program_run.h"
#include "temp_file.h"
#include "zq_stack_writer.h"

using alignsupport::StackSetup;
using testsupport::RunLimits;
using testsupport::RunResult;

namespace {

const std::string kProgram = testsupport::builtProgram("corvane-align");
constexpr long kOffsetNumX = 0, kOffsetNumY = 4, kOffsetNumSecs = 8, kOffsetPixelType = 12;
constexpr long long kGiB = 1024LL * 1024 * 1024;

// A two-channel stack (reference 528 first, then 612) of the kind a widefield camera gives: a
// smooth cell-like intensity on a dark offset, with shot noise.
bool writeInput(const std::string& path, int n, int nz, int dataType = 2,
                std::vector<double> waves = {528.0, 612.0}) {
  const StackSetup setup = alignsupport::squareStack(n, nz, std::move(waves), dataType);
  std::mt19937 gen(17);
  std::normal_distribution<double> noise(0.0, 1.0);
  return alignsupport::writeStack(path, setup, [&](int z, int w, int, int r, int c) {
    const double x = (r - 0.45 * n) / (0.3 * n), y = (c - 0.55 * n) / (0.25 * n);
    const double cell = 900.0 * std::exp(-(x * x + y * y) / (1.0 + 0.2 * z)) * (1.0 - 0.3 * w);
    const double mean = 100.0 + cell;
    return static_cast<float>(std::max(0.0, mean + std::sqrt(mean) * noise(gen)));
  });
}

std::string mapWithPoints(int mapSize, int mapPixelSize, const std::vector<std::string>& points) {
  std::string text = "ref_channel=528\nmapSize=" + std::to_string(mapSize) +
                     "\nmapPixelSize=" + std::to_string(mapPixelSize) +
                     "\nmap=0\nchannel=612\npoints=" + std::to_string(points.size()) + "\n";
  for (size_t k = 0; k < points.size(); ++k) text += std::to_string(k) + " " + points[k] + "\n";
  return text;
}

struct Paths {
  std::string dir, in, map, out, status;
};

struct FailureCase {
  const char* name;
  // Prepares the files (the input and the map are written before) and returns the arguments
  // after the program name.
  std::function<std::vector<std::string>(const Paths&)> prepare;
  std::vector<const char*> messages;  // one of them is printed (standard output or error)
  RunLimits limits;
  std::vector<std::string> env;
  int n = 48;  // plane side of the input
  // Checks after the run: special files keep their type.
  std::function<void(const Paths&)> after = nullptr;
};

std::vector<std::string> plainRun(const Paths& p) {
  return {p.in, p.map, p.out, "-statusFile", p.status};
}

RunLimits fileLimit(long long bytes) {
  RunLimits l;
  l.fileSizeBytes = bytes;
  l.addressSpaceBytes = 2 * kGiB;
  return l;
}

RunLimits memoryLimit(long long bytes) {
  RunLimits l;
  l.addressSpaceBytes = bytes;
  return l;
}

std::function<std::vector<std::string>(const Paths&)> withMap(std::string text) {
  return [text](const Paths& p) {
    testsupport::writeFileBytes(p.map, text);
    return plainRun(p);
  };
}

// The header's time point counts (16 and 32 bits; the 32-bit one and the positions are read for
// file types above 99), positions per plane and file type.
constexpr long kOffsetFileType = 160, kOffsetNumT16 = 180, kOffsetNumT32 = 852, kOffsetNumP = 880;

void patchInt16(const std::string& path, long offset, int value) {
  const int fd = open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0) << path;
  const int16_t v = static_cast<int16_t>(value);
  ASSERT_EQ(pwrite(fd, &v, sizeof v, offset), static_cast<ssize_t>(sizeof v));
  close(fd);
}

RunLimits shortRun() {
  RunLimits l;
  l.addressSpaceBytes = 2 * kGiB;
  l.timeoutSeconds = 30;
  return l;
}

std::function<void(const Paths&)> keepsType(std::string name, unsigned type) {
  return [name, type](const Paths& p) {
    EXPECT_EQ(testsupport::fileType(p.dir + "/" + name), type) << name;
  };
}

// A FIFO in place of one of the run's files (input, map or output).
std::function<std::vector<std::string>(const Paths&)> fifoInPlaceOf(std::string Paths::*file) {
  return [file](const Paths& p) {
    unlink((p.*file).c_str());
    EXPECT_EQ(mkfifo((p.*file).c_str(), 0600), 0);
    return plainRun(p);
  };
}

// The header claims counts whose sections the file does not hold.
std::function<std::vector<std::string>(const Paths&)> withCounts(
    std::vector<std::pair<long, int>> int32s, std::vector<std::pair<long, int>> int16s) {
  return [int32s, int16s](const Paths& p) {
    for (const auto& f : int32s) testsupport::patchInt32(p.in, f.first, f.second);
    for (const auto& f : int16s) patchInt16(p.in, f.first, f.second);
    return plainRun(p);
  };
}

const std::vector<FailureCase>& cases() {
  static const std::vector<FailureCase> all = {
      // Planes larger than the stream buffer reach the disk in the write itself, so the library
      // reports them at once; smaller ones only at a flush (see FullDiskSmallPlanes).
      {"output on a full disk",
       [](const Paths& p) {
         EXPECT_TRUE(writeInput(p.in, 768, 1));
         EXPECT_EQ(savemap(p.map.c_str(), alignsupport::gridFieldMap(768, 0.0)), 1);
         return plainRun(p);
       },
       {"align4c: could not write plane z 0, wavelength 0, time 0 of "},
       fileLimit(1 << 20),
       {"OMP_NUM_THREADS=1"}},
      {"input cut in the middle of its pixel data",
       [](const Paths& p) {
         struct stat st;
         stat(p.in.c_str(), &st);
         testsupport::truncateFile(p.in, static_cast<long>(st.st_size) * 7 / 10);
         return plainRun(p);
       },
       // The pixel data the header claims must be in the file: refused on opening.
       {"Could not open \""},
       memoryLimit(2 * kGiB),
       {}},
      {"status file is the input",
       [](const Paths& p) {
         return std::vector<std::string>{p.in, p.map, p.out, "-statusFile", p.in};
       },
       {"Status file is the input file"},
       memoryLimit(2 * kGiB),
       {}},
      {"status file is a link to the input",
       [](const Paths& p) {
         EXPECT_EQ(symlink(p.in.c_str(), (p.dir + "/link").c_str()), 0);
         return std::vector<std::string>{p.in, p.map, p.out, "-statusFile", p.dir + "/link"};
       },
       {"Status file is the input file"},
       memoryLimit(2 * kGiB),
       {}},
      {"status file is the map",
       [](const Paths& p) {
         return std::vector<std::string>{p.in, p.map, p.out, "-statusFile", p.dir + "/./map.txt"};
       },
       {"Status file is the map file"},
       memoryLimit(2 * kGiB),
       {}},
      {"status file is the output",
       [](const Paths& p) {
         return std::vector<std::string>{p.in, p.map, p.out, "-statusFile", p.out};
       },
       {"Status file is the output file"},
       memoryLimit(2 * kGiB),
       {}},
      {"status file is the default output",
       [](const Paths& p) {
         return std::vector<std::string>{p.in, p.map, "-statusFile", p.dir + "/in_528_dewarp.zq"};
       },
       {"Status file is the output file"},
       memoryLimit(2 * kGiB),
       {}},
      {"map entry with one pair",
       withMap(mapWithPoints(48, 65, {"10 10 10.5 9.5"})),
       {"align4c: map entry for wavelength 612 (612) cannot define an affine map"},
       memoryLimit(2 * kGiB),
       {}},
      {"map entry with three collinear pairs",
       withMap(mapWithPoints(48, 65, {"5 5 5.5 4.5", "20 20 20.5 19.5", "35 35 35.5 34.5"})),
       {"align4c: map entry for wavelength 612 (612) cannot define an affine map"},
       memoryLimit(2 * kGiB),
       {}},
      {"map entry with three identical pairs",
       withMap(mapWithPoints(48, 65, {"20 20 21 19", "20 20 21 19", "20 20 21 19"})),
       {"align4c: map entry for wavelength 612 (612) cannot define an affine map"},
       memoryLimit(2 * kGiB),
       {}},
      // Two landmarks 0.01 px apart whose channel points stand 2.5 px apart the other way: the
      // warp turns over between them, however close they stand.
      {"map entry whose close landmarks turn the warp over",
       withMap(mapWithPoints(48, 65,
                             {"6.1 6.3 6.6 5.8", "6.2 24.1 6.7 23.6", "6.3 42.2 6.8 41.7",
                              "24.1 6.2 24.6 5.7", "24.2 24.3 24.7 23.8", "24.3 42.1 24.8 41.6",
                              "42.3 6.1 42.8 5.6", "42.1 24.2 42.6 23.7", "42.2 42.3 42.7 41.8",
                              "6.19 24.1 9.2 23.6"})),
       {"align4c: map entry for wavelength 612 (612) holds 1 landmark pair whose displacement "
        "turns 1 cell of one map pixel over (the first at row 7, column 23), which would fold the "
        "warp: pair 9 at (6.2, 24.1) off by (2.3, 0.0)"},
       memoryLimit(2 * kGiB),
       {}},
      {"landmark coordinate of -2147483648",
       withMap(mapWithPoints(
           48, 65, {"5 5 5.5 4.5", "-2147483648 20 20.5 19.5", "35 8 35.5 8.5", "30 40 30 40"})),
       {"align4c: map entry for wavelength 612 (612) holds a reference landmark at -2.14748e+09"},
       memoryLimit(2 * kGiB),
       {}},
      {"map pixel size 2147483647",
       withMap(mapWithPoints(48, 2147483647,
                             {"5 5 5.5 4.5", "20 30 20.5 29.5", "35 8 35.5 8.5", "30 40 30 40"})),
       {"align4c: the 48 x 48 image covers 1.45286e-06 map pixels a side, less than one pixel of "
        "the calibrated field (map pixel size 2147483647, image pixel size 0.065)"},
       memoryLimit(2 * kGiB),
       {}},
      {"complex pixels",
       [](const Paths& p) {
         // Two-byte integer complex pixels take four bytes, like the floats written here.
         testsupport::patchInt32(p.in, kOffsetPixelType, 3);
         return plainRun(p);
       },
       {"align4c: pixel type 3 (2 byte integer complex) cannot be resampled: "},
       memoryLimit(2 * kGiB),
       {}},
      {"header claiming 40000 x 40000 pixels",
       [](const Paths& p) {
         testsupport::patchInt32(p.in, kOffsetNumX, 40000);
         testsupport::patchInt32(p.in, kOffsetNumY, 40000);
         return plainRun(p);
       },
       {"Could not open \""},
       memoryLimit(1 * kGiB),
       {}},
      // Counts the file cannot hold are refused on opening, before anything is allocated.
      {"header claiming 2^31-1 sections",
       [](const Paths& p) {
         testsupport::patchInt32(p.in, kOffsetNumSecs, 2147483646);
         return plainRun(p);
       },
       {"Could not open \""},
       memoryLimit(kGiB / 2),
       {}},
      {"header claiming 3e7 sections",
       [](const Paths& p) {
         testsupport::patchInt32(p.in, kOffsetNumSecs, 30000000);
         return plainRun(p);
       },
       {"Could not open \""},
       memoryLimit(kGiB / 2),
       {}},
      // 3 Z planes of 2 wavelengths: 6 sections.
      {"header claiming 4 time points (16-bit count)",
       withCounts({}, {{kOffsetNumT16, 4}}),
       {"Could not open \""},
       memoryLimit(kGiB / 2),
       {}},
      {"header claiming 1000000 time points (32-bit count)",
       withCounts({{kOffsetNumT32, 1000000}}, {{kOffsetFileType, 100}}),
       {"Could not open \""},
       memoryLimit(kGiB / 2),
       {}},
      {"header claiming 7 positions per plane",
       withCounts({{kOffsetNumP, 7}}, {{kOffsetFileType, 100}}),
       {"Could not open \""},
       memoryLimit(kGiB / 2),
       {}},
      {"header claiming 0 sections",
       withCounts({{kOffsetNumSecs, 0}}, {}),
       {"Could not open \""},
       memoryLimit(kGiB / 2),
       {}},
      {"header claiming -6 sections",
       withCounts({{kOffsetNumSecs, -6}}, {}),
       {"Could not open \""},
       memoryLimit(kGiB / 2),
       {}},
      {"status file is a link to the output name, not there yet",
       [](const Paths& p) {
         unlink(p.out.c_str());
         EXPECT_EQ(symlink(p.out.c_str(), (p.dir + "/link").c_str()), 0);
         return std::vector<std::string>{p.in, p.map, p.out, "-statusFile", p.dir + "/link"};
       },
       {"Status file is the output file"},
       memoryLimit(2 * kGiB),
       {},
       48,
       keepsType("link", S_IFLNK)},
      {"status file is a relative link to the default output name, not there yet",
       [](const Paths& p) {
         EXPECT_EQ(symlink("in_528_dewarp.zq", (p.dir + "/link").c_str()), 0);
         return std::vector<std::string>{p.in, p.map, "-statusFile", p.dir + "/link"};
       },
       {"Status file is the output file"},
       memoryLimit(2 * kGiB),
       {},
       48,
       keepsType("link", S_IFLNK)},
      {"status file is a FIFO nobody reads",
       [](const Paths& p) {
         EXPECT_EQ(mkfifo((p.dir + "/status.fifo").c_str(), 0600), 0);
         testsupport::truncateFile(p.in, 3000);
         return std::vector<std::string>{p.in, p.map, p.out, "-statusFile", p.dir + "/status.fifo"};
       },
       {"Could not open \""},
       shortRun(),
       {},
       48,
       keepsType("status.fifo", S_IFIFO)},
      {"output is a FIFO",
       fifoInPlaceOf(&Paths::out),
       {"Output file is not a regular file and is not replaced"},
       shortRun(),
       {},
       48,
       keepsType("out.zq", S_IFIFO)},
      {"default output name is a FIFO",
       [](const Paths& p) {
         EXPECT_EQ(mkfifo((p.dir + "/in_528_dewarp.zq").c_str(), 0600), 0);
         return std::vector<std::string>{p.in, p.map, "-statusFile", p.status};
       },
       {"Output file is not a regular file and is not replaced"},
       shortRun(),
       {},
       48,
       keepsType("in_528_dewarp.zq", S_IFIFO)},
      {"output is a link to a FIFO",
       [](const Paths& p) {
         unlink(p.out.c_str());
         EXPECT_EQ(mkfifo((p.dir + "/fifo").c_str(), 0600), 0);
         EXPECT_EQ(symlink("fifo", p.out.c_str()), 0);
         return plainRun(p);
       },
       {"Output file is not a regular file and is not replaced"},
       shortRun(),
       {},
       48,
       [](const Paths& p) {
         EXPECT_EQ(testsupport::fileType(p.out), S_IFLNK);
         EXPECT_EQ(testsupport::fileType(p.dir + "/fifo"), S_IFIFO);
       }},
      // Refused on its type before anything is opened for writing.
      {"output is a link to a character device",
       [](const Paths& p) {
         unlink(p.out.c_str());
         EXPECT_EQ(symlink("/dev/null", p.out.c_str()), 0);
         return plainRun(p);
       },
       {"Output file is not a regular file and is not replaced"},
       shortRun(),
       {},
       48,
       [](const Paths& p) {
         EXPECT_EQ(testsupport::fileType(p.out), S_IFLNK);
         EXPECT_EQ(testsupport::fileType("/dev/null"), S_IFCHR);
       }},
      {"map is a FIFO",
       fifoInPlaceOf(&Paths::map),
       {"Map file is not a regular file"},
       shortRun(),
       {},
       48,
       keepsType("map.txt", S_IFIFO)},
      {"map is a link to a device without end",
       [](const Paths& p) {
         unlink(p.map.c_str());
         EXPECT_EQ(symlink("/dev/zero", p.map.c_str()), 0);
         return plainRun(p);
       },
       {"Map file is not a regular file"},
       [] {
         RunLimits l = memoryLimit(kGiB / 2);
         l.timeoutSeconds = 30;
         return l;
       }(),
       {},
       48,
       keepsType("map.txt", S_IFLNK)},
      // Refused before any output: an offset beyond 32 bits, pixels not as tall as wide, a map
      // without one of its header lines.
      {"start column beyond 32 bits",
       [](const Paths& p) {
         std::vector<std::string> args = plainRun(p);
         args.insert(args.end(), {"-startCol", "4294967296"});
         return args;
       },
       {"startCol value is out of range: 4294967296"},
       memoryLimit(2 * kGiB),
       {}},
      {"y pixel size half the x size",
       [](const Paths& p) {
         EXPECT_EQ(testsupport::setPixelSizes(p.in, 0.065f, 0.0325f), 0);
         return plainRun(p);
       },
       {"align4c: image pixel sizes differ (x 0.065, y 0.0325)"},
       memoryLimit(2 * kGiB),
       {}},
      {"map whose mapPixelSize line is commented out",
       [](const Paths& p) {
         std::string map = testsupport::readFileBytes(p.map);
         map.insert(map.find("mapPixelSize="), "#");
         testsupport::writeFileBytes(p.map, map);
         return plainRun(p);
       },
       {"map.txt: no \"mapPixelSize=\" line (a commented-out line is not read)"},
       memoryLimit(2 * kGiB),
       {}},
      {"input is a FIFO",
       fifoInPlaceOf(&Paths::in),
       {"Input file is not a regular file"},
       shortRun(),
       {},
       48,
       keepsType("in.zq", S_IFIFO)},
  };
  return all;
}

class AlignFailure : public ::testing::Test {
 protected:
  Paths paths() const {
    return {dir.path(), dir.path() + "/in.zq", dir.path() + "/map.txt", dir.path() + "/out.zq",
            dir.path() + "/status.txt"};
  }
  testsupport::TempDir dir;
};

}  // namespace

TEST_F(AlignFailure, EveryFailureEndsWithStatusOneAndLeavesNoOutput) {
  for (const FailureCase& c : cases()) {
    SCOPED_TRACE(c.name);
    if (!testsupport::limitsUsable(c.limits)) continue;
    const Paths p = paths();
    testsupport::emptyDir(p.dir);
    ASSERT_TRUE(writeInput(p.in, c.n, 3));
    ASSERT_EQ(savemap(p.map.c_str(), alignsupport::gridFieldMap(c.n, 0.0)), 1);
    // An earlier output of the same name, which a failed run must leave as it is.
    testsupport::writeFileBytes(p.out, "earlier output\n");
    const std::vector<std::string> args = c.prepare(p);
    // The failure is recorded where the status file is status.txt; a status path that is refused
    // (or a FIFO nobody reads) gets nothing.
    const bool recorded = std::find(args.begin(), args.end(), p.status) != args.end();
    testsupport::expectFailingRow(kProgram, args, c.limits, c.env, c.messages, "Alignment Completed",
                                  p.dir, "status.txt", recorded ? "Alignment failed: " : "");
    if (c.after) c.after(p);
  }
}

// Running out of memory anywhere ends the run with the front end's message and status 1, never a
// hang or an abort. The limits are set just below what this run needs (found by bisection, with
// one malloc arena so that the need is one number), so the run fails at its last allocations, and
// further below, at earlier ones.
TEST_F(AlignFailure, MemoryExhaustedAnywhere) {
  if (!testsupport::addressSpaceLimitsWork()) GTEST_SKIP() << "no address space limit here";
  const Paths p = paths();
  const int n = 256;
  ASSERT_TRUE(writeInput(p.in, n, 3));
  ASSERT_EQ(savemap(p.map.c_str(), alignsupport::gridFieldMap(n, 0.0)), 1);
  testsupport::writeFileBytes(p.out, "earlier output\n");
  const auto before = testsupport::snapshotDir(p.dir);
  // Small worker stacks: the limits are meant for the run's own allocations, not for the address
  // space that the OpenMP run time reserves for its threads' stacks.
  const std::vector<std::string> env{"OMP_NUM_THREADS=4", "MALLOC_ARENA_MAX=1", "OMP_STACKSIZE=512K"};
  std::vector<std::string> argv{kProgram};
  for (const std::string& a : plainRun(p)) argv.push_back(a);
  auto run = [&](long long limit) {
    return testsupport::runProgramLimited(argv, memoryLimit(limit), "", env);
  };
  long long fails = 16LL << 20, completes = 1LL << 30;
  {
    const RunResult r = run(completes);
    ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
  }
  while (completes - fails > (256LL << 10)) {
    const long long mid = (fails + completes) / 2;
    testsupport::writeFileBytes(p.out, "earlier output\n");
    unlink(p.status.c_str());
    (run(mid).exitStatus == 0 ? completes : fails) = mid;
  }
  // The threads share the tiles dynamically, so the need varies a little from run to run: a run
  // just below the bisected need may still complete, but every run that fails must fail cleanly.
  int failures = 0;
  for (const long long below : {256LL << 10, 1LL << 20, 4LL << 20, 16LL << 20, 64LL << 20}) {
    if (completes - below <= (16LL << 20)) continue;
    SCOPED_TRACE(::testing::Message() << "limit " << (completes - below) << " bytes");
    testsupport::writeFileBytes(p.out, "earlier output\n");
    unlink(p.status.c_str());
    const RunResult r = run(completes - below);
    if (r.exitStatus == 0 && below < (4LL << 20)) continue;
    ++failures;
    testsupport::expectFailedRun(r, "Alignment Completed", p.dir, before, "status.txt");
    EXPECT_NE(r.err.find("Corvane Align: failed memory allocation. \n"), std::string::npos)
        << r.err;
    EXPECT_EQ(testsupport::readFileBytes(p.status), "0.00\nAlignment failed: out of memory");
  }
  EXPECT_GT(failures, 0);
}

// A full disk under small planes: each write fits the stream's buffer, so only the flush or the
// close can tell.
TEST_F(AlignFailure, FullDiskSmallPlanes) {
  const Paths p = paths();
  ASSERT_TRUE(writeInput(p.in, 48, 3));
  ASSERT_EQ(savemap(p.map.c_str(), alignsupport::gridFieldMap(48, 0.0)), 1);
  testsupport::writeFileBytes(p.out, "earlier output\n");
  const auto before = testsupport::snapshotDir(p.dir);
  std::vector<std::string> argv{kProgram};
  for (const std::string& a : plainRun(p)) argv.push_back(a);
  const RunResult r = testsupport::runProgramLimited(argv, fileLimit(8192));
  testsupport::expectFailedRun(r, "Alignment Completed", p.dir, before, "status.txt");
  const bool said = r.out.find("align4c: could not write plane z ") != std::string::npos ||
                    r.out.find("align4c: could not complete output file ") != std::string::npos;
  EXPECT_TRUE(said) << r.out;
  EXPECT_NE(testsupport::readFileBytes(p.status).find("Alignment failed: "), std::string::npos);
}

// Every signal that ends a program, sent while the planes are resampled: the unfinished output
// goes, the earlier file of the output name stays as it was, the status file records the end,
// status 1.
TEST_F(AlignFailure, InterruptedRunLeavesNoOutput) {
  const Paths p = paths();
  // Enough planes that the signal lands while they are resampled: a whole channel (615 nm, corrected
  // with the 612 nm entry) is still to come when the second one shows in the status file, however
  // late a loaded machine lets the test see it.
  ASSERT_TRUE(writeInput(p.in, 256, 48, 2, {528.0, 612.0, 615.0}));
  ASSERT_EQ(savemap(p.map.c_str(), alignsupport::gridFieldMap(256, 0.0)), 1);
  testsupport::writeFileBytes(p.out, "earlier output\n");
  const auto before = testsupport::snapshotDir(p.dir);
  const std::string fifo = p.dir + "/status.fifo";
  const std::string log = p.dir + "/../align_term_out.txt";
  for (int sig : {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGUSR1, SIGUSR2, SIGALRM}) {
    SCOPED_TRACE(strsignal(sig));
    std::string seen;
    pid_t pid;
    {
      testsupport::FifoCapture status(fifo);
      pid = testsupport::startProgram({kProgram, p.in, p.map, p.out, "-statusFile", fifo}, log);
      // The status file shows a state at most every 100 ms: any state of the second channel will
      // do.
      seen = status.waitFor("Wavelength: 2 Z: ");
      ASSERT_NE(seen.find("Wavelength: 2 Z: "), std::string::npos) << seen;
      ASSERT_EQ(seen.find("Completed"), std::string::npos);
      kill(pid, sig);
      const RunResult r = testsupport::waitProgram(pid);
      EXPECT_EQ(r.exitStatus, 1);
      EXPECT_EQ(r.termSignal, 0);
      seen = status.finish();
    }
    unlink(fifo.c_str());
    unlink(log.c_str());
    EXPECT_NE(seen.find("0.00\nAlignment failed: terminated by signal " + std::to_string(sig)),
              std::string::npos)
        << seen;
    EXPECT_EQ(testsupport::snapshotDir(p.dir), before);
  }
}

// A file size limit with SIGXFSZ at its default, as a shell's ulimit -f gives it: the signal ends
// the run in its first write beyond the limit, and takes the unfinished output along.
TEST_F(AlignFailure, FileSizeSignalLeavesNoOutput) {
  const Paths p = paths();
  ASSERT_TRUE(writeInput(p.in, 256, 6));
  ASSERT_EQ(savemap(p.map.c_str(), alignsupport::gridFieldMap(256, 0.0)), 1);
  testsupport::writeFileBytes(p.out, "earlier output\n");
  const auto before = testsupport::snapshotDir(p.dir);
  std::vector<std::string> argv{kProgram};
  for (const std::string& a : plainRun(p)) argv.push_back(a);
  RunLimits limits = fileLimit(256 * 1024);
  limits.fileSizeSignal = true;
  const RunResult r = testsupport::runProgramLimited(argv, limits);
  testsupport::expectFailedRun(r, "Alignment Completed", p.dir, before, "status.txt");
  EXPECT_EQ(testsupport::readFileBytes(p.status),
            "0.00\nAlignment failed: terminated by signal " + std::to_string(SIGXFSZ));
}

// Two runs writing one output name at the same time: each writes a file of its own and puts it in
// place whole, so the output is one run's result, never planes of both.
TEST_F(AlignFailure, ConcurrentRunsDoNotInterleave) {
  const Paths p = paths();
  const std::string inB = p.dir + "/inB.zq";
  ASSERT_TRUE(writeInput(p.in, 96, 8));
  ASSERT_TRUE(writeInput(inB, 96, 8, 6));  // the same scene stored as 16-bit: other pixel values
  ASSERT_EQ(savemap(p.map.c_str(), alignsupport::gridFieldMap(96, 0.0)), 1);
  std::string alone[2];
  const std::string inputs[2] = {p.in, inB};
  for (int i = 0; i < 2; ++i) {
    const std::string out = p.dir + "/alone" + std::to_string(i) + ".zq";
    const RunResult r = testsupport::runProgram({kProgram, inputs[i], p.map, out});
    ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
    alone[i] = testsupport::readFileBytes(out);
    unlink(out.c_str());
  }
  ASSERT_NE(alone[0], alone[1]);
  for (int round = 0; round < 3; ++round) {
    pid_t pids[2];
    for (int i = 0; i < 2; ++i)
      pids[i] = testsupport::startProgram({kProgram, inputs[i], p.map, p.out},
                                          p.dir + "/run" + std::to_string(i) + ".txt");
    for (int i = 0; i < 2; ++i) EXPECT_EQ(testsupport::waitProgram(pids[i]).exitStatus, 0);
    const std::string got = testsupport::readFileBytes(p.out);
    EXPECT_TRUE(got == alone[0] || got == alone[1]) << "round " << round;
  }
  for (const auto& f : testsupport::snapshotDir(p.dir))
    EXPECT_TRUE(f.first == "in.zq" || f.first == "inB.zq" || f.first == "map.txt" ||
                f.first == "out.zq" || f.first.rfind("run", 0) == 0)
        << f.first << " left behind";
}
