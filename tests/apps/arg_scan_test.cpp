// The one scanner of both programs' options, apart from the programs.
#include "arg_scan.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

namespace {

struct Scan {
  std::string error;
  std::string status = "-", count = "-";
  bool diagnostic = false, verbose = false;
};

// Scans `words` (after a program name and two positional words) with two value options.
Scan scan(std::vector<std::string> words, bool nameRejected) {
  std::vector<std::string> all = {"prog", "in", "out"};
  all.insert(all.end(), words.begin(), words.end());
  std::vector<char*> argv;
  for (std::string& w : all) argv.push_back(w.data());
  Scan r;
  const corvane::OptionRules rules{{{"statusFile", [&](const char* v) { r.status = v; }},
                                    {"count", [&](const char* v) { r.count = v; }}},
                                   nameRejected};
  r.error = corvane::scanOptions(static_cast<int>(argv.size()), argv.data(), 3, rules, r.diagnostic,
                                 r.verbose);
  return r;
}

struct ScanCase {
  std::vector<std::string> words;
  const char* error;  // the same under both error forms when it names no word
  const char* namedError;
  const char* status;
  const char* count;
  bool diagnostic, verbose;
};
const ScanCase kScans[] = {
    {{}, "", "", "-", "-", false, false},
    {{"-statusFile", "s", "-count", "7"}, "", "", "s", "7", false, false},
    // The value is the next word whatever it begins with; the last of two values counts.
    {{"-count", "-5", "-count", "-verbose"}, "", "", "-", "-verbose", false, false},
    // Switches by their first letter after the '-' alone.
    {{"-vd", "-dump"}, "", "", "-", "-", true, true},
    {{"-diag"}, "", "", "-", "-", true, false},
    {{"-count"}, "count Missing Argument", "count Missing Argument", "-", "-", false, false},
    {{"-v", "-statusFile"},
     "statusFile Missing Argument",
     "statusFile Missing Argument",
     "-",
     "-",
     false,
     true},
    // Names are matched exactly, case included.
    {{"-statusfile", "s"},
     "Invalid Argument",
     "Invalid Argument statusfile",
     "-",
     "-",
     false,
     false},
    {{"-Count", "1"}, "Invalid Argument", "Invalid Argument Count", "-", "-", false, false},
    {{"-"}, "Invalid Argument", "Invalid Argument ", "-", "-", false, false},
    {{"-d", "stray"}, "Invalid Argument", "Invalid Argument stray", "-", "-", true, false},
    // A stray file name is shown as every message shows one.
    {{"out\n100.00\x1b[2J.zq"}, "Invalid Argument", "Invalid Argument out\\n100.00\\x1b[2J.zq",
     "-", "-", false, false},
};

TEST(ArgScan, OptionsSwitchesAndErrors) {
  for (const auto& c : kScans) {
    for (bool named : {false, true}) {
      SCOPED_TRACE(::testing::Message()
                   << "words=" << ::testing::PrintToString(c.words) << " named=" << named);
      const Scan r = scan(c.words, named);
      EXPECT_EQ(r.error, named ? c.namedError : c.error);
      EXPECT_EQ(r.status, c.status);
      EXPECT_EQ(r.count, c.count);
      EXPECT_EQ(r.diagnostic, c.diagnostic);
      EXPECT_EQ(r.verbose, c.verbose);
    }
  }
}

TEST(ArgScan, DecimalNumbersAsStrtolReadsThem) {
  const struct {
    const char* text;
    int value;
  } cases[] = {{"12", 12},        {"12abc", 12},
               {"abc", 0},        {"1.5", 1},
               {" -5", -5},       {"+3", 3},
               {"", 0},           {"2147483647", INT_MAX},
               {"4294967297", 1}, {"-2147483648", INT_MIN}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(corvane::readDecimalInt(c.text), c.value);
  }
}

// Offsets into a field: a whole decimal number or nothing. Every text strtol would read as some
// other number is refused, and so is a value beyond 32 bits (strtol would wrap it).
TEST(ArgScan, WholeDecimalNumbersOnly) {
  const struct {
    const char* text;
    bool taken;
    int value;
  } cases[] = {{"100", true, 100},        {"0", true, 0},
               {"+7", true, 7},           {"-5", true, -5},
               {"007", true, 7},          {"2147483647", true, INT_MAX},
               {"-2147483648", true, INT_MIN},
               {"1e2", false, 0},         {"1OO", false, 0},
               {"0x64", false, 0},        {"row100", false, 0},
               {"100.5", false, 0},       {"", false, 0},
               {"-", false, 0},           {" 100", false, 0},
               {"100 ", false, 0},        {"2147483648", false, 0},
               {"-2147483649", false, 0}, {"99999999999999999999999", false, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    int value = 12345;
    EXPECT_EQ(corvane::readWholeDecimal(c.text, value), c.taken);
    EXPECT_EQ(value, c.taken ? c.value : 12345);
  }
}

}  // namespace
