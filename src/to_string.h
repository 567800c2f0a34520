#pragma once
// Numbers in the messages of the drivers, as an output string stream writes them.
#include <sstream>
#include <string>

namespace corvane {

// Decimal text as an output string stream writes it.
template <typename T>
std::string to_string(const T& value) {
  std::ostringstream os;
  os << value;
  return os.str();
}

}  // namespace corvane
