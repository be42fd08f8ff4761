#include "servers/extension-host/ConnectionTable.h"

#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

#include "servers/common/AddressKey.h"
#include "servers/extension-host/Refusals.h"

namespace multisoap::exthost {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kSweepInterval = std::chrono::milliseconds(200);
// How long a client has to read the 408 before the connection is cut.
constexpr auto kLingerAfterAnswer = std::chrono::seconds(1);
constexpr auto kIdleMargin = std::chrono::seconds(5);

std::int64_t nowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

std::int64_t ns(std::chrono::seconds seconds) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(seconds).count();
}

std::string keyOf(const sockaddr* address) { return tools::addressKey(address); }

}  // namespace

ConnectionTable::ConnectionTable(ConnectionLimits limits, RefusalLog& refusals, TimeoutAnswers answers)
    : limits_(limits), refusals_(refusals), timeoutAnswers_(std::move(answers)) {}

ConnectionTable::~ConnectionTable() { stopSweeping(); }

bool ConnectionTable::admit(int fd, const sockaddr* address) {
  std::string key = keyOf(address);
  std::lock_guard lock(mutex_);
  // Its descriptor is free again, so an earlier admission under it closed without being taken.
  if (auto stale = admitted_.find(fd); stale != admitted_.end()) {
    release(stale->second);
    admitted_.erase(stale);
  }
  if (reserved_ >= limits_.total) {
    refusals_.count(RefusalKind::TotalConnections);
    return false;
  }
  std::size_t& fromAddress = perAddress_[key];
  if (limits_.perAddress > 0 && fromAddress >= limits_.perAddress) {
    refusals_.count(RefusalKind::PerAddress);
    return false;
  }
  ++fromAddress;
  ++reserved_;
  admitted_.emplace(fd, std::move(key));
  return true;
}

void ConnectionTable::notTaken(int fd) {
  std::lock_guard lock(mutex_);
  if (auto found = admitted_.find(fd); found != admitted_.end()) {
    release(found->second);
    admitted_.erase(found);
  }
}

Connection* ConnectionTable::opened(int fd, const sockaddr* address) {
  auto connection = std::make_unique<Connection>();
  connection->fd = fd;
  const std::int64_t now = nowNs();
  connection->headSince = now;  // a client connects to send a request: its head's clock runs
  connection->readySince = now;
  std::lock_guard lock(mutex_);
  if (auto found = admitted_.find(fd); found != admitted_.end()) {
    connection->addressKey = std::move(found->second);
    admitted_.erase(found);
  } else {
    // Not seen by admit(): counted all the same, so that closed() balances it.
    connection->addressKey = keyOf(address);
    ++perAddress_[connection->addressKey];
    ++reserved_;
  }
  connection->next = head_;
  if (head_ != nullptr) head_->previous = connection.get();
  head_ = connection.get();
  open_.fetch_add(1, std::memory_order_relaxed);
  return connection.release();  // back in closed()
}

void ConnectionTable::closed(Connection* raw) {
  std::unique_ptr<Connection> connection(raw);
  if (!connection) return;
  std::lock_guard lock(mutex_);
  if (connection->previous != nullptr) connection->previous->next = connection->next;
  if (connection->next != nullptr) connection->next->previous = connection->previous;
  if (head_ == connection.get()) head_ = connection->next;
  release(connection->addressKey);
  open_.fetch_sub(1, std::memory_order_relaxed);
}

void ConnectionTable::release(const std::string& addressKey) {
  auto found = perAddress_.find(addressKey);
  if (found != perAddress_.end() && --found->second == 0) perAddress_.erase(found);
  if (reserved_ > 0) --reserved_;
}

void ConnectionTable::requestLineSeen(Connection& connection) {
  // The first request's clock has run since the connection opened; a later one's starts here.
  if (connection.headSince.load(std::memory_order_relaxed) == 0)
    connection.headSince.store(nowNs(), std::memory_order_relaxed);
}

bool ConnectionTable::headCompleted(Connection& connection) {
  connection.headComplete.store(true, std::memory_order_relaxed);
  return !connection.timedOut.load(std::memory_order_relaxed);
}

void ConnectionTable::requestFinished(Connection& connection) {
  connection.headSince.store(0, std::memory_order_relaxed);
  connection.bodyPhase.store(Connection::None, std::memory_order_relaxed);
  connection.readySince.store(nowNs(), std::memory_order_relaxed);
  connection.headComplete.store(false, std::memory_order_release);
}

void ConnectionTable::receivingBody(Connection& connection, bool receiving) {
  if (receiving) {
    connection.bodySince.store(nowNs(), std::memory_order_relaxed);
    connection.bodyPhase.store(Connection::Receiving, std::memory_order_release);
    return;
  }
  (void)bodyCompleted(connection);
}

bool ConnectionTable::bodyCompleted(Connection& connection) {
  std::uint8_t phase = Connection::Receiving;
  if (connection.bodyPhase.compare_exchange_strong(phase, Connection::None)) return true;
  return phase != Connection::Late;
}

bool ConnectionTable::bodyLate(const Connection& connection) {
  return connection.bodyPhase.load(std::memory_order_relaxed) == Connection::Late;
}

void ConnectionTable::startSweeping() {
  sweeper_ = std::thread([this] { sweepLoop(); });
}

void ConnectionTable::stopSweeping() {
  {
    std::lock_guard lock(sweepMutex_);
    stopping_ = true;
  }
  sweepWake_.notify_all();
  if (sweeper_.joinable()) sweeper_.join();
}

void ConnectionTable::sweepLoop() {
  std::unique_lock lock(sweepMutex_);
  while (!sweepWake_.wait_for(lock, kSweepInterval, [this] { return stopping_; })) {
    lock.unlock();
    sweepOnce();
    refusals_.flushDue();
    lock.lock();
  }
  refusals_.flushAll();
}

void ConnectionTable::sweepOnce() {
  const std::int64_t now = nowNs();
  const std::int64_t headLimit = ns(limits_.headTimeout);
  const std::int64_t bodyLimit = ns(limits_.bodyTimeout);
  // Between requests the library's idle time-out rules; this bound, a little later so that the two
  // never race, only catches a request line trickled into that time.
  const std::int64_t idleLimit = ns(std::max(limits_.headTimeout, limits_.idleTimeout) + kIdleMargin);
  const std::int64_t linger = std::chrono::duration_cast<std::chrono::nanoseconds>(kLingerAfterAnswer).count();
  std::lock_guard lock(mutex_);
  for (Connection* c = head_; c != nullptr; c = c->next) {
    if (c->timedOut.load(std::memory_order_relaxed)) {
      // A client still sending after its 408: reading ends, and the library closes the connection.
      if (!c->readShut && now - c->timedOutAt > linger) {
        ::shutdown(c->fd, SHUT_RD);
        c->readShut = true;
      }
      continue;
    }
    if (c->headComplete.load(std::memory_order_acquire)) {
      if (c->bodyPhase.load(std::memory_order_acquire) != Connection::Receiving || c->readShut) continue;
      std::uint8_t receiving = Connection::Receiving;
      if (now - c->bodySince.load(std::memory_order_relaxed) > bodyLimit &&
          c->bodyPhase.compare_exchange_strong(receiving, Connection::Late)) {
        // The event thread has not taken the body and now never will: nothing else writes here.
        timeOut(*c, now, RefusalKind::BodyDeadline, timeoutAnswers_.body);
        continue;
      }
      char byte = 0;
      if (::recv(c->fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0) {
        ::shutdown(c->fd, SHUT_RDWR);  // wakes the library, which then sees the end and closes
        c->readShut = true;
      }
      continue;
    }
    const std::int64_t since = c->headSince.load(std::memory_order_relaxed);
    const bool late = since != 0 ? now - since > headLimit
                                 : now - c->readySince.load(std::memory_order_relaxed) > idleLimit;
    if (!late) continue;
    // Nothing else writes to a connection whose head is incomplete.
    timeOut(*c, now, RefusalKind::HeadDeadline, timeoutAnswers_.head);
  }
}

void ConnectionTable::timeOut(Connection& c, std::int64_t now, RefusalKind kind, const std::string& answer) {
  c.timedOut.store(true, std::memory_order_relaxed);
  c.timedOutAt = now;
  refusals_.count(kind);
  if (answer.empty()) {
    ::shutdown(c.fd, SHUT_RDWR);
    c.readShut = true;
    return;
  }
  // The socket is non-blocking, and an answer that does not fit its buffer at once is not waited for.
  (void)::send(c.fd, answer.data(), answer.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  ::shutdown(c.fd, SHUT_WR);
}

}  // namespace multisoap::exthost
