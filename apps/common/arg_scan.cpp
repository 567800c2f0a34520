#include "arg_scan.h"

#include <climits>
#include <cstring>

#include "shown_name.h"

namespace corvane {

std::string scanOptions(int argc, char** argv, int first, const OptionRules& rules,
                        bool& diagnostic, bool& verbose) {
  for (int i = first; i < argc; ++i) {
    const char* word = argv[i];
    // A word that is no option is most likely a misplaced file name: refused rather than guessed
    // at, or silently ignored.
    const char* rest = word[0] == '-' ? word + 1 : nullptr;
    const ValueOption* value = nullptr;
    if (rest != nullptr) {
      for (const ValueOption& v : rules.values) {
        if (std::strcmp(rest, v.name) == 0) {
          value = &v;
          break;
        }
      }
    }
    if (value != nullptr) {
      if (i + 1 >= argc) return std::string(value->name) + " Missing Argument";
      value->take(argv[++i]);
    } else if (rest != nullptr && rest[0] == 'd') {
      diagnostic = true;
    } else if (rest != nullptr && rest[0] == 'v') {
      verbose = true;
    } else {
      return rules.nameRejectedWord
                 ? "Invalid Argument " + numeric::shown_name(rest ? rest : word)
                 : std::string("Invalid Argument");
    }
  }
  return std::string();
}

WholeDecimal readWholeDecimal(const char* text, int& value) {
  const char* p = text;
  const bool negative = *p == '-';
  if (*p == '-' || *p == '+') ++p;
  if (*p == '\0') return WholeDecimal::NotANumber;
  // Summed in 64 bits and held once beyond the range, so no length of digits can overflow; every
  // character is still looked at, so that "99999999999x" is no number rather than out of range.
  long long v = 0;
  bool beyond = false;
  for (; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return WholeDecimal::NotANumber;
    if (!beyond) v = v * 10 + (*p - '0');
    beyond = beyond || v > static_cast<long long>(INT_MAX) + 1;
  }
  if (negative) v = -v;
  if (beyond || v < INT_MIN || v > INT_MAX) return WholeDecimal::OutOfRange;
  value = static_cast<int>(v);
  return WholeDecimal::Taken;
}

std::string takeWholeDecimal(const char* name, const char* text, int& value) {
  switch (readWholeDecimal(text, value)) {
    case WholeDecimal::Taken:
      return std::string();
    case WholeDecimal::OutOfRange:
      return std::string(name) + " value is out of range: " + numeric::shown_name(text) +
             " (a whole number from " + std::to_string(INT_MIN) + " to " + std::to_string(INT_MAX) +
             ")";
    case WholeDecimal::NotANumber:
      break;
  }
  return std::string(name) + " value is not a whole decimal number: " + numeric::shown_name(text);
}

}  // namespace corvane
