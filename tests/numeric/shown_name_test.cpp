// File names as messages show them: ordinary names (ASCII or UTF-8 text) unchanged, every byte that
// could break a line or drive a terminal escaped, and the escaped form never the same as another
// name's.
#include "shown_name.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

struct Case {
  const char* name;
  std::string raw;
  std::string shown;
};

const Case kCases[] = {
    {"plain path", "/data/cells 03/stack_528.zq", "/data/cells 03/stack_528.zq"},
    {"UTF-8 text", "/daten/Zellen-\xc3\xbc\xe2\x82\xac\xf0\x9f\x94\xac.zq",
     "/daten/Zellen-\xc3\xbc\xe2\x82\xac\xf0\x9f\x94\xac.zq"},
    {"line feeds", "bad\n100.00\nAlignment Completed\n.zq",
     "bad\\n100.00\\nAlignment Completed\\n.zq"},
    {"carriage return and tab", "a\rb\tc", "a\\rb\\tc"},
    {"terminal escapes", "x\x1b[2J\x1b]0;t\x07", "x\\x1b[2J\\x1b]0;t\\x07"},
    {"delete", "a\x7f", "a\\x7f"},
    {"backslash", "C:\\n", "C:\\\\n"},
    {"C1 control in UTF-8 (CSI)",
     "a\xc2\x9b"
     "2J",
     "a\\xc2\\x9b2J"},
    {"no-break space is text",
     "a\xc2\xa0"
     "b",
     "a\xc2\xa0"
     "b"},
    {"lone 8-bit CSI",
     "a\x9b"
     "2J",
     "a\\x9b2J"},
    {"invalid byte", "a\xff", "a\\xff"},
    {"sequence cut short", "a\xe2\x82", "a\\xe2\\x82"},
    {"overlong slash", "a\xc0\xaf", "a\\xc0\\xaf"},
    {"surrogate", "a\xed\xa0\x80", "a\\xed\\xa0\\x80"},
    {"beyond U+10FFFF", "a\xf4\x90\x80\x80", "a\\xf4\\x90\\x80\\x80"},
};

TEST(ShownName, OrdinaryNamesUnchangedOthersEscaped) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(numeric::shown_name(c.raw), c.shown);
    EXPECT_EQ(numeric::shown_name(c.raw.c_str()), c.shown);
    // Nothing below the space, no DEL, and no byte of a C1 control is left in what is shown.
    for (size_t i = 0; i < c.shown.size(); ++i) {
      const unsigned char b = static_cast<unsigned char>(c.shown[i]);
      EXPECT_TRUE(b >= 0x20 && b != 0x7f) << i;
      if (b == 0xc2 && i + 1 < c.shown.size()) {
        EXPECT_GE(static_cast<unsigned char>(c.shown[i + 1]), 0xa0) << i;
      }
    }
  }
  EXPECT_EQ(numeric::shown_name(static_cast<const char*>(nullptr)), "");
}

// Two different names are never shown alike: a name holding a backslash and an n is not the name
// holding a line feed.
TEST(ShownName, DifferentNamesShowDifferently) {
  std::set<std::string> shown;
  const std::string names[] = {"a\nb",
                               "a\\nb",
                               "a\\\nb",
                               "a\\x0ab",
                               "a\x0a"
                               "b\\",
                               "a\xff",
                               "a\\xff"};
  for (const std::string& n : names) EXPECT_TRUE(shown.insert(numeric::shown_name(n)).second) << n;
}

}  // namespace
