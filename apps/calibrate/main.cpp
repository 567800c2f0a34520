// corvane-calibrate: builds a calibration map from a multi-channel image of a landmark grid.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <new>
#include <string>

#include "common.h"
#include "create4c.h"

bool g_verboseFlg = false;
bool g_diagnosticFlg = false;

namespace {

const char* pathInputCalibrationZq = nullptr;
const char* pathOutputCalibrationTXT = nullptr;
const char* pathStatusFile = nullptr;
int calChannelIdx = 0;

// Everything the signal handler needs is settled before the handler is installed: it may run in
// the middle of the C library, so it touches no stdio, no allocator and no lock.
const char kTerminatedStatus[] = "0.00\nCalibration failed or was terminated. Output removed.";
const char* handlerExplicitMap = nullptr;  // the map argument when the run writes to that name
bool handlerRecordStatus = false;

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
  for (int i = 3; i < argc; ++i) {
    const char* word = argv[i];
    // Anything that is not an option would be silently ignored otherwise.
    if (word[0] != '-') std::exit(printUsage(argv[0], "Invalid Argument", 1));
    const char* rest = word + 1;
    if (std::strcmp(rest, "statusFile") == 0) {
      if (i + 1 >= argc) std::exit(printUsage(argv[0], "statusFile Missing Argument", 1));
      pathStatusFile = argv[++i];
    } else if (std::strcmp(rest, "channel") == 0) {
      if (i + 1 >= argc) std::exit(printUsage(argv[0], "channel Missing Argument", 1));
      calChannelIdx = static_cast<int>(std::strtol(argv[++i], nullptr, 10));
    } else if (rest[0] == 'd') {
      g_diagnosticFlg = true;
    } else if (rest[0] == 'v') {
      g_verboseFlg = true;
    } else {
      std::exit(printUsage(argv[0], "Invalid Argument", 1));
    }
  }
}

void writeAll(int fd, const char* text, size_t length) {
  while (length > 0) {
    const ssize_t n = write(fd, text, length);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    text += n;
    length -= static_cast<size_t>(n);
  }
}

// Async-signal-safe: open, write, close, unlink and _exit only. It removes the map only under the
// name this run writes: the argument when long enough, else the default name once it is known.
void signalHandler(int) {
  const char* map = handlerExplicitMap != nullptr ? handlerExplicitMap : create4cMapFile();
  if ((handlerRecordStatus || map != nullptr) && pathStatusFile != nullptr) {
    const int fd = open(pathStatusFile, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd >= 0) {
      writeAll(fd, kTerminatedStatus, sizeof kTerminatedStatus - 1);
      close(fd);
    }
  }
  if (map != nullptr) unlink(map);
  _exit(1);
}

void installSignalHandler() {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = signalHandler;
  sigemptyset(&action.sa_mask);
  // A second signal while the handler runs waits: the handler ends the process anyway.
  for (int sig : {SIGINT, SIGILL, SIGSEGV, SIGTERM}) sigaddset(&action.sa_mask, sig);
  for (int sig : {SIGINT, SIGILL, SIGSEGV, SIGTERM}) sigaction(sig, &action, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  validateArguments(argc, argv);

  // Overwriting the calibration image with the map or the status file would destroy it.
  if (std::strlen(pathOutputCalibrationTXT) >= 3 &&
      sameFile(pathInputCalibrationZq, pathOutputCalibrationTXT)) {
    std::printf("Map file is the input file (\"%s\")\n", pathOutputCalibrationTXT);
    return 1;
  }
  // The status file is rewritten during the run: it must be neither the image nor the map, also
  // under the map's default name.
  if (pathStatusFile != nullptr) {
    const std::string mapName =
        create4cMapName(pathInputCalibrationZq, pathOutputCalibrationTXT, calChannelIdx);
    if (refuseStatusFile(pathStatusFile,
                         {{"input file", pathInputCalibrationZq},
                          {"map file", mapName.empty() ? nullptr : mapName.c_str()}}))
      return 1;
  }

  handlerRecordStatus = pathOutputCalibrationTXT[0] != '\0';
  if (std::strlen(pathOutputCalibrationTXT) >= 3) handlerExplicitMap = pathOutputCalibrationTXT;
  installSignalHandler();

  try {
    std::puts("Calibration Started");
    std::fflush(stdout);
    updateStatus(pathStatusFile, "Calibration Started", 0.0);
    const int result =
        create4c(pathInputCalibrationZq, pathOutputCalibrationTXT, calChannelIdx, pathStatusFile);
    std::puts("Calibration Completed\n");
    std::fflush(stdout);
    updateStatus(pathStatusFile, "Calibration Completed", 100.0);
    return result;
  } catch (const std::bad_alloc&) {
    std::fputs("Corvane: failed memory allocation. \n", stderr);
    return 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Corvane: unexpected exception %s \n", e.what());
    return 1;
  }
}
