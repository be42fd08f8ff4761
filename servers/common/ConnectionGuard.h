// What both servers guard their connections with, whatever library carries the bytes: the limits on
// how many are open, in total and per client address, and the deadline for each request head. A read
// time-out that starts again with every byte would never end a client trickling its head one line at
// a time; this clock runs from the head's start however the bytes come. The guard only judges who is
// late; each server's own adapter closes the connection through its library.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>

namespace multisoap::tools {

enum class Admission { Admitted, OverTotal, OverPerAddress };

// One connection as the guard sees it, held in the server's own record of the connection. Its own
// thread moves it through the request cycle; the sweep reads it and may mark it late.
class GuardedConnection {
 public:
  // Idle: kept alive between requests; Head: its head's clock runs; Complete: the head is in and
  // the request is being served; Late: the sweep found its head late (or it was refused at once).
  enum Phase : std::uint8_t { Idle, Head, Complete, Late };

  Phase phase() const { return static_cast<Phase>(phase_.load(std::memory_order_acquire)); }
  // Whether the late head had begun (its request line, or a first byte, had come): a 408 to count,
  // where a connection that sent nothing is closed without a word.
  bool headBegun() const { return headBegun_.load(std::memory_order_relaxed); }

 private:
  friend class ConnectionGuard;
  std::atomic<std::uint8_t> phase_{Idle};
  std::atomic<bool> headBegun_{false};
  std::atomic<std::int64_t> headSince_{0};   // steady ns
  std::atomic<std::int64_t> readySince_{0};  // steady ns: when it became free for its next request
  std::atomic<std::int64_t> headLimit_{0};   // ns; shorter for a refused connection
  // Under the guard's mutex only.
  GuardedConnection* previous_ = nullptr;
  GuardedConnection* next_ = nullptr;
};

struct GuardLimits {
  std::size_t total = 10000;
  std::size_t perAddress = 0;  // 0: no limit
  std::chrono::milliseconds headTimeout{30000};
  std::chrono::milliseconds idleTimeout{0};  // a kept-alive connection between requests; 0: none
};

class ConnectionGuard {
 public:
  explicit ConnectionGuard(GuardLimits limits);
  ConnectionGuard(const ConnectionGuard&) = delete;
  ConnectionGuard& operator=(const ConnectionGuard&) = delete;

  // Admission by client address (tools::addressKey). Admitted holds a place until release(); a
  // refusal holds none. hold() takes a place whatever the limits, for a connection that came in
  // without admission and must still be balanced by its release().
  Admission admit(const std::string& addressKey);
  void hold(const std::string& addressKey);
  void release(const std::string& addressKey);
  std::size_t held() const;

  // From the connection's start, its head's clock runs; the sweep sees it until unwatch(), which its
  // server calls before the connection's record goes.
  void watch(GuardedConnection& connection);
  void unwatch(GuardedConnection& connection);
  std::size_t watched() const { return watched_.load(std::memory_order_relaxed); }

  // The request cycle, on the connection's own thread; lock-free.
  // Bytes of a head have come; on a kept-alive connection its head's clock starts now.
  static void headBegins(GuardedConnection& connection);
  // False when the head came too late: the connection is being closed.
  static bool headCompleted(GuardedConnection& connection);
  // The reply is done: the connection is idle until its next head begins...
  static void requestFinished(GuardedConnection& connection);
  // ...or, where waiting counts against the next head, that head's clock starts now.
  static void nextHeadDue(GuardedConnection& connection);
  // A refused connection gets only within for its head.
  static void shorten(GuardedConnection& connection, std::chrono::milliseconds within);
  // Marks a connection late at once: none of its requests is to be served.
  static void lateNow(GuardedConnection& connection);
  // Whether the connection has waited idle for its next request longer than limit.
  static bool idleFor(const GuardedConnection& connection, std::chrono::milliseconds limit);

  // What the sweep tells of one connection.
  enum class Verdict { HeadLate, Idle, Serving };
  // Looks at every watched connection under the guard's lock, so that unwatch() waits for a visit
  // under way: HeadLate once for a head past its deadline (marked Late first, so its own thread
  // will not serve it), Idle on every sweep while it waits too long for its next request, Serving
  // while its request is served. visit runs under the lock: it must only hand the news on.
  void sweep(const std::function<void(GuardedConnection&, Verdict)>& visit);
  // Every connection that waits idle for its next request, whatever its time, visited as sweep
  // visits (under the lock): for a server that closes them all at once, as a drain does.
  void forEachIdle(const std::function<void(GuardedConnection&)>& visit);
  // Every watched connection, visited the same way.
  void forEach(const std::function<void(GuardedConnection&)>& visit);

 private:
  static void moveUnlessLate(GuardedConnection& connection, std::uint8_t to);

  const GuardLimits limits_;
  // Guards the per-address counts, held_ and the list of watched connections. Held by the sweep
  // while it visits and by unwatch(), so no visit reaches a connection that is gone. Besides what
  // a visit calls, a leaf lock.
  mutable std::mutex mutex_;
  std::unordered_map<std::string, std::size_t> perAddress_;
  std::size_t held_ = 0;
  GuardedConnection* first_ = nullptr;
  std::atomic<std::size_t> watched_{0};
};

}  // namespace multisoap::tools
