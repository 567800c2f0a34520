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

// How a text reads as a whole decimal number.
enum class WholeDecimal {
  Taken,       // an optional sign and digits, within the 32-bit range
  NotANumber,  // anything else: empty, white space, a fraction, an exponent, a hexadecimal
               // prefix, letters
  OutOfRange,  // a sign and digits beyond the 32-bit range
};

// A whole decimal number and nothing else, into value when it is Taken (untouched otherwise).
WholeDecimal readWholeDecimal(const char* text, int& value);

// The value of option `name` read by readWholeDecimal into value; otherwise the line that refuses
// it, naming the text as every message shows a name: "<name> value is not a whole decimal number:
// <text>" or "<name> value is out of range: <text> (...)". Empty when taken.
std::string takeWholeDecimal(const char* name, const char* text, int& value);

}  // namespace corvane
