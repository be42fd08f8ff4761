// Counts of what the host turns away, for its log and its metrics. A flood of refusals must not
// become a flood of log lines: each kind is logged at most once a second, with its count.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace multisoap::exthost {

enum class RefusalKind { TotalConnections, PerAddress, HeadDeadline, BodyLimit, BodyDeadline };

class RefusalLog {
 public:
  // Thread-safe; writes the line for kind when its last one is a second old.
  void count(RefusalKind kind);
  // Writes the counts that a quiet second left unwritten; called from a timer.
  void flushDue();
  // Writes every count not yet written, as the host stops.
  void flushAll();
  // Cumulative since start.
  std::uint64_t total(RefusalKind kind) const;

 private:
  static constexpr std::size_t kKinds = 5;
  using Clock = std::chrono::steady_clock;
  void writeLocked(std::size_t kind, Clock::time_point now);

  std::array<std::atomic<std::uint64_t>, kKinds> totals_{};
  std::mutex mutex_;  // guards the two arrays below; a leaf lock, held only while a line is written
  std::array<std::uint64_t, kKinds> unlogged_{};
  std::array<Clock::time_point, kKinds> lastLogged_{};
};

}  // namespace multisoap::exthost
