// What both programs leave on disk and in the status file around their output: an output or map
// named through a link updates the file the link names and keeps the link (unless another user
// planted the link in a shared sticky directory), a replaced file keeps its mode, a process that
// may not start its threads fails saying so, and a signal at any moment leaves a status file and
// an exit status that agree with the disk.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "align_fixture.h"
#include "calib_image.h"
#include "failure_run.h"
#include "map_file.h"
#include "program_inputs.h"
#include "program_run.h"
#include "temp_file.h"
#include "test_seed.h"

using testsupport::readFileBytes;
using testsupport::RunLimits;
using testsupport::RunResult;
using testsupport::TempDir;
using testsupport::writeFileBytes;

namespace {

const std::string kAlign = testsupport::builtProgram("corvane-align");
const std::string kCalibrate = testsupport::builtProgram("corvane-calibrate");

struct Program {
  const std::string* path;
  std::vector<std::string> (*args)(const std::string& dir, const std::string& output);
  const char* completed;  // the status file's completion line
  const char* failed;     // the start of its failure line
};

const Program kAlignRun{&kAlign,
                        [](const std::string& d, const std::string& out) {
                          return std::vector<std::string>{d + "/in.zq", d + "/map.txt", out,
                                                          "-statusFile", d + "/status.txt"};
                        },
                        "100.00\nAlignment Completed", "0.00\nAlignment failed: "};
const Program kCalibrateRun{&kCalibrate,
                            [](const std::string& d, const std::string& out) {
                              return std::vector<std::string>{d + "/cal.zq", out, "-statusFile",
                                                              d + "/status.txt"};
                            },
                            "100.00\nCalibration Completed", "0.00\nCalibration failed: "};

RunResult run(const Program& p, const std::string& dir, const std::string& output,
              const RunLimits& limits = RunLimits(), const std::vector<std::string>& env = {}) {
  std::vector<std::string> argv{*p.path};
  for (const std::string& a : p.args(dir, output)) argv.push_back(a);
  return testsupport::runProgramLimited(argv, limits, "", env);
}

// The output named through a link, or an earlier output of mode 0600: the file the name ends at
// gets the new content with the earlier mode, links stay links.
TEST(OutputFiles, LinkedOrPrivateOutputIsUpdatedInPlace) {
  struct Case {
    const char* name;
    const Program* program;
    const char* output;     // as named on the command line
    const char* target;     // where the earlier file is, which the run must update
    const char* linkTo;     // what the output name links to, or null
    mode_t mode;            // the earlier file's mode, kept
    const char* startsWith;  // the new content's first bytes
  };
  const Case cases[] = {
      {"align output linked beside", &kAlignRun, "out.zq", "real.zq", "real.zq", 0644, nullptr},
      {"align output linked elsewhere", &kAlignRun, "out.zq", "other/real.zq", "@/other/real.zq",
       0644, nullptr},
      {"align output of mode 0600", &kAlignRun, "out.zq", "out.zq", nullptr, 0600, nullptr},
      {"calibration map linked elsewhere", &kCalibrateRun, "map2.txt", "other/real.txt",
       "other/real.txt", 0644, "ref_channel=525\n"},
      {"calibration map of mode 0600", &kCalibrateRun, "map2.txt", "map2.txt", nullptr, 0600,
       "ref_channel=525\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    appsupport::writeInputs(dir.path());
    ASSERT_EQ(mkdir((dir.path() + "/other").c_str(), 0755), 0);
    const std::string target = dir.path() + "/" + c.target;
    const std::string output = dir.path() + "/" + c.output;
    writeFileBytes(target, "earlier output\n");
    ASSERT_EQ(chmod(target.c_str(), c.mode), 0);
    if (c.linkTo != nullptr) {
      std::string to = c.linkTo;
      if (to[0] == '@') to = dir.path() + to.substr(1);
      ASSERT_EQ(symlink(to.c_str(), output.c_str()), 0);
    }
    const RunResult r = run(*c.program, dir.path(), output);
    ASSERT_TRUE(r.exitStatus == 0 || r.exitStatus == 100 || r.exitStatus == 101) << r.out << r.err;
    EXPECT_EQ(readFileBytes(dir.path() + "/status.txt"), c.program->completed);
    if (c.linkTo != nullptr) {
      EXPECT_EQ(testsupport::fileType(output), S_IFLNK);
    }
    EXPECT_EQ(testsupport::fileType(target), S_IFREG);
    const std::string written = readFileBytes(target);
    EXPECT_NE(written, "earlier output\n");
    if (c.startsWith != nullptr) {
      EXPECT_EQ(written.rfind(c.startsWith, 0), 0u) << written.substr(0, 40);
    } else {
      EXPECT_EQ(alignsupport::readAllSections(target).size(), 6u);
    }
    EXPECT_EQ(testsupport::fileMode(target), c.mode);
    // Nothing left beside the target: the other directory holds it alone, when it is there.
    EXPECT_EQ(testsupport::dirEntries(dir.path() + "/other").size(),
              std::string(c.target).rfind("other/", 0) == 0 ? 1u : 0u);
  }
}

// An output or map named through another user's link in a sticky directory anyone may write to
// (as another user may plant one in the system's temporary directory): the run is refused before
// anything is written, naming the link; the file the link names keeps its bytes and its mode, and
// the shared directory holds the link alone. Making another user's link needs the superuser.
TEST(OutputFiles, AnotherUsersLinkInASharedDirectoryIsRefused) {
  for (const Program* p : {&kAlignRun, &kCalibrateRun}) {
    SCOPED_TRACE(*p->path);
    TempDir dir;
    appsupport::writeInputs(dir.path());
    const std::string shared = dir.path() + "/shared", target = dir.path() + "/private.txt";
    ASSERT_EQ(mkdir(shared.c_str(), 0755), 0);
    writeFileBytes(target, "someone else's\n");
    ASSERT_EQ(chmod(target.c_str(), 0600), 0);
    const std::string link = shared + "/out.txt";
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    if (lchown(link.c_str(), 65534, static_cast<gid_t>(-1)) != 0)
      GTEST_SKIP() << "cannot give a link to another user: " << std::strerror(errno);
    ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
    const auto before = testsupport::snapshotDir(dir.path());
    const RunResult r = run(*p, dir.path(), link);
    testsupport::expectFailedRun(r, "Completed", dir.path(), before, "status.txt");
    const std::string line =
        "Output file is a link of another user in a shared directory, not followed (\"" + link +
        "\")";
    const std::string said = p == &kAlignRun ? line : "Map file" + line.substr(11);
    EXPECT_NE(r.out.find(said), std::string::npos) << r.out << r.err;
    EXPECT_EQ(readFileBytes(dir.path() + "/status.txt"), std::string(p->failed) + said);
    EXPECT_EQ(testsupport::fileMode(target), mode_t{0600});
    EXPECT_EQ(testsupport::dirEntries(shared).size(), 1u);
  }
}

// A process that may not start the threads it works with (a limit on the user's processes) ends
// with status 1, its reason printed and in the status file, the earlier output untouched.
TEST(OutputFiles, ProcessLimitFailsTheRunSayingSo) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to start the child as another user";
  const int nobody = 65534;
  for (const Program* p : {&kAlignRun, &kCalibrateRun}) {
    SCOPED_TRACE(*p->path);
    TempDir dir;
    appsupport::writeInputs(dir.path());
    // The child runs as an unprivileged user, whom the limit holds, and must reach its files.
    ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
    const std::string output = dir.path() + "/out.txt";
    writeFileBytes(output, "earlier output\n");
    const auto before = testsupport::snapshotDir(dir.path());
    RunLimits limits;
    limits.processes = 2;
    limits.user = nobody;
    const RunResult r = run(*p, dir.path(), output, limits, {"OMP_NUM_THREADS=4"});
    // The user's other processes (of other tests running now) may leave no room even for the
    // program itself, and a build tree the user cannot reach runs nothing.
    if (r.exitStatus == 127)
      GTEST_SKIP() << "the child could not be started as user " << nobody << " under the limit";
    testsupport::expectFailedRun(r, "Completed", dir.path(), before, "status.txt");
    EXPECT_NE(r.out.find("could not start threads"), std::string::npos) << r.out << r.err;
    EXPECT_EQ(readFileBytes(dir.path() + "/status.txt"),
              std::string(p->failed) + "could not start threads");
  }
}

// SIGTERM at random moments of a run, from its start to past its end: a run that exits 0 says so
// in the status file and has put its output in place; a run that exits 1 says it failed and left
// the earlier file as it was. Never a failure over a replaced file, never a temporary left.
TEST(OutputFiles, SignalAtAnyMomentAgreesWithTheDisk) {
  TempDir dir;
  const std::string d = dir.path();
  const alignsupport::StackSetup stack = alignsupport::squareStack(128, 8, {528.0, 612.0});
  ASSERT_TRUE(alignsupport::writeStack(d + "/in.zq", stack, [](int z, int w, int, int r, int c) {
    return static_cast<float>(100 + 7 * r + 3 * c + 11 * z + 5 * w);
  }));
  ASSERT_EQ(savemap((d + "/map.txt").c_str(), alignsupport::gridFieldMap(128, 0.0)), 1);
  const std::string out = d + "/out.zq", status = d + "/status.txt", log = d + "/../signal_log.txt";
  const std::vector<std::string> argv{kAlign, d + "/in.zq", d + "/map.txt", out, "-statusFile",
                                      status};
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_EQ(testsupport::runProgram(argv).exitStatus, 0);
  const long runMicros = static_cast<long>(std::chrono::duration_cast<std::chrono::microseconds>(
                                               std::chrono::steady_clock::now() - t0)
                                               .count());
  const unsigned seed = testsupport::testSeed("CORVANE_SIGNAL_SEED", 34);
  SCOPED_TRACE(::testing::Message() << "seed " << seed << ", run " << runMicros << " us");
  std::mt19937 gen(seed);
  std::uniform_int_distribution<long> delay(0, runMicros + runMicros / 4);
  int completed = 0, failed = 0;
  for (int round = 0; round < 16; ++round) {
    writeFileBytes(out, "earlier output\n");
    unlink(status.c_str());
    const long wait = delay(gen);
    SCOPED_TRACE(::testing::Message() << "signal after " << wait << " us");
    const pid_t pid = testsupport::startProgram(argv, log);
    usleep(static_cast<useconds_t>(wait));
    kill(pid, SIGTERM);
    const RunResult r = testsupport::waitProgram(pid);
    const std::string said = readFileBytes(status);
    const std::string written = readFileBytes(out);
    if (r.exitStatus == 0) {
      ++completed;
      EXPECT_EQ(said, "100.00\nAlignment Completed");
      EXPECT_NE(written, "earlier output\n");
    } else if (r.termSignal == SIGTERM) {
      // Sent before the program had set up its handler: it had written nothing yet.
      EXPECT_EQ(said, "");
      EXPECT_EQ(written, "earlier output\n");
    } else {
      ++failed;
      EXPECT_EQ(r.exitStatus, 1);
      EXPECT_EQ(r.termSignal, 0);
      // A signal before the status file's first line leaves none.
      if (!said.empty()) {
        EXPECT_EQ(said, "0.00\nAlignment failed: terminated by signal " + std::to_string(SIGTERM));
      }
      EXPECT_EQ(written, "earlier output\n");
    }
    const auto left = testsupport::snapshotDir(d);
    for (const auto& f : left)
      EXPECT_TRUE(f.first == "in.zq" || f.first == "map.txt" || f.first == "out.zq" ||
                  f.first == "status.txt")
          << f.first << " left behind";
  }
  unlink(log.c_str());
  std::printf("signals: %d runs completed, %d failed\n", completed, failed);
}

}  // namespace
