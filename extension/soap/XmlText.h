// UTF-8 text as XML 1.0 sees it.
#pragma once

#include <string_view>

namespace multisoap {

// True when text is well-formed UTF-8 (no overlong forms, no surrogates) and every character is
// one that XML 1.0 allows: tab, line feed, carriage return, U+0020-U+D7FF, U+E000-U+FFFD, U+10000-U+10FFFF.
bool isXmlText(std::string_view text);

}  // namespace multisoap
