// A process's established TCP connections to one loopback port, counted from /proc: at one moment,
// or the most seen while something runs.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <thread>

namespace multisoap::test {

// Established TCP connections of process pid (a child of this one) whose far end is 127.0.0.1:port.
// Only the process's own sockets count: on loopback another test's connection whose ephemeral port
// happens to be the same number shows that port as the far end of its server's socket.
int connectionsTo(pid_t pid, int port);

// Counts connectionsTo(pid, port) over and over on a thread of its own until stopped.
class ConnectionPeak {
 public:
  ConnectionPeak(pid_t pid, int port);
  ~ConnectionPeak();  // stops
  ConnectionPeak(const ConnectionPeak&) = delete;
  ConnectionPeak& operator=(const ConnectionPeak&) = delete;

  int stop();  // the most seen at once
  int samples() const { return samples_.load(); }

 private:
  std::atomic<bool> stopping_{false};
  std::atomic<int> peak_{0};
  std::atomic<int> samples_{0};
  std::thread watcher_;
};

}  // namespace multisoap::test
