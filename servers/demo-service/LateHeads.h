// demo-service's side of the head deadline. A watch thread sweeps the shared ConnectionGuard and has
// libmicrohttpd close each connection whose head is late. Nothing is written to the client: as a
// server that owns its sockets would, the late head is logged (counted, a line a second at most) as
// a 408 and its connection closed; one that sent nothing is closed without a count. libmicrohttpd's
// own time-out would not do: it starts again with every byte, so a trickled head never meets it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "servers/common/ConnectionGuard.h"

namespace multisoap::demo {

class LateHeads {
 public:
  // Starts the watch. guard must outlive this; every connection it watches must be a ConnectionState.
  LateHeads(tools::ConnectionGuard& guard, std::chrono::milliseconds headTimeout);
  ~LateHeads();  // stops the watch and writes the count not yet logged
  LateHeads(const LateHeads&) = delete;
  LateHeads& operator=(const LateHeads&) = delete;

  // Has the library close the connection on socket, from any thread, while the library has not yet
  // reported the connection closed.
  static void close(int socket);

  std::uint64_t timedOut() const;  // late heads closed as 408 so far

 private:
  void watch();
  void logLocked();

  tools::ConnectionGuard& guard_;
  const std::chrono::milliseconds headTimeout_;
  // Guards everything below; never held together with the guard's lock.
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::uint64_t timedOut_ = 0;
  std::uint64_t unlogged_ = 0;
  std::chrono::steady_clock::time_point lastLogged_{};
  std::thread watcher_;
};

}  // namespace multisoap::demo
