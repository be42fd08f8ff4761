// Many raw TCP connections to one loopback port, each from a chosen source address in 127.0.1.0/24
// (every 127/8 address is this machine's), for the host's connection limits and its head deadline.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace multisoap::test {

// Raises this process's open-file limit to its hard limit; returns the soft limit then in force.
std::size_t raiseOwnOpenFileLimit();

// A blocking connect from source to 127.0.0.1:port; the descriptor, or -1.
int connectFrom(const std::string& source, int port);

class ConnectionCrowd {
 public:
  // count connections, spread round-robin over subnet + 1 .. subnet + addresses ("127.0.1.1" ...).
  ConnectionCrowd(int port, std::size_t count, std::size_t addresses, const std::string& subnet = "127.0.1.");
  ~ConnectionCrowd();
  ConnectionCrowd(const ConnectionCrowd&) = delete;
  ConnectionCrowd& operator=(const ConnectionCrowd&) = delete;

  std::size_t size() const { return fds_.size(); }
  // Sends bytes on every connection still open, without waiting; a connection that fails is closed.
  void sendToAll(const std::string& bytes);
  // Reads from every connection until each has been closed by the peer or until deadline; returns
  // what each received (in connection order), and marks them closed.
  std::vector<std::string> readUntilClosed(std::chrono::steady_clock::time_point deadline);
  std::size_t closedByPeer() const { return closedByPeer_; }

 private:
  std::vector<int> fds_;  // -1 once closed
  std::vector<std::string> received_;
  std::size_t closedByPeer_ = 0;
};

}  // namespace multisoap::test
