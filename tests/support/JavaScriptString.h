// Reading back what the page writes for its script: a JavaScript string literal, decoded to UTF-8.
#pragma once

#include <cstdint>
#include <string>

namespace multisoap::test {

// Appends the code point as UTF-8.
void appendUtf8(std::string& out, std::uint32_t codePoint);

// The double-quoted JavaScript string literal at the start of source, decoded (\n \r \t \b \f \v \0,
// \xHH, \uHHHH with surrogate pairs, and \" \' \\ standing for themselves). Throws std::runtime_error
// when source holds no complete literal or the literal has a raw line break.
std::string decodeJavaScriptString(const std::string& source);

}  // namespace multisoap::test
