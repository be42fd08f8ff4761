// What the session store has done in this process, for the metrics page. Plain atomics with trivial
// destructors, so they stay valid to the library's last moment.
#pragma once

#include <atomic>
#include <cstdint>

namespace multisoap {

struct SessionStoreCounters {
  std::atomic<std::uint64_t> writes{0};    // a session's state written after a request that changed it
  std::atomic<std::uint64_t> reads{0};     // a session looked up that this host did not hold
  std::atomic<std::uint64_t> takes{0};     // ownership taken over from another host or a released copy
  std::atomic<std::uint64_t> removes{0};   // an expired session's stored copy deleted
  std::atomic<std::uint64_t> restored{0};  // sessions this host took from the store and serves now
  std::atomic<std::uint64_t> staleDropped{0};  // local copies dropped because another host took them
  std::atomic<std::uint64_t> failures{0};  // calls that failed, timed out or were skipped while the store was down
  std::atomic<bool> configured{false};
  std::atomic<bool> up{false};  // the last call was answered; false while the store is down

  static SessionStoreCounters& instance();
};

}  // namespace multisoap
