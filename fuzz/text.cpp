// libFuzzer target: the shared text helpers on any bytes. Repair gives well-formed UTF-8, leaves
// well-formed text as it is and changes nothing the second time, with never more than one U+FFFD per
// byte; a prefix is the start of the whole repair; escaped HTML holds no markup character and a
// JavaScript literal nothing that ends the string or the script block.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/FuzzChecks.h"
#include "text/HtmlEscape.h"
#include "text/PercentDecoding.h"
#include "text/Utf8.h"

namespace {

using multisoap::fuzz::require;

std::size_t countOf(std::string_view text, std::string_view part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string_view::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

bool holdsNoneOf(std::string_view text, std::string_view characters) {
  return text.find_first_of(characters) == std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string repaired = multisoap::validUtf8(text);
  require(multisoap::fuzz::isWellFormedUtf8(repaired), "repaired text is not well-formed UTF-8");
  require(multisoap::validUtf8(repaired) == repaired, "repairing twice changes the text");
  if (multisoap::fuzz::isWellFormedUtf8(text)) require(repaired == text, "well-formed text changed by repair");

  // Every replacement stands for one to three bytes of its own or is a U+FFFD of the input.
  const std::size_t replacements = countOf(repaired, "\xEF\xBF\xBD");
  const std::size_t given = countOf(text, "\xEF\xBF\xBD");
  require(replacements >= given, "a U+FFFD of the input went missing");
  require(repaired.size() <= text.size() + 2 * (replacements - given), "repair made more than one U+FFFD per byte");

  const std::size_t limit = size == 0 ? 0 : data[0] % 16;
  const std::string prefix = multisoap::utf8Prefix(text, limit);
  require(repaired.compare(0, prefix.size(), prefix) == 0, "the prefix is not the start of the repaired text");

  const std::string html = multisoap::escapeHtml(text);
  require(holdsNoneOf(html, std::string("<>\"'\0", 5)), "markup character left in escaped HTML");
  require(multisoap::fuzz::isWellFormedUtf8(html), "escaped HTML is not well-formed UTF-8");

  const std::string literal = multisoap::javaScriptStringLiteral(text);
  require(literal.size() >= 2 && literal.front() == '"' && literal.back() == '"', "not a string literal");
  const std::string_view inside = std::string_view(literal).substr(1, literal.size() - 2);
  require(holdsNoneOf(inside, "<>&\r\n"), "a character that could end the script block or the literal");
  require(inside.find("\xE2\x80\xA8") == std::string_view::npos && inside.find("\xE2\x80\xA9") == std::string_view::npos,
          "a line separator left in the literal");
  for (std::size_t i = 0; i < inside.size(); ++i) {
    if (inside[i] == '\\') {
      ++i;  // the escaped character, a quote among them
    } else {
      require(inside[i] != '"', "an unescaped quote ends the literal early");
    }
  }

  require(multisoap::percentDecode(text, true).size() <= text.size(), "percent decoding made text longer");
  return 0;
}
