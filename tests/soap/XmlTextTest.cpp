/*
 * Checks isXmlText against a table of strings on both sides of each limit: well-formed UTF-8 is
 * not enough, the characters must also be ones XML 1.0 allows.
 */
#include "extension/soap/XmlText.h"

#include <gtest/gtest.h>

namespace multisoap {
namespace {

TEST(XmlTextTest, AcceptsExactlyTheCharactersXmlCanCarry) {
  struct Case {
    const char* name;
    std::string text;
    bool valid;
  } cases[] = {
      {"empty", "", true},
      {"markup characters", "a<b&c\"'>", true},
      {"tab, line feed, carriage return", "\t\n\r", true},
      {"two-, three- and four-byte forms", "\xC3\xA4 \xE2\x82\xAC \xF0\x9F\x98\x80", true},
      {"last allowed plane", "\xF4\x8F\xBF\xBD", true},
      {"U+FFFD itself", "a\xEF\xBF\xBD", true},
      {"NUL", std::string("a\0b", 3), false},
      {"other control character", "a\x01", false},
      {"U+FFFE", "\xEF\xBF\xBE", false},
      {"surrogate encoded", "\xED\xA0\x80", false},
      {"overlong slash", "\xC0\xAF", false},
      {"Latin-1 byte", "caf\xE9", false},
      {"truncated sequence", "\xE2\x82", false},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", false},
  };
  // The upper limit shows the pattern: F4 8F BF BD decodes to U+10FFFD and passes, while F4 90 80
  // 80 would be U+110000 and fails.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(isXmlText(c.text), c.valid);
  }
}

}  // namespace
}  // namespace multisoap
