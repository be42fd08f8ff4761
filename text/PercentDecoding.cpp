/*
 * Decodes percent escapes in one pass, copying whatever is not a complete escape.
 */
#include "text/PercentDecoding.h"

namespace multisoap {

int hexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percentDecode(std::string_view text, bool plusIsBlank) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Both digits must lie inside the text: for "%4" at the end, high stays -1, so text[i + 2] is
    // not read and both characters are copied.
    const int high = c == '%' && i + 2 < text.size() ? hexDigitValue(text[i + 1]) : -1;
    const int low = high >= 0 ? hexDigitValue(text[i + 2]) : -1;
    if (low >= 0) {
      bytes += static_cast<char>(high * 16 + low);
      i += 2;
    } else {
      bytes += plusIsBlank && c == '+' ? ' ' : c;
    }
  }
  return bytes;
}

}  // namespace multisoap
