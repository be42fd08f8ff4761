// How many requests the extension handles at once: the web request layer's cap, which the stored
// ThreadPoolSize states as well. One more is refused at once, never queued.
#pragma once

#include <chrono>
#include <cstddef>

namespace multisoap {

inline constexpr std::size_t kMaxConcurrentRequests = 32;

// How long unloading waits for requests that are still being handled.
inline constexpr std::chrono::seconds kUnloadWait{60};

}  // namespace multisoap
