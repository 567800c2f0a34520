#pragma once
// Number options both programs read as whole decimal numbers (corvane-align's -startRow and
// -startCol, corvane-calibrate's -channel): the texts each must refuse before any output, and the
// line that refuses them, on the console and in the status file.
#include <string>

namespace appsupport {

struct BadNumber {
  const char* text;
  const char* shown;  // as the refusal shows it
  bool outOfRange;    // a whole number beyond 32 bits, rather than no number
};

// Each of these strtol would read as some other number without a word: a prefix of digits, 0 for
// none, a value wrapped into 32 bits.
inline constexpr BadNumber kBadNumbers[] = {
    {"1e2", "1e2", false},
    {"1e0", "1e0", false},
    {"1OO", "1OO", false},
    {"0x64", "0x64", false},
    {"row100", "row100", false},
    {"abc", "abc", false},
    {"2x", "2x", false},
    {"l", "l", false},  // a mistyped 1
    {"100.5", "100.5", false},
    {"", "", false},
    {" 5", " 5", false},
    // A text holding a line feed would forge a line of the status file: shown escaped.
    {"1\nCompleted", "1\\nCompleted", false},
    {"2147483648", "2147483648", true},
    {"-2147483649", "-2147483649", true},
    {"99999999999999999999", "99999999999999999999", true},
};

// The line that refuses `b` as the value of option `name` (without its '-').
inline std::string badNumberLine(const std::string& name, const BadNumber& b) {
  return b.outOfRange ? name + " value is out of range: " + b.shown +
                            " (a whole number from -2147483648 to 2147483647)"
                      : name + " value is not a whole decimal number: " + b.shown;
}

}  // namespace appsupport
