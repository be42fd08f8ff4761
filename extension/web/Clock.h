// The one source of wall-clock time for sessions, cookies and caching headers, so tests can move it.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>

namespace multisoap {

class Clock {
 public:
  using time_point = std::chrono::system_clock::time_point;
  virtual ~Clock() = default;
  virtual time_point now() const = 0;
};

// The real clock.
Clock& systemClock();
// The real clock, run ahead by the seconds in offsetFile when one is named (a test seam).
std::unique_ptr<Clock> makeSystemClock(std::filesystem::path offsetFile);

}  // namespace multisoap
