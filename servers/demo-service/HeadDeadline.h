// The deadline for each request head. libmicrohttpd's own time-out restarts with every byte, so a
// client that trickles its head would hold its connection for ever; this one counts from the moment
// a connection is ready for a request (opened, or its previous reply sent) and fires however slowly
// the bytes come. A watch thread closes late connections: with a 408 once the request line has come,
// silently while the connection was idle.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <memory>
#include <unordered_map>

namespace multisoap::demo {

class HeadDeadline {
 public:
  struct Connection;  // one per open connection, owned here

  explicit HeadDeadline(std::chrono::milliseconds limit);
  ~HeadDeadline();  // stops the watch thread; call closed() for every connection first
  HeadDeadline(const HeadDeadline&) = delete;
  HeadDeadline& operator=(const HeadDeadline&) = delete;

  // Connection life, from the daemon's connection notifications. The socket stays ours to touch
  // until closed() returns, which the daemon calls before it closes the socket.
  Connection* opened(int socket);
  void closed(Connection* connection);

  // Request life, on the connection's own polling thread. Lock-free: only the connection's state.
  static void requestLineArrived(Connection* connection);
  // The head is complete; false when the deadline has already closed the connection.
  static bool headComplete(Connection* connection);
  // The reply is done: the next head's time starts now.
  static void replyDone(Connection* connection);
  // Closes at once a connection that is refused, on its own polling thread: no request of it is served.
  static void refuse(Connection* connection);
  // Gives a refused connection only within for its head, which is then answered with a refusal.
  static void shorten(Connection* connection, std::chrono::milliseconds within);

  std::uint64_t expired() const;  // connections closed by the deadline so far

 private:
  void watch();
  void expire(Connection& connection);

  const std::chrono::milliseconds limit_;
  // Guards connections_, stopping_ and expired_; taken when a connection opens or closes and by the
  // watch, never per request, and never together with another lock.
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::unordered_map<Connection*, std::unique_ptr<Connection>> connections_;
  bool stopping_ = false;
  std::uint64_t expired_ = 0;
  std::thread watcher_;
};

}  // namespace multisoap::demo
