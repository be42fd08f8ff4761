// Blanks as the protocols define optional white space around a value (HTTP's OWS): space and
// horizontal tab only. A line's end is not a blank; a caller reading lines takes it off first.
#pragma once

#include <string_view>

namespace multisoap {

inline bool isBlank(char c) { return c == ' ' || c == '\t'; }

// The text without the blanks at its two ends.
std::string_view trimBlanks(std::string_view text);

}  // namespace multisoap
