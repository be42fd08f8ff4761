// Percent-encoded text as browsers send it in form bodies and paths.
#pragma once

#include <string>
#include <string_view>

namespace multisoap {

// 0..15 for a hexadecimal digit, -1 for anything else.
int hexDigitValue(char c);

// "%XX" decoded, and "+" as a blank in form bodies; a "%" not followed by two hex digits stays.
std::string percentDecode(std::string_view text, bool plusIsBlank);

}  // namespace multisoap
