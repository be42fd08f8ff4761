// Names and values of the protocols (element names, header values, schemes) compare without case
// in ASCII only, whatever locale the process runs under; so do commands, addresses and User-Agents.
#pragma once

#include <string>
#include <string_view>

namespace multisoap {

// Not std::tolower/std::toupper: the locale must not change how a name compares.
inline char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
inline char asciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool equalsIgnoringCase(std::string_view a, std::string_view b);

// A strict weak order with ASCII letters folded, for case-blind lookup tables.
bool lessIgnoringCase(std::string_view a, std::string_view b);

std::string upperCase(std::string_view text);

}  // namespace multisoap
