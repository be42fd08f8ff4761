// The one source of wall-clock time for sessions, cookies and caching headers, so tests can move it.
#pragma once

#include <chrono>

namespace multisoap {

class Clock {
 public:
  using time_point = std::chrono::system_clock::time_point;
  virtual ~Clock() = default;
  virtual time_point now() const = 0;
};

// The real clock.
Clock& systemClock();

}  // namespace multisoap
