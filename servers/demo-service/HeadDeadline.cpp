/*
 * Gives each connection a phase that two threads move by compare-and-exchange: its polling thread
 * through Waiting, RequestLine and Serving and back to Waiting, the watch thread to Expired.
 * Whichever exchange comes first decides whether the request is served or its socket shut. The
 * mutex guards the map of connections, while phase and deadline are atomics, so the calls made for
 * a request take no lock. Nothing here leads out of Expired.
 */
#include "HeadDeadline.h"

#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <string>

#include "DemoErrors.h"

namespace multisoap::demo {
namespace {

using Clock = std::chrono::steady_clock;

enum Phase : int { Waiting, RequestLine, Serving, Expired };

std::int64_t nowTicks() { return Clock::now().time_since_epoch().count(); }

}  // namespace

struct HeadDeadline::Connection {
  int socket = -1;
  std::atomic<int> phase{Waiting};
  std::atomic<std::int64_t> deadline{0};  // in Clock ticks; counts while Waiting or RequestLine
  std::chrono::milliseconds limit{0};
};

// The watch starts inside this list; watcher_ is declared last, so the mutex, the map and the
// flags it uses already exist.
HeadDeadline::HeadDeadline(std::chrono::milliseconds limit) : limit_(limit), watcher_([this] { watch(); }) {}

HeadDeadline::~HeadDeadline() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  watcher_.join();
}

HeadDeadline::Connection* HeadDeadline::opened(int socket) {
  auto connection = std::make_unique<Connection>();
  connection->socket = socket;
  connection->limit = limit_;
  connection->deadline = (Clock::now() + limit_).time_since_epoch().count();
  // Taken before the move below, which leaves connection empty.
  Connection* handle = connection.get();
  std::lock_guard lock(mutex_);
  connections_.emplace(handle, std::move(connection));
  return handle;
}

void HeadDeadline::closed(Connection* connection) {
  if (!connection) return;
  std::unique_ptr<Connection> ended;  // freed outside the lock
  std::lock_guard lock(mutex_);
  if (auto at = connections_.find(connection); at != connections_.end()) {
    ended = std::move(at->second);
    connections_.erase(at);
  }
}

void HeadDeadline::requestLineArrived(Connection* connection) {
  int expected = Waiting;
  if (connection) connection->phase.compare_exchange_strong(expected, RequestLine);
}

bool HeadDeadline::headComplete(Connection* connection) {
  if (!connection) return true;
  // A failed exchange reloads phase, so the loop ends either with Serving stored or with Expired
  // seen.
  int phase = connection->phase.load();
  while (phase != Expired && !connection->phase.compare_exchange_weak(phase, Serving)) {
  }
  return phase != Expired;
}

void HeadDeadline::replyDone(Connection* connection) {
  if (!connection) return;
  // The new deadline goes in before the phase returns to Waiting; the other way round, the watch
  // could find a Waiting connection with the previous request's deadline and expire it.
  connection->deadline = (Clock::now() + connection->limit).time_since_epoch().count();
  int expected = Serving;
  connection->phase.compare_exchange_strong(expected, Waiting);
}

void HeadDeadline::refuse(Connection* connection) {
  if (!connection) return;
  connection->phase = Expired;
  ::shutdown(connection->socket, SHUT_RDWR);
}

void HeadDeadline::shorten(Connection* connection, std::chrono::milliseconds within) {
  if (!connection) return;
  // The limit shrinks as well as the deadline, so a later replyDone() cannot hand back the longer
  // time.
  connection->limit = std::min(connection->limit, within);
  connection->deadline = std::min(connection->deadline.load(), (Clock::now() + within).time_since_epoch().count());
}

std::uint64_t HeadDeadline::expired() const {
  std::lock_guard lock(mutex_);
  return expired_;
}

// Runs under mutex_, so the socket is still open: the daemon closes it only after closed().
void HeadDeadline::expire(Connection& connection) {
  // If the request line arrives after this load, the exchange below fails and the connection is
  // left to the next round.
  int phase = connection.phase.load();
  if (phase != Waiting && phase != RequestLine) return;
  if (connection.deadline.load() > nowTicks()) return;
  // Winning this exchange keeps the polling thread from starting a reply on the same socket.
  if (!connection.phase.compare_exchange_strong(phase, Expired)) return;
  // The send must not block, as mutex_ is held and every opening or closing connection would wait
  // with it.
  if (phase == RequestLine) {
    const std::string body = headTimeoutText();
    const std::string reply = "HTTP/1.1 408 Request Timeout\r\nContent-Type: text/plain; charset=utf-8\r\n"
                              "Content-Length: " + std::to_string(body.size()) +
                              "\r\nConnection: close\r\n\r\n" + body;
    (void)::send(connection.socket, reply.data(), reply.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  }
  // The polling thread then reads the end of the stream and closes the connection itself.
  ::shutdown(connection.socket, SHUT_RDWR);
  ++expired_;
}

void HeadDeadline::watch() {
  // An eighth of the limit, within bounds: 2000 ms gives a check every 250 ms, 30000 ms gives 1000
  // rather than 3750, and 40 ms gives 10.
  const auto interval = std::clamp<std::chrono::milliseconds>(limit_ / 8, std::chrono::milliseconds(10),
                                                              std::chrono::milliseconds(1000));
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    wake_.wait_for(lock, interval, [this] { return stopping_; });
    if (stopping_) break;
    for (auto& entry : connections_) expire(*entry.second);
  }
}

}  // namespace multisoap::demo
