// UTF-8 as a browser decodes it: every ill-formed sequence becomes one U+FFFD per maximal
// subpart, so text that the page shows or sends on is always well formed. Every decoder of the
// extension goes through here, so all of them repair a byte string alike.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace multisoap {

constexpr char32_t kReplacementCharacter = 0xFFFD;

// Decodes the code point at text[pos] and advances pos past it. For an ill-formed sequence it
// advances past the maximal subpart (the longest start of a well-formed sequence, at least one
// byte) and gives nothing: no overlong forms, no surrogates, nothing beyond U+10FFFF.
std::optional<char32_t> decodeUtf8(std::string_view text, std::size_t& pos);

// As decodeUtf8, with U+FFFD for an ill-formed sequence.
char32_t nextCodePoint(std::string_view text, std::size_t& pos);

void appendUtf8(std::string& out, char32_t codePoint);

// text with each ill-formed sequence replaced by U+FFFD.
std::string validUtf8(std::string_view text);

// At most maxCharacters characters from the start of text, repaired as validUtf8 does.
std::string utf8Prefix(std::string_view text, std::size_t maxCharacters);

}  // namespace multisoap
