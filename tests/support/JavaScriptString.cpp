#include "tests/support/JavaScriptString.h"

#include <stdexcept>

namespace multisoap::test {

namespace {

std::uint32_t hexDigits(const std::string& text, std::size_t at, std::size_t count) {
  if (at + count > text.size()) throw std::runtime_error("short escape in literal");
  return static_cast<std::uint32_t>(std::stoul(text.substr(at, count), nullptr, 16));
}

}  // namespace

// The lead byte carries the top bits and each further byte six more: 0x20AC gives E2 82 AC.
void appendUtf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string decodeJavaScriptString(const std::string& source) {
  if (source.empty() || source[0] != '"') throw std::runtime_error("no string literal");
  std::string out;
  for (std::size_t i = 1; i < source.size(); ++i) {
    const char c = source[i];
    // An escaped quote never gets here, as the step past its backslash consumes it. Text after the
    // closing quote is ignored.
    if (c == '"') return out;
    if (c == '\n' || c == '\r') throw std::runtime_error("raw line break in literal");
    if (c != '\\') {
      out += c;
      continue;
    }
    if (++i >= source.size()) break;
    switch (source[i]) {
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'v': out += '\v'; break;
      case '0': out += '\0'; break;
      case 'x':
        appendUtf8(out, hexDigits(source, i + 1, 2));
        // Leaves i on the last digit; the loop's own ++i moves past it.
        i += 2;
        break;
      case 'u': {
        std::uint32_t cp = hexDigits(source, i + 1, 4);
        i += 4;
        if (cp >= 0xD800 && cp < 0xDC00 && source.compare(i + 1, 2, "\\u") == 0) {
          const std::uint32_t low = hexDigits(source, i + 3, 4);
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          i += 6;
        }
        appendUtf8(out, cp);
        break;
      }
      default: out += source[i]; break;  // \\ \" \' and the like stand for themselves
    }
  }
  throw std::runtime_error("unterminated string literal");
}

}  // namespace multisoap::test
