// The escaped forms text takes where it meets HTML and JavaScript, byte for byte.
#include "text/HtmlEscape.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace multisoap {
namespace {

TEST(HtmlEscape, EscapedFormsAreExact) {
  struct Case {
    const char* name;
    std::string (*escape)(std::string_view);
    std::string input;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"html: the five specials", &escapeHtml, "<a href=\"x\">'&'</a>",
       "&lt;a href=&quot;x&quot;&gt;&#39;&amp;&#39;&lt;/a&gt;"},
      {"html: a reference survives the round trip", &escapeHtml, "&lt;", "&amp;lt;"},
      {"html: blanks kept", &escapeHtml, "a  b", "a  b"},
      {"html: NUL", &escapeHtml, std::string("a\0b", 3), "a\xEF\xBF\xBD" "b"},
      // One replacement per cut-short sequence, as a browser decodes it; the byte that cuts it counts anew.
      {"html: truncated sequence", &escapeHtml, "x\xE2\x82", "x\xEF\xBF\xBD"},
      {"html: truncated sequence before text", &escapeHtml, "\xE2\x82<", "\xEF\xBF\xBD&lt;"},
      {"html: surrogate encoded", &escapeHtml, "\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"nowrap: every blank", &escapeHtmlNoWrap, " a  b ", "&nbsp;a&nbsp;&nbsp;b&nbsp;"},
      // Appended to a page under way: what is there stays as it is, and is never escaped again.
      {"append html: after earlier text",
       [](std::string_view text) {
         std::string page = "<p a=\"";
         appendEscapedHtml(page, text);
         return page;
       },
       "x \"y\"\xE2\x82", "<p a=\"x &quot;y&quot;\xEF\xBF\xBD"},
      {"append nowrap: after earlier text",
       [](std::string_view text) {
         std::string page = "<b> ";
         appendEscapedHtmlNoWrap(page, text);
         return page;
       },
       "a <b>", "<b> a&nbsp;&lt;b&gt;"},
      {"js: script end", &javaScriptStringLiteral, "</script>", "\"\\u003C/script\\u003E\""},
      {"js: quotes and backslash", &javaScriptStringLiteral, "\"'\\", "\"\\\"\\'\\\\\""},
      {"js: line ends", &javaScriptStringLiteral, "a\r\nb", "\"a\\r\\nb\""},
      {"js: separators", &javaScriptStringLiteral, "\xE2\x80\xA8\xE2\x80\xA9", "\"\\u2028\\u2029\""},
      {"js: ampersand and controls", &javaScriptStringLiteral, "&\x01\x1F", "\"\\u0026\\u0001\\u001F\""},
      {"js: non-Latin kept", &javaScriptStringLiteral, "\xE2\x82\xAC", "\"\xE2\x82\xAC\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.escape(c.input), c.expected);
  }
}

// Long plain runs are scanned many bytes at a time: a byte to replace is found wherever it falls in
// such a run, at its start, inside, across a block boundary or at its end.
TEST(HtmlEscape, ReplacesAtEveryPlaceInALongRun) {
  struct Stop {
    std::string (*escape)(std::string_view);
    std::string byte;
    std::string expected;
  };
  const std::vector<Stop> stops = {
      {&escapeHtml, "&", "&amp;"},
      {&escapeHtml, "<", "&lt;"},
      {&escapeHtml, ">", "&gt;"},
      {&escapeHtml, "\"", "&quot;"},
      {&escapeHtml, "'", "&#39;"},
      {&escapeHtml, std::string(1, '\0'), "\xEF\xBF\xBD"},
      {&escapeHtml, "\xC3\xA9", "\xC3\xA9"},     // UTF-8 kept
      {&escapeHtml, "\xFF", "\xEF\xBF\xBD"},      // not UTF-8
      {&escapeHtml, " ", " "},
      {&escapeHtmlNoWrap, " ", "&nbsp;"},
      {&escapeHtmlNoWrap, "<", "&lt;"},
  };
  constexpr std::size_t kLength = 40;
  for (const Stop& stop : stops) {
    for (std::size_t at = 0; at < kLength; ++at) {
      SCOPED_TRACE("byte " + stop.expected + " at " + std::to_string(at));
      const std::string before(at, 'a');
      const std::string after(kLength - at, 'b');
      EXPECT_EQ(stop.escape(before + stop.byte + after), before + stop.expected + after);
    }
  }
}

}  // namespace
}  // namespace multisoap
