// corvane-align runs on real stacks: completion, default output name, thread count independence.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "align_fixture.h"
#include "map_file.h"
#include "program_run.h"
#include "temp_file.h"

using alignsupport::StackSetup;
using testsupport::builtProgram;
using testsupport::readFileBytes;
using testsupport::runProgram;
using testsupport::RunResult;
using testsupport::TempDir;

namespace {

// A two-channel stack of random values and a map whose channel is rotated, scaled and shifted.
void writeFixture(const std::string& dir, int n, int nz) {
  StackSetup setup;
  setup.nx = setup.ny = n;
  setup.nz = nz;
  setup.nw = 2;
  setup.wavelengths = {528.0, 612.0};
  std::mt19937 gen(3);
  std::vector<float> v(static_cast<size_t>(n * n * nz * 2));
  for (float& x : v) x = static_cast<float>(gen() % 4096) * 0.25f;
  ASSERT_TRUE(alignsupport::writeStack(dir + "/in.zq", setup, [&](int z, int w, int, int r, int c) {
    return v[static_cast<size_t>(((z * 2 + w) * n + r) * n + c)];
  }));
  ASSERT_EQ(savemap((dir + "/map.txt").c_str(), alignsupport::gridFieldMap(n, 0.05)), 1);
}

}  // namespace

TEST(AlignRun, CompletesWithDefaultNameAndStatus) {
  TempDir d;
  writeFixture(d.path(), 16, 2);
  const std::string status = d.path() + "/status.txt";
  // The third word begins with '-': an option, so the default output name is used.
  const RunResult r = runProgram({builtProgram("corvane-align"), d.path() + "/in.zq",
                                  d.path() + "/map.txt", "-statusFile", status});
  EXPECT_EQ(r.exitStatus, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  const std::string tail = "Alignment Completed\n\n";
  ASSERT_GE(r.out.size(), tail.size());
  EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
  EXPECT_EQ(r.out.substr(0, 18), "Alignment Started\n");
  EXPECT_EQ(readFileBytes(status), "100.00\nAlignment Completed");
  EXPECT_EQ(alignsupport::readAllSections(d.path() + "/in_528_dewarp.zq").size(), 4u);
}

// A status file that is a FIFO nobody reads never holds the run: its updates are dropped, the run
// completes and the FIFO stays a FIFO.
TEST(AlignRun, StatusFifoNobodyReadsDoesNotHold) {
  TempDir d;
  writeFixture(d.path(), 16, 2);
  const std::string fifo = d.path() + "/status.fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  testsupport::RunLimits limits;
  limits.timeoutSeconds = 30;
  const RunResult r = testsupport::runProgramLimited(
      {builtProgram("corvane-align"), d.path() + "/in.zq", d.path() + "/map.txt",
       d.path() + "/out.zq", "-statusFile", fifo},
      limits);
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitStatus, 0) << r.out << r.err;
  EXPECT_EQ(alignsupport::readAllSections(d.path() + "/out.zq").size(), 4u);
  struct stat st;
  ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// The Z planes are spread over the threads; the output must not depend on how many there are.
TEST(AlignRun, OneAndEightThreadsGiveTheSameFile) {
  TempDir d;
  writeFixture(d.path(), 24, 7);
  std::string bytes[2];
  const char* threads[2] = {"OMP_NUM_THREADS=1", "OMP_NUM_THREADS=8"};
  for (int i = 0; i < 2; ++i) {
    const std::string out = d.path() + "/out" + std::to_string(i) + ".zq";
    const RunResult r =
        runProgram({builtProgram("corvane-align"), d.path() + "/in.zq", d.path() + "/map.txt", out},
                   "", {threads[i]});
    ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
    bytes[i] = readFileBytes(out);
  }
  ASSERT_GT(bytes[0].size(), 24u * 24u * 14u * 4u);
  EXPECT_TRUE(bytes[0] == bytes[1]);
}

// -diag dumps X, Y and V of the last plane into the working directory; -verbose adds the trace.
TEST(AlignRun, DiagnosticDumpsAndVerboseTrace) {
  TempDir d;
  writeFixture(d.path(), 12, 2);
  const RunResult r = runProgram({builtProgram("corvane-align"), d.path() + "/in.zq",
                                  d.path() + "/map.txt", d.path() + "/out.zq", "-diag", "-verbose"},
                                 d.path(), {"OMP_NUM_THREADS=1"});
  ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
  for (const char* name : {"/X.mat", "/Y.mat", "/V.mat"}) {
    const std::string bytes = readFileBytes(d.path() + name);
    EXPECT_EQ(bytes.substr(0, 19), "MATLAB 5.0 MAT-file") << name;
  }
  for (const char* line :
       {"Version 4C\n", "align4c: process 2: apply alignment procedure\n",
        "align4c: reading .zq image file to be dewarped: ",
        "align4c: warped image pixel size: 65\n", "align4c: performing global alignment\n",
        "align4c: saving reference data\n", "align4c: processing wavelength 612 (612)\n",
        "align4c: performing local alignment\n",
        "align4c: performing local alignment interpolation/extrapolation\n",
        "Wave: 2, Z: 1 of 2\nalign4c: resampling warped data\nalign4c: evaluating 0\n"
        "align4c: writing 0\nWave: 2, Z: 2 of 2\n",
        "align4c: elapsed time (s): ", "align4c: process complete: \n"})
    EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n--- in ---\n" << r.out;
}

// A map saved by an editor that puts a UTF-8 byte-order mark before the first line (and ends its
// lines with carriage returns) is the same map: the same output under the same default name.
TEST(AlignRun, MapBehindAByteOrderMarkAlignsAsTheMapItself) {
  TempDir d;
  writeFixture(d.path(), 16, 2);
  const std::string plain = readFileBytes(d.path() + "/map.txt");
  std::string edited = "\xEF\xBB\xBF";
  for (char c : plain) edited += c == '\n' ? std::string("\r\n") : std::string(1, c);
  testsupport::writeFileBytes(d.path() + "/edited.txt", edited);
  const std::string program = builtProgram("corvane-align");
  const RunResult r1 =
      runProgram({program, d.path() + "/in.zq", d.path() + "/map.txt", d.path() + "/plain.zq"});
  ASSERT_EQ(r1.exitStatus, 0) << r1.out << r1.err;
  const RunResult r2 = runProgram({program, d.path() + "/in.zq", d.path() + "/edited.txt"});
  ASSERT_EQ(r2.exitStatus, 0) << r2.out << r2.err;
  EXPECT_EQ(r2.out.find("Invalid line"), std::string::npos) << r2.out;
  EXPECT_EQ(readFileBytes(d.path() + "/in_528_dewarp.zq"), readFileBytes(d.path() + "/plain.zq"));
}
