// The idle service connections of all transport sessions, at most a capacity of them, least
// recently used first out. A transport parks its connection here when a call ends and takes it back
// at its next call if it is still here; parking one past the capacity closes the least recently
// parked one, so a crowd of sessions that each pressed once holds no more than the capacity. A
// connection in use is never here, so none is ever taken from a call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <mutex>
#include <unordered_map>

#include "extension/soap/ServiceConnection.h"

namespace multisoap {

class IdleConnections {
 public:
  static constexpr std::size_t kDefaultCapacity = 64;
  using Ticket = std::uint64_t;  // names one parked connection; never reused

  explicit IdleConnections(std::size_t capacity = kDefaultCapacity);
  IdleConnections(const IdleConnections&) = delete;
  IdleConnections& operator=(const IdleConnections&) = delete;

  // The process's one collection, which every transport uses.
  static IdleConnections& instance();

  // At least 1. Lowering it closes the connections over it at once.
  void setCapacity(std::size_t capacity);
  std::size_t capacity() const;

  // Parks an idle connection as the most recently used; returns the ticket it can be taken back by.
  Ticket park(ServiceConnectionPtr connection);
  // The connection parked under ticket, now the caller's; null when it has been closed meanwhile.
  ServiceConnectionPtr reclaim(Ticket ticket);
  // Closes the connection parked under ticket, if it is still here.
  void discard(Ticket ticket);
  bool holds(Ticket ticket) const;

  std::size_t idleCount() const;

 private:
  struct Parked {
    Ticket ticket;
    ServiceConnectionPtr connection;
  };
  using Order = std::list<Parked>;  // least recently parked first

  // Moves the connections over the capacity into closing; the caller closes them after the lock.
  void trimLocked(Order& closing);

  // Guards everything below; never held while a connection is closed, and no other lock is taken
  // under it.
  mutable std::mutex mutex_;
  std::size_t capacity_;
  Ticket nextTicket_ = 1;
  Order order_;
  std::unordered_map<Ticket, Order::iterator> byTicket_;
};

}  // namespace multisoap
