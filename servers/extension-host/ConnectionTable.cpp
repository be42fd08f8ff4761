#include "servers/extension-host/ConnectionTable.h"

#include <algorithm>
#include <memory>

#include "servers/common/AddressKey.h"
#include "servers/extension-host/Refusals.h"

namespace multisoap::exthost {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kSweepInterval = std::chrono::milliseconds(200);

std::int64_t nowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

std::int64_t ns(std::chrono::seconds seconds) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(seconds).count();
}

std::string keyOf(const sockaddr* address) { return tools::addressKey(address); }

}  // namespace

ConnectionTable::ConnectionTable(ConnectionLimits limits, RefusalLog& refusals)
    : limits_(limits), refusals_(refusals) {}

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

Connection* ConnectionTable::opened(int fd, const sockaddr* address, ConnectionOwner& owner) {
  auto connection = std::make_unique<Connection>();
  connection->owner = &owner;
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

bool ConnectionTable::idleFor(const Connection& connection, std::chrono::seconds limit) {
  return connection.headSince.load(std::memory_order_relaxed) == 0 &&
         nowNs() - connection.readySince.load(std::memory_order_relaxed) > ns(limit);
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
  const std::int64_t idleLimit = ns(limits_.idleTimeout);
  std::lock_guard lock(mutex_);
  for (Connection* c = head_; c != nullptr; c = c->next) {
    if (c->timedOut.load(std::memory_order_relaxed)) continue;  // its owner knows
    if (c->headComplete.load(std::memory_order_acquire)) {
      if (c->bodyPhase.load(std::memory_order_acquire) != Connection::Receiving) continue;
      std::uint8_t receiving = Connection::Receiving;
      if (now - c->bodySince.load(std::memory_order_relaxed) > bodyLimit &&
          c->bodyPhase.compare_exchange_strong(receiving, Connection::Late))
        timeOut(*c, RefusalKind::BodyDeadline, Lateness::Body);
      continue;
    }
    const std::int64_t since = c->headSince.load(std::memory_order_relaxed);
    if (since != 0) {
      if (now - since > headLimit) timeOut(*c, RefusalKind::HeadDeadline, Lateness::Head);
    } else if (now - c->readySince.load(std::memory_order_relaxed) > idleLimit) {
      // Kept alive with nothing sent: closed without a word, told again each sweep until it is.
      c->owner->late(Lateness::Idle);
    }
  }
}

void ConnectionTable::timeOut(Connection& c, RefusalKind kind, Lateness lateness) {
  c.timedOut.store(true, std::memory_order_relaxed);
  refusals_.count(kind);
  c.owner->late(lateness);
}

}  // namespace multisoap::exthost
