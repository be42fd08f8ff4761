// Connections and requests the host turns away, by kind: counted for /metrics and logged at most once
// a second per kind, so a flood of refusals costs no flood of log lines.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>

namespace multisoap::exthost {

enum class RefusalKind { TotalConnections, PerAddress, HeadDeadline, BodyLimit };

class RefusalLog {
 public:
  // Thread-safe.
  void count(RefusalKind kind);
  // Cumulative since start.
  std::uint64_t total(RefusalKind kind) const;

 private:
  static constexpr std::size_t kKinds = 4;
  std::array<std::atomic<std::uint64_t>, kKinds> totals_{};
  std::mutex mutex_;  // guards logged_ and lastLog_; taken only when a second may have passed
  std::array<std::uint64_t, kKinds> logged_{};
  std::array<std::chrono::steady_clock::time_point, kKinds> lastLog_{};
};

}  // namespace multisoap::exthost
