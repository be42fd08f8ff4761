/*
 * Opens a batch of blocking loopback connections and then drives them together on the calling
 * thread, with no thread or lock of its own. fds_ and received_ run in parallel: slot i is the
 * same connection in both, and a closed connection keeps its slot as -1 so that the indexes stay
 * valid. Sending may already collect bytes and count closes, and reading carries on from there.
 */
#include "tests/support/ConnectionCrowd.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace multisoap::test {

std::size_t raiseOwnOpenFileLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024;
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
  // Read back because setrlimit's result is not looked at: if the raise was refused, this gives
  // the soft limit still in force.
  getrlimit(RLIMIT_NOFILE, &limit);
  return static_cast<std::size_t>(limit.rlim_cur);
}

int connectFrom(const std::string& source, int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in local{};
  local.sin_family = AF_INET;
  // Binding before connect fixes the source address; the port stays 0, so the kernel picks one.
  if (inet_pton(AF_INET, source.c_str(), &local.sin_addr) != 1 ||
      ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    ::close(fd);
    return -1;
  }
  sockaddr_in remote{};
  remote.sin_family = AF_INET;
  remote.sin_port = htons(static_cast<uint16_t>(port));
  remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

ConnectionCrowd::ConnectionCrowd(int port, std::size_t count, std::size_t addresses, const std::string& subnet) {
  fds_.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    // With addresses = 3, connections 0 to 4 end in 1, 2, 3, 1, 2. addresses is the divisor, so it
    // must be at least 1.
    const int fd = connectFrom(subnet + std::to_string(1 + i % addresses), port);
    if (fd < 0) throw std::runtime_error("connection " + std::to_string(i) + " of the crowd failed");
    fds_.push_back(fd);
  }
  received_.resize(fds_.size());
}

ConnectionCrowd::~ConnectionCrowd() {
  for (int fd : fds_)
    if (fd >= 0) ::close(fd);
}

void ConnectionCrowd::sendToAll(const std::string& bytes) {
  // By reference, so that -1 is written into fds_ itself and the element's address gives its index
  // in received_.
  for (int& fd : fds_) {
    if (fd < 0) continue;
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      // Reset by the host: what it sent before may still be read.
      char buffer[4096];
      ssize_t got;
      while ((got = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT)) > 0)
        received_[&fd - fds_.data()].append(buffer, static_cast<std::size_t>(got));
      ::close(fd);
      fd = -1;
      ++closedByPeer_;
    }
  }
}

std::vector<std::string> ConnectionCrowd::readUntilClosed(std::chrono::steady_clock::time_point deadline) {
  while (std::chrono::steady_clock::now() < deadline) {
    std::vector<pollfd> waiting;
    std::vector<std::size_t> index;
    for (std::size_t i = 0; i < fds_.size(); ++i) {
      if (fds_[i] < 0) continue;
      waiting.push_back({fds_[i], POLLIN, 0});
      // Maps a poll position back to its slot: with slot 0 closed, waiting[0] is slot 1.
      index.push_back(i);
    }
    if (waiting.empty()) break;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // At least 1 ms, since the deadline may have passed by now and poll takes a negative time-out
    // as endless.
    if (::poll(waiting.data(), waiting.size(), static_cast<int>(std::max<long>(1, left.count()))) <= 0) continue;
    for (std::size_t k = 0; k < waiting.size(); ++k) {
      if (waiting[k].revents == 0) continue;
      const std::size_t i = index[k];
      char buffer[4096];
      const ssize_t got = ::recv(fds_[i], buffer, sizeof buffer, MSG_DONTWAIT);
      if (got > 0) {
        received_[i].append(buffer, static_cast<std::size_t>(got));
      } else if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
        ::close(fds_[i]);
        fds_[i] = -1;
        ++closedByPeer_;
      }
    }
  }
  // Connections open at the deadline stay open, and a later call returns the earlier bytes too.
  return received_;
}

}  // namespace multisoap::test
