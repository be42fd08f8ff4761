// The host's listening socket and the thread that accepts on it. Each connection goes to the server,
// which gives the event threads one each in turn, so connections spread evenly. With an acceptor on
// every event thread, whichever is idle takes a burst of connections in one go: one thread could end
// up with half of them while another had two.
#pragma once

#include <sys/socket.h>

#include <functional>
#include <thread>

namespace multisoap::exthost {

class ConnectionTable;

class Acceptor {
 public:
  // Each connection passes the table's limits before the server takes it.
  explicit Acceptor(ConnectionTable& table) : table_(table) {}
  ~Acceptor();  // stop(), then closes the socket
  Acceptor(const Acceptor&) = delete;
  Acceptor& operator=(const Acceptor&) = delete;

  // Binds and listens; false if either fails (errno tells why). Throws StartupError if what it
  // needs besides cannot be had.
  bool listenOn(const sockaddr* address, socklen_t length);
  int port() const { return port_; }

  // Takes the descriptor of an admitted connection; the table has counted it.
  using Taker = std::function<void(int fd, const sockaddr* address)>;
  // Hands every connection accepted from now on to take, which must be callable until stop().
  void start(Taker take);
  // Accepts no more. The socket stays open until destruction, so that a client connecting meanwhile
  // waits in the backlog as it would with a busy server, and is turned away only when the host exits.
  void stop();
  // Accepts no more and closes the socket: a client connecting from now on is refused at once (a
  // balancer tries another host), where one left in the backlog would be reset once the host exits,
  // with its request sent. Those already in the backlog are taken first.
  void stopListening();

 private:
  void acceptLoop();
  // Accepts until the backlog is empty or accept() fails otherwise; returns that errno.
  int acceptAll();

  ConnectionTable& table_;
  int socket_ = -1;
  int wake_ = -1;  // eventfd: stop() ends the loop's wait
  int port_ = 0;
  Taker take_;
  std::thread thread_;
};

}  // namespace multisoap::exthost
