// Both programs on the names and inputs at the edges of what the system allows: an image whose
// section records do not fit its extended header, or whose extended header is cut short, is
// refused on opening with the reason; output names up to the name and path limits are written;
// names holding control characters are shown escaped on the console and in the status file; a
// status file that cannot be written is reported once on standard error.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "align_fixture.h"
#include "calib_image.h"
#include "failure_run.h"
#include "map_file.h"
#include "program_inputs.h"
#include "program_run.h"
#include "shown_name.h"
#include "temp_file.h"
#include "zq_stack_writer.h"

using testsupport::readFileBytes;
using testsupport::RunResult;
using testsupport::TempDir;

namespace {

const std::string kAlign = testsupport::builtProgram("corvane-align");
const std::string kCalibrate = testsupport::builtProgram("corvane-calibrate");

// The header's columns, sections, extended header size and counts of ints and floats per section
// record.
constexpr long kOffsetNumX = 0, kOffsetNumSecs = 8;
constexpr long kOffsetExtHdrSize = 92, kOffsetNumInts = 128, kOffsetNumFloats = 130;

struct Program {
  const char* name;
  const std::string* path;
  const char* input;  // its image in the inputs' directory
  // The arguments after the program's path, for an input, an output (may be empty: the default
  // name) and a status file.
  std::vector<std::string> (*args)(const std::string& dir, const std::string& input,
                                   const std::string& output, const std::string& status);
  const char* outputSuffix;  // of an output name
  const char* completed;     // the status file after a complete run
  const char* failed;        // the start of its failure line
};

const Program kPrograms[] = {
    {"align", &kAlign, "in.zq",
     [](const std::string& d, const std::string& in, const std::string& out,
        const std::string& status) {
       std::vector<std::string> a{in, d + "/map.txt"};
       if (!out.empty()) a.push_back(out);
       a.insert(a.end(), {"-statusFile", status});
       return a;
     },
     ".zq", "100.00\nAlignment Completed", "0.00\nAlignment failed: "},
    {"calibrate", &kCalibrate, "cal.zq",
     [](const std::string&, const std::string& in, const std::string& out,
        const std::string& status) {
       return std::vector<std::string>{in, out, "-statusFile", status};
     },
     ".txt", "100.00\nCalibration Completed", "0.00\nCalibration failed: "},
};

RunResult run(const Program& p, const std::string& dir, const std::string& input,
              const std::string& output, const std::string& status) {
  std::vector<std::string> argv{*p.path};
  for (const std::string& a : p.args(dir, input, output, status)) argv.push_back(a);
  return testsupport::runProgram(argv);
}

bool completedStatus(int code) { return code == 0 || code == 100 || code == 101; }

// The output a complete run leaves: the aligned stack's six sections, or a map.
void expectOutput(const Program& p, const std::string& path) {
  if (std::string(p.name) == "align") {
    EXPECT_EQ(alignsupport::readAllSections(path).size(), 6u) << path;
  } else {
    EXPECT_EQ(readFileBytes(path).rfind("ref_channel=525\n", 0), 0u) << path;
  }
}

int occurrences(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// An input the library refuses on opening: the run fails before any output, and the status file
// and the console line name the file and the library's reason whole, the sizes at fault among it
// (the library's own line on standard error keeps the file's name on its line).
TEST(NamesAndRecords, UnreadableInputIsRefusedWithItsCause) {
  // What the header says of the file as written, which the reasons name.
  struct Written {
    int32_t sections, side, extHdrSize;
    long long bytes;
  };
  struct Case {
    const char* name;
    std::function<void(const std::string& image)> spoil;
    const char* status;  // the library's status text
    // Its cause, from the file as written.
    std::function<std::string(const Written&)> cause;
    bool ownLine;  // the library reports the cause on a line of its own, with the file's name
  };
  const Case cases[] = {
      {"records of 100 ints and 100 floats per section",
       [](const std::string& image) {
         // Two 16-bit counts in one 32-bit word (little-endian host).
         testsupport::patchInt32(image, kOffsetNumInts, 100 | (100 << 16));
       },
       "Extended header size too small",
       [](const Written& w) {
         return "the section records of 100 ints and 100 floats for " + std::to_string(w.sections) +
                " sections need " + std::to_string(4LL * 200 * w.sections) +
                " bytes, but the extended header holds " + std::to_string(w.extHdrSize) + " bytes";
       },
       true},
      {"records of the largest float count",
       [](const std::string& image) {
         testsupport::patchInt32(image, kOffsetNumInts, 32767 << 16);
       },
       "Extended header size too small",
       [](const Written& w) {
         return "the section records of 0 ints and 32767 floats for " + std::to_string(w.sections) +
                " sections need " + std::to_string(4LL * 32767 * w.sections) +
                " bytes, but the extended header holds " + std::to_string(w.extHdrSize) + " bytes";
       },
       true},
      {"extended header cut short",
       [](const std::string& image) { testsupport::truncateFile(image, 1024 + 100); },
       "Unable to read extended header",
       [](const Written& w) {
         return "the file holds 100 of the extended header's " + std::to_string(w.extHdrSize) +
                " bytes";
       },
       false},
      {"last plane cut short",
       [](const std::string& image) {
         testsupport::truncateFile(image, static_cast<long>(readFileBytes(image).size()) - 8);
       },
       "Incorrect byte count during read",
       [](const Written& w) {
         return "the header claims " + std::to_string(w.sections) + " sections of " +
                std::to_string(w.side) + " x " + std::to_string(w.side) +
                " pixels of 4 bytes, but the file holds " +
                std::to_string(w.bytes - 8 - 1024 - w.extHdrSize) + " bytes of pixel data";
       },
       true},
      {"header cut short", [](const std::string& image) { testsupport::truncateFile(image, 6); },
       "Unable to read image header",
       [](const Written&) { return std::string("the file holds 6 of the header's 1024 bytes"); },
       false},
      // What a copy that never arrived leaves: the space of the file, all zeros.
      {"a file of zeros",
       [](const std::string& image) {
         testsupport::writeFileBytes(image, std::string(4096, '\0'));
       },
       "Incorrect byte count during read",
       [](const Written&) {
         return std::string(
             "unrecognized file ID 0, not an image file of this format; the header claims 0 "
             "sections, fewer than one plane of 1 wavelengths, 1 time points and 1 positions");
       },
       false},
  };
  static_assert(kOffsetNumFloats == kOffsetNumInts + 2, "the counts share one word");
  for (const Program& p : kPrograms) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(p.name) + ": " + c.name);
      TempDir dir;
      appsupport::writeInputs(dir.path());
      const std::string image = dir.path() + "/" + p.input;
      const std::string header = readFileBytes(image);
      ASSERT_GT(header.size(), 1024u);
      Written w{};
      std::memcpy(&w.side, header.data() + kOffsetNumX, sizeof w.side);
      std::memcpy(&w.sections, header.data() + kOffsetNumSecs, sizeof w.sections);
      std::memcpy(&w.extHdrSize, header.data() + kOffsetExtHdrSize, sizeof w.extHdrSize);
      w.bytes = static_cast<long long>(header.size());
      c.spoil(image);
      const auto before = testsupport::snapshotDir(dir.path());
      const RunResult r = run(p, dir.path(), image, dir.path() + "/out" + p.outputSuffix,
                              dir.path() + "/status.txt");
      testsupport::expectFailedRun(r, "Completed", dir.path(), before, "status.txt");
      const std::string cause = c.cause(w);
      const std::string line =
          "Could not open \"" + image + "\" for reading: " + c.status + ": " + cause;
      EXPECT_EQ(readFileBytes(dir.path() + "/status.txt"), std::string(p.failed) + line);
      EXPECT_EQ(occurrences(r.out, line + "\n\n"), 1) << r.out;
      if (c.ownLine) {
        EXPECT_NE(r.err.find("IMOpen 1: " + cause + ": " + image + "\n"), std::string::npos)
            << r.err;
      }
    }
  }
}

// An image whose pixels are not as tall as they are wide is refused before any output, naming
// both sizes: a map is made and applied at one size, and rows would be calibrated or corrected at
// the wrong scale. Sizes a few units in the last place of the header's 32-bit floats apart are one
// size (the header keeps them through a cell size and a sampling per axis).
TEST(NamesAndRecords, UnequalPixelSizesAreRefused) {
  const float x = 0.065f;  // the inputs' own pixel size, the map's 65 nm
  struct Case {
    const char* name;
    float y;
    const char* shown;  // "x ..., y ..." in the refusal; null: the run completes
  };
  const Case cases[] = {
      {"rows sampled twice as finely", 0.0325f, "x 0.065, y 0.0325"},
      {"y 12 units in the last place above x", 0.0650001f, "x 0.065, y 0.0650001"},
      {"y of 0", 0.0f, "x 0.065, y 0"},
      {"y one unit in the last place above x", std::nextafter(x, 1.0f), nullptr},
      {"y two units in the last place below x", std::nextafter(std::nextafter(x, 0.0f), 0.0f),
       nullptr},
  };
  for (const Program& p : kPrograms) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(p.name) + ": " + c.name);
      TempDir dir;
      appsupport::writeInputs(dir.path());
      const std::string image = dir.path() + "/" + p.input;
      ASSERT_EQ(testsupport::setPixelSizes(image, x, c.y), 0);
      const std::string output = dir.path() + "/out" + p.outputSuffix;
      const std::string status = dir.path() + "/status.txt";
      const auto before = testsupport::snapshotDir(dir.path());
      const RunResult r = run(p, dir.path(), image, output, status);
      if (c.shown == nullptr) {
        EXPECT_TRUE(completedStatus(r.exitStatus)) << r.out << r.err;
        expectOutput(p, output);
        continue;
      }
      testsupport::expectFailedRun(r, "Completed", dir.path(), before, "status.txt");
      const std::string line =
          std::string(p.name) == "align"
              ? "align4c: image pixel sizes differ (" + std::string(c.shown) +
                    "): the map corrects pixels of one size along x and y: " + image
              : "Calibration File has unequal pixel sizes (" + std::string(c.shown) + ")";
      EXPECT_EQ(readFileBytes(status), std::string(p.failed) + line);
      EXPECT_NE(r.out.find(line + "\n"), std::string::npos) << r.out;
    }
  }
}

// Output names up to the longest name (255 bytes) and path (4095 bytes) the system takes are
// written, although their temporary "<name>.XXXXXX" would be longer than either.
TEST(NamesAndRecords, OutputNamesUpToTheLimitsAreWritten) {
  struct Case {
    const char* name;
    size_t nameBytes;  // of the output's own name; 0: the path fills 4095 bytes
    size_t pathBytes;
  };
  const Case cases[] = {
      {"name of 250 bytes", 250, 0},
      {"name of 255 bytes", 255, 0},
      {"path of 4089 bytes", 0, 4089},
      {"path of 4095 bytes", 0, 4095},
  };
  for (const Program& p : kPrograms) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(p.name) + ": " + c.name);
      TempDir dir;
      appsupport::writeInputs(dir.path());
      std::string outDir = dir.path() + "/out";
      ASSERT_EQ(mkdir(outDir.c_str(), 0755), 0);
      size_t nameBytes = c.nameBytes;
      if (c.pathBytes != 0) {
        outDir = testsupport::directoriesForPath(outDir, c.pathBytes, 200);
        nameBytes = c.pathBytes - outDir.size() - 1;
      }
      const std::string suffix = p.outputSuffix;
      const std::string output =
          outDir + "/" + std::string(nameBytes - suffix.size(), 'o') + suffix;
      if (c.pathBytes != 0) {
        ASSERT_EQ(output.size(), c.pathBytes);
      }
      const RunResult r =
          run(p, dir.path(), dir.path() + "/" + p.input, output, dir.path() + "/status.txt");
      ASSERT_TRUE(completedStatus(r.exitStatus)) << r.out << r.err;
      EXPECT_EQ(readFileBytes(dir.path() + "/status.txt"), p.completed);
      expectOutput(p, output);
      // The output alone: no temporary left beside it.
      EXPECT_EQ(testsupport::dirEntries(outDir).size(), 1u);
    }
  }
}

// The aligned stack's default name from an input name of 240 bytes is one of 251 bytes.
TEST(NamesAndRecords, DefaultOutputNameOfALongInputNameIsWritten) {
  TempDir dir;
  appsupport::writeInputs(dir.path());
  const std::string input = dir.path() + "/" + std::string(237, 'i') + ".zq";
  ASSERT_EQ(rename((dir.path() + "/in.zq").c_str(), input.c_str()), 0);
  const RunResult r = run(kPrograms[0], dir.path(), input, "", dir.path() + "/status.txt");
  ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
  const std::string output = dir.path() + "/" + std::string(237, 'i') + "_528_dewarp.zq";
  ASSERT_EQ(output.size() - dir.path().size() - 1, 251u);
  expectOutput(kPrograms[0], output);
}

// A name holding a line feed or a terminal escape is shown escaped: the status file of the failed
// run keeps its two lines, and neither it nor the console holds the raw character.
TEST(NamesAndRecords, ControlCharactersInNamesAreShownEscaped) {
  struct Case {
    const char* name;
    const char* fileName;  // of the missing input
    const char* raw;       // the character that must not appear
    const char* shown;     // how the name is shown
  };
  const Case cases[] = {
      {"line feeds", "bad\n100.00\nAlignment Completed\n.zq", "\n100.00",
       "bad\\n100.00\\nAlignment Completed\\n.zq"},
      {"escape sequences", "bad\x1b[2J\x1b]0;title\x07.zq", "\x1b",
       "bad\\x1b[2J\\x1b]0;title\\x07.zq"},
  };
  for (const Program& p : kPrograms) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(p.name) + ": " + c.name);
      TempDir dir;
      appsupport::writeInputs(dir.path());
      const std::string input = dir.path() + "/" + c.fileName;
      const RunResult r = run(p, dir.path(), input, dir.path() + "/out" + p.outputSuffix,
                              dir.path() + "/status.txt");
      EXPECT_EQ(r.exitStatus, 1) << r.out << r.err;
      const std::string status = readFileBytes(dir.path() + "/status.txt");
      EXPECT_EQ(occurrences(status, "\n"), 1) << status;
      EXPECT_EQ(status.rfind(p.failed, 0), 0u) << status;
      EXPECT_NE(status.find(std::string("\"") + dir.path() + "/" + c.shown + "\""),
                std::string::npos)
          << status;
      EXPECT_EQ(status.find(c.raw), std::string::npos) << status;
      EXPECT_EQ(r.out.find(c.raw), std::string::npos) << r.out;
      EXPECT_EQ(r.err.find(c.raw), std::string::npos) << r.err;
      EXPECT_NE(r.out.find(c.shown), std::string::npos) << r.out;
    }
  }
}

// A status file that cannot be written is said on standard error once, with the reason; the run
// goes on and writes its output.
TEST(NamesAndRecords, UnwritableStatusFileIsReportedOnce) {
  struct Case {
    const char* name;
    std::string status;  // "@" stands for the run's directory
    const char* reason;
  };
  const Case cases[] = {
      {"full file system", "/dev/full", "No space left on device"},
      {"missing directory", "@/missing/status.txt", "No such file or directory"},
  };
  for (const Program& p : kPrograms) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(p.name) + ": " + c.name);
      if (c.status[0] == '/' && access(c.status.c_str(), W_OK) != 0) {
        ADD_FAILURE() << c.status << " missing";
        continue;
      }
      TempDir dir;
      appsupport::writeInputs(dir.path());
      const std::string status = c.status[0] == '@' ? dir.path() + c.status.substr(1) : c.status;
      const std::string output = dir.path() + "/out" + p.outputSuffix;
      const RunResult r = run(p, dir.path(), dir.path() + "/" + p.input, output, status);
      EXPECT_TRUE(completedStatus(r.exitStatus)) << r.out << r.err;
      expectOutput(p, output);
      EXPECT_EQ(occurrences(r.err, "Status file"), 1) << r.err;
      EXPECT_NE(
          r.err.find("Status file \"" + status + "\" could not be written: " + c.reason + "\n"),
          std::string::npos)
          << r.err;
    }
  }
}

}  // namespace
