// A quick decoder for the plain replies that nearly every call gets: ASCII, UTF-8, no markup beyond
// elements, attributes and the predefined entities, an Envelope with one Body and a result that is
// plain text. Building and walking a full document costs more than the rest of the call; this reads
// the reply once, in place.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace multisoap {

// The value the full decoder would return for reply, or nothing when the reply is anything but
// plain (a fault, a header, a reference, markup in the result, an error of any kind, a construct
// this reader does not know). Never throws for any input; the caller then decodes in full.
std::optional<std::string> decodePlainReply(std::string_view reply, bool wantResult,
                                            const std::vector<std::string>& returnPartNames);

}  // namespace multisoap
