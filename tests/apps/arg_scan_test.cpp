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

// Offsets and the reference channel: a whole decimal number or nothing. Every text strtol would
// read as some other number is refused as no number, and a number beyond 32 bits (strtol would
// wrap it) as out of range, naming the text as it was given.
TEST(ArgScan, WholeDecimalNumbersOnly) {
  using corvane::WholeDecimal;
  const struct {
    const char* text;
    WholeDecimal read;
    int value;
  } cases[] = {{"100", WholeDecimal::Taken, 100},
               {"0", WholeDecimal::Taken, 0},
               {"+7", WholeDecimal::Taken, 7},
               {"-5", WholeDecimal::Taken, -5},
               {"007", WholeDecimal::Taken, 7},
               {"2147483647", WholeDecimal::Taken, INT_MAX},
               {"-2147483648", WholeDecimal::Taken, INT_MIN},
               {"-0000000000000000000000002", WholeDecimal::Taken, -2},
               {"1e2", WholeDecimal::NotANumber, 0},
               {"1e0", WholeDecimal::NotANumber, 0},
               {"1OO", WholeDecimal::NotANumber, 0},
               {"0x64", WholeDecimal::NotANumber, 0},
               {"row100", WholeDecimal::NotANumber, 0},
               {"abc", WholeDecimal::NotANumber, 0},
               {"2x", WholeDecimal::NotANumber, 0},
               {"l", WholeDecimal::NotANumber, 0},
               {"100.5", WholeDecimal::NotANumber, 0},
               {"", WholeDecimal::NotANumber, 0},
               {"-", WholeDecimal::NotANumber, 0},
               {"+", WholeDecimal::NotANumber, 0},
               {" 100", WholeDecimal::NotANumber, 0},
               {"100 ", WholeDecimal::NotANumber, 0},
               {"99999999999999999999999x", WholeDecimal::NotANumber, 0},
               {"2147483648", WholeDecimal::OutOfRange, 0},
               {"-2147483649", WholeDecimal::OutOfRange, 0},
               {"4294967297", WholeDecimal::OutOfRange, 0},
               {"99999999999999999999999", WholeDecimal::OutOfRange, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    int value = 12345;
    EXPECT_EQ(corvane::readWholeDecimal(c.text, value), c.read);
    EXPECT_EQ(value, c.read == WholeDecimal::Taken ? c.value : 12345);
    value = 12345;
    const std::string refused = corvane::takeWholeDecimal("startRow", c.text, value);
    switch (c.read) {
      case WholeDecimal::Taken:
        EXPECT_EQ(refused, "");
        EXPECT_EQ(value, c.value);
        break;
      case WholeDecimal::NotANumber:
        EXPECT_EQ(refused, std::string("startRow value is not a whole decimal number: ") + c.text);
        break;
      case WholeDecimal::OutOfRange:
        EXPECT_EQ(refused, std::string("startRow value is out of range: ") + c.text +
                               " (a whole number from -2147483648 to 2147483647)");
        break;
    }
  }
}

// The refused text is shown as a file name is: a line feed in it cannot forge a status line.
TEST(ArgScan, RefusedTextIsShownEscaped) {
  int value = 0;
  EXPECT_EQ(corvane::takeWholeDecimal("channel", "1\nCalibration Completed", value),
            "channel value is not a whole decimal number: 1\\nCalibration Completed");
  EXPECT_EQ(corvane::takeWholeDecimal("channel", "99999999999\x1b[2J", value),
            "channel value is not a whole decimal number: 99999999999\\x1b[2J");
}

}  // namespace
