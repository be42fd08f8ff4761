#include "text/HtmlEscape.h"

#include <cstdio>

#include "text/Utf8.h"

namespace multisoap {

namespace {

void appendUnicodeEscape(std::string& out, char32_t c) {
  char buffer[8];
  std::snprintf(buffer, sizeof buffer, "\\u%04X", static_cast<unsigned>(c));
  out += buffer;
}

// Bytes copied as they are: ASCII other than NUL and the characters appendEscapedForHtml replaces.
bool passesUnchanged(unsigned char byte, bool blanksAsNbsp) {
  switch (byte) {
    case 0: case '&': case '<': case '>': case '"': case '\'': return false;
    case ' ': return !blanksAsNbsp;
    default: return byte < 0x80;
  }
}

void appendEscapedForHtml(std::string& out, std::string_view text, bool blanksAsNbsp) {
  for (std::size_t pos = 0; pos < text.size();) {
    // Pages are mostly plain ASCII: such runs go over in one piece.
    std::size_t plain = pos;
    while (plain < text.size() && passesUnchanged(static_cast<unsigned char>(text[plain]), blanksAsNbsp)) ++plain;
    if (plain != pos) {
      out.append(text.data() + pos, plain - pos);
      pos = plain;
      continue;
    }
    const char32_t c = nextCodePoint(text, pos);
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      case ' ': out += blanksAsNbsp ? "&nbsp;" : " "; break;
      case 0: appendUtf8(out, kReplacementCharacter); break;
      default: appendUtf8(out, c); break;
    }
  }
}

}  // namespace

std::string escapeHtml(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  appendEscapedForHtml(out, text, false);
  return out;
}

std::string escapeHtmlNoWrap(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  appendEscapedForHtml(out, text, true);
  return out;
}

void appendEscapedHtml(std::string& out, std::string_view text) { appendEscapedForHtml(out, text, false); }

void appendEscapedHtmlNoWrap(std::string& out, std::string_view text) { appendEscapedForHtml(out, text, true); }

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
