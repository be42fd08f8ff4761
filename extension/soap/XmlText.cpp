/*
 * Decodes the text one code point at a time and stops at the first that is malformed or outside
 * the XML 1.0 ranges; empty text passes.
 */
#include "extension/soap/XmlText.h"

#include "text/Utf8.h"

namespace multisoap {

namespace {

bool isXmlChar(char32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0x10FFFF);
}

}  // namespace

bool isXmlText(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    // decodeUtf8 moves pos forward; the loop has no other step.
    const std::optional<char32_t> c = decodeUtf8(text, pos);
    if (!c || !isXmlChar(*c)) return false;
  }
  return true;
}

}  // namespace multisoap
