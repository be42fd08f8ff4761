// The host's listening socket and the thread that accepts on it. Each connection goes to the
// library, which gives it to one of its event threads by its descriptor, so connections spread
// evenly. Left to the library's own accept, whichever event thread is idle takes a burst of
// connections in one go: one thread could end up with half of them while another had two.
#pragma once

#include <microhttpd.h>
#include <sys/socket.h>

#include <thread>

namespace multisoap::exthost {

class ConnectionTable;

class Acceptor {
 public:
  // Each connection passes the table's limits before the library takes it.
  explicit Acceptor(ConnectionTable& table) : table_(table) {}
  ~Acceptor();  // stop(), then closes the socket
  Acceptor(const Acceptor&) = delete;
  Acceptor& operator=(const Acceptor&) = delete;

  // Binds and listens; false if either fails (errno tells why). Throws StartupError if what it
  // needs besides cannot be had.
  bool listenOn(const sockaddr* address, socklen_t length);
  int port() const { return port_; }

  // Hands every connection accepted from now on to daemon, which must outlive stop().
  void start(MHD_Daemon* daemon);
  // Accepts no more. The socket stays open until destruction, so that a client connecting meanwhile
  // waits in the backlog as it would with a busy server, and is turned away only when the host exits.
  void stop();

 private:
  void acceptLoop();

  ConnectionTable& table_;
  int socket_ = -1;
  int wake_ = -1;  // eventfd: stop() ends the loop's wait
  int port_ = 0;
  MHD_Daemon* daemon_ = nullptr;
  std::thread thread_;
};

}  // namespace multisoap::exthost
