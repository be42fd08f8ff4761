#include "servers/extension-host/Acceptor.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <thread>

#include "servers/extension-host/ConnectionTable.h"
#include "servers/extension-host/ExtensionHostErrors.h"

namespace multisoap::exthost {

namespace {

// Out of descriptors or memory, accept() would fail at once again: wait a little for some to be freed.
constexpr int kPauseMs = 100;

// Failures that concern only the one connection, or none.
bool passing(int error) { return error == EINTR || error == ECONNABORTED || error == EPROTO; }

}  // namespace

bool Acceptor::listenOn(const sockaddr* address, socklen_t length) {
  wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_ < 0) throw acceptNotStarted(std::strerror(errno));
  socket_ = ::socket(address->sa_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (socket_ < 0) return false;
  const int on = 1;
  // A restarted host binds again at once, past the old one's connections in TIME_WAIT.
  setsockopt(socket_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (address->sa_family == AF_INET6) setsockopt(socket_, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
  if (bind(socket_, address, length) != 0 || listen(socket_, SOMAXCONN) != 0) return false;
  sockaddr_storage bound{};
  socklen_t boundLength = sizeof bound;
  if (getsockname(socket_, reinterpret_cast<sockaddr*>(&bound), &boundLength) != 0) return false;
  port_ = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<const sockaddr_in6*>(&bound)->sin6_port
                                            : reinterpret_cast<const sockaddr_in*>(&bound)->sin_port);
  return true;
}

Acceptor::~Acceptor() {
  stop();
  if (socket_ >= 0) close(socket_);
  if (wake_ >= 0) close(wake_);
}

void Acceptor::start(Taker take) {
  take_ = std::move(take);
  thread_ = std::thread([this] { acceptLoop(); });
}

void Acceptor::stop() {
  if (!thread_.joinable()) return;
  const std::uint64_t one = 1;
  if (write(wake_, &one, sizeof one) < 0) { /* the counter is full: the loop is being woken anyway */ }
  thread_.join();
}

void Acceptor::stopListening() {
  stop();
  if (socket_ < 0) return;
  if (take_) static_cast<void>(acceptAll());
  close(socket_);
  socket_ = -1;
}

int Acceptor::acceptAll() {
  for (;;) {
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    const int client = accept4(socket_, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (client >= 0) {
      const auto* address = reinterpret_cast<const sockaddr*>(&peer);
      if (table_.admit(client, address)) {
        take_(client, address);
      } else {
        close(client);
      }
      continue;
    }
    const int error = errno;
    if (!passing(error)) return error;
  }
}

void Acceptor::acceptLoop() {
  using Clock = std::chrono::steady_clock;
  Clock::time_point lastNote{};
  bool paused = false;
  for (;;) {
    pollfd waits[2] = {{wake_, POLLIN, 0}, {paused ? -1 : socket_, POLLIN, 0}};
    if (poll(waits, 2, paused ? kPauseMs : -1) < 0) {
      if (errno != EINTR) std::this_thread::sleep_for(std::chrono::milliseconds(kPauseMs));
      continue;
    }
    if (waits[0].revents != 0) return;
    paused = false;
    const int error = acceptAll();
    if (error == EAGAIN || error == EWOULDBLOCK) continue;
    // EMFILE and the like: at most a line a second, however many clients meet it.
    paused = true;
    const auto now = Clock::now();
    if (now - lastNote >= std::chrono::seconds(1)) {
      std::fprintf(stderr, "extension-host: %s\n", acceptPaused(std::strerror(error), kPauseMs).c_str());
      lastNote = now;
    }
  }
}

}  // namespace multisoap::exthost
