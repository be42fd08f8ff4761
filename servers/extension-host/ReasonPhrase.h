// The reason phrase of a status line: the one the extension gives, made safe for the wire, or the
// standard one for its code when it gives none.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace multisoap::exthost {

// Longer phrases are cut here: a status line is no place for a message.
inline constexpr std::size_t kMaxReasonPhrase = 256;

// given without its control characters (CR and LF among them, so it cannot end the line or the head)
// and outer white space, cut at kMaxReasonPhrase bytes; the standard phrase of code when nothing is left.
std::string reasonPhrase(int code, std::string_view given);

// The standard phrase of code; for a code without one, that of its class ("Server Error").
std::string_view standardReasonPhrase(int code);

}  // namespace multisoap::exthost
