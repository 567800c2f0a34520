// corvane-align: applies a calibration map to a multi-channel image file.
#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <new>
#include <string>

#include "align4c.h"
#include "arg_scan.h"
#include "common.h"
#include "messages.h"
#include "run_files.h"
#include "run_threads.h"
#include "run_signals.h"
#include "shown_name.h"
#include "status_file.h"

namespace {

const char* pathInputZq = nullptr;
const char* pathAlignCalTXT = nullptr;
const char* pathOutputZq = nullptr;
const char* pathStatusFile = nullptr;
long startRow = 0;
long startCol = 0;
// The first offset given as anything but a whole decimal number within 32 bits, refused once the
// status file is known: read as strtol would ("1e2" as 1, "0x64" as 0, 2147483648 wrapped) it
// would align another part of the field.
std::string malformedOffset;

int printUsage(const char* program, const char* message, int code) {
  if (message != nullptr) std::cout << "Error: " << message << std::endl;
  std::cout << "Usage: " << program << " inputZqFile inputCalibrationFile [outZqFile]\n"
            << "\t[ -statusFile pathStatusFile ]\n"
            << "\t[ -startRow row ]\n"
            << "\t[ -startCol col ]\n"
            << "\t[ -diag ]\n"
            << "\t[ -verbose ]\n";
  return code;
}

[[noreturn]] void usageExit(const char* program, const std::string& message) {
  std::exit(printUsage(program, message.c_str(), 1));
}

void validateArguments(int argc, char** argv) {
  if (argc < 3 || argc > 13) usageExit(argv[0], "Invalid number of arguments");
  pathInputZq = argv[1];
  pathAlignCalTXT = argv[2];
  int first = 3;
  if (argc >= 4 && argv[3][0] != '-') {
    pathOutputZq = argv[3];
    first = 4;
  }
  auto offset = [](const char* name, long& into) {
    return [name, &into](const char* v) {
      int value = 0;
      const std::string refused = corvane::takeWholeDecimal(name, v, value);
      if (refused.empty())
        into = value;
      else if (malformedOffset.empty())
        malformedOffset = refused;
    };
  };
  const corvane::OptionRules rules{{{"statusFile", [](const char* v) { pathStatusFile = v; }},
                                    {"startRow", offset("startRow", startRow)},
                                    {"startCol", offset("startCol", startCol)}},
                                   true};
  bool diagnostic = false, verbose = false;
  const std::string error = corvane::scanOptions(argc, argv, first, rules, diagnostic, verbose);
  if (!error.empty()) usageExit(argv[0], error);
  corvane::setConsoleSwitches(verbose, diagnostic);
}

// Only async-signal-safe calls: the interrupted code may hold the stdio or allocator locks. The
// unfinished output (under its temporary name) goes with the run; the file of the output name, if
// one was there before, is untouched. Once the output is in place the run is complete, and the
// signal passes.
void signalHandler(int sig) { endRunOnSignal(sig); }

// The run allocates and frees arrays of the same sizes channel after channel, on every thread. By
// default the allocator gives large arrays their own mappings and hands freed memory back to the
// system soon: each return makes every thread's processor drop its address translations, and each
// page taken anew costs a fault under a lock all threads share. Memory the run has freed is kept
// for its next arrays instead; its peak stays that of its largest channel.
void keepFreedMemory() {
  mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
  mallopt(M_TRIM_THRESHOLD, 1024 * 1024 * 1024);
}

}  // namespace

int main(int argc, char** argv) {
  keepFreedMemory();
  validateArguments(argc, argv);
  // Before anything is read or written: the inputs must be files with an end (the default
  // output name comes from the map), the status file none of the run's own files, and the output
  // a file a rename may replace.
  const std::string special =
      refuseSpecialFiles({{"input file", pathInputZq}, {"map file", pathAlignCalTXT}}, {});
  const std::string output =
      special.empty() ? alignOutputPath(pathInputZq, pathOutputZq, pathAlignCalTXT)
                      : std::string(pathOutputZq != nullptr ? pathOutputZq : "");
  const std::string statusRefusal = refuseStatusPath(
      pathStatusFile, {{"input file", pathInputZq},
                       {"map file", pathAlignCalTXT},
                       {"output file", output.empty() ? nullptr : output.c_str()}});
  if (!statusRefusal.empty()) {
    std::cout << statusRefusal << std::endl;
    return 1;
  }
  setFailureStatus(pathStatusFile, "Alignment failed: ");
  if (!malformedOffset.empty()) return failRun(malformedOffset, true);
  if (!special.empty()) return failRun(special, true);
  const std::string specialOutput = refuseSpecialFiles({}, {{"output file", output.c_str()}});
  if (!specialOutput.empty()) return failRun(specialOutput, true);
  installTerminationHandler(signalHandler);
  if (!runThreadsCanStart()) return failRun("could not start threads", true);
  try {
    std::cout << "Alignment Started" << std::endl;
    updateStatus(pathStatusFile, "Alignment Started", 0.0);
    const RunOutcome outcome =
        align4c(pathInputZq, pathOutputZq, pathAlignCalTXT, static_cast<unsigned int>(startRow),
                static_cast<unsigned int>(startCol), pathStatusFile);
    if (outcome.failed()) return failRun(outcome.reason, true);
    std::cout << "Alignment Completed\n" << std::endl;
    reportRunCompleted("Alignment Completed");
    return 0;
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "Corvane Align: failed memory allocation. \n");
    return failRun("out of memory", false);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Corvane Align: unexpected exception %s \n", e.what());
    return failRun(std::string("unexpected exception ") + e.what(), false);
  }
}
