// corvane-calibrate on runs that must fail: status 1 with its message, never "Calibration
// Completed", the failure and its reason in the status file, the calibration image byte for byte
// as it was, an earlier map untouched, special files as they were and no new map or temporary file
// left behind.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "calib_image.h"
#include "failure_run.h"
#include "program_run.h"
#include "temp_file.h"
#include "zq_stack_writer.h"

using testsupport::RunLimits;
using testsupport::RunResult;

namespace {

const std::string kProgram = testsupport::builtProgram("corvane-calibrate");
constexpr long kOffsetNumX = 0, kOffsetNumY = 4, kOffsetNumSecs = 8, kOffsetPixelType = 12;
constexpr long long kGiB = 1024LL * 1024 * 1024;

struct Paths {
  std::string dir, image, map, status;
};

struct FailureCase {
  const char* name;
  // Prepares the files (the image is written before) and returns the arguments after the
  // program name.
  std::function<std::vector<std::string>(const Paths&)> prepare;
  std::vector<const char*> messages;  // one of them is printed (standard output or error)
  RunLimits limits;
  // Checks after the run: special files keep their type.
  std::function<void(const Paths&)> after = nullptr;
};

RunLimits memoryLimit(long long bytes) {
  RunLimits l;
  l.addressSpaceBytes = bytes;
  return l;
}

constexpr long kOffsetNumT16 = 180;

RunLimits shortRun() {
  RunLimits l = memoryLimit(2 * kGiB);
  l.timeoutSeconds = 30;
  return l;
}

std::function<void(const Paths&)> keepsType(std::string name, unsigned type) {
  return [name, type](const Paths& p) {
    EXPECT_EQ(testsupport::fileType(p.dir + "/" + name), type) << name;
  };
}

std::vector<std::string> plainRun(const Paths& p) {
  return {p.image, p.map, "-channel", "0", "-statusFile", p.status};
}

std::vector<std::string> withStatus(const Paths& p, const std::string& mapArg,
                                    const std::string& status) {
  return {p.image, mapArg, "-statusFile", status};
}

const std::vector<FailureCase>& cases() {
  static const std::vector<FailureCase> all = {
      {"status file is the map",
       [](const Paths& p) { return withStatus(p, p.map, p.dir + "/./map.txt"); },
       {"Status file is the map file"},
       memoryLimit(2 * kGiB)},
      {"status file is a link to the map",
       [](const Paths& p) {
         EXPECT_EQ(symlink(p.map.c_str(), (p.dir + "/link").c_str()), 0);
         return withStatus(p, p.map, p.dir + "/link");
       },
       {"Status file is the map file"},
       memoryLimit(2 * kGiB)},
      {"status file is the default map name",
       [](const Paths& p) { return withStatus(p, "m", p.dir + "/cal._525_ref_dewarp.txt"); },
       {"Status file is the map file"},
       memoryLimit(2 * kGiB)},
      {"status file is the image",
       [](const Paths& p) { return withStatus(p, p.map, p.image); },
       {"Status file is the input file"},
       memoryLimit(2 * kGiB)},
      // The pixel data the header claims must be in the file: refused on opening.
      {"image with its last plane cut short",
       [](const Paths& p) {
         struct stat st;
         stat(p.image.c_str(), &st);
         testsupport::truncateFile(p.image, static_cast<long>(st.st_size) - 4000);
         return plainRun(p);
       },
       {"Could not open \""},
       memoryLimit(2 * kGiB)},
      {"complex pixels",
       [](const Paths& p) {
         testsupport::patchInt32(p.image, kOffsetPixelType, 3);
         return plainRun(p);
       },
       {"Could not read plane z 0, wavelength 0, time 0 of "},
       memoryLimit(2 * kGiB)},
      {"header claiming 40000 x 40000 pixels",
       [](const Paths& p) {
         testsupport::patchInt32(p.image, kOffsetNumX, 40000);
         testsupport::patchInt32(p.image, kOffsetNumY, 40000);
         return plainRun(p);
       },
       {"Could not open \""},
       memoryLimit(1 * kGiB)},
      {"header claiming 2^31-1 sections",
       [](const Paths& p) {
         testsupport::patchInt32(p.image, kOffsetNumSecs, 2147483646);
         return plainRun(p);
       },
       {"Could not open \""},
       memoryLimit(kGiB / 2)},
      {"map on a full disk",
       [](const Paths& p) {
         unlink(p.map.c_str());
         return plainRun(p);
       },
       {"Could not write map file \""},
       [] {
         RunLimits l = memoryLimit(2 * kGiB);
         l.fileSizeBytes = 1024;
         return l;
       }()},
      {"map on a full disk, an earlier map there",
       plainRun,
       {"Could not write map file \""},
       [] {
         RunLimits l = memoryLimit(2 * kGiB);
         l.fileSizeBytes = 1024;
         return l;
       }()},
      // Refused as the calibration goes: after its progress lines.
      {"a blank channel",
       [](const Paths& p) {
         sample::CalibImageSetup dark = sample::smallCalibSetup();
         dark.channels.push_back({525.0, 1.0, 0.4, -0.3});
         dark.channels.push_back({600.0, 1.0, 0.0, 0.0, true});
         EXPECT_TRUE(sample::writeCalibImage(p.image, dark));
         return plainRun(p);
       },
       {"Channel 600: every plane holds one value (a blank channel, index 1)"},
       memoryLimit(2 * kGiB)},
      {"header claiming 4 time points",
       [](const Paths& p) {
         const int fd = open(p.image.c_str(), O_WRONLY);
         const uint16_t t = 4;
         EXPECT_EQ(pwrite(fd, &t, sizeof t, kOffsetNumT16), static_cast<ssize_t>(sizeof t));
         close(fd);
         return plainRun(p);
       },
       {"Could not open \""},
       memoryLimit(kGiB / 2)},
      {"header claiming 0 sections",
       [](const Paths& p) {
         testsupport::patchInt32(p.image, kOffsetNumSecs, 0);
         return plainRun(p);
       },
       {"Could not open \""},
       memoryLimit(kGiB / 2)},
      {"status file is a link to the map name, not there yet",
       [](const Paths& p) {
         unlink(p.map.c_str());
         EXPECT_EQ(symlink(p.map.c_str(), (p.dir + "/link").c_str()), 0);
         return withStatus(p, p.map, p.dir + "/link");
       },
       {"Status file is the map file"},
       memoryLimit(2 * kGiB),
       keepsType("link", S_IFLNK)},
      {"status file is a relative link to the default map name, not there yet",
       [](const Paths& p) {
         EXPECT_EQ(symlink("cal._525_ref_dewarp.txt", (p.dir + "/link").c_str()), 0);
         return withStatus(p, "m", p.dir + "/link");
       },
       {"Status file is the map file"},
       memoryLimit(2 * kGiB),
       keepsType("link", S_IFLNK)},
      {"status file is a FIFO nobody reads",
       [](const Paths& p) {
         EXPECT_EQ(mkfifo((p.dir + "/status.fifo").c_str(), 0600), 0);
         testsupport::truncateFile(p.image, 3000);
         return withStatus(p, p.map, p.dir + "/status.fifo");
       },
       {"Could not open \""},
       shortRun(),
       keepsType("status.fifo", S_IFIFO)},
      {"map is a FIFO",
       [](const Paths& p) {
         unlink(p.map.c_str());
         EXPECT_EQ(mkfifo(p.map.c_str(), 0600), 0);
         return plainRun(p);
       },
       {"Map file is not a regular file and is not replaced"},
       shortRun(),
       keepsType("map.txt", S_IFIFO)},
      {"default map name is a FIFO",
       [](const Paths& p) {
         EXPECT_EQ(mkfifo((p.dir + "/cal._525_ref_dewarp.txt").c_str(), 0600), 0);
         return withStatus(p, "m", p.status);
       },
       {"Map file is not a regular file and is not replaced"},
       shortRun(),
       keepsType("cal._525_ref_dewarp.txt", S_IFIFO)},
      {"map is a link to a FIFO",
       [](const Paths& p) {
         unlink(p.map.c_str());
         EXPECT_EQ(mkfifo((p.dir + "/fifo").c_str(), 0600), 0);
         EXPECT_EQ(symlink("fifo", p.map.c_str()), 0);
         return plainRun(p);
       },
       {"Map file is not a regular file and is not replaced"},
       shortRun(),
       [](const Paths& p) {
         EXPECT_EQ(testsupport::fileType(p.map), S_IFLNK);
         EXPECT_EQ(testsupport::fileType(p.dir + "/fifo"), S_IFIFO);
       }},
      // Refused on its type before anything is opened for writing.
      {"map is a link to a character device",
       [](const Paths& p) {
         unlink(p.map.c_str());
         EXPECT_EQ(symlink("/dev/null", p.map.c_str()), 0);
         return plainRun(p);
       },
       {"Map file is not a regular file and is not replaced"},
       shortRun(),
       [](const Paths& p) {
         EXPECT_EQ(testsupport::fileType(p.map), S_IFLNK);
         EXPECT_EQ(testsupport::fileType("/dev/null"), S_IFCHR);
       }},
      // Refused before any map: a reference channel that is no number, pixels not as tall as wide.
      {"channel index that is no number",
       [](const Paths& p) {
         return std::vector<std::string>{p.image, p.map, "-channel", "l", "-statusFile", p.status};
       },
       {"channel value is not a whole decimal number: l"},
       memoryLimit(2 * kGiB)},
      {"y pixel size half the x size",
       [](const Paths& p) {
         EXPECT_EQ(testsupport::setPixelSizes(p.image, 0.065f, 0.0325f), 0);
         return plainRun(p);
       },
       {"Calibration File has unequal pixel sizes (x 0.065, y 0.0325)"},
       memoryLimit(2 * kGiB)},
      {"image is a FIFO",
       [](const Paths& p) {
         unlink(p.image.c_str());
         EXPECT_EQ(mkfifo(p.image.c_str(), 0600), 0);
         return plainRun(p);
       },
       {"Input file is not a regular file"},
       shortRun(),
       keepsType("cal.zq", S_IFIFO)},
      {"image is a link to a device without end",
       [](const Paths& p) {
         unlink(p.image.c_str());
         EXPECT_EQ(symlink("/dev/zero", p.image.c_str()), 0);
         return plainRun(p);
       },
       {"Input file is not a regular file"},
       [] {
         RunLimits l = memoryLimit(kGiB / 2);
         l.timeoutSeconds = 30;
         return l;
       }(),
       keepsType("cal.zq", S_IFLNK)},
  };
  return all;
}

class CalibrateFailure : public ::testing::Test {
 protected:
  void SetUp() override {
    setup = sample::smallCalibSetup();
    for (double w : {525.0, 600.0}) setup.channels.push_back({w, 1.0, 0.4, -0.3});
  }
  Paths paths() const {
    return {dir.path(), dir.path() + "/cal.zq", dir.path() + "/map.txt",
            dir.path() + "/status.txt"};
  }
  sample::CalibImageSetup setup;
  testsupport::TempDir dir;
};

}  // namespace

TEST_F(CalibrateFailure, EveryFailureEndsWithStatusOneAndLeavesNoMap) {
  for (const FailureCase& c : cases()) {
    SCOPED_TRACE(c.name);
    if (!testsupport::limitsUsable(c.limits)) continue;
    const Paths p = paths();
    testsupport::emptyDir(p.dir);
    ASSERT_TRUE(sample::writeCalibImage(p.image, setup));
    // An earlier map of the same name, which a failed run must leave as it is.
    testsupport::writeFileBytes(p.map, "ref_channel=525\nmapSize=96\nmapPixelSize=65\n");
    const std::vector<std::string> args = c.prepare(p);
    // The failure is recorded where the status file is status.txt; a status path that is refused
    // (or a FIFO nobody reads) gets nothing.
    const bool recorded = std::find(args.begin(), args.end(), p.status) != args.end();
    testsupport::expectFailingRow(kProgram, args, c.limits, {}, c.messages, "Calibration Completed",
                                  p.dir, "status.txt", recorded ? "Calibration failed: " : "");
    if (c.after) c.after(p);
  }
}

// Two calibrations writing one map name at the same time: each writes a file of its own and puts
// it in place whole, so the map is one run's, never lines of both.
TEST_F(CalibrateFailure, ConcurrentRunsDoNotInterleave) {
  const Paths p = paths();
  // Maps of some 30 KB, many blocks of the file system each.
  sample::CalibImageSetup a = sample::smallCalibSetup();
  a.slide.size = 256;
  a.slide.spacing = 12;
  sample::CalibImageSetup b = a;
  a.channels = {{525.0, 1.0, 0.4, -0.3}, {600.0, 1.001, 1.2, 0.7}};
  b.channels = {{525.0, 1.0, -0.6, 0.2}, {600.0, 0.999, -1.1, 0.9}};
  const std::string images[2] = {p.dir + "/a.zq", p.dir + "/b.zq"};
  ASSERT_TRUE(sample::writeCalibImage(images[0], a));
  ASSERT_TRUE(sample::writeCalibImage(images[1], b));
  std::string alone[2];
  int status[2];
  for (int i = 0; i < 2; ++i) {
    const RunResult r = testsupport::runProgram({kProgram, images[i], p.map});
    // A completed calibration (a clean grid may skip the grid filter: 100 or 101).
    ASSERT_TRUE(r.exitStatus == 0 || r.exitStatus == 100 || r.exitStatus == 101) << r.out << r.err;
    status[i] = r.exitStatus;
    alone[i] = testsupport::readFileBytes(p.map);
  }
  ASSERT_NE(alone[0], alone[1]);
  ASSERT_GT(alone[0].size(), 16384u);
  for (int round = 0; round < 3; ++round) {
    pid_t pids[2];
    for (int i = 0; i < 2; ++i)
      pids[i] = testsupport::startProgram({kProgram, images[i], p.map},
                                          p.dir + "/run" + std::to_string(i) + ".txt");
    for (int i = 0; i < 2; ++i) EXPECT_EQ(testsupport::waitProgram(pids[i]).exitStatus, status[i]);
    const std::string got = testsupport::readFileBytes(p.map);
    EXPECT_TRUE(got == alone[0] || got == alone[1]) << "round " << round;
  }
  for (const auto& f : testsupport::snapshotDir(p.dir))
    EXPECT_TRUE(f.first == "a.zq" || f.first == "b.zq" || f.first == "map.txt" ||
                f.first.rfind("run", 0) == 0)
        << f.first << " left behind";
}

// Running out of memory ends the calibration with the front end's message and status 1, at limits
// just below what the run needs (found by bisection, one malloc arena) and further below. On one
// thread: with more, the calibration's last need is the OpenMP run time's threads, whose failure
// the run time reports itself (and ends the process with status 1).
TEST_F(CalibrateFailure, MemoryExhaustedAnywhere) {
  if (!testsupport::addressSpaceLimitsWork()) GTEST_SKIP() << "no address space limit here";
  const Paths p = paths();
  ASSERT_TRUE(sample::writeCalibImage(p.image, setup));
  const auto before = testsupport::snapshotDir(p.dir);
  const std::vector<std::string> env{"OMP_NUM_THREADS=1", "MALLOC_ARENA_MAX=1"};
  std::vector<std::string> argv{kProgram};
  for (const std::string& a : plainRun(p)) argv.push_back(a);
  auto run = [&](long long limit) {
    unlink(p.map.c_str());
    unlink(p.status.c_str());
    return testsupport::runProgramLimited(argv, memoryLimit(limit), "", env);
  };
  long long fails = 16LL << 20, completes = 1LL << 30;
  {
    const RunResult r = run(completes);
    ASSERT_TRUE(r.exitStatus == 0 || r.exitStatus == 100 || r.exitStatus == 101) << r.out << r.err;
  }
  while (completes - fails > (256LL << 10)) {
    const long long mid = (fails + completes) / 2;
    const int status = run(mid).exitStatus;
    (status == 0 || status == 100 || status == 101 ? completes : fails) = mid;
  }
  for (const long long below : {256LL << 10, 1LL << 20, 4LL << 20, 16LL << 20}) {
    if (completes - below <= (16LL << 20)) continue;
    SCOPED_TRACE(::testing::Message() << "limit " << (completes - below) << " bytes");
    const RunResult r = run(completes - below);
    testsupport::expectFailedRun(r, "Calibration Completed", p.dir, before, "status.txt");
    EXPECT_NE(r.err.find("Corvane: failed memory allocation. \n"), std::string::npos) << r.err;
    EXPECT_EQ(testsupport::readFileBytes(p.status), "0.00\nCalibration failed: out of memory");
  }
}
