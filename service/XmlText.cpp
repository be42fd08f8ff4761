/*
 * Walks UTF-8 text one sequence at a time through one strict decoder. isXmlText refuses the whole
 * text at the first malformed sequence or character that isXmlChar rejects, while utf8Prefix cuts
 * by characters and replaces bad bytes instead of failing.
 */
#include "service/XmlText.h"

namespace multisoap {

namespace {

// Decodes one UTF-8 sequence at text[pos]; returns its length, or 0 when it is malformed.
std::size_t decodeUtf8(std::string_view text, std::size_t pos, char32_t& codePoint) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[pos + i]); };
  const unsigned char lead = byte(0);
  std::size_t length;
  char32_t minimum;
  if (lead < 0x80) {
    codePoint = lead;
    return 1;
  } else if ((lead & 0xE0) == 0xC0) {
    length = 2, minimum = 0x80, codePoint = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, minimum = 0x800, codePoint = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, minimum = 0x10000, codePoint = lead & 0x07;
  } else {
    return 0;
  }
  // A sequence cut short by the end of the text is malformed; the check also keeps the reads below
  // inside the view.
  if (pos + length > text.size()) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    codePoint = (codePoint << 6) | (byte(i) & 0x3F);
  }
  // Refuses overlong forms, surrogates and values past Unicode's end: C0 AF decodes to 0x2F, below
  // the two-byte minimum of 0x80.
  if (codePoint < minimum || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) return 0;
  return length;
}

bool isXmlChar(char32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0x10FFFF);
}

}  // namespace

bool isXmlText(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    char32_t c;
    const std::size_t length = decodeUtf8(text, pos, c);
    if (length == 0 || !isXmlChar(c)) return false;
    pos += length;
  }
  return true;
}

std::string utf8Prefix(std::string_view text, std::size_t maxCharacters) {
  std::string out;
  std::size_t pos = 0;
  for (std::size_t count = 0; pos < text.size() && count < maxCharacters; ++count) {
    char32_t c;
    const std::size_t length = decodeUtf8(text, pos, c);
    if (length == 0) {
      out += "\xEF\xBF\xBD";
      // Skips a single byte, so C0 AF gives two replacement characters, and each counts towards
      // maxCharacters.
      ++pos;
    } else {
      out.append(text.substr(pos, length));
      pos += length;
    }
  }
  return out;
}

}  // namespace multisoap
