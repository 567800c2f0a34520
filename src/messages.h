#pragma once
// The programs' messages and console lines, made and printed one way: numbers as an output string
// stream writes them, printf-style lines, file names shown through numeric::shown_name, and every
// line on standard output flushed as it is printed (so that it keeps its place among the lines of
// the front ends and of the image library). The console switches live here too: off until the
// program's main sets them from its command line.
#include <sstream>
#include <string>

#include "shown_name.h"

namespace corvane {

// -verbose and -diag of the running program.
void setConsoleSwitches(bool verbose, bool diagnostic);
bool verbose();
bool diagnostic();

// Decimal text as an output string stream writes it.
template <typename T>
std::string to_string(const T& value) {
  std::ostringstream os;
  os << value;
  return os.str();
}

// Text formatted as printf would print it.
std::string formatted(const char* format, ...) __attribute__((format(printf, 1, 2)));

using numeric::shown_name;

// The line of an input image that could not be opened, with why (the image library's status text
// and cause, as ZqStream::openFailure gives them), and an empty line after it.
std::string openFailureLine(const char* path, const std::string& why);

// A line on standard output (text and a line feed), flushed.
void printLine(const std::string& text);
// As printLine, under -verbose only.
void verboseLine(const std::string& text);

}  // namespace corvane
