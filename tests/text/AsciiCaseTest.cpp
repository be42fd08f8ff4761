// Case folding of protocol names: ASCII letters only, whatever the process locale says.
#include "text/AsciiCase.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace multisoap {
namespace {

TEST(AsciiCase, FoldsAsciiLettersOnly) {
  struct Case {
    const char* name;
    std::string a, b;
    bool equal;
  };
  const std::vector<Case> cases = {
      {"letters", "Content-Type", "content-TYPE", true},
      {"digits and signs unchanged", "a-1_B", "A-1_b", true},
      {"lengths differ", "POST", "POS", false},
      {"empty", "", "", true},
      {"neighbours of the letters do not fold", "@[`{", "`{@[", false},
      {"Latin-1 bytes do not fold", "\xC9", "\xE9", false},
      {"dotted capital I is not i", "\xC4\xB0", "i", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(equalsIgnoringCase(c.a, c.b), c.equal);
    EXPECT_EQ(equalsIgnoringCase(c.b, c.a), c.equal);
    // Equal without case exactly when neither orders before the other.
    EXPECT_EQ(!lessIgnoringCase(c.a, c.b) && !lessIgnoringCase(c.b, c.a), c.equal);
  }
  EXPECT_EQ(upperCase("exec?x=\xE9z"), "EXEC?X=\xE9Z");
}

}  // namespace
}  // namespace multisoap
