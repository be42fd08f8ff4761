/*
 * Counts open connections in total and per address, and judges from each watched connection's
 * phase and times whether it is late. admit() or hold() takes a place and release() gives it back;
 * apart from that, watch() links a connection into the list that sweep() walks until unwatch()
 * takes it out. A connection's own thread moves its phase without the lock while sweep() may mark
 * it Late, so the steps of the request cycle use compare-and-exchange and none of them leaves
 * Late.
 */
#include "servers/common/ConnectionGuard.h"

namespace multisoap::tools {
namespace {

// The steady clock does not jump when the system time is set, so no connection turns late by that.
std::int64_t nowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::int64_t ns(std::chrono::milliseconds duration) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(duration).count();
}

}  // namespace

// A late connection stays late: its server is closing it.
void ConnectionGuard::moveUnlessLate(GuardedConnection& c, std::uint8_t to) {
  // A failed exchange loads the current phase into this variable, so the loop sees a Late set
  // meanwhile and stops.
  std::uint8_t phase = c.phase_.load(std::memory_order_relaxed);
  while (phase != GuardedConnection::Late &&
         !c.phase_.compare_exchange_weak(phase, to, std::memory_order_acq_rel)) {
  }
}

ConnectionGuard::ConnectionGuard(GuardLimits limits) : limits_(limits) {}

Admission ConnectionGuard::admit(const std::string& addressKey) {
  std::lock_guard lock(mutex_);
  // Tested before the map is touched, so a refusal here leaves no entry for the address.
  if (held_ >= limits_.total) return Admission::OverTotal;
  // Creates a count of 0 for a new address. A refusal below needs a count of at least 1, so it
  // leaves no empty entry either.
  std::size_t& fromAddress = perAddress_[addressKey];
  if (limits_.perAddress > 0 && fromAddress >= limits_.perAddress) return Admission::OverPerAddress;
  ++fromAddress;
  ++held_;
  return Admission::Admitted;
}

// May take held_ past the total, which is why admit() compares with >=.
void ConnectionGuard::hold(const std::string& addressKey) {
  std::lock_guard lock(mutex_);
  ++perAddress_[addressKey];
  ++held_;
}

void ConnectionGuard::release(const std::string& addressKey) {
  std::lock_guard lock(mutex_);
  auto found = perAddress_.find(addressKey);
  if (found == perAddress_.end()) return;
  // Dropping the entry at zero keeps the map from growing with every address ever seen.
  if (--found->second == 0) perAddress_.erase(found);
  if (held_ > 0) --held_;
}

std::size_t ConnectionGuard::held() const {
  std::lock_guard lock(mutex_);
  return held_;
}

void ConnectionGuard::watch(GuardedConnection& c) {
  const std::int64_t now = nowNs();
  c.headLimit_.store(ns(limits_.headTimeout), std::memory_order_relaxed);
  c.headSince_.store(now, std::memory_order_relaxed);  // a client connects to send a request
  c.readySince_.store(now, std::memory_order_relaxed);
  // Stored after the times, so a thread that reads Head with acquire also sees them.
  c.phase_.store(GuardedConnection::Head, std::memory_order_release);
  std::lock_guard lock(mutex_);
  c.previous_ = nullptr;
  c.next_ = first_;
  if (first_ != nullptr) first_->previous_ = &c;
  first_ = &c;
  watched_.fetch_add(1, std::memory_order_relaxed);
}

void ConnectionGuard::unwatch(GuardedConnection& c) {
  std::lock_guard lock(mutex_);
  // No previous one and not the first means not in the list, so a second call does nothing.
  if (c.previous_ == nullptr && first_ != &c) return;  // never watched
  if (c.previous_ != nullptr) c.previous_->next_ = c.next_;
  if (c.next_ != nullptr) c.next_->previous_ = c.previous_;
  if (first_ == &c) first_ = c.next_;
  c.previous_ = c.next_ = nullptr;
  watched_.fetch_sub(1, std::memory_order_relaxed);
}

void ConnectionGuard::headBegins(GuardedConnection& c) {
  c.headBegun_.store(true, std::memory_order_relaxed);
  // While a head's clock already runs, further bytes do not restart it.
  if (c.phase_.load(std::memory_order_relaxed) != GuardedConnection::Idle) return;
  // Set before the phase, or the sweep could measure the new head from an old start.
  c.headSince_.store(nowNs(), std::memory_order_relaxed);
  std::uint8_t idle = GuardedConnection::Idle;
  c.phase_.compare_exchange_strong(idle, GuardedConnection::Head, std::memory_order_release);
}

bool ConnectionGuard::headCompleted(GuardedConnection& c) {
  std::uint8_t phase = c.phase_.load(std::memory_order_relaxed);
  // Whichever comes first, this or the sweep's mark, decides whether the request is served.
  while (phase != GuardedConnection::Late &&
         !c.phase_.compare_exchange_weak(phase, GuardedConnection::Complete, std::memory_order_acq_rel)) {
  }
  return phase != GuardedConnection::Late;
}

void ConnectionGuard::requestFinished(GuardedConnection& c) {
  // Likewise set before the phase turns Idle, so the idle time does not count from an earlier
  // request.
  c.readySince_.store(nowNs(), std::memory_order_relaxed);
  c.headBegun_.store(false, std::memory_order_relaxed);
  moveUnlessLate(c, GuardedConnection::Idle);
}

// Skips Idle, so the wait is bounded by the head's limit and not by idleTimeout.
void ConnectionGuard::nextHeadDue(GuardedConnection& c) {
  const std::int64_t now = nowNs();
  c.readySince_.store(now, std::memory_order_relaxed);
  c.headSince_.store(now, std::memory_order_relaxed);
  c.headBegun_.store(false, std::memory_order_relaxed);
  moveUnlessLate(c, GuardedConnection::Head);
}

void ConnectionGuard::shorten(GuardedConnection& c, std::chrono::milliseconds within) {
  const std::int64_t limit = ns(within);
  // Only ever lowers the limit: a longer time than the present one changes nothing.
  if (limit < c.headLimit_.load(std::memory_order_relaxed)) c.headLimit_.store(limit, std::memory_order_relaxed);
}

void ConnectionGuard::lateNow(GuardedConnection& c) {
  // A plain store, as Late overrides whatever phase the connection is in.
  c.phase_.store(GuardedConnection::Late, std::memory_order_release);
}

bool ConnectionGuard::idleFor(const GuardedConnection& c, std::chrono::milliseconds limit) {
  return c.phase_.load(std::memory_order_acquire) == GuardedConnection::Idle &&
         nowNs() - c.readySince_.load(std::memory_order_relaxed) > ns(limit);
}

void ConnectionGuard::sweep(const std::function<void(GuardedConnection&, Verdict)>& visit) {
  // Read before the lock is taken, so a head may start later than this; the signed difference is
  // then negative and not late.
  const std::int64_t now = nowNs();
  const std::int64_t idleLimit = ns(limits_.idleTimeout);
  std::lock_guard lock(mutex_);
  for (GuardedConnection* c = first_; c != nullptr; c = c->next_) {
    std::uint8_t phase = c->phase_.load(std::memory_order_acquire);
    switch (phase) {
      case GuardedConnection::Head:
        // With a limit of 30 s, a head begun at 100 s is not late at 130 s but is just after. If
        // its own thread completes the head first, the exchange fails and nothing is reported.
        if (now - c->headSince_.load(std::memory_order_relaxed) > c->headLimit_.load(std::memory_order_relaxed) &&
            c->phase_.compare_exchange_strong(phase, GuardedConnection::Late, std::memory_order_acq_rel))
          visit(*c, Verdict::HeadLate);
        break;
      case GuardedConnection::Idle:
        if (idleLimit > 0 && now - c->readySince_.load(std::memory_order_relaxed) > idleLimit) visit(*c, Verdict::Idle);
        break;
      case GuardedConnection::Complete:
        visit(*c, Verdict::Serving);
        break;
      default:
        break;  // late: its server knows
    }
  }
}

void ConnectionGuard::forEachIdle(const std::function<void(GuardedConnection&)>& visit) {
  forEach([&](GuardedConnection& c) {
    // The connection's thread does not take the lock, so a new head may begin while visit runs.
    if (c.phase_.load(std::memory_order_acquire) == GuardedConnection::Idle) visit(c);
  });
}

// The mutex is not recursive: a visit that calls admit(), release() or unwatch() on this guard
// would deadlock.
void ConnectionGuard::forEach(const std::function<void(GuardedConnection&)>& visit) {
  std::lock_guard lock(mutex_);
  for (GuardedConnection* c = first_; c != nullptr; c = c->next_) visit(*c);
}

}  // namespace multisoap::tools
