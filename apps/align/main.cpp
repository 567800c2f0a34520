// corvane-align: applies a calibration map to a multi-channel image file.
#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <new>
#include <string>

#include "align4c.h"
#include "common.h"
#include "run_files.h"

bool g_verboseFlg = false;
bool g_diagnosticFlg = false;

namespace {

const char* pathInputZq = nullptr;
const char* pathAlignCalTXT = nullptr;
const char* pathOutputZq = nullptr;
const char* pathStatusFile = nullptr;
long startRow = 0;
long startCol = 0;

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

// strtol in base 10, cut to 32 bits as the driver receives it.
long readOffset(const char* text) {
  return static_cast<long>(static_cast<int>(std::strtol(text, nullptr, 10)));
}

void validateArguments(int argc, char** argv) {
  if (argc < 3 || argc > 13) usageExit(argv[0], "Invalid number of arguments");
  pathInputZq = argv[1];
  pathAlignCalTXT = argv[2];
  int i = 3;
  if (argc >= 4 && argv[3][0] != '-') {
    pathOutputZq = argv[3];
    i = 4;
  }
  for (; i < argc; ++i) {
    const char* word = argv[i];
    if (word[0] != '-') {
      // A stray word is most likely a misplaced file name: refuse it rather than guess.
      usageExit(argv[0], std::string("Invalid Argument ") + word);
    }
    const char* rest = word + 1;
    const bool last = i + 1 >= argc;
    if (std::strcmp(rest, "statusFile") == 0) {
      if (last) usageExit(argv[0], "statusFile Missing Argument");
      pathStatusFile = argv[++i];
    } else if (std::strcmp(rest, "startRow") == 0) {
      if (last) usageExit(argv[0], "startRow Missing Argument");
      startRow = readOffset(argv[++i]);
    } else if (std::strcmp(rest, "startCol") == 0) {
      if (last) usageExit(argv[0], "startCol Missing Argument");
      startCol = readOffset(argv[++i]);
    } else if (rest[0] == 'd') {
      g_diagnosticFlg = true;
    } else if (rest[0] == 'v') {
      g_verboseFlg = true;
    } else {
      usageExit(argv[0], std::string("Invalid Argument ") + rest);
    }
  }
}

// Only async-signal-safe calls: the interrupted code may hold the stdio or allocator locks. The
// unfinished output (under its temporary name) goes with the run; the file of the output name, if
// one was there before, is untouched.
void signalHandler(int sig) {
  removePendingOutput();
  reportSignalFailure(sig);
  _exit(1);
}

// The run allocates and frees arrays of the same sizes channel after channel, on every thread. By
// default the allocator gives large arrays their own mappings and hands freed memory back to the
// system soon: each return makes every thread's processor drop its address translations, and each
// page taken anew costs a fault under a lock all threads share. Memory the run has freed is kept
// for its next arrays instead; its peak stays that of its largest channel.
void keepFreedMemory() {
  mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
  mallopt(M_TRIM_THRESHOLD, 1024 * 1024 * 1024);
}

// The run ends with status 1 for `reason`, printed already or now, and recorded in the status
// file.
int failRun(const std::string& reason, bool print) {
  if (print) std::cout << reason << std::endl;
  reportRunFailure(reason);
  return 1;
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
  if (!special.empty()) return failRun(special, true);
  const std::string specialOutput = refuseSpecialFiles({}, {{"output file", output.c_str()}});
  if (!specialOutput.empty()) return failRun(specialOutput, true);
  installTerminationHandler(signalHandler);
  // Any other way out through exit (a fatal error of a library) takes the unfinished output along.
  std::atexit(removePendingOutput);
  try {
    std::cout << "Alignment Started" << std::endl;
    updateStatus(pathStatusFile, "Alignment Started", 0.0);
    const int finished =
        align4c(pathInputZq, pathOutputZq, pathAlignCalTXT, static_cast<unsigned int>(startRow),
                static_cast<unsigned int>(startCol), pathStatusFile);
    // A refused or failed run has printed its reason; it must not be reported as completed.
    if (finished != 1) return failRun(lastRunLine(), false);
    std::cout << "Alignment Completed\n" << std::endl;
    updateStatus(pathStatusFile, "Alignment Completed", 100.0);
    return 0;
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "Corvane Align: failed memory allocation. \n");
    return failRun("out of memory", false);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Corvane Align: unexpected exception %s \n", e.what());
    return failRun(std::string("unexpected exception ") + e.what(), false);
  }
}
