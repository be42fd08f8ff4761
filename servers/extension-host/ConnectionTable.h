// Every open client connection, on the servers' shared ConnectionGuard (the limits in total and per
// client address, the head's deadline) with what is the host's own: admission before the accept,
// counted refusals, and the body's deadline. A read time-out that starts again with every byte
// would never end a client trickling its body one byte at a time either; the sweep measures the
// body from the head's end, and tells the connection's owner, which answers 408 and closes. One
// sweep for all connections costs nothing per request, where a timer per connection would be set
// again for each.
#pragma once

#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

#include "servers/common/ConnectionGuard.h"

namespace multisoap::exthost {

class RefusalLog;
enum class RefusalKind;

// What the sweep found on a connection; Drain: the host drains, so a connection waiting for its next
// request is closed now rather than when its idle time runs out.
enum class Lateness { Head, Body, Idle, Drain };

// The server's side of one connection, told by the sweep what is late. late() is called under the
// table's lock, so it must only hand the news to the connection's own thread.
class ConnectionOwner {
 public:
  virtual void late(Lateness lateness) = 0;

 protected:
  ~ConnectionOwner() = default;
};

struct ConnectionLimits {
  std::size_t total = 10000;
  std::size_t perAddress = 64;  // 0: no limit
  std::chrono::seconds headTimeout{30};
  std::chrono::seconds bodyTimeout{60};  // from the end of the head to the end of the body
  std::chrono::seconds idleTimeout{30};  // a kept-alive connection between requests
};

// One client connection, from accept to close: the guard's part, and the host's own deadline for
// the body. The event loop thread that owns the connection writes the request fields; the sweep
// reads them.
struct Connection : tools::GuardedConnection {
  ConnectionOwner* owner = nullptr;
  std::string addressKey;
  // Between a complete head and the end of its body: Receiving, until the event thread takes the
  // body (back to None) or the sweep finds it late (Late); whichever comes first wins.
  enum BodyPhase : std::uint8_t { None, Receiving, Late };
  std::atomic<std::uint8_t> bodyPhase{None};
  std::atomic<std::int64_t> bodySince{0};   // steady ns: when the head ended
};

class ConnectionTable {
 public:
  ConnectionTable(ConnectionLimits limits, RefusalLog& refusals);
  ~ConnectionTable();  // stopSweeping()
  ConnectionTable(const ConnectionTable&) = delete;
  ConnectionTable& operator=(const ConnectionTable&) = delete;

  // Before the server takes a connection: false refuses it (and counts the refusal). Its place is
  // held under its descriptor until opened(), notTaken(), or the descriptor's next admission.
  bool admit(int fd, const sockaddr* address);
  // The server could not take an admitted connection and has closed it.
  void notTaken(int fd);
  // When the server has taken it; the connection then counts until closed(), which owner calls
  // before it is destroyed.
  Connection* opened(int fd, const sockaddr* address, ConnectionOwner& owner);
  void closed(Connection* connection);

  // The request cycle on one connection, from its event loop thread.
  static void requestLineSeen(Connection& connection);
  // False once the deadline has passed: the connection is being closed.
  static bool headCompleted(Connection& connection);
  static void requestFinished(Connection& connection);
  // From the end of the head while a body is to come, until it has come or is refused: the body's
  // deadline runs.
  static void receivingBody(Connection& connection, bool receiving);
  // The whole body is there; false once its deadline has passed: the connection is being closed.
  static bool bodyCompleted(Connection& connection);
  // Whether the connection has waited for its next request longer than limit.
  static bool idleFor(const Connection& connection, std::chrono::seconds limit);

  std::size_t open() const { return guard_.watched(); }

  // Tells the owner of every connection that waits between requests (Lateness::Drain).
  void closeIdle();
  // Connections whose request is on its way: open and its head not yet complete (a new one
  // included), or its body still coming.
  std::size_t requestsOnTheirWay();

  void startSweeping();
  void stopSweeping();

 private:
  void sweepLoop();
  void sweepOnce();
  // Tells the owner of a connection found late, under the guard's lock.
  void timeOut(Connection& connection, RefusalKind kind, Lateness lateness);

  const ConnectionLimits limits_;
  RefusalLog& refusals_;

  // Its lock is held by the sweep while it tells an owner, and by closed() before the owner goes,
  // so the sweep never tells one that is gone.
  tools::ConnectionGuard guard_;
  // Guards admitted_; taken before the guard's lock, never inside it.
  std::mutex mutex_;
  std::unordered_map<int, std::string> admitted_;  // by descriptor: admitted, not yet opened()

  std::mutex sweepMutex_;  // guards stopping_; never held together with mutex_
  std::condition_variable sweepWake_;
  bool stopping_ = false;
  std::thread sweeper_;
};

}  // namespace multisoap::exthost
