// Percent decoding as form bodies and paths need it: any byte comes through, nothing is lost.
#include "text/PercentDecoding.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace multisoap {
namespace {

TEST(PercentDecoding, DecodesEscapesAndKeepsWhatIsNotOne) {
  struct Case {
    const char* name;
    std::string text;
    bool plusIsBlank;
    std::string decoded;
  };
  // In "a+b%2B" the bare plus becomes a blank but the decoded one stays a plus, so decoding must
  // not come before the plus is replaced. In "%%41" the first percent sign starts no escape and is
  // kept, and decoding resumes at the very next byte, which gives "%A".
  const std::vector<Case> cases = {
      {"escapes in either case", "%41%6a%6A%2f", false, "Ajj/"},
      {"any byte, NUL included", "%00%FF%80", false, std::string("\0\xFF\x80", 3)},
      {"plus in a form body", "a+b%2B", true, "a b+"},
      {"plus in a path", "a+b", false, "a+b"},
      {"escape at the very end", "x%41", false, "xA"},
      {"percent cut short", "100%", false, "100%"},
      {"one digit only", "%4", false, "%4"},
      {"not hexadecimal", "%G1%1G%%41", false, "%G1%1G%A"},
      {"empty", "", true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(percentDecode(c.text, c.plusIsBlank), c.decoded);
  }
}

}  // namespace
}  // namespace multisoap
