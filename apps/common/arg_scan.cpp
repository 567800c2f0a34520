#include "arg_scan.h"

#include <climits>
#include <cstdlib>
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

int readDecimalInt(const char* text) { return static_cast<int>(std::strtol(text, nullptr, 10)); }

bool readWholeDecimal(const char* text, int& value) {
  const char* p = text;
  const bool negative = *p == '-';
  if (*p == '-' || *p == '+') ++p;
  if (*p == '\0') return false;
  // Summed in 64 bits and stopped once beyond the range, so no length of digits can overflow.
  long long v = 0;
  for (; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return false;
    v = v * 10 + (*p - '0');
    if (v > static_cast<long long>(INT_MAX) + 1) return false;
  }
  if (negative) v = -v;
  if (v < INT_MIN || v > INT_MAX) return false;
  value = static_cast<int>(v);
  return true;
}

}  // namespace corvane
