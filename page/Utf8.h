// UTF-8 as a browser decodes it: every ill-formed sequence becomes one U+FFFD per maximal
// subpart, so text that the page shows or sends on is always well formed.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace multisoap {

constexpr char32_t kReplacementCharacter = 0xFFFD;

// Decodes the code point at text[pos] and advances pos past it; U+FFFD for an ill-formed sequence.
char32_t nextCodePoint(std::string_view text, std::size_t& pos);

void appendUtf8(std::string& out, char32_t codePoint);

// text with each ill-formed sequence replaced by U+FFFD.
std::string validUtf8(std::string_view text);

}  // namespace multisoap
