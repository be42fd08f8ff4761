// The signals an operator steers the host with, as events the main thread waits for: SIGINT and
// SIGTERM stop it, SIGHUP reloads what can be reloaded.
#pragma once

#include <signal.h>

#include <chrono>

namespace multisoap::exthost {

class ControlSignals {
 public:
  // Blocks SIGINT, SIGTERM and SIGHUP in the calling thread and so in every thread started after it,
  // which leaves them to wait(). Construct before any thread starts.
  ControlSignals();
  ~ControlSignals();
  ControlSignals(const ControlSignals&) = delete;
  ControlSignals& operator=(const ControlSignals&) = delete;

  // Returns the signal number once one of them has arrived.
  int wait();
  // The same, but gives up at deadline: returns 0 then.
  int waitUntil(std::chrono::steady_clock::time_point deadline);

 private:
  sigset_t set_;
  sigset_t previous_;
};

}  // namespace multisoap::exthost
