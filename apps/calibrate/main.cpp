// corvane-calibrate: builds a calibration map from a multi-channel image of a landmark grid.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <new>
#include <string>

#include "arg_scan.h"
#include "common.h"
#include "create4c.h"
#include "messages.h"
#include "path_identity.h"
#include "run_files.h"
#include "run_threads.h"
#include "run_signals.h"
#include "shown_name.h"
#include "status_file.h"

namespace {

const char* pathInputCalibrationZq = nullptr;
const char* pathOutputCalibrationTXT = nullptr;
const char* pathStatusFile = nullptr;
int calChannelIdx = 0;
// The first -channel value given as anything but a whole decimal number, refused once the status
// file is known: read as strtol would ("abc" as 0, "2x" as 2, a mistyped "l" as 0) it would
// register the map to a channel the user did not ask for.
std::string malformedChannel;

int printUsage(const char* program, const char* message, int code) {
  if (message != nullptr) std::cout << "Error: " << message << std::endl;
  std::cout << "Usage: " << program << " inputCalibrationFile outputCalibrationFile" << std::endl;
  std::cout << "\t[ -statusFile pathStatusFile ]" << std::endl;
  std::cout << "\t[ -channel cal_channel_index ]" << std::endl;
  std::cout << "\t[ -diag ]" << std::endl;
  std::cout << "\t[ -verbose ]" << std::endl;
  return code;
}

void validateArguments(int argc, char** argv) {
  if (argc < 3 || argc > 9) std::exit(printUsage(argv[0], "Invalid number of arguments", 1));
  pathInputCalibrationZq = argv[1];
  pathOutputCalibrationTXT = argv[2];
  auto channel = [](const char* v) {
    int value = 0;
    const std::string refused = corvane::takeWholeDecimal("channel", v, value);
    if (refused.empty())
      calChannelIdx = value;
    else if (malformedChannel.empty())
      malformedChannel = refused;
  };
  const corvane::OptionRules rules{
      {{"statusFile", [](const char* v) { pathStatusFile = v; }}, {"channel", channel}}, false};
  bool diagnostic = false, verbose = false;
  const std::string error = corvane::scanOptions(argc, argv, 3, rules, diagnostic, verbose);
  if (!error.empty()) std::exit(printUsage(argv[0], error.c_str(), 1));
  corvane::setConsoleSwitches(verbose, diagnostic);
}

// Async-signal-safe: the interrupted code may hold the stdio or allocator locks. A map being
// written goes (under its temporary name); an earlier map of that name stays as it was. Once the
// map is in place the calibration is complete, and the signal passes.
void signalHandler(int sig) { endRunOnSignal(sig); }

}  // namespace

int main(int argc, char** argv) {
  validateArguments(argc, argv);

  // Before anything is read or written: the image must be a file with an end (the map's default
  // name is read from it), the status file none of the run's own files (also under the map's
  // default name), and the map neither the image nor a file that a rename may not replace.
  const std::string special = refuseSpecialFiles({{"input file", pathInputCalibrationZq}}, {});
  // The default map name carries the reference channel's wavelength: without a channel (one
  // refused below) the image is not read for it.
  const std::string mapName =
      special.empty() && malformedChannel.empty()
          ? create4cMapName(pathInputCalibrationZq, pathOutputCalibrationTXT, calChannelIdx)
          : std::string(std::strlen(pathOutputCalibrationTXT) >= 3 ? pathOutputCalibrationTXT : "");
  const std::string statusRefusal =
      refuseStatusPath(pathStatusFile, {{"input file", pathInputCalibrationZq},
                                        {"map file", mapName.empty() ? nullptr : mapName.c_str()}});
  if (!statusRefusal.empty()) {
    corvane::printLine(statusRefusal);
    return 1;
  }
  setFailureStatus(pathStatusFile, "Calibration failed: ");
  if (!malformedChannel.empty()) return failRun(malformedChannel, true);
  if (!special.empty()) return failRun(special, true);
  if (std::strlen(pathOutputCalibrationTXT) >= 3 &&
      sameFile(pathInputCalibrationZq, pathOutputCalibrationTXT))
    return failRun(
        "Map file is the input file (\"" + numeric::shown_name(pathOutputCalibrationTXT) + "\")",
        true);
  const std::string specialMap =
      refuseSpecialFiles({}, {{"map file", mapName.empty() ? nullptr : mapName.c_str()}});
  if (!specialMap.empty()) return failRun(specialMap, true);

  installTerminationHandler(signalHandler);
  if (!runThreadsCanStart()) return failRun("could not start threads", true);

  try {
    std::puts("Calibration Started");
    std::fflush(stdout);
    updateStatus(pathStatusFile, "Calibration Started", 0.0);
    const RunOutcome outcome =
        create4c(pathInputCalibrationZq, pathOutputCalibrationTXT, calChannelIdx, pathStatusFile);
    if (outcome.failed()) return failRun(outcome.reason, true);
    std::puts("Calibration Completed\n");
    std::fflush(stdout);
    reportRunCompleted("Calibration Completed");
    return outcome.status;
  } catch (const std::bad_alloc&) {
    std::fputs("Corvane: failed memory allocation. \n", stderr);
    return failRun("out of memory", false);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Corvane: unexpected exception %s \n", e.what());
    return failRun(std::string("unexpected exception ") + e.what(), false);
  }
}
