// How many requests the extension handles at once: the web request layer's cap, which the stored
// ThreadPoolSize states as well. One more is refused at once, never queued.
#pragma once

#include <cstddef>

namespace multisoap {

inline constexpr std::size_t kMaxConcurrentRequests = 32;

}  // namespace multisoap
