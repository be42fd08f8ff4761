// SIGINT and SIGTERM as an event the main thread waits for.
#pragma once

#include <signal.h>

#include <chrono>

namespace multisoap::exthost {

class ShutdownSignal {
 public:
  // Blocks SIGINT and SIGTERM in the calling thread and so in every thread started after it, which
  // leaves them to wait(). Construct before any thread starts.
  ShutdownSignal();
  ~ShutdownSignal();
  ShutdownSignal(const ShutdownSignal&) = delete;
  ShutdownSignal& operator=(const ShutdownSignal&) = delete;

  // Returns the signal number once one of them has arrived.
  int wait();
  // The same, but gives up after timeout: returns 0 then.
  int waitFor(std::chrono::seconds timeout);

 private:
  sigset_t set_;
  sigset_t previous_;
};

}  // namespace multisoap::exthost
