#include "extension/soap/ServiceConnection.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>

namespace multisoap {

namespace {

std::atomic<std::size_t> openCount{0};

// A socket that reads as ended (its pair's other end is closed), made once for the library's life:
// every reset connection's number is made a copy of it, and a copy costs one call where a fresh
// pair cost three. What libcurl does with the copy (poll, read, close) leaves the others alone.
class EndedSocket {
 public:
  EndedSocket() {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return;
    ::close(pair[1]);
    fd_ = pair[0];
  }
  ~EndedSocket() {
    if (fd_ >= 0) ::close(fd_);
  }
  EndedSocket(const EndedSocket&) = delete;
  EndedSocket& operator=(const EndedSocket&) = delete;

  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

// Ends a connection now, with a reset rather than the closing handshake, and leaves the number
// taken by a socket that reads as ended: libcurl still owns the descriptor and closes it in its own
// time. The handshake would leave a TIME-WAIT on this side for every press; with thousands a second,
// the system then searches long for a port for each connect. The exchange on the connection is
// complete, so the reset loses nothing.
void resetAtOnce(int fd) {
  static const EndedSocket ended;
  const linger abortive{1, 0};
  if (ended.fd() >= 0 && ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive) == 0 &&
      ::dup3(ended.fd(), fd, O_CLOEXEC) == fd) {  // closes the connection's socket
    return;
  }
  ::shutdown(fd, SHUT_RDWR);
}

}  // namespace

std::unique_ptr<ServiceConnection> ServiceConnection::open() {
  std::unique_ptr<ServiceConnection> connection(new ServiceConnection);
  connection->handle_.reset(curl_easy_init());
  if (!connection->handle_) return nullptr;
  CURL* curl = connection->handle_.get();
  curl_easy_setopt(curl, CURLOPT_OPENSOCKETFUNCTION, onOpenSocket);
  curl_easy_setopt(curl, CURLOPT_OPENSOCKETDATA, connection.get());
  curl_easy_setopt(curl, CURLOPT_CLOSESOCKETFUNCTION, onCloseSocket);
  curl_easy_setopt(curl, CURLOPT_CLOSESOCKETDATA, connection.get());
  return connection;
}

// The handle goes first, while the socket list its cleanup reports to is still there.
ServiceConnection::~ServiceConnection() { handle_.reset(); }

// As libcurl opens sockets itself.
curl_socket_t ServiceConnection::onOpenSocket(void* self, curlsocktype, curl_sockaddr* address) {
  const curl_socket_t fd = ::socket(address->family, address->socktype, address->protocol);
  if (fd == CURL_SOCKET_BAD) return CURL_SOCKET_BAD;
  auto& sockets = static_cast<ServiceConnection*>(self)->sockets_;
  // A number the system hands out again belonged to a socket that is closed, whoever closed it.
  std::erase_if(sockets, [fd](const Socket& s) {
    if (s.fd == fd && !s.ended) openCount.fetch_sub(1, std::memory_order_relaxed);
    return s.fd == fd;
  });
  try {
    sockets.push_back(Socket{fd, false});
  } catch (...) {
    ::close(fd);
    return CURL_SOCKET_BAD;
  }
  openCount.fetch_add(1, std::memory_order_relaxed);
  return fd;
}

int ServiceConnection::onCloseSocket(void* self, curl_socket_t fd) {
  auto& sockets = static_cast<ServiceConnection*>(self)->sockets_;
  const auto at = std::find_if(sockets.begin(), sockets.end(), [fd](const Socket& s) { return s.fd == fd; });
  if (at != sockets.end()) {
    if (!at->ended) openCount.fetch_sub(1, std::memory_order_relaxed);
    sockets.erase(at);
  }
  return ::close(fd);
}

ServiceConnection::Socket* ServiceConnection::activeSocket() {
  curl_socket_t fd = CURL_SOCKET_BAD;
  if (curl_easy_getinfo(handle_.get(), CURLINFO_ACTIVESOCKET, &fd) != CURLE_OK || fd == CURL_SOCKET_BAD) {
    return nullptr;
  }
  const auto at = std::find_if(sockets_.begin(), sockets_.end(), [fd](const Socket& s) { return s.fd == fd; });
  return at == sockets_.end() ? nullptr : &*at;
}

void ServiceConnection::endConnection() {
  Socket* socket = activeSocket();
  if (socket == nullptr || socket->ended) return;
  resetAtOnce(socket->fd);
  socket->ended = true;
  openCount.fetch_sub(1, std::memory_order_relaxed);
}

bool ServiceConnection::connected() {
  const Socket* socket = activeSocket();
  return socket != nullptr && !socket->ended;
}

std::size_t openServiceConnections() { return openCount.load(std::memory_order_relaxed); }

}  // namespace multisoap
