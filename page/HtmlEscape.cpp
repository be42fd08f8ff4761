/*
 * Turns text into a form that can be placed in HTML markup or in a script's string literal. Both
 * paths decode the input one code point at a time, replace the characters that have a meaning in
 * the target, and encode the rest again as UTF-8. Invalid input bytes come out as U+FFFD, so the
 * output is well-formed UTF-8 whatever the input holds.
 */
#include "page/HtmlEscape.h"

#include <cstdint>
#include <cstdio>

namespace multisoap {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one UTF-8 sequence at text[pos]; advances pos. Overlong forms, surrogates and values
// above U+10FFFF count as invalid and yield U+FFFD for their first byte.
char32_t nextCodePoint(std::string_view text, std::size_t& pos) {
  // Through unsigned char, because a plain char may be signed and bytes from 80 up would then turn
  // negative.
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(pos);
  if (lead < 0x80) {
    ++pos;
    return lead;
  }
  int length = 0;
  char32_t value = 0;
  // The smallest value that needs this length; a lower result is an overlong form. C0 AF decodes
  // to 2F, below 80, so C0 yields U+FFFD and AF, read next on its own, another.
  char32_t minimum = 0;
  if ((lead & 0xE0) == 0xC0) {
    length = 2, value = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, value = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, value = lead & 0x07, minimum = 0x10000;
  } else {
    ++pos;
    return kReplacement;
  }
  if (pos + length > text.size()) {
    ++pos;
    return kReplacement;
  }
  for (int i = 1; i < length; ++i) {
    const unsigned char next = byte(pos + i);
    if ((next & 0xC0) != 0x80) {
      ++pos;
      return kReplacement;
    }
    // Each continuation byte adds six bits: C3 A9 gives 3 * 64 + 41 = 233, U+00E9.
    value = (value << 6) | (next & 0x3F);
  }
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    ++pos;
    return kReplacement;
  }
  pos += length;
  return value;
}

// The inverse of nextCodePoint: U+20AC becomes E2 82 AC.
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

// For code points up to U+FFFF, which fill four hex digits; the buffer then holds six characters
// and the NUL. Higher ones would need a surrogate pair, and javaScriptStringLiteral writes those
// as UTF-8 instead.
void appendUnicodeEscape(std::string& out, char32_t c) {
  char buffer[8];
  std::snprintf(buffer, sizeof buffer, "\\u%04X", static_cast<unsigned>(c));
  out += buffer;
}

std::string escapeForHtml(std::string_view text, bool blanksAsNbsp) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  for (std::size_t pos = 0; pos < text.size();) {
    const char32_t c = nextCodePoint(text, pos);
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      case ' ': out += blanksAsNbsp ? "&nbsp;" : " "; break;
      case 0: appendUtf8(out, kReplacement); break;
      default: appendUtf8(out, c); break;
    }
  }
  return out;
}

}  // namespace

std::string escapeHtml(std::string_view text) { return escapeForHtml(text, false); }

std::string escapeHtmlNoWrap(std::string_view text) { return escapeForHtml(text, true); }

std::string javaScriptStringLiteral(std::string_view text) {
  std::string out = "\"";
  out.reserve(text.size() + 2);
  for (std::size_t pos = 0; pos < text.size();) {
    const char32_t c = nextCodePoint(text, pos);
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\'': out += "\\'"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '<':
      case '>':
      case '&':
      case 0x2028:
      case 0x2029: appendUnicodeEscape(out, c); break;
      default:
        if (c < 0x20 || c == 0x7F) {
          appendUnicodeEscape(out, c);
        } else {
          appendUtf8(out, c);
        }
        break;
    }
  }
  out += '"';
  return out;
}

}  // namespace multisoap
