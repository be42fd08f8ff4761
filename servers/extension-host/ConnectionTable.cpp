/*
 * Carries a client connection from admission to close, while one sweeper thread enforces its
 * deadlines. admit() reserves a place under the descriptor, opened() moves it into a Connection,
 * and closed() gives it back, or notTaken() if the connection never opened. Event threads record a
 * request's progress in atomics that the sweep reads; for the body, a compare-and-swap on
 * bodyPhase settles which side came first. What the sweep finds late goes to the connection's
 * owner, and missed head and body deadlines are counted in the refusal log as well.
 */
#include "servers/extension-host/ConnectionTable.h"

#include <algorithm>
#include <memory>

#include "servers/common/AddressKey.h"
#include "servers/extension-host/Refusals.h"

namespace multisoap::exthost {
namespace {

using Clock = std::chrono::steady_clock;
// A missed deadline is noticed at the next sweep, so a 60 s body limit may take effect some 200 ms
// late, plus the time a pass takes.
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
    : limits_(limits),
      refusals_(refusals),
      guard_({limits.total, limits.perAddress, limits.headTimeout, limits.idleTimeout}) {}

ConnectionTable::~ConnectionTable() { stopSweeping(); }

bool ConnectionTable::admit(int fd, const sockaddr* address) {
  std::string key = keyOf(address);
  std::lock_guard lock(mutex_);
  // Its descriptor is free again, so an earlier admission under it closed without being taken.
  if (auto stale = admitted_.find(fd); stale != admitted_.end()) {
    guard_.release(stale->second);
    admitted_.erase(stale);
  }
  switch (guard_.admit(key)) {
    case tools::Admission::OverTotal:
      refusals_.count(RefusalKind::TotalConnections);
      return false;
    case tools::Admission::OverPerAddress:
      refusals_.count(RefusalKind::PerAddress);
      return false;
    case tools::Admission::Admitted:
      break;
  }
  // The key is kept because the guard counts per address: the release must name the same key as
  // the admission.
  admitted_.emplace(fd, std::move(key));
  return true;
}

void ConnectionTable::notTaken(int fd) {
  std::lock_guard lock(mutex_);
  if (auto found = admitted_.find(fd); found != admitted_.end()) {
    guard_.release(found->second);
    admitted_.erase(found);
  }
}

Connection* ConnectionTable::opened(int fd, const sockaddr* address, ConnectionOwner& owner) {
  auto connection = std::make_unique<Connection>();
  connection->owner = &owner;
  {
    std::lock_guard lock(mutex_);
    if (auto found = admitted_.find(fd); found != admitted_.end()) {
      connection->addressKey = std::move(found->second);
      admitted_.erase(found);
    } else {
      // Not seen by admit(): counted all the same, so that closed() balances it.
      connection->addressKey = keyOf(address);
      guard_.hold(connection->addressKey);
    }
  }
  // Watched only once owner and addressKey are set, since the sweep may call owner->late() from
  // here on.
  guard_.watch(*connection);
  return connection.release();  // back in closed()
}

void ConnectionTable::closed(Connection* raw) {
  std::unique_ptr<Connection> connection(raw);
  if (!connection) return;
  // Unwatching comes before the Connection is deleted on return, so the sweep cannot reach a freed
  // one.
  guard_.unwatch(*connection);
  guard_.release(connection->addressKey);
}

void ConnectionTable::requestLineSeen(Connection& connection) {
  // The first request's clock has run since the connection opened; a later one's starts here.
  tools::ConnectionGuard::headBegins(connection);
}

bool ConnectionTable::headCompleted(Connection& connection) { return tools::ConnectionGuard::headCompleted(connection); }

void ConnectionTable::requestFinished(Connection& connection) {
  connection.bodyPhase.store(Connection::None, std::memory_order_relaxed);
  tools::ConnectionGuard::requestFinished(connection);
}

void ConnectionTable::receivingBody(Connection& connection, bool receiving) {
  if (receiving) {
    // Stored before the phase: the release store below pairs with the sweep's acquire load, so a
    // sweep that sees Receiving also sees this start and not an earlier body's.
    connection.bodySince.store(nowNs(), std::memory_order_relaxed);
    connection.bodyPhase.store(Connection::Receiving, std::memory_order_release);
    return;
  }
  (void)bodyCompleted(connection);
}

bool ConnectionTable::bodyCompleted(Connection& connection) {
  std::uint8_t phase = Connection::Receiving;
  // Receiving turns to None and the body is in time. If the exchange fails, phase holds what was
  // found: None means no body was awaited, also fine; Late means the sweep won, and Late stays in
  // place.
  if (connection.bodyPhase.compare_exchange_strong(phase, Connection::None)) return true;
  return phase != Connection::Late;
}

bool ConnectionTable::idleFor(const Connection& connection, std::chrono::seconds limit) {
  return tools::ConnectionGuard::idleFor(connection, limit);
}

void ConnectionTable::startSweeping() {
  // To be called once: assigning over a running thread terminates the process, and stopping_ is
  // not reset, so a loop started after stopSweeping() ends at its first wait.
  sweeper_ = std::thread([this] { sweepLoop(); });
}

void ConnectionTable::stopSweeping() {
  {
    std::lock_guard lock(sweepMutex_);
    // Set under the lock, so the sweeper cannot miss the wake-up between testing the flag and
    // going to sleep.
    stopping_ = true;
  }
  sweepWake_.notify_all();
  if (sweeper_.joinable()) sweeper_.join();
}

void ConnectionTable::sweepLoop() {
  std::unique_lock lock(sweepMutex_);
  while (!sweepWake_.wait_for(lock, kSweepInterval, [this] { return stopping_; })) {
    // Released during the pass, so stopSweeping() can set its flag meanwhile.
    lock.unlock();
    sweepOnce();
    refusals_.flushDue();
    lock.lock();
  }
  refusals_.flushAll();
}

void ConnectionTable::sweepOnce() {
  const std::int64_t now = nowNs();
  const std::int64_t bodyLimit = ns(limits_.bodyTimeout);
  guard_.sweep([&](tools::GuardedConnection& guarded, tools::ConnectionGuard::Verdict verdict) {
    auto& c = static_cast<Connection&>(guarded);  // the table watches only its own
    switch (verdict) {
      case tools::ConnectionGuard::Verdict::HeadLate:
        return timeOut(c, RefusalKind::HeadDeadline, Lateness::Head);
      case tools::ConnectionGuard::Verdict::Idle:
        // Kept alive with nothing sent: closed without a word, told again each sweep until it is.
        return c.owner->late(Lateness::Idle);
      case tools::ConnectionGuard::Verdict::Serving: {
        if (c.bodyPhase.load(std::memory_order_acquire) != Connection::Receiving) return;
        std::uint8_t receiving = Connection::Receiving;
        // With a 60 s limit, a body begun 61 s ago is late and one begun exactly 60 s ago is not.
        // One begun after now was read gives a negative difference, hence not late. If the event
        // thread takes the body first, the exchange fails and nothing is counted or told.
        if (now - c.bodySince.load(std::memory_order_relaxed) > bodyLimit &&
            c.bodyPhase.compare_exchange_strong(receiving, Connection::Late))
          timeOut(c, RefusalKind::BodyDeadline, Lateness::Body);
        return;
      }
    }
  });
}

void ConnectionTable::closeIdle() {
  // A fresh connection's head clock runs from its opening (its first request is on its way), so only
  // those kept alive between requests are idle here.
  guard_.forEachIdle([](tools::GuardedConnection& guarded) {
    static_cast<Connection&>(guarded).owner->late(Lateness::Drain);  // the table watches only its own
  });
}

std::size_t ConnectionTable::requestsOnTheirWay() {
  std::size_t count = 0;
  guard_.forEach([&count](tools::GuardedConnection& guarded) {
    const auto& c = static_cast<const Connection&>(guarded);
    if (c.phase() == tools::GuardedConnection::Head || c.bodyPhase.load(std::memory_order_acquire) == Connection::Receiving)
      ++count;
  });
  return count;
}

void ConnectionTable::timeOut(Connection& c, RefusalKind kind, Lateness lateness) {
  refusals_.count(kind);
  c.owner->late(lateness);
}

}  // namespace multisoap::exthost
