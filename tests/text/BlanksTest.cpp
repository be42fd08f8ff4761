// Trimming the optional white space around a protocol value.
#include "text/Blanks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace multisoap {
namespace {

TEST(Blanks, TrimTakesSpacesAndTabsOffBothEndsOnly) {
  struct Case {
    const char* name;
    std::string text;
    std::string expected;
  };
  // The NUL case gives its lengths because a plain literal would end at the first NUL: five bytes
  // go in, the two outer spaces go, and three bytes stay.
  const std::vector<Case> cases = {
      {"nothing to take", "a b", "a b"},
      {"empty", "", ""},
      {"blanks only", " \t \t", ""},
      {"both ends, inner blanks kept", " \ta \t b\t ", "a \t b"},
      {"one end", "  value", "value"},
      {"line ends are not blanks", "\r\nvalue\r\n", "\r\nvalue\r\n"},
      {"other white space stays", "\v\fvalue\xC2\xA0", "\v\fvalue\xC2\xA0"},
      {"a NUL is not a blank", std::string(" \0x\0 ", 5), std::string("\0x\0", 3)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Compared as std::string, so the length counts and bytes after a NUL are checked too.
    EXPECT_EQ(std::string(trimBlanks(c.text)), c.expected);
  }
}

}  // namespace
}  // namespace multisoap
