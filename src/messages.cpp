// The programs' messages and console lines.
#include "messages.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace corvane {

namespace {

// Set once by main before any run; read from every thread of the run.
std::atomic<bool> g_verbose{false};
std::atomic<bool> g_diagnostic{false};

}  // namespace

// Relaxed stores suffice: each flag stands alone, and no other data is published with it.
void setConsoleSwitches(bool verboseOn, bool diagnosticOn) {
  g_verbose.store(verboseOn, std::memory_order_relaxed);
  g_diagnostic.store(diagnosticOn, std::memory_order_relaxed);
}

bool verbose() { return g_verbose.load(std::memory_order_relaxed); }

bool diagnostic() { return g_diagnostic.load(std::memory_order_relaxed); }

std::string formatted(const char* format, ...) {
  va_list ap, again;
  va_start(ap, format);
  va_copy(again, ap);
  // The first pass only measures the length; it consumes ap, so the copy again serves the second
  // pass.
  const int n = std::vsnprintf(nullptr, 0, format, ap);
  va_end(ap);
  std::string line(n > 0 ? static_cast<size_t>(n) : 0u, '\0');
  // The size plus one leaves room for the terminator vsnprintf writes; a negative n yields an
  // empty string.
  if (n > 0) std::vsnprintf(&line[0], line.size() + 1, format, again);
  va_end(again);
  return line;
}

std::string openFailureLine(const char* path, const std::string& why) {
  return "Could not open \"" + shown_name(path) + "\" for reading: " + why + "\n";
}

// Flushing after every line keeps its order among the other writers to standard output.
void printLine(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void verboseLine(const std::string& text) {
  if (verbose()) printLine(text);
}

}  // namespace corvane
