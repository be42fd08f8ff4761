#include "text/HtmlEscape.h"

#include <array>
#include <cstdio>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "text/Utf8.h"

namespace multisoap {

namespace {

void appendUnicodeEscape(std::string& out, char32_t c) {
  char buffer[8];
  std::snprintf(buffer, sizeof buffer, "\\u%04X", static_cast<unsigned>(c));
  out += buffer;
}

// Bytes that end a run copied as it is: NUL, the characters replaced, every non-ASCII byte (decoded,
// so that bytes that are not UTF-8 are replaced), and the blank where blanks become non-breaking.
constexpr unsigned char kStops = 1;        // in every mode
constexpr unsigned char kStopsNoWrap = 2;  // only where blanks become non-breaking spaces

constexpr std::array<unsigned char, 256> stopTable() {
  std::array<unsigned char, 256> table{};
  for (unsigned byte : {0u, unsigned('&'), unsigned('<'), unsigned('>'), unsigned('"'), unsigned('\'')}) {
    table[byte] = kStops | kStopsNoWrap;
  }
  for (unsigned byte = 0x80; byte < 256; ++byte) table[byte] = kStops | kStopsNoWrap;
  table[' '] = kStopsNoWrap;
  return table;
}

constexpr std::array<unsigned char, 256> kStopTable = stopTable();

// The first stop at or after pos, or size.
std::size_t nextStop(const unsigned char* bytes, std::size_t pos, std::size_t size, bool blanksAsNbsp) {
#if defined(__SSE2__)
  // Sixteen bytes at a time: the text of a page is long runs of plain ASCII.
  const __m128i blank = _mm_set1_epi8(blanksAsNbsp ? ' ' : '&');
  for (; pos + 16 <= size; pos += 16) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + pos));
    __m128i hits = _mm_or_si128(_mm_cmpeq_epi8(chunk, _mm_setzero_si128()), _mm_cmpeq_epi8(chunk, _mm_set1_epi8('&')));
    hits = _mm_or_si128(hits, _mm_cmpeq_epi8(chunk, _mm_set1_epi8('<')));
    hits = _mm_or_si128(hits, _mm_cmpeq_epi8(chunk, _mm_set1_epi8('>')));
    hits = _mm_or_si128(hits, _mm_cmpeq_epi8(chunk, _mm_set1_epi8('"')));
    hits = _mm_or_si128(hits, _mm_cmpeq_epi8(chunk, _mm_set1_epi8('\'')));
    hits = _mm_or_si128(hits, _mm_cmpeq_epi8(chunk, blank));
    // Non-ASCII bytes have their top bit set.
    const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hits) | _mm_movemask_epi8(chunk));
    if (mask != 0) return pos + static_cast<std::size_t>(__builtin_ctz(mask));
  }
#endif
  const unsigned char stops = blanksAsNbsp ? kStopsNoWrap : kStops;
  while (pos < size && (kStopTable[bytes[pos]] & stops) == 0) ++pos;
  return pos;
}

void appendEscapedForHtml(std::string& out, std::string_view text, bool blanksAsNbsp) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t size = text.size();
  for (std::size_t pos = 0; pos < size;) {
    // Pages are mostly plain ASCII: such runs go over in one piece.
    const std::size_t plain = nextStop(bytes, pos, size, blanksAsNbsp);
    if (plain != pos) {
      out.append(text.data() + pos, plain - pos);
      pos = plain;
      if (pos == size) break;
    }
    switch (bytes[pos]) {
      case '&': out += "&amp;"; ++pos; continue;
      case '<': out += "&lt;"; ++pos; continue;
      case '>': out += "&gt;"; ++pos; continue;
      case '"': out += "&quot;"; ++pos; continue;
      case '\'': out += "&#39;"; ++pos; continue;
      case ' ': out += "&nbsp;"; ++pos; continue;  // a stop only where blanks become non-breaking
      case 0: appendUtf8(out, kReplacementCharacter); ++pos; continue;
      default: appendUtf8(out, nextCodePoint(text, pos)); continue;  // non-ASCII: decoded, and so checked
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
