/*
 * Decodes and encodes UTF-8 one code point at a time. The repairing functions append what
 * nextCodePoint yields, so their output is well formed whatever the input. Each decoding step
 * moves the position by at least one byte, which is what ends their loops.
 */
#include "text/Utf8.h"

namespace multisoap {

// pos must be below text.size(), as the lead byte is read without a check.
std::optional<char32_t> decodeUtf8(std::string_view text, std::size_t& pos) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(pos);
  ++pos;
  if (lead < 0x80) return lead;

  std::size_t length = 0;
  char32_t value = 0;
  unsigned char low = 0x80, high = 0xBF;  // bounds of the second byte: no overlong forms, no surrogates
  // C0 and C1 are left out because they could only begin overlong forms of ASCII.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, value = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, value = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return std::nullopt;
  }
  for (std::size_t k = 1; k < length; ++k) {
    // A sequence cut short is one maximal subpart; the byte that cut it starts the next sequence.
    if (pos >= text.size() || byte(pos) < low || byte(pos) > high) return std::nullopt;
    // For C3 A9, the 3 kept from the lead shifts to C0, and 29 from the second byte makes it E9.
    value = (value << 6) | (byte(pos) & 0x3F);
    ++pos;
    // The narrowed bounds apply to the second byte only.
    low = 0x80, high = 0xBF;
  }
  return value;
}

char32_t nextCodePoint(std::string_view text, std::size_t& pos) {
  return decodeUtf8(text, pos).value_or(kReplacementCharacter);
}

// Does not check c, so the caller passes a valid code point.
void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::string validUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) appendUtf8(out, nextCodePoint(text, pos));
  return out;
}

// Counts code points, not bytes; a replaced sequence counts as one.
std::string utf8Prefix(std::string_view text, std::size_t maxCharacters) {
  std::string out;
  std::size_t pos = 0;
  for (std::size_t count = 0; pos < text.size() && count < maxCharacters; ++count) {
    appendUtf8(out, nextCodePoint(text, pos));
  }
  return out;
}

}  // namespace multisoap
