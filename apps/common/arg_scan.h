#pragma once
// The words of a command line after a program's positional arguments: options that take the next
// word as their value, matched exactly after the '-', and the console switches, judged by their
// first letter after the '-' alone.
#include <functional>
#include <string>
#include <vector>

namespace corvane {

// An option with a value: "-<name>" followed by any word, which is handed to `take`.
struct ValueOption {
  const char* name;
  std::function<void(const char*)> take;
};

struct OptionRules {
  std::vector<ValueOption> values;
  // Whether the error for a word that is no option names it (without its '-').
  bool nameRejectedWord = false;
};

// Scans argv[first] to argv[argc - 1] in order. A value option takes the next word whatever it
// begins with; any other word beginning with '-' sets `diagnostic` when its first letter after the
// '-' is d and `verbose` when it is v. An option given twice keeps its last value. Returns the
// usage error of the first word that fits none of these ("<name> Missing Argument" for a value
// option as the last word, else "Invalid Argument" and, under nameRejectedWord, a blank and the
// word), or an empty string.
std::string scanOptions(int argc, char** argv, int first, const OptionRules& rules,
                        bool& diagnostic, bool& verbose);

// A decimal number as strtol reads it in base 10 (leading white space and a sign accepted, reading
// stops at the first non-digit, no digits give 0), cut to 32 bits.
int readDecimalInt(const char* text);

// A whole decimal number and nothing else: an optional sign and digits, within the 32-bit range.
// False for any other text (empty, white space, a fraction, an exponent, a hexadecimal prefix,
// letters, a value beyond the range), value then untouched.
bool readWholeDecimal(const char* text, int& value);

}  // namespace corvane
